// The window started in a folder without its translation files says so, once, on
// standard error and in the log, naming the folder; it opens all the same. Started
// with no display, or one that nobody answers, the program says how to run it and ends
// with status 1; --help and --version answer without a window. Qt's own texts follow the
// window's language.

#include "DisplayCheck.h"
#include "FileLogger.h"
#include "MainWindow.h"
#include "RaderCommunicate.h"
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/// Sends standard error into a file for its lifetime.
class StderrCapture
{
public:
    explicit StderrCapture(const QString& path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (m_saved >= 0 && fd >= 0)
            m_active = ::dup2(fd, STDERR_FILENO) >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool isActive() const { return m_active; }
    void restore()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

private:
    int m_saved = -1;
    bool m_active = false;
};

/// The lines of `path` that mention a translation file.
QStringList warningLines(const QString& path)
{
    QFile file(path);
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> all = file.readAll().split('\n');
    for (const QByteArray& line : all)
        if (line.contains("Translation file"))
            lines << QString::fromUtf8(line);
    return lines;
}

/// A Unix stream socket listening at a path for its lifetime (the file stays after it).
class ListeningSocket
{
public:
    explicit ListeningSocket(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.size() >= static_cast<int>(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 &&
            (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
             ::listen(m_fd, 4) != 0))
            close();
    }
    ~ListeningSocket() { close(); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    bool isListening() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

/// A display number with neither an X socket nor an X lock file: no server uses it.
int freeDisplayNumber()
{
    for (int n = 90; n < 400; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return n;
    }
    return -1;
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void missingTranslationIsReported_data();
    void missingTranslationIsReported();
    void noDisplaySaysHowToRun_data();
    void noDisplaySaysHowToRun();
    void displayThatAnswersIsTaken_data();
    void displayThatAnswersIsTaken();
    void helpAndVersionOpenNoWindow_data();
    void helpAndVersionOpenNoWindow();
    void qtTextsFollowTheWindowsLanguage_data();
    void qtTextsFollowTheWindowsLanguage();
};

void StartupTest::initTestCase()
{
    static QTemporaryDir runDir;
    QVERIFY(runDir.isValid());
    QDir::setCurrent(runDir.path());
    FileLogger::instance();
}

void StartupTest::cleanup()
{
    RaderCommunicate::instance().closePort();
}

void StartupTest::missingTranslationIsReported_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("filesThere");
    QTest::addColumn<QString>("file");
    QTest::newRow("Chinese, missing") << 0 << false << "ZPR_translate_cn.txt";
    QTest::newRow("English, missing") << 1 << false << "ZPR_translate_en.txt";
    QTest::newRow("Chinese, there") << 0 << true << "ZPR_translate_cn.txt";
}

void StartupTest::missingTranslationIsReported()
{
    QFETCH(int, language);
    QFETCH(bool, filesThere);
    QFETCH(QString, file);

    const QByteArray ini = "[language]\nindex=" + QByteArray::number(language) + "\n";
    WorkDir dir(ini);
    QVERIFY(dir.isValid());
    if (!filesThere)
        for (const char* name : {"ZPR_translate_cn.txt", "ZPR_translate_en.txt"})
            QVERIFY(QFile::remove(dir.filePath(QLatin1String(name))));
    const QString errPath = dir.filePath(QStringLiteral("stderr.txt"));
    const int logBefore = logTexts().filter(QStringLiteral("Translation file")).size();

    StderrCapture capture(errPath);
    QVERIFY(capture.isActive());
    MainWindow w;
    w.show();
    const bool exposed = QTest::qWaitForWindowExposed(&w);
    FileLogger::instance().flush();
    capture.restore();
    QVERIFY(exposed);
    QCOMPARE(w.windowTitle(), QStringLiteral("ZPR_RV7350_TOOL_V1.02"));

    const QStringList echoed = warningLines(errPath);
    const QStringList logged = logTexts().filter(QStringLiteral("Translation file")).mid(logBefore);
    if (filesThere) {
        QVERIFY2(echoed.isEmpty(), qPrintable(echoed.join('\n')));
        QVERIFY(logged.isEmpty());
        return;
    }
    const QString expected =
        QStringLiteral("Translation file %1 cannot be read in %2: the window's texts stay empty")
            .arg(file, QDir::currentPath());
    QCOMPARE(echoed.size(), 1);
    QVERIFY2(echoed.first().endsWith(expected), qPrintable(echoed.first()));
    QCOMPARE(logged, QStringList{expected});
}

void StartupTest::noDisplaySaysHowToRun_data()
{
    // "%X" stands for a display number that no X server uses, "%R" for a private runtime
    // folder without a Wayland socket; "ARGS=" entries are arguments, not variables.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("problem");
    QTest::newRow("nothing set") << QStringList() << "DISPLAY and WAYLAND_DISPLAY are unset";
    QTest::newRow("DISPLAY empty")
        << QStringList{"DISPLAY="} << "DISPLAY and WAYLAND_DISPLAY are unset";
    QTest::newRow("WAYLAND_DISPLAY empty")
        << QStringList{"WAYLAND_DISPLAY="} << "DISPLAY and WAYLAND_DISPLAY are unset";
    QTest::newRow("QT_QPA_PLATFORM empty")
        << QStringList{"QT_QPA_PLATFORM="} << "DISPLAY and WAYLAND_DISPLAY are unset";
    QTest::newRow("xcb chosen, DISPLAY unset")
        << QStringList{"QT_QPA_PLATFORM=xcb"} << "DISPLAY is unset";
    QTest::newRow("no X server at the display")
        << QStringList{"DISPLAY=:%X"} << "no X server answers at /tmp/.X11-unix/X%X";
    QTest::newRow("no X server, with a screen number")
        << QStringList{"DISPLAY=unix:%X.0", "QT_QPA_PLATFORM=xcb:nograb"}
        << "no X server answers at /tmp/.X11-unix/X%X";
    QTest::newRow("no X server over TCP")
        << QStringList{"DISPLAY=127.0.0.1:%X"} << "no X server answers at 127.0.0.1 port";
    QTest::newRow("not a display name")
        << QStringList{"DISPLAY=radar"} << "DISPLAY=radar is not a display name";
    QTest::newRow("no Wayland compositor")
        << QStringList{"WAYLAND_DISPLAY=wayland-7", "XDG_RUNTIME_DIR=%R"}
        << "no Wayland compositor answers at %R/wayland-7";
    QTest::newRow("no X server at the -display argument")
        << QStringList{"ARGS=-display", "ARGS=:%X"} << "no X server answers at /tmp/.X11-unix/X%X";
    QTest::newRow("neither answers")
        << QStringList{"DISPLAY=:%X", "WAYLAND_DISPLAY=wayland-7", "XDG_RUNTIME_DIR=%R",
                       "QT_QPA_PLATFORM=wayland;xcb"}
        << "no X server answers at /tmp/.X11-unix/X%X";
}

void StartupTest::noDisplaySaysHowToRun()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, problem);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString number = QString::number(freeDisplayNumber());
    QVERIFY(number != QLatin1String("-1"));
    const auto fill = [&](QString text) {
        return text.replace(QLatin1String("%X"), number)
            .replace(QLatin1String("%R"), runtime.path());
    };

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    QStringList arguments; // "ARGS=..." entries are the program's arguments
    for (const QString& assignment : environment) {
        const int equals = assignment.indexOf(QLatin1Char('='));
        if (assignment.startsWith(QLatin1String("ARGS=")))
            arguments << fill(assignment.mid(equals + 1));
        else
            env.insert(assignment.left(equals), fill(assignment.mid(equals + 1)));
    }
    WorkDir dir;
    QVERIFY(dir.isValid());
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir.filePath(QStringLiteral(".")));
    tool.start(QStringLiteral(RV7350_TOOL), arguments);
    QVERIFY(tool.waitForStarted());
    const bool ended = tool.waitForFinished(30000);
    if (!ended) {
        tool.kill();
        tool.waitForFinished();
    }
    QVERIFY(ended);
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 1);
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
    const QList<QByteArray> lines = tool.readAllStandardError().split('\n');
    QCOMPARE(lines.size(), 2); // one line and its line end
    QCOMPARE(lines.last(), QByteArray());
    const QString line = QString::fromLocal8Bit(lines.first());
    QVERIFY2(line.startsWith(QLatin1String("rv7350-tool: no display (") + fill(problem)),
             qPrintable(line));
    // Ways on that the package (or Debian's xvfb) installs, and none that it does not.
    for (const char* way : {"desktop", "'xvfb-run rv7350-tool'", "'rv7350'"})
        QVERIFY2(line.contains(QLatin1String(way)), qPrintable(line));
    for (const char* missing : {"rv7350-snapshot", "rv7350-open", "Reinstalling"})
        QVERIFY2(!line.contains(QLatin1String(missing)), qPrintable(line));
    // No log tree: the program ended before it started anything.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("log"))));
}

void StartupTest::displayThatAnswersIsTaken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("X, local socket") << "x";
    QTest::newRow("X, local socket with a screen number") << "x screen";
    QTest::newRow("Wayland, relative name") << "wayland";
    QTest::newRow("Wayland, absolute path") << "wayland absolute";
}

void StartupTest::displayThatAnswersIsTaken()
{
    QFETCH(QString, kind);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const bool x = kind.startsWith(QLatin1String("x"));
    const QString socketPath = folder.filePath(x ? QStringLiteral("X7") : QStringLiteral("wl-3"));
    const std::string socketFolder = QFile::encodeName(folder.path()).toStdString();
    std::string why;
    const auto answers = [&] {
        if (x)
            return xServerAnswers(kind.endsWith(QLatin1String("screen")) ? ":7.1" : ":7",
                                  socketFolder, why);
        const std::string name = kind.endsWith(QLatin1String("absolute"))
                                     ? QFile::encodeName(socketPath).toStdString()
                                     : std::string("wl-3");
        return waylandAnswers(name, socketFolder, why);
    };
    QVERIFY(!answers());
    QVERIFY2(why.find(QFile::encodeName(socketPath).toStdString()) != std::string::npos,
             why.c_str());

    ListeningSocket server(socketPath);
    QVERIFY(server.isListening());
    QVERIFY2(answers(), why.c_str());
    server.close();
    // The socket file a server left behind when it died is no display either.
    QVERIFY(QFileInfo::exists(socketPath));
    QVERIFY(!answers());
}

void StartupTest::helpAndVersionOpenNoWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: rv7350-tool [QT-OPTION]...";
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: rv7350-tool [QT-OPTION]...";
    QTest::newRow("--version") << QStringList{"--version"} << "rv7350-tool 1.02";
    QTest::newRow("-V after a Qt option")
        << QStringList{"-platform", "xcb", "-V"} << "rv7350-tool 1.02";
}

void StartupTest::helpAndVersionOpenNoWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);

    // No display at all: had the program gone on to a window, it would say so and end 1.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    WorkDir dir;
    QVERIFY(dir.isValid());
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir.path());
    tool.start(QStringLiteral(RV7350_TOOL), arguments);
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.readAllStandardError(), QByteArray());
    QCOMPARE(tool.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), firstLine);
    if (firstLine.startsWith(QLatin1String("Usage")))
        for (const char* part :
             {"--help", "--version", "Exit status: 0", "1 when there is no display"})
            QVERIFY2(out.contains(QLatin1String(part)), qPrintable(out));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("log"))));
    QVERIFY(!QFileInfo::exists(dir.configPath()));
}

void StartupTest::qtTextsFollowTheWindowsLanguage_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("ok");
    const QString chinese = QStringLiteral("\u786E\u5B9A"); // "OK" in Qt's own catalogue
    QTest::newRow("Chinese") << QByteArray("[language]\nindex=0\n") << chinese;
    QTest::newRow("English") << QByteArray("[language]\nindex=1\n") << QStringLiteral("OK");
    QTest::newRow("index 7 reads as Chinese") << QByteArray("[language]\nindex=7\n") << chinese;
    QTest::newRow("index -1 reads as Chinese") << QByteArray("[language]\nindex=-1\n") << chinese;
    QTest::newRow("no index stored") << QByteArray("[comm]\nbaudrate=9600\n") << chinese;
}

void StartupTest::qtTextsFollowTheWindowsLanguage()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, ok);

    WorkDir dir(ini);
    QVERIFY(dir.isValid());
    {
        MainWindow w;
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), ok);
        // What a user sees: the standard button of the window's own message boxes.
        QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Ok, &w);
        QAbstractButton* button = box.button(QMessageBox::Ok);
        QVERIFY(button);
        QCOMPARE(button->text().remove(QLatin1Char('&')), ok);
    }
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
