// The whole program under faults from outside: termination signals while log lines are
// queued, and configuration and translation files that a user has spoilt.

#include "FileLogger.h"
#include "FrameCodec.h"
#include "MainWindow.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"
#include "TranslationTable.h"
#include "WindowFixture.h"
#include "XYAxis.h"
#include "XYView.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QByteArray AreaQuery = QByteArray::fromHex("FFEEDD00010606DDEEFF");
const QStringList BaudRates = {"2400",  "4800",   "9600",   "19200",  "38400",  "43000", "56000",
                               "57600", "115200", "230400", "256000", "460800", "921600"};
constexpr int ToolBaud = 115200;
constexpr int StartTimeoutMs = 30000;
constexpr int ExitTimeoutMs = 30000;
/// Enough for several of the logger's batches, and fewer than its poll interval holds back.
constexpr int EchoedLinesBeforeSignal = 80;
constexpr int ReportIntervalMs = 5;
/// How soon a program must have ended after a termination signal, whatever its standard
/// error does; the sanitizers slow every step down.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int EndBoundMs = 10000;
#else
constexpr int EndBoundMs = 2000;
#endif

/// Holds the in-process logger's root for the whole run, out of the build tree.
QTemporaryDir& runDir()
{
    static QTemporaryDir dir;
    return dir;
}

/// All bytes of a literal, NUL bytes included.
template <int N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

template <typename T> T* child(QWidget* w, const char* name)
{
    return w->findChild<T*>(QString::fromLatin1(name));
}

/// The stamped log lines in `output`, in order, each without its line end.
QList<QByteArray> stampedLines(const QByteArray& output)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
    QList<QByteArray> lines;
    const QList<QByteArray> all = output.split('\n');
    for (const QByteArray& line : all)
        if (stamp.match(QString::fromUtf8(line.left(40))).hasMatch())
            lines << line;
    return lines;
}

/// Every line of the log tree under `root`, day by day and file by file in their order.
QList<QByteArray> filedLines(const QString& root)
{
    QStringList files;
    QDirIterator it(root + "/log", {"logfile_*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    const auto number = [](const QString& path) {
        const QString name = QFileInfo(path).completeBaseName();
        return name.mid(name.indexOf('_') + 1).toInt();
    };
    std::sort(files.begin(), files.end(), [&](const QString& a, const QString& b) {
        const QString dayA = QFileInfo(a).path();
        const QString dayB = QFileInfo(b).path();
        return dayA != dayB ? dayA < dayB : number(a) < number(b);
    });
    QList<QByteArray> lines;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray content = file.readAll();
        if (content.endsWith('\n'))
            content.chop(1);
        if (!content.isEmpty())
            lines << content.split('\n');
    }
    return lines;
}

/// Bytes in the log files under `root`.
qint64 logBytes(const QString& root)
{
    qint64 total = 0;
    QDirIterator it(root + "/log", {"logfile_*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

/// The bytes that the "RecvData:" lines among `lines` show, in order.
QByteArray receivedBytes(const QList<QByteArray>& lines)
{
    static const QByteArray tag = "] RecvData:";
    QByteArray bytes;
    for (const QByteArray& line : lines) {
        const int at = line.indexOf(tag);
        if (at < 0)
            continue;
        const std::optional<QByteArray> chunk = codec::fromHexText(line.mid(at + tag.size()));
        if (chunk)
            bytes += *chunk;
    }
    return bytes;
}

/// A folder for the tool: translation files from beside the test, and `ini`.
bool prepareFolder(const QTemporaryDir& dir, const QByteArray& ini)
{
    for (const char* name : {"ZPR_translate_cn.txt", "ZPR_translate_en.txt"})
        if (!QFile::copy(QCoreApplication::applicationDirPath() + '/' + name,
                         dir.filePath(QLatin1String(name))))
            return false;
    QFile file(dir.filePath(QStringLiteral("ZPR_conf.ini")));
    return file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size();
}

/// `prepareFolder` with the port stored as a link to `device` at `baud`, as the run script
/// stores it: a bare pseudo-terminal number is not selected at start.
bool prepareLinkedFolder(const QTemporaryDir& dir, const QString& device, int baud)
{
    const QString link = dir.filePath(QStringLiteral("rv7350-sim.pty"));
    return QFile::link(device, link) &&
           prepareFolder(
               dir, QStringLiteral("[comm]\nport=%1\nbaudrate=%2\n").arg(link).arg(baud).toUtf8());
}

/// Whether process `pid` holds a signalfd, i.e. has come to the point where it takes the
/// termination signals as events.
bool holdsSignalDescriptor(qint64 pid)
{
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds = QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    for (const QString& fd : fds) {
        // The raw link: it names no file ("anon_inode:[signalfd]").
        char target[256] = {};
        const QByteArray path = QFile::encodeName(fdDir + '/' + fd);
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, int(n)).contains("signalfd"))
            return true;
    }
    return false;
}

/// Whether this process ignores `sig`: a child would inherit that, and the tool keeps it.
bool ignored(int sig)
{
    struct sigaction current = {};
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

std::unique_ptr<MainWindow> showWindow()
{
    auto w = std::make_unique<MainWindow>();
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    return w;
}

/// The plot's x and y axis hold finite ranges, not descending (equal limits, e.g. from
/// texts that read as 0, are stored as they are and keep the previous scale).
bool axesUsable(MainWindow* w)
{
    auto* plot = child<XYView>(w, "widget_XY");
    for (const XYAxis* axis : {plot->xAxis(), plot->yAxis()})
        if (!std::isfinite(axis->valueMin) || !std::isfinite(axis->valueMax) ||
            axis->valueMin > axis->valueMax)
            return false;
    return true;
}

} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void signalWritesEveryQueuedLine_data();
    void signalWritesEveryQueuedLine();
    void signalEndsTheToolCleanly_data();
    void signalEndsTheToolCleanly();
    void stalledStandardErrorKeepsTheLog();
    void stalledStandardErrorDoesNotHoldTheEnd_data();
    void stalledStandardErrorDoesNotHoldTheEnd();
    void stalledStandardErrorDoesNotHoldTheSimulator();

    void spoiltConfiguration_data();
    void spoiltConfiguration();
    void unreadableConfiguration_data();
    void unreadableConfiguration();
    void spoiltTranslation_data();
    void spoiltTranslation();
};

void FaultsTest::initTestCase()
{
    QVERIFY(runDir().isValid());
    QVERIFY(QFile::exists(QStringLiteral(RV7350_TOOL)));
    QVERIFY(QFile::exists(QStringLiteral(RV7350_OPEN)));
    QDir::setCurrent(runDir().path());
    FileLogger::instance();
}

void FaultsTest::cleanup()
{
    RaderCommunicate::instance().closePort();
}

namespace {
void addSignalRows()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}
} // namespace

void FaultsTest::signalWritesEveryQueuedLine_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("overMessageBox");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    // Junk makes the window report an unreadable stream in a modal message box.
    QTest::newRow("SIGTERM over a message box") << int(SIGTERM) << true;
}

// The real window with its port open on a test-held line that streams reports; the signal
// comes while the logger holds lines back (it batches), and reports keep arriving.
void FaultsTest::signalWritesEveryQueuedLine()
{
    QFETCH(int, sig);
    QFETCH(bool, overMessageBox);
    if (ignored(sig))
        QSKIP("this test process ignores the signal, so the tool would too");

    PtyPair module;
    QVERIFY(module.isValid());
    const int idleBaud = module.slaveBaudRate();
    QVERIFY(idleBaud != ToolBaud);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(prepareLinkedFolder(dir, module.slavePath(), ToolBaud));

    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    QByteArray echoed;
    connect(&tool, &QProcess::readyReadStandardError, this,
            [&] { echoed += tool.readAllStandardError(); });
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(RV7350_OPEN), QStringList());
    QVERIFY(tool.waitForStarted(StartTimeoutMs));

    QCOMPARE(module.readBytes(AreaQuery.size(), StartTimeoutMs), AreaQuery);
    QCOMPARE(module.slaveBaudRate(), ToolBaud);
    int sequence = 0;
    QTimer reports;
    connect(&reports, &QTimer::timeout, this, [&] {
        QByteArray payload;
        payload.append(char(sequence % 40 - 20)).append(char(10 + sequence % 40));
        ++sequence;
        module.write(codec::buildFrame(codec::TargetReport, payload));
        module.readAvailable();
    });
    const int linesBeforeSignal = overMessageBox ? 1 : EchoedLinesBeforeSignal;
    if (overMessageBox) {
        QVERIFY(module.write(QByteArray(200, '\0')));
        QTRY_VERIFY_WITH_TIMEOUT(echoed.contains("] baudrate error!\n"), StartTimeoutMs);
    } else {
        reports.start(ReportIntervalMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(stampedLines(echoed).size() >= linesBeforeSignal, StartTimeoutMs);
    const int filedBeforeSignal = filedLines(dir.path()).size();
    QCOMPARE(::kill(pid_t(tool.processId()), sig), 0);
    QVERIFY(tool.waitForFinished(ExitTimeoutMs));
    reports.stop();
    echoed += tool.readAllStandardError();

    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    const QList<QByteArray> echoedLines = stampedLines(echoed);
    const QList<QByteArray> filed = filedLines(dir.path());
    qInfo("%d lines echoed, %d of them filed when the signal came", int(echoedLines.size()),
          filedBeforeSignal);
    QVERIFY(echoedLines.size() >= linesBeforeSignal);
    QCOMPARE(filed, echoedLines);
    // Closing the port gives the line its settings from before the open back; a process
    // that merely dies leaves the tool's rate on it.
    QCOMPARE(module.slaveBaudRate(), idleBaud);
}

void FaultsTest::signalEndsTheToolCleanly_data()
{
    addSignalRows();
}

// The tool itself, as a user starts it: a signal closes it with status 0, not by the
// signal's default action.
void FaultsTest::signalEndsTheToolCleanly()
{
    QFETCH(int, sig);
    if (ignored(sig))
        QSKIP("this test process ignores the signal, so the tool would too");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(prepareFolder(dir, QByteArray()));

    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(RV7350_TOOL), QStringList());
    QVERIFY(tool.waitForStarted(StartTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(holdsSignalDescriptor(tool.processId()), StartTimeoutMs);
    QCOMPARE(::kill(pid_t(tool.processId()), sig), 0);
    QVERIFY(tool.waitForFinished(ExitTimeoutMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
}

// Standard error on a pipe that nobody reads for several seconds (a pager that waits, a
// terminal stopped with Ctrl+S) while reports stream: the log files keep every report, and
// once reading resumes the echo tells its gap once.
void FaultsTest::stalledStandardErrorKeepsTheLog()
{
    constexpr int kStallMs = 3000;
    // Far more echo than the pipe and the echo's buffer hold together.
    constexpr qint64 kLogBytesDuringStall = 1024 * 1024;
    constexpr int kFramesPerTick = 4;
    constexpr int kTargetsPerFrame = 20;

    PtyPair module;
    QVERIFY(module.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(prepareLinkedFolder(dir, module.slavePath(), ToolBaud));
    const QString fifo = dir.filePath(QStringLiteral("stderr.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opened first, so that the tool's open for writing does not wait for a reader.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) > 0);

    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(fifo);
    tool.start(QStringLiteral(RV7350_OPEN), QStringList());
    QVERIFY(tool.waitForStarted(StartTimeoutMs));
    const auto endTool = qScopeGuard([&tool] {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(ExitTimeoutMs);
        }
    });
    QCOMPARE(module.readBytes(AreaQuery.size(), StartTimeoutMs), AreaQuery);

    QByteArray sent;
    int sequence = 0;
    bool refused = false; // the line is full: the tool stopped reading its port
    QTimer reports;
    connect(&reports, &QTimer::timeout, this, [&] {
        for (int f = 0; f < kFramesPerTick && !refused; ++f) {
            QByteArray payload;
            for (int t = 0; t < kTargetsPerFrame; ++t, ++sequence)
                payload.append(char(sequence % 40 - 20)).append(char(10 + sequence % 40));
            const QByteArray frame = codec::buildFrame(codec::TargetReport, payload);
            if (module.write(frame))
                sent += frame;
            else
                refused = true;
        }
        if (refused)
            reports.stop();
        module.readAvailable();
    });
    QElapsedTimer stalled;
    stalled.start();
    reports.start(ReportIntervalMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        refused || (stalled.elapsed() >= kStallMs && logBytes(dir.path()) >= kLogBytesDuringStall),
        StartTimeoutMs * 2);
    QVERIFY2(!refused, "the tool stopped reading its port while standard error was not read");

    QByteArray echoed;
    const auto readEcho = [&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            echoed.append(buffer, int(n));
    };
    QSocketNotifier readable(reader, QSocketNotifier::Read);
    connect(&readable, &QSocketNotifier::activated, this, readEcho);
    const QByteArray noticeText = "] standard error stalled: ";
    QTRY_VERIFY_WITH_TIMEOUT(echoed.contains(noticeText), StartTimeoutMs);
    reports.stop();
    // Every report sent is in the log files before the tool is ended.
    QTRY_COMPARE_WITH_TIMEOUT(receivedBytes(filedLines(dir.path())).size(), sent.size(),
                              StartTimeoutMs);
    QCOMPARE(::kill(pid_t(tool.processId()), SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, ExitTimeoutMs);
    readable.setEnabled(false);
    readEcho();
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);

    const QList<QByteArray> filed = filedLines(dir.path());
    QCOMPARE(receivedBytes(filed), sent);
    const QRegularExpression notice(
        QStringLiteral("\\] standard error stalled: (\\d+) lines? dropped from the echo$"));
    QList<QByteArray> noticesFiled;
    for (const QByteArray& line : filed)
        if (line.contains(noticeText))
            noticesFiled << line;
    QList<QByteArray> echoedLines = stampedLines(echoed);
    QList<QByteArray> noticesEchoed;
    for (const QByteArray& line : echoedLines)
        if (line.contains(noticeText))
            noticesEchoed << line;
    QCOMPARE(noticesEchoed.size(), 1);
    QCOMPARE(noticesFiled, noticesEchoed);
    const QRegularExpressionMatch m = notice.match(QString::fromUtf8(noticesEchoed.first()));
    QVERIFY2(m.hasMatch(), noticesEchoed.first().constData());
    const int dropped = m.captured(1).toInt();
    // The echo misses log lines, and the count takes in at least those (debug lines that
    // were dropped too are in it as well).
    const int missing = int(filed.size() - echoedLines.size());
    qInfo("%d bytes sent, %d lines filed, %d echoed, %d dropped from the echo", int(sent.size()),
          int(filed.size()), int(echoedLines.size()), dropped);
    QVERIFY(missing > 0);
    QVERIFY(dropped >= missing);
}

void FaultsTest::stalledStandardErrorDoesNotHoldTheEnd_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // the port goes after the first
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("fileLog");
    QTest::addColumn<int>("status");

    const QString cli = QStringLiteral(RV7350_CLI);
    QTest::newRow("window, SIGTERM")
        << QStringLiteral(RV7350_OPEN) << QStringList() << int(SIGTERM) << true << 0;
    QTest::newRow("window, SIGINT")
        << QStringLiteral(RV7350_OPEN) << QStringList() << int(SIGINT) << true << 0;
    // Ended before its picture: a failure, told after the window has gone.
    QTest::newRow("snapshot, SIGTERM")
        << QStringLiteral(RV7350_SNAPSHOT) << QStringList{"--device",
                                                          "--output",
                                                          "shot.png",
                                                          "--seconds",
                                                          "600",
                                                          "--baud",
                                                          QString::number(ToolBaud)}
        << int(SIGTERM) << true << 1;
    QTest::newRow("targets --verbose --log, SIGINT")
        << cli << QStringList{"targets", "--verbose", "--log"} << int(SIGINT) << true << 130;
    QTest::newRow("targets --verbose --log, SIGTERM")
        << cli << QStringList{"targets", "--verbose", "--log"} << int(SIGTERM) << true << 143;
    QTest::newRow("targets --verbose, SIGINT")
        << cli << QStringList{"targets", "--verbose"} << int(SIGINT) << false << 130;
}

// Standard error on a FIFO that is never read while reports stream: the reports keep being
// read, a termination signal ends the program within the bound with its usual status, and
// the log holds every line, then, as its last line, what the echo could not write.
void FaultsTest::stalledStandardErrorDoesNotHoldTheEnd()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, sig);
    QFETCH(bool, fileLog);
    QFETCH(int, status);
    if (ignored(sig))
        QSKIP("this test process ignores the signal, so the program would too");
    // Well past what the FIFO (64 KiB) and the echo (256 KiB) hold: lines wait, and some were
    // dropped, when the signal comes.
    constexpr qint64 kProgressBytes = 512 * 1024;
    constexpr int kFramesPerTick = 4;
    constexpr int kTargetsPerFrame = 20;

    PtyPair module;
    QVERIFY(module.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(prepareLinkedFolder(dir, module.slavePath(), ToolBaud));
    const QString fifo = dir.filePath(QStringLiteral("stderr.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opened first, so that the program's open for writing does not wait for a reader.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) > 0);

    if (!arguments.isEmpty())
        arguments.insert(1, module.slavePath());
    const QString output = dir.filePath(QStringLiteral("out.txt"));
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RV7350_HOME"), dir.path());
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir.path());
    tool.setStandardOutputFile(output);
    tool.setStandardErrorFile(fifo);
    tool.start(program, arguments);
    QVERIFY(tool.waitForStarted(StartTimeoutMs));
    const auto endTool = qScopeGuard([&tool] {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(ExitTimeoutMs);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(module.slaveBaudRate() == ToolBaud &&
                                 holdsSignalDescriptor(tool.processId()),
                             StartTimeoutMs);

    QByteArray sent;
    int sequence = 0;
    bool refused = false; // the line is full: the program stopped reading its port
    QTimer reports;
    connect(&reports, &QTimer::timeout, this, [&] {
        for (int f = 0; f < kFramesPerTick && !refused; ++f) {
            QByteArray payload;
            for (int t = 0; t < kTargetsPerFrame; ++t, ++sequence)
                payload.append(char(sequence % 40 - 20)).append(char(10 + sequence % 40));
            const QByteArray frame = codec::buildFrame(codec::TargetReport, payload);
            if (module.write(frame))
                sent += frame;
            else
                refused = true;
        }
        if (refused)
            reports.stop();
        module.readAvailable();
    });
    reports.start(ReportIntervalMs);
    // The log, or without one the program's output, goes on growing past what the echo
    // could have written.
    const auto progress = [&] { return fileLog ? logBytes(dir.path()) : QFileInfo(output).size(); };
    QTRY_VERIFY_WITH_TIMEOUT(refused || progress() >= kProgressBytes, StartTimeoutMs * 2);
    QVERIFY2(!refused, "the program stopped reading its port while standard error was not read");
    int inFifo = 0;
    QCOMPARE(::ioctl(reader, FIONREAD, &inFifo), 0);
    QVERIFY(inFifo > 0);

    reports.stop();
    QCOMPARE(::kill(pid_t(tool.processId()), sig), 0);
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, EndBoundMs);
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), status);

    QByteArray echoed;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        echoed.append(buffer, int(n));
    const QByteArray frameHeader("\xFF\xEE\xDD", 3);
    const int echoedReports = int(receivedBytes(stampedLines(echoed)).count(frameHeader));
    if (!fileLog) {
        // Every report arrived became rows while standard error took only the first ones.
        QFile rows(output);
        QVERIFY(rows.open(QIODevice::ReadOnly));
        // One row per target after the header.
        const int rowReports = int(rows.readAll().count('\n') - 1) / kTargetsPerFrame;
        qInfo("%d reports sent, %d in the output, %d echoed", sequence / kTargetsPerFrame,
              rowReports, echoedReports);
        QVERIFY(rowReports > 2 * echoedReports);
        return;
    }

    // Every frame the program read is in the log, in order, and nothing else came between.
    const QList<QByteArray> filed = filedLines(dir.path());
    const QByteArray received = receivedBytes(filed);
    QCOMPARE(received, sent.left(received.size()));
    QVERIFY(received.size() > echoed.size());
    const QRegularExpression notice(QStringLiteral(
        "^\\[[^\\]]+\\] standard error stalled until exit: (\\d+) lines? dropped from the echo$"));
    const QRegularExpressionMatch m = notice.match(QString::fromUtf8(filed.last()));
    QVERIFY2(m.hasMatch(), filed.last().constData());
    qInfo("%d lines filed; the echo lost %s", int(filed.size()), qPrintable(m.captured(1)));
    QVERIFY(m.captured(1).toInt() > 0);
    for (const QByteArray& line : filed.mid(0, filed.size() - 1))
        QVERIFY2(!notice.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

// The simulator tracing every burst on a FIFO that is never read: it goes on sending its
// reports, and a signal ends it within the bound.
void FaultsTest::stalledStandardErrorDoesNotHoldTheSimulator()
{
    // Its trace of these bytes is several times what the FIFO and the echo hold.
    constexpr qint64 kReceivedBytes = 256 * 1024;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("stderr.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) > 0);

    QProcess simulator;
    simulator.setStandardErrorFile(fifo);
    simulator.start(QStringLiteral(RV7350_SIM),
                    {QStringLiteral("--verbose"), QStringLiteral("--rate"), QStringLiteral("1000"),
                     QStringLiteral("--targets"), QStringLiteral("20")});
    QVERIFY(simulator.waitForStarted(StartTimeoutMs));
    const auto endSimulator = qScopeGuard([&simulator] {
        if (simulator.state() != QProcess::NotRunning) {
            simulator.kill();
            simulator.waitForFinished(ExitTimeoutMs);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(simulator.canReadLine(), StartTimeoutMs);
    const QByteArray device = simulator.readLine().trimmed();
    const int line = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY2(line >= 0, device.constData());
    const auto closeLine = qScopeGuard([line] { ::close(line); });
    qint64 received = 0;
    QSocketNotifier readable(line, QSocketNotifier::Read);
    connect(&readable, &QSocketNotifier::activated, this, [&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(line, buffer, sizeof buffer)) > 0;)
            received += n;
    });
    QTRY_VERIFY_WITH_TIMEOUT(received >= kReceivedBytes, StartTimeoutMs * 2);
    int inFifo = 0;
    QCOMPARE(::ioctl(reader, FIONREAD, &inFifo), 0);
    QVERIFY(inFifo > 0);

    QTRY_VERIFY_WITH_TIMEOUT(holdsSignalDescriptor(simulator.processId()), StartTimeoutMs);
    QCOMPARE(::kill(pid_t(simulator.processId()), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(simulator.state() == QProcess::NotRunning, EndBoundMs);
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), 0);
}

void FaultsTest::spoiltConfiguration_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("baud");
    /// Expected x and y range of the plot; an empty list: any usable range.
    QTest::addColumn<QList<double>>("ranges");

    QByteArray binary =
        bytes("\x00\x01\xff\xfe\x80[comm]\x00\nbaudrate=\xff\x00\x81\n\x1b[2J\r\r\n");
    binary += bytes("[XYAXIS]\nX1=\xc3\x28\nX2=\x00\x00\x00\nY1=\xff\nY2=\x07\x08\n");
    // The spoilt section header hides the baud rate: the default.
    QTest::newRow("binary bytes") << binary << 0 << "9600" << QList<double>();
    QTest::newRow("huge numbers") << QByteArray("[language]\nindex=99999999999999999999\n"
                                                "[comm]\nbaudrate=99999999999999999999\n"
                                                "[XYAXIS]\nX1=-1e300\nX2=1e400\nY1=0\nY2=1e308\n")
                                  << 0 << "2400" << QList<double>();
    QTest::newRow("NaN and infinity")
        << QByteArray("[comm]\nbaudrate=nan\n[XYAXIS]\nX1=nan\nX2=5\nY1=-inf\nY2=inf\n") << 0
        << "2400" << QList<double>();
    QTest::newRow("a stored -20 is taken as it is")
        << QByteArray("[XYAXIS]\nX1=-20\nX2=5\nY1=0\nY2=8\n") << 0 << "9600"
        << QList<double>{-20, 5, 0, 8};
    QTest::newRow("unknown baud rate, negative language index")
        << QByteArray("[language]\nindex=-3\n[comm]\nbaudrate=9601\n") << -3 << "2400"
        << QList<double>{-5, 5, 0, 8};
}

// Whatever the file holds, the window comes up in Chinese with a baud rate from its list
// and a plot it can draw.
void FaultsTest::spoiltConfiguration()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, language);
    QFETCH(QString, baud);
    QFETCH(QList<double>, ranges);

    WorkDir dir(ini);
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    QCOMPARE(TranslationTable::instance().languageIndex(), language);
    QCOMPARE(child<QComboBox>(w.get(), "cbx_language")->currentIndex(),
             language == 0 || language == 1 ? language : -1);
    TranslationTable chinese;
    chinese.load(0);
    QCOMPARE(child<QPushButton>(w.get(), "btn_comm_open")->text(), chinese.text(0x0B));
    QCOMPARE(child<QComboBox>(w.get(), "cbx_comm_baudrate")->currentText(), baud);
    QVERIFY(axesUsable(w.get()));
    auto* plot = child<XYView>(w.get(), "widget_XY");
    if (!ranges.isEmpty()) {
        QCOMPARE(plot->xAxis()->valueMin, ranges[0]);
        QCOMPARE(plot->xAxis()->valueMax, ranges[1]);
        QCOMPARE(plot->yAxis()->valueMin, ranges[2]);
        QCOMPARE(plot->yAxis()->valueMax, ranges[3]);
    }
    // Painting and applying the range the spin boxes show (clamped integers) still work.
    QVERIFY(!plot->grab().isNull());
    QTest::mouseClick(child<QPushButton>(w.get(), "btn_set_xy"), Qt::LeftButton);
    QVERIFY(axesUsable(w.get()));
    QVERIFY(!plot->grab().isNull());
}

void FaultsTest::unreadableConfiguration_data()
{
    QTest::addColumn<bool>("asFolder");
    QTest::newRow("a folder in its place") << true;
    QTest::newRow("no right to read") << false;
}

// An unreadable file counts as missing: the defaults, and storing a range fails quietly.
void FaultsTest::unreadableConfiguration()
{
    QFETCH(bool, asFolder);
    if (!asFolder && ::geteuid() == 0)
        QSKIP("root reads a file without read permission; the folder row covers this");
    WorkDir dir(asFolder ? QByteArray() : QByteArray("[comm]\nbaudrate=115200\n"));
    QVERIFY(dir.isValid());
    if (asFolder)
        QVERIFY(QDir().mkdir(dir.configPath()));
    else
        QVERIFY(QFile::setPermissions(dir.configPath(), QFileDevice::WriteOwner));
    {
        auto w = showWindow();
        QVERIFY(w);
        QCOMPARE(TranslationTable::instance().languageIndex(), 0);
        QCOMPARE(child<QComboBox>(w.get(), "cbx_comm_baudrate")->currentText(), QString("9600"));
        auto* plot = child<XYView>(w.get(), "widget_XY");
        QCOMPARE(plot->xAxis()->valueMin, -5.0);
        QCOMPARE(plot->xAxis()->valueMax, 5.0);
        QCOMPARE(plot->yAxis()->valueMin, 0.0);
        QCOMPARE(plot->yAxis()->valueMax, 8.0);
        QTest::mouseClick(child<QPushButton>(w.get(), "btn_set_xy"), Qt::LeftButton);
        QCOMPARE(plot->xAxis()->valueMin, -5.0);
        QCOMPARE(plot->yAxis()->valueMax, 8.0);
    }
    if (asFolder)
        QVERIFY(QFileInfo(dir.configPath()).isDir());
    QFile::setPermissions(dir.configPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void FaultsTest::spoiltTranslation_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("openText");
    QTest::addColumn<QString>("languageText");

    QTest::newRow("missing") << false << QByteArray() << QString() << QString();
    QTest::newRow("empty") << true << QByteArray() << QString() << QString();

    QRandomGenerator random(7350);
    QByteArray junk(8192, Qt::Uninitialized);
    for (char& c : junk)
        c = char(random.bounded(256));
    QTest::newRow("binary, then one good line")
        << true << junk + "\n0000000B Open\n0000001D Language:\n"
        << "Open"
        << "Language:";
    QTest::newRow("binary without a line end")
        << true << junk.replace('\n', '\x01').replace('\0', '\x02') << QString() << QString();
    QTest::newRow("duplicate ids: the last wins")
        << true << QByteArray("0000000B First\n0000001D L1\n0000000B Second\r\n0000001D L2")
        << "Second"
        << "L2";
    QTest::newRow("ids beyond the table")
        << true
        << QByteArray("00000028 beyond\n7FFFFFFF top\nFFFFFFFF wraps\n0000FFFF far\n"
                      "0000000B Open\n0000001D Language:\n")
        << "Open"
        << "Language:";
    QTest::newRow("a line longer than the line buffer")
        << true << "0000000B " + QByteArray(5000, 'x') + "\n0000001D Language:\n"
        << QString(2038, 'x') << "Language:";
}

// A spoilt table shows as empty or odd captions, never as a window that does not come up.
void FaultsTest::spoiltTranslation()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QString, openText);
    QFETCH(QString, languageText);

    WorkDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("ZPR_translate_cn.txt"));
    QVERIFY(QFile::remove(file));
    if (present) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(content), qint64(content.size()));
    }
    auto w = showWindow();
    QVERIFY(w);
    QCOMPARE(child<QPushButton>(w.get(), "btn_comm_open")->text(), openText);
    QCOMPARE(child<QLabel>(w.get(), "label_language")->text(), languageText);
    QCOMPARE(child<QComboBox>(w.get(), "cbx_language")->count(), 2);
    QCOMPARE(child<QComboBox>(w.get(), "cbx_area_status")->count(), 2);
    QVERIFY(!child<XYView>(w.get(), "widget_XY")->grab().isNull());
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
