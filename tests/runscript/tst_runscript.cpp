// scripts/run.sh as a user runs it, in a copy of the tree whose installer, build tools,
// screenshot program and xvfb-run are stand-ins that only record that they ran: a port
// that is no device is refused before anything is installed, built or stored, and the
// simulator's link is cleared only when nothing can be using it. The real simulator and
// companion run.

#include "Configuration.h"
#include "PtyPair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kScriptWaitMs = 60000;
const QByteArray kStoredConfig =
    "[language]\nindex=1\n[comm]\nport=/dev/ttyACM3\nbaudrate=115200\n";

/// The stored configuration with `port` in place of its port, every other byte as it was.
QByteArray withPort(const QByteArray& port)
{
    const QByteArray line = "port=" + port;
    return QByteArray(kStoredConfig).replace("port=/dev/ttyACM3", line);
}

bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !executable || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A stand-in program that appends its name and arguments to the file $RAN.
QByteArray recorder(const char* name, const QByteArray& then = "exit 0\n")
{
    return QByteArray("#!/bin/sh\necho \"") + name + " $*\" >>\"$RAN\"\n" + then;
}

/// A copy of the tree with scripts/run.sh, stand-ins for everything it would install or
/// build, and a stored configuration in run/.
class ScriptTree
{
public:
    ScriptTree()
    {
        m_valid =
            m_dir.isValid() && QDir().mkpath(tree("scripts")) && QDir().mkpath(tree("build/bin")) &&
            QDir().mkpath(tree("run")) && QDir().mkpath(path("stubs")) &&
            QFile::copy(QStringLiteral(RV_SOURCE_DIR "/scripts/run.sh"), tree("scripts/run.sh")) &&
            writeFile(tree("scripts/deps.sh"), recorder("deps.sh"), true) &&
            writeFile(tree("run/ZPR_conf.ini"), kStoredConfig) &&
            QFile::link(QStringLiteral(RV7350_SIM), tree("build/bin/rv7350-sim")) &&
            QFile::link(QStringLiteral(RV7350_CLI), tree("build/bin/rv7350")) &&
            writeFile(tree("build/bin/ZPR_translate_cn.txt"), "00000001 cn\n") &&
            writeFile(tree("build/bin/ZPR_translate_en.txt"), "00000001 en\n");
        // The screenshot program tells what its device was while it ran: a live link to a
        // device, or something else.
        m_valid = m_valid &&
                  writeFile(tree("build/bin/rv7350-snapshot"),
                            recorder("rv7350-snapshot",
                                     "[ \"$1\" = --device ] || exit 9\n"
                                     "if [ -L \"$2\" ] && [ -c \"$2\" ]; then echo live-link "
                                     ">>\"$RAN\"; fi\nexit 0\n"),
                            true) &&
                  writeFile(tree("build/bin/rv7350-tool"), recorder("rv7350-tool"), true);
        for (const char* name : {"cmake", "apt-get", "dpkg", "sudo"})
            m_valid =
                m_valid && writeFile(path("stubs/") + QLatin1String(name), recorder(name), true);
        m_valid =
            m_valid && writeFile(path("stubs/xvfb-run"),
                                 recorder("xvfb-run", "while [ $# -gt 0 ]; do case $1 in -a) shift "
                                                      ";; -s) shift 2 ;; *) break ;; esac; done\n"
                                                      "exec \"$@\"\n"),
                                 true);
    }

    bool isValid() const { return m_valid; }
    QString root() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString tree(const QString& name) const
    {
        return m_dir.filePath(QStringLiteral("tree/") + name);
    }
    QString link() const { return tree(QStringLiteral("run/rv7350-sim.pty")); }
    /// What the stand-ins recorded, one line each.
    QStringList ran() const
    {
        return QString::fromLocal8Bit(readFile(path("ran"))).split('\n', Qt::SkipEmptyParts);
    }

    /// Runs the script to its end; false when it did not end in time.
    bool run(const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("PATH"),
                   path("stubs") + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("RAN"), path("ran"));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_dir.path());
        m_process.start(QStringLiteral("bash"), QStringList{tree("scripts/run.sh")} + arguments);
        if (m_process.waitForFinished(kScriptWaitMs))
            return m_process.exitStatus() == QProcess::NormalExit;
        m_process.kill();
        m_process.waitForFinished();
        return false;
    }
    int status() const { return m_process.exitCode(); }
    QByteArray out() { return m_process.readAllStandardOutput(); }
    QByteArray err() { return m_process.readAllStandardError(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_valid = false;
};

} // namespace

class RunScriptTest : public QObject
{
    Q_OBJECT

private slots:
    void refusedBeforeAnythingIsBuilt_data();
    void refusedBeforeAnythingIsBuilt();
    void simulatorLink_data();
    void simulatorLink();
    void givenPortIsStored();
};

void RunScriptTest::refusedBeforeAnythingIsBuilt_data()
{
    // "%T" stands for the test's folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // on standard error for 2, on standard output for 0
    QTest::newRow("a port that does not exist")
        << QStringList{"/dev/does-not-exist"} << 2
        << "run.sh: the port /dev/does-not-exist does not exist";
    QTest::newRow("a bare name that is not in /dev")
        << QStringList{"ttyRV7350missing"} << 2
        << "run.sh: the port ttyRV7350missing does not exist (/dev/ttyRV7350missing)";
    QTest::newRow("a link that leads nowhere")
        << QStringList{"%T/by-id-link"} << 2 << "run.sh: the port %T/by-id-link does not exist";
    QTest::newRow("a regular file") << QStringList{"%T/notes.txt"} << 2
                                    << "run.sh: the port %T/notes.txt is not a serial device";
    QTest::newRow("a folder") << QStringList{"%T"} << 2
                              << "run.sh: the port %T is not a serial device";
    QTest::newRow("Qt 6 and a port that does not exist")
        << QStringList{"--qt6", "/dev/does-not-exist"} << 2
        << "run.sh: the port /dev/does-not-exist does not exist";
    QTest::newRow("an unknown option") << QStringList{"--port=/dev/ttyUSB0"} << 2
                                       << "run.sh: unknown option '--port=/dev/ttyUSB0'";
    QTest::newRow("two ports") << QStringList{"/dev/null", "/dev/zero"} << 2
                               << "run.sh: one PORT at most";
    QTest::newRow("an empty port") << QStringList{""} << 2 << "run.sh: the PORT is empty";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: scripts/run.sh [--qt6] [PORT]";
    QTest::newRow("-h after a port")
        << QStringList{"/dev/does-not-exist", "-h"} << 0 << "Usage: scripts/run.sh [--qt6] [PORT]";
    QTest::newRow("--qt6 --help") << QStringList{"--qt6", "--help"} << 0
                                  << "Usage: scripts/run.sh [--qt6] [PORT]";
}

void RunScriptTest::refusedBeforeAnythingIsBuilt()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    ScriptTree tree;
    QVERIFY(tree.isValid());
    const QString folder = tree.root();
    QVERIFY(writeFile(tree.path("notes.txt"), "not a port"));
    QVERIFY(QFile::link(tree.path("gone/usb-RV7350-if00"), tree.path("by-id-link")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/ttyRV7350missing")));
    for (QString& argument : arguments)
        argument.replace(QLatin1String("%T"), folder);
    message.replace(QLatin1String("%T"), folder);

    QVERIFY(tree.run(arguments));
    const QByteArray out = tree.out();
    const QByteArray err = tree.err();
    QVERIFY2(tree.status() == status, err.constData());
    if (status == 0) {
        QVERIFY2(out.startsWith(message.toLocal8Bit()), out.constData());
        QVERIFY(out.contains("--help"));
        QVERIFY(out.contains("Exit status"));
        QCOMPARE(err, QByteArray());
    } else {
        QVERIFY2(err.startsWith(message.toLocal8Bit()), err.constData());
        QCOMPARE(out, QByteArray());
    }
    // Nothing installed, built, started or stored.
    QCOMPARE(tree.ran(), QStringList());
    QCOMPARE(readFile(tree.tree("run/ZPR_conf.ini")), kStoredConfig);
    QCOMPARE(QDir(tree.tree("run"))
                 .entryList(QDir::Files | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{"ZPR_conf.ini"});
}

void RunScriptTest::simulatorLink_data()
{
    QTest::addColumn<QString>("before"); // what run/rv7350-sim.pty is before the run
    QTest::addColumn<bool>("replaced");
    QTest::newRow("nothing, run twice") << "nothing" << true;
    QTest::newRow("a link leading nowhere, left by a killed run") << "dangling" << true;
    QTest::newRow("a link to a pseudo-terminal nobody holds open") << "pty" << true;
    QTest::newRow("a link to a pseudo-terminal a program holds") << "held pty" << false;
    QTest::newRow("a link to a file") << "link to file" << false;
    QTest::newRow("a file") << "file" << false;
}

void RunScriptTest::simulatorLink()
{
    QFETCH(QString, before);
    QFETCH(bool, replaced);

    ScriptTree tree;
    QVERIFY(tree.isValid());
    const QString link = tree.link();
    PtyPair pty;
    QVERIFY(pty.isValid());
    int held = -1;
    QString target;
    if (before == QLatin1String("dangling")) {
        target = QStringLiteral("/dev/pts/999999");
    } else if (before.endsWith(QLatin1String("pty"))) {
        target = pty.slavePath();
        if (before.startsWith(QLatin1String("held"))) {
            held = ::open(QFile::encodeName(target).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(held >= 0);
        }
    } else if (before == QLatin1String("link to file")) {
        target = tree.path("passwd");
        QVERIFY(writeFile(target, "keep me"));
    } else if (before == QLatin1String("file")) {
        QVERIFY(writeFile(link, "keep me"));
    }
    if (!target.isEmpty())
        QVERIFY(QFile::link(target, link));

    const int runs = before == QLatin1String("nothing") ? 2 : 1;
    for (int i = 0; i < runs; ++i) {
        const bool ended = tree.run({});
        const QByteArray err = tree.err();
        if (held >= 0)
            ::close(held);
        QVERIFY(ended);
        if (!replaced) {
            QVERIFY2(tree.status() == 1, err.constData());
            const QByteArray naming = "run.sh: " + QFile::encodeName(link);
            QVERIFY2(err.contains(naming), err.constData());
            QVERIFY2(err.contains("not replacing it"), err.constData());
            // Left as it was; nothing was started with it, nothing stored.
            if (before == QLatin1String("file")) {
                QCOMPARE(readFile(link), QByteArray("keep me"));
            } else {
                QCOMPARE(QFileInfo(link).symLinkTarget(), target);
                if (before == QLatin1String("link to file"))
                    QCOMPARE(readFile(target), QByteArray("keep me"));
            }
            QVERIFY(tree.ran().filter(QStringLiteral("rv7350-snapshot")).isEmpty());
            QCOMPARE(readFile(tree.tree("run/ZPR_conf.ini")), kStoredConfig);
            return;
        }
        QVERIFY2(tree.status() == 0, err.constData());
        // The picture was taken through the simulator's live link, which is gone again.
        const QStringList ran = tree.ran();
        QVERIFY2(ran.contains(QStringLiteral("rv7350-snapshot --device %1 --output %2 --seconds 4")
                                  .arg(link, tree.tree("run/screenshot.png"))),
                 qPrintable(ran.join('\n')));
        QCOMPARE(ran.count(QStringLiteral("live-link")), i + 1);
        QVERIFY(!QFileInfo(link).isSymLink());
        const QSettings stored(config::fileIn(tree.tree("run")), QSettings::IniFormat);
        QCOMPARE(readFile(config::fileIn(tree.tree("run"))), withPort(QFile::encodeName(link)));
        QCOMPARE(config::port(stored), link);
        QCOMPARE(config::baudRate(stored), 115200);
        QCOMPARE(config::languageIndex(stored), 1);
    }
}

void RunScriptTest::givenPortIsStored()
{
    ScriptTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(tree.run({"/dev/null"}));
    const QByteArray err = tree.err();
    QVERIFY2(tree.status() == 0, err.constData());
    const QStringList ran = tree.ran();
    QVERIFY2(ran.contains(QStringLiteral("rv7350-snapshot --device /dev/null --output %1 "
                                         "--seconds 4")
                              .arg(tree.tree("run/screenshot.png"))),
             qPrintable(ran.join('\n')));
    QVERIFY(!QFileInfo::exists(tree.link())); // no simulator for a given port
    const QSettings stored(config::fileIn(tree.tree("run")), QSettings::IniFormat);
    QCOMPARE(readFile(config::fileIn(tree.tree("run"))), withPort("/dev/null"));
    QCOMPARE(config::port(stored), QStringLiteral("/dev/null"));
    QCOMPARE(config::baudRate(stored), 115200);
}

QTEST_GUILESS_MAIN(RunScriptTest)
#include "tst_runscript.moc"
