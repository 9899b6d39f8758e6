// The serial line that the window's link and the companion's session share, over real
// pseudo-terminals: its port settings, its rule for a device that has gone away, whether
// ports would open and which are listed (told without opening any), one lock for every name
// of a device, its silence towards Qt's warnings; and the session's port failures, down to
// the companion's exit status.

#include "FileLogger.h"
#include "FrameAssembler.h"
#include "FrameCodec.h"
#include "ModuleSession.h"
#include "PortReader.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"
#include "SerialLine.h"
#include "SystemFacts.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const Cli = RV7350_CLI;
constexpr int kWaitMs = 20000;
/// The child mode of this program: the link opens a missing port, closes it and the
/// process ends, destroying the link; every Qt warning is told on standard error.
const char* const kOpenMissingThenExit = "--open-missing-then-exit";

QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_warnings.append(text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

/// Records what the assembler finds.
class Frames : public FrameAssembler::Listener
{
public:
    QList<QByteArray> chunks;
    QList<QByteArray> frames;
    void chunkReceived(const QByteArray& chunk, const char*, int) override { chunks << chunk; }
    void frameStarted() override {}
    void frameIncomplete() override {}
    void frameComplete(const QByteArray& frame) override { frames << frame; }
    void streamUnreadable() override {}
};

enum class Change
{
    None,
    MasterCloses,
    NodeRemoved,
};

/// A pseudo-terminal reached through a link of its own, as a by-id name reaches an adapter.
struct LinkedPty
{
    LinkedPty() : path(dir.filePath(QStringLiteral("radar")))
    {
        QFile::link(pty.slavePath(), path);
    }
    bool isValid() const { return pty.isValid() && QFileInfo(path).isSymLink(); }
    void apply(Change change)
    {
        if (change == Change::MasterCloses)
            pty.closeMaster();
        else if (change == Change::NodeRemoved)
            QFile::remove(path);
    }

    QTemporaryDir dir;
    PtyPair pty;
    QString path;
};

} // namespace

class SerialTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void opensAt8N1WithoutFlowControl_data();
    void opensAt8N1WithoutFlowControl();
    void deviceGone_data();
    void deviceGone();
    void canOpen_data();
    void canOpen();
    void canOpenLeavesTheDeviceAlone_data();
    void canOpenLeavesTheDeviceAlone();
    void listedFromSysfs();
    void listingTouchesNoDevice();
    void twoNamesOfOneDeviceOpenOnce_data();
    void twoNamesOfOneDeviceOpenOnce();
    void twoCompanionsOnOneDevice_data();
    void twoCompanionsOnOneDevice();
    void feedsTheAssembler();
    void streamingReadsRest();
    void readsAgainUntilDrained_data();
    void readsAgainUntilDrained();
    void fullBufferLeavesTheRestToTheDevice();
    void endToldOnceAndNoReadAfterStop();
    void moreThanATerminalBlockWaiting();
    void bytesDuringAListenerFollowQueued();
    void vanishedDeviceToldOnceAndLeft_data();
    void vanishedDeviceToldOnceAndLeft();
    void letsGoOfTheDeviceWholly_data();
    void letsGoOfTheDeviceWholly();
    void settleGoesOnReading();
    void noQtWarningsOnAMissingPort();
    void noQtWarningsWhenTheLinkIsDestroyed();

    void sendAfterTheDeviceWentAway_data();
    void sendAfterTheDeviceWentAway();
    void lossDuringAWaitIsAPortFailure();
    void waitTakesTheAnswerItAsksFor();
    void commandEndsWithPortFailure_data();
    void commandEndsWithPortFailure();

private:
    QTemporaryDir m_dir;
};

void SerialTest::initTestCase()
{
    // Before the logger's first use: its root is the working directory at creation.
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
    qRegisterMetaType<QSerialPort::SerialPortError>();
}

void SerialTest::init()
{
    g_warnings.clear();
}

void SerialTest::opensAt8N1WithoutFlowControl_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("9600") << 9600;
    QTest::newRow("256000, no standard constant") << 256000;
}

void SerialTest::opensAt8N1WithoutFlowControl()
{
    QFETCH(int, baud);

    PtyPair pty;
    QVERIFY(pty.isValid());
    // What another program may have left on the device: 7 data bits, even parity, two stop
    // bits, hardware and software flow control.
    termios before{};
    QCOMPARE(::tcgetattr(pty.masterFd(), &before), 0);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    before.c_iflag |= IXON | IXOFF;
    QCOMPARE(::tcsetattr(pty.masterFd(), TCSANOW, &before), 0);

    SerialLine line;
    QVERIFY(line.open(pty.slavePath(), baud));
    termios now{};
    QCOMPARE(::tcgetattr(pty.masterFd(), &now), 0);
    QCOMPARE(now.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(now.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(now.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QCOMPARE(pty.slaveBaudRate(), baud);

    QVERIFY(line.setBaudRate(57600));
    QCOMPARE(pty.slaveBaudRate(), 57600);
    line.close();
    QVERIFY(!line.isOpen());
    QVERIFY(!line.setBaudRate(9600));
}

void SerialTest::deviceGone_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("gone");
    QTest::newRow("live device") << int(Change::None) << false;
    QTest::newRow("the other side closes (hang-up)") << int(Change::MasterCloses) << true;
    QTest::newRow("the device node is removed") << int(Change::NodeRemoved) << true;
}

void SerialTest::deviceGone()
{
    QFETCH(int, change);
    QFETCH(bool, gone);

    LinkedPty device;
    QVERIFY(device.isValid());
    SerialLine line;
    QVERIFY(line.open(device.path, 9600));
    QVERIFY(!line.deviceGone());
    QCOMPARE(line.checkLoss(), SerialLine::Loss::None);

    device.apply(Change(change));
    QCOMPARE(line.deviceGone(), gone);
    // A loss is new once; every later error of it is known.
    QCOMPARE(line.checkLoss(), gone ? SerialLine::Loss::New : SerialLine::Loss::None);
    QCOMPARE(line.checkLoss(), gone ? SerialLine::Loss::Known : SerialLine::Loss::None);

    // A closed line has no device to lose.
    line.close();
    QVERIFY(!line.deviceGone());
    QCOMPARE(line.checkLoss(), SerialLine::Loss::None);
}

void SerialTest::canOpen_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("opens");
    QTest::newRow("a terminal device") << QStringLiteral("pty") << true;
    QTest::newRow("the same by its name under /dev") << QStringLiteral("pty-name") << true;
    QTest::newRow("a device held open by the line") << QStringLiteral("held") << false;
    QTest::newRow("a device another process holds open") << QStringLiteral("other") << false;
    QTest::newRow("a link to the device") << QStringLiteral("link") << true;
    QTest::newRow("a link to a device another process holds")
        << QStringLiteral("link-other") << false;
    QTest::newRow("a path that does not exist") << QStringLiteral("missing") << false;
    QTest::newRow("a regular file") << QStringLiteral("file") << false;
    QTest::newRow("a directory") << QStringLiteral("dir") << false;
}

void SerialTest::canOpen()
{
    QFETCH(QString, what);
    QFETCH(bool, opens);

    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLine holder;
    QProcess other;
    const auto endOther = qScopeGuard([&other] {
        other.kill();
        other.waitForFinished(kWaitMs);
    });
    QString path = pty.slavePath();
    if (what.endsWith(QLatin1String("other"))) {
        // Opened by the other process itself, with no lock file and no exclusive mode.
        other.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("exec 3<>\"$0\"; exec sleep 600"), path});
        QVERIFY(other.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!diag::deviceHolders(path).isEmpty(), kWaitMs);
    }
    if (what.startsWith(QLatin1String("link"))) {
        path = dir.filePath(QStringLiteral("radar"));
        QVERIFY(QFile::link(pty.slavePath(), path));
    }
    if (what == QLatin1String("pty-name")) {
        path = path.mid(int(qstrlen("/dev/")));
    } else if (what == QLatin1String("held")) {
        QVERIFY(holder.open(path, 9600));
    } else if (what == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("ttyUSB9"));
    } else if (what == QLatin1String("file")) {
        path = dir.filePath(QStringLiteral("plain"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (what == QLatin1String("dir")) {
        path = dir.path();
    }
    QCOMPARE(SerialLine::canOpen(path), opens);
    // The probe holds nothing afterwards.
    if (opens) {
        SerialLine line;
        QVERIFY(line.open(pty.slavePath(), 9600));
    }
    QVERIFY(holder.isOpen() == (what == QLatin1String("held")));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

void SerialTest::canOpenLeavesTheDeviceAlone_data()
{
    // The lock file found beside the device, by the pid it names: "dead" (a process that has
    // ended), "live" (a process that runs) or none.
    QTest::addColumn<QString>("lockPid");
    QTest::addColumn<bool>("uucpForm");  // "%10d\n" as terminal programs write, else the
                                         // serial library's pid, program and host lines
    QTest::addColumn<bool>("exclusive"); // another holder set the terminal's exclusive mode
    QTest::addColumn<bool>("opens");
    QTest::newRow("a stale lock file of a killed companion") << "dead" << false << false << true;
    QTest::newRow("a stale lock file in the UUCP form") << "dead" << true << false << true;
    QTest::newRow("a lock file of a running process") << "live" << false << false << false;
    QTest::newRow("a holder in exclusive mode") << "" << false << true << true;
}

// The window asks this of a stored port that may by now be another program's device (a
// pseudo-terminal number is soon given again): the answer must not take over its stale
// lock file, clear its holder's exclusive mode or set its line.
void SerialTest::canOpenLeavesTheDeviceAlone()
{
    QFETCH(QString, lockPid);
    QFETCH(bool, uucpForm);
    QFETCH(bool, exclusive);
    QFETCH(bool, opens);
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("/var/lock is not writable here");

    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString device = pty.slavePath();
    const int holder = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(holder >= 0);
    const auto closeHolder = qScopeGuard([holder] { ::close(holder); });
    termios line{};
    QCOMPARE(::tcgetattr(holder, &line), 0);
    ::cfsetispeed(&line, B4800);
    ::cfsetospeed(&line, B4800);
    line.c_lflag |= ICANON | ECHO;
    QCOMPARE(::tcsetattr(holder, TCSANOW, &line), 0);
    if (exclusive)
        QCOMPARE(::ioctl(holder, TIOCEXCL), 0);

    QProcess process;
    const auto endProcess = qScopeGuard([&process] {
        process.kill();
        process.waitForFinished(kWaitMs);
    });
    qint64 pid = 0;
    if (!lockPid.isEmpty()) {
        process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
        QVERIFY(process.waitForStarted(kWaitMs));
        pid = process.processId();
        if (lockPid == QLatin1String("dead")) {
            process.kill();
            QVERIFY(process.waitForFinished(kWaitMs));
        }
    }
    const QString lock =
        QStringLiteral("/var/lock/LCK..") + device.mid(int(qstrlen("/dev/"))).replace('/', '_');
    QByteArray contents;
    if (!lockPid.isEmpty()) {
        contents = uucpForm ? QStringLiteral("%1\n").arg(pid, 10).toLatin1()
                            : QStringLiteral("%1\nsleep\n%2\n")
                                  .arg(pid)
                                  .arg(QSysInfo::machineHostName())
                                  .toLatin1();
    }
    QFile file(lock);
    const auto removeLock = qScopeGuard([&file, &contents] {
        if (!contents.isEmpty())
            file.remove();
    });
    if (!contents.isEmpty()) {
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(lock));
        QCOMPARE(file.write(contents), qint64(contents.size()));
        file.close();
    }

    QCOMPARE(SerialLine::canOpen(device), opens);

    QFile after(lock);
    QCOMPARE(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), contents);
    int mode = -1;
    QCOMPARE(::ioctl(holder, TIOCGEXCL, &mode), 0);
    QCOMPARE(mode != 0, exclusive);
    termios now{};
    QCOMPARE(::tcgetattr(holder, &now), 0);
    QCOMPARE(::cfgetispeed(&now), speed_t(B4800));
    QCOMPARE(now.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

// The port list reads sysfs alone: a serial port whose driver found no UART (type 0), a
// terminal with no device behind it and a device without a node are left out; USB facts
// come from the adapter's folder; the numbering orders the names.
void SerialTest::listedFromSysfs()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString classRoot = root.filePath(QStringLiteral("class"));
    const QString devRoot = root.filePath(QStringLiteral("dev"));
    const QString devices = root.filePath(QStringLiteral("devices"));
    QVERIFY(QDir().mkpath(devRoot));
    const auto write = [](const QString& path, const QByteArray& contents) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    };
    struct Tty
    {
        const char* name;
        const char* device; // below devices/, empty for none
        const char* type;   // the serial port's type, empty for no attribute
        bool node;
    };
    const Tty ttys[] = {
        {"ttyS0", "port0", "4", true},
        {"ttyS1", "port1", "0", true}, // no UART behind it
        {"ttyS10", "port10", "4", true},
        {"ttyS2", "port2", "4", true},
        {"tty1", "", "", true}, // a virtual terminal
        {"ttyACM0", "usb2/2-1/2-1:1.0", "", false},
        {"ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "", true},
    };
    for (const Tty& tty : ttys) {
        const QString folder = classRoot + QLatin1Char('/') + QLatin1String(tty.name);
        QVERIFY(QDir().mkpath(folder));
        if (qstrlen(tty.device) > 0) {
            const QString device = devices + QLatin1Char('/') + QLatin1String(tty.device);
            QVERIFY(QDir().mkpath(device));
            QVERIFY(QFile::link(device, folder + QStringLiteral("/device")));
        }
        if (qstrlen(tty.type) > 0)
            QVERIFY(write(folder + QStringLiteral("/type"), QByteArray(tty.type) + '\n'));
        if (tty.node)
            QVERIFY(write(devRoot + QLatin1Char('/') + QLatin1String(tty.name), {}));
    }
    const QString adapter = devices + QStringLiteral("/usb1/1-1");
    QVERIFY(write(adapter + QStringLiteral("/idVendor"), "0403\n"));
    QVERIFY(write(adapter + QStringLiteral("/idProduct"), "6001\n"));
    QVERIFY(write(adapter + QStringLiteral("/serial"), "A50285BI\n"));
    QVERIFY(write(adapter + QStringLiteral("/product"), "FT232R USB UART\n"));

    const QList<diag::PortInfo> ports = diag::sysfsPorts(classRoot, devRoot);
    QStringList names;
    for (const diag::PortInfo& port : ports) {
        names << port.name;
        QCOMPARE(port.path, devRoot + QLatin1Char('/') + port.name);
    }
    QCOMPARE(names, (QStringList{"ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}));
    const diag::PortInfo& usb = ports.last();
    QCOMPARE(usb.vendorId, 0x0403);
    QCOMPARE(usb.productId, 0x6001);
    QCOMPARE(usb.serialNumber, QStringLiteral("A50285BI"));
    QCOMPARE(usb.description, QStringLiteral("FT232R USB UART"));
    QCOMPARE(ports.first().vendorId, -1);
}

// The ports listed are told from facts: stand-ins for serial devices, each another
// program's terminal, are neither opened nor reset, and keep their exclusive mode and lock
// files; one that another process holds, or whose lock file names a live process, is left
// out.
void SerialTest::listingTouchesNoDevice()
{
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("/var/lock is not writable here");
    struct StandIn
    {
        const char* name;
        const char* lockPid; // "live", "dead" or none
        bool exclusive;
        bool otherHolder;
        bool listed;
        PtyPair pty;
        int fd = -1;
        QString lock;
        QByteArray lockContents;
    };
    StandIn standIns[] = {
        {"ttyFREE0", "", false, false, true, {}, -1, {}, {}},
        {"ttyEXCL0", "", true, false, true, {}, -1, {}, {}},
        {"ttyHELD0", "", false, true, false, {}, -1, {}, {}},
        {"ttyLOCKED0", "live", false, false, false, {}, -1, {}, {}},
        {"ttySTALE0", "dead", false, false, true, {}, -1, {}, {}},
    };
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString classRoot = root.filePath(QStringLiteral("class"));
    const QString devRoot = root.filePath(QStringLiteral("dev"));
    QVERIFY(QDir().mkpath(devRoot));
    QProcess live;
    QProcess dead;
    QProcess holder;
    const auto cleanUp = qScopeGuard([&] {
        for (StandIn& standIn : standIns) {
            if (standIn.fd >= 0)
                ::close(standIn.fd);
            if (!standIn.lock.isEmpty())
                QFile::remove(standIn.lock);
        }
        for (QProcess* process : {&live, &holder}) {
            process->kill();
            process->waitForFinished(kWaitMs);
        }
    });
    for (QProcess* process : {&live, &dead}) {
        process->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
        QVERIFY(process->waitForStarted(kWaitMs));
    }
    const qint64 deadPid = dead.processId();
    dead.kill();
    QVERIFY(dead.waitForFinished(kWaitMs));

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    for (StandIn& standIn : standIns) {
        QVERIFY(standIn.pty.isValid());
        const QString device = standIn.pty.slavePath();
        const QString entry = classRoot + QLatin1Char('/') + QLatin1String(standIn.name);
        QVERIFY(QDir().mkpath(entry + QStringLiteral("/port")));
        QVERIFY(QFile::link(entry + QStringLiteral("/port"), entry + QStringLiteral("/device")));
        QVERIFY(QFile::link(device, devRoot + QLatin1Char('/') + QLatin1String(standIn.name)));
        // Not handed to the processes started below, which would hold it too.
        standIn.fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(standIn.fd >= 0);
        termios line{};
        QCOMPARE(::tcgetattr(standIn.fd, &line), 0);
        ::cfsetispeed(&line, B4800);
        ::cfsetospeed(&line, B4800);
        line.c_lflag |= ICANON | ECHO;
        QCOMPARE(::tcsetattr(standIn.fd, TCSANOW, &line), 0);
        if (standIn.exclusive)
            QCOMPARE(::ioctl(standIn.fd, TIOCEXCL), 0);
        if (qstrlen(standIn.lockPid) > 0) {
            const qint64 pid = qstrcmp(standIn.lockPid, "live") == 0 ? live.processId() : deadPid;
            standIn.lock = QStringLiteral("/var/lock/LCK..") + device.mid(5).replace('/', '_');
            standIn.lockContents = QByteArray::number(pid) + "\nsleep\n";
            QFile file(standIn.lock);
            QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly),
                     qPrintable(standIn.lock));
            QCOMPARE(file.write(standIn.lockContents), qint64(standIn.lockContents.size()));
        }
        if (standIn.otherHolder) {
            holder.start(
                QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("exec 3<>\"$0\"; exec sleep 600"), device});
            QVERIFY(holder.waitForStarted(kWaitMs));
            QTRY_VERIFY_WITH_TIMEOUT(!diag::deviceHolders(device).isEmpty(), kWaitMs);
        }
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(device).constData(), IN_OPEN) >= 0);
    }

    QStringList expected;
    for (const StandIn& standIn : standIns)
        if (standIn.listed)
            expected << QLatin1String(standIn.name);
    expected.sort();
    QCOMPARE(SerialLine::openablePorts(classRoot, devRoot), expected);

    char events[4096];
    QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
    for (const StandIn& standIn : standIns) {
        const QString name = QLatin1String(standIn.name);
        int mode = -1;
        QCOMPARE(::ioctl(standIn.fd, TIOCGEXCL, &mode), 0);
        QVERIFY2((mode != 0) == standIn.exclusive, qPrintable(name));
        termios now{};
        QCOMPARE(::tcgetattr(standIn.fd, &now), 0);
        QVERIFY2(::cfgetispeed(&now) == B4800, qPrintable(name));
        QVERIFY2((now.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO), qPrintable(name));
        if (!standIn.lock.isEmpty()) {
            QFile lock(standIn.lock);
            QVERIFY2(lock.open(QIODevice::ReadOnly), qPrintable(name));
            QCOMPARE(lock.readAll(), standIn.lockContents);
        }
    }
    // The watch tells an open when there is one.
    SerialLine line;
    QVERIFY(line.open(devRoot + QStringLiteral("/ttyFREE0"), 9600));
    QVERIFY(::read(watch, events, sizeof events) > 0);
}

void SerialTest::twoNamesOfOneDeviceOpenOnce_data()
{
    // How each line names the device: its path, its name below /dev, a link to it, a
    // second link to it.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("the device, then a link") << "device"
                                             << "link";
    QTest::newRow("a link, then the device") << "link"
                                             << "device";
    QTest::newRow("a link, then another link") << "link"
                                               << "other-link";
    QTest::newRow("below /dev, then a link") << "below-dev"
                                             << "link";
    QTest::newRow("the device twice") << "device"
                                      << "device";
}

// Root is not refused by the exclusive mode: the one lock file of the device is what keeps
// a second name of it from opening, and the refused open leaves the line as it was.
void SerialTest::twoNamesOfOneDeviceOpenOnce()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    LinkedPty device;
    QVERIFY(device.isValid());
    const QString otherLink = device.dir.filePath(QStringLiteral("radar-again"));
    QVERIFY(QFile::link(device.pty.slavePath(), otherLink));
    const auto name = [&](const QString& spelling) {
        return spelling == QLatin1String("device")      ? device.pty.slavePath()
               : spelling == QLatin1String("below-dev") ? device.pty.slavePath().mid(5)
               : spelling == QLatin1String("link")      ? device.path
                                                        : otherLink;
    };
    const QString lockName =
        QStringLiteral("LCK..") + device.pty.slavePath().mid(5).replace('/', '_');
    const auto lockOf = [](const QString& lockFile) {
        for (const char* folder : {"/var/lock/", "/run/lock/"}) {
            QFile file(QLatin1String(folder) + lockFile);
            if (file.open(QIODevice::ReadOnly))
                return file.readLine().trimmed();
        }
        return QByteArray();
    };

    SerialLine one;
    QVERIFY2(one.open(name(first), 9600), qPrintable(one.errorString()));
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    QCOMPARE(lockOf(lockName), self);
    QCOMPARE(lockOf(QStringLiteral("LCK..") + device.path.mid(1).replace('/', '_')), QByteArray());

    SerialLine two;
    QVERIFY(!two.open(name(second), 115200));
    QVERIFY(!two.isOpen());
    QCOMPARE(two.error(), QSerialPort::PermissionError);
    QCOMPARE(device.pty.slaveBaudRate(), 9600);
    QVERIFY(one.isOpen());

    // Free once the first has let go.
    one.close();
    QCOMPARE(lockOf(lockName), QByteArray());
    QVERIFY2(two.open(name(second), 115200), qPrintable(two.errorString()));
    QCOMPARE(device.pty.slaveBaudRate(), 115200);
    QCOMPARE(lockOf(lockName), self);
    two.close();
    QCOMPARE(lockOf(lockName), QByteArray());
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

void SerialTest::twoCompanionsOnOneDevice_data()
{
    QTest::addColumn<bool>("firstByLink");
    QTest::newRow("targets by a link, areas by the device") << true;
    QTest::newRow("targets by the device, areas by a link") << false;
}

// `rv7350 targets LINK` and `rv7350 areas DEVICE` on one device: the second is refused as
// in use, naming the lock file of the device and the run that holds it, and sends nothing.
void SerialTest::twoCompanionsOnOneDevice()
{
    QFETCH(bool, firstByLink);
    LinkedPty device;
    QVERIFY(device.isValid());
    QCOMPARE(::fcntl(device.pty.masterFd(), F_SETFD, FD_CLOEXEC), 0);
    const QString firstName = firstByLink ? device.path : device.pty.slavePath();
    const QString secondName = firstByLink ? device.pty.slavePath() : device.path;
    const QString lockName =
        QStringLiteral("LCK..") + device.pty.slavePath().mid(5).replace('/', '_');

    QProcess targets;
    targets.setWorkingDirectory(device.dir.path());
    const auto endTargets = qScopeGuard([&targets] {
        targets.kill();
        targets.waitForFinished(kWaitMs);
    });
    targets.start(QString::fromLocal8Bit(Cli), {QStringLiteral("targets"), firstName});
    QVERIFY(targets.waitForStarted(kWaitMs));
    const QByteArray pid = QByteArray::number(targets.processId());
    QString lockPath;
    const auto lockHolder = [&lockPath, &lockName] {
        for (const char* folder : {"/var/lock/", "/run/lock/"}) {
            QFile file(QLatin1String(folder) + lockName);
            if (file.open(QIODevice::ReadOnly)) {
                lockPath = QFileInfo(file.fileName()).canonicalFilePath();
                return file.readLine().trimmed();
            }
        }
        return QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), pid, kWaitMs);

    QProcess areas;
    areas.setWorkingDirectory(device.dir.path());
    areas.start(QString::fromLocal8Bit(Cli), {QStringLiteral("areas"), secondName});
    QVERIFY(areas.waitForFinished(kWaitMs));
    const QByteArray err = areas.readAllStandardError();
    QCOMPARE(areas.exitCode(), 3);
    const QString refusal =
        QStringLiteral("cannot open %1: its lock file %2 is held by rv7350 (pid %3)")
            .arg(secondName, lockPath, QString::fromLatin1(pid));
    QVERIFY2(err.contains(refusal.toUtf8()), err.constData());
    QCOMPARE(device.pty.readAvailable(), QByteArray()); // no area query reached the module
    QCOMPARE(targets.state(), QProcess::Running);
}

void SerialTest::feedsTheAssembler()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLine line;
    QByteArray buffer;
    Frames found;
    FrameAssembler assembler(buffer, found);
    connect(&line, &SerialLine::readyRead, this, [&] { line.feed(assembler); });
    QVERIFY(line.open(pty.slavePath(), 115200));

    const QByteArray report = codec::buildFrame(codec::TargetReport, QByteArray::fromHex("0514"));
    const QByteArray answer = codec::buildFrame(codec::QueryTargetShowType, QByteArray(1, '\x02'));
    QVERIFY(pty.write(report + answer.left(7)));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames, QList<QByteArray>{report}, kWaitMs);
    QVERIFY(pty.write(answer.mid(7)));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames, (QList<QByteArray>{report, answer}), kWaitMs);
    QCOMPARE(found.chunks.join(), report + answer);

    // Written in one call; a closed line takes nothing.
    QCOMPARE(line.write(answer), qint64(answer.size()));
    QCOMPARE(pty.readBytes(answer.size()), answer);
    line.close();
    QCOMPARE(line.write(answer), qint64(-1));
    QCOMPARE(line.bytesAvailable(), qint64(0));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

void SerialTest::streamingReadsRest()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLine line;
    QByteArray buffer;
    Frames found;
    FrameAssembler assembler(buffer, found);
    connect(&line, &SerialLine::readyRead, this, [&] { line.feed(assembler); });
    QSignalSpy errors(&line, &SerialLine::errorOccurred);
    QVERIFY(line.open(pty.slavePath(), 921600));

    // A small read (an answer) is not followed by a rest.
    const QByteArray answer = codec::buildFrame(codec::QueryTargetShowType, QByteArray(1, '\x02'));
    QVERIFY(pty.write(answer));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames.size(), 1, kWaitMs);
    QCOMPARE(line.intakeCounts().rests, quint64(0));

    // A streaming read (one write of 240 bytes reaches the line whole) that drained the
    // device is, and what comes meanwhile is read once the rest ends.
    QByteArray stream;
    for (int i = 0; i < 20; ++i)
        stream += codec::buildFrame(codec::TargetReport, QByteArray::fromHex("0514"));
    QVERIFY(pty.write(stream));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames.size(), 21, kWaitMs);
    QCOMPARE(line.intakeCounts().rests, quint64(1));
    QVERIFY(pty.write(answer));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames.size(), 22, kWaitMs);
    QCOMPARE(found.chunks.join(), answer + stream + answer);

    // A device that goes away during a rest is still noticed once it ends.
    QVERIFY(pty.write(stream));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames.size(), 42, kWaitMs);
    pty.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kWaitMs);
    QCOMPARE(line.checkLoss(), SerialLine::Loss::New);

    // Closed during a rest (before another pseudo-terminal may take the lost one's number)
    // and opened again, the line reads at once.
    line.close();
    PtyPair next;
    QVERIFY(next.isValid());
    const auto closeFirst = qScopeGuard([&line] { line.close(); });
    QVERIFY(line.open(next.slavePath(), 921600));
    QVERIFY(next.write(answer));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames.size(), 43, kWaitMs);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

/// Bytes 0, 1, 2, ... in turn: a misplaced or lost byte shows.
QByteArray counting(int size, int from = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((from + i) % 251);
    return bytes;
}

/// A pipe whose ends close with it; its write end does not block.
struct Pipe
{
    Pipe() { ok = ::pipe2(fds, O_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFL, O_NONBLOCK) == 0; }
    ~Pipe()
    {
        closeWriter();
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
    void closeWriter()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    /// Writes what the pipe takes of `bytes`, returns the count.
    qint64 write(const QByteArray& bytes)
    {
        const ssize_t n = ::write(fds[1], bytes.constData(), size_t(bytes.size()));
        return n < 0 ? 0 : qint64(n);
    }
    int reader() const { return fds[0]; }
    int fds[2] = {-1, -1};
    bool ok = false;
};

void SerialTest::readsAgainUntilDrained_data()
{
    // Bytes waiting before the first read, the most one read asks for, and the reads and
    // rests that take them.
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("rests");
    QTest::newRow("an answer: no rest") << 40 << 4096 << 1 << 0;
    QTest::newRow("one byte short of a streaming read") << 63 << 4096 << 1 << 0;
    QTest::newRow("a streaming read that drained") << 64 << 4096 << 1 << 1;
    QTest::newRow("three reads that filled the request") << 3 * 4096 << 4096 << 3 << 0;
    QTest::newRow("then a streaming tail") << 3 * 4096 + 100 << 4096 << 4 << 1;
    QTest::newRow("then a small tail") << 3 * 4096 + 10 << 4096 << 4 << 0;
    QTest::newRow("one byte short of a terminal's block") << 4094 << 8192 << 1 << 1;
    QTest::newRow("a terminal's whole block") << 4095 << 8192 << 1 << 0;
}

/// A read that may have left bytes behind (it filled the request, or took a terminal's
/// whole block) is followed by the next at once; only one that drained the device rests.
void SerialTest::readsAgainUntilDrained()
{
    QFETCH(int, waiting);
    QFETCH(int, block);
    QFETCH(int, reads);
    QFETCH(int, rests);

    Pipe pipe;
    QVERIFY(pipe.ok);
    const QByteArray sent = counting(waiting);
    QCOMPARE(pipe.write(sent), qint64(sent.size()));
    PortReader::Options options;
    options.readBlock = std::size_t(block);
    // Long enough that a rest after a read that left bytes behind would show as one more.
    options.restMs = 50;
    PortReader reader(options);
    QVERIFY(reader.start(pipe.reader(), [] {}));
    QTRY_COMPARE_WITH_TIMEOUT(reader.counts().bytes, quint64(waiting), kWaitMs);
    const PortReader::Counts counts = reader.counts();
    QCOMPARE(int(counts.reads), reads);
    QCOMPARE(int(counts.rests), rests);
    QCOMPARE(reader.takeAll(), sent);
}

/// A full buffer stops the reading, so the device keeps what does not fit and refuses what
/// it cannot hold; once its owner takes bytes the reader goes on, and nothing is lost.
void SerialTest::fullBufferLeavesTheRestToTheDevice()
{
    Pipe pipe;
    QVERIFY(pipe.ok);
    PortReader::Options options;
    options.capacity = 8192;
    PortReader reader(options);
    std::atomic<int> notifications{0};
    QVERIFY(reader.start(pipe.reader(), [&notifications] { ++notifications; }));

    QByteArray sent;
    const QByteArray piece = counting(1000);
    QDeadlineTimer deadline(kWaitMs);
    // Until both the buffer and the pipe are full.
    while (reader.counts().fullStops == 0 && !deadline.hasExpired()) {
        const qint64 n = pipe.write(piece);
        sent += piece.left(int(n));
        if (n == 0)
            QThread::yieldCurrentThread();
    }
    QCOMPARE(reader.counts().fullStops, quint64(1));
    while (const qint64 n = pipe.write(piece))
        sent += piece.left(int(n));
    QCOMPARE(reader.available(), std::size_t(8192));
    QVERIFY(sent.size() > 8192);
    // Refused while the reader is stopped: one notification, no read.
    const PortReader::Counts stopped = reader.counts();
    QCOMPARE(pipe.write(piece), qint64(0));
    QCOMPARE(reader.counts().reads, stopped.reads);
    QCOMPARE(notifications.load(), 1);

    QByteArray taken;
    while (taken.size() < sent.size() && !deadline.hasExpired()) {
        reader.acknowledge();
        taken += reader.takeAll();
        QThread::yieldCurrentThread();
    }
    QCOMPARE(taken, sent);
    QVERIFY(reader.counts().fullStops > 1);
    QVERIFY(notifications.load() > 1);
}

/// The end of the file is kept and told once, and the reader then reads no more; after
/// `stop` nothing is read, and a new start reads afresh.
void SerialTest::endToldOnceAndNoReadAfterStop()
{
    Pipe pipe;
    QVERIFY(pipe.ok);
    PortReader reader;
    std::atomic<int> notifications{0};
    QVERIFY(reader.start(pipe.reader(), [&notifications] { ++notifications; }));
    QCOMPARE(pipe.write("abc"), qint64(3));
    QTRY_COMPARE_WITH_TIMEOUT(reader.available(), std::size_t(3), kWaitMs);
    QCOMPARE(notifications.load(), 1);
    // Not acknowledged: the bytes were announced, and no further notification is sent.
    QCOMPARE(pipe.write("de"), qint64(2));
    QTRY_COMPARE_WITH_TIMEOUT(reader.available(), std::size_t(5), kWaitMs);
    QCOMPARE(notifications.load(), 1);
    reader.acknowledge();
    QCOMPARE(reader.takeAll(), QByteArray("abcde"));

    pipe.closeWriter();
    QTRY_COMPARE_WITH_TIMEOUT(notifications.load(), 2, kWaitMs);
    const PortReader::Failure end = reader.takeFailure();
    QVERIFY(end.happened);
    QCOMPARE(end.error, 0);
    QVERIFY(end.hungUp);
    QVERIFY(!reader.takeFailure().happened);
    reader.stop();
    QVERIFY(!reader.running());
    QCOMPARE(notifications.load(), 2);

    // Stopped, a reader leaves the device alone.
    Pipe next;
    QVERIFY(next.ok);
    QVERIFY(reader.start(next.reader(), [&notifications] { ++notifications; }));
    QCOMPARE(reader.counts().reads, quint64(0));
    reader.stop();
    QCOMPARE(next.write("xyz"), qint64(3));
    char back[8] = {};
    pollfd probe{next.reader(), POLLIN, 0};
    QCOMPARE(::poll(&probe, 1, kWaitMs), 1);
    QCOMPARE(::read(next.reader(), back, sizeof back), ssize_t(3));
    QCOMPARE(QByteArray(back, 3), QByteArray("xyz"));
    QCOMPARE(reader.available(), std::size_t(0));
}

/// More than a terminal's block waiting in a pseudo-terminal (kept there while the line's
/// buffer was full) is all taken once there is room, in order.
void SerialTest::moreThanATerminalBlockWaiting()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PortReader::Options options;
    options.capacity = 1000;
    SerialLine line(options);
    QVERIFY(line.open(pty.slavePath(), 921600));
    const auto closeFirst = qScopeGuard([&line] { line.close(); });
    QByteArray sent = counting(1000);
    QVERIFY(pty.write(sent));
    QTRY_COMPARE_WITH_TIMEOUT(line.intakeCounts().fullStops, quint64(1), kWaitMs);
    const QByteArray more = counting(3 * 4096, 1000);
    QVERIFY(pty.write(more));
    sent += more;

    QByteArray buffer;
    Frames found;
    FrameAssembler assembler(buffer, found);
    connect(&line, &SerialLine::readyRead, this, [&] { line.feed(assembler); });
    line.feed(assembler);
    QTRY_COMPARE_WITH_TIMEOUT(found.chunks.join().size(), sent.size(), kWaitMs);
    QCOMPARE(found.chunks.join(), sent);
    QVERIFY(line.intakeCounts().fullStops > 1);
}

/// A line on a pseudo-terminal, and what an assembler finds in the chunks it is fed.
struct ReadingLine
{
    PtyPair pty;
    SerialLine line;
    QByteArray buffer;
    Frames found;
    FrameAssembler assembler{buffer, found};
};

/// How often the event loop wakes over 200 ms: a loop that spins on a ready handle wakes
/// thousands of times, an idle one a few.
int wakeUpsOverASpan()
{
    int wakeUps = 0;
    QEventLoop span;
    const QMetaObject::Connection counter = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeUps; });
    QTimer::singleShot(200, &span, &QEventLoop::quit);
    span.exec();
    QObject::disconnect(counter);
    return wakeUps;
}

/// What a listener's modal loop lets in is neither announced inside it nor left waiting:
/// it follows in one queued announcement, in order.
void SerialTest::bytesDuringAListenerFollowQueued()
{
    ReadingLine r;
    QVERIFY(r.pty.isValid());
    const QByteArray first = codec::buildFrame(codec::TargetReport, QByteArray::fromHex("0514"));
    const QByteArray second = codec::buildFrame(codec::QueryTargetShowType, QByteArray(1, '\x02'));
    int depth = 0;
    int deepest = 0;
    int announcements = 0;
    bool heldMeanwhile = false;
    connect(&r.line, &SerialLine::readyRead, this, [&] {
        ++announcements;
        deepest = qMax(deepest, ++depth);
        r.line.feed(r.assembler);
        if (announcements == 1 && r.pty.write(second)) {
            QDeadlineTimer deadline(kWaitMs);
            while (r.line.bytesAvailable() < second.size() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            heldMeanwhile = r.line.bytesAvailable() == second.size();
        }
        --depth;
    });
    QVERIFY(r.line.open(r.pty.slavePath(), 115200));

    QVERIFY(r.pty.write(first));
    QTRY_COMPARE_WITH_TIMEOUT(r.found.frames.size(), 2, kWaitMs);
    QVERIFY(heldMeanwhile);
    QCOMPARE(deepest, 1);
    QCOMPARE(announcements, 2);
    QCOMPARE(r.found.frames, (QList<QByteArray>{first, second}));
    QCOMPARE(r.found.chunks, (QList<QByteArray>{first, second}));
}

void SerialTest::vanishedDeviceToldOnceAndLeft_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("while the line watches it") << QStringLiteral("watched");
    QTest::newRow("during the rest after a streaming read") << QStringLiteral("resting");
    QTest::newRow("with output the device has not taken") << QStringLiteral("output");
}

/// A device that goes away is told by one error and its handles are left alone, even when
/// no listener asks `checkLoss`: the event loop does not spin on them, and a later write is
/// refused rather than retried.
void SerialTest::vanishedDeviceToldOnceAndLeft()
{
    QFETCH(QString, when);

    ReadingLine r;
    QVERIFY(r.pty.isValid());
    QSignalSpy errors(&r.line, &SerialLine::errorOccurred);
    bool vanishWhenResting = when == QLatin1String("resting");
    connect(&r.line, &SerialLine::readyRead, this, [&] {
        r.line.feed(r.assembler);
        // A rest is counted before its read is announced, and lasts beyond it.
        if (vanishWhenResting && r.line.intakeCounts().rests > 0) {
            vanishWhenResting = false;
            r.pty.closeMaster();
        }
    });
    QVERIFY(r.line.open(r.pty.slavePath(), 921600));

    const QByteArray sent =
        codec::buildFrame(codec::TargetReport, QByteArray::fromHex("0514")).repeated(20);
    QVERIFY(r.pty.write(sent));
    QTRY_COMPARE_WITH_TIMEOUT(r.found.chunks.join(), sent, kWaitMs);
    if (when == QLatin1String("output")) {
        // The master reads nothing: the terminal's queue fills and the port keeps the rest.
        const QByteArray big(256 * 1024, '\x5A');
        QCOMPARE(r.line.write(big), qint64(big.size()));
    }
    if (when != QLatin1String("resting"))
        r.pty.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kWaitMs);

    const int wakeUps = wakeUpsOverASpan();
    QVERIFY2(wakeUps < 200, qPrintable(QStringLiteral("%1 wake-ups").arg(wakeUps)));
    QCOMPARE(errors.count(), 1);
    QVERIFY(r.line.isOpen()); // closing is the listener's decision
    QCOMPARE(r.line.write(QByteArray("x")), qint64(-1));
    QCOMPARE(r.line.checkLoss(), SerialLine::Loss::New);
    QCOMPARE(r.line.checkLoss(), SerialLine::Loss::Known);
    QCOMPARE(r.found.chunks.join(), sent);
    r.line.close();
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

/// The device number of the terminal `path`.
dev_t deviceNumber(const QString& path)
{
    struct stat node = {};
    return ::stat(QFile::encodeName(path).constData(), &node) == 0 ? node.st_rdev : dev_t(0);
}

/// The descriptors of this process that lead to the terminal numbered `device`.
int descriptorsOf(dev_t device)
{
    int count = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
    for (const QString& fd : fds) {
        struct stat open = {};
        if (::fstat(fd.toInt(), &open) == 0 && S_ISCHR(open.st_mode) && open.st_rdev == device)
            ++count;
    }
    return count;
}

/// Whether the terminal `device` refuses further opens but root's.
bool exclusive(const QString& device)
{
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int flag = 0;
    const bool known = ::ioctl(fd, TIOCGEXCL, &flag) == 0;
    ::close(fd);
    return known && flag != 0;
}

void SerialTest::letsGoOfTheDeviceWholly_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("closed") << QStringLiteral("close");
    QTest::newRow("destroyed") << QStringLiteral("destroy");
    QTest::newRow("opened on another device") << QStringLiteral("reopen");
    QTest::newRow("after the device went away") << QStringLiteral("lost");
}

/// While open the device stays exclusive, and the line reads and writes it; however the
/// line ends, it keeps no descriptor of it and leaves it as open to others as before.
void SerialTest::letsGoOfTheDeviceWholly()
{
    QFETCH(QString, end);

    auto r = std::make_unique<ReadingLine>();
    PtyPair other;
    QVERIFY(r->pty.isValid() && other.isValid());
    const QString device = r->pty.slavePath();
    const dev_t number = deviceNumber(device);
    QVERIFY(number != 0);
    QCOMPARE(descriptorsOf(number), 0);
    QVERIFY(!exclusive(device));

    SerialLine& line = r->line;
    QVERIFY(line.open(device, 9600));
    QVERIFY(exclusive(device));
    QVERIFY(descriptorsOf(number) > 0);
    connect(&line, &SerialLine::readyRead, this, [&] { line.feed(r->assembler); });
    const QByteArray answer = codec::buildFrame(codec::QueryTargetShowType, QByteArray(1, '\x02'));
    QVERIFY(r->pty.write(answer));
    QTRY_COMPARE_WITH_TIMEOUT(r->found.frames, QList<QByteArray>{answer}, kWaitMs);
    QCOMPARE(line.write(answer), qint64(answer.size()));
    QCOMPARE(r->pty.readBytes(answer.size()), answer);

    if (end == QLatin1String("close")) {
        line.close();
    } else if (end == QLatin1String("destroy")) {
        // The master outlives the line.
        const int master = ::dup(r->pty.masterFd());
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        r.reset();
        QCOMPARE(descriptorsOf(number), 0);
        QVERIFY(!exclusive(device));
        return;
    } else if (end == QLatin1String("reopen")) {
        QVERIFY(line.open(other.slavePath(), 9600));
        QVERIFY(exclusive(other.slavePath()));
    } else {
        QSignalSpy errors(&line, &SerialLine::errorOccurred);
        r->pty.closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kWaitMs);
        QCOMPARE(line.checkLoss(), SerialLine::Loss::New);
        QVERIFY(descriptorsOf(number) > 0); // dead, but still held
        line.close();
        QCOMPARE(descriptorsOf(number), 0);
        // The loss ended with the close: the next line's errors are told again.
        QVERIFY(!line.open(QDir(m_dir.path()).filePath(QStringLiteral("COM9")), 9600));
        QVERIFY(errors.count() > 1);
        QCOMPARE(line.error(), qvariant_cast<QSerialPort::SerialPortError>(errors.last().at(0)));
        return;
    }
    QCOMPARE(descriptorsOf(number), 0);
    QVERIFY(!exclusive(device));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

/// Fills the pseudo-terminal from the master until it takes no more; returns the bytes taken.
QByteArray fillUntilRefused(PtyPair& pty, const QByteArray& piece)
{
    QByteArray taken;
    for (;;) {
        const ssize_t n = ::write(pty.masterFd(), piece.constData(), size_t(piece.size()));
        if (n <= 0)
            return taken;
        taken += piece.left(int(n));
    }
}

/// While the settling wait of an open line blocks its thread, the line's reader keeps
/// taking what the device holds, so a fast line is not refused meanwhile; what it took is
/// announced afterwards, not during the wait.
void SerialTest::settleGoesOnReading()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLine line;
    QVERIFY(line.open(pty.slavePath(), 921600));
    QSignalSpy announced(&line, &SerialLine::readyRead);
    QSignalSpy errors(&line, &SerialLine::errorOccurred);
    const QByteArray report = codec::buildFrame(codec::TargetReport, QByteArray::fromHex("0514"));
    const QByteArray piece = report.repeated(31);

    const QByteArray first = fillUntilRefused(pty, piece);
    QVERIFY(first.size() >= report.size());
    line.settle(20);
    QCOMPARE(announced.count(), 0);
    // Still without the event loop: the reader needs none.
    QDeadlineTimer deadline(kWaitMs);
    while (line.bytesAvailable() < first.size() && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    QCOMPARE(line.bytesAvailable(), qint64(first.size()));
    // The device's buffer is free again.
    const QByteArray second = fillUntilRefused(pty, piece);
    QVERIFY2(second.size() >= 4096, qPrintable(QString::number(second.size())));

    QVERIFY(announced.wait(kWaitMs));
    QByteArray buffer;
    Frames found;
    FrameAssembler assembler(buffer, found);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            line.feed(assembler);
            return found.chunks.join().size() == first.size() + second.size();
        }(),
        kWaitMs);
    QCOMPARE(found.chunks.join(), first + second);
    // The wait's end is no error of the port.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(line.error(), QSerialPort::NoError);

    // A closed line only waits.
    line.close();
    line.settle(1);
    QCOMPARE(line.bytesAvailable(), qint64(0));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

void SerialTest::noQtWarningsOnAMissingPort()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("COM9"));
    {
        SerialLine line;
        QVERIFY(!line.open(missing, 9600));
        QVERIFY(!line.setDataTerminalReady(true));
        QVERIFY(!line.setBaudRate(115200));
        QCOMPARE(line.write(QByteArray("x")), qint64(-1));
        line.close();
    }
    // The window's sequence: a failed open, a command, the close of its destructor.
    RaderCommunicate& link = RaderCommunicate::instance();
    QVERIFY(!link.openPort(missing, 9600));
    QVERIFY(!link.queryAreas());
    link.closePort();
    link.closePort();
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

void SerialTest::noQtWarningsWhenTheLinkIsDestroyed()
{
    QTemporaryDir dir;
    QProcess child;
    child.setWorkingDirectory(dir.path());
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kOpenMissingThenExit), dir.filePath(QStringLiteral("COM9"))});
    QVERIFY(child.waitForFinished(kWaitMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QByteArray err = child.readAllStandardError();
    // The log line of the failed open is echoed; a Qt warning would follow it.
    QVERIFY2(err.contains("result:NG"), err.constData());
    QVERIFY2(!err.contains("warning:") && !err.contains("QSerialPort"), err.constData());
}

void SerialTest::sendAfterTheDeviceWentAway_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("the other side closed") << int(Change::MasterCloses);
    QTest::newRow("the device node was removed") << int(Change::NodeRemoved);
}

void SerialTest::sendAfterTheDeviceWentAway()
{
    QFETCH(int, change);

    LinkedPty device;
    QVERIFY(device.isValid());
    ModuleSession session({});
    QSignalSpy lost(&session, &ModuleSession::lost);
    QString error;
    QVERIFY(session.open(device.path, 9600, error));
    QVERIFY(!session.failed());

    device.apply(Change(change));
    QVERIFY(!session.send(codec::QueryAreas, QByteArray()));
    QVERIFY(session.failed());
    QCOMPARE(session.failure(), QStringLiteral("device went away"));
    QVERIFY(!session.isOpen());
    QCOMPARE(lost.count(), 1);

    // The wait ends before the event loop runs: a call queued before it is still waiting.
    bool ran = false;
    QMetaObject::invokeMethod(
        this, [&ran] { ran = true; }, Qt::QueuedConnection);
    QVERIFY(!session.waitFor<codec::AreaAnswer>(kWaitMs).has_value());
    QVERIFY(!ran);
    QVERIFY(!session.send(codec::QueryAreas, QByteArray()));
    QCOMPARE(lost.count(), 1);
    QTRY_VERIFY(ran);

    // A new open starts afresh.
    PtyPair other;
    QVERIFY(other.isValid());
    const auto closeFirst = qScopeGuard([&session] { session.close(); });
    QVERIFY(session.open(other.slavePath(), 9600, error));
    QVERIFY(!session.failed());
    QVERIFY(session.send(codec::QueryAreas, QByteArray()));
    QCOMPARE(other.readBytes(10), QByteArray::fromHex("FFEEDD00010606DDEEFF"));
}

void SerialTest::lossDuringAWaitIsAPortFailure()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ModuleSession session({});
    QString error;
    QVERIFY(session.open(pty.slavePath(), 9600, error));
    QVERIFY(session.send(codec::QueryAreas, QByteArray()));
    QCOMPARE(pty.readBytes(10).size(), 10);

    QMetaObject::invokeMethod(
        this, [&pty] { pty.closeMaster(); }, Qt::QueuedConnection);
    QVERIFY(!session.waitFor<codec::AreaAnswer>(10 * kWaitMs).has_value());
    QCOMPARE(session.failure(), QStringLiteral("device went away"));
    QVERIFY(!session.isOpen());
}

void SerialTest::waitTakesTheAnswerItAsksFor()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ModuleSession session({});
    QString error;
    QVERIFY(session.open(pty.slavePath(), 9600, error));

    // Before the area answer: one too short to hold three records, one with a bad checksum,
    // a report and another answer. The wait passes over each of them.
    const QByteArray records = QByteArray::fromHex("0101F128F10A140A1428"
                                                   "02020000000000000000"
                                                   "0300F6141E141E0AF60A");
    QByteArray otherRecords = records;
    otherRecords[1] = 0x00;
    QByteArray badChecksum = codec::buildFrame(codec::QueryAreas, otherRecords);
    badChecksum[badChecksum.size() - 4] = char(badChecksum.at(badChecksum.size() - 4) + 1);
    QVERIFY(pty.write(codec::buildFrame(codec::QueryAreas, records.left(23)) + badChecksum +
                      QByteArray::fromHex("FFEEDD0005070514F42236DDEEFF") +
                      QByteArray::fromHex("FFEEDD00020A010BDDEEFF") +
                      codec::buildFrame(codec::QueryAreas, records)));
    const std::optional<codec::AreaAnswer> areas = session.waitFor<codec::AreaAnswer>(kWaitMs);
    QVERIFY(areas.has_value());
    QCOMPARE(areas->areas[0].type, 1);
    QCOMPARE(areas->areas[0].rect, QRectF(QPointF(-1.5, 4.0), QPointF(2.0, 1.0)));
    QCOMPARE(areas->areas[1].type, 2);
    QCOMPARE(areas->areas[2].type, 0);
    QCOMPARE(areas->areas[2].rect, QRectF(QPointF(-1.0, 2.0), QPointF(3.0, 1.0)));

    // An answer about another area is not the one asked for.
    QVERIFY(pty.write(QByteArray::fromHex("FFEEDD00040401000106DDEEFF") +
                      QByteArray::fromHex("FFEEDD00040402010108DDEEFF")));
    const std::optional<codec::SetAreaAnswer> set = session.waitFor<codec::SetAreaAnswer>(
        kWaitMs, [](const codec::SetAreaAnswer& a) { return a.index == 1; });
    QVERIFY(set.has_value());
    QCOMPARE(set->type, 1);
    QVERIFY(set->ok);
}

void SerialTest::commandEndsWithPortFailure_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the port
    QTest::addColumn<int>("frameSize");         // of the command the module sees

    QTest::newRow("areas") << QStringList{QStringLiteral("areas")} << 10;
    QTest::newRow("show-type") << QStringList{QStringLiteral("show-type")} << 10;
    QTest::newRow("cancel-area") << QStringList{QStringLiteral("cancel-area"), QStringLiteral("2")}
                                 << 11;
    QTest::newRow("baud") << QStringList{QStringLiteral("baud"), QStringLiteral("57600")} << 13;
}

void SerialTest::commandEndsWithPortFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, frameSize);

    // The module takes the command, then its side of the line goes away before it answers.
    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY(pty.isValid());
    // The companion must not inherit the master, or closing it here would hang up nothing.
    QVERIFY(::fcntl(pty.masterFd(), F_GETFD) & FD_CLOEXEC);
    QStringList all{arguments.first(), pty.slavePath()};
    all << arguments.mid(1) << QStringLiteral("--wait") << QStringLiteral("60000");
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QString::fromLocal8Bit(Cli), all);
    QVERIFY(cli.waitForStarted(kWaitMs));
    QCOMPARE(pty.readBytes(frameSize, kWaitMs).size(), frameSize);
    pty.closeMaster();

    QVERIFY(cli.waitForFinished(kWaitMs));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    const QByteArray err = cli.readAllStandardError();
    QCOMPARE(cli.exitCode(), 3);
    QVERIFY2(
        err.contains(
            QStringLiteral("the port %1 failed: device went away").arg(pty.slavePath()).toUtf8()),
        err.constData());
    QVERIFY2(!err.contains("no answer"), err.constData());
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], kOpenMissingThenExit) == 0) {
        QCoreApplication app(argc, argv);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                std::fprintf(stderr, "warning: %s\n", qPrintable(text));
        });
        RaderCommunicate& link = RaderCommunicate::instance();
        link.openPort(QString::fromLocal8Bit(argv[2]), 9600);
        link.closePort();
        FileLogger::instance().flush();
        return 0;
    }
    QCoreApplication app(argc, argv);
    g_previousHandler = qInstallMessageHandler(captureWarnings);
    SerialTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serial.moc"
