// The whole program on the simulator, start to exit, on a real X display where one can be
// had: its standard error holds the echoed log lines and its own debug lines, nothing else.
// Every other line (a Qt warning, an X or font library's complaint) is a fault.

#include "SimulatorProcess.h"

#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int StartTimeoutMs = 30000;
constexpr int ExitTimeoutMs = 30000;
/// How soon the window must have ended after it was closed, whatever its standard error
/// does; the sanitizers slow every step down.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int EndBoundMs = 10000;
#else
constexpr int EndBoundMs = 2000;
#endif
/// Target reports that must have arrived before the window is ended.
constexpr int ReportsBeforeEnd = 5;
/// The type and category of each message in front of its text, so that the program's own
/// debug lines can be told from anything else Qt writes.
const char* const MessagePattern = "%{type}|%{category}|%{message}";
const QByteArray OwnDebugPrefix = "debug|default|";
const QByteArray TargetReportStart = "FF EE DD 00 07 07 ";
/// Qt 5's offscreen platform says this whenever a window's size limits change; it is not
/// the program's, and it does not arise on a real display.
const QByteArray OffscreenPluginNotice =
    "warning|default|This plugin does not support propagateSizeHints()";

/// An Xvfb server on a display number it chooses itself, ended (by its pid) at destruction.
class XServer
{
public:
    enum class Start
    {
        No,
        Yes
    };

    explicit XServer(Start start)
    {
        if (start == Start::No)
            return;
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd: the server takes a free number and writes it once it accepts clients.
        m_process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                  QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                  QStringLiteral("-screen"), QStringLiteral("0"),
                                  QStringLiteral("1280x1024x24")});
        if (!m_process.waitForStarted(StartTimeoutMs))
            return;
        QDeadlineTimer deadline(StartTimeoutMs);
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
               !deadline.hasExpired())
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        bool ok = false;
        const int number = m_process.readLine().trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":%1").arg(number);
    }
    ~XServer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(ExitTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(ExitTimeoutMs);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    /// The display name (":N"), empty when no server runs.
    QString display() const
    {
        return m_process.state() == QProcess::Running ? m_display : QString();
    }

private:
    QProcess m_process;
    QString m_display;
};

/// A client connection to an X display, to find and close another program's window.
class XClient
{
public:
    explicit XClient(const QString& display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
    }
    ~XClient() { xcb_disconnect(m_connection); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool isValid() const { return xcb_connection_has_error(m_connection) == 0; }

    /// The first mapped top-level window of process `pid`, 0 when there is none yet.
    xcb_window_t shownWindowOf(qint64 pid)
    {
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, screen->root), nullptr),
            &std::free);
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t window = children[i];
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(
                    m_connection, xcb_get_window_attributes(m_connection, window), nullptr),
                &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
                xcb_get_property_reply(
                    m_connection,
                    xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                    nullptr),
                &std::free);
            if (property && xcb_get_property_value_length(property.get()) == 4 &&
                *static_cast<const quint32*>(xcb_get_property_value(property.get())) == pid)
                return window;
        }
        return 0;
    }

    /// Asks `window` to close, as a window manager does when the user closes it.
    bool requestClose(xcb_window_t window)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        return xcb_flush(m_connection) > 0;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* m_connection;
};

/// The lines of `output` that are neither echoed log lines nor the program's debug lines.
/// `offscreen`: the window ran on the offscreen platform, whose own notice is let through.
QList<QByteArray> foreignLines(const QByteArray& output, bool offscreen)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
    QList<QByteArray> foreign;
    QList<QByteArray> lines = output.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QByteArray& line : lines)
        if (!line.startsWith(OwnDebugPrefix) &&
            !stamp.match(QString::fromUtf8(line.left(40))).hasMatch() &&
            !(offscreen && line == OffscreenPluginNotice))
            foreign << line;
    return foreign;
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

/// Target reports among the received bytes the program logged.
int targetReports(const QByteArray& output)
{
    int count = 0;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray& line : lines)
        if (line.contains("] RecvData:"))
            count += line.count(TargetReportStart);
    return count;
}

/// The environment of the window in `dir`: the X display `display`, else offscreen, and
/// nothing of the user's that changes what Qt writes.
bool toolEnvironment(const QString& display, const QTemporaryDir& dir, const QString& runtimeDir,
                     QProcessEnvironment& env)
{
    env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                             "QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "QT_DEBUG_PLUGINS",
                             "QT_FATAL_WARNINGS", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QLatin1String(name));
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        // A server started without -auth takes every local client; no cookie of the user's.
        env.insert(QStringLiteral("XAUTHORITY"), dir.filePath(QStringLiteral("no-xauthority")));
        if (env.contains(QStringLiteral("ASAN_OPTIONS"))) {
            // libxkbcommon-x11 hands strndup a counted name without a terminator, which
            // strict string checks take for an overflow.
            const QString suppressions = dir.filePath(QStringLiteral("asan.supp"));
            QFile file(suppressions);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("interceptor_via_lib:libxkbcommon-x11.so\n");
            file.close();
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                           QStringLiteral(":suppressions=") +
                                                           suppressions);
            // Mesa's driver, loaded for a GL context the window never uses, leaks from a
            // library that it unloads again, so no leak suppression can name it.
            env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        }
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QLatin1String(MessagePattern));

    return true;
}

/// A working folder for the window in `dir`: both translation files, and a configuration
/// whose port is a link to `device` (as the run script stores it: a bare pseudo-terminal
/// number is not selected at start), after `extra` lines of its own.
bool prepareWindowFolder(const QTemporaryDir& dir, const QString& device, const QString& extra)
{
    for (const char* name : {"ZPR_translate_cn.txt", "ZPR_translate_en.txt"})
        if (!QFile::copy(QCoreApplication::applicationDirPath() + '/' + name,
                         dir.filePath(QLatin1String(name))))
            return false;
    const QString link = dir.filePath(QStringLiteral("rv7350-sim.pty"));
    if (!QFile::link(device, link))
        return false;
    QFile ini(dir.filePath(QStringLiteral("ZPR_conf.ini")));
    const QByteArray text =
        (extra + QStringLiteral("[comm]\nport=%1\nbaudrate=9600\n").arg(link)).toUtf8();
    return ini.open(QIODevice::WriteOnly) && ini.write(text) == text.size();
}

} // namespace

class StderrTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quietFromStartToExit_data();
    void quietFromStartToExit();
    void closedWindowEndsWhileStandardErrorStalls();

private:
    std::unique_ptr<XServer> m_server;
    QTemporaryDir m_runtimeDir;
};

void StderrTest::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(RV7350_TOOL)));
    QVERIFY(QFile::exists(QStringLiteral(RV7350_OPEN)));
    QVERIFY(QFile::exists(QStringLiteral(RV7350_SIM)));
    QVERIFY(m_runtimeDir.isValid());
    // Qt wants its runtime folder private to the user.
    QVERIFY(QFile::setPermissions(m_runtimeDir.path(), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
#if defined(__SANITIZE_THREAD__)
    // Qt's X platform hands events between its own D-Bus thread and the GUI thread
    // through locks of uninstrumented Qt, which the thread sanitizer reports as races.
    m_server = std::make_unique<XServer>(XServer::Start::No);
#else
    m_server = std::make_unique<XServer>(XServer::Start::Yes);
#endif
    if (m_server->display().isEmpty())
        qInfo("no X server: the window runs offscreen");
    else
        qInfo("X server on display %s", qPrintable(m_server->display()));
}

void StderrTest::quietFromStartToExit_data()
{
    QTest::addColumn<bool>("openPort");
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("closeWindow");

    for (const bool open : {true, false})
        for (const int language : {0, 1})
            for (const bool close : {true, false})
                QTest::addRow("%s, %s, %s", open ? "port opened" : "port left closed",
                              language == 0 ? "Chinese" : "English",
                              close ? "window closed" : "SIGTERM")
                    << open << language << close;
}

// The window with the simulator's device in its configuration; the open helper clicks the
// open button, the tool itself leaves the port closed.
void StderrTest::quietFromStartToExit()
{
    QFETCH(bool, openPort);
    QFETCH(int, language);
    QFETCH(bool, closeWindow);
    const QString display = m_server->display();
    if (closeWindow && display.isEmpty())
        QSKIP("without an X server nothing outside the program can close its window");

    SimulatorProcess simulator(
        QStringLiteral(RV7350_SIM),
        {QStringLiteral("--verbose"), QStringLiteral("--rate"), QStringLiteral("50")},
        StartTimeoutMs, SimulatorProcess::ErrorChannel::Captured);
    QVERIFY(simulator.isReady());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(prepareWindowFolder(dir, simulator.devicePath(),
                                QStringLiteral("[language]\nindex=%1\n").arg(language)));

    QProcessEnvironment env;
    QVERIFY(toolEnvironment(display, dir, m_runtimeDir.path(), env));
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir.path());
    tool.setStandardOutputFile(QProcess::nullDevice());
    QByteArray errors;
    connect(&tool, &QProcess::readyReadStandardError, this,
            [&] { errors += tool.readAllStandardError(); });
    tool.start(openPort ? QStringLiteral(RV7350_OPEN) : QStringLiteral(RV7350_TOOL), QStringList());
    QVERIFY(tool.waitForStarted(StartTimeoutMs));
    const auto stopTool = qScopeGuard([&] {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(ExitTimeoutMs);
        }
    });

    std::unique_ptr<XClient> client;
    xcb_window_t window = 0;
    if (!display.isEmpty()) {
        client = std::make_unique<XClient>(display);
        QVERIFY(client->isValid());
        QTRY_VERIFY_WITH_TIMEOUT((window = client->shownWindowOf(tool.processId())) != 0,
                                 StartTimeoutMs);
    }
    if (openPort) {
        QVERIFY(simulator.waitForErrorText("device opened", StartTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(targetReports(errors) >= ReportsBeforeEnd, StartTimeoutMs);
    }
    // Up to its event loop: the termination signals are taken as events by now.
    QTRY_VERIFY_WITH_TIMEOUT(holdsSignalDescriptor(tool.processId()), StartTimeoutMs);

    if (closeWindow)
        QVERIFY(client->requestClose(window));
    else
        QCOMPARE(::kill(pid_t(tool.processId()), SIGTERM), 0);
    QVERIFY(tool.waitForFinished(ExitTimeoutMs));
    errors += tool.readAllStandardError();
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    if (openPort) {
        QVERIFY(simulator.waitForErrorText("device closed", ExitTimeoutMs));
        QVERIFY(errors.contains(OwnDebugPrefix));
    } else {
        QVERIFY(!simulator.errorOutput().contains("device opened"));
    }

    const QList<QByteArray> foreign = foreignLines(errors, display.isEmpty());
    QVERIFY2(foreign.isEmpty(), foreign.join('\n').constData());
}

// Standard error on a FIFO that is never read while reports stream: closing the window ends
// the program within the bound, and the log's last line tells what the echo could not write.
void StderrTest::closedWindowEndsWhileStandardErrorStalls()
{
    // Far more than the FIFO and the echo's first block hold: lines wait when it closes.
    constexpr qint64 kLogBytes = 512 * 1024;
    const QString display = m_server->display();
    if (display.isEmpty())
        QSKIP("without an X server nothing outside the program can close its window");

    SimulatorProcess simulator(QStringLiteral(RV7350_SIM),
                               {QStringLiteral("--rate"), QStringLiteral("1000"),
                                QStringLiteral("--targets"), QStringLiteral("20")},
                               StartTimeoutMs, SimulatorProcess::ErrorChannel::Captured);
    QVERIFY(simulator.isReady());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(prepareWindowFolder(dir, simulator.devicePath(), QString()));
    const QString fifo = dir.filePath(QStringLiteral("stderr.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opened first, so that the window's open for writing does not wait for a reader.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) > 0);

    QProcessEnvironment env;
    QVERIFY(toolEnvironment(display, dir, m_runtimeDir.path(), env));
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir.path());
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(fifo);
    tool.start(QStringLiteral(RV7350_OPEN), QStringList());
    QVERIFY(tool.waitForStarted(StartTimeoutMs));
    const auto stopTool = qScopeGuard([&] {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(ExitTimeoutMs);
        }
    });
    XClient client(display);
    QVERIFY(client.isValid());
    xcb_window_t window = 0;
    QTRY_VERIFY_WITH_TIMEOUT((window = client.shownWindowOf(tool.processId())) != 0,
                             StartTimeoutMs);
    const auto logBytes = [&] {
        qint64 total = 0;
        QDirIterator it(dir.filePath(QStringLiteral("log")), {QStringLiteral("logfile_*.txt")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
        }
        return total;
    };
    QTRY_VERIFY_WITH_TIMEOUT(logBytes() >= kLogBytes, StartTimeoutMs * 2);

    QVERIFY(client.requestClose(window));
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, EndBoundMs);
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);

    QDirIterator it(dir.filePath(QStringLiteral("log")), {QStringLiteral("logfile_*.txt")},
                    QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    QCOMPARE(files.size(), 1);
    QFile log(files.first());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = log.readAll().split('\n');
    QVERIFY(lines.size() > 1);
    QCOMPARE(lines.takeLast(), QByteArray()); // every line whole
    const QRegularExpression notice(QStringLiteral(
        "^\\[[^\\]]+\\] standard error stalled until exit: (\\d+) lines? dropped from the echo$"));
    const QRegularExpressionMatch m = notice.match(QString::fromUtf8(lines.last()));
    QVERIFY2(m.hasMatch(), lines.last().constData());
    QVERIFY(m.captured(1).toInt() > 0);
}

QTEST_MAIN(StderrTest)
#include "tst_stderr.moc"
