// The window started in a folder without its translation files says so, once, on
// standard error and in the log, naming the folder; it opens all the same. Started
// with no display, the program says how to run it and ends with status 1.

#include "FileLogger.h"
#include "MainWindow.h"
#include "RaderCommunicate.h"
#include "WindowFixture.h"

#include <QtTest>

#include <cstdio>
#include <fcntl.h>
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
    QTest::addColumn<QString>("displayVariable");
    QTest::addColumn<QString>("value");
    QTest::newRow("nothing set") << ""
                                 << "";
    QTest::newRow("DISPLAY empty") << "DISPLAY"
                                   << "";
    QTest::newRow("WAYLAND_DISPLAY empty") << "WAYLAND_DISPLAY"
                                           << "";
    QTest::newRow("QT_QPA_PLATFORM empty") << "QT_QPA_PLATFORM"
                                           << "";
}

void StartupTest::noDisplaySaysHowToRun()
{
    QFETCH(QString, displayVariable);
    QFETCH(QString, value);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    if (!displayVariable.isEmpty())
        env.insert(displayVariable, value);
    WorkDir dir;
    QVERIFY(dir.isValid());
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir.filePath(QStringLiteral(".")));
    tool.start(QStringLiteral(RV7350_TOOL), QStringList());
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
    for (const char* way : {"display", "xvfb-run", "rv7350-snapshot"})
        QVERIFY2(lines.first().contains(way), lines.first().constData());
    // No log tree: the program ended before it started anything.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("log"))));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
