// rv7350 as a user runs it, against the module simulator on real pseudo-terminals: the
// doctor's probe, the settings round trip, the checked baud change, the target stream with
// its recording and replay, log2csv on the window's own log, --follow across a hang-up, the
// output discipline and the command line's refusals.

#include "FileLogger.h"
#include "FrameCodec.h"
#include "MainWindow.h"
#include "ModuleModel.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"
#include "SimulatorProcess.h"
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
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const char* const Cli = RV7350_CLI;
const char* const Sim = RV7350_SIM;
constexpr int RunTimeoutMs = 60000;

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

/// Runs rv7350 in `workDir` and waits (bounded) for it to end.
Run runCli(const QStringList& arguments, const QString& workDir = QString(),
           int timeoutMs = RunTimeoutMs)
{
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(QString::fromLocal8Bit(Cli), arguments);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

#define RUN_OK(run)                                                                                \
    do {                                                                                           \
        QVERIFY2((run).finished, "rv7350 did not end");                                            \
        QVERIFY2((run).status == 0, (run).err.constData());                                        \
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

QStringList logFiles(const QString& root)
{
    QStringList files;
    QDirIterator it(root + "/log", {"logfile_*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private slots:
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
    void frameLogOnlyWhenAsked();
    void signalEndsTargetsAndFreesThePort_data();
    void signalEndsTargetsAndFreesThePort();
    void failedRecordWriteIsTold();
    void commandLineRefusals_data();
    void commandLineRefusals();
    void helpOnEverySubcommand_data();
    void helpOnEverySubcommand();
    void mainHelp();
    void shortOptionsAndEndOfOptions();
    void portsAsJson();
};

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
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$")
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
    QTest::newRow("missing file") << "missing.txt" << "cannot read %1: ";
    QTest::newRow("file without log lines") << "table.csv" << "%1 holds no log lines";
    QTest::newRow("folder without log files") << "empty" << "%1 holds no log files";
    QTest::newRow("endless device") << "/dev/zero" << "%1 is not a log file or folder";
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

void CliTest::frameLogOnlyWhenAsked()
{
    SimulatorProcess sim(Sim, {"--rate", "0"});
    QVERIFY(sim.isReady());
    QTemporaryDir dir;
    const Run quiet = runCli({"areas", sim.devicePath()}, dir.path());
    RUN_OK(quiet);
    QVERIFY(quiet.err.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("log")));

    const Run logged = runCli({"areas", sim.devicePath(), "--log"}, dir.path());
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
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("status");
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
}

void CliTest::signalEndsTargetsAndFreesThePort()
{
    QFETCH(int, signalNumber);
    QFETCH(int, status);
    SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "1"});
    QVERIFY(sim.isReady());
    QProcess stream;
    stream.start(QString::fromLocal8Bit(Cli), {"targets", sim.devicePath()});
    QVERIFY(stream.waitForStarted(10000));
    // The header and a first row: the port is open and the stream runs.
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (out.count('\n') < 2 && stream.state() == QProcess::Running && !deadline.hasExpired()) {
        stream.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += stream.readAllStandardOutput();
    }
    QVERIFY2(out.count('\n') >= 2, out.constData());

    QCOMPARE(::kill(stream.processId(), signalNumber), 0);
    QVERIFY(stream.waitForFinished(20000));
    QCOMPARE(stream.exitStatus(), QProcess::NormalExit);
    QCOMPARE(stream.exitCode(), status);
    out += stream.readAllStandardOutput();
    QVERIFY2(out.endsWith('\n'), "the last row is cut");

    const Run areas = runCli({"areas", sim.devicePath()});
    RUN_OK(areas);
    QVERIFY(areas.out.startsWith("area 1: "));
}

void CliTest::failedRecordWriteIsTold()
{
    SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "1"});
    QVERIFY(sim.isReady());
    const Run run = runCli({"targets", sim.devicePath(), "--record", "/dev/full", "--count", "3"});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 6);
    QVERIFY2(run.err.contains("cannot write /dev/full"), run.err.constData());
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
    QTest::newRow("ports") << "ports" << QList<int>{0, 2};
    QTest::newRow("doctor") << "doctor" << QList<int>{0, 2, 3, 4};
    QTest::newRow("areas") << "areas" << QList<int>{0, 2, 3, 4};
    QTest::newRow("set-area") << "set-area" << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("cancel-area") << "cancel-area" << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("cancel-all") << "cancel-all" << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("show-type") << "show-type" << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("baud") << "baud" << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("targets") << "targets" << QList<int>{0, 2, 3, 4, 6, 129, 130, 143};
    QTest::newRow("log2csv") << "log2csv" << QList<int>{0, 2, 6};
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
    QCOMPARE(statusesIn(help.out), (QList<int>{0, 1, 2, 3, 4, 5, 6, 129, 130, 143}));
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
