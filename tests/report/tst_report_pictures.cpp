// The report's time axes and pictures in process: round ticks at the local clock's times
// with dates and offsets, the reading of local stamps across a change of offset, and
// pictures that carry their own texts (SVG text elements, PNG pixels where the texts are).

#include "ReportPage.h"
#include "ReportPictures.h"
#include "SessionAccumulator.h"
#include "TimeAxis.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QTest>
#include <QTransform>
#include <QXmlStreamReader>

#include <cmath>

using report::Event;
using report::SessionAccumulator;

namespace {

constexpr qint64 kMinute = 60 * 1000;

qint64 utcOf(const QString& iso)
{
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    return t.isValid() ? t.toMSecsSinceEpoch() : -1;
}

/// A stamp's wall-clock time as the log reader gives it: the clock's fields counted as UTC.
qint64 wallOf(const QString& stamp)
{
    QDateTime t = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    return t.toMSecsSinceEpoch();
}

QString isoOf(qint64 utcMs, int offsetSeconds)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, offsetSeconds)
        .toString(Qt::ISODate);
}

/// One text element of an SVG document, its anchor mapped through the groups around it.
struct SvgText
{
    QString text;
    QPointF at;
    double size = 0;
};

QList<SvgText> svgTexts(const QByteArray& svg)
{
    QList<SvgText> texts;
    QList<QTransform> groups{QTransform()};
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("g")) {
            QTransform t = groups.last();
            const QString m = xml.attributes().value(QLatin1String("transform")).toString();
            if (m.startsWith(QLatin1String("matrix("))) {
                const QStringList v = m.mid(7).chopped(1).split(QLatin1Char(','));
                if (v.size() == 6)
                    t = QTransform(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(),
                                   v[3].toDouble(), v[4].toDouble(), v[5].toDouble()) *
                        t;
            }
            groups << t;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("g")) {
            groups.removeLast();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("text")) {
            SvgText t;
            const QXmlStreamAttributes a = xml.attributes();
            t.at = groups.last().map(QPointF(a.value(QLatin1String("x")).toDouble(),
                                             a.value(QLatin1String("y")).toDouble()));
            t.size = a.value(QLatin1String("font-size")).toDouble();
            t.text = xml.readElementText().trimmed();
            texts << t;
        }
    }
    return texts;
}

/// The texts one after the other: a text in more than one script is split into elements.
QString textsOf(const QList<SvgText>& texts)
{
    QString out;
    for (const SvgText& t : texts)
        out += t.text + QLatin1Char('|');
    return out.remove(QLatin1Char(' '));
}

/// Whether the texts of `svg` hold `text` (blanks aside), whole or split.
bool showsText(QString all, QString text)
{
    return all.remove(QLatin1Char('|')).contains(text.remove(QLatin1Char(' ')));
}

/// Whether `a` and `b` differ in some pixel of `box`.
bool differIn(const QImage& a, const QImage& b, const QRect& box)
{
    const QRect r = box.intersected(a.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return true;
    return false;
}

Event at(Event::Kind kind, qint64 msecs)
{
    Event e;
    e.kind = kind;
    e.msecs = msecs;
    return e;
}

/// Ten minutes from 2026-03-01 10:00 UTC: a report each half second with two targets, the
/// first in another cell each time, one inside area 1 for the first half; area 1 a detection area,
/// area 2 an exclusion area cancelled; a checksum failure. With `crowd`, one cell holds far more
/// than the rest.
void fillSession(SessionAccumulator& session, bool crowd = false)
{
    const qint64 t0 = utcOf(QStringLiteral("2026-03-01T10:00:00Z"));
    Event open = at(Event::Kind::PortOpened, t0);
    open.baud = 115200;
    open.port = QStringLiteral("/dev/ttyUSB0");
    session.add(open);
    Event areas = at(Event::Kind::AreaAnswer, t0 + 100);
    areas.areas[0] = {report::AreaState::Status::Active, 0, QRectF(QPointF(-3, 6), QPointF(0, 1))};
    areas.areas[1] = {report::AreaState::Status::Inactive, 1, QRectF(QPointF(1, 5), QPointF(4, 2))};
    session.add(areas);
    for (int i = 0; i < 1200; ++i) {
        const qint64 t = t0 + 500 + i * 500LL;
        Event r = at(Event::Kind::TargetReport, t);
        r.targets << QPointF((i % 120 - 60) / 10.0, 1.0 + (i / 120) / 10.0)
                  << QPointF(crowd ? 2.0 : 2.0 + 0.002 * i, 4.0);
        session.add(r);
        Event in = at(Event::Kind::TargetInArea, t + 10);
        in.areaBits = i < 600 ? 1 : 0;
        session.add(in);
    }
    session.add(at(Event::Kind::ChecksumFailure, t0 + 300000));
    session.finish();
}

report::pictures::Options englishIn(const char* zone)
{
    report::pictures::Options o;
    o.language = report::Language::English;
    o.zone = QTimeZone(zone);
    o.tracks = true;
    return o;
}

report::chart::Picture pictureNamed(const SessionAccumulator& session,
                                    const report::pictures::Options& options, const QString& name)
{
    for (const report::pictures::Named& p : report::pictures::all(session, options))
        if (p.name == name)
            return p.picture;
    return {};
}

} // namespace

class ReportPicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void ticks_data();
    void ticks();
    void stampsReadAcrossChanges_data();
    void stampsReadAcrossChanges();
    void everyStampOfANightReadsBack_data();
    void everyStampOfANightReadsBack();
    void zoneFollowsTz();
    void picturesCarryTheirTexts_data();
    void picturesCarryTheirTexts();
    void pngShowsItsTextsWhereTheSvgHasThem_data();
    void pngShowsItsTextsWhereTheSvgHasThem();
    void logScaleChangesTheMap();
};

void ReportPicturesTest::ticks_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<QString>("zoneText");

    const QString d1 = QStringLiteral("2026-03-01");
    QTest::newRow("30 s") << QByteArray("UTC") << "2026-03-01T10:00:03Z"
                          << "2026-03-01T10:00:33Z" << 5000LL
                          << QStringList{"10:00:05", "10:00:10", "10:00:15",
                                         "10:00:20", "10:00:25", "10:00:30"}
                          << QStringList{d1, "", "", "", "", ""} << "UTC+00:00";
    QTest::newRow("10 min") << QByteArray("UTC") << "2026-03-01T10:03:00Z"
                            << "2026-03-01T10:13:00Z" << 2 * kMinute
                            << QStringList{"10:04", "10:06", "10:08", "10:10", "10:12"}
                            << QStringList{d1, "", "", "", ""} << "UTC+00:00";
    QTest::newRow("9 h, half an hour east")
        << QByteArray("Asia/Kolkata") << "2026-03-01T08:20:00+05:30"
        << "2026-03-01T17:20:00+05:30" << 120 * kMinute
        << QStringList{"10:00", "12:00", "14:00", "16:00"} << QStringList{d1, "", "", ""}
        << "UTC+05:30";
    QTest::newRow("across midnight, west")
        << QByteArray("America/St_Johns") << "2026-03-01T22:30:00-03:30"
        << "2026-03-02T03:30:00-03:30" << 60 * kMinute
        << QStringList{"23:00", "00:00", "01:00", "02:00", "03:00"}
        << QStringList{d1, "2026-03-02", "", "", ""} << "UTC-03:30";
    QTest::newRow("5 days") << QByteArray("Europe/Berlin") << "2026-01-05T09:00:00+01:00"
                            << "2026-01-10T09:00:00+01:00" << 24 * 60 * kMinute
                            << QStringList{"", "", "", "", ""}
                            << QStringList{"2026-01-06", "2026-01-07", "2026-01-08", "2026-01-09",
                                           "2026-01-10"}
                            << "UTC+01:00";
    QTest::newRow("5 days across the change back")
        << QByteArray("Europe/Berlin") << "2026-10-24T09:00:00+02:00"
        << "2026-10-29T08:59:00+01:00" << 24 * 60 * kMinute << QStringList{"", "", "", "", ""}
        << QStringList{"2026-10-25", "2026-10-26", "2026-10-27", "2026-10-28", "2026-10-29"}
        << "UTC+02:00, UTC+01:00";
    // The clock shows 02:00 twice, an hour apart.
    QTest::newRow("the night of the change back")
        << QByteArray("Europe/Berlin") << "2026-10-25T00:30:00+02:00"
        << "2026-10-25T04:30:00+01:00" << 60 * kMinute
        << QStringList{"01:00", "02:00", "02:00", "03:00", "04:00"}
        << QStringList{"2026-10-25", "", "", "", ""} << "UTC+02:00, UTC+01:00";
    // From 02:00 the clock shows 03:00: no tick in the hour that never was.
    QTest::newRow("the night of the change forward")
        << QByteArray("Europe/Berlin") << "2026-03-29T00:30:00+01:00"
        << "2026-03-29T04:30:00+02:00" << 30 * kMinute
        << QStringList{"00:30", "01:00", "01:30", "03:00", "03:30", "04:00", "04:30"}
        << QStringList{"2026-03-29", "", "", "", "", "", ""} << "UTC+01:00, UTC+02:00";
    QTest::newRow("years, as after a clock that jumped")
        << QByteArray("UTC") << "1970-01-01T00:00:00Z"
        << "2027-01-04T00:00:00Z" << 5000 * 24 * 60 * kMinute << QStringList{"", "", "", "", ""}
        << QStringList{"1970-01-01", "1983-09-10", "1997-05-19", "2011-01-26", "2024-10-04"}
        << "UTC+00:00";
}

void ReportPicturesTest::ticks()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, from);
    QFETCH(QString, to);
    const qint64 fromMs = utcOf(from);
    const qint64 toMs = utcOf(to);
    QVERIFY(fromMs >= 0 && toMs > fromMs);
    const QTimeZone tz(zone);
    QVERIFY(tz.isValid());
    const report::TimeTicks ticks = report::timeTicks(fromMs, toMs, tz, 8);
    QTEST(ticks.stepMs, "stepMs");
    QStringList times;
    QStringList dates;
    for (const report::TimeTick& t : ticks.ticks) {
        times << t.time;
        dates << t.date;
        QVERIFY(t.utcMs >= fromMs && t.utcMs <= toMs);
        QCOMPARE(t.offsetSeconds, tz.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(t.utcMs)));
    }
    QTEST(times, "times");
    QTEST(dates, "dates");
    QTEST(ticks.zoneText(), "zoneText");
    for (std::size_t i = 1; i < ticks.ticks.size(); ++i)
        QVERIFY(ticks.ticks[i].utcMs > ticks.ticks[i - 1].utcMs);
}

void ReportPicturesTest::stampsReadAcrossChanges_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QStringList>("stamps");
    QTest::addColumn<QStringList>("read");

    QTest::newRow("the hour repeated at the change back")
        << QByteArray("Europe/Berlin")
        << QStringList{"2026-10-25 01:30:00", "2026-10-25 02:00:00", "2026-10-25 02:59:00",
                       "2026-10-25 02:00:00", "2026-10-25 02:30:00", "2026-10-25 03:00:00"}
        << QStringList{"2026-10-25T01:30:00+02:00", "2026-10-25T02:00:00+02:00",
                       "2026-10-25T02:59:00+02:00", "2026-10-25T02:00:00+01:00",
                       "2026-10-25T02:30:00+01:00", "2026-10-25T03:00:00+01:00"};
    QTest::newRow("a log that starts in the repeated hour, then goes on")
        << QByteArray("Europe/Berlin")
        << QStringList{"2026-10-25 02:10:00", "2026-10-25 02:50:00", "2026-10-25 02:20:00"}
        << QStringList{"2026-10-25T02:10:00+02:00", "2026-10-25T02:50:00+02:00",
                       "2026-10-25T02:20:00+01:00"};
    QTest::newRow("the hour skipped at the change forward")
        << QByteArray("Europe/Berlin")
        << QStringList{"2026-03-29 01:59:00", "2026-03-29 02:30:00", "2026-03-29 03:00:00"}
        << QStringList{"2026-03-29T01:59:00+01:00", "2026-03-29T02:30:00+01:00",
                       "2026-03-29T03:00:00+02:00"};
    // Away from a change a step back stays a step back, for the report to tell.
    QTest::newRow("a step back in summer")
        << QByteArray("Europe/Berlin") << QStringList{"2026-07-01 14:00:00", "2026-07-01 13:00:00"}
        << QStringList{"2026-07-01T14:00:00+02:00", "2026-07-01T13:00:00+02:00"};
    // Half an hour back at 02:00, as Lord Howe Island's clock goes.
    QTest::newRow("a repeated half hour")
        << QByteArray("Australia/Lord_Howe")
        << QStringList{"2026-04-05 01:40:00", "2026-04-05 01:55:00", "2026-04-05 01:40:00",
                       "2026-04-05 02:00:00"}
        << QStringList{"2026-04-05T01:40:00+11:00", "2026-04-05T01:55:00+11:00",
                       "2026-04-05T01:40:00+10:30", "2026-04-05T02:00:00+10:30"};
}

void ReportPicturesTest::stampsReadAcrossChanges()
{
    QFETCH(QByteArray, zone);
    QFETCH(QStringList, stamps);
    QFETCH(QStringList, read);
    report::LocalClock clock{QTimeZone(zone)};
    QStringList got;
    for (const QString& stamp : stamps) {
        const report::LocalClock::Reading r = clock.read(wallOf(stamp));
        got << isoOf(r.utcMs, r.offsetSeconds);
    }
    QCOMPARE(got, read);
}

void ReportPicturesTest::everyStampOfANightReadsBack_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("from");

    QTest::newRow("change back") << QByteArray("Europe/Berlin") << "2026-10-24T20:00:00Z";
    QTest::newRow("change forward") << QByteArray("Europe/Berlin") << "2026-03-28T20:00:00Z";
    QTest::newRow("half an hour back")
        << QByteArray("Australia/Lord_Howe") << "2026-04-04T10:00:00Z";
    QTest::newRow("no change") << QByteArray("UTC") << "2026-03-01T20:00:00Z";
}

void ReportPicturesTest::everyStampOfANightReadsBack()
{
    // A logger writing a stamp every 7 s for twelve hours: read in order, each stamp is its
    // instant again, through the changes and the spans read without a zone lookup.
    QFETCH(QByteArray, zone);
    QFETCH(QString, from);
    const QTimeZone tz(zone);
    report::LocalClock clock(tz);
    const qint64 start = utcOf(from);
    for (qint64 utc = start; utc < start + 12 * 60 * kMinute; utc += 7000) {
        const int offset = tz.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utc, Qt::UTC));
        const report::LocalClock::Reading r = clock.read(utc + offset * 1000LL);
        if (r.utcMs != utc || r.offsetSeconds != offset)
            QFAIL(qPrintable(QStringLiteral("%1 read as %2")
                                 .arg(isoOf(utc, offset), isoOf(r.utcMs, r.offsetSeconds))));
    }
}

void ReportPicturesTest::zoneFollowsTz()
{
    const QByteArray saved = qgetenv("TZ");
    const bool had = qEnvironmentVariableIsSet("TZ");
    for (const char* zone : {"Europe/Berlin", "Asia/Kolkata"}) {
        qputenv("TZ", zone);
        QCOMPARE(report::localZone().id(), QByteArray(zone));
    }
    if (had)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
}

void ReportPicturesTest::picturesCarryTheirTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("absent");

    const int en = int(report::Language::English);
    // Berlin in March: UTC+01:00, so the session's 10:00 UTC reads 11:00. The hourly strips
    // keep the clock the log's stamps were read in (UTC here).
    QTest::newRow("density")
        << "density" << en
        << QStringList{"Density of target positions (0.1 m cells), with the areas as the log "
                       "last set them",
                       "x (m)",
                       "y (m)",
                       "-8",
                       "0",
                       "8",
                       "1 detection",
                       "2 exclusion, inactive",
                       "Area 1: detection",
                       "target points per cell",
                       "(linear scale)",
                       "target 1",
                       "target 2"}
        << QStringList{"target 3"}; // tracks only of the targets seen
    QTest::newRow("density, Chinese")
        << "density" << int(report::Language::Chinese)
        << QStringList{"x（米）",      "y（米）",    "1 检测区域", "2 屏蔽区域, 无效",
                       "每格目标点数", "(线性色标)", "目标 1"}
        << QStringList{"目标 3"};
    QTest::newRow("occupancy") << "occupancy-area1" << en
                               << QStringList{"Area 1 (detection): occupied share",
                                              "0 %",
                                              "50 %",
                                              "100 %",
                                              "11:00",
                                              "11:02",
                                              "2026-03-01",
                                              "Time (UTC+01:00)",
                                              "occupied share"}
                               << QStringList();
    QTest::newRow("occupancy of an area never set")
        << "occupancy-area3" << en << QStringList{"Area 3: occupied share", "Time (UTC+01:00)"}
        << QStringList{"Area 3 ("}; // no type for an area never set
    QTest::newRow("target count") << "targets" << en
                                  << QStringList{"Target count over time (most per bin)",
                                                 "0",
                                                 "2",
                                                 "11:04",
                                                 "Time (UTC+01:00)",
                                                 "Most targets in one report"}
                                  << QStringList();
    QTest::newRow("report rate") << "report-rate" << en
                                 << QStringList{"Reports per second", "0 /s", "2 /s", "11:08",
                                                "Time (UTC+01:00)"}
                                 << QStringList();
    QTest::newRow("hourly strip of the room")
        << "occupancy-hourly-room" << en
        << QStringList{"Room (any detection area): Occupancy by hour",
                       "2026-03-01",
                       "0",
                       "22",
                       "hour of day (local time, UTC+00:00)",
                       "0 %",
                       "100 %",
                       "no data"}
        << QStringList{"2026-03-02"};
    QTest::newRow("hourly strip, Chinese")
        << "occupancy-hourly-area1" << int(report::Language::Chinese)
        << QStringList{"区域 1: 逐小时占用", "2026-03-01", "小时 (本地时间, UTC+00:00)", "无数据"}
        << QStringList();
    QTest::newRow("link health") << "link-health" << en
                                 << QStringList{"Link health per minute",
                                                "0 /s",
                                                "2 /s",
                                                "0 %",
                                                "0.2 %",
                                                "11:04",
                                                "2026-03-01",
                                                "Time (UTC+01:00)",
                                                "Reports per second",
                                                "checksum failures (%)",
                                                "Gaps > 2500 ms",
                                                "time without data"}
                                 << QStringList{"no data"};
    QTest::newRow("events") << "events" << en
                            << QStringList{"Events over time", "checksum failures",
                                           "port opened / port closed", "area commands",
                                           "Time (UTC+01:00)"}
                            << QStringList();
}

void ReportPicturesTest::picturesCarryTheirTexts()
{
    QFETCH(QString, name);
    QFETCH(int, language);
    QFETCH(QStringList, texts);
    SessionAccumulator session;
    fillSession(session);
    report::pictures::Options options = englishIn("Europe/Berlin");
    options.language = report::Language(language);
    const report::chart::Picture picture = pictureNamed(session, options, name);
    QVERIFY(picture.paint);
    const QString found = textsOf(svgTexts(report::chart::svg(picture, name)));
    for (const QString& t : texts)
        QVERIFY2(showsText(found, t), qPrintable(t + QStringLiteral(" not among: ") + found));
    QFETCH(QStringList, absent);
    for (const QString& t : absent)
        QVERIFY2(!showsText(found, t), qPrintable(t + QStringLiteral(" among: ") + found));
}

void ReportPicturesTest::pngShowsItsTextsWhereTheSvgHasThem_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"density", "occupancy-area1", "targets", "occupancy-hourly-room",
                             "report-rate", "link-health", "events"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void ReportPicturesTest::pngShowsItsTextsWhereTheSvgHasThem()
{
    // The same picture with its texts and without: the PNGs differ at every text the SVG
    // places, and the unlabelled one is the same size with its lines and colours.
    QFETCH(QString, name);
    SessionAccumulator session;
    fillSession(session);
    report::pictures::Options options = englishIn("UTC");
    const report::chart::Picture labelled = pictureNamed(session, options, name);
    options.texts = false;
    const report::chart::Picture bare = pictureNamed(session, options, name);
    const QImage a = QImage::fromData(report::chart::png(labelled), "PNG");
    const QImage b = QImage::fromData(report::chart::png(bare), "PNG");
    QVERIFY(!a.isNull());
    QCOMPARE(a.size(), b.size());
    QCOMPARE(a.size(), labelled.size);
    QVERIFY(svgTexts(report::chart::svg(bare, name)).isEmpty());
    const QList<SvgText> texts = svgTexts(report::chart::svg(labelled, name));
    QVERIFY(texts.size() >= 5);
    for (const SvgText& t : texts) {
        const int s = int(std::ceil(t.size));
        const QRect box(int(t.at.x()) - s, int(t.at.y()) - s, 2 * s, 2 * s);
        QVERIFY2(differIn(a, b, box), qPrintable(QStringLiteral("no text drawn for '%1' at %2,%3")
                                                     .arg(t.text)
                                                     .arg(t.at.x())
                                                     .arg(t.at.y())));
    }
    // Far from every text (the plot's middle, where no label lies) the two are alike.
    bool differsElsewhere = false;
    for (int y = 0; y < a.height() && !differsElsewhere; ++y)
        for (int x = 0; x < a.width() && !differsElsewhere; ++x) {
            if (a.pixel(x, y) == b.pixel(x, y))
                continue;
            bool nearText = false;
            for (const SvgText& t : texts) {
                const double w = t.text.size() * t.size; // generous: any glyph, any direction
                nearText = nearText ||
                           (std::abs(x - t.at.x()) <= w + 2 * t.size &&
                            std::abs(y - t.at.y()) <= w + 2 * t.size &&
                            std::min(std::abs(x - t.at.x()), std::abs(y - t.at.y())) <= 2 * t.size);
            }
            differsElsewhere = !nearText;
        }
    QVERIFY(!differsElsewhere);
}

void ReportPicturesTest::logScaleChangesTheMap()
{
    // One cell holds a target in every report, the others one each: on a linear scale the
    // single targets are the ramp's first colour, on a log scale a step up it.
    SessionAccumulator session;
    fillSession(session, true);
    report::pictures::Options options = englishIn("UTC");
    const quint32 peak = report::pictures::densityPeak(session, options.plane);
    QCOMPARE(peak, 1200u);
    const QImage linear =
        QImage::fromData(report::chart::png(report::pictures::density(session, options)), "PNG");
    options.scale = report::DensityScale::Log;
    const QImage log =
        QImage::fromData(report::chart::png(report::pictures::density(session, options)), "PNG");
    const auto holds = [](const QImage& image, const QColor& colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == colour.rgb())
                    return true;
        return false;
    };
    const QColor oneLinear = report::pictures::densityColour(1, peak, report::DensityScale::Linear);
    const QColor oneLog = report::pictures::densityColour(1, peak, report::DensityScale::Log);
    QVERIFY(oneLinear != oneLog);
    QVERIFY(holds(linear, oneLinear));
    QVERIFY(!holds(linear, oneLog));
    QVERIFY(holds(log, oneLog));
    QVERIFY(!holds(log, oneLinear));
    // The crowded cell tops both scales.
    const QColor top = report::pictures::densityColour(peak, peak, report::DensityScale::Linear);
    QCOMPARE(top, report::pictures::densityColour(peak, peak, report::DensityScale::Log));
    QVERIFY(holds(linear, top) && holds(log, top));
    // And the legend names the scale.
    QVERIFY(showsText(textsOf(svgTexts(report::chart::svg(
                          report::pictures::density(session, options), QStringLiteral("density")))),
                      QStringLiteral("(log scale)")));
}

QTEST_MAIN(ReportPicturesTest)
#include "tst_report_pictures.moc"
