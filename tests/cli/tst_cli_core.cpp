// The pure pieces of rv7350: frames gathered from the link's reassembly, target
// reports turned into lines, the recorded lines, log files turned into rows, and the
// window's configuration as the companion takes it.

#include "Config.h"
#include "Configuration.h"
#include "ExitStatus.h"
#include "FrameCodec.h"
#include "FrameCollector.h"
#include "LinkLog.h"
#include "Log2Csv.h"
#include "LogReader.h"
#include "LogStamp.h"
#include "TargetTable.h"
#include "ToolLog.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <optional>

#include <random>

Q_DECLARE_METATYPE(TargetTable::Format)

namespace {

QByteArray targetReport(const QByteArray& pairs)
{
    return codec::buildFrame(codec::TargetReport, pairs);
}

QByteArray areaReport(char a, char b, char c)
{
    QByteArray payload;
    payload.append(a).append(b).append(c);
    return codec::buildFrame(codec::TargetAreaReport, payload);
}

/// Every frame the collector gives for `stream` cut into the pieces `cuts` chooses.
QList<QByteArray> collect(const QByteArray& stream, const std::function<int()>& cuts)
{
    FrameCollector collector;
    QList<QByteArray> frames;
    for (int pos = 0; pos < stream.size();) {
        const int n = std::min(cuts(), int(stream.size()) - pos);
        frames += collector.feed(stream.mid(pos, n)).frames;
        pos += n;
    }
    return frames;
}

/// Writes `ini` as the configuration file of `dir`; no file at all when it is empty.
bool storeConfiguration(const QTemporaryDir& dir, const QByteArray& ini)
{
    if (ini.isEmpty())
        return true;
    QFile file(dir.filePath("ZPR_conf.ini"));
    return file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size();
}

/// The stamp of a local wall-clock time given as milliseconds counted as if it were UTC, so
/// that times a zone's clock skips can be written too (a log from another machine holds
/// them).
QByteArray wallStamp(qint64 wall)
{
    const QDateTime clock = QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC);
    logstamp::Fields fields;
    fields.year = clock.date().year();
    fields.month = clock.date().month();
    fields.day = clock.date().day();
    fields.hour = clock.time().hour();
    fields.minute = clock.time().minute();
    fields.second = clock.time().second();
    fields.millisecond = clock.time().msec();
    char text[2 * logstamp::kHalfCapacity];
    std::size_t size = logstamp::writeUpToSeconds(text, sizeof text, fields);
    size +=
        logstamp::writeMillisecondsAndClose(text + size, sizeof text - size, fields.millisecond);
    return QByteArray(text, int(size));
}

/// A log folder of `files` files in day folders, `reads` reads from `wall` on at random
/// steps: target reports of 0 to 4 targets over the whole byte range, occupancy reports
/// after some of them or alone, frames cut across two reads, spoilt checksums, the port
/// opened again (sometimes inside a frame), and the link's other lines between.
QStringList writeLogFolder(const QString& root, qint64 wall, int reads, int files)
{
    std::mt19937 random(7350);
    const auto below = [&random](int n) { return int(random() % unsigned(n)); };
    QByteArray held; // the second half of a frame cut across two reads
    QStringList written;
    for (int f = 0; f < files; ++f) {
        const QString day = QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC).toString("yyyyMMdd");
        QDir().mkpath(root + '/' + day);
        const QString path = QStringLiteral("%1/%2/logfile_%3.txt").arg(root, day).arg(f);
        QByteArray text;
        for (int r = 0; r < reads / files; ++r) {
            wall += 1 + below(4000);
            const QByteArray stamp = wallStamp(wall);
            if (below(200) == 0) {
                text += stamp + linklog::openedText("/dev/ttyUSB0", 115200, true).toUtf8() + '\n';
                if (below(2) == 0)
                    held.clear();
            }
            QByteArray bytes = held;
            held.clear();
            if (below(8) != 0) {
                QByteArray pairs;
                for (int k = below(5) * 2; k > 0; --k)
                    pairs += char(below(256));
                QByteArray report = targetReport(pairs);
                if (below(50) == 0)
                    report[report.size() - 4] = char(report.at(report.size() - 4) + 1);
                bytes += report;
            }
            if (below(3) != 0)
                bytes += areaReport(char(below(2)), char(below(2)), char(below(2)));
            if (!bytes.isEmpty() && below(10) == 0) {
                const int cut = 1 + below(int(bytes.size()));
                held = bytes.mid(cut);
                bytes = bytes.left(cut);
            }
            if (bytes.isEmpty())
                continue;
            text += stamp + linklog::receivedText(bytes) + '\n';
            text += stamp + "start parse one frame.\n";
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return {};
        written << path;
    }
    return written;
}

/// The rows of the inputs as a plain reading gives them: line by line, each stamp a local
/// time, each number formatted on its own, a report taking the occupancy that follows it in
/// its read, else the latest before it.
QByteArray plainRows(const QStringList& inputs, TargetTable::Format format)
{
    const bool csv = format == TargetTable::Format::Csv;
    linklog::LogReader reader(inputs);
    FrameCollector collector;
    linklog::Line line;
    QByteArray rows;
    bool started = false;
    int reports = 0;
    std::optional<int> bits;
    while (reader.next(line)) {
        if (!started && csv)
            rows += "time,report,target,x_m,y_m,areas\n";
        started = true;
        if (line.kind == linklog::Line::Kind::PortOpened)
            collector.clear();
        if (line.kind != linklog::Line::Kind::Received)
            continue;
        struct Report
        {
            int number;
            QList<QPointF> targets;
            std::optional<int> bits;
            bool own;
        };
        QList<Report> read;
        for (const QByteArray& frame : collector.feed(line.bytes).frames) {
            const codec::Message message = codec::decode(frame);
            if (const auto* occupancy = std::get_if<codec::AreaOccupancy>(&message)) {
                bits = static_cast<unsigned char>(occupancy->flags);
                if (!read.isEmpty() && !read.last().own) {
                    read.last().bits = bits;
                    read.last().own = true;
                }
            } else if (const auto* list = std::get_if<codec::TargetList>(&message)) {
                read.append(Report{++reports, list->points(), bits, false});
            }
        }
        const QByteArray time =
            logstamp::isoText(line.time.toMSecsSinceEpoch(), line.time.offsetFromUtc()).toUtf8();
        for (const Report& report : read) {
            for (int i = 0; i < report.targets.size(); ++i) {
                const QByteArray x = QByteArray::number(report.targets.at(i).x(), 'f', 1);
                const QByteArray y = QByteArray::number(report.targets.at(i).y(), 'f', 1);
                const QByteArray areas =
                    report.bits ? QByteArray::number(*report.bits) : QByteArray(csv ? "" : "null");
                if (csv) {
                    rows += time + ',' + QByteArray::number(report.number) + ',' +
                            QByteArray::number(i + 1) + ',' + x + ',' + y + ',' + areas + '\n';
                } else {
                    rows += "{\"time\":\"" + time +
                            "\",\"report\":" + QByteArray::number(report.number) +
                            ",\"target\":" + QByteArray::number(i + 1) + ",\"x_m\":" + x +
                            ",\"y_m\":" + y + ",\"areas\":" + areas + "}\n";
                }
            }
        }
    }
    return rows;
}

const QDateTime kTime = QDateTime::fromString("2026-12-18 10:00:00.250", "yyyy-MM-dd HH:mm:ss.zzz");

} // namespace

class CliCoreTest : public QObject
{
    Q_OBJECT

private slots:
    void collectedFramesDoNotDependOnChunks();
    void collectorReportsPerChunk_data();
    void collectorReportsPerChunk();
    void clearDropsWhatIsHeld();
    void initTestCase();
    void targetLines();
    void occupancyOfTheSameRead_data();
    void occupancyOfTheSameRead();
    void gapLines();
    void recordedLines();
    void logToTable_data();
    void logToTable();
    void logToTableAsAPlainReadingGivesIt_data();
    void logToTableAsAPlainReadingGivesIt();
    void manualPageListsEveryExitStatus();
    void manualPagesCarryTheBuildsVersion();
    void configurationAsTheWindowReadsIt_data();
    void configurationAsTheWindowReadsIt();
    void configurationWrittenAsTheWindowWritesIt();
    void axisRangeAsStored_data();
    void axisRangeAsStored();
    void workingFolderAsTheLauncherChoosesIt_data();
    void workingFolderAsTheLauncherChoosesIt();
};

void CliCoreTest::collectedFramesDoNotDependOnChunks()
{
    // A bad checksum still comes out: verifying is left to the caller.
    QByteArray badChecksum = targetReport(QByteArray::fromHex("0102"));
    badChecksum[badChecksum.size() - 4] = char(0x55);
    const QList<QByteArray> frames = {
        targetReport(QByteArray::fromHex("0514F422")), areaReport(1, 0, 1), badChecksum,
        codec::buildFrame(codec::QueryAreas, QByteArray(30, 0)), targetReport(QByteArray())};
    QByteArray stream = QByteArray::fromHex("0011EE"); // junk that is no header
    for (const QByteArray& frame : frames)
        stream += frame + QByteArray::fromHex("DD");

    const QList<QByteArray> whole = collect(stream, [&] { return int(stream.size()); });
    QCOMPARE(whole, frames);
    QCOMPARE(collect(stream, [] { return 1; }), frames);
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round)
        QCOMPARE(collect(stream, [&] { return 1 + int(random() % 23); }), frames);
}

void CliCoreTest::collectorReportsPerChunk_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("frameCounts");
    QTest::addColumn<QList<bool>>("overruns");
    QTest::addColumn<QByteArray>("held");

    const QByteArray empty = targetReport(QByteArray());
    QCOMPARE(empty.size(), 10);
    const QByteArray longFrame = targetReport(QByteArray(127, 0x01));
    QCOMPARE(longFrame.size(), 137);
    const QByteArray junk(128, 0x11);

    QTest::newRow("ten bytes wait, even as a complete frame")
        << QList<QByteArray>{empty, empty} << QList<int>{0, 2} << QList<bool>{false, false}
        << QByteArray();
    QTest::newRow("128 bytes without a header are kept")
        << QList<QByteArray>{junk} << QList<int>{0} << QList<bool>{false} << junk;
    QTest::newRow("one more is an unreadable stream, said once")
        << QList<QByteArray>{junk, "\x11", "\x11"} << QList<int>{0, 0, 0}
        << QList<bool>{false, true, false} << QByteArray("\x11");
    QTest::newRow("a long frame is waited for beyond 128 bytes")
        << QList<QByteArray>{longFrame.left(136), longFrame.mid(136)} << QList<int>{0, 1}
        << QList<bool>{false, false} << QByteArray();
    QTest::newRow("frames, then too much without a header")
        << QList<QByteArray>{longFrame + QByteArray(129, 0x22)} << QList<int>{1}
        << QList<bool>{true} << QByteArray();
    // The bytes consumed by a frame are not held, though the link drops them only later.
    QTest::newRow("held starts after the last frame")
        << QList<QByteArray>{empty + longFrame.left(20), longFrame.mid(20, 30)} << QList<int>{1, 0}
        << QList<bool>{false, false} << longFrame.left(50);
}

void CliCoreTest::collectorReportsPerChunk()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, frameCounts);
    QFETCH(QList<bool>, overruns);
    QFETCH(QByteArray, held);

    FrameCollector collector;
    for (int k = 0; k < chunks.size(); ++k) {
        const FrameCollector::Result result = collector.feed(chunks.at(k));
        QCOMPARE(result.frames.size(), frameCounts.at(k));
        QCOMPARE(result.overrun, overruns.at(k));
    }
    QCOMPARE(collector.held(), held);
}

void CliCoreTest::clearDropsWhatIsHeld()
{
    // log2csv clears where the log says the port was opened: a frame cut there is lost,
    // and the next one is found from the start.
    const QByteArray report = targetReport(QByteArray::fromHex("0514F422"));
    FrameCollector collector;
    QCOMPARE(collector.feed(report + report.left(12)).frames.size(), 1);
    collector.clear();
    QVERIFY(collector.held().isEmpty());
    const FrameCollector::Result result = collector.feed(report.mid(12) + report);
    QCOMPARE(result.frames, QList<QByteArray>{report});
    QVERIFY(!result.overrun);
    QVERIFY(collector.held().isEmpty());
}

void CliCoreTest::initTestCase()
{
    // A zone of fixed offset with minutes, so that the times below hold on any machine.
    qputenv("TZ", "XYZ-5:30");
    tzset();
}

void CliCoreTest::targetLines()
{
    TargetTable csv(TargetTable::Format::Csv);
    QCOMPARE(csv.header(), QByteArray("time,report,target,x_m,y_m,areas\n"));
    // Two targets, (0.5, 2.0) and (-1.2, 3.4); no area report yet.
    csv.add(targetReport(QByteArray::fromHex("0514F422")), kTime);
    QCOMPARE(csv.endRead(), QList<QByteArray>({"2026-12-18T10:00:00.250+05:30,1,1,0.5,2.0,\n",
                                               "2026-12-18T10:00:00.250+05:30,1,2,-1.2,3.4,\n"}));
    csv.add(areaReport(1, 2, 1), kTime);
    QVERIFY(csv.endRead().isEmpty());
    // The odd last byte is ignored; the bits are those of the latest area report.
    csv.add(targetReport(QByteArray::fromHex("7F8003")), kTime);
    QCOMPARE(csv.endRead(),
             QList<QByteArray>({"2026-12-18T10:00:00.250+05:30,2,1,12.7,-12.8,5\n"}));
    // An empty report counts, with no line; a spoilt one neither counts nor prints.
    csv.add(targetReport(QByteArray()), kTime);
    QByteArray spoilt = targetReport(QByteArray::fromHex("0101"));
    spoilt[spoilt.size() - 4] = char(spoilt.at(spoilt.size() - 4) + 1);
    csv.add(spoilt, kTime);
    csv.add(codec::buildFrame(codec::QueryAreas, QByteArray(30, 0)), kTime);
    QVERIFY(csv.endRead().isEmpty());
    QCOMPARE(csv.reports(), 3);

    TargetTable json(TargetTable::Format::Json);
    QVERIFY(json.header().isEmpty());
    json.add(targetReport(QByteArray::fromHex("0514")), kTime);
    QCOMPARE(json.endRead(),
             QList<QByteArray>({"{\"time\":\"2026-12-18T10:00:00.250+05:30\",\"report\":1,"
                                "\"target\":1,\"x_m\":0.5,\"y_m\":2.0,\"areas\":null}\n"}));
}

void CliCoreTest::occupancyOfTheSameRead_data()
{
    // Reads of frames: 'R' a target report (one target), '1'..'7' a target-in-area report
    // with those bits; the areas column of each report's row, in order.
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("areas");
    QTest::newRow("area after its report") << QStringList{"R1"} << QStringList{"1"};
    QTest::newRow("area in the next read belongs to the next report")
        << QStringList{"R", "2R"} << QStringList{"", "2"};
    QTest::newRow("no area report: the latest before")
        << QStringList{"R4", "R"} << QStringList{"4", "4"};
    QTest::newRow("backlog of two cycles in one read")
        << QStringList{"R1R2"} << QStringList{"1", "2"};
    QTest::newRow("second area report of a read is not the next one's")
        << QStringList{"R13", "R"} << QStringList{"1", "3"};
}

void CliCoreTest::occupancyOfTheSameRead()
{
    QFETCH(QStringList, reads);
    QFETCH(QStringList, areas);
    TargetTable table(TargetTable::Format::Csv);
    QStringList seen;
    for (const QString& read : reads) {
        for (const QChar c : read) {
            if (c == QLatin1Char('R')) {
                table.add(targetReport(QByteArray::fromHex("0102")), kTime);
            } else {
                const int bits = c.digitValue();
                table.add(areaReport(bits & 1, (bits >> 1) & 1, (bits >> 2) & 1), kTime);
            }
        }
        for (const QByteArray& line : table.endRead())
            seen << QString::fromLatin1(line.trimmed()).section(',', 5);
    }
    QCOMPARE(seen, areas);
}

void CliCoreTest::gapLines()
{
    const QDateTime end = kTime.addSecs(3);
    QCOMPARE(TargetTable(TargetTable::Format::Json).gap(kTime, end, "say \"bye\""),
             QByteArray("{\"gap\":{\"start\":\"2026-12-18T10:00:00.250+05:30\",\"end\":"
                        "\"2026-12-18T10:00:03.250+05:30\",\"reason\":\"say \\\"bye\\\"\"}}\n"));
    QCOMPARE(TargetTable::gapNote(kTime, end, "lost, %1 \"twice\""),
             QString("gap from 2026-12-18T10:00:00.250+05:30 to 2026-12-18T10:00:03.250+05:30: "
                     "lost, %1 \"twice\""));
}

void CliCoreTest::recordedLines()
{
    QCOMPARE(toollog::openedLine(kTime, "/dev/ttyUSB0", 9600),
             QByteArray("[2026-12-18 10:00:00.250] serial port:/dev/ttyUSB0,Buadrate\xEF\xBC\x9A"
                        "9600, result:OK\n"));
    QCOMPARE(toollog::receivedLine(kTime, QByteArray::fromHex("FFEE")),
             QByteArray("[2026-12-18 10:00:00.250] RecvData:FF EE \n"));
}

void CliCoreTest::manualPageListsEveryExitStatus()
{
    QFile page(RV7350_MANDIR "/rv7350.1");
    QVERIFY2(page.open(QIODevice::ReadOnly), "rv7350.1");
    const QString text = QString::fromUtf8(page.readAll());
    const int start = text.indexOf(".SH EXIT STATUS\n");
    QVERIFY(start >= 0);
    const int end = text.indexOf("\n.SH ", start + 1);
    const QStringList lines = text.mid(start, end - start).split('\n');
    QList<int> listed;
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines.at(i) == ".TP" && lines.at(i + 1).startsWith(".B "))
            listed << lines.at(i + 1).mid(3).toInt();
    QList<int> table;
    for (const exitstatus::Description& d : exitstatus::kDescriptions)
        table << d.status;
    // The help prints the table; the manual page must tell the same statuses.
    QCOMPARE(listed, table);
}

void CliCoreTest::manualPagesCarryTheBuildsVersion()
{
    // The pages are written by hand; the programs take their version from the build.
    for (const char* name : {"rv7350.1", "rv7350-sim.1", "rv7350-tool.1"}) {
        QFile page(QStringLiteral(RV7350_MANDIR "/") + name);
        QVERIFY2(page.open(QIODevice::ReadOnly), name);
        const QByteArray header = page.readLine();
        QVERIFY2(header.startsWith(".TH ") && header.contains(" " RV7350_VERSION "\""),
                 header.constData());
    }
}

void CliCoreTest::logToTable_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QString>("said");
    const QByteArray report = targetReport(QByteArray::fromHex("0514")).toHex(' ').toUpper();
    const QByteArray area = areaReport(1, 0, 0).toHex(' ').toUpper();
    QTest::newRow("rows, with the area of the same read")
        << QByteArray("[2026-12-18 10:00:00.250] RecvData:" + report + ' ' + area + " \n") << 0
        << QByteArray("time,report,target,x_m,y_m,areas\n"
                      "2026-12-18T10:00:00.250+05:30,1,1,0.5,2.0,1\n")
        << QString();
    QTest::newRow("log lines without rows: the header")
        << QByteArray("[2026-12-18 10:00:00.250] comm open failed\n") << 0
        << QByteArray("time,report,target,x_m,y_m,areas\n") << QString();
    QTest::newRow("no log lines: nothing out") << QByteArray("time,report,target\n1,2,3\n") << 6
                                               << QByteArray() << QString("holds no log lines");
    QTest::newRow("unreadable lines are told")
        << QByteArray("junk\n[2026-12-18 10:00:00.250] SendData:FF \n") << 0
        << QByteArray("time,report,target,x_m,y_m,areas\n")
        << QString("skipped unreadable lines: 1 (0 of them");
}

void CliCoreTest::logToTable()
{
    QFETCH(QByteArray, log);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath("in.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(log);
    file.close();
    QByteArray written;
    QStringList told;
    const auto write = [&written](const QByteArray& text) {
        written += text;
        return true;
    };
    const auto say = [&told](const QString& text) { told << text; };
    QCOMPARE(runLogToTable({path}, TargetTable::Format::Csv, write, say), status);
    QCOMPARE(written, out);
    if (said.isEmpty())
        QVERIFY2(told.isEmpty(), qPrintable(told.join('\n')));
    else
        QVERIFY2(told.join('\n').contains(said), qPrintable(told.join('\n')));
    if (status != 0)
        QVERIFY(told.join('\n').contains(path));

    // A missing input fails before anything is written, even after a good one.
    written.clear();
    told.clear();
    QCOMPARE(
        runLogToTable({path, dir.filePath("missing.txt")}, TargetTable::Format::Csv, write, say),
        6);
    QVERIFY(written.isEmpty());
    QVERIFY(told.join('\n').contains("missing.txt"));
}

void CliCoreTest::logToTableAsAPlainReadingGivesIt_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("start"); // the first stamp's wall clock, about
    QTest::addColumn<TargetTable::Format>("format");
    QTest::addColumn<QList<QByteArray>>("offsets"); // that the rows must show
    const auto csv = TargetTable::Format::Csv;
    QTest::newRow("a fixed zone") << QByteArray("XYZ-5:30") << "2026-12-18T22:00:00" << csv
                                  << QList<QByteArray>{"+05:30,"};
    QTest::newRow("JSON lines") << QByteArray("XYZ-5:30") << "2026-12-18T22:00:00"
                                << TargetTable::Format::Json << QList<QByteArray>{"+05:30\""};
    // The clock skips 02:00 to 03:00: stamps in that hour are no time the zone shows.
    QTest::newRow("clock forward") << QByteArray("Europe/Berlin") << "2026-03-29T00:00:00" << csv
                                   << QList<QByteArray>{"+01:00,", "+02:00,"};
    // 02:00 to 03:00 comes twice.
    QTest::newRow("clock back") << QByteArray("Europe/Berlin") << "2026-10-25T00:00:00" << csv
                                << QList<QByteArray>{"+01:00,", "+02:00,"};
    // Half an hour back at 02:00, inside an hour.
    QTest::newRow("a change of half an hour")
        << QByteArray("Australia/Lord_Howe") << "2026-04-05T00:00:00" << csv
        << QList<QByteArray>{"+10:30,", "+11:00,"};
    QTest::newRow("across the epoch") << QByteArray("UTC0") << "1969-12-31T22:00:00" << csv
                                      << QList<QByteArray>{"1969-12-31T23:", "1970-01-01T0"};
}

// The rows of a large folder, made without a time-zone lookup per stamp and without an
// allocation per row, are byte for byte those of a plain line-by-line reading.
void CliCoreTest::logToTableAsAPlainReadingGivesIt()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, start);
    QFETCH(TargetTable::Format, format);
    QFETCH(QList<QByteArray>, offsets);
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const auto restore = qScopeGuard([&before] {
        qputenv("TZ", before);
        tzset();
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Wall-clock milliseconds: the time read as if it were UTC.
    const qint64 wall = QDateTime::fromString(start + 'Z', Qt::ISODate).toMSecsSinceEpoch();
    const QStringList files = writeLogFolder(dir.filePath("log"), wall, 12000, 5);
    QCOMPARE(files.size(), 5);
    QByteArray written;
    QStringList told;
    const auto write = [&written](const QByteArray& text) {
        written += text;
        return true;
    };
    const auto say = [&told](const QString& text) { told << text; };
    QCOMPARE(runLogToTable({dir.filePath("log")}, format, write, say), exitstatus::kOk);
    QVERIFY2(told.isEmpty(), qPrintable(told.join('\n')));
    const QByteArray expected = plainRows(files, format);
    QVERIFY(expected.count('\n') > 10000);
    for (const QByteArray& offset : offsets)
        QVERIFY2(expected.contains(offset), offset.constData());
    if (written != expected) {
        const QList<QByteArray> got = written.split('\n');
        const QList<QByteArray> want = expected.split('\n');
        for (int i = 0; i < std::min(got.size(), want.size()); ++i)
            QCOMPARE(got.at(i), want.at(i));
        QCOMPARE(got.size(), want.size());
    }
}

void CliCoreTest::configurationAsTheWindowReadsIt_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no file at all
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("language");
    QTest::newRow("no file") << QByteArray() << "" << 9600 << 0;
    QTest::newRow("stored by the window")
        << QByteArray("[comm]\nport=/dev/ttyUSB1\nbaudrate=57600\n[language]\nindex=1\n")
        << "/dev/ttyUSB1" << 57600 << 1;
    QTest::newRow("no baud rate stored")
        << QByteArray("[comm]\nport=ttyACM0\n") << "ttyACM0" << 9600 << 0;
    // The window's list has no such item and keeps its first one.
    QTest::newRow("a rate the module lacks")
        << QByteArray("[comm]\nbaudrate=1234\n") << "" << 2400 << 0;
    QTest::newRow("no number") << QByteArray("[comm]\nbaudrate=fast\n") << "" << 2400 << 0;
    // The window's rate box matches a stored text exactly: a number written otherwise is
    // no item of it.
    QTest::newRow("blank before the rate")
        << QByteArray("[comm]\nbaudrate=\" 57600\"\n") << "" << 2400 << 0;
    QTest::newRow("leading zero") << QByteArray("[comm]\nbaudrate=057600\n") << "" << 2400 << 0;
    QTest::newRow("plus sign") << QByteArray("[comm]\nbaudrate=+57600\n") << "" << 2400 << 0;
    QTest::newRow("empty rate") << QByteArray("[comm]\nbaudrate=\n") << "" << 2400 << 0;
    QTest::newRow("the last rate") << QByteArray("[comm]\nbaudrate=921600\n") << "" << 921600 << 0;
    // The companion takes the port without blanks around it; the language as a number.
    QTest::newRow("port with blanks, language 7")
        << QByteArray("[comm]\nport=\" /dev/ttyS0 \"\n[language]\nindex=7\n") << "/dev/ttyS0"
        << 9600 << 7;
    QTest::newRow("language no number") << QByteArray("[language]\nindex=en\n") << "" << 9600 << 0;
}

void CliCoreTest::configurationAsTheWindowReadsIt()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, port);
    QFETCH(int, baud);
    QFETCH(int, language);
    QTemporaryDir dir;
    QVERIFY(storeConfiguration(dir, ini));
    const companion::Configuration c = companion::readConfiguration(dir.path());
    QCOMPARE(c.folder, dir.path());
    QCOMPARE(c.port, port);
    QCOMPARE(c.baud, baud);
    QCOMPARE(c.languageIndex, language);
}

// What the window stores is what the next window and the companion read, in the file's
// sections and key names.
void CliCoreTest::configurationWrittenAsTheWindowWritesIt()
{
    QTemporaryDir dir;
    {
        QSettings settings(config::fileIn(dir.path()), QSettings::IniFormat);
        config::setComm(settings, "/dev/ttyUSB1", "57600");
        config::setAxisTexts(settings, {"-3", "4", "1", "6"});
        config::setLanguageIndex(settings, 1);
    }
    QFile file(dir.filePath("ZPR_conf.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char* line : {"[comm]\n", "port=/dev/ttyUSB1\n", "baudrate=57600\n", "[XYAXIS]\n",
                             "X1=-3\n", "X2=4\n", "Y1=1\n", "Y2=6\n", "[language]\n", "index=1\n"})
        QVERIFY2(text.contains(line), text.constData());
    QCOMPARE(text.count('='), 7);

    const companion::Configuration c = companion::readConfiguration(dir.path());
    QCOMPARE(c.port, QString("/dev/ttyUSB1"));
    QCOMPARE(c.baud, 57600);
    QCOMPARE(c.languageIndex, 1);
    const QSettings settings(config::fileIn(dir.path()), QSettings::IniFormat);
    QCOMPARE(config::axisTexts(settings), (config::AxisTexts{"-3", "4", "1", "6"}));
}

void CliCoreTest::axisRangeAsStored_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no file at all
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("whole"); // empty: not all four stored
    QTest::newRow("no file") << QByteArray() << QStringList{"-5", "5", "0", "8"} << QStringList();
    QTest::newRow("all four") << QByteArray("[XYAXIS]\nX1=-3\nX2=4\nY1=1\nY2=6\n")
                              << QStringList{"-3", "4", "1", "6"}
                              << QStringList{"-3", "4", "1", "6"};
    QTest::newRow("Y2 missing") << QByteArray("[XYAXIS]\nX1=-3\nX2=4\nY1=1\n")
                                << QStringList{"-3", "4", "1", "8"} << QStringList();
    // A stored empty text is a stored value: the window shows it as it is.
    QTest::newRow("X1 empty") << QByteArray("[XYAXIS]\nX1=\nX2=4\nY1=1\nY2=6\n")
                              << QStringList{"", "4", "1", "6"} << QStringList{"", "4", "1", "6"};
    QTest::newRow("texts kept as written")
        << QByteArray("[XYAXIS]\nX1=1e400\nX2=nan\nY1=-0\nY2=2.50\n")
        << QStringList{"1e400", "nan", "-0", "2.50"} << QStringList{"1e400", "nan", "-0", "2.50"};
    QTest::newRow("keys of another section") << QByteArray("[comm]\nX1=1\nX2=2\nY1=3\nY2=4\n")
                                             << QStringList{"-5", "5", "0", "8"} << QStringList();
}

void CliCoreTest::axisRangeAsStored()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, whole);
    QTemporaryDir dir;
    QVERIFY(storeConfiguration(dir, ini));
    const QSettings settings(config::fileIn(dir.path()), QSettings::IniFormat);
    const config::AxisTexts texts = config::axisTexts(settings);
    QCOMPARE(QStringList(texts.begin(), texts.end()), shown);
    const std::optional<config::AxisTexts> stored = config::storedAxisTexts(settings);
    QCOMPARE(stored.has_value(), !whole.isEmpty());
    if (stored)
        QCOMPARE(QStringList(stored->begin(), stored->end()), whole);
}

void CliCoreTest::workingFolderAsTheLauncherChoosesIt_data()
{
    QTest::addColumn<QString>("rv7350Home");
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<bool>("localFile");
    QTest::addColumn<QString>("expected"); // below the test's folder
    QTest::newRow("RV7350_HOME first") << "/own"
                                       << "/data" << false << "/own";
    QTest::newRow("XDG_DATA_HOME next") << ""
                                        << "/data" << false << "/data/rv7350-tool";
    QTest::newRow("a relative XDG_DATA_HOME is ignored")
        << ""
        << "relative" << false << "/home/.local/share/rv7350-tool";
    QTest::newRow("the current folder's file wins") << "/own"
                                                    << "/data" << true << "/here";
}

void CliCoreTest::workingFolderAsTheLauncherChoosesIt()
{
    QFETCH(QString, rv7350Home);
    QFETCH(QString, xdgDataHome);
    QFETCH(bool, localFile);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QString base = QDir(root.path()).canonicalPath();
    QVERIFY(QDir().mkpath(base + "/here"));
    if (localFile) {
        QFile file(base + "/here/ZPR_conf.ini");
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString before = QDir::currentPath();
    const char* const variables[] = {"RV7350_HOME", "XDG_DATA_HOME", "HOME"};
    QList<QPair<bool, QByteArray>> saved;
    for (const char* name : variables)
        saved << qMakePair(qEnvironmentVariableIsSet(name), qgetenv(name));
    qputenv("RV7350_HOME", rv7350Home.isEmpty() ? QByteArray() : (base + rv7350Home).toUtf8());
    qputenv("XDG_DATA_HOME",
            xdgDataHome.startsWith('/') ? (base + xdgDataHome).toUtf8() : xdgDataHome.toUtf8());
    qputenv("HOME", (base + "/home").toUtf8());
    QDir::setCurrent(base + "/here");
    const QString folder = companion::workingFolder();
    QDir::setCurrent(before);
    for (int i = 0; i < saved.size(); ++i) {
        if (saved.at(i).first)
            qputenv(variables[i], saved.at(i).second);
        else
            qunsetenv(variables[i]);
    }
    QCOMPARE(folder, base + expected);
}

QTEST_GUILESS_MAIN(CliCoreTest)
#include "tst_cli_core.moc"
