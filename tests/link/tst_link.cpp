// The serial link over real pseudo-terminals: the test holds the master side and plays the
// module. Log lines are read back from the log files, debug lines through a message handler.
#include "FileLogger.h"
#include "FrameCodec.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 15000;
constexpr int kBaud = 115200;

const QString kStart = QStringLiteral("start parse one frame.");
const QString kIncomplete = QStringLiteral("comm data size() < msgLen, ready to add next frame.");
const QString kChunkDone = QStringLiteral("@|");

QStringList g_debugLines;
qint64 g_receivedBytes = 0;
QtMessageHandler g_previousHandler = nullptr;

void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtDebugMsg) {
        if (g_previousHandler)
            g_previousHandler(type, context, text);
        return;
    }
    g_debugLines.append(text);
    if (text.startsWith(QLatin1String("recvData:")))
        g_receivedBytes += text.mid(9).split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString hexText(const QByteArray& bytes)
{
    return QString::fromLatin1(codec::hexText(bytes));
}

QString recv(const QByteArray& bytes)
{
    return QStringLiteral("RecvData:") + hexText(bytes);
}

QString held(const QByteArray& bytes)
{
    return QStringLiteral("Last part data:") + hexText(bytes);
}

QString heldDebug(const QByteArray& bytes)
{
    return QStringLiteral("last part Data: ") + hexText(bytes);
}

QString num(double v)
{
    return QString::number(v, 'g', 17);
}

// Frames the module sends.
const QByteArray kEmptyTargets = hex("FF EE DD 00 01 07 07 DD EE FF");
const QByteArray kTwoTargets = hex("FF EE DD 00 05 07 05 14 F4 22 36 DD EE FF");
const QString kTwoTargetsSignal =
    QStringLiteral("@targets 2 (0.5,2) (-1.2000000000000002,3.4000000000000004)");
const QByteArray kBaudOk = hex("FF EE DD 00 02 01 01 02 DD EE FF");

QByteArray targetFrame(int marker)
{
    return codec::buildFrame(codec::TargetReport, QByteArray(2, char(marker)));
}

/// The longest frame of the tests: 127 payload bytes, 63 targets, length field 00 80.
QByteArray frame137()
{
    return codec::buildFrame(codec::TargetReport, QByteArray(127, '\x01'));
}

QByteArray areaAnswer()
{
    return codec::buildFrame(codec::QueryAreas, hex("01 01 F1 28 F1 0A 14 0A 14 28"
                                                    "02 02 00 00 00 00 00 00 00 00"
                                                    "03 00 0A 0A 00 00 14 00 00 00"));
}

const QStringList kAreaAnswerSignals = {
    QStringLiteral("Area:0 Type:1"), QStringLiteral("@readArea 0 1 (-1.5,4,3.5,-3)"),
    QStringLiteral("Area:1 Type:2"), QStringLiteral("@readArea 1 2 (0,0,0,0)"),
    QStringLiteral("Area:2 Type:0"), QStringLiteral("@readArea 2 0 (1,1,1,-1)"),
};

/// The descriptor through which this process has `path` open (the link's port), or -1.
int openDescriptorOf(const QString& path)
{
    QDirIterator it(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (QFile::symLinkTarget(entry) == path)
            return QFileInfo(entry).fileName().toInt();
    }
    return -1;
}

bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

/// Counts the descriptor notifications delivered on this thread (the line's reader wakes
/// it through one).
class Notifications : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::SockAct)
            ++count;
        return false;
    }
};

enum Command
{
    Baud,
    ShowType,
    QueryShowType,
    SetArea,
    CancelArea,
    QueryAreas,
    CancelAll
};

bool runCommand(int command)
{
    RaderCommunicate& link = RaderCommunicate::instance();
    switch (command) {
    case Baud:
        return link.setRadarBaudrate(256000);
    case ShowType:
        return link.setTargetShowType(3);
    case QueryShowType:
        return link.queryTargetShowType();
    case SetArea:
        return link.setArea(0, 0, QRectF(-1.5, 4.0, 3.5, -3.0));
    case CancelArea:
        return link.cancelArea(2);
    case QueryAreas:
        return link.queryAreas();
    case CancelAll:
        return link.cancelAllAreas();
    }
    return false;
}

} // namespace

class LinkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandsOnOpenPort_data();
    void commandsOnOpenPort();
    void commandsOnClosedLink_data();
    void commandsOnClosedLink();
    void openPortSetsRate_data();
    void openPortSetsRate();
    void streamDuringTheOpenIsKept();
    void stalledThreadLosesNoFrame();
    void openMissingDeviceKeepsOneConnection();
    void reopenAndCloseEmptyTheBuffer_data();
    void reopenAndCloseEmptyTheBuffer();
    void usablePortNamesLeavesTheLinkAlone();
    void handleSerialError_data();
    void handleSerialError();
    void receivePath_data();
    void receivePath();
    void sameSignalsWhateverTheChunks_data();
    void sameSignalsWhateverTheChunks();
    void bytesArrivingDuringModalLoop_data();
    void bytesArrivingDuringModalLoop();
    void slotsLogInOrderAndANestedLoopHoldsNothing();
    void slotThatReopensEndsHeldBytes();
    void lostPortReportedOnceWithoutSpinning_data();
    void lostPortReportedOnceWithoutSpinning();
    void pendingFrameHeldBytesToldOnGrowth_data();
    void pendingFrameHeldBytesToldOnGrowth();
    void oneByteReadsOfTheLongestFrame();
    void faultMatrix_data();
    void faultMatrix();

private:
    RaderCommunicate& link() { return RaderCommunicate::instance(); }
    bool openLink(int baud = kBaud);
    bool feed(const QByteArray& chunk);
    /// Log lines (without their time stamp) written since the last call or `init`.
    QStringList newLogLines();
    /// As newLogLines, but flushed from another thread: a batch this thread holds stays out.
    QStringList newLogLinesFlushedElsewhere();
    /// Bytes in all log files together.
    qint64 logBytes();
    /// Debug lines since `init`, without the "recvData:" line of each read.
    QStringList debugLines() const;
    void record(const QString& line);

    QTemporaryDir m_dir;
    std::unique_ptr<PtyPair> m_pty;
    int m_logLinesSeen = 0;
    QStringList m_trace;
};

void LinkTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Before the logger's first use: its root is the working directory at creation.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    g_previousHandler = qInstallMessageHandler(captureMessages);

    // Every signal is recorded in the trace and, to show its place among the link's own
    // lines, in the log.
    RaderCommunicate& l = link();
    connect(&l, &RaderCommunicate::signal_SetAreaResp, this, [this](int i, int t, bool ok) {
        record(QStringLiteral("@setArea %1 %2 %3").arg(i).arg(t).arg(ok ? "true" : "false"));
    });
    connect(&l, &RaderCommunicate::signal_ReadAreaResp, this, [this](int i, int t, QRectF r) {
        record(QStringLiteral("@readArea %1 %2 (%3,%4,%5,%6)")
                   .arg(i)
                   .arg(t)
                   .arg(num(r.x()), num(r.y()), num(r.width()), num(r.height())));
    });
    connect(&l, &RaderCommunicate::signal_BaudrateResp, this,
            [this](bool ok) { record(QStringLiteral("@baudrate ") + (ok ? "true" : "false")); });
    connect(&l, &RaderCommunicate::signal_TargetResp, this, [this](QList<QPointF> targets) {
        QString line = QStringLiteral("@targets %1").arg(targets.size());
        if (targets.size() <= 4) {
            for (const QPointF& p : targets)
                line += QStringLiteral(" (%1,%2)").arg(num(p.x()), num(p.y()));
        }
        record(line);
    });
    connect(&l, &RaderCommunicate::signal_TargetAreaResp, this,
            [this](char flags) { record(QStringLiteral("@targetArea %1").arg(int(flags))); });
    connect(&l, &RaderCommunicate::signal_TargetShowTypeResp, this,
            [this](int type) { record(QStringLiteral("@showType %1").arg(type)); });
    connect(&l, &RaderCommunicate::signal_SetTargetShowTypeResp, this,
            [this](bool ok) { record(QStringLiteral("@setShowType ") + (ok ? "true" : "false")); });
    connect(&l, &RaderCommunicate::signal_CancelAllAreaResp, this,
            [this](bool ok) { record(QStringLiteral("@cancelAll ") + (ok ? "true" : "false")); });
    connect(&l, &RaderCommunicate::signal_serial_disconnected, this,
            [this] { record(QStringLiteral("@disconnected")); });
    connect(&l, &RaderCommunicate::signal_serial_comm_error, this,
            [this] { record(QStringLiteral("@commError")); });
}

void LinkTest::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->isValid());
    QVERIFY(openLink());
    newLogLines();
    g_debugLines.clear();
    m_trace.clear();
}

void LinkTest::cleanup()
{
    link().closePort();
    m_pty.reset();
}

bool LinkTest::openLink(int baud)
{
    return link().openPort(m_pty->slavePath(), baud);
}

bool LinkTest::feed(const QByteArray& chunk)
{
    const qint64 target = g_receivedBytes + chunk.size();
    if (!m_pty->write(chunk))
        return false;
    return QTest::qWaitFor([target] { return g_receivedBytes >= target; }, kWaitMs);
}

namespace {

/// The bodies of every stamped line in the log tree, in writing order.
QStringList loggedBodies()
{
    QStringList files;
    QDirIterator it(QStringLiteral("log"), {QStringLiteral("logfile_*.txt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    QStringList lines;
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int stampEnd = line.indexOf("] ");
            if (line.startsWith('[') && stampEnd > 0)
                lines.append(QString::fromUtf8(line.mid(stampEnd + 2)));
        }
    }
    return lines;
}

} // namespace

QStringList LinkTest::newLogLines()
{
    FileLogger::instance().flush();
    const QStringList lines = loggedBodies();
    const QStringList fresh = lines.mid(m_logLinesSeen);
    m_logLinesSeen = lines.size();
    return fresh;
}

QStringList LinkTest::newLogLinesFlushedElsewhere()
{
    std::thread other([] { FileLogger::instance().flush(); });
    other.join();
    return loggedBodies().mid(m_logLinesSeen);
}

qint64 LinkTest::logBytes()
{
    FileLogger::instance().flush();
    qint64 total = 0;
    QDirIterator it(QStringLiteral("log"), {QStringLiteral("logfile_*.txt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

QStringList LinkTest::debugLines() const
{
    QStringList lines;
    for (const QString& line : g_debugLines) {
        if (!line.startsWith(QLatin1String("recvData:")))
            lines.append(line);
    }
    return lines;
}

void LinkTest::record(const QString& line)
{
    m_trace.append(line);
    FileLogger::instance().writeLine(line.toUtf8());
}

void LinkTest::commandsOnOpenPort_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("refusesWhenClosed");

    QTest::newRow("setRadarBaudrate")
        << int(Baud) << hex("FF EE DD 00 04 01 03 E8 00 EC DD EE FF") << false;
    QTest::newRow("setTargetShowType")
        << int(ShowType) << hex("FF EE DD 00 02 02 03 05 DD EE FF") << true;
    QTest::newRow("queryTargetShowType")
        << int(QueryShowType) << hex("FF EE DD 00 01 03 03 DD EE FF") << false;
    QTest::newRow("setArea") << int(SetArea)
                             << hex("FF EE DD 00 0B 04 01 F1 28 F1 0A 14 0A 14 28 00 73 DD EE FF")
                             << true;
    QTest::newRow("cancelArea") << int(CancelArea) << hex("FF EE DD 00 02 05 03 08 DD EE FF")
                                << true;
    QTest::newRow("queryAreas") << int(QueryAreas) << hex("FF EE DD 00 01 06 06 DD EE FF") << false;
    QTest::newRow("cancelAllAreas")
        << int(CancelAll) << hex("FF EE DD 00 01 0A 0A DD EE FF") << false;
}

void LinkTest::commandsOnOpenPort()
{
    QFETCH(int, command);
    QFETCH(QByteArray, frame);

    QVERIFY(runCommand(command));
    QCOMPARE(m_pty->readBytes(frame.size()).toHex(' '), frame.toHex(' '));
    QCOMPARE(newLogLines(), QStringList{QStringLiteral("SendData:") + hexText(frame)});
    QCOMPARE(debugLines(), QStringList{QStringLiteral("SendData: ") + hexText(frame)});
    QVERIFY(hexText(frame).endsWith(QLatin1Char(' ')));
}

void LinkTest::commandsOnClosedLink_data()
{
    commandsOnOpenPort_data();
}

void LinkTest::commandsOnClosedLink()
{
    QFETCH(int, command);
    QFETCH(QByteArray, frame);
    QFETCH(bool, refusesWhenClosed);

    link().closePort();
    QVERIFY(!link().isPortOpen());
    QVERIFY(!runCommand(command));
    const QStringList logged = refusesWhenClosed
                                   ? QStringList()
                                   : QStringList{QStringLiteral("SendData:") + hexText(frame)};
    QCOMPARE(newLogLines(), logged);
    QCOMPARE(debugLines().size(), logged.size());
    QVERIFY(m_pty->readAvailable().isEmpty());
}

void LinkTest::openPortSetsRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("9600") << 9600;
    QTest::newRow("115200") << 115200;
    QTest::newRow("256000, no standard constant") << 256000;
    QTest::newRow("921600") << 921600;
}

void LinkTest::streamDuringTheOpenIsKept()
{
    // A module streaming fast while the open waits: the device holds a few tens of
    // milliseconds of such a stream, the wait after the open is longer.
    link().closePort();
    PtyPair device;
    QVERIFY(device.isValid());
    // Declared after the device: the port is closed before the device ends, however the
    // test leaves.
    const auto closeFirst = qScopeGuard([this] { link().closePort(); });
    const QByteArray report = codec::buildFrame(codec::TargetReport, hex("05 14"));
    constexpr int kReportsPerMs = 33; // about 400 bytes a millisecond
    std::atomic<bool> opened{false};
    std::atomic<bool> rateSeen{false};
    std::atomic<int> refusals{0};
    std::atomic<qint64> written{0};
    std::atomic<bool> finished{false};
    std::thread module([&] {
        using Clock = std::chrono::steady_clock;
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (device.slaveBaudRate() != 921600 && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rateSeen = true;
        QByteArray pending;
        auto next = Clock::now();
        // Streams from the moment the line has its rate until the open has returned, then
        // hands over what is still pending.
        while (Clock::now() < giveUp && (!opened || !pending.isEmpty())) {
            if (!opened) {
                for (int k = 0; k < kReportsPerMs; ++k)
                    pending += report;
            }
            const ssize_t n = ::write(device.masterFd(), pending.constData(), pending.size());
            if (n < pending.size())
                ++refusals;
            if (n > 0) {
                written += n;
                pending.remove(0, int(n));
            }
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        finished = true;
    });
    FileLogger::instance().setEcho(false);
    const qint64 before = g_receivedBytes;
    m_trace.clear();
    const bool open = link().openPort(device.slavePath(), 921600);
    opened = true;
    // The rest is read from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(finished, kWaitMs);
    module.join();
    QVERIFY(open);
    QVERIFY(rateSeen);
    QTRY_COMPARE_WITH_TIMEOUT(g_receivedBytes - before, written.load(), kWaitMs);
    FileLogger::instance().setEcho(true);
    QCOMPARE(refusals.load(), 0);
    QVERIFY(written > 20 * kReportsPerMs * report.size());
    QCOMPARE(m_trace.size(), int(written / report.size()));
}

// The base rate of a 921600-baud line streaming one-target reports: 7680 a second.
void LinkTest::stalledThreadLosesNoFrame()
{
    constexpr int kReportsPerTick = 8; // 96 bytes a millisecond
    constexpr int kTicks = 1200;
    std::atomic<int> refusals{0};
    std::atomic<int> sent{0};
    std::atomic<bool> finished{false};
    const int master = m_pty->masterFd();
    std::thread module([&] {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        QByteArray pending;
        int marker = 0;
        for (int tick = 0; tick < kTicks || !pending.isEmpty(); ++tick) {
            if (tick < kTicks) {
                for (int k = 0; k < kReportsPerTick; ++k)
                    pending += targetFrame(++marker % 100);
            }
            const ssize_t n = ::write(master, pending.constData(), size_t(pending.size()));
            if (n < pending.size())
                ++refusals;
            if (n > 0)
                pending.remove(0, int(n));
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        sent = marker;
        finished = true;
    });
    const auto joinModule = qScopeGuard([&module] { module.join(); });
    FileLogger::instance().setEcho(false);
    const auto echoAgain = qScopeGuard([] { FileLogger::instance().setEcho(true); });

    const qint64 start = g_receivedBytes;
    QTRY_VERIFY_WITH_TIMEOUT(g_receivedBytes > start, kWaitMs);
    // Longer than the kernel holds of such a stream.
    QThread::msleep(500);
    QTRY_VERIFY_WITH_TIMEOUT(finished, kWaitMs);
    const qint64 bytes = qint64(sent) * targetFrame(0).size();
    QTRY_COMPARE_WITH_TIMEOUT(g_receivedBytes - start, bytes, kWaitMs);
    QCOMPARE(refusals.load(), 0);

    QStringList expected;
    for (int marker = 1; marker <= sent; ++marker)
        expected.append(QStringLiteral("@targets 1 (%1,%1)").arg(num((marker % 100) * 0.1)));
    const QStringList logged = newLogLines().filter(QRegularExpression(QStringLiteral("^@")));
    QCOMPARE(logged.size(), expected.size());
    QCOMPARE(logged, expected);
}

void LinkTest::openPortSetsRate()
{
    QFETCH(int, baud);
    QVERIFY(openLink(baud)); // open on open: closes first
    QVERIFY(link().isPortOpen());
    QCOMPARE(m_pty->slaveBaudRate(), baud);
    QCOMPARE(newLogLines(), QStringList{QStringLiteral("serial port:%1,Buadrate：%2, result:OK")
                                            .arg(m_pty->slavePath())
                                            .arg(baud)});
}

void LinkTest::openMissingDeviceKeepsOneConnection()
{
    // A name of this process's own: the port's lock file is named after it, and a lock
    // held by a parallel test would make the open fail with PermissionError instead.
    const QString missing = m_dir.filePath(QStringLiteral("COM9"));
    link().closePort();
    QVERIFY(!link().openPort(missing, 9600));
    QVERIFY(!link().isPortOpen());
    QCOMPARE(newLogLines(),
             QStringList{QStringLiteral("serial port:%1,Buadrate：9600, result:NG").arg(missing)});
    QVERIFY(!link().openPort(missing, 9600));
    QVERIFY(m_trace.isEmpty());

    // Two failed opens left their connections; the next open must not double them.
    QVERIFY(openLink());
    newLogLines();
    g_debugLines.clear();
    QVERIFY(feed(kTwoTargets));
    QTRY_COMPARE_WITH_TIMEOUT(m_trace.join(QLatin1Char('|')), kTwoTargetsSignal, kWaitMs);
    QCOMPARE(g_debugLines.filter(QStringLiteral("recvData:")).size(), 1);
    link().handleSerialError(QSerialPort::ResourceError);
    QCOMPARE(m_trace.count(QStringLiteral("@disconnected")), 1);
}

void LinkTest::reopenAndCloseEmptyTheBuffer_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("open on an open link") << false;
    QTest::newRow("close, close again, open") << true;
}

void LinkTest::reopenAndCloseEmptyTheBuffer()
{
    QFETCH(bool, closeFirst);

    const QByteArray partial = frame137().left(20);
    QVERIFY(feed(partial));
    QCOMPARE(newLogLines(), (QStringList{recv(partial), kStart, kIncomplete}));

    if (closeFirst) {
        link().closePort();
        link().closePort();
        QVERIFY(!link().isPortOpen());
    }
    QVERIFY(openLink());
    newLogLines();
    g_debugLines.clear();

    QVERIFY(feed(kTwoTargets));
    QCOMPARE(newLogLines(),
             (QStringList{recv(kTwoTargets), kStart, QStringLiteral("function code:7"),
                          QStringLiteral("targetList size:2"), kTwoTargetsSignal}));
    QCOMPARE(g_debugLines.filter(QStringLiteral("recvData:")).size(), 1);
}

void LinkTest::usablePortNamesLeavesTheLinkAlone()
{
    const QStringList names = link().usablePortNames();
    QVERIFY(!names.contains(m_pty->slavePath())); // pseudo-terminals are not listed
    QVERIFY(link().isPortOpen());
    QVERIFY(feed(kTwoTargets));
    QCOMPARE(m_trace, QStringList{kTwoTargetsSignal});
}

void LinkTest::handleSerialError_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("signalsPerCall");

    QTest::newRow("ReadError on a live device") << int(QSerialPort::ReadError) << 0;
    QTest::newRow("ResourceError") << int(QSerialPort::ResourceError) << 1;
    QTest::newRow("PermissionError") << int(QSerialPort::PermissionError) << 1;
    QTest::newRow("WriteError") << int(QSerialPort::WriteError) << 0;
    QTest::newRow("TimeoutError") << int(QSerialPort::TimeoutError) << 0;
    QTest::newRow("UnsupportedOperationError") << int(QSerialPort::UnsupportedOperationError) << 0;
}

void LinkTest::handleSerialError()
{
    QFETCH(int, error);
    QFETCH(int, signalsPerCall);

    QSignalSpy spy(&link(), &RaderCommunicate::signal_serial_disconnected);
    link().handleSerialError(QSerialPort::SerialPortError(error));
    link().handleSerialError(QSerialPort::SerialPortError(error));
    QCOMPARE(spy.count(), 2 * signalsPerCall);
    QStringList expected;
    for (int k = 0; k < 2 * signalsPerCall; ++k)
        expected << QStringLiteral("comm disconnected...") << QStringLiteral("@disconnected");
    QCOMPARE(newLogLines(), expected);
    QCOMPARE(debugLines().size(), 2 * signalsPerCall);
    QVERIFY(link().isPortOpen()); // closing is the window's decision

    // The port still reads.
    QVERIFY(feed(kTwoTargets));
    QCOMPARE(m_trace.count(kTwoTargetsSignal), 1);
}

void LinkTest::receivePath_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("log");   // log lines and recorded signals, in order
    QTest::addColumn<QStringList>("debug"); // debug lines except "recvData:"

    const QString code7 = QStringLiteral("function code:7");
    const QString code1 = QStringLiteral("function code:1");
    const QString twoTargets = QStringLiteral("targetList size:2");
    const QString baudOk = QStringLiteral("Radar Baudrate SET OK");

    {
        QTest::newRow("first chunk of 10 bytes waits for the next")
            << QList<QByteArray>{kEmptyTargets, kBaudOk}
            << QStringList{recv(kEmptyTargets),
                           kChunkDone,
                           recv(kBaudOk),
                           held(kEmptyTargets),
                           kStart,
                           code7,
                           QStringLiteral("targetList size:0"),
                           QStringLiteral("@targets 0"),
                           kStart,
                           code1,
                           baudOk,
                           QStringLiteral("@baudrate true"),
                           kChunkDone}
            << QStringList{heldDebug(kEmptyTargets), QStringLiteral("code: 7"),
                           QStringLiteral("targetList size: 0"), QStringLiteral("code: 1"), baudOk};
    }
    {
        const QByteArray first = kTwoTargets.left(11);
        const QByteArray second = kTwoTargets.mid(11);
        QTest::newRow("frame split over two chunks")
            << QList<QByteArray>{first, second, kBaudOk}
            << QStringList{recv(first),  kStart,
                           kIncomplete,  kChunkDone,
                           recv(second), held(first),
                           kStart,       code7,
                           twoTargets,   kTwoTargetsSignal,
                           kChunkDone,   recv(kBaudOk),
                           kStart,       code1,
                           baudOk,       QStringLiteral("@baudrate true"),
                           kChunkDone}
            << QStringList{heldDebug(first), QStringLiteral("code: 7"),
                           QStringLiteral("targetList size: 2"), QStringLiteral("code: 1"), baudOk};
    }
    {
        const QByteArray baudNg = hex("FF EE DD 00 02 01 00 01 DD EE FF");
        QTest::newRow("two frames in one chunk")
            << QList<QByteArray>{kTwoTargets + kBaudOk, baudNg}
            << QStringList{recv(kTwoTargets + kBaudOk),
                           kStart,
                           code7,
                           twoTargets,
                           kTwoTargetsSignal,
                           kStart,
                           code1,
                           baudOk,
                           QStringLiteral("@baudrate true"),
                           kChunkDone,
                           recv(baudNg),
                           kStart,
                           code1,
                           QStringLiteral("Radar Baudrate SET NG"),
                           QStringLiteral("@baudrate false"),
                           kChunkDone}
            << QStringList{QStringLiteral("code: 7"), QStringLiteral("targetList size: 2"),
                           QStringLiteral("code: 1"), baudOk,
                           QStringLiteral("code: 1"), QStringLiteral("Radar Baudrate SET NG")};
    }
    {
        const QByteArray chunk = hex("01 02 03") + kTwoTargets;
        QTest::newRow("garbage before a frame is dropped")
            << QList<QByteArray>{chunk, kBaudOk}
            << QStringList{recv(chunk),
                           kStart,
                           code7,
                           twoTargets,
                           kTwoTargetsSignal,
                           kChunkDone,
                           recv(kBaudOk),
                           kStart,
                           code1,
                           baudOk,
                           QStringLiteral("@baudrate true"),
                           kChunkDone}
            << QStringList{QStringLiteral("code: 7"), QStringLiteral("targetList size: 2"),
                           QStringLiteral("code: 1"), baudOk};
    }
    {
        const QByteArray noise(128, '\x55');
        const QByteArray one(1, '\x55');
        QTest::newRow("128 header-less bytes kept, the 129th overflows")
            << QList<QByteArray>{noise, one}
            << QStringList{recv(noise),
                           kChunkDone,
                           recv(one),
                           held(noise),
                           QStringLiteral("baudrate error!"),
                           QStringLiteral("@commError"),
                           kChunkDone}
            << QStringList{heldDebug(noise)};
    }
    {
        const QByteArray chunk = kTwoTargets + QByteArray(129, '\x55');
        QTest::newRow("frames followed by more than 128 bytes")
            << QList<QByteArray>{chunk}
            << QStringList{recv(chunk),
                           kStart,
                           code7,
                           twoTargets,
                           kTwoTargetsSignal,
                           QStringLiteral("baudrate error!"),
                           QStringLiteral("@commError"),
                           kChunkDone}
            << QStringList{QStringLiteral("code: 7"), QStringLiteral("targetList size: 2")};
    }
    {
        const QByteArray f = frame137();
        const QByteArray a = f.left(100), b = f.mid(100, 30), c = f.mid(130);
        QTest::newRow("137-byte frame announced by 00 80 waits beyond 128 bytes")
            << QList<QByteArray>{a, b, c}
            << QStringList{recv(a),
                           kStart,
                           kIncomplete,
                           kChunkDone,
                           recv(b),
                           held(a),
                           kStart,
                           kIncomplete,
                           kChunkDone,
                           recv(c),
                           held(a + b),
                           kStart,
                           code7,
                           QStringLiteral("targetList size:63"),
                           QStringLiteral("@targets 63"),
                           kChunkDone}
            << QStringList{heldDebug(a), heldDebug(a + b), QStringLiteral("code: 7"),
                           QStringLiteral("targetList size: 63")};
    }
    {
        const QByteArray first = kBaudOk + hex("FF EE DD");
        const QByteArray second = kBaudOk.mid(3);
        QTest::newRow("data ending in FF EE DD")
            << QList<QByteArray>{first, second}
            << QStringList{recv(first),
                           kStart,
                           code1,
                           baudOk,
                           QStringLiteral("@baudrate true"),
                           kStart,
                           kIncomplete,
                           kChunkDone,
                           recv(second),
                           held(hex("FF EE DD")),
                           kStart,
                           code1,
                           baudOk,
                           QStringLiteral("@baudrate true"),
                           kChunkDone}
            << QStringList{QStringLiteral("code: 1"), baudOk, heldDebug(hex("FF EE DD")),
                           QStringLiteral("code: 1"), baudOk};
    }
    {
        const QByteArray chunk = hex("FF EE DD 00 02 01 01 03 DD EE FF") + kTwoTargets;
        QTest::newRow("bad checksum, then a good frame")
            << QList<QByteArray>{chunk}
            << QStringList{recv(chunk),       kStart,    kStart, code7, twoTargets,
                           kTwoTargetsSignal, kChunkDone}
            << QStringList{QStringLiteral("sum check failed: 02  03 "), QStringLiteral("code: 7"),
                           QStringLiteral("targetList size: 2")};
    }
    {
        // Nine bytes each: the empty sum matches only a zero byte 5.
        const QByteArray chunk =
            hex("FF EE DD 00 00 00 DD EE FF") + hex("FF EE DD 00 00 01 DD EE FF") + kTwoTargets;
        QTest::newRow("length 0: code 0 ignored, byte 5 not 0 fails its checksum")
            << QList<QByteArray>{chunk} << QStringList{recv(chunk),
                                                       kStart,
                                                       QStringLiteral("function code:0"),
                                                       kStart,
                                                       kStart,
                                                       code7,
                                                       twoTargets,
                                                       kTwoTargetsSignal,
                                                       kChunkDone}
            << QStringList{QStringLiteral("code: 0"), QStringLiteral("sum check failed: 00  01 "),
                           QStringLiteral("code: 7"), QStringLiteral("targetList size: 2")};
    }
    {
        const QByteArray chunk = codec::buildFrame(9, {}) + codec::buildFrame(0xF0, {});
        QTest::newRow("codes 9 and 0xF0 are logged and ignored")
            << QList<QByteArray>{chunk} << QStringList{recv(chunk),
                                                       kStart,
                                                       QStringLiteral("function code:9"),
                                                       kStart,
                                                       QStringLiteral("function code:-10"),
                                                       kChunkDone}
            << QStringList{QStringLiteral("code: 9"), QStringLiteral("code: -16")};
    }

    // One answer or report per row.
    struct Answer
    {
        const char* name;
        QByteArray frame;
        QStringList lines; // after "function code:"
        QStringList debug; // after "code:"
    };
    const QList<Answer> answers = {
        {"0x01 result 2 fails",
         codec::buildFrame(0x01, hex("02")),
         {QStringLiteral("Radar Baudrate SET NG"), QStringLiteral("@baudrate false")},
         {QStringLiteral("Radar Baudrate SET NG")}},
        {"0x02 result 1",
         codec::buildFrame(0x02, hex("01")),
         {QStringLiteral("Target show type SET OK."), QStringLiteral("@setShowType true")},
         {QStringLiteral("Target show type SET OK.")}},
        {"0x02 result 0",
         codec::buildFrame(0x02, hex("00")),
         {QStringLiteral("Target show type SET NG."), QStringLiteral("@setShowType false")},
         {QStringLiteral("Target show type SET NG.")}},
        {"0x03 show type 2",
         codec::buildFrame(0x03, hex("02")),
         {QStringLiteral("target show type：2"), QStringLiteral("@showType 2")},
         {QStringLiteral("目标显示方式： 2")}},
        {"0x03 show type is signed",
         codec::buildFrame(0x03, hex("FE")),
         {QStringLiteral("target show type：-2"), QStringLiteral("@showType -2")},
         {QStringLiteral("目标显示方式： -2")}},
        {"0x04 area 3, type 1, result 0",
         codec::buildFrame(0x04, hex("03 01 00")),
         {QStringLiteral("Radar area:3 SET NG"), QStringLiteral("@setArea 2 1 false")},
         {QStringLiteral("Radar area:3 SET NG")}},
        {"0x04 area 1, type 0, result 1",
         codec::buildFrame(0x04, hex("01 00 01")),
         {QStringLiteral("Radar area:1 SET OK"), QStringLiteral("@setArea 0 0 true")},
         {QStringLiteral("Radar area:1 SET OK")}},
        {"0x05 area 2, result 1: both types",
         codec::buildFrame(0x05, hex("02 01")),
         {QStringLiteral("Radar area:2 repeal OK"), QStringLiteral("@setArea 1 0 true"),
          QStringLiteral("@setArea 1 1 true")},
         {QStringLiteral("Radar area:2 repeal OK")}},
        {"0x05 area 3, result 0",
         codec::buildFrame(0x05, hex("03 00")),
         {QStringLiteral("Radar area:3 repeal NG"), QStringLiteral("@setArea 2 0 false"),
          QStringLiteral("@setArea 2 1 false")},
         {QStringLiteral("Radar area:3 repeal NG")}},
        {"0x06 three areas, each logged then signalled", areaAnswer(), kAreaAnswerSignals, {}},
        {"0x06 shorter than 34 bytes is ignored",
         codec::buildFrame(0x06, QByteArray(23, '\x01')),
         {},
         {QStringLiteral("area answer too short, ignored: 33")}},
        {"0x07 worked example",
         kTwoTargets,
         {QStringLiteral("targetList size:2"), kTwoTargetsSignal},
         {QStringLiteral("targetList size: 2")}},
        {"0x08 01 01 00: debug only",
         codec::buildFrame(0x08, hex("01 01 00")),
         {QStringLiteral("@targetArea 3")},
         {QStringLiteral("有无目标区域： 1 1 0  allAreaFlag: 3")}},
        {"0x08 01 00 01, 2 is no target",
         codec::buildFrame(0x08, hex("01 02 01")),
         {QStringLiteral("@targetArea 5")},
         {QStringLiteral("有无目标区域： 1 0 1  allAreaFlag: 5")}},
        {"0x0A result 1",
         codec::buildFrame(0x0A, hex("01")),
         {QStringLiteral("cancel_all Area OK"), QStringLiteral("@cancelAll true")},
         {QStringLiteral("cancel_all Area OK")}},
        {"0x0A result 0",
         codec::buildFrame(0x0A, hex("00")),
         {QStringLiteral("cancel_all Area NG"), QStringLiteral("@cancelAll false")},
         {QStringLiteral("cancel_all Area NG")}},
    };
    for (const Answer& a : answers) {
        const int code = codec::functionCode(a.frame);
        const QStringList log = QStringList{recv(a.frame), kStart,
                                            QStringLiteral("function code:%1").arg(code, 0, 16)} +
                                a.lines + QStringList{kChunkDone};
        const QStringList debug = QStringList{QStringLiteral("code: %1").arg(code)} + a.debug;
        QTest::newRow(a.name) << QList<QByteArray>{a.frame} << log << debug;
    }
}

void LinkTest::receivePath()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, log);
    QFETCH(QStringList, debug);

    for (const QByteArray& chunk : chunks) {
        QVERIFY(feed(chunk));
        FileLogger::instance().writeLine(kChunkDone.toUtf8());
    }
    QCOMPARE(newLogLines(), log);
    QCOMPARE(debugLines(), debug);
    QStringList recvDebug;
    for (const QByteArray& chunk : chunks)
        recvDebug.append(QStringLiteral("recvData: ") + hexText(chunk));
    QCOMPARE(g_debugLines.filter(QRegularExpression(QStringLiteral("^recvData:"))), recvDebug);
}

void LinkTest::sameSignalsWhateverTheChunks_data()
{
    QTest::addColumn<int>("maxChunk"); // 0: all at once
    QTest::addColumn<quint32>("seed");

    QTest::newRow("all at once") << 0 << 0u;
    QTest::newRow("byte by byte") << 1 << 0u;
    QTest::newRow("random chunks, seed 1") << 17 << 1u;
    QTest::newRow("random chunks, seed 2") << 40 << 2u;
    QTest::newRow("random chunks, seed 3") << 9 << 3u;
}

void LinkTest::sameSignalsWhateverTheChunks()
{
    QFETCH(int, maxChunk);
    QFETCH(quint32, seed);

    const QByteArray stream =
        hex("01 02 03") + kTwoTargets + hex("FF EE DD 00 02 01 01 03 DD EE FF") + kEmptyTargets +
        areaAnswer() + codec::buildFrame(0x08, hex("01 00 01")) +
        codec::buildFrame(0x05, hex("02 01")) + codec::buildFrame(9, {}) + frame137() + kBaudOk;
    QStringList expected{kTwoTargetsSignal, QStringLiteral("@targets 0")};
    for (const QString& line : kAreaAnswerSignals) {
        if (line.startsWith(QLatin1Char('@')))
            expected << line;
    }
    expected << QStringLiteral("@targetArea 5") << QStringLiteral("@setArea 1 0 true")
             << QStringLiteral("@setArea 1 1 true") << QStringLiteral("@targets 63")
             << QStringLiteral("@baudrate true");

    QRandomGenerator random(seed);
    int pos = 0;
    while (pos < stream.size()) {
        int size = stream.size() - pos;
        if (maxChunk == 1)
            size = 1;
        else if (maxChunk > 1)
            size = std::min(size, 1 + int(random.bounded(maxChunk)));
        QVERIFY(feed(stream.mid(pos, size)));
        pos += size;
    }
    QCOMPARE(m_trace, expected);
}

void LinkTest::bytesArrivingDuringModalLoop_data()
{
    QTest::addColumn<bool>("nestedRead");
    QTest::addColumn<int>("firstPart"); // bytes of the third frame sent during the slot
    const int whole = int(targetFrame(3).size());
    QTest::newRow("bytes held by the port meanwhile") << false << whole;
    QTest::newRow("ReadData entered again meanwhile") << true << whole;
    QTest::newRow("port holds an incomplete frame meanwhile") << false << 5;
    QTest::newRow("ReadData entered again, leaves an incomplete frame") << true << 5;
}

void LinkTest::bytesArrivingDuringModalLoop()
{
    QFETCH(bool, nestedRead);
    QFETCH(int, firstPart);

    const QByteArray third = targetFrame(3);
    const int portFd = openDescriptorOf(m_pty->slavePath());
    QVERIFY(portFd >= 0);
    int calls = 0;
    bool portTookBytes = false;
    QObject guard;
    connect(&link(), &RaderCommunicate::signal_TargetResp, &guard, [&](QList<QPointF>) {
        if (++calls != 1)
            return;
        // A slot with a modal loop: while it runs, the next frame arrives, the line takes
        // it and its notification is delivered inside the loop, without a readyRead for
        // the link.
        Notifications delivered;
        QCoreApplication::instance()->installEventFilter(&delivered);
        m_pty->write(third.left(firstPart));
        QDeadlineTimer deadline(kWaitMs);
        while (delivered.count == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::instance()->removeEventFilter(&delivered);
        portTookBytes = delivered.count > 0 && !readable(portFd, 0);
        if (nestedRead)
            link().ReadData();
    });

    const qint64 start = g_receivedBytes;
    const QByteArray firstTwo = targetFrame(1) + targetFrame(2);
    QVERIFY(feed(firstTwo));
    const auto target = [](int marker) {
        return QStringLiteral("@targets 1 (%1,%1)")
            .arg(num(static_cast<std::int8_t>(marker) * 0.1));
    };
    const QStringList expected{target(1), target(2), target(3)};
    if (firstPart < third.size()) {
        // The held part is read without further bytes; the rest then completes it.
        QTRY_COMPARE_WITH_TIMEOUT(g_receivedBytes, start + firstTwo.size() + firstPart, kWaitMs);
        QVERIFY(feed(third.mid(firstPart)));
    }
    // For a whole third frame nothing more is written: it must come without further bytes.
    QTRY_COMPARE_WITH_TIMEOUT(m_trace.size(), 3, kWaitMs);
    QVERIFY(portTookBytes);
    QCoreApplication::processEvents();
    QCOMPARE(m_trace, expected);
    if (firstPart < third.size()) {
        // Kept once, from its header: neither dropped nor doubled by the outer call.
        const QStringList heldLines = newLogLines().filter(QStringLiteral("Last part data:"));
        QVERIFY(!heldLines.isEmpty());
        QCOMPARE(heldLines.last(), held(third.left(firstPart)));
    }
}

void LinkTest::slotsLogInOrderAndANestedLoopHoldsNothing()
{
    // One read: a target report, an answer whose slot runs a nested event loop (as a
    // message box does), another report. The slots log lines of their own.
    const QByteArray first = targetFrame(1);
    const QByteArray last = targetFrame(2);
    const QString code7 = QStringLiteral("function code:7");
    const QString count1 = QStringLiteral("targetList size:1");
    const auto target = [](int marker) {
        return QStringLiteral("@targets 1 (%1,%1)").arg(num(marker * 0.1));
    };
    QStringList seenDuringLoop;
    bool loopRan = false;
    QObject guard;
    connect(&link(), &RaderCommunicate::signal_BaudrateResp, &guard, [&](bool) {
        FileLogger::instance().writeLine("slot: loop begins");
        QEventLoop loop;
        QTimer poll;
        // Due only after the loop has waited: by then the lines before it are queued.
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, &loop, [&] {
            seenDuringLoop = newLogLinesFlushedElsewhere();
            loop.quit();
        });
        poll.start();
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        loopRan = true;
        FileLogger::instance().writeLine("slot: loop ended");
    });

    QVERIFY(feed(first + kBaudOk + last));
    QTRY_COMPARE_WITH_TIMEOUT(m_trace.size(), 3, kWaitMs);
    QVERIFY(loopRan);
    const QStringList beforeLoop{recv(first + kBaudOk + last),
                                 kStart,
                                 code7,
                                 count1,
                                 target(1),
                                 kStart,
                                 QStringLiteral("function code:1"),
                                 QStringLiteral("Radar Baudrate SET OK"),
                                 QStringLiteral("@baudrate true"),
                                 QStringLiteral("slot: loop begins")};
    QCOMPARE(seenDuringLoop, beforeLoop);
    const QStringList afterLoop{QStringLiteral("slot: loop ended"), kStart, code7, count1,
                                target(2)};
    QCOMPARE(newLogLines(), beforeLoop + afterLoop);
}

void LinkTest::slotThatReopensEndsHeldBytes()
{
    QObject guard;
    connect(&link(), &RaderCommunicate::signal_BaudrateResp, &guard, [this](bool ok) {
        if (!ok)
            return;
        link().closePort();
        openLink(9600);
    });

    QVERIFY(feed(kBaudOk + kTwoTargets));
    const QString reopened =
        QStringLiteral("serial port:%1,Buadrate：9600, result:OK").arg(m_pty->slavePath());
    QCOMPARE(newLogLines(),
             (QStringList{recv(kBaudOk + kTwoTargets), kStart, QStringLiteral("function code:1"),
                          QStringLiteral("Radar Baudrate SET OK"), QStringLiteral("@baudrate true"),
                          reopened}));
    QCOMPARE(m_pty->slaveBaudRate(), 9600);

    // The reopened port reads afresh.
    QVERIFY(feed(kTwoTargets));
    QCOMPARE(newLogLines(),
             (QStringList{recv(kTwoTargets), kStart, QStringLiteral("function code:7"),
                          QStringLiteral("targetList size:2"), kTwoTargetsSignal}));
}

void LinkTest::lostPortReportedOnceWithoutSpinning_data()
{
    QTest::addColumn<bool>("readErrorFirst");
    QTest::newRow("the port notices by itself") << false;
    QTest::newRow("a read error on the vanished device") << true;
}

void LinkTest::lostPortReportedOnceWithoutSpinning()
{
    QFETCH(bool, readErrorFirst);

    QSignalSpy lost(&link(), &RaderCommunicate::signal_serial_disconnected);
    m_pty->closeMaster();
    if (readErrorFirst) {
        link().handleSerialError(QSerialPort::ReadError);
        QCOMPARE(lost.count(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWaitMs);
    // The window may still send before it closes the port.
    link().queryAreas();

    // Over a span of ten timer ticks a spinning event loop would wake thousands of times.
    int wakeUps = 0;
    const QMetaObject::Connection counter =
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                [&wakeUps] { ++wakeUps; });
    QEventLoop loop;
    QTimer ticks;
    int tickCount = 0;
    connect(&ticks, &QTimer::timeout, &loop, [&] {
        if (++tickCount == 10)
            loop.quit();
    });
    ticks.start(20);
    loop.exec();
    disconnect(counter);
    QVERIFY2(wakeUps < 200, qPrintable(QStringLiteral("%1 wake-ups").arg(wakeUps)));

    // Later errors of the same loss are not reported again.
    link().handleSerialError(QSerialPort::ReadError);
    link().handleSerialError(QSerialPort::ResourceError);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(newLogLines().count(QStringLiteral("comm disconnected...")), 1);
    QVERIFY(link().isPortOpen()); // until the window closes it
    link().closePort();
    QVERIFY(!link().isPortOpen());
}

void LinkTest::pendingFrameHeldBytesToldOnGrowth_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("cuts");         // chunk sizes, in turn
    QTest::addColumn<QStringList>("heldPerRead"); // what each read tells of the held bytes

    // A frame announced far longer than anything that comes here.
    const QByteArray pending = hex("FF EE DD 7F 00 07") + QByteArray(5000, '\x5A');
    const auto told = [](const QByteArray& bytes) { return hexText(bytes); };
    {
        QList<int> cuts{11};
        QStringList held{QString()};
        for (int k = 0; k < 40; ++k) {
            cuts << 1;
            const int size = 11 + k;
            held << (size == 11 || size == 27 || size == 43 ? told(pending.left(size)) : QString());
        }
        QTest::newRow("one byte at a time: in full once, again after 16 more")
            << pending << cuts << held;
    }
    QTest::newRow("big reads: again once grown by a quarter")
        << pending << QList<int>{1024, 1024, 1, 255, 256, 1}
        << QStringList{QString(), told(pending.left(1024)), told(pending.left(2048)), QString(),
                       QString(), told(pending.left(2560))};
    QTest::newRow("small held: a quarter is less than 16")
        << pending << QList<int>{11, 15, 1, 1}
        << QStringList{QString(), told(pending.left(11)), QString(), told(pending.left(27))};
    {
        // Each pending frame is told in full the first time.
        const QByteArray first = codec::buildFrame(codec::TargetReport, QByteArray(40, '\x03'));
        const QByteArray second = codec::buildFrame(codec::TargetReport, QByteArray(40, '\x04'));
        QTest::newRow("the next pending frame starts afresh")
            << first + second << QList<int>{20, 1, 49, 1, 29}
            << QStringList{QString(), told(first.left(20)), QString(), told(second.left(20)),
                           QString()};
    }
}

void LinkTest::pendingFrameHeldBytesToldOnGrowth()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, cuts);
    QFETCH(QStringList, heldPerRead);

    int pos = 0;
    for (int k = 0; k < cuts.size(); ++k) {
        g_debugLines.clear();
        QVERIFY(feed(stream.mid(pos, cuts.at(k))));
        pos += cuts.at(k);
        const QStringList logged = newLogLines().filter(QStringLiteral("Last part data:"));
        const QStringList debug = debugLines().filter(QStringLiteral("last part Data:"));
        const QString expected = heldPerRead.at(k);
        const QString read = QStringLiteral("read %1").arg(k);
        if (expected.isEmpty()) {
            QVERIFY2(logged.isEmpty(), qPrintable(read));
            QVERIFY2(debug.isEmpty(), qPrintable(read));
        } else {
            QCOMPARE(logged, QStringList{QStringLiteral("Last part data:") + expected});
            QCOMPARE(debug, QStringList{QStringLiteral("last part Data: ") + expected});
        }
    }
}

void LinkTest::oneByteReadsOfTheLongestFrame()
{
    QByteArray payload;
    for (int k = 0; k < 65534 / 2; ++k)
        payload.append(hex("05 14"));
    const QByteArray longest = codec::buildFrame(codec::TargetReport, payload);
    QCOMPARE(longest.left(5), hex("FF EE DD FF FF"));

    // Over sixty thousand reads: no echo of every line on standard error, and each read
    // awaited as soon as the port has taken its byte.
    FileLogger::instance().setEcho(false);
    QTimer wakeUp;
    wakeUp.start(100);
    const QDeadlineTimer deadline(240000);
    for (const char byte : longest) {
        const qint64 target = g_receivedBytes + 1;
        QVERIFY(m_pty->write(QByteArray(1, byte)));
        while (g_receivedBytes < target && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QVERIFY2(g_receivedBytes >= target, "the link stopped reading");
    }
    FileLogger::instance().setEcho(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_trace, QStringList{QStringLiteral("@targets 32767")}, kWaitMs);

    const QStringList lines = newLogLines();
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^RecvData:.. $"))).size(),
             longest.size());
    const QStringList held = lines.filter(QStringLiteral("Last part data:"));
    // Too few to search: told on every read. Then the pending frame: in full each time.
    QVERIFY(held.size() > 11);
    for (int k = 0; k < 11; ++k)
        QCOMPARE(held.at(k), QStringLiteral("Last part data:") + hexText(longest.left(k + 1)));
    qint64 heldBytes = 0;
    for (const QString& line : held) {
        const int size = (line.size() - 15) / 3;
        QCOMPARE(line, QStringLiteral("Last part data:") + hexText(longest.left(size)));
        // The stamp "[yyyy-MM-dd hh:mm:ss.zzz] " and the newline.
        heldBytes += line.toUtf8().size() + 27;
    }
    // Still told while it grows: the last time within a quarter of the end.
    QVERIFY((held.last().size() - 15) / 3 * 5 / 4 + 16 >= longest.size() - 1);
    QVERIFY2(heldBytes <= 18 * longest.size(),
             qPrintable(QStringLiteral("%1 log bytes of held bytes for %2 bytes")
                            .arg(heldBytes)
                            .arg(longest.size())));
    QCOMPARE(g_debugLines.filter(QRegularExpression(QStringLiteral("^last part Data:"))).size(),
             held.size());
    // Every read keeps its own lines.
    QCOMPARE(lines.count(kIncomplete), longest.size() - 11);
}

void LinkTest::faultMatrix_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("deviceVanishes"); // after the last chunk
    QTest::addColumn<QStringList>("seen");    // the signals, in order
    QTest::addColumn<QStringList>("logged");  // log lines that must appear, in this order

    const QString commError = QStringLiteral("@commError");
    const QString baudrateError = QStringLiteral("baudrate error!");
    const auto pieces = [](const QByteArray& bytes, int size) {
        QList<QByteArray> list;
        for (int pos = 0; pos < bytes.size(); pos += size)
            list.append(bytes.mid(pos, size));
        return list;
    };
    const QString twoTargetsLogged = QStringLiteral("targetList size:2");

    {
        // The first frame is whole and must come; the second can never complete.
        const QByteArray stream = kTwoTargets + kTwoTargets.left(7);
        QTest::newRow("device vanishes in the middle of a frame")
            << QList<QByteArray>{stream} << true
            << QStringList{kTwoTargetsSignal, QStringLiteral("@disconnected")}
            << QStringList{recv(stream), twoTargetsLogged, kStart, kIncomplete,
                           QStringLiteral("comm disconnected...")};
    }
    {
        // FF alone never makes a header: each 129 bytes held are an unreadable stream, and
        // the frame right behind the storm still comes.
        const QByteArray storm(2000, '\xFF');
        QStringList seen;
        QStringList logged;
        for (int k = 0; k < 15; ++k) {
            seen << commError;
            logged << baudrateError;
        }
        seen << kTwoTargetsSignal;
        logged << twoTargetsLogged;
        QTest::newRow("storm of 0xFF")
            << pieces(storm + kTwoTargets, 129) << false << seen << logged;
    }
    {
        QByteArray payload;
        for (int k = 0; k < 65534 / 2; ++k)
            payload.append(hex("05 14"));
        const QByteArray longest = codec::buildFrame(codec::TargetReport, payload);
        QTest::newRow("65535-length frame, then a short one")
            << pieces(longest + kTwoTargets, 4000) << false
            << QStringList{QStringLiteral("@targets 32767"), kTwoTargetsSignal}
            << QStringList{kIncomplete, QStringLiteral("targetList size:32767"), twoTargetsLogged};
    }
    {
        // The length swallows the frames behind it until its 32776 bytes are there; then its
        // checksum fails and the frames after it come again.
        QByteArray stream = hex("FF EE DD 7F FF 07") + kTwoTargets.repeated(2400);
        stream.truncate(32776);
        stream += kBaudOk;
        QTest::newRow("frame length that lies")
            << pieces(stream, 100) << false << QStringList{QStringLiteral("@baudrate true")}
            << QStringList{kIncomplete, QStringLiteral("Radar Baudrate SET OK")};
    }
    {
        const QByteArray stream = kTwoTargets.repeated(20) + kBaudOk;
        QStringList seen;
        for (int k = 0; k < 20; ++k)
            seen << kTwoTargetsSignal;
        seen << QStringLiteral("@baudrate true");
        QTest::newRow("bytes one by one for a long time")
            << pieces(stream, 1) << false << seen
            << QStringList{twoTargetsLogged, QStringLiteral("Radar Baudrate SET OK")};
    }
}

void LinkTest::faultMatrix()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, deviceVanishes);
    QFETCH(QStringList, seen);
    QFETCH(QStringList, logged);

    const qint64 logBefore = logBytes();
    qint64 received = 0;
    for (const QByteArray& chunk : chunks) {
        QVERIFY(feed(chunk));
        received += chunk.size();
    }
    if (deviceVanishes) {
        m_pty->closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(m_trace.contains(QStringLiteral("@disconnected")), kWaitMs);
        // Its lock file goes with the port, as soon as the loss is seen.
        link().closePort();
    }
    QCOMPARE(m_trace, seen);

    const QStringList lines = newLogLines();
    int from = 0;
    for (const QString& line : logged) {
        const int at = lines.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("not logged in order: ") + line));
        from = at + 1;
    }
    // The log grows by a bounded amount per read and per byte received, whatever was held
    // before: never with the square of the stream.
    const qint64 reads =
        g_debugLines.filter(QRegularExpression(QStringLiteral("^recvData:"))).size();
    const qint64 grown = logBytes() - logBefore;
    QVERIFY2(grown <= 1200 * reads + 16 * received,
             qPrintable(QStringLiteral("%1 log bytes for %2 bytes in %3 reads")
                            .arg(grown)
                            .arg(received)
                            .arg(reads)));
    // More than 128 bytes are held only for a pending frame, whose held bytes cost under 18
    // log bytes per byte received, whatever the reads.
    qint64 pendingHeld = 0;
    for (const QString& line : lines.filter(QStringLiteral("Last part data:"))) {
        if ((line.size() - 15) / 3 > 128)
            pendingHeld += line.toUtf8().size() + 27;
    }
    QVERIFY2(pendingHeld <= 18 * received,
             qPrintable(QStringLiteral("%1 log bytes of held bytes for %2 bytes")
                            .arg(pendingHeld)
                            .arg(received)));
}

QTEST_GUILESS_MAIN(LinkTest)
#include "tst_link.moc"
