// rv7350 as a user runs it, against the module simulator on real pseudo-terminals: the
// doctor's probe, the settings round trip, the checked baud change, the target stream with
// its recording and replay, log2csv on the window's own log, --follow across a hang-up, the
// port released on every way out, the window's configuration as the defaults, the output
// discipline and the command line's refusals.

#include "Configuration.h"
#include "FileLogger.h"
#include "FrameCodec.h"
#include "MainWindow.h"
#include "ModuleModel.h"
#include "ProgramRun.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"
#include "SimulatorProcess.h"
#include "SystemFacts.h"
#include "TargetGenerator.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const Cli = RV7350_CLI;
const char* const Sim = RV7350_SIM;
constexpr int RunTimeoutMs = 60000;

using Run = ProgramRun;

/// Runs rv7350 in `workDir` (with `environment` when one is given) and waits (bounded) for
/// it to end.
Run runCli(const QStringList& arguments, const QString& workDir = QString(),
           int timeoutMs = RunTimeoutMs,
           const QProcessEnvironment& environment = QProcessEnvironment())
{
    return runProgram(QString::fromLocal8Bit(Cli), arguments, workDir, timeoutMs, environment);
}

/// The environment for a run as another user: a sanitizer's suppressions file may lie in a
/// folder only its owner can enter (a checkout in a private temporary folder), so it is
/// handed over as a readable copy.
QProcessEnvironment environmentForAnotherUser()
{
    static QTemporaryDir copies;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QFile::setPermissions(copies.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    const QRegularExpression suppressions("suppressions=([^:]+)");
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        QString value = environment.value(name);
        const QRegularExpressionMatch match = suppressions.match(value);
        if (!match.hasMatch())
            continue;
        const QString copy = copies.filePath(QString(name) + ".supp");
        QFile::remove(copy);
        QFile::copy(match.captured(1), copy);
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ReadOther);
        value.replace(match.capturedStart(1), match.capturedLength(1), copy);
        environment.insert(name, value);
    }
    return environment;
}

/// Runs rv7350 as the user nobody, with no groups (the caller must be root).
Run runCliAsNobody(const QStringList& arguments)
{
    return runProgram("setpriv",
                      QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                  QString::fromLocal8Bit(Cli)} +
                          arguments,
                      QString(), RunTimeoutMs, environmentForAnotherUser());
}

#define RUN_OK(run)                                                                                \
    do {                                                                                           \
        const Run& done_ = (run);                                                                  \
        QVERIFY2(done_.finished, "rv7350 did not end");                                            \
        QVERIFY2(done_.status == 0, done_.err.constData());                                        \
    } while (false)

/// The CSV rows without their time column (report, target, x, y, areas).
QStringList rowsWithoutTime(const QByteArray& csv)
{
    QStringList rows;
    const QList<QByteArray> lines = csv.split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || line.startsWith("time,") || line.startsWith('#'))
            continue;
        rows << QString::fromUtf8(line.mid(line.indexOf(',') + 1));
    }
    return rows;
}

/// What the simulator sends as report k (from 0) with these options: x and y per target.
QStringList expectedRows(int targets, std::uint32_t seed, double rate, int reports)
{
    const TargetGenerator generator(targets, seed);
    QStringList rows;
    for (int k = 0; k < reports; ++k) {
        const QVector<QPoint> positions = generator.positionsAt(k / rate);
        for (int i = 0; i < positions.size(); ++i)
            rows << QString("%1,%2,%3,%4")
                        .arg(k + 1)
                        .arg(i + 1)
                        .arg(codec::decodeCoordinate(std::uint8_t(positions[i].x())), 0, 'f', 1)
                        .arg(codec::decodeCoordinate(std::uint8_t(positions[i].y())), 0, 'f', 1);
    }
    return rows;
}

/// The rows cut to report, target, x, y.
QStringList positionsOf(const QStringList& rows)
{
    QStringList cut;
    for (const QString& row : rows)
        cut << row.section(',', 0, 3);
    return cut;
}

/// The lock files the serial library may leave for the device `path` leads to (its path
/// below /dev/, or the whole path, with every '/' as '_'): a link and its device share them.
QStringList lockFilesOf(const QString& path)
{
    const QString device =
        QFileInfo(path).canonicalFilePath().isEmpty() ? path : QFileInfo(path).canonicalFilePath();
    QString name = device.startsWith("/dev/") ? device.mid(5) : device;
    name.replace('/', '_');
    return {"/var/lock/LCK.." + name, "/run/lock/LCK.." + name};
}

/// What keeps the terminal `path` from the next program: a lock file left, or its exclusive
/// flag still set; empty when it is free.
QString portHeld(const QString& path)
{
    for (const QString& lock : lockFilesOf(path))
        if (QFileInfo::exists(lock))
            return "lock file " + lock + " is left";
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return QString("it does not open: ") + std::strerror(errno);
    int exclusive = 0;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    if (!asked)
        return "TIOCGEXCL failed";
    return exclusive ? "its exclusive flag is still set" : QString();
}

#define PORT_FREE(path)                                                                            \
    do {                                                                                           \
        const QString held = portHeld(path);                                                       \
        QVERIFY2(held.isEmpty(), qPrintable(held));                                                \
    } while (false)

/// Reads `process`'s standard output (bounded) until it holds `lines` more lines.
QByteArray readLines(QProcess& process, int lines, QByteArray got = QByteArray())
{
    const int wanted = got.count('\n') + lines;
    QDeadlineTimer deadline(20000);
    while (got.count('\n') < wanted && process.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        got += process.readAllStandardOutput();
    }
    return got;
}

/// This user's name, as a lock file's owner is told.
QString userName()
{
    const passwd* user = ::getpwuid(::getuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString("uid %1").arg(::getuid());
}

/// The environment of this test with the window's working folder chosen by `variable` only.
QProcessEnvironment withWorkingFolderFrom(const QString& variable, const QString& value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("RV7350_HOME");
    environment.remove("XDG_DATA_HOME");
    environment.insert(variable, value);
    return environment;
}

/// Writes the window's configuration into `folder` as the window's settings object does.
void storeWindowSettings(const QString& folder, const QString& port, const QString& baud,
                         int language = 1)
{
    QDir().mkpath(folder);
    QSettings settings(config::fileIn(folder), QSettings::IniFormat);
    config::setLanguageIndex(settings, language);
    config::setComm(settings, port, baud);
}

QStringList logFiles(const QString& root)
{
    QStringList files;
    QDirIterator it(root + "/log", {"logfile_*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

/// A pseudo-terminal that the test holds with the number `path` names: masters are opened
/// (the kernel gives the lowest free number) and held until one gets it, then the others
/// are let go. Null when another program took the number first.
std::unique_ptr<PtyPair> takeNumber(const QString& path)
{
    std::vector<std::unique_ptr<PtyPair>> others;
    QDeadlineTimer deadline(10000);
    while (others.size() < 256 && !deadline.hasExpired()) {
        auto pty = std::make_unique<PtyPair>();
        if (!pty->isValid())
            return nullptr;
        if (pty->slavePath() == path)
            return pty;
        others.push_back(std::move(pty));
    }
    return nullptr;
}

/// What a program that opened a test-held terminal would have changed on it.
struct TerminalState
{
    termios settings{};
    bool exclusive = false;

    bool operator==(const TerminalState& other) const
    {
        return settings.c_iflag == other.settings.c_iflag &&
               settings.c_oflag == other.settings.c_oflag &&
               settings.c_cflag == other.settings.c_cflag &&
               settings.c_lflag == other.settings.c_lflag &&
               std::memcmp(settings.c_cc, other.settings.c_cc, sizeof settings.c_cc) == 0 &&
               exclusive == other.exclusive;
    }
};

/// The line settings (read on the master) and the exclusive flag (asked of the slave; a
/// slave that refuses with EBUSY is exclusive) of `pty`.
TerminalState terminalState(const PtyPair& pty)
{
    TerminalState state;
    ::tcgetattr(pty.masterFd(), &state.settings);
    const int slave = ::open(QFile::encodeName(pty.slavePath()).constData(),
                             O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        state.exclusive = errno == EBUSY;
        return state;
    }
    int exclusive = 0;
    ::ioctl(slave, TIOCGEXCL, &exclusive);
    state.exclusive = exclusive != 0;
    ::close(slave);
    return state;
}

/// The lock files that name `device`.
QStringList lockPaths(const QString& device)
{
    QStringList paths;
    for (const diag::LockFacts& lock : diag::deviceLockFiles(device, device))
        paths << lock.path;
    return paths;
}

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void doctorFindsTheModule_data();
    void doctorFindsTheModule();
    void doctorOnASilentPort();
    void doctorExplainsAPortThatWillNotOpen();
    void setAreaThenAreasRoundTrips_data();
    void setAreaThenAreasRoundTrips();
    void showTypeAndCancelChangeTheModule();
    void refusalAndSilenceAreTold();
    void baudChangeIsChecked();
    void baudChangeRefused();
    void baudChangeNotConfirmed_data();
    void baudChangeNotConfirmed();
    void targetsPrintTheSeededPositions_data();
    void targetsPrintTheSeededPositions();
    void jsonLines();
    void recordReplayAndLog2CsvAgree();
    void log2csvReadsTheWindowsLog();
    void log2csvFailsWithoutLogLines_data();
    void log2csvFailsWithoutLogLines();
    void csvReadsAsData();
    void followSurvivesAHangUp();
    void followNeverTakesARecycledNumber_data();
    void followNeverTakesARecycledNumber();
    void followWaitsWhileAnotherProcessHoldsIt();
    void frameLogOnlyWhenAsked();
    void signalEndsTargetsAndFreesThePort_data();
    void signalEndsTargetsAndFreesThePort();
    void signalEndsAWaitAndFreesThePort_data();
    void signalEndsAWaitAndFreesThePort();
    void readerThatStopsEndsQuietlyAndFreesThePort_data();
    void readerThatStopsEndsQuietlyAndFreesThePort();
    void failedWritesAreTold_data();
    void failedWritesAreTold();
    void lockFilesAreTold_data();
    void lockFilesAreTold();
    void defaultsFromTheWindowsWorkingFolder_data();
    void defaultsFromTheWindowsWorkingFolder();
    void areaTypeInTheWindowsLanguage();
    void commandLineRefusals_data();
    void commandLineRefusals();
    void helpOnEverySubcommand_data();
    void helpOnEverySubcommand();
    void mainHelp();
    void shortOptionsAndEndOfOptions();
    void portsAsJson();

private:
    /// The window's working folder for every run that names none: empty, so no one's stored
    /// settings change the defaults.
    QTemporaryDir m_noWindowFolder;
};

void CliTest::initTestCase()
{
    QVERIFY(m_noWindowFolder.isValid());
    qputenv("RV7350_HOME", QFile::encodeName(m_noWindowFolder.path()));
}

void CliTest::doctorFindsTheModule_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("57600") << 57600;
    QTest::newRow("921600") << 921600;
}

void CliTest::doctorFindsTheModule()
{
    QFETCH(int, rate);
    SimulatorProcess sim(Sim, {"--baud", QString::number(rate), "--rate", "5"});
    QVERIFY(sim.isReady());
    RUN_OK(runCli({"set-area", sim.devicePath(), "1", "--from", "-1.5,4", "--to", "2,1", "--baud",
                   QString::number(rate)}));

    QTemporaryDir dir; // no configuration: 9600 is tried first
    // A longer wait per rate than the default keeps a loaded machine from hiding the answer.
    const Run run = runCli({"doctor", sim.devicePath(), "--wait", "600"}, dir.path());
    RUN_OK(run);
    const QString out = QString::fromUtf8(run.out);
    QVERIFY2(out.contains(QString("  9600 Bd: no answer\n")), qPrintable(out));
    QVERIFY2(out.contains(QString("module answers at %1 Bd\n").arg(rate)), qPrintable(out));
    QVERIFY(out.contains("  area 1: active, type 0, from -1.5,4.0 to 2.0,1.0\n"));
    QVERIFY(out.contains("  area 2: inactive"));
    QVERIFY(out.contains("  area 3: inactive"));
    QVERIFY(out.contains("show type: 2"));
    QVERIFY(!out.contains("next:"));

    // The configured rate goes first, so it is the only one tried.
    QFile ini(dir.filePath("ZPR_conf.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QString("[comm]\nbaudrate=%1\n").arg(rate).toUtf8());
    ini.close();
    const Run configured = runCli({"doctor", sim.devicePath()}, dir.path());
    RUN_OK(configured);
    QVERIFY(!configured.out.contains("no answer"));
}

void CliTest::doctorOnASilentPort()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    // Far above the few seconds a silent run takes; this only catches a hang.
    const Run run = runCli({"doctor", pty.slavePath()}, QString(), 15000);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 4);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(run.out.count("Bd: no answer"), 13);
    QVERIFY2(lines.last().startsWith("next: no module answered at any of the 13 baud rates"),
             lines.last().constData());
}

void CliTest::doctorExplainsAPortThatWillNotOpen()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("ttyUSB7");
    const Run doctor = runCli({"doctor", missing});
    QVERIFY(doctor.finished);
    QCOMPARE(doctor.status, 3);
    QVERIFY(doctor.out.contains(QByteArray("problem: " + missing.toUtf8() + " does not exist")));
    QVERIFY(doctor.out.trimmed().split('\n').last().startsWith("next: check that the adapter"));

    const Run areas = runCli({"areas", missing});
    QCOMPARE(areas.status, 3);
    QVERIFY(areas.out.isEmpty());
    QVERIFY2(areas.err.contains(QByteArray("cannot open " + missing.toUtf8() + ": " +
                                           missing.toUtf8() + " does not exist")),
             areas.err.constData());
}

void CliTest::setAreaThenAreasRoundTrips_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("shown");
    QTest::newRow("upper-left, lower-right") << "2"
                                             << "-1.5,4"
                                             << "2,1"
                                             << "1"
                                             << "area 2: active, type 1, from -1.5,4.0 to 2.0,1.0";
    QTest::newRow("corners given the other way round")
        << "3"
        << "2.5,0.5"
        << "-3.5,7.5"
        << "0"
        << "area 3: active, type 0, from -3.5,7.5 to 2.5,0.5";
    QTest::newRow("type by name") << "1"
                                  << "0,5"
                                  << "1,4"
                                  << "exclusion"
                                  << "area 1: active, type 1, from 0.0,5.0 to 1.0,4.0";
    QTest::newRow("type by name, in any case") << "2"
                                               << "0,5"
                                               << "1,4"
                                               << "Detection"
                                               << "area 2: active, type 0, from 0.0,5.0 to 1.0,4.0";
    QTest::newRow("the limits themselves") << "1"
                                           << "-8,8"
                                           << "8,0"
                                           << "0"
                                           << "area 1: active, type 0, from -8.0,8.0 to 8.0,0.0";
}

void CliTest::setAreaThenAreasRoundTrips()
{
    QFETCH(QString, number);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, type);
    QFETCH(QString, shown);
    SimulatorProcess sim(Sim, {"--rate", "0"});
    QVERIFY(sim.isReady());
    const Run set =
        runCli({"set-area", sim.devicePath(), number, "--from", from, "--to", to, "--type", type});
    RUN_OK(set);
    QCOMPARE(QString::fromUtf8(set.out),
             "area " + shown.mid(5).replace(": active,", " set:") + "\n");
    const Run areas = runCli({"areas", sim.devicePath()});
    RUN_OK(areas);
    QVERIFY2(areas.out.split('\n').contains(shown.toUtf8()), areas.out.constData());
    QCOMPARE(areas.out.count("active, type"), 1);
}

void CliTest::showTypeAndCancelChangeTheModule()
{
    SimulatorProcess sim(Sim, {"--rate", "0"});
    QVERIFY(sim.isReady());
    const QString port = sim.devicePath();
    QCOMPARE(runCli({"show-type", port}).out, QByteArray("show type: 2 (targets and areas)\n"));
    RUN_OK(runCli({"show-type", port, "1"}));
    QCOMPARE(runCli({"show-type", port}).out, QByteArray("show type: 1 (targets only)\n"));
    // 3 names no mode of the window's; it is said so both ways.
    QCOMPARE(runCli({"show-type", port, "3"}).out,
             QByteArray("show type set to 3 (neither of the window's two modes)\n"));
    QCOMPARE(runCli({"show-type", port}).out,
             QByteArray("show type: 3 (neither of the window's two modes)\n"));

    RUN_OK(runCli({"set-area", port, "1", "--from", "0,5", "--to", "1,4"}));
    RUN_OK(runCli({"set-area", port, "2", "--from", "-2,5", "--to", "-1,4"}));
    const Run cancel = runCli({"cancel-area", port, "1"});
    RUN_OK(cancel);
    QCOMPARE(cancel.out, QByteArray("area 1 cancelled\n"));
    QByteArray areas = runCli({"areas", port}).out;
    QVERIFY(areas.contains("area 1: inactive"));
    QVERIFY(areas.contains("area 2: active"));

    const Run all = runCli({"cancel-all", port});
    RUN_OK(all);
    QCOMPARE(all.out, QByteArray("all areas cancelled\n"));
    areas = runCli({"areas", port}).out;
    QCOMPARE(areas.count(": inactive"), 3);
}

void CliTest::refusalAndSilenceAreTold()
{
    SimulatorProcess refusing(Sim, {"--rate", "0", "--refuse"});
    QVERIFY(refusing.isReady());
    const Run refused = runCli({"cancel-all", refusing.devicePath()});
    QCOMPARE(refused.status, 1);
    QVERIFY(refused.out.isEmpty());
    QVERIFY(refused.err.contains("the module refused to cancel its areas"));
    QCOMPARE(runCli({"show-type", refusing.devicePath(), "1"}).status, 1);

    PtyPair silent;
    QVERIFY(silent.isValid());
    const Run quiet = runCli({"areas", silent.slavePath(), "--wait", "200"});
    QCOMPARE(quiet.status, 4);
    QVERIFY(quiet.err.contains("no answer to the area query within 200 ms at 9600 Bd"));
}

void CliTest::baudChangeIsChecked()
{
    SimulatorProcess sim(Sim, {"--rate", "0"});
    QVERIFY(sim.isReady());
    const Run change = runCli({"baud", sim.devicePath(), "115200"});
    RUN_OK(change);
    QCOMPARE(change.out, QByteArray("module now at 115200 Bd (was 9600 Bd)\n"));
    RUN_OK(runCli({"areas", sim.devicePath(), "--baud", "115200"}));
    QCOMPARE(runCli({"areas", sim.devicePath(), "--wait", "300"}).status, 4);
}

void CliTest::baudChangeRefused()
{
    SimulatorProcess sim(Sim, {"--rate", "0", "--refuse", "--baud", "19200"});
    QVERIFY(sim.isReady());
    const Run change = runCli({"baud", sim.devicePath(), "115200", "--baud", "19200"});
    QCOMPARE(change.status, 1);
    QVERIFY(change.err.contains("the module refused 115200 Bd; it stays at 19200 Bd"));
    // Both sides are still at the old rate.
    RUN_OK(runCli({"areas", sim.devicePath(), "--baud", "19200"}));
    QCOMPARE(runCli({"areas", sim.devicePath(), "--baud", "115200", "--wait", "300"}).status, 4);
}

void CliTest::baudChangeNotConfirmed_data()
{
    QTest::addColumn<bool>("answersAtOldRate");
    QTest::addColumn<QString>("message");
    QTest::newRow("still at the old rate")
        << true
        << "the module accepted 115200 Bd but answers only at 9600 Bd: it is at 9600 Bd now";
    QTest::newRow("at neither rate")
        << false << "the module accepted 115200 Bd but answers neither at 115200 nor at 9600 Bd";
}

void CliTest::baudChangeNotConfirmed()
{
    QFETCH(bool, answersAtOldRate);
    QFETCH(QString, message);
    // A module that accepts the change but keeps its rate (or goes silent): played by the
    // test on the master side.
    PtyPair module;
    QVERIFY(module.isValid());
    QProcess cli;
    cli.start(QString::fromLocal8Bit(Cli), {"baud", module.slavePath(), "115200", "--wait", "400"});
    QVERIFY(cli.waitForStarted(10000));
    CommandAssembler commands;
    bool accepted = false;
    QDeadlineTimer deadline(30000);
    while (cli.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        cli.waitForFinished(5);
        const QList<QByteArray> frames = commands.feed(module.readAvailable());
        for (const QByteArray& frame : frames) {
            const auto code = std::uint8_t(codec::functionCode(frame));
            if (code == codec::SetBaudrate) {
                accepted = true;
                module.write(codec::buildFrame(codec::SetBaudrate, QByteArray(1, 1)));
            } else if (code == codec::QueryAreas && answersAtOldRate &&
                       module.slaveBaudRate() == 9600) {
                module.write(codec::buildFrame(codec::QueryAreas, QByteArray(30, 0)));
            }
        }
    }
    QCOMPARE(cli.state(), QProcess::NotRunning);
    QVERIFY(accepted);
    QCOMPARE(cli.exitCode(), 5);
    QVERIFY(cli.readAllStandardOutput().isEmpty());
    const QByteArray said = cli.readAllStandardError();
    QVERIFY2(said.contains(message.toUtf8()), said.constData());
}

void CliTest::targetsPrintTheSeededPositions_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("whole frames") << QStringList();
    QTest::newRow("frames split across reads, junk between")
        << QStringList{"--chunk", "4", "--chunk-gap", "2", "--garbage", "3"};
}

void CliTest::targetsPrintTheSeededPositions()
{
    QFETCH(QStringList, faults);
    const int reports = 12;
    SimulatorProcess sim(Sim,
                         QStringList{"--rate", "25", "--targets", "3", "--seed", "41"} + faults);
    QVERIFY(sim.isReady());
    const Run run = runCli(
        {"targets", sim.devicePath(), "--count", QString::number(reports), "--duration", "30"});
    RUN_OK(run);
    QVERIFY(run.out.startsWith("time,report,target,x_m,y_m,areas\n"));
    const QStringList rows = rowsWithoutTime(run.out);
    QCOMPARE(positionsOf(rows), expectedRows(3, 41, 25.0, reports));
    // No area is set; a row carries the occupancy sent after its report, or none yet when
    // that came in a later read.
    for (const QString& row : rows)
        QVERIFY2(row.endsWith(",0") || (row.startsWith("1,") && row.endsWith(",")),
                 qPrintable(row));
    // Each line carries its receive time, with its offset from UTC.
    const QByteArray first = run.out.split('\n').at(1);
    const QString time = QString::fromLatin1(first.left(first.indexOf(',')));
    QVERIFY2(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$")
            .match(time)
            .hasMatch(),
        qPrintable(time));
    QVERIFY(QDateTime::fromString(time, Qt::ISODateWithMs).isValid());
}

void CliTest::jsonLines()
{
    SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "1", "--seed", "5"});
    QVERIFY(sim.isReady());
    const Run run = runCli({"targets", sim.devicePath(), "--count", "2", "--json"});
    RUN_OK(run);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QStringList expected = expectedRows(1, 5, 25.0, 2);
    for (int i = 0; i < 2; ++i) {
        const QStringList fields = expected.at(i).split(',');
        QVERIFY2(lines.at(i).contains(QString("\"report\":%1,\"target\":1,\"x_m\":%2,\"y_m\":%3,")
                                          .arg(fields.at(0), fields.at(2), fields.at(3))
                                          .toUtf8()),
                 lines.at(i).constData());
    }
    // Null only while no target-in-area report has come (none in the first read).
    QVERIFY2(lines.at(0).endsWith("\"areas\":null}") || lines.at(0).endsWith("\"areas\":0}"),
             lines.at(0).constData());
    QVERIFY2(lines.at(1).endsWith("\"areas\":0}"), lines.at(1).constData());
}

void CliTest::recordReplayAndLog2CsvAgree()
{
    QTemporaryDir dir;
    const QString record = dir.filePath("session.log");
    QByteArray live;
    {
        SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "2", "--seed", "9", "--chunk", "6",
                                   "--chunk-gap", "1"});
        QVERIFY(sim.isReady());
        RUN_OK(runCli({"set-area", sim.devicePath(), "1", "--from", "-5,8", "--to", "5,0"}));
        const Run run = runCli({"targets", sim.devicePath(), "--count", "10", "--record", record});
        RUN_OK(run);
        live = run.out;
    }
    QCOMPARE(rowsWithoutTime(live).size(), 20);
    QVERIFY(rowsWithoutTime(live).last().endsWith(",1")); // every target lies in area 1

    // log2csv of the recording is the live output, times included.
    const Run converted = runCli({"log2csv", record});
    RUN_OK(converted);
    QCOMPARE(converted.out, live);

    // The replayed bytes give the same positions; which read an area report falls into
    // may differ at four times the speed, so occupancy is compared from the second report.
    SimulatorProcess replay(Sim, {"--replay", record, "--speed", "4"});
    QVERIFY(replay.isReady());
    const Run replayed = runCli({"targets", replay.devicePath(), "--count", "10"});
    RUN_OK(replayed);
    QCOMPARE(positionsOf(rowsWithoutTime(replayed.out)), positionsOf(rowsWithoutTime(live)));
    QCOMPARE(rowsWithoutTime(replayed.out).mid(2), rowsWithoutTime(live).mid(2));
}

void CliTest::log2csvReadsTheWindowsLog()
{
    WorkDir dir; // the window and the process-wide logger start here
    QVERIFY(dir.isValid());
    FileLogger& logger = FileLogger::instance();
    logger.setEcho(false);

    SimulatorProcess sim(
        Sim, {"--rate", "25", "--targets", "2", "--seed", "3", "--chunk", "5", "--chunk-gap", "1"});
    QVERIFY(sim.isReady());
    QSignalSpy targets(&RaderCommunicate::instance(), &RaderCommunicate::signal_TargetResp);
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QComboBox*>("cbx_comm_name")->setCurrentText(sim.devicePath());
        QTest::mouseClick(window.findChild<QPushButton*>("btn_comm_open"), Qt::LeftButton);
        QVERIFY(RaderCommunicate::instance().isPortOpen());
        QTRY_VERIFY_WITH_TIMEOUT(targets.count() >= 8, 20000);
    } // the window closes the port
    logger.flush();

    QStringList seen;
    for (int k = 0; k < targets.count(); ++k) {
        const QList<QPointF> list = targets.at(k).at(0).value<QList<QPointF>>();
        for (int i = 0; i < list.size(); ++i)
            seen << QString("%1,%2,%3,%4")
                        .arg(k + 1)
                        .arg(i + 1)
                        .arg(list[i].x(), 0, 'f', 1)
                        .arg(list[i].y(), 0, 'f', 1);
    }
    QCOMPARE(positionsOf(seen), expectedRows(2, 3, 25.0, targets.count()));
    const QStringList files = logFiles(dir.path());
    QVERIFY(!files.isEmpty());
    const Run converted = runCli(QStringList{"log2csv"} + files);
    RUN_OK(converted);
    QCOMPARE(positionsOf(rowsWithoutTime(converted.out)), seen);
    // The log folder itself, and its day folder, read in the same order.
    const Run folder = runCli({"log2csv", dir.path() + "/log"});
    RUN_OK(folder);
    QCOMPARE(folder.out, converted.out);
    const Run day = runCli({"log2csv", QFileInfo(files.first()).path()});
    RUN_OK(day);
    QCOMPARE(day.out, converted.out);
}

void CliTest::log2csvFailsWithoutLogLines_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing.txt"
                                  << "cannot read %1: ";
    QTest::newRow("file without log lines") << "table.csv"
                                            << "%1 holds no log lines";
    QTest::newRow("folder without log files") << "empty"
                                              << "%1 holds no log files";
    QTest::newRow("endless device") << "/dev/zero"
                                    << "%1 is not a log file or folder";
}

void CliTest::log2csvFailsWithoutLogLines()
{
    QFETCH(QString, input);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile table(dir.filePath("table.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("time,report,target,x_m,y_m,areas\n");
    table.close();
    QVERIFY(QDir(dir.path()).mkdir("empty"));
    const QString path = input.startsWith('/') ? input : dir.filePath(input);
    // After a good input too: nothing at all goes out before the failure.
    QFile good(dir.filePath("good.log"));
    QVERIFY(good.open(QIODevice::WriteOnly));
    good.write("[2026-12-18 10:00:00.000] RecvData:FF EE DD 00 03 07 05 14 21 DD EE FF \n");
    good.close();
    const Run run = runCli({"log2csv", path});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 6);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(message.arg(path).toUtf8()), run.err.constData());
    if (input != "table.csv") { // found before reading, so before any header
        const Run after = runCli({"log2csv", good.fileName(), path});
        QCOMPARE(after.status, 6);
        QCOMPARE(after.out, QByteArray());
    }
}

void CliTest::csvReadsAsData()
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QTemporaryDir dir;
    const QString record = dir.filePath("session.log");
    const QString live = dir.filePath("live.csv");
    const QString converted = dir.filePath("converted.csv");
    {
        SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "3", "--seed", "17"});
        QVERIFY(sim.isReady());
        RUN_OK(runCli({"set-area", sim.devicePath(), "2", "--from", "-8,8", "--to", "0,0"}));
        const Run run = runCli({"targets", sim.devicePath(), "--count", "8", "--record", record});
        RUN_OK(run);
        QFile file(live);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(run.out);
    }
    const Run run = runCli({"log2csv", record});
    RUN_OK(run);
    QFile file(converted);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(run.out);
    file.close();

    // Every row a reader takes is data: no gap or comment rows, units in the header, an
    // offset in every time; area 2 set, so occupancy bits appear.
    const char* const script = R"(
import csv, re, sys
from datetime import datetime
for path in sys.argv[1:]:
    with open(path, newline='') as f:
        reader = csv.DictReader(f)
        assert reader.fieldnames == ['time', 'report', 'target', 'x_m', 'y_m', 'areas'], reader.fieldnames
        rows = list(reader)
    assert rows, path
    for row in rows:
        assert None not in row and None not in row.values(), row
        assert re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d', row['time']), row
        assert datetime.fromisoformat(row['time']).utcoffset() is not None, row
        assert int(row['report']) >= 1 and int(row['target']) >= 1, row
        float(row['x_m']), float(row['y_m'])
        assert row['areas'] == '' or 0 <= int(row['areas']) <= 7, row
    assert any(row['areas'] not in ('', '0') for row in rows), path
print(len(sys.argv) - 1, 'read')
)";
    QProcess check;
    check.start(python, {"-c", script, live, converted});
    QVERIFY(check.waitForFinished(RunTimeoutMs));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    QCOMPARE(check.readAllStandardOutput(), QByteArray("2 read\n"));
}

void CliTest::followSurvivesAHangUp()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("radar");
    SimulatorProcess first(
        Sim, {"--link", link, "--rate", "20", "--targets", "1", "--hangup-after", "800"});
    QVERIFY(first.isReady());

    QProcess cli;
    cli.start(QString::fromLocal8Bit(Cli),
              {"targets", link, "--follow", "--count", "30", "--duration", "40"});
    QVERIFY(cli.waitForStarted(10000));
    QVERIFY(first.process().waitForFinished(20000)); // it hangs up and ends
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += cli.readAllStandardError()).contains("waiting for it to come back"), 20000);
    SimulatorProcess second(Sim, {"--link", link, "--rate", "20", "--targets", "1"});
    QVERIFY(second.isReady());
    cli.waitForFinished(40000); // false as well when it has ended already
    QCOMPARE(cli.state(), QProcess::NotRunning);
    QCOMPARE(cli.exitCode(), 0);

    // The gap is told on standard error, between the rows' times; standard output holds
    // rows only, numbered on across the gap.
    said += cli.readAllStandardError();
    const QRegularExpressionMatch gap =
        QRegularExpression("gap from (\\S+) to (\\S+): device went away\n").match(said);
    QVERIFY2(gap.hasMatch(), said.constData());
    QCOMPARE(said.count("gap from"), 1);
    const QDateTime start = QDateTime::fromString(gap.captured(1), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(gap.captured(2), Qt::ISODateWithMs);
    QVERIFY(start.isValid() && end.isValid() && start <= end);
    const QList<QByteArray> lines = cli.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.first(), QByteArray("time,report,target,x_m,y_m,areas"));
    int before = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(',');
        QCOMPARE(fields.size(), 6);
        QCOMPARE(fields.at(1).toInt(), i); // one target per report
        if (QDateTime::fromString(QString(fields.at(0)), Qt::ISODateWithMs) <= start)
            ++before;
    }
    QVERIFY2(before > 0, "no rows before the gap");
    QVERIFY2(before < lines.size() - 1, "no rows after the gap");
}

void CliTest::followNeverTakesARecycledNumber_data()
{
    QTest::addColumn<QString>("typed"); // "device", "simulator's link" or "user's link"
    QTest::newRow("bare pseudo-terminal") << "device";
    QTest::newRow("a link the simulator makes again") << "simulator's link";
    QTest::newRow("the user's link, left in place") << "user's link";
}

void CliTest::followNeverTakesARecycledNumber()
{
    QFETCH(QString, typed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("radar");
    const QString record = dir.filePath("session.log");
    const bool simulatorLink = typed == "simulator's link";
    QStringList options{"--rate", "20", "--targets", "1"};
    auto first = std::make_unique<SimulatorProcess>(
        Sim, simulatorLink ? options + QStringList{"--link", link} : options);
    QVERIFY(first->isReady());
    const QString device = first->devicePath();
    if (typed == "user's link")
        QVERIFY(QFile::link(device, link));
    const QString port = typed == "device" ? device : link;

    QProcess cli;
    cli.start(QString::fromLocal8Bit(Cli), {"targets", port, "--follow", "--count", "30",
                                            "--duration", "40", "--record", record});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray said;
    QByteArray rows;
    QTRY_VERIFY_WITH_TIMEOUT((rows += cli.readAllStandardOutput()).count('\n') >= 3, 20000);
    said += cli.readAllStandardError();
    // A bare number is told at the start that it will not be followed.
    QCOMPARE(said.contains(QString("%1 has no USB identity and is no link, so it cannot be "
                                   "followed: if it goes away, the run ends\n")
                               .arg(device)
                               .toUtf8()),
             typed == "device");

    first.reset(); // the module ends; its number is free once the companion lets go of it
    QTRY_VERIFY_WITH_TIMEOUT((said += cli.readAllStandardError()).contains("rv7350: lost "), 20000);
    const std::unique_ptr<PtyPair> taken = takeNumber(device);
    const TerminalState untouched = taken ? terminalState(*taken) : TerminalState();
    // A lock file that a killed program left may be there already; a new one would be taken.
    const QStringList locksBefore = lockPaths(device);
    if (taken) // the state of a terminal no one has set up
        QVERIFY(untouched.settings.c_lflag & ICANON);

    if (typed == "device") {
        cli.waitForFinished(20000); // false as well when it has ended already
        said += cli.readAllStandardError();
        QVERIFY2(cli.state() == QProcess::NotRunning, said.constData());
        QCOMPARE(cli.exitCode(), 3);
        QVERIFY2(said.contains(QString("rv7350: lost %1 (device went away); it cannot come "
                                       "back: without a USB identity or a link, its name may "
                                       "be given to another device\n")
                                   .arg(device)
                                   .toUtf8()),
                 said.constData());
        QVERIFY(!said.contains("waiting for it to come back"));
    } else {
        QVERIFY(said.contains(QString("rv7350: lost %1 (device went away); waiting for it to "
                                      "come back\n")
                                  .arg(link)
                                  .toUtf8()));
        if (typed == "user's link" && taken) {
            // The link still names the number that went away, which now leads to the test's
            // terminal: over several of the companion's looks, it is left alone.
            QDeadlineTimer window(1500);
            while (!window.hasExpired() && terminalState(*taken) == untouched)
                QTest::qWait(50);
            QVERIFY(terminalState(*taken) == untouched);
        }
        // The link is made again at a new module: recording goes on there.
        SimulatorProcess second(Sim, simulatorLink ? options + QStringList{"--link", link}
                                                   : options);
        QVERIFY(second.isReady());
        if (!simulatorLink) {
            QVERIFY(QFile::remove(link));
            QVERIFY(QFile::link(second.devicePath(), link));
        }
        cli.waitForFinished(40000);
        said += cli.readAllStandardError();
        QVERIFY2(cli.state() == QProcess::NotRunning, said.constData());
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY2(said.contains(QString("rv7350: %1 is back at %1; recording goes on\n")
                                   .arg(link)
                                   .toUtf8()),
                 said.constData());
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count(
                     QString("serial port:%1,Buadrate：9600, result:OK\n").arg(link).toUtf8()),
                 2);
    }

    if (!taken)
        QSKIP("another program took the number first; the companion's end is checked only");
    // Neither its line settings nor its exclusive mode changed, and no lock file was taken.
    QVERIFY(terminalState(*taken) == untouched);
    QCOMPARE(lockPaths(device), locksBefore);
}

void CliTest::followWaitsWhileAnotherProcessHoldsIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("radar");
    auto first = std::make_unique<SimulatorProcess>(
        Sim, QStringList{"--link", link, "--baud", "19200", "--rate", "20", "--targets", "1"});
    QVERIFY(first->isReady());

    QProcess cli;
    cli.start(QString::fromLocal8Bit(Cli),
              {"targets", link, "--follow", "--baud", "19200", "--duration", "60"});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray rows;
    QTRY_VERIFY_WITH_TIMEOUT((rows += cli.readAllStandardOutput()).count('\n') >= 2, 20000);
    first.reset();
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += cli.readAllStandardError()).contains("waiting for it to come back"), 20000);

    // The link is made again, at a device that another program has open.
    PtyPair pty;
    QVERIFY(pty.isValid());
    const int idleBaud = pty.slaveBaudRate();
    QVERIFY(idleBaud != 19200);
    QProcess holder;
    holder.start("/bin/sh", {"-c", "exec 3<>\"$0\"; echo held; exec sleep 60", pty.slavePath()});
    QVERIFY(holder.waitForStarted(10000));
    QByteArray holderSaid;
    QTRY_VERIFY_WITH_TIMEOUT((holderSaid += holder.readAllStandardOutput()).contains("held"),
                             10000);
    QVERIFY(QFile::link(pty.slavePath(), link));
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += cli.readAllStandardError())
            .contains(QString("rv7350: %1 is back at %1, but process %2 (sleep) holds it; "
                              "waiting until it is free\n")
                          .arg(link)
                          .arg(holder.processId())
                          .toUtf8()),
        20000);
    QCOMPARE(pty.slaveBaudRate(), idleBaud);

    // Once it is free, it is taken up.
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT((said += cli.readAllStandardError())
                                 .contains(QString("rv7350: %1 is back at %1; recording goes on\n")
                                               .arg(link)
                                               .toUtf8()),
                             20000);
    QTRY_COMPARE_WITH_TIMEOUT(pty.slaveBaudRate(), 19200, 10000);
    QCOMPARE(said.count("holds it"), 1);
    cli.terminate();
    QVERIFY(cli.waitForFinished(20000));
}

void CliTest::frameLogOnlyWhenAsked()
{
    SimulatorProcess sim(Sim, {"--rate", "0"});
    QVERIFY(sim.isReady());
    QTemporaryDir dir;
    const QProcessEnvironment environment = withWorkingFolderFrom("RV7350_HOME", dir.path());
    const Run quiet = runCli({"areas", sim.devicePath()}, dir.path(), RunTimeoutMs, environment);
    RUN_OK(quiet);
    QVERIFY(quiet.err.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("log")));

    const Run logged =
        runCli({"areas", sim.devicePath(), "--log"}, dir.path(), RunTimeoutMs, environment);
    RUN_OK(logged);
    QVERIFY(!logged.err.contains("SendData:"));
    QCOMPARE(logged.out, quiet.out);
    const QStringList files = logFiles(dir.path());
    QCOMPARE(files.size(), 1);
    QFile file(files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    QVERIFY(log.contains("] SendData:FF EE DD 00 01 06 06 DD EE FF \n"));
    QVERIFY(log.contains("] RecvData:FF EE DD 00 1F 06 "));

    const Run verbose = runCli({"areas", sim.devicePath(), "--verbose"});
    RUN_OK(verbose);
    QVERIFY(verbose.err.contains("] SendData:FF EE DD 00 01 06 06 DD EE FF \n"));
    QCOMPARE(verbose.out, quiet.out);
}

void CliTest::signalEndsTargetsAndFreesThePort_data()
{
    QTest::addColumn<QString>("trap");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("status");
    QTest::newRow("SIGINT") << QString() << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << QString() << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP") << QString() << int(SIGHUP) << 129;
    // A background job of a script gets SIGINT ignored; Ctrl+C of the script must still end it.
    QTest::newRow("SIGINT passed on as ignored") << "trap '' INT;" << int(SIGINT) << 130;
    // Under nohup a hang-up must not end the stream: it goes on (-1) until SIGTERM.
    QTest::newRow("SIGHUP ignored under nohup") << "trap '' HUP;" << int(SIGHUP) << -1;
}

void CliTest::signalEndsTargetsAndFreesThePort()
{
    QFETCH(QString, trap);
    QFETCH(int, signalNumber);
    QFETCH(int, status);
    SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "1"});
    QVERIFY(sim.isReady());
    QProcess stream;
    // The shell sets what the tool inherits, then becomes the tool (same pid).
    stream.start("/bin/sh", {"-c", trap + " exec \"$0\" targets \"$1\"",
                             QString::fromLocal8Bit(Cli), sim.devicePath()});
    QVERIFY(stream.waitForStarted(10000));
    // The header and a first row: the port is open and the stream runs.
    QByteArray out = readLines(stream, 2);
    QVERIFY2(out.count('\n') >= 2, out.constData());

    QCOMPARE(::kill(stream.processId(), signalNumber), 0);
    if (status < 0) {
        // Still streaming: two more rows come after the signal.
        out = readLines(stream, 2, out);
        QVERIFY2(out.count('\n') >= 4, out.constData());
        QCOMPARE(stream.state(), QProcess::Running);
        QCOMPARE(::kill(stream.processId(), SIGTERM), 0);
        status = 143;
    }
    QVERIFY(stream.waitForFinished(20000));
    QCOMPARE(stream.exitStatus(), QProcess::NormalExit);
    QCOMPARE(stream.exitCode(), status);
    out += stream.readAllStandardOutput();
    QVERIFY2(out.endsWith('\n'), "the last row is cut");

    PORT_FREE(sim.devicePath());
    const Run areas = runCli({"areas", sim.devicePath()});
    RUN_OK(areas);
    QVERIFY(areas.out.startsWith("area 1: "));
}

void CliTest::signalEndsAWaitAndFreesThePort_data()
{
    QTest::addColumn<QString>("trap");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("status");
    QTest::newRow("SIGINT") << QString() << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << QString() << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP") << QString() << int(SIGHUP) << 129;
    QTest::newRow("SIGINT passed on as ignored") << "trap '' INT;" << int(SIGINT) << 130;
    // Signals not taken in order keep their default action (-1: death by the signal), yet
    // the port is released first.
    QTest::newRow("SIGQUIT") << QString() << int(SIGQUIT) << -1;
    QTest::newRow("SIGUSR1") << QString() << int(SIGUSR1) << -1;
}

// A short subcommand waiting for an answer that does not come: a signal ends it at once, in
// order, and says nothing about the answer it no longer waits for.
void CliTest::signalEndsAWaitAndFreesThePort()
{
    QFETCH(QString, trap);
    QFETCH(int, signalNumber);
    QFETCH(int, status);
    PtyPair silent;
    QVERIFY(silent.isValid());
    QProcess areas;
    areas.start("/bin/sh", {"-c", trap + " exec \"$0\" areas \"$1\" --wait 600000",
                            QString::fromLocal8Bit(Cli), silent.slavePath()});
    QVERIFY(areas.waitForStarted(10000));
    // The area query has gone out: the port is open and the wait runs.
    QByteArray query;
    QTRY_VERIFY_WITH_TIMEOUT(!(query += silent.readAvailable()).isEmpty(), 20000);

    QCOMPARE(::kill(areas.processId(), signalNumber), 0);
    QVERIFY(areas.waitForFinished(20000));
    if (status < 0) {
        QCOMPARE(areas.exitStatus(), QProcess::CrashExit);
        PORT_FREE(silent.slavePath());
        return;
    }
    QCOMPARE(areas.exitStatus(), QProcess::NormalExit);
    QCOMPARE(areas.exitCode(), status);
    QVERIFY(areas.readAllStandardOutput().isEmpty());
    const QByteArray said = areas.readAllStandardError();
    QVERIFY2(!said.contains("no answer"), said.constData());
    PORT_FREE(silent.slavePath());
}

void CliTest::readerThatStopsEndsQuietlyAndFreesThePort_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("lines");
    QTest::newRow("a streaming module, | head -2") << false << 2;
    // Nothing is written after the header: the reader's going is noticed all the same.
    QTest::newRow("a silent module, | head -1") << true << 1;
}

// `rv7350 targets PORT | head -2`: the stream ends with head, quietly and with status 0, and
// leaves the port as it found it, so the next run opens it.
void CliTest::readerThatStopsEndsQuietlyAndFreesThePort()
{
    QFETCH(bool, silent);
    QFETCH(int, lines);
    PtyPair quiet;
    QVERIFY(quiet.isValid());
    std::unique_ptr<SimulatorProcess> sim;
    if (!silent) {
        sim = std::make_unique<SimulatorProcess>(
            Sim, QStringList{"--baud", "57600", "--rate", "25", "--targets", "1"});
        QVERIFY(sim->isReady());
    }
    const QString port = silent ? quiet.slavePath() : sim->devicePath();
    QProcess stream;
    QProcess head;
    stream.setStandardOutputProcess(&head);
    stream.start(QString::fromLocal8Bit(Cli), {"targets", port, "--baud", "57600"});
    head.start("head", {"-n", QString::number(lines)});
    QVERIFY(stream.waitForStarted(10000));
    QVERIFY(head.waitForFinished(20000));
    const QByteArray shown = head.readAllStandardOutput();
    QCOMPARE(shown.count('\n'), lines);
    QVERIFY(shown.startsWith("time,"));

    QVERIFY(stream.waitForFinished(20000));
    QCOMPARE(stream.exitStatus(), QProcess::NormalExit);
    QCOMPARE(stream.exitCode(), 0);
    QCOMPARE(stream.readAllStandardError(), QByteArray());
    PORT_FREE(port);
    if (silent)
        return;

    const Run areas = runCli({"areas", port, "--baud", "57600"});
    RUN_OK(areas);
    QVERIFY(areas.out.startsWith("area 1: "));
    PORT_FREE(port);
}

void CliTest::failedWritesAreTold_data()
{
    QTest::addColumn<QStringList>("arguments"); // the port goes second
    QTest::addColumn<bool>("outputToFull");
    QTest::addColumn<QString>("message");
    QTest::newRow("the --record file")
        << QStringList{"targets", "--record", "/dev/full", "--count", "3"} << false
        << "cannot write /dev/full";
    QTest::newRow("standard output of a stream")
        << QStringList{"targets", "--count", "3"} << true
        << "cannot write standard output: No space left on device";
    QTest::newRow("standard output of a short subcommand")
        << QStringList{"areas"} << true << "cannot write standard output: No space left on device";
}

// A write that fails is an error path too: said, status 6, and the port released.
void CliTest::failedWritesAreTold()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, outputToFull);
    QFETCH(QString, message);
    SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "1"});
    QVERIFY(sim.isReady());
    arguments.insert(1, sim.devicePath());
    QProcess cli;
    if (outputToFull)
        cli.setStandardOutputFile("/dev/full");
    cli.start(QString::fromLocal8Bit(Cli), arguments);
    QVERIFY(cli.waitForStarted(10000));
    QVERIFY(cli.waitForFinished(RunTimeoutMs));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 6);
    const QByteArray said = cli.readAllStandardError();
    QVERIFY2(said.contains(message.toUtf8()), said.constData());
    PORT_FREE(sim.devicePath());
    RUN_OK(runCli({"areas", sim.devicePath()}));
}

void CliTest::lockFilesAreTold_data()
{
    QTest::addColumn<bool>("holderAlive");
    QTest::addColumn<bool>("runAsAnotherUser");
    QTest::newRow("of a process that has ended") << false << false;
    QTest::newRow("of a live process") << true << false;
    // Left by a run under sudo: in the sticky lock folder only its owner may remove it.
    QTest::newRow("of an ended process, not this user's") << false << true;
}

// A lock file names a process on its first line and the program on its second. One whose
// process has ended is taken over and told; a live one keeps the port and is named; one that
// this user may not remove is named with the command that removes it.
void CliTest::lockFilesAreTold()
{
    QFETCH(bool, holderAlive);
    QFETCH(bool, runAsAnotherUser);
    if (runAsAnotherUser && ::getuid() != 0)
        QSKIP("making another user's lock file needs root");
    QTemporaryDir dir;
    // The other user follows the link to the device whose lock it meets.
    if (runAsAnotherUser) {
        const QFile::Permissions traversable =
            QFile::permissions(dir.path()) | QFile::ExeGroup | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(dir.path(), traversable));
    }
    const QString link = dir.filePath("radar");
    SimulatorProcess sim(Sim, {"--link", link, "--rate", "0"});
    QVERIFY(sim.isReady());
    QProcess holder;
    holder.start("sleep", {"600"});
    QVERIFY(holder.waitForStarted(10000));
    const qint64 pid = holder.processId();
    if (!holderAlive) {
        holder.kill();
        QVERIFY(holder.waitForFinished(10000));
    }
    const QString lock = lockFilesOf(link).first();
    QFile file(lock);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(lock));
    file.write(QString("%1\nsleep\n\n").arg(pid).toUtf8());
    file.close();
    const QString canonical = QFileInfo(lock).canonicalFilePath();

    // nobody: the lock file is refused before the device is tried.
    const QStringList arguments{"areas", link};
    const Run run = runAsAnotherUser ? runCliAsNobody(arguments) : runCli(arguments);
    const bool kept = QFileInfo::exists(lock);
    QFile::remove(lock);
    holder.kill();
    holder.waitForFinished(10000);
    QVERIFY(run.finished);
    if (holderAlive) {
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.contains(QString("cannot open %1: its lock file %2 is held by sleep "
                                          "(pid %3)\n")
                                      .arg(link, canonical)
                                      .arg(pid)
                                      .toUtf8()),
                 run.err.constData());
        QVERIFY(!run.err.contains("kill"));
        QVERIFY(kept);
    } else if (runAsAnotherUser) {
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.contains(QString("cannot open %1: the stale lock file %2 of %3 (pid %4 "
                                          "is gone) is not this user's to remove\n")
                                      .arg(link, canonical, userName())
                                      .arg(pid)
                                      .toUtf8()),
                 run.err.constData());
        QVERIFY2(run.err.contains(QString("fix: sudo rm %1\n").arg(canonical).toUtf8()),
                 run.err.constData());
        QVERIFY(kept);
    } else {
        RUN_OK(run);
        QVERIFY2(run.err.contains(QString("took over the stale lock file %1 of %2 (pid %3 is "
                                          "gone)\n")
                                      .arg(canonical, userName())
                                      .arg(pid)
                                      .toUtf8()),
                 run.err.constData());
        QVERIFY(!kept);
        PORT_FREE(link);
    }
}

void CliTest::defaultsFromTheWindowsWorkingFolder_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("below");
    QTest::newRow("RV7350_HOME") << "RV7350_HOME"
                                 << "";
    QTest::newRow("XDG_DATA_HOME") << "XDG_DATA_HOME"
                                   << "/rv7350-tool";
    QTest::newRow("HOME") << "HOME"
                          << "/.local/share/rv7350-tool";
}

// The window stored 57600 and its port in its working folder; run from elsewhere, the
// companion talks there at that rate and logs into that folder, while a ZPR_conf.ini in the
// current folder still wins, as it does for a window started there.
void CliTest::defaultsFromTheWindowsWorkingFolder()
{
    QFETCH(QString, variable);
    QFETCH(QString, below);
    SimulatorProcess sim(Sim, {"--baud", "57600", "--rate", "0"});
    QVERIFY(sim.isReady());
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    const QString folder = root.path() + below;
    storeWindowSettings(folder, sim.devicePath(), "57600");
    const QProcessEnvironment environment = withWorkingFolderFrom(variable, root.path());

    const Run areas = runCli({"areas"}, elsewhere.path(), RunTimeoutMs, environment);
    RUN_OK(areas);
    QVERIFY(areas.out.startsWith("area 1: "));

    RUN_OK(
        runCli({"areas", sim.devicePath(), "--log"}, elsewhere.path(), RunTimeoutMs, environment));
    QCOMPARE(logFiles(folder).size(), 1);
    QVERIFY(!QFileInfo::exists(elsewhere.filePath("log")));

    storeWindowSettings(elsewhere.path(), sim.devicePath(), "9600");
    const Run local =
        runCli({"areas", "--wait", "300"}, elsewhere.path(), RunTimeoutMs, environment);
    QCOMPARE(local.status, 4);
    QVERIFY2(local.err.contains("within 300 ms at 9600 Bd"), local.err.constData());
}

// The window's own name of an area type, in its stored language, names the type too.
void CliTest::areaTypeInTheWindowsLanguage()
{
    const QString translations = QCoreApplication::applicationDirPath() + "/ZPR_translate_cn.txt";
    QFile file(translations);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(translations));
    QString exclusion;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("00000004"))
            exclusion = QString::fromUtf8(line.mid(9)).trimmed();
    QVERIFY(!exclusion.isEmpty());

    SimulatorProcess sim(Sim, {"--rate", "0"});
    QVERIFY(sim.isReady());
    QTemporaryDir folder;
    storeWindowSettings(folder.path(), sim.devicePath(), "9600", 0);
    QVERIFY(QFile::copy(translations, folder.filePath("ZPR_translate_cn.txt")));
    const QProcessEnvironment environment = withWorkingFolderFrom("RV7350_HOME", folder.path());
    const Run set = runCli({"set-area", "2", "--from", "0,5", "--to", "1,4", "--type", exclusion},
                           QString(), RunTimeoutMs, environment);
    RUN_OK(set);
    QCOMPARE(set.out, QByteArray("area 2 set: type 1, from 0.0,5.0 to 1.0,4.0\n"));

    const Run refused = runCli({"set-area", "2", "--from", "0,5", "--to", "1,4", "--type", "x"},
                               QString(), RunTimeoutMs, environment);
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(QString(" or '%1', not 'x'").arg(exclusion).toUtf8()),
             refused.err.constData());
}

void CliTest::commandLineRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList() << "a subcommand is needed";
    QTest::newRow("unknown subcommand") << QStringList{"blink"} << "unknown subcommand 'blink'";
    QTest::newRow("unknown option")
        << QStringList{"areas", "/dev/x", "--fast"} << "unknown option '--fast'";
    QTest::newRow("missing port") << QStringList{"areas"} << "usage: rv7350 areas PORT";
    QTest::newRow("area 0") << QStringList{"cancel-area", "/dev/x", "0"}
                            << "the area number must be 1, 2 or 3";
    QTest::newRow("area 4") << QStringList{"set-area", "/dev/x", "4",  "--from",
                                           "0,1",      "--to",   "1,0"}
                            << "the area number must be 1, 2 or 3";
    QTest::newRow("corner without y")
        << QStringList{"set-area", "/dev/x", "1", "--from", "0", "--to", "1,0"} << "X,Y in metres";
    QTest::newRow("corner not a number")
        << QStringList{"set-area", "/dev/x", "1", "--from", "nan,1", "--to", "1,0"}
        << "X,Y in metres";
    QTest::newRow("x beyond 8 m") << QStringList{"set-area", "/dev/x", "1",  "--from",
                                                 "8.05,1",   "--to",   "1,0"}
                                  << "x must lie within -8 to 8 m";
    QTest::newRow("y below 0") << QStringList{"set-area", "/dev/x", "1",     "--from",
                                              "1,1",      "--to",   "2,-0.1"}
                               << "y must lie within 0 to 8 m";
    QTest::newRow("type 2") << QStringList{"set-area", "/dev/x", "1",      "--from", "0,1",
                                           "--to",     "1,0",    "--type", "2"}
                            << "--type must be 0 or 1";
    QTest::newRow("rate not offered")
        << QStringList{"baud", "/dev/x", "1234"} << "the new rate must be one of 2400 4800";
    QTest::newRow("show type 4") << QStringList{"show-type", "/dev/x", "4"}
                                 << "the show type must be 1, 2 or 3";
    QTest::newRow("count 0") << QStringList{"targets", "/dev/x", "--count", "0"}
                             << "--count must be";
    QTest::newRow("duration beyond a timer")
        << QStringList{"targets", "/dev/x", "--duration", "3e6"} << "--duration must be";
    QTest::newRow("bad --baud") << QStringList{"areas", "/dev/x", "--baud", "fast"}
                                << "--baud must be a rate";
    QTest::newRow("--baud not one of the module's")
        << QStringList{"areas", "/dev/x", "--baud", "9601"}
        << "--baud must be a rate the module offers: 2400 4800 9600 19200 38400 43000 56000 "
           "57600 115200 230400 256000 460800 921600\n";
    QTest::newRow("-b not one of the module's")
        << QStringList{"targets", "/dev/x", "-b", "0"} << "--baud must be a rate the module";
    QTest::newRow("--no-such on a subcommand without a port")
        << QStringList{"ports", "--no-such"} << "unknown option '--no-such'";
    QTest::newRow("type no name") << QStringList{"set-area", "/dev/x", "1",      "--from",  "0,1",
                                                 "--to",     "1,0",    "--type", "diagonal"}
                                  << "--type must be 0 or 1, detection or exclusion";
}

void CliTest::commandLineRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = runCli(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
}

void CliTest::helpOnEverySubcommand_data()
{
    QTest::addColumn<QString>("sub");
    QTest::addColumn<QList<int>>("statuses");
    // Each can fail to write its results (6), and a signal ends each in order (129, 130,
    // 143).
    QTest::newRow("ports") << "ports" << QList<int>{0, 2, 6, 129, 130, 143};
    QTest::newRow("doctor") << "doctor" << QList<int>{0, 2, 3, 4, 6, 129, 130, 143};
    QTest::newRow("areas") << "areas" << QList<int>{0, 2, 3, 4, 6, 129, 130, 143};
    QTest::newRow("set-area") << "set-area" << QList<int>{0, 1, 2, 3, 4, 6, 129, 130, 143};
    QTest::newRow("cancel-area") << "cancel-area" << QList<int>{0, 1, 2, 3, 4, 6, 129, 130, 143};
    QTest::newRow("cancel-all") << "cancel-all" << QList<int>{0, 1, 2, 3, 4, 6, 129, 130, 143};
    QTest::newRow("show-type") << "show-type" << QList<int>{0, 1, 2, 3, 4, 6, 129, 130, 143};
    QTest::newRow("baud") << "baud" << QList<int>{0, 1, 2, 3, 4, 5, 6, 129, 130, 143};
    QTest::newRow("targets") << "targets" << QList<int>{0, 2, 3, 4, 6, 129, 130, 143};
    QTest::newRow("log2csv") << "log2csv" << QList<int>{0, 2, 6, 129, 130, 143};
    QTest::newRow("config") << "config" << QList<int>{0, 2, 6, 129, 130, 143};
    QTest::newRow("mqtt") << "mqtt" << QList<int>{0, 2, 3, 6, 7, 8, 9, 129, 130, 143};
}

/// The numbers of the "Exit status:" lines of a help text.
QList<int> statusesIn(const QByteArray& help)
{
    QList<int> statuses;
    const int start = help.indexOf("Exit status:\n");
    if (start < 0)
        return statuses;
    const QList<QByteArray> lines = help.mid(start).split('\n');
    for (int i = 1; i < lines.size() && !lines.at(i).isEmpty(); ++i)
        statuses << lines.at(i).trimmed().split(' ').first().toInt();
    return statuses;
}

void CliTest::helpOnEverySubcommand()
{
    QFETCH(QString, sub);
    QFETCH(QList<int>, statuses);
    const Run main = runCli({"--help"});
    RUN_OK(main);
    QVERIFY(main.out.contains(QByteArray("  " + sub.toUtf8() + ' ')) ||
            main.out.contains(QByteArray("  " + sub.toUtf8() + '\n')));
    for (const char* flag : {"--help", "-h"}) {
        const Run help = runCli({sub, "/dev/x", flag});
        RUN_OK(help);
        QVERIFY(help.out.startsWith(QByteArray("Usage: rv7350 " + sub.toUtf8())));
        QCOMPARE(statusesIn(help.out), statuses);
        // Status 0 says what it means for this subcommand alone.
        const QByteArray done = sub == "doctor" ? "  0  a module answered\n" : "  0  done\n";
        QVERIFY2(help.out.contains(done), help.out.constData());
        QVERIFY(help.out.contains("  -h, --help "));
    }
    for (const char* flag : {"--version", "-V"}) {
        const Run version = runCli({sub, flag});
        RUN_OK(version);
        QCOMPARE(version.out, QByteArray("rv7350 1.02\n"));
    }
}

void CliTest::mainHelp()
{
    const Run help = runCli({"-h"});
    RUN_OK(help);
    QCOMPARE(runCli({"--help"}).out, help.out);
    QCOMPARE(statusesIn(help.out), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 129, 130, 143}));
    QVERIFY(help.out.contains("  4  no answer from the module within the wait\n"));
    QVERIFY(help.out.contains("  130  ended by SIGINT"));
    QVERIFY(help.out.contains("Global options:\n  -h, --help "));
    QVERIFY(help.out.contains("\n  -V, --version "));
    QVERIFY(help.out.contains("\n  -b, --baud RATE "));
    QVERIFY(help.out.contains("'man rv7350'"));
}

void CliTest::shortOptionsAndEndOfOptions()
{
    SimulatorProcess sim(Sim, {"--baud", "57600"});
    QVERIFY(sim.isReady());
    const Run shortBaud = runCli({"areas", "-b", "57600", "--", sim.devicePath()});
    RUN_OK(shortBaud);
    QVERIFY(shortBaud.out.startsWith("area 1: "));
    // After "--" an option is an argument: here one too many.
    const Run late = runCli({"areas", "--", sim.devicePath(), "--json"});
    QCOMPARE(late.status, 2);
    QVERIFY2(late.err.contains("usage: rv7350 areas PORT"), late.err.constData());
}

void CliTest::portsAsJson()
{
    const Run run = runCli({"ports", "--json"});
    RUN_OK(run);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isArray());
    const QJsonArray ports = document.array();
    for (const QJsonValue& port : ports) {
        const QJsonObject o = port.toObject();
        QVERIFY(o.value("path").toString().startsWith("/dev/"));
        QVERIFY(!o.value("status").toString().isEmpty());
        QVERIFY(o.value("byId").isArray() && o.value("byPath").isArray());
    }
}

QTEST_MAIN(CliTest)
#include "tst_cli.moc"
