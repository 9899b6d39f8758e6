// rv7350 report as a user runs it: a session recorded from the simulator with areas set by
// the companion, its figures checked against the log2csv rows of the same log; bad input;
// the language the page takes.

#include "ProgramRun.h"
#include "SimulatorProcess.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

namespace {

const char* const Cli = RV7350_CLI;
const char* const Sim = RV7350_SIM;
constexpr int RunTimeoutMs = 60000;

using Run = ProgramRun;

Run runCli(const QStringList& arguments, const QString& workDir, const QString& zone = QString())
{
    // The companion's working folder (its configuration and --log tree) is the run's folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RV7350_HOME", workDir);
    if (!zone.isEmpty())
        environment.insert("TZ", zone);
    return runProgram(QString::fromLocal8Bit(Cli), arguments, workDir, RunTimeoutMs, environment);
}

/// `run` is evaluated once: it may be the call itself.
#define RUN_OK(run)                                                                                \
    do {                                                                                           \
        const Run& done_ = (run);                                                                  \
        QVERIFY2(done_.finished, "rv7350 did not end");                                            \
        QVERIFY2(done_.status == 0, done_.err.constData());                                        \
    } while (false)

bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject embeddedSummary(const QByteArray& page)
{
    const QByteArray open = "<script type=\"application/json\" id=\"summary\">";
    const int from = page.indexOf(open);
    const int to = page.indexOf("</script>", from);
    if (from < 0 || to < 0)
        return QJsonObject();
    return QJsonDocument::fromJson(page.mid(from + open.size(), to - from - open.size())).object();
}

/// One target report as the log2csv rows give it.
struct Report
{
    QString timeText;
    qint64 msecs = 0;
    int areas = 0;
};

/// The reports of log2csv's CSV rows, in order (rows of one report share its number).
QList<Report> reportsOf(const QByteArray& csv)
{
    QList<Report> reports;
    int lastNumber = 0;
    for (const QByteArray& line : csv.split('\n')) {
        if (line.isEmpty() || line.startsWith("time,"))
            continue;
        const QList<QByteArray> f = line.split(',');
        const int number = f.at(1).toInt();
        if (number == lastNumber)
            continue;
        lastNumber = number;
        Report r;
        r.timeText = QString::fromLatin1(f.at(0));
        r.msecs = QDateTime::fromString(r.timeText, Qt::ISODateWithMs).toMSecsSinceEpoch();
        r.areas = f.at(5).toInt();
        reports << r;
    }
    return reports;
}

/// The texts of an SVG document's text elements, joined with '|'.
QString svgTexts(const QByteArray& svg)
{
    QStringList texts;
    const QRegularExpression text(QStringLiteral("<text[^>]*>([^<]*)</text>"));
    auto it = text.globalMatch(QString::fromUtf8(svg));
    while (it.hasNext())
        texts << it.next().captured(1).trimmed();
    return texts.join(QLatin1Char('|'));
}

/// One target report a minute for five days from 2026-10-24 09:00 local time, the clock going
/// back an hour in the night to the 25th as Berlin's does: the log shows 02:00 to 02:59 twice.
QByteArray fiveDays()
{
    QByteArray log = "[2026-10-24 09:00:00.000] serial port:/dev/ttyUSB0,Buadrate：115200, "
                     "result:OK\n";
    const QTimeZone berlin("Europe/Berlin");
    const qint64 start = QDateTime(QDate(2026, 10, 24), QTime(9, 0), berlin).toMSecsSinceEpoch();
    for (int minute = 0; minute < 5 * 24 * 60; ++minute) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(start + minute * 60000LL, berlin);
        const int x = minute % 40;
        log += '[' + at.toString("yyyy-MM-dd HH:mm:ss.zzz").toLatin1() + "] RecvData:" +
               QStringLiteral("FF EE DD 00 03 07 %1 28 %2 DD EE FF \n")
                   .arg(x, 2, 16, QLatin1Char('0'))
                   .arg((0x07 + x + 0x28) & 0xFF, 2, 16, QLatin1Char('0'))
                   .toUpper()
                   .toLatin1();
    }
    return log;
}

} // namespace

class ReportTest : public QObject
{
    Q_OBJECT

private slots:
    void figuresAgreeWithTheRows();
    void badInput_data();
    void badInput();
    void languageOfThePage_data();
    void languageOfThePage();
    void timesCarryTheirOffset_data();
    void timesCarryTheirOffset();
    void logWithItsRecording();
    void picturesWrittenAlone();
};

void ReportTest::figuresAgreeWithTheRows()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    {
        SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "2", "--seed", "11",
                                   "--bad-checksum", "40", "--chunk", "7", "--chunk-gap", "1"});
        QVERIFY(sim.isReady());
        const QString port = sim.devicePath();
        RUN_OK(runCli({"set-area", port, "1", "--from", "-8,4.8", "--to", "0,4", "--log"},
                      work.path()));
        RUN_OK(
            runCli({"set-area", port, "2", "--from", "0,8", "--to", "8,0", "--type", "1", "--log"},
                   work.path()));
        RUN_OK(runCli({"targets", port, "--count", "80", "--log"}, work.path()));
        // A pause in the recording: the gap the report must find.
        QTest::qWait(800);
        RUN_OK(runCli({"targets", port, "--count", "80", "--log"}, work.path()));
    }
    const Run report =
        runCli({"report", "log", "-o", "page.html", "--json", "summary.json"}, work.path());
    RUN_OK(report);
    const QJsonObject summary =
        QJsonDocument::fromJson(readFile(work.filePath("summary.json"))).object();
    QCOMPARE(embeddedSummary(readFile(work.filePath("page.html"))), summary);

    // The same log through log2csv, and the figures worked out from its rows.
    QStringList files;
    QDirIterator it(work.filePath("log"), {"logfile_*.txt"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    QCOMPARE(files.size(), 1); // one day, one file: no order to get wrong here
    const Run csv = runCli(QStringList{"log2csv"} + files, work.path());
    RUN_OK(csv);
    const QList<Report> reports = reportsOf(csv.out);
    QVERIFY(reports.size() >= 160);
    QCOMPARE(summary.value("reports").toInt(), reports.size());

    QList<qint64> intervals;
    for (int k = 1; k < reports.size(); ++k)
        intervals << reports.at(k).msecs - reports.at(k - 1).msecs;
    QList<qint64> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const qint64 median = sorted.at((sorted.size() - 1) / 2);
    QCOMPARE(summary.value("medianReportIntervalMs").toInt(), median);
    QStringList gapStarts;
    QList<qint64> gapLengths;
    for (int k = 0; k < intervals.size(); ++k)
        if (intervals.at(k) > 5 * median) {
            gapStarts << reports.at(k).timeText;
            gapLengths << intervals.at(k);
        }
    QVERIFY(!gapStarts.isEmpty());
    const QJsonArray gaps = summary.value("gaps").toArray();
    QCOMPARE(summary.value("gapCount").toInt(), gapStarts.size());
    QCOMPARE(gaps.size(), gapStarts.size());
    for (int g = 0; g < gaps.size(); ++g) {
        const QJsonObject gap = gaps.at(g).toObject();
        QVERIFY2(gap.value("start").toString().startsWith(gapStarts.at(g)),
                 qPrintable(gap.value("start").toString()));
        QCOMPARE(qint64(gap.value("lengthMs").toDouble()), gapLengths.at(g));
    }

    // Occupancy: a row carries the bits of the target-in-area report before it, so the
    // first row after the start or a gap says nothing about the run it opens.
    qint64 longestInRun = 0;
    for (qint64 interval : intervals)
        if (interval <= 5 * median)
            longestInRun = std::max(longestInRun, interval);
    const int runs = gapStarts.size() + 1;
    const QJsonArray areas = summary.value("areas").toArray();
    for (int a = 0; a < 2; ++a) {
        qint64 occupied = 0;
        qint64 entries = 0;
        bool before = false;
        for (int k = 1; k < reports.size(); ++k) {
            const bool runStart = intervals.at(k - 1) > 5 * median;
            if (runStart) {
                before = false;
                continue;
            }
            const bool inside = (reports.at(k).areas >> a) & 1;
            if (inside && !before)
                ++entries;
            const bool lastOfRun = k + 1 >= reports.size() || intervals.at(k) > 5 * median;
            if (inside && !lastOfRun)
                occupied += intervals.at(k);
            before = inside;
        }
        const QJsonObject area = areas.at(a).toObject();
        const qint64 reportedEntries = area.value("entries").toInt();
        const qint64 reportedMs = qint64(area.value("occupiedMs").toDouble());
        QVERIFY2(entries > 0, "the targets never enter the area: the check would be empty");
        QVERIFY2(std::abs(reportedEntries - entries) <= runs,
                 qPrintable(QString("area %1: %2 entries, rows %3")
                                .arg(a + 1)
                                .arg(reportedEntries)
                                .arg(entries)));
        const qint64 tolerance = (entries + runs) * longestInRun;
        QVERIFY2(std::abs(reportedMs - occupied) <= tolerance,
                 qPrintable(QString("area %1: %2 ms, rows %3 ms, tolerance %4")
                                .arg(a + 1)
                                .arg(reportedMs)
                                .arg(occupied)
                                .arg(tolerance)));
    }

    // Areas as the companion set them, and the events around them.
    const QJsonObject area1 = areas.at(0).toObject();
    QCOMPARE(area1.value("status").toString(), QString("active"));
    QCOMPARE(area1.value("type").toInt(), 0);
    QCOMPARE(area1.value("from").toArray(), QJsonArray({-8, 4.8}));
    QCOMPARE(area1.value("to").toArray(), QJsonArray({0, 4}));
    // A target crosses the band of area 1: occupied for a part of the session only.
    const double share = area1.value("share").toDouble();
    QVERIFY2(share > 0.1 && share < 0.9, qPrintable(QString::number(share)));
    QCOMPARE(areas.at(1).toObject().value("type").toInt(), 1);
    QCOMPARE(areas.at(2).toObject().value("status").toString(), QString("unknown"));
    QCOMPARE(summary.value("areaChanges").toArray().size(), 2);
    const QJsonObject events = summary.value("events").toObject();
    QCOMPARE(events.value("portOpened").toInt(), 4);
    QCOMPARE(events.value("areaCommand").toInt(), 2);
    QCOMPARE(events.value("areaCommandAnswer").toInt(), 2);
    QVERIFY(events.value("checksumFailure").toInt() > 0);
    QCOMPARE(summary.value("mostTargets").toInt(), 2);
    QCOMPARE(summary.value("unreadableLines").toInt(), 0);
    QVERIFY(summary.value("first").toString() <= gaps.at(0).toObject().value("start").toString());
}

void ReportTest::badInput_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("unreadable");

    const QByteArray good = "[2026-03-01 10:00:00.000] RecvData:FF EE DD 00 05 07 05 14 F4 22 36 "
                            "DD EE FF \n";
    QTest::newRow("empty folder") << "empty/.keep" << QByteArray() << QStringList{"empty"} << 6
                                  << "no log lines in empty" << -1;
    QTest::newRow("folder of other files")
        << "day/notes.csv" << good << QStringList{"day"} << 6 << "no log lines in day" << -1;
    QTest::newRow("file without log lines")
        << "a.txt" << QByteArray("hello\nworld\n") << QStringList{"a.txt"} << 6
        << "no log lines in a.txt" << -1;
    QTest::newRow("one good input, one bad")
        << "b.txt" << good << QStringList{"b.txt", "missing.txt"} << 6
        << "missing.txt: no such file or folder" << -1;
    QTest::newRow("unreadable lines are counted")
        << "c.txt"
        << "garbage\n" + good + "[2026-03-01 10:00:01.000] RecvData:FF E\n"
        << QStringList{"c.txt"} << 0 << "" << 2;
    QTest::newRow("the same file twice: each frame once")
        << "g.txt" << good << QStringList{"g.txt", "g.txt"} << 0
        << "1 frames found in more than one input" << 0;
    QTest::newRow("no output named") << "d.txt" << good << QStringList{"d.txt", "--no-o"} << 2
                                     << "report needs -o FILE.html" << -1;
    QTest::newRow("gap of no length")
        << "f.txt" << good << QStringList{"f.txt", "--gap", "0"} << 2 << "--gap must be 1 to" << -1;
    QTest::newRow("unknown language") << "e.txt" << good << QStringList{"e.txt", "--lang", "de"}
                                      << 2 << "--lang must be cn or en" << -1;
    QTest::newRow("unknown colour scale")
        << "g.txt" << good << QStringList{"g.txt", "--scale", "sqrt"} << 2
        << "--scale must be log or linear, not 'sqrt'" << -1;
}

void ReportTest::badInput()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, arguments);
    QFETCH(int, unreadable);
    QTemporaryDir work;
    QVERIFY(writeFile(work.filePath(file), text));
    QStringList all = QStringList{"report"} + arguments;
    if (all.removeAll("--no-o") == 0)
        all << "-o"
            << "page.html";
    all << "--json"
        << "summary.json";
    const Run run = runCli(all, work.path());
    QVERIFY(run.finished);
    QTEST(run.status, "status");
    QFETCH(QString, said);
    QVERIFY2(run.err.contains(said.toUtf8()), run.err.constData());
    if (unreadable < 0) {
        QVERIFY(!QFile::exists(work.filePath("page.html")));
        return;
    }
    const QJsonObject summary = embeddedSummary(readFile(work.filePath("page.html")));
    QCOMPARE(summary.value("unreadableLines").toInt(), unreadable);
    QCOMPARE(summary.value("reports").toInt(), 1);
}

void ReportTest::languageOfThePage_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("lang");

    QTest::newRow("no configuration: Chinese") << QByteArray() << QStringList() << QByteArray("zh");
    QTest::newRow("index 1: English")
        << QByteArray("[language]\nindex=1\n") << QStringList() << QByteArray("en");
    QTest::newRow("index 0: Chinese")
        << QByteArray("[language]\nindex=0\n") << QStringList() << QByteArray("zh");
    QTest::newRow("--lang wins") << QByteArray("[language]\nindex=1\n")
                                 << QStringList{"--lang", "cn"} << QByteArray("zh");
}

void ReportTest::languageOfThePage()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, lang);
    QTemporaryDir work;
    QVERIFY(writeFile(work.filePath("s.log"),
                      "[2026-03-01 10:00:00.000] RecvData:FF EE DD 00 01 07 07 DD EE FF 00\n"));
    if (!config.isEmpty())
        QVERIFY(writeFile(work.filePath("ZPR_conf.ini"), config));
    RUN_OK(runCli(QStringList{"report", "s.log", "-o", "page.html"} + arguments, work.path()));
    const QByteArray page = readFile(work.filePath("page.html"));
    QVERIFY(page.contains(QByteArray("<html lang=\"" + lang + "\">")));
    QVERIFY(page.contains(lang == "en" ? QByteArray("Target reports")
                                       : QString("目标报告数").toUtf8()));
}

void ReportTest::timesCarryTheirOffset_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<qint64>("durationMs");

    QTest::newRow("UTC") << QByteArray("UTC") << "2026-03-01 10:00:00.000"
                         << "2026-03-01 10:02:00.500"
                         << "2026-03-01T10:00:00.000+00:00"
                         << "2026-03-01T10:02:00.500+00:00" << 120500LL;
    QTest::newRow("half an hour east") << QByteArray("Asia/Kolkata") << "2026-03-01 10:00:00.000"
                                       << "2026-03-01 10:00:01.000"
                                       << "2026-03-01T10:00:00.000+05:30"
                                       << "2026-03-01T10:00:01.000+05:30" << 1000LL;
    // The clocks go forward at 02:00: an hour of the wall clock that never was.
    QTest::newRow("across a change to summer time")
        << QByteArray("Europe/Berlin") << "2026-03-29 01:59:00.000"
        << "2026-03-29 03:01:00.000"
        << "2026-03-29T01:59:00.000+01:00"
        << "2026-03-29T03:01:00.000+02:00" << 120000LL;
}

void ReportTest::timesCarryTheirOffset()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, firstLine);
    QFETCH(QString, lastLine);
    QTemporaryDir work;
    const QByteArray report = " RecvData:FF EE DD 00 01 07 07 DD EE FF 00\n";
    QVERIFY(writeFile(work.filePath("s.log"), '[' + firstLine.toLatin1() + ']' + report + '[' +
                                                  lastLine.toLatin1() + ']' + report));
    QProcess process;
    process.setWorkingDirectory(work.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TZ", QString::fromLatin1(zone));
    process.setProcessEnvironment(environment);
    process.start(QString::fromLocal8Bit(Cli),
                  {"report", "s.log", "-o", "page.html", "--json", "s.json"});
    QVERIFY(process.waitForFinished(RunTimeoutMs));
    QCOMPARE(process.exitCode(), 0);
    const QJsonObject summary = QJsonDocument::fromJson(readFile(work.filePath("s.json"))).object();
    QTEST(summary.value("first").toString(), "first");
    QTEST(summary.value("last").toString(), "last");
    QTEST(qint64(summary.value("durationMs").toDouble()), "durationMs");
    QCOMPARE(summary.value("reports").toInt(), 2);
}

// `targets --log --record` writes the same frames to both files: given together they are one
// session, each frame counted once, and told.
void ReportTest::logWithItsRecording()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    {
        SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "2", "--seed", "5"});
        QVERIFY(sim.isReady());
        RUN_OK(
            runCli({"targets", sim.devicePath(), "--count", "60", "--log", "--record", "rec.txt"},
                   work.path()));
    }
    const QList<Report> rows = reportsOf(runCli({"log2csv", "rec.txt"}, work.path()).out);
    QVERIFY(rows.size() >= 60);
    const Run both =
        runCli({"report", "log", "rec.txt", "-o", "page.html", "--json", "both.json"}, work.path());
    RUN_OK(both);
    const QJsonObject summary =
        QJsonDocument::fromJson(readFile(work.filePath("both.json"))).object();
    QCOMPARE(summary.value("reports").toInt(), rows.size());
    QCOMPARE(summary.value("backwardStepCount").toInt(), 0);
    const int shared = summary.value("framesInMoreThanOneInput").toInt();
    QVERIFY2(shared >= rows.size(), qPrintable(QString::number(shared)));
    QVERIFY2(both.err.contains(
                 QByteArray(QByteArray::number(shared) + " frames found in more than one input")),
             both.err.constData());
    QCOMPARE(summary.value("events").toObject().value("portOpened").toInt(), 1);
}

void ReportTest::picturesWrittenAlone()
{
    // A five-day folder in Berlin's time, each picture written alone as PNG and SVG.
    QTemporaryDir work;
    QVERIFY(writeFile(work.filePath("log/20261024/logfile_0.txt"), fiveDays()));
    RUN_OK(runCli({"report", "log", "-o", "page.html", "--lang", "en", "--scale", "log", "--images",
                   "pictures"},
                  work.path(), "Europe/Berlin"));
    RUN_OK(runCli({"report", "log", "-o", "linear.html", "--lang", "en", "--images", "linear"},
                  work.path(), "Europe/Berlin"));
    const QStringList names{"density",
                            "occupancy-area1",
                            "occupancy-area2",
                            "occupancy-area3",
                            "targets",
                            "occupancy-hourly-room",
                            "occupancy-hourly-area1",
                            "occupancy-hourly-area2",
                            "occupancy-hourly-area3",
                            "report-rate",
                            "link-health",
                            "events"};
    for (const QString& name : names) {
        const QByteArray png = readFile(work.filePath("pictures/" + name + ".png"));
        const QByteArray svg = readFile(work.filePath("pictures/" + name + ".svg"));
        QVERIFY2(png.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(name));
        QVERIFY2(svg.contains("<svg"), qPrintable(name));
        const QString texts = svgTexts(svg);
        if (name == "density") {
            for (const char* label : {"x (m)", "y (m)", "(log scale)", "target points per cell"})
                QVERIFY2(texts.contains(label), qPrintable(texts));
            continue;
        }
        if (name.startsWith("occupancy-hourly-")) {
            // The folder holds no target-in-area report: the strip says so, hours still named.
            QVERIFY2(texts.contains("|no data|0|2|4|"), qPrintable(name + ": " + texts));
            QVERIFY2(texts.contains("|hour of day (local time)|"), qPrintable(texts));
            continue;
        }
        // Round days, each date once, and the offset on both sides of the change.
        QVERIFY2(texts.contains("|2026-10-25|2026-10-26|UTC+01:00|2026-10-27|2026-10-28|"
                                "2026-10-29|"),
                 qPrintable(name + ": " + texts));
        QVERIFY2(texts.contains("Time (UTC+02:00, UTC+01:00)"), qPrintable(texts));
        QVERIFY2(!texts.contains(QRegularExpression("\\d\\d:\\d\\d:\\d\\d")), qPrintable(texts));
    }
    QCOMPARE(QDir(work.filePath("pictures")).entryList(QDir::Files).size(), 2 * names.size());
    // The colour scale changes the map and nothing else.
    QVERIFY(readFile(work.filePath("pictures/density.png")) !=
            readFile(work.filePath("linear/density.png")));
    QCOMPARE(readFile(work.filePath("pictures/events.png")),
             readFile(work.filePath("linear/events.png")));
}

QTEST_GUILESS_MAIN(ReportTest)
#include "tst_report.moc"
