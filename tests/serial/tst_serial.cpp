// The serial line that the window's link and the companion's session share, over real
// pseudo-terminals: its port settings, its rule for a device that has gone away, its probe,
// its silence towards Qt's warnings; and the session's port failures, down to the
// companion's exit status.

#include "FileLogger.h"
#include "FrameAssembler.h"
#include "FrameCodec.h"
#include "ModuleSession.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"
#include "SerialLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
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
    void feedsTheAssembler();
    void streamingReadsRest();
    void settleGoesOnReading();
    void noQtWarningsOnAMissingPort();
    void noQtWarningsWhenTheLinkIsDestroyed();

    void sendAfterTheDeviceWentAway_data();
    void sendAfterTheDeviceWentAway();
    void lossDuringAWaitIsAPortFailure();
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
    QString path = pty.slavePath();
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
    // Whether the line rested right after each read.
    QList<bool> rested;
    connect(&line, &SerialLine::readyRead, this, [&] {
        line.feed(assembler);
        rested << line.readsResting();
    });
    QSignalSpy errors(&line, &SerialLine::errorOccurred);
    QVERIFY(line.open(pty.slavePath(), 921600));

    // A small read (an answer) leaves the device watched.
    const QByteArray answer = codec::buildFrame(codec::QueryTargetShowType, QByteArray(1, '\x02'));
    QVERIFY(pty.write(answer));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames.size(), 1, kWaitMs);
    QCOMPARE(rested, QList<bool>{false});

    // A streaming read rests the device, and what comes meanwhile is read once the rest ends.
    QByteArray stream;
    for (int i = 0; i < 20; ++i)
        stream += codec::buildFrame(codec::TargetReport, QByteArray::fromHex("0514"));
    QVERIFY(stream.size() >= SerialLine::kStreamingRead);
    QVERIFY(pty.write(stream));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames.size(), 21, kWaitMs);
    QVERIFY(rested.contains(true));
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
    QVERIFY(!line.readsResting());
    PtyPair next;
    QVERIFY(next.isValid());
    const auto closeFirst = qScopeGuard([&line] { line.close(); });
    QVERIFY(line.open(next.slavePath(), 921600));
    QVERIFY(next.write(answer));
    QTRY_COMPARE_WITH_TIMEOUT(found.frames.size(), 43, kWaitMs);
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

/// The settling wait of an open line keeps taking what the device holds, as a reader would,
/// so a fast line is not refused meanwhile; what it took is announced afterwards, not
/// during the wait.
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
    QCOMPARE(line.bytesAvailable(), qint64(first.size()));
    // The device's buffer is free again (its accounting is not byte-exact: half will do).
    const QByteArray second = fillUntilRefused(pty, piece);
    QVERIFY2(second.size() > first.size() / 2, qPrintable(QString::number(second.size())));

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
    QVERIFY(!session.waitFor(codec::QueryAreas, kWaitMs).has_value());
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
    QVERIFY(!session.waitFor(codec::QueryAreas, 10 * kWaitMs).has_value());
    QCOMPARE(session.failure(), QStringLiteral("device went away"));
    QVERIFY(!session.isOpen());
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
