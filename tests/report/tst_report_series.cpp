// The report over time: occupancy per local hour and day and the link minute by minute,
// each against figures worked out here from the same input; their bounds over any span;
// --from and --to as a user gives them; the JSON of real reports against its schema.

#include "ProgramRun.h"
#include "ReportPage.h"
#include "ReportPictures.h"
#include "SessionAccumulator.h"
#include "SimulatorProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>

using report::AreaState;
using report::Event;
using report::SessionAccumulator;

namespace {

const char* const Cli = RV7350_CLI;
const char* const Sim = RV7350_SIM;
constexpr int RunTimeoutMs = 60000;
constexpr qint64 HourMs = 3600000;
constexpr qint64 MinuteMs = 60000;
// 2026-03-01T00:00:00Z.
constexpr qint64 March1 = 1772323200000LL;

/// One event of a generated session.
struct Step
{
    Event::Kind kind = Event::Kind::TargetInArea;
    qint64 msecs = 0;
    int bits = 0;
};
using Steps = QList<Step>;

Event eventOf(const Step& s, int offsetSeconds)
{
    Event e;
    e.kind = s.kind;
    e.msecs = s.msecs;
    e.offsetSeconds = offsetSeconds;
    e.areaBits = s.bits;
    if (s.kind == Event::Kind::TargetReport)
        e.targets << QPointF(0.5, 2.0);
    return e;
}

/// In-area reports every `everyMs` from `from` for `count` reports, the bits changing every
/// `run` reports through `pattern`.
Steps inAreaRun(qint64 from, qint64 everyMs, int count, int run, QList<int> pattern)
{
    Steps steps;
    for (int i = 0; i < count; ++i) {
        const qint64 t = from + i * everyMs;
        steps << Step{Event::Kind::TargetReport, t, 0};
        steps << Step{Event::Kind::TargetInArea, t, pattern.at((i / run) % pattern.size())};
    }
    return steps;
}

struct Expected
{
    qint64 observed = 0;
    qint64 room = 0;
    qint64 area[3] = {0, 0, 0};
};

/// The hours worked out as overlaps of each observed step with each local hour: a step runs
/// from one in-area report to the next, is cut at a port event (ending at the last report),
/// and counts only forwards and up to an hour long.
std::map<qint64, Expected> expectedHours(const Steps& steps, int offsetSeconds, int roomMask)
{
    struct Piece
    {
        qint64 a, b;
        int bits;
    };
    QList<Piece> pieces;
    bool open = false;
    qint64 markAt = 0;
    int markBits = 0;
    qint64 lastData = 0;
    const auto close = [&](qint64 to) {
        if (open && to > markAt && to - markAt <= HourMs)
            pieces << Piece{markAt, to, markBits};
    };
    for (const Step& s : steps) {
        if (s.kind == Event::Kind::PortOpened) {
            close(lastData);
            open = false;
            continue;
        }
        lastData = s.msecs;
        if (s.kind != Event::Kind::TargetInArea)
            continue;
        close(s.msecs);
        open = true;
        markAt = s.msecs;
        markBits = s.bits;
    }
    close(lastData);
    std::map<qint64, Expected> hours;
    const qint64 shift = qint64(offsetSeconds) * 1000;
    for (const Piece& p : pieces) {
        const qint64 la = p.a + shift;
        const qint64 lb = p.b + shift;
        for (qint64 h = la / HourMs - 1; h * HourMs < lb; ++h) {
            const qint64 overlap = std::min(lb, (h + 1) * HourMs) - std::max(la, h * HourMs);
            if (overlap <= 0)
                continue;
            Expected& e = hours[h];
            e.observed += overlap;
            if (p.bits & roomMask)
                e.room += overlap;
            for (int k = 0; k < 3; ++k)
                if ((p.bits >> k) & 1)
                    e.area[k] += overlap;
        }
    }
    return hours;
}

using Run = ProgramRun;

Run runCli(const QStringList& arguments, const QString& workDir, const QByteArray& zone = "")
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RV7350_HOME", workDir);
    if (!zone.isEmpty())
        environment.insert("TZ", QString::fromLatin1(zone));
    return runProgram(QString::fromLocal8Bit(Cli), arguments, workDir, RunTimeoutMs, environment);
}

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

/// A valid target report of one target, as the log's hex text.
const QByteArray Report = "FF EE DD 00 05 07 05 14 F4 22 36 DD EE FF ";

/// One report a second from 10:00:00 for `seconds` seconds, stamped in the local clock.
QByteArray reportsFrom(int startSecond, int seconds)
{
    QByteArray text;
    for (int s = startSecond; s < startSecond + seconds; ++s)
        text += QStringLiteral("[2026-03-01 %1:%2:%3.000] RecvData:")
                    .arg(10 + s / 3600, 2, 10, QLatin1Char('0'))
                    .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(s % 60, 2, 10, QLatin1Char('0'))
                    .toLatin1() +
                Report + '\n';
    return text;
}

Run checkSchema(const QStringList& documents)
{
    return runProgram(QStringLiteral("python3"),
                      QStringList{QStringLiteral(RV_SCHEMA_CHECK), QStringLiteral(RV_SCHEMA)} +
                          documents,
                      QString(), RunTimeoutMs);
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class ReportSeriesTest : public QObject
{
    Q_OBJECT

private slots:
    void hourlyShares_data();
    void hourlyShares();
    void perDayTableAndStrip();
    void linkHealthPerMinute();
    void boundedOverAnySpan();
    void window_data();
    void window();
    void jsonMatchesTheSchema();
};

void ReportSeriesTest::hourlyShares_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("offsetSeconds");
    // The areas as the session set them before the steps: area 2 an exclusion area.
    QTest::addColumn<bool>("exclusion2");

    const qint64 start = March1 + 9 * HourMs + 50 * MinuteMs;
    QTest::newRow("steady, across two hours")
        << inAreaRun(start, 700, 7000, 97, {1, 3, 0, 2, 7}) << 0 << false;
    QTest::newRow("half an hour east: hours cut at :30 UTC")
        << inAreaRun(start, 700, 7000, 97, {1, 3, 0, 2, 7}) << 19800 << false;
    QTest::newRow("room leaves out an exclusion area")
        << inAreaRun(start, 900, 5000, 61, {2, 3, 0, 6, 4}) << 3600 << true;
    {
        Steps steps = inAreaRun(start, 500, 2000, 50, {1, 0});
        steps << Step{Event::Kind::PortOpened, start + 1000 * 1000, 0};
        steps += inAreaRun(start + 1300 * 1000, 500, 2000, 70, {0, 5});
        QTest::newRow("port reopened: the pause is not observed") << steps << 0 << false;
    }
    {
        Steps steps = inAreaRun(start, 1000, 600, 100, {1, 2});
        // Silent for longer than an hour, then on again.
        steps += inAreaRun(start + 600 * 1000 + HourMs + 5000, 1000, 600, 100, {4, 1});
        QTest::newRow("a silence over an hour is not observed") << steps << 0 << false;
    }
    {
        Steps steps = inAreaRun(start, 1000, 900, 90, {1, 3});
        // The clock steps back ten minutes and runs on from there.
        steps += inAreaRun(start + 300 * 1000, 1000, 900, 45, {2, 0});
        QTest::newRow("a step back is not observed") << steps << 0 << false;
    }
}

void ReportSeriesTest::hourlyShares()
{
    QFETCH(Steps, steps);
    QFETCH(int, offsetSeconds);
    QFETCH(bool, exclusion2);
    SessionAccumulator session;
    if (exclusion2) {
        Event answer;
        answer.kind = Event::Kind::AreaAnswer;
        answer.msecs = steps.first().msecs;
        answer.offsetSeconds = offsetSeconds;
        for (int k = 0; k < 3; ++k) {
            answer.areas[std::size_t(k)].status = AreaState::Status::Active;
            answer.areas[std::size_t(k)].type = k == 1 ? 1 : 0;
            answer.areas[std::size_t(k)].rect = QRectF(-1, 2, 2, -1);
        }
        session.add(answer);
    }
    for (const Step& s : steps)
        session.add(eventOf(s, offsetSeconds));
    session.finish();

    const std::map<qint64, Expected> expected =
        expectedHours(steps, offsetSeconds, exclusion2 ? 0b101 : 0b111);
    const auto& hours = session.hourly().hours();
    QVERIFY(expected.size() >= 2);
    QCOMPARE(hours.size(), expected.size());
    auto it = hours.begin();
    for (const auto& [key, e] : expected) {
        QCOMPARE(it->first, key);
        QCOMPARE(it->second.observedMs, e.observed);
        QCOMPARE(it->second.roomMs, e.room);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(it->second.areaMs[std::size_t(k)], e.area[k]);
        ++it;
    }

    // The JSON carries the same hours, each starting on the local clock's hour.
    const QJsonArray json = report::summaryJson(session, report::PageOptions{})
                                .value("hourly")
                                .toObject()
                                .value("hours")
                                .toArray();
    QCOMPARE(json.size(), int(expected.size()));
    const QString offset = offsetSeconds == 0      ? "+00:00"
                           : offsetSeconds == 3600 ? "+01:00"
                                                   : "+05:30";
    for (const QJsonValue& v : json) {
        const QJsonObject h = v.toObject();
        QVERIFY2(h.value("start").toString().endsWith(":00:00.000" + offset),
                 qPrintable(h.value("start").toString()));
        const double observed = h.value("observedMs").toDouble();
        QCOMPARE(h.value("areaShares").toArray().at(0).toDouble(),
                 h.value("areaMs").toArray().at(0).toDouble() / observed);
    }
}

void ReportSeriesTest::perDayTableAndStrip()
{
    // 22:30 on 1 March to 01:30 on 2 March (UTC+05:30 local), area 1 occupied for the first
    // 40 % of each 100 s, area 3 never; then a day later an hour with area 3 always.
    const int offset = 19800;
    const qint64 localMidnight = March1 + 24 * HourMs - qint64(offset) * 1000;
    Steps steps = inAreaRun(localMidnight - 90 * MinuteMs, 1000, 3 * 3600, 40, {1, 1, 0, 0, 0});
    steps << Step{Event::Kind::PortOpened, localMidnight + 2 * HourMs, 0};
    steps += inAreaRun(localMidnight + 24 * HourMs + 10 * HourMs, 1000, 3601, 100, {4});
    SessionAccumulator session;
    for (const Step& s : steps)
        session.add(eventOf(s, offset));
    session.finish();

    const std::map<qint64, Expected> hours = expectedHours(steps, offset, 0b111);
    std::map<qint64, Expected> days;
    for (const auto& [key, e] : hours) {
        Expected& d = days[key / 24];
        d.observed += e.observed;
        d.room += e.room;
        for (int k = 0; k < 3; ++k)
            d.area[k] += e.area[k];
    }
    QCOMPARE(days.size(), std::size_t(3));
    const std::vector<report::HourlySeries::Day> got = session.hourly().days();
    QCOMPARE(got.size(), days.size());
    report::PageOptions options;
    options.language = report::Language::English;
    const QByteArray page = report::pageHtml(session, options);
    std::size_t i = 0;
    for (const auto& [day, e] : days) {
        QCOMPARE(got[i].day, day);
        QCOMPARE(got[i].total.observedMs, e.observed);
        QCOMPARE(got[i].total.areaMs[0], e.area[0]);
        QCOMPARE(got[i].total.areaMs[2], e.area[2]);
        // The table row: date, then the room's and each area's share to a tenth of a percent.
        const QString date = QDate(1970, 1, 1).addDays(day).toString(Qt::ISODate);
        const auto pct = [&e](qint64 part) -> QString {
            return QString::number(100.0 * double(part) / double(e.observed), 'f', 1) +
                   QLatin1Char('%');
        };
        const QString cells = QStringLiteral("<td class=\"n\">%1</td><td class=\"n\">%2</td>"
                                             "<td class=\"n\">%3</td><td class=\"n\">%4</td>")
                                  .arg(pct(e.room), pct(e.area[0]), pct(e.area[1]), pct(e.area[2]));
        QVERIFY2(page.contains(QStringLiteral("<tr><td>%1</td>").arg(date).toUtf8()),
                 qPrintable(date));
        QVERIFY2(page.contains(cells.toUtf8()), qPrintable(date + ": " + cells));
        ++i;
    }

    // Each strip stands alone: its title, day and hour labels, zone and legend are text in it.
    report::pictures::Options drawn = report::pictureOptions(options);
    const QByteArray strip = report::chart::svg(
        report::pictures::hourlyOccupancy(session, 0, drawn), QStringLiteral("strip"));
    for (const QByteArray& label :
         {QByteArray(">Area 1: Occupancy by hour<"), QByteArray(">2026-03-01<"),
          QByteArray(">2026-03-03<"), QByteArray(">22<"), QByteArray("UTC+05:30"),
          QByteArray(">100 %<"), QByteArray(">no data<"), QByteArray("hour of day")})
        QVERIFY2(strip.contains(label), label.constData());
    // Every cell has the shade of its share worked out here, or the grey of no data: area 1
    // is 40 % occupied through 23:00 local, 10:00 of 3 March saw no target there and 09:00
    // nothing at all; the room is full through that 10:00.
    const Expected& elevenPm = hours.at(days.begin()->first * 24 + 23);
    QCOMPARE(elevenPm.area[0] * 10, elevenPm.observed * 4);
    const auto checkCells = [&](int area, std::function<qint64(const Expected&)> occupied) {
        const QImage image = QImage::fromData(
            report::chart::png(report::pictures::hourlyOccupancy(session, area, drawn)), "PNG");
        QVERIFY(!image.isNull());
        int shaded = 0;
        for (const auto& [day, e] : days) {
            Q_UNUSED(e);
            for (int h = 0; h < 24; ++h) {
                const QRectF cell = report::pictures::hourCell(session.hourly(), day, h);
                QVERIFY(!cell.isEmpty());
                const auto it = hours.find(day * 24 + h);
                const QColor want = it == hours.end()
                                        ? report::pictures::noDataColour()
                                        : report::pictures::hourShade(double(occupied(it->second)) /
                                                                      double(it->second.observed));
                shaded += it != hours.end();
                const QColor got(image.pixel(cell.center().toPoint()));
                QVERIFY2(got == want,
                         qPrintable(QStringLiteral("area %1, day %2, %3:00: %4, not %5")
                                        .arg(area)
                                        .arg(day)
                                        .arg(h)
                                        .arg(got.name(), want.name())));
            }
        }
        QCOMPARE(shaded, int(hours.size()));
    };
    checkCells(0, [](const Expected& e) { return e.area[0]; });
    checkCells(report::pictures::kRoom, [](const Expected& e) { return e.room; });
    const qint64 march3 = days.rbegin()->first;
    const Expected& tenOClock = hours.at(march3 * 24 + 10);
    QCOMPARE(tenOClock.area[0], 0);
    QCOMPARE(tenOClock.room, tenOClock.observed);
    QVERIFY(hours.find(march3 * 24 + 9) == hours.end());
    QVERIFY(report::pictures::hourCell(session.hourly(), march3 + 1, 0).isEmpty());
}

void ReportSeriesTest::linkHealthPerMinute()
{
    // Reports every 250 ms through three minutes, every tenth frame failing its checksum in
    // the second minute, a 7 s silence in the third, and an in-area report now and then.
    Steps steps;
    const qint64 start = March1 + 10 * HourMs + 30 * 1000;
    for (qint64 t = start; t < start + 3 * MinuteMs; t += 250) {
        const qint64 minute = (t - March1) / MinuteMs - 600;
        if (minute == 2 && t % MinuteMs >= 20000 && t % MinuteMs < 27000)
            continue;
        const bool fail = minute == 1 && (t / 250) % 10 == 0;
        steps << Step{fail ? Event::Kind::ChecksumFailure : Event::Kind::TargetReport, t, 0};
        if (t % 5000 == 0)
            steps << Step{Event::Kind::TargetInArea, t, 1};
    }
    SessionAccumulator session(1000);
    for (const Step& s : steps)
        session.add(eventOf(s, 3600));
    session.finish();

    struct Minute
    {
        qint64 reports = 0, frames = 0, failures = 0, longest = 0, first = -1, last = 0;
    };
    std::map<qint64, Minute> expected;
    qint64 lastReport = -1;
    for (const Step& s : steps) {
        Minute& m = expected[s.msecs / MinuteMs];
        ++m.frames;
        m.failures += s.kind == Event::Kind::ChecksumFailure;
        if (s.kind != Event::Kind::TargetReport)
            continue;
        ++m.reports;
        if (lastReport >= 0) {
            Minute& from = expected[lastReport / MinuteMs];
            from.longest = std::max(from.longest, s.msecs - lastReport);
        }
        lastReport = s.msecs;
    }
    const QJsonObject health =
        report::summaryJson(session, report::PageOptions{}).value("linkHealth").toObject();
    const QJsonArray minutes = health.value("minutes").toArray();
    QCOMPARE(minutes.size(), int(expected.size()));
    QCOMPARE(minutes.size(), 4); // 10:00:30 to 10:03:30
    int i = 0;
    for (const auto& [key, e] : expected) {
        const QJsonObject m = minutes.at(i++).toObject();
        const QString when = m.value("start").toString();
        QCOMPARE(when, report::isoTime(report::Moment{key * MinuteMs, 3600}));
        QCOMPARE(qint64(m.value("reports").toDouble()), e.reports);
        QCOMPARE(qint64(m.value("frames").toDouble()), e.frames);
        QCOMPARE(qint64(m.value("checksumFailures").toDouble()), e.failures);
        QCOMPARE(m.value("checksumFailurePercent").toDouble(),
                 100.0 * double(e.failures) / double(e.frames));
        QCOMPARE(qint64(m.value("longestReportIntervalMs").toDouble()), e.longest);
        QCOMPARE(m.value("gap").toBool(), e.longest > 1000);
        // Whole minutes inside the session run at four reports a second, less what failed.
        if (i == 2)
            QCOMPARE(m.value("reportsPerSecond").toDouble(), double(e.reports) / 60.0);
    }
    QCOMPARE(minutes.at(1).toObject().value("checksumFailures").toInt(), 24);
    QVERIFY(minutes.at(2).toObject().value("gap").toBool());
    QVERIFY(!minutes.at(1).toObject().value("gap").toBool());

    report::pictures::Options drawn;
    drawn.language = report::Language::English;
    drawn.zone = QTimeZone(3600);
    const QByteArray chart =
        report::chart::svg(report::pictures::linkHealth(session, drawn), QStringLiteral("health"));
    for (const QByteArray& label :
         {QByteArray(">Link health per minute<"), QByteArray(">Reports per second<"),
          QByteArray(">checksum failures (%)<"), QByteArray(">11:01<"), QByteArray(">2026-03-01<"),
          QByteArray("Time (UTC+01:00)"), QByteArray("Gaps &gt; 1000 ms"), QByteArray(">4 /s<"),
          QByteArray(">10 %<")})
        QVERIFY2(chart.contains(label), label.constData());
}

void ReportSeriesTest::boundedOverAnySpan()
{
    // A clock that starts at the epoch, jumps to 2027, once to 9999, back to 2027, then walks
    // through 100 days with a report every 3 minutes.
    SessionAccumulator session;
    Steps steps;
    steps << Step{Event::Kind::TargetInArea, 1000, 1} << Step{Event::Kind::TargetInArea, 2000, 0};
    const qint64 year2027 = 1798761600000LL;
    steps << Step{Event::Kind::TargetInArea, year2027, 1};
    steps << Step{Event::Kind::TargetInArea, 253402300000000LL, 1};
    for (qint64 t = year2027 + 1000; t < year2027 + 100 * 24 * HourMs; t += 3 * MinuteMs) {
        steps << Step{Event::Kind::TargetReport, t, 0};
        steps << Step{Event::Kind::TargetInArea, t, int((t / HourMs) % 2)};
    }
    for (const Step& s : steps)
        session.add(eventOf(s, 0));
    session.finish();
    const report::HourlySeries& hourly = session.hourly();
    QCOMPARE(int(hourly.hours().size()), 62 * 24);
    QVERIFY(hourly.droppedHours() >= 38 * 24);
    // The latest are kept: the last hour of the walk.
    QCOMPARE(hourly.hours().rbegin()->first, (year2027 + 100 * 24 * HourMs - 1) / HourMs);
    QCOMPARE(int(session.health().minutes().size()), 14 * 24 * 60);
    QVERIFY(session.health().droppedMinutes() > 0);
    // The page and its pictures stay within their bounds.
    QVERIFY(report::pageHtml(session, report::PageOptions{}).size() < 8 * 1024 * 1024);
}

void ReportSeriesTest::window_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("said");

    // The log runs from 10:00:00 to 10:59:59 (local, UTC+01:00), one report a second, in
    // two files of a day folder and an empty third. The window is [from, to).
    QTest::newRow("absolute, local zone")
        << QStringList{"--from", "2026-03-01T10:15", "--to", "2026-03-01T10:45"} << 0 << 1800
        << "2026-03-01T10:15:00.000+01:00"
        << "";
    QTest::newRow("absolute with a blank and seconds")
        << QStringList{"--from", "2026-03-01 10:15:00", "--to=2026-03-01 10:45:00.000"} << 0 << 1800
        << "2026-03-01T10:15:00.000+01:00"
        << "";
    QTest::newRow("absolute in UTC")
        << QStringList{"--from", "2026-03-01T09:15:00Z", "--to", "2026-03-01T09:45:00Z"} << 0
        << 1800 << "2026-03-01T10:15:00.000+01:00"
        << "";
    QTest::newRow("absolute with another offset") << QStringList{"--from=2026-03-01T14:45:00+05:30"}
                                                  << 0 << 2700 << "2026-03-01T10:15:00.000+01:00"
                                                  << "";
    QTest::newRow("relative, value as the next word")
        << QStringList{"--from", "-30m"} << 0 << 1801 << "2026-03-01T10:29:59.000+01:00"
        << "";
    QTest::newRow("relative, value after =")
        << QStringList{"--from=-1h", "--to=-59m"} << 0 << 59 << "2026-03-01T10:00:00.000+01:00"
        << "";
    QTest::newRow("relative, two units")
        << QStringList{"--to", "-0h59m57s"} << 0 << 2 << "2026-03-01T10:00:00.000+01:00"
        << "";
    QTest::newRow("window after the input")
        << QStringList{"--from", "2026-03-02"} << 10 << -1 << ""
        << "nothing logged from 2026-03-02 to the end: the input runs from "
           "2026-03-01T10:00:00.000+01:00 to 2026-03-01T10:59:59.000+01:00";
    QTest::newRow("window before the input") << QStringList{"--to", "-1h"} << 10 << -1 << ""
                                             << "nothing logged from the start to -1h";
    QTest::newRow("--from after --to")
        << QStringList{"--from", "2026-03-01T10:45", "--to", "2026-03-01T10:15"} << 2 << -1 << ""
        << "--from (2026-03-01T10:45) must be before --to (2026-03-01T10:15)";
    QTest::newRow("--from equal to --to")
        << QStringList{"--from", "-10m", "--to", "-10m"} << 2 << -1 << ""
        << "must be before";
    QTest::newRow("not a time") << QStringList{"--from", "yesterday"} << 2 << -1 << ""
                                << "--from: 'yesterday' is no time";
    QTest::newRow("relative without a unit") << QStringList{"--to", "-24"} << 2 << -1 << ""
                                             << "--to: '-24' is no time";
    QTest::newRow("relative too far back")
        << QStringList{"--from", "-99999999999d"} << 2 << -1 << ""
        << "reaches back further than 36525 days";
}

void ReportSeriesTest::window()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, reports);
    QFETCH(QString, said);
    QTemporaryDir work;
    QVERIFY(writeFile(work.filePath("log/20260301/logfile_0.txt"), reportsFrom(0, 1800)));
    QVERIFY(writeFile(work.filePath("log/20260301/logfile_1.txt"), reportsFrom(1800, 1800)));
    QVERIFY(writeFile(work.filePath("log/20260301/logfile_2.txt"), QByteArray()));
    const Run run =
        runCli(QStringList{"report", "log", "-o", "page.html", "--json", "s.json"} + arguments,
               work.path(), "Europe/Berlin");
    QVERIFY(run.finished);
    QVERIFY2(run.err.contains(said.toUtf8()), run.err.constData());
    QTEST(run.status, "status");
    if (reports < 0) {
        QVERIFY(!QFile::exists(work.filePath("page.html")));
        QVERIFY(!QFile::exists(work.filePath("s.json")));
        return;
    }
    const QJsonObject summary = QJsonDocument::fromJson(readFile(work.filePath("s.json"))).object();
    QCOMPARE(summary.value("reports").toInt(), reports);
    QTEST(summary.value("first").toString(), "first");
    const QJsonObject window = summary.value("window").toObject();
    QCOMPARE(window.value("linesOutside").toInt(), 3600 - reports);
    // Figures are made from the window alone: one interval of 1 s between reports.
    QCOMPARE(summary.value("medianReportIntervalMs").toInt(), reports > 1 ? 1000 : 0);
    int perMinute = 0;
    for (const QJsonValue& m : summary.value("linkHealth").toObject().value("minutes").toArray())
        perMinute += m.toObject().value("reports").toInt();
    QCOMPARE(perMinute, reports);
}

void ReportSeriesTest::jsonMatchesTheSchema()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    {
        SimulatorProcess sim(
            Sim, {"--rate", "25", "--targets", "2", "--seed", "5", "--bad-checksum", "30"});
        QVERIFY(sim.isReady());
        const QString port = sim.devicePath();
        for (const QStringList& command :
             {QStringList{"set-area", port, "1", "--from", "-8,4.8", "--to", "0,4", "--log"},
              QStringList{"set-area", port, "2", "--from", "0,8", "--to", "8,0", "--type", "1",
                          "--log"},
              QStringList{"targets", port, "--count", "60", "--log"},
              QStringList{"cancel-area", port, "2", "--log"},
              QStringList{"targets", port, "--count", "30", "--log"}}) {
            const Run run = runCli(command, work.path());
            QVERIFY2(run.finished && run.status == 0, run.err.constData());
        }
    }
    const Run whole = runCli({"report", "log", "-o", "a.html", "--json", "a.json"}, work.path());
    QVERIFY2(whole.status == 0, whole.err.constData());
    const Run cut =
        runCli({"report", "log", "-o", "b.html", "--json", "b.json", "--from", "-2s"}, work.path());
    QVERIFY2(cut.status == 0, cut.err.constData());
    const QJsonObject summary = QJsonDocument::fromJson(readFile(work.filePath("a.json"))).object();
    QVERIFY(!summary.value("hourly").toObject().value("hours").toArray().isEmpty());
    QVERIFY(!summary.value("areaChanges").toArray().isEmpty());

    const Run valid = checkSchema({work.filePath("a.json"), work.filePath("b.json")});
    QVERIFY2(valid.finished && valid.status == 0, valid.err.constData());

    // The check fails where the output and its schema part: a member missing, one unknown.
    QJsonObject missing = summary;
    missing.remove("hourly");
    QJsonObject unknown = summary;
    unknown.insert("extra", 1);
    QVERIFY(writeFile(work.filePath("missing.json"), QJsonDocument(missing).toJson()));
    QVERIFY(writeFile(work.filePath("unknown.json"), QJsonDocument(unknown).toJson()));
    for (const char* name : {"missing.json", "unknown.json"}) {
        const Run broken = checkSchema({work.filePath(name)});
        QVERIFY(broken.finished);
        QVERIFY2(broken.status == 1, broken.err.constData());
    }
}

QTEST_MAIN(ReportSeriesTest)
#include "tst_report_series.moc"
