// The session report's pieces without a process: log lines to events, the figures over
// events (occupancy, gaps, areas), the bounded time bins and histograms, and the page.

#include "DurationHistogram.h"
#include "FrameCodec.h"
#include "LogFeed.h"
#include "LogReader.h"
#include "ReportPage.h"
#include "ReportPictures.h"
#include "ReportTexts.h"
#include "SessionAccumulator.h"
#include "TimeBins.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using report::AreaState;
using report::Event;
using report::SessionAccumulator;

namespace {

// Two targets, (0.5, 2.0) and (-1.2, 3.4).
const QByteArray kReport = "FF EE DD 00 05 07 05 14 F4 22 36 DD EE FF ";
const QByteArray kReportHead = "FF EE DD 00 05 07 05 ";
const QByteArray kReportTail = "14 F4 22 36 DD EE FF ";
const QByteArray kReportBadSum = "FF EE DD 00 05 07 05 14 F4 22 37 DD EE FF ";
// Target-in-area report: areas 1 and 2 hold a target.
const QByteArray kInAreas12 = "FF EE DD 00 04 08 01 01 00 0A DD EE FF ";

QByteArray stamped(int second, const QByteArray& body)
{
    return QStringLiteral("[2026-03-01 10:00:%1.000] ")
               .arg(second, 2, 10, QLatin1Char('0'))
               .toLatin1() +
           body + '\n';
}

QByteArray opened(int second, int baud)
{
    return stamped(
        second,
        QStringLiteral("serial port:/dev/ttyUSB0,Buadrate：%1, result:OK").arg(baud).toUtf8());
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

/// The session that `text` makes as one log file.
bool feedText(const QByteArray& text, SessionAccumulator& session, qint64* logLines = nullptr)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("logfile_0.txt");
    if (!writeFile(path, text))
        return false;
    report::LogFeed feed(session);
    QString error;
    const bool ok = feed.feed({path}, error);
    if (logLines)
        *logLines = feed.logLines();
    session.finish();
    return ok;
}

Event at(Event::Kind kind, qint64 msecs)
{
    Event e;
    e.kind = kind;
    e.msecs = msecs;
    return e;
}

Event inArea(qint64 msecs, int bits)
{
    Event e = at(Event::Kind::TargetInArea, msecs);
    e.areaBits = bits;
    return e;
}

Event targets(qint64 msecs, int count = 1)
{
    Event e = at(Event::Kind::TargetReport, msecs);
    for (int i = 0; i < count; ++i)
        e.targets << QPointF(0.1 * i, 1.0);
    return e;
}

using Events = QList<Event>;

/// "[yyyy-MM-dd HH:mm:ss.zzz] " for a wall-clock time in ms since 1970 (as if local were UTC).
QByteArray stampedAt(qint64 wallMs, const QByteArray& body)
{
    return "[" +
           QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
               .toLatin1() +
           "] " + body + '\n';
}

/// The session that `texts` make, each as a log file of its own given as one input; the
/// frames the feed found in more than one input go to `shared`.
bool feedInputs(const QList<QByteArray>& texts, SessionAccumulator& session, qint64* shared)
{
    QTemporaryDir dir;
    QStringList paths;
    for (int k = 0; k < texts.size(); ++k) {
        paths << dir.filePath(QStringLiteral("input%1.txt").arg(k));
        if (!writeFile(paths.last(), texts.at(k)))
            return false;
    }
    report::LogFeed feed(session);
    QString error;
    const bool ok = feed.feed(paths, error);
    *shared = feed.sharedFrames();
    session.finish();
    return ok;
}

/// The page's text of `id` in English, as the page escapes it.
QByteArray englishText(report::Text id)
{
    return report::text(id, report::Language::English).toHtmlEscaped().toUtf8();
}

QByteArray englishPage(const SessionAccumulator& session)
{
    report::PageOptions options;
    options.language = report::Language::English;
    return report::pageHtml(session, options);
}

/// A steady run of one report every `periodMs` from `startMs`, opened first; the log's form
/// has a send line before the reports, a recording's has not.
QByteArray sessionText(qint64 startMs, int reports, int periodMs, bool withSendLine)
{
    QByteArray text = stampedAt(
        startMs, QStringLiteral("serial port:/dev/ttyUSB0,Buadrate：9600, result:OK").toUtf8());
    if (withSendLine)
        text += stampedAt(startMs + 1, "SendData:" + codec::hexText(codec::buildFrame(
                                                         codec::CancelAllAreas, QByteArray())));
    for (int k = 0; k < reports; ++k)
        text += stampedAt(startMs + 10 + qint64(k) * periodMs, "RecvData:" + kReport);
    return text;
}

/// A small generator of its own, so that the rows do not hang on a library's.
quint32 nextRandom(quint32& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

} // namespace

Q_DECLARE_METATYPE(Events)

class ReportCoreTest : public QObject
{
    Q_OBJECT

private slots:
    void linesBecomeEvents_data();
    void linesBecomeEvents();
    void foldersReadInNaturalOrder();
    void largeFileReadInPiecesInOrder();
    void occupancy_data();
    void occupancy();
    void gaps_data();
    void gaps();
    void areasFollowCommandsAndAnswers_data();
    void areasFollowCommandsAndAnswers();
    void timeBinsKeepTotalsInBoundedBins();
    void timeBinsTakeAnyJump_data();
    void timeBinsTakeAnyJump();
    void histogramMedian_data();
    void histogramMedian();
    void longSessionStaysBounded();
    void emptySessionSaysSo_data();
    void emptySessionSaysSo();
    void pageEscapesLogText();
    void isoTimeCarriesTheOffset_data();
    void isoTimeCarriesTheOffset();
    void areaColoursAreTheWindows_data();
    void areaColoursAreTheWindows();
    void gapsTakeTheStatedThreshold_data();
    void gapsTakeTheStatedThreshold();
    void eventListKeepsEveryKind();
    void noAreasOnlyWhenNoneWasActive_data();
    void noAreasOnlyWhenNoneWasActive();
    void dwellsShownToTheirPrecision_data();
    void dwellsShownToTheirPrecision();
    void clockJumps_data();
    void clockJumps();
    void overlappingInputsCountedOnce_data();
    void overlappingInputsCountedOnce();
    void overlapCountedOnceWhereStampsJump_data();
    void overlapCountedOnceWhereStampsJump();
    void daylightSavingNight_data();
    void daylightSavingNight();
};

void ReportCoreTest::linesBecomeEvents_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("logLines");
    QTest::addColumn<qint64>("unreadable");
    QTest::addColumn<qint64>("reports");
    QTest::addColumn<qint64>("checksum");
    QTest::addColumn<qint64>("stream");
    QTest::addColumn<qint64>("opened");
    QTest::addColumn<qint64>("closed");
    QTest::addColumn<qint64>("baud");
    QTest::addColumn<qint64>("reopen");

    QTest::newRow("one report") << stamped(1, "RecvData:" + kReport) << 1LL << 0LL << 1LL << 0LL
                                << 0LL << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("report split over two reads")
        << stamped(1, "RecvData:" + kReportHead) + stamped(1, "Last part data:" + kReportHead) +
               stamped(2, "RecvData:" + kReportTail)
        << 3LL << 0LL << 1LL << 0LL << 0LL << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("an open drops the held half")
        << stamped(1, "RecvData:" + kReportHead) + opened(2, 9600) +
               stamped(3, "RecvData:" + kReportTail)
        << 3LL << 0LL << 0LL << 0LL << 0LL << 1LL << 0LL << 0LL << 0LL;
    QTest::newRow("bad checksum, then a good report")
        << stamped(1, "RecvData:" + kReportBadSum + kReport) << 1LL << 0LL << 1LL << 1LL << 0LL
        << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("lines that do not read")
        << QByteArray("no stamp at all\n") + "[2026-13-01 10:00:00.000] RecvData:" + kReport +
               "\n" + stamped(1, "RecvData:FF EE GG") + stamped(2, "SendData:F") +
               stamped(3, "RecvData:" + kReport)
        << 3LL << 4LL << 1LL << 0LL << 0LL << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("CRLF and blank lines")
        << "\r\n" + stamped(1, "RecvData:" + kReport).replace("\n", "\r\n") + "\n"
        << 1LL << 0LL << 1LL << 0LL << 0LL << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("129 bytes without a header")
        << stamped(1, "RecvData:" + QByteArray("00 ").repeated(129)) << 1LL << 0LL << 0LL << 0LL
        << 1LL << 0LL << 0LL << 0LL << 0LL;
    // Only the baud command with the module's yes is a baud change; a reopen at another
    // rate without one (a companion run at the wrong rate) is told as such.
    QTest::newRow("loss, then reopened at another rate")
        << opened(1, 9600) + stamped(2, "comm disconnected...") + opened(3, 115200) +
               opened(4, 115200)
        << 4LL << 0LL << 0LL << 0LL << 0LL << 3LL << 1LL << 0LL << 1LL;
    const QByteArray baudCommand =
        stamped(2, "SendData:" + codec::hexText(codec::buildFrame(codec::SetBaudrate,
                                                                  codec::baudratePayload(115200))));
    const auto baudAnswer = [](int second, char result) {
        return stamped(second, "RecvData:" + codec::hexText(codec::buildFrame(
                                                 codec::SetBaudrate, QByteArray(1, result))));
    };
    QTest::newRow("baud command taken, reopened at its rate")
        << opened(1, 9600) + baudCommand + baudAnswer(3, 1) + opened(4, 115200) << 4LL << 0LL << 0LL
        << 0LL << 0LL << 2LL << 0LL << 1LL << 0LL;
    QTest::newRow("baud command refused, reopened anyway")
        << opened(1, 9600) + baudCommand + baudAnswer(3, 0) + opened(4, 115200) << 4LL << 0LL << 0LL
        << 0LL << 0LL << 2LL << 0LL << 0LL << 1LL;
    QTest::newRow("a wrong-rate reopen beside a real baud change")
        << opened(1, 9600) + baudCommand + baudAnswer(3, 1) + opened(4, 115200) + opened(5, 9600)
        << 5LL << 0LL << 0LL << 0LL << 0LL << 3LL << 0LL << 1LL << 1LL;
    QTest::newRow("an open that failed")
        << stamped(1, QStringLiteral("serial port:COM9,Buadrate：9600, result:NG").toUtf8()) +
               stamped(1, "Comm open failed.")
        << 2LL << 0LL << 0LL << 0LL << 0LL << 0LL << 0LL << 0LL << 0LL;
}

void ReportCoreTest::linesBecomeEvents()
{
    QFETCH(QByteArray, text);
    SessionAccumulator session;
    qint64 logLines = 0;
    QVERIFY(feedText(text, session, &logLines));
    QTEST(logLines, "logLines");
    QTEST(session.unreadableLines(), "unreadable");
    QTEST(session.count(Event::Kind::TargetReport), "reports");
    QTEST(session.count(Event::Kind::ChecksumFailure), "checksum");
    QTEST(session.count(Event::Kind::UnreadableStream), "stream");
    QTEST(session.count(Event::Kind::PortOpened), "opened");
    QTEST(session.count(Event::Kind::PortClosed), "closed");
    QTEST(session.count(Event::Kind::BaudChange), "baud");
    QTEST(session.count(Event::Kind::ReopenOtherRate), "reopen");
}

void ReportCoreTest::foldersReadInNaturalOrder()
{
    // A report split across two files: joined only when logfile_2 is read before
    // logfile_10, and the first day before the second.
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("log/20260301/logfile_2.txt"),
                      stamped(1, "RecvData:" + kReportHead)));
    QVERIFY(writeFile(dir.filePath("log/20260301/logfile_10.txt"),
                      stamped(2, "RecvData:" + kReportTail)));
    QVERIFY(writeFile(dir.filePath("log/20260302/logfile_0.txt"), stamped(3, "Area:0 Type:2")));
    QVERIFY(writeFile(dir.filePath("log/notes.csv"), "time,report\n"));
    linklog::LogReader reader({dir.filePath("log")});
    QVERIFY(reader.resolve());
    QCOMPARE(reader.files(), QStringList({dir.filePath("log/20260301/logfile_2.txt"),
                                          dir.filePath("log/20260301/logfile_10.txt"),
                                          dir.filePath("log/20260302/logfile_0.txt")}));
    SessionAccumulator session;
    report::LogFeed feed(session);
    QString error;
    QVERIFY2(feed.feed({dir.filePath("log")}, error), qPrintable(error));
    QCOMPARE(session.reports(), 1);
    QCOMPARE(session.mostTargets(), 2);
    QCOMPARE(feed.logLines(), 3);

    QVERIFY(!feed.feed({dir.filePath("missing")}, error));
    QVERIFY(error.contains(dir.filePath("missing")));
}

void ReportCoreTest::largeFileReadInPiecesInOrder()
{
    // More than two pieces of a file, every report split over two reads, and now and then a
    // line that does not read: the pieces are read apart but their lines taken in order.
    QByteArray text;
    qint64 reports = 0;
    qint64 broken = 0;
    for (int k = 0; text.size() < 9 * 1024 * 1024; ++k) {
        const int second = (k / 10) % 60;
        text += stamped(second, "RecvData:" + kReportHead);
        text += stamped(second, "start parse one frame.");
        text += stamped(second, "RecvData:" + kReportTail);
        ++reports;
        if (k % 5000 == 0) {
            text += "cut\n";
            ++broken;
        }
    }
    SessionAccumulator session;
    qint64 logLines = 0;
    QVERIFY(feedText(text, session, &logLines));
    QCOMPARE(session.reports(), reports);
    QCOMPARE(session.count(Event::Kind::UnreadableStream), 0);
    QCOMPARE(session.unreadableLines(), broken);
    QCOMPARE(logLines, 3 * reports);
}

void ReportCoreTest::occupancy_data()
{
    QTest::addColumn<Events>("events");
    QTest::addColumn<qint64>("occupiedMs");
    QTest::addColumn<qint64>("entries");
    QTest::addColumn<qint64>("longestMs");
    QTest::addColumn<qint64>("medianMs");

    QTest::newRow("never occupied")
        << Events{inArea(0, 0), inArea(100, 2)} << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("two dwells") << Events{inArea(0, 0),   inArea(100, 1), inArea(400, 1),
                                          inArea(500, 0), inArea(900, 3), inArea(1000, 2)}
                                << 500LL << 2LL << 400LL << 100LL;
    QTest::newRow("still occupied at the end: up to the last report")
        << Events{inArea(0, 1), targets(50), inArea(300, 1), targets(350)} << 350LL << 1LL << 350LL
        << 350LL;
    QTest::newRow("a reopened port ends the dwell at the last report")
        << Events{inArea(0, 1), inArea(200, 1), at(Event::Kind::PortOpened, 5000), inArea(5100, 1),
                  inArea(5200, 0)}
        << 300LL << 2LL << 200LL << 100LL;
    QTest::newRow("a lost port too")
        << Events{inArea(0, 1), inArea(200, 1), at(Event::Kind::PortClosed, 900)} << 200LL << 1LL
        << 200LL << 200LL;
}

void ReportCoreTest::occupancy()
{
    QFETCH(Events, events);
    SessionAccumulator session;
    for (const Event& e : events)
        session.add(e);
    session.finish();
    const report::AreaFigures& area1 = session.area(0);
    QTEST(area1.occupiedMs, "occupiedMs");
    QTEST(area1.entries, "entries");
    QTEST(area1.dwells.longest(), "longestMs");
    QTEST(area1.dwells.median(), "medianMs");
    // The timeline holds the same occupied time.
    double binned = 0;
    for (int i = 0; i < session.timeline().used(); ++i)
        binned += session.timeline().value(SessionAccumulator::OccupiedArea1, i);
    QCOMPARE(qint64(binned), area1.occupiedMs);
}

void ReportCoreTest::gaps_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<qint64>("fixedMs");
    QTest::addColumn<qint64>("thresholdMs");
    QTest::addColumn<QList<qint64>>("gapStarts");
    QTest::addColumn<QList<qint64>>("gapLengths");

    QList<qint64> steady;
    for (int k = 0; k < 20; ++k)
        steady << k * 100;
    QTest::newRow("steady") << steady << 0LL << 500LL << QList<qint64>() << QList<qint64>();
    QList<qint64> pauses = steady;
    pauses << 2400 << 2500 << 3001 << 3101 << 3200; // 500 is not above 5 x 100, 501 is
    QTest::newRow("five medians is no gap, above is")
        << pauses << 0LL << 500LL << QList<qint64>{2500} << QList<qint64>{501};
    pauses << 4000;
    QTest::newRow("threshold given") << pauses << 450LL << 450LL << QList<qint64>{1900, 2500, 3200}
                                     << QList<qint64>{500, 501, 800};
    QTest::newRow("one report") << QList<qint64>{7} << 0LL << 0LL << QList<qint64>()
                                << QList<qint64>();
}

void ReportCoreTest::gaps()
{
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, fixedMs);
    QFETCH(QList<qint64>, gapStarts);
    QFETCH(QList<qint64>, gapLengths);
    SessionAccumulator session(fixedMs);
    for (qint64 t : times)
        session.add(targets(t));
    session.finish();
    QTEST(session.gapThresholdMs(), "thresholdMs");
    QList<qint64> starts;
    QList<qint64> lengths;
    for (const report::Gap& g : session.gaps()) {
        starts << g.start.msecs;
        lengths << g.lengthMs;
    }
    QCOMPARE(starts, gapStarts);
    QCOMPARE(lengths, gapLengths);
    QCOMPARE(session.gapCount(), qint64(gapStarts.size()));
}

namespace {

Event setCommand(qint64 msecs, int index, const QRectF& rect, int type)
{
    Event e = at(Event::Kind::AreaCommand, msecs);
    e.code = 0x04;
    e.index = index;
    e.area = AreaState{AreaState::Status::Active, type, rect};
    return e;
}

Event answer(qint64 msecs, int code, int index, bool ok)
{
    Event e = at(Event::Kind::AreaCommandAnswer, msecs);
    e.code = code;
    e.index = index;
    e.ok = ok;
    return e;
}

} // namespace

void ReportCoreTest::areasFollowCommandsAndAnswers_data()
{
    QTest::addColumn<Events>("events");
    QTest::addColumn<int>("status");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<int>("changes");

    const QRectF rect(QPointF(-1, 4), QPointF(2, 1));
    QTest::newRow("set, answered OK")
        << Events{setCommand(0, 0, rect, 1), answer(10, 0x04, 0, true)}
        << int(AreaState::Status::Active) << rect << 1;
    QTest::newRow("set, refused") << Events{setCommand(0, 0, rect, 1), answer(10, 0x04, 0, false)}
                                  << int(AreaState::Status::Unknown) << QRectF() << 0;
    QTest::newRow("answer for another area")
        << Events{setCommand(0, 0, rect, 1), answer(10, 0x04, 1, true)}
        << int(AreaState::Status::Unknown) << QRectF() << 0;
    QTest::newRow("set twice the same, then cancelled")
        << Events{setCommand(0, 0, rect, 1), answer(10, 0x04, 0, true), setCommand(20, 0, rect, 1),
                  answer(30, 0x04, 0, true), answer(40, 0x05, 0, true)}
        << int(AreaState::Status::Inactive) << rect << 2;
    QTest::newRow("cancel all") << Events{setCommand(0, 0, rect, 0), answer(10, 0x04, 0, true),
                                          answer(20, 0x0A, -1, true)}
                                << int(AreaState::Status::Inactive) << rect << 4;
}

void ReportCoreTest::areasFollowCommandsAndAnswers()
{
    QFETCH(Events, events);
    QFETCH(QRectF, rect);
    SessionAccumulator session;
    for (const Event& e : events)
        session.add(e);
    QTEST(int(session.areas()[0].status), "status");
    QCOMPARE(session.areas()[0].rect, rect);
    QTEST(int(session.areaChanges().size()), "changes");
}

void ReportCoreTest::timeBinsKeepTotalsInBoundedBins()
{
    report::TimeBins bins(8, 10, {report::TimeBins::Merge::Sum, report::TimeBins::Merge::Max});
    bins.start(1000);
    bins.add(0, 999, 5); // before the start: ignored
    for (int k = 0; k < 1000; ++k) {
        bins.add(0, 1000 + k * 7, 1);
        bins.add(1, 1000 + k * 7, k % 13);
    }
    bins.addSpan(0, 1500, 1530);
    QVERIFY(bins.used() <= 8);
    // The last bin in use holds the latest time.
    QVERIFY(bins.widthMs() * bins.used() > 999 * 7);
    QVERIFY(bins.widthMs() * (bins.used() - 1) <= 999 * 7);
    double sum = 0;
    double top = 0;
    for (int i = 0; i < bins.used(); ++i) {
        sum += bins.value(0, i);
        top = std::max(top, bins.value(1, i));
    }
    QCOMPARE(sum, 1030.0);
    QCOMPARE(top, 12.0);
}

void ReportCoreTest::timeBinsTakeAnyJump_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("later");
    // Milliseconds since the epoch, as the log's stamps give them.
    const qint64 y1970 = 0;
    const qint64 y2027 = Q_INT64_C(1798761600000);
    const qint64 y9999 = Q_INT64_C(253402300799000);
    QTest::newRow("1970 to 2027 (a clock set after boot)") << y1970 << y2027;
    QTest::newRow("a single stamp in year 9999") << y2027 << y9999;
    QTest::newRow("1970 to year 9999") << y1970 << y9999;
    QTest::newRow("2027 back to 1970") << y2027 << y1970;
}

// A time far past the last bin, as a clock that jumps years gives, merges bins until it fits
// instead of counting bins past what an int holds; a time before the start is left out.
void ReportCoreTest::timeBinsTakeAnyJump()
{
    QFETCH(qint64, first);
    QFETCH(qint64, later);
    report::TimeBins bins(1024, 100, {report::TimeBins::Merge::Sum, report::TimeBins::Merge::Max});
    bins.start(first);
    bins.add(0, first, 1);
    bins.add(1, first, 4);
    bins.add(0, later, 2);
    bins.add(1, later, 3);
    bins.addSpan(0, later, later + 10);
    QVERIFY(bins.used() >= 1);
    QVERIFY(bins.used() <= bins.bins());
    double sum = 0;
    double top = 0;
    for (int i = 0; i < bins.used(); ++i) {
        sum += bins.value(0, i);
        top = std::max(top, bins.value(1, i));
    }
    if (later < first) {
        QCOMPARE(bins.used(), 1);
        QCOMPARE(sum, 1.0);
        QCOMPARE(top, 4.0);
        return;
    }
    QVERIFY(bins.widthMs() * bins.used() > later - first);
    QCOMPARE(sum, 13.0);
    QCOMPARE(top, 4.0);
}

void ReportCoreTest::histogramMedian_data()
{
    QTest::addColumn<QList<qint64>>("values");
    QTest::addColumn<qint64>("median");
    QTest::addColumn<qint64>("tolerance");

    QTest::newRow("empty") << QList<qint64>() << 0LL << 0LL;
    QTest::newRow("odd") << QList<qint64>{40, 10, 30} << 30LL << 0LL;
    QTest::newRow("even: the lower one") << QList<qint64>{40, 10, 30, 20} << 20LL << 0LL;
    QTest::newRow("negative counts as 0") << QList<qint64>{-5, -5, 3} << 0LL << 0LL;
    QTest::newRow("long, alone in its bin: exact")
        << QList<qint64>{100000, 5000000, 7000000} << 5000000LL << 0LL;
    QTest::newRow("long dwells all alike: exact")
        << QList<qint64>{300000, 300000, 300000} << 300000LL << 0LL;
    // 310 to 312 s share one 1 % bin.
    QTest::newRow("long dwells in one bin: known to its width")
        << QList<qint64>{310000, 311000, 312000} << 311000LL << 2000LL;
}

void ReportCoreTest::histogramMedian()
{
    QFETCH(QList<qint64>, values);
    QFETCH(qint64, median);
    QFETCH(qint64, tolerance);
    report::DurationHistogram histogram;
    for (qint64 v : values)
        histogram.add(v);
    QVERIFY2(std::abs(histogram.median() - median) <= tolerance,
             qPrintable(QString::number(histogram.median())));
    QCOMPARE(histogram.count(), qint64(values.size()));
    // What the median is known to is what it may be off by, and exact means exact.
    QCOMPARE(histogram.medianEstimate().precisionMs, std::max<qint64>(1, tolerance));
}

void ReportCoreTest::longSessionStaysBounded()
{
    // A day at 20 reports per second with three moving targets.
    SessionAccumulator session;
    constexpr qint64 kReports = 24LL * 3600 * 20;
    Event e = targets(0, 3);
    for (qint64 k = 0; k < kReports; ++k) {
        e.msecs = k * 50;
        e.targets[0].setX(double(k % 100) / 10.0 - 5.0);
        session.add(e);
    }
    session.finish();
    QCOMPARE(session.reports(), kReports);
    QVERIFY(session.timeline().used() <= SessionAccumulator::kTimeBins);
    for (const auto& track : session.tracks())
        QVERIFY(track.size() <= std::size_t(SessionAccumulator::kTrackPoints));
    QVERIFY(!session.tracks()[0].empty());
    QCOMPARE(session.gapCount(), 0);
    QCOMPARE(session.reportIntervals().median(), 50);
}

void ReportCoreTest::emptySessionSaysSo_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("noTargets");
    QTest::addColumn<QString>("noAreas");
    QTest::newRow("en") << int(report::Language::English) << "No targets in this session."
                        << "No areas in this session.";
    QTest::newRow("cn") << int(report::Language::Chinese) << "本次会话没有目标。"
                        << "本次会话没有设置区域。";
}

namespace {

/// The summary embedded in a page.
QJsonObject embeddedSummary(const QByteArray& page)
{
    const QByteArray open = "<script type=\"application/json\" id=\"summary\">";
    const int from = page.indexOf(open);
    const int to = page.indexOf("</script>", from);
    if (from < 0 || to < 0)
        return QJsonObject();
    QByteArray json = page.mid(from + open.size(), to - from - open.size());
    return QJsonDocument::fromJson(json).object();
}

} // namespace

void ReportCoreTest::emptySessionSaysSo()
{
    QFETCH(int, language);
    QFETCH(QString, noTargets);
    QFETCH(QString, noAreas);
    SessionAccumulator session;
    session.add(at(Event::Kind::PortOpened, 1000));
    session.add(targets(2000, 0));
    session.finish();
    report::PageOptions options;
    options.language = report::Language(language);
    const QByteArray page = report::pageHtml(session, options);
    const QString text = QString::fromUtf8(page);
    QVERIFY(text.contains(noTargets));
    QVERIFY(text.contains(noAreas));
    // Every picture is still there but the heat strips of the room and each area: without
    // target-in-area reports a line says so instead. The summary says the same.
    QCOMPARE(text.count(QStringLiteral("<img ")),
             int(report::pictures::all(session, report::pictureOptions(options)).size()) -
                 (facts::kAreaCount + 1));
    QVERIFY(text.contains(report::text(report::Text::NoHourlyData, options.language)));
    const QJsonObject summary = embeddedSummary(page);
    QCOMPARE(summary.value("reports").toInt(), 1);
    QCOMPARE(summary.value("mostTargets").toInt(), 0);
    QCOMPARE(summary.value("events").toObject().value("portOpened").toInt(), 1);
    QCOMPARE(summary.value("areas").toArray().at(0).toObject().value("status").toString(),
             QString("unknown"));
}

void ReportCoreTest::pageEscapesLogText()
{
    // A port name from a log line, and an input name, that would end the JSON block or add
    // markup if written as they are.
    SessionAccumulator session;
    Event open = at(Event::Kind::PortOpened, 0);
    open.port = QStringLiteral("</script><b>x</b>");
    open.baud = 9600;
    session.add(open);
    session.add(targets(100, 2));
    session.finish();
    report::PageOptions options;
    options.inputs = QStringList{QStringLiteral("a&b</script>.txt")};
    const QByteArray page = report::pageHtml(session, options);
    QCOMPARE(page.count("</script>"), 1);
    QVERIFY(!page.contains("<b>x</b>"));
    QVERIFY(page.contains("&lt;/script&gt;&lt;b&gt;x&lt;/b&gt;, 9600 Bd"));
    const QJsonObject summary = embeddedSummary(page);
    QCOMPARE(summary.value("inputs").toArray().at(0).toString(), options.inputs.at(0));
    QCOMPARE(summary, report::summaryJson(session, options));
}

void ReportCoreTest::isoTimeCarriesTheOffset_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTC") << 1772359200123LL << 0 << "2026-03-01T10:00:00.123+00:00";
    QTest::newRow("east, with minutes")
        << 1772359200123LL << 19800 << "2026-03-01T15:30:00.123+05:30";
    QTest::newRow("west, day before")
        << 1772323200000LL << -3600 << "2026-02-28T23:00:00.000-01:00";
    QTest::newRow("west, with minutes")
        << 1772359200123LL << -34200 << "2026-03-01T00:30:00.123-09:30";
    // Local mean times of old dates carry seconds; the text shows whole minutes.
    QTest::newRow("offset with seconds")
        << 1772359200123LL << 4210 << "2026-03-01T11:10:10.123+01:10";
}

void ReportCoreTest::isoTimeCarriesTheOffset()
{
    QFETCH(qint64, msecs);
    QFETCH(int, offset);
    QTEST(report::isoTime(report::Moment{msecs, offset}), "text");
}

void ReportCoreTest::areaColoursAreTheWindows_data()
{
    // The window's plot paints these (its view test pins them); the report must not drift.
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("detection") << report::pictures::areaColour(0) << QColor(0, 0, 138, 100);
    QTest::newRow("exclusion") << report::pictures::areaColour(1) << QColor(0, 100, 138, 100);
    QTest::newRow("unknown type") << report::pictures::areaColour(7) << QColor(0, 100, 138, 100);
    QTest::newRow("occupied") << report::pictures::occupiedColour() << QColor(100, 0, 138, 150);
}

void ReportCoreTest::areaColoursAreTheWindows()
{
    QFETCH(QColor, colour);
    QFETCH(QColor, expected);
    QCOMPARE(colour.rgba(), expected.rgba());
}

void ReportCoreTest::gapsTakeTheStatedThreshold_data()
{
    QTest::addColumn<QList<qint64>>("intervals");
    // Below the 1 % bins the threshold is exactly five medians.
    QTest::addColumn<bool>("fiveMedians");

    quint32 seed = 7;
    QList<qint64> rises;
    for (int k = 0; k < 400; ++k)
        rises << 250 + qint64(nextRandom(seed) % 40);
    for (int k = 0; k < 4000; ++k)
        rises << (k % 37 == 0 ? 300 + qint64(nextRandom(seed) % 200) : 40 + qint64(k % 5));
    QTest::newRow("the rate rises") << rises << true;
    QList<qint64> falls;
    for (int k = rises.size() - 1; k >= 0; --k)
        falls << rises.at(k);
    QTest::newRow("the rate falls") << falls << true;
    QList<qint64> many;
    for (int k = 0; k < 3000; ++k)
        many << (nextRandom(seed) % 5 < 2 ? 100 : 10);
    QTest::newRow("more gaps than the list holds") << many << true;
    QList<qint64> sparse;
    for (int k = 0; k < 300; ++k)
        sparse << (k % 10 == 3 ? 150000 + qint64(nextRandom(seed) % 5000)
                               : 20000 + qint64(nextRandom(seed) % 400));
    QTest::newRow("median in the 1 % bins") << sparse << false;
}

// The gaps are counted and listed from what the rows themselves say, against the threshold
// that the page states: every interval above it counts, and the first ones are listed.
void ReportCoreTest::gapsTakeTheStatedThreshold()
{
    QFETCH(QList<qint64>, intervals);
    QFETCH(bool, fiveMedians);
    SessionAccumulator session;
    qint64 t = 1000;
    QList<qint64> starts{t};
    session.add(targets(t));
    for (qint64 interval : intervals) {
        t += interval;
        starts << t;
        session.add(targets(t));
    }
    session.finish();

    QList<qint64> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const qint64 median = sorted.at((sorted.size() - 1) / 2);
    const qint64 threshold = session.gapThresholdMs();
    if (fiveMedians)
        QCOMPARE(threshold, 5 * median);
    else
        QVERIFY2(std::abs(threshold - 5 * median) <= 5 * median / 50,
                 qPrintable(QString::number(threshold)));
    QList<qint64> gapStarts;
    for (int k = 0; k < intervals.size(); ++k)
        if (intervals.at(k) > threshold)
            gapStarts << starts.at(k);
    QVERIFY(!gapStarts.isEmpty());
    QCOMPARE(session.gapCount(), qint64(gapStarts.size()));
    QList<qint64> listed;
    for (const report::Gap& g : session.gaps())
        listed << g.start.msecs;
    QCOMPARE(listed, gapStarts.mid(0, SessionAccumulator::kListCap));
}

// 3,000 checksum failures, one every 2 s, and then a loss and a reopen: the list keeps the
// first and the latest failures and both port events; the failures between are counted per
// hour, as the stamps say.
void ReportCoreTest::eventListKeepsEveryKind()
{
    const qint64 start = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC).toMSecsSinceEpoch();
    constexpr int kFailures = 3000;
    QByteArray text =
        stampedAt(start - 1000,
                  QStringLiteral("serial port:/dev/ttyUSB0,Buadrate：9600, result:OK").toUtf8());
    QMap<qint64, qint64> perHour; // of the failures not listed, by wall-clock hour
    for (int k = 0; k < kFailures; ++k) {
        const qint64 at = start + qint64(k) * 2000;
        text += stampedAt(at, "RecvData:" + kReportBadSum);
        if (k >= SessionAccumulator::kKindFirst && k < kFailures - SessionAccumulator::kKindLatest)
            ++perHour[at / 3600000];
    }
    const qint64 end = start + qint64(kFailures) * 2000;
    text += stampedAt(end, "comm disconnected...");
    text += stampedAt(
        end + 5000, QStringLiteral("serial port:/dev/ttyUSB1,Buadrate：9600, result:OK").toUtf8());
    SessionAccumulator session;
    QVERIFY(feedText(text, session));
    QCOMPARE(session.count(Event::Kind::ChecksumFailure), qint64(kFailures));

    QList<qint64> failures;
    QList<Event::Kind> ports;
    for (const report::Notice& n : session.notices()) {
        if (n.kind == Event::Kind::ChecksumFailure)
            failures << n.at.msecs + qint64(n.at.offsetSeconds) * 1000;
        else
            ports << n.kind;
    }
    QCOMPARE(ports, (QList<Event::Kind>{Event::Kind::PortOpened, Event::Kind::PortClosed,
                                        Event::Kind::PortOpened}));
    QCOMPARE(failures.size(), SessionAccumulator::kKindFirst + SessionAccumulator::kKindLatest);
    QCOMPARE(failures.first(), start);
    QCOMPARE(failures.at(SessionAccumulator::kKindFirst),
             start + qint64(kFailures - SessionAccumulator::kKindLatest) * 2000);
    QCOMPARE(failures.last(), end - 2000);

    QMap<qint64, qint64> told;
    for (const report::HourCounts& h : session.noticesLeftOut())
        told[(h.hour.msecs + qint64(h.hour.offsetSeconds) * 1000) / 3600000] =
            h.counts[std::size_t(Event::Kind::ChecksumFailure)];
    QCOMPARE(told, perHour);
    QCOMPARE(session.noticesDropped(),
             qint64(kFailures - SessionAccumulator::kKindFirst - SessionAccumulator::kKindLatest));
    const QByteArray page = englishPage(session);
    QVERIFY(page.contains(englishText(report::Text::NotListedPerHour)));
    QVERIFY(
        page.contains(QByteArray("<td>" + englishText(report::Text::KindPortClosed) + "</td>")));
}

void ReportCoreTest::noAreasOnlyWhenNoneWasActive_data()
{
    QTest::addColumn<Events>("events");
    QTest::addColumn<bool>("saysNoAreas");
    const QRectF rect(-1.0, 3.0, 2.0, 1.0);
    QTest::newRow("never set") << Events{targets(0), targets(100)} << true;
    QTest::newRow("set, then cancelled") << Events{targets(0),
                                                   setCommand(10, 0, rect, 0),
                                                   answer(20, codec::SetArea, 0, true),
                                                   at(Event::Kind::AreaCommand, 30),
                                                   answer(40, codec::CancelAllAreas, -1, true),
                                                   targets(100)}
                                         << false;
    QTest::newRow("set, refused") << Events{setCommand(10, 0, rect, 0),
                                            answer(20, codec::SetArea, 0, false)}
                                  << true;
    Event off = at(Event::Kind::AreaAnswer, 10);
    for (AreaState& a : off.areas)
        a.status = AreaState::Status::Inactive;
    QTest::newRow("read back, all off") << Events{off, targets(100)} << true;
}

void ReportCoreTest::noAreasOnlyWhenNoneWasActive()
{
    QFETCH(Events, events);
    SessionAccumulator session;
    for (const Event& e : events)
        session.add(e);
    session.finish();
    QTEST(englishPage(session).contains(englishText(report::Text::NoAreas)), "saysNoAreas");
}

void ReportCoreTest::dwellsShownToTheirPrecision_data()
{
    QTest::addColumn<QList<qint64>>("dwells");
    QTest::addColumn<QString>("median");
    QTest::newRow("exactly 300 s each") << QList<qint64>{300000, 300000, 300000} << "0:05:00.000";
    QTest::newRow("short, to the ms") << QList<qint64>{1234, 1500, 900} << "0:00:01.234";
    QTest::newRow("long, in one 1 % bin: to the second")
        << QList<qint64>{310000, 311000, 312000} << "0:05:1\\d";
}

void ReportCoreTest::dwellsShownToTheirPrecision()
{
    QFETCH(QList<qint64>, dwells);
    QFETCH(QString, median);
    SessionAccumulator session;
    qint64 t = 0;
    session.add(targets(t));
    for (qint64 d : dwells) {
        session.add(inArea(t += 1000, 1));
        session.add(inArea(t += d, 0));
    }
    session.finish();
    // The first area's row of the table: number, occupied, share, entries, longest, median.
    const QRegularExpression row(QStringLiteral(
        "<tr><td class=\"n\">1</td>(?:<td class=\"n\">[^<]*</td>){4}<td class=\"n\">([^<]*)</td>"));
    const QRegularExpressionMatch match = row.match(QString::fromUtf8(englishPage(session)));
    QVERIFY(match.hasMatch());
    QVERIFY2(QRegularExpression("^" + median + "$").match(match.captured(1)).hasMatch(),
             qPrintable(match.captured(1)));
}

void ReportCoreTest::clockJumps_data()
{
    QTest::addColumn<QList<qint64>>("stamps");
    QTest::addColumn<qint64>("backwardSteps");
    QTest::addColumn<qint64>("clockJumps");
    const qint64 y1970 = 0;
    const qint64 y2027 = Q_INT64_C(1798761600000);
    const qint64 y9999 = Q_INT64_C(253402300799000);
    QTest::newRow("1970 to 2027 (a clock set after boot)")
        << QList<qint64>{y1970, y1970 + 100, y1970 + 200, y2027, y2027 + 100} << 0LL << 1LL;
    QTest::newRow("2027 back to 1970")
        << QList<qint64>{y2027, y2027 + 100, y2027 + 200, y1970, y1970 + 100} << 1LL << 0LL;
    QTest::newRow("a single stamp in year 9999")
        << QList<qint64>{y2027, y2027 + 100, y2027 + 200, y9999, y2027 + 300, y2027 + 400} << 1LL
        << 1LL;
}

// Stamps that jump years either way: the report reads them through in bounded bins, tells
// a step back, and marks a jump forward in the gaps.
void ReportCoreTest::clockJumps()
{
    QFETCH(QList<qint64>, stamps);
    QFETCH(qint64, backwardSteps);
    QFETCH(qint64, clockJumps);
    QByteArray text;
    for (qint64 wall : stamps)
        text += stampedAt(wall, "RecvData:" + kReport);
    SessionAccumulator session;
    QVERIFY(feedText(text, session));
    QCOMPARE(session.reports(), qint64(stamps.size()));
    QCOMPARE(session.backwardStepCount(), backwardSteps);
    qint64 jumps = 0;
    for (const report::Gap& g : session.gaps())
        jumps += g.clockJump ? 1 : 0;
    QCOMPARE(jumps, clockJumps);
    QVERIFY(session.timeline().used() <= session.timeline().bins());

    const QByteArray page = englishPage(session);
    const QJsonObject summary = embeddedSummary(page);
    QCOMPARE(qint64(summary.value("backwardStepCount").toDouble()), backwardSteps);
    QCOMPARE(summary.value("backwardSteps").toArray().size(), int(backwardSteps));
    QCOMPARE(page.contains(englishText(report::Text::BackwardSteps)), backwardSteps > 0);
    QCOMPARE(page.contains(englishText(report::Text::ClockJump)), clockJumps > 0);
}

void ReportCoreTest::overlappingInputsCountedOnce_data()
{
    QTest::addColumn<QList<QByteArray>>("inputs");
    QTest::addColumn<qint64>("reports");
    QTest::addColumn<qint64>("shared");
    QTest::addColumn<qint64>("commands");
    const qint64 day1 = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 day2 = day1 + 24 * 3600000LL;
    const QByteArray log = sessionText(day1, 40, 100, true);
    // A recording stamps the same reads a few ms apart from the log.
    const QByteArray recording = sessionText(day1 + 3, 40, 100, false);
    QTest::newRow("the same file twice") << QList<QByteArray>{log, log} << 40LL << 40LL << 1LL;
    QTest::newRow("a log and its recording")
        << QList<QByteArray>{log, recording} << 40LL << 40LL << 1LL;
    QTest::newRow("the recording first")
        << QList<QByteArray>{recording, log} << 40LL << 40LL << 1LL;
    QByteArray part;
    for (const QByteArray& line : recording.split('\n').mid(10, 20))
        part += line + '\n';
    QTest::newRow("a recording of a part") << QList<QByteArray>{log, part} << 40LL << 20LL << 1LL;
    QTest::newRow("two days given out of order")
        << QList<QByteArray>{sessionText(day2, 30, 100, true), log} << 70LL << 0LL << 2LL;
    QTest::newRow("the same bytes 100 ms apart are two frames")
        << QList<QByteArray>{sessionText(day1, 20, 200, false),
                             sessionText(day1 + 100, 20, 200, false)}
        << 40LL << 0LL << 0LL;
}

// Each figure is counted from what the rows wrote: frames found in two inputs once, the
// rest as often as written; inputs out of order make no step back.
void ReportCoreTest::overlappingInputsCountedOnce()
{
    QFETCH(QList<QByteArray>, inputs);
    QFETCH(qint64, reports);
    QFETCH(qint64, shared);
    SessionAccumulator session;
    qint64 found = -1;
    QVERIFY(feedInputs(inputs, session, &found));
    QCOMPARE(found, shared);
    QCOMPARE(session.reports(), reports);
    QCOMPARE(session.sharedFrames(), shared);
    QCOMPARE(session.backwardStepCount(), 0);
    QCOMPARE(session.count(Event::Kind::PortOpened), qint64(inputs.size()) - (shared > 0 ? 1 : 0));
    QTEST(session.count(Event::Kind::AreaCommand), "commands");
    const QByteArray told =
        englishText(report::Text::FoundTwice).replace("%1", QByteArray::number(shared));
    QCOMPARE(englishPage(session).contains(told), shared > 0);
}

/// A port opening and `body` received at each stamp, `shiftMs` later; with `commandEvery`, a
/// cancel command sent after every so many reads, as a log holds and a recording does not.
QByteArray reportsAt(const QList<qint64>& stamps, qint64 shiftMs, int commandEvery = 0,
                     const QByteArray& body = kReport)
{
    QByteArray text =
        stampedAt(stamps.first() + shiftMs,
                  QStringLiteral("serial port:/dev/ttyUSB0,Buadrate：9600, result:OK").toUtf8());
    const QByteArray cancel =
        "SendData:" + codec::hexText(codec::buildFrame(codec::CancelAllAreas, QByteArray()));
    for (int k = 0; k < stamps.size(); ++k) {
        text += stampedAt(stamps.at(k) + shiftMs, "RecvData:" + body);
        if (commandEvery > 0 && k % commandEvery == 0)
            text += stampedAt(stamps.at(k) + shiftMs + 1, cancel);
    }
    return text;
}

void ReportCoreTest::overlapCountedOnceWhereStampsJump_data()
{
    QTest::addColumn<QList<QByteArray>>("inputs");
    QTest::addColumn<qint64>("reports");
    QTest::addColumn<qint64>("shared");
    QTest::addColumn<qint64>("backwardSteps");
    const qint64 start = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 year = 365 * 24 * 3600000LL;
    const auto every = [start](int count, qint64 periodMs) {
        QList<qint64> stamps;
        for (int k = 0; k < count; ++k)
            stamps << start + k * periodMs;
        return stamps;
    };

    QList<qint64> oneAhead = every(60, 2000);
    oneAhead[30] += year;
    const QByteArray outlier = reportsAt(oneAhead, 0);
    QTest::newRow("one stamp a year ahead, the file twice")
        << QList<QByteArray>{outlier, outlier} << 60LL << 60LL << 1LL;
    QTest::newRow("one stamp a year ahead, the file three times")
        << QList<QByteArray>{outlier, outlier, outlier} << 60LL << 60LL << 1LL;
    // The stamp ahead on the first half of a read: the frame is whole at the next line.
    QByteArray split = reportsAt(every(30, 2000), 0);
    split += stampedAt(start + 60000 + year, "RecvData:" + kReportHead);
    split += stampedAt(start + 60000, "RecvData:" + kReportTail);
    split += reportsAt(every(30, 2000), 62000).split('\n').mid(1).join('\n');
    QTest::newRow("a stamp a year ahead on half a read, the file twice")
        << QList<QByteArray>{split, split} << 61LL << 61LL << 0LL;

    // Longer ahead than any look ahead of a few lines reaches.
    QList<qint64> longAhead = every(400, 1000);
    for (int k = 100; k < 300; ++k)
        longAhead[k] += year;
    const QByteArray excursion = reportsAt(longAhead, 0);
    QTest::newRow("two hundred stamps a year ahead, the file twice")
        << QList<QByteArray>{excursion, excursion} << 400LL << 400LL << 1LL;

    // The clock set back a minute in the middle of a session that was logged and recorded,
    // and read on past where it was: the log holds commands the recording does not, so the
    // two hold other line counts.
    QList<qint64> setBack = every(600, 500);
    for (int k = 300; k < 600; ++k)
        setBack[k] -= 60000LL;
    QTest::newRow("a log and its recording, the clock set back in both")
        << QList<QByteArray>{reportsAt(setBack, 0, 4), reportsAt(setBack, 3)} << 600LL << 600LL
        << 1LL;
    QTest::newRow("the recording first, the clock set back in both")
        << QList<QByteArray>{reportsAt(setBack, 3), reportsAt(setBack, 0, 4)} << 600LL << 600LL
        << 1LL;

    const QByteArray day1 = reportsAt(every(50, 1000), 0);
    const QByteArray day2 = reportsAt(every(30, 1000).mid(0), 24 * 3600000LL);
    QTest::newRow("one day three times, another day between them")
        << QList<QByteArray>{day1, day2, day1, day1} << 80LL << 50LL << 0LL;
}

// However the stamps of overlapping inputs jump, each frame is counted once and the
// session steps back no more often than one of them does.
void ReportCoreTest::overlapCountedOnceWhereStampsJump()
{
    QFETCH(QList<QByteArray>, inputs);
    QFETCH(qint64, reports);
    QFETCH(qint64, shared);
    SessionAccumulator session;
    qint64 found = -1;
    QVERIFY(feedInputs(inputs, session, &found));
    QCOMPARE(session.reports(), reports);
    QCOMPARE(found, shared);
    QCOMPARE(session.sharedFrames(), shared);
    QTEST(session.backwardStepCount(), "backwardSteps");
    qint64 commands = 0;
    for (const QByteArray& text : inputs)
        commands = std::max(commands, qint64(text.count("SendData:")));
    QCOMPARE(session.count(Event::Kind::AreaCommand), commands);
}

namespace {

/// Sets TZ for as long as it lives, and puts back what was there.
class ZoneForTest
{
public:
    explicit ZoneForTest(const QByteArray& zone) : m_had(qEnvironmentVariableIsSet("TZ"))
    {
        m_old = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneForTest()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

/// Wall-clock milliseconds (as if local were UTC) of a local date and time.
qint64 wallAt(int year, int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toMSecsSinceEpoch();
}

/// Stamps every `stepMs` from `from` up to and with `to`.
QList<qint64> wallRun(qint64 from, qint64 to, qint64 stepMs)
{
    QList<qint64> stamps;
    for (qint64 t = from; t <= to; t += stepMs)
        stamps << t;
    return stamps;
}

} // namespace

void ReportCoreTest::daylightSavingNight_data()
{
    QTest::addColumn<QList<qint64>>("stamps");
    QTest::addColumn<int>("copies");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<qint64>("backwardSteps");
    QTest::addColumn<int>("firstOffset");
    QTest::addColumn<int>("lastOffset");
    constexpr qint64 step = 10000;
    constexpr qint64 hour = 3600000;
    constexpr int cet = 3600;
    constexpr int cest = 7200;

    // 03:00 summer time becomes 02:00 winter time: the hour from 02:00 is shown twice.
    const QList<qint64> autumn =
        wallRun(wallAt(2026, 10, 25, 1), wallAt(2026, 10, 25, 3) - step, step) +
        wallRun(wallAt(2026, 10, 25, 2), wallAt(2026, 10, 25, 4), step);
    QTest::newRow("clocks back: three hours of wall clock are four")
        << autumn << 1 << 4 * hour << 0LL << cest << cet;
    QTest::newRow("clocks back, the log given twice")
        << autumn << 2 << 4 * hour << 0LL << cest << cet;
    // 02:00 winter time becomes 03:00 summer time: no clock shows the hour from 02:00.
    const QList<qint64> spring =
        wallRun(wallAt(2026, 3, 29, 1), wallAt(2026, 3, 29, 2) - step, step) +
        wallRun(wallAt(2026, 3, 29, 3), wallAt(2026, 3, 29, 4), step);
    QTest::newRow("clocks forward: three hours of wall clock are two")
        << spring << 1 << 2 * hour << 0LL << cet << cest;
    // The same hour twice on a day without a change is a clock set back.
    const QList<qint64> summer = wallRun(wallAt(2026, 6, 1, 10), wallAt(2026, 6, 1, 11), step) +
                                 wallRun(wallAt(2026, 6, 1, 10), wallAt(2026, 6, 1, 11), step);
    QTest::newRow("an hour back on a summer day is a step back")
        << summer << 1 << hour << 1LL << cest << cest;
}

// Under a zone with daylight saving, the night the clocks change reads on without a step
// back or a gap, and its hours last as long as they did.
void ReportCoreTest::daylightSavingNight()
{
    QFETCH(QList<qint64>, stamps);
    QFETCH(int, copies);
    const ZoneForTest zone("Europe/Berlin");
    QByteArray text =
        stampedAt(stamps.first(),
                  QStringLiteral("serial port:/dev/ttyUSB0,Buadrate：9600, result:OK").toUtf8());
    for (qint64 wall : stamps)
        text += stampedAt(wall, "RecvData:" + kReport);
    SessionAccumulator session;
    qint64 shared = -1;
    QList<QByteArray> inputs;
    for (int k = 0; k < copies; ++k)
        inputs << text;
    QVERIFY(feedInputs(inputs, session, &shared));
    QCOMPARE(session.reports(), qint64(stamps.size()));
    QCOMPARE(shared, copies > 1 ? qint64(stamps.size()) : 0);
    QCOMPARE(session.gapCount(), qint64(0));
    QTEST(session.backwardStepCount(), "backwardSteps");
    QTEST(session.durationMs(), "durationMs");
    QTEST(session.first().offsetSeconds, "firstOffset");
    QTEST(session.last().offsetSeconds, "lastOffset");
}

QTEST_MAIN(ReportCoreTest)
#include "tst_report_core.moc"
