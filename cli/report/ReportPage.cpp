#include "ReportPage.h"

#include "FrameCodec.h"
#include "LogStamp.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace report {

namespace {

const char* const kStyle =
    "body{font-family:sans-serif,'WenQuanYi Micro Hei';margin:24px;color:#222;max-width:960px}"
    "h1{font-size:22px}h2{font-size:18px;margin-top:32px;border-bottom:1px solid #ccc}"
    "table{border-collapse:collapse;margin:8px 0}td,th{border:1px solid #ccc;padding:3px 8px;"
    "text-align:left;font-size:13px}th{background:#f2f2f2}td.n{text-align:right}"
    ".plot{margin:8px 0 16px}.plot img{display:block;max-width:100%}"
    ".note{color:#555;font-size:13px}";

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

QString kindKey(Event::Kind kind)
{
    switch (kind) {
    case Event::Kind::TargetReport:
        return QStringLiteral("targetReport");
    case Event::Kind::TargetInArea:
        return QStringLiteral("targetInArea");
    case Event::Kind::AreaAnswer:
        return QStringLiteral("areaAnswer");
    case Event::Kind::ChecksumFailure:
        return QStringLiteral("checksumFailure");
    case Event::Kind::UnreadableStream:
        return QStringLiteral("unreadableStream");
    case Event::Kind::PortOpened:
        return QStringLiteral("portOpened");
    case Event::Kind::PortClosed:
        return QStringLiteral("portClosed");
    case Event::Kind::BaudChange:
        return QStringLiteral("baudChange");
    case Event::Kind::AreaCommand:
        return QStringLiteral("areaCommand");
    case Event::Kind::AreaCommandAnswer:
        return QStringLiteral("areaCommandAnswer");
    case Event::Kind::ReopenOtherRate:
        return QStringLiteral("reopenOtherRate");
    }
    return QString();
}

Text kindText(Event::Kind kind)
{
    static_assert(int(Text::KindReopenOtherRate) - int(Text::KindTargetReport) ==
                      int(Event::Kind::ReopenOtherRate),
                  "one text per event kind, in the same order");
    return Text(int(Text::KindTargetReport) + int(kind));
}

QString statusKey(AreaState::Status status)
{
    switch (status) {
    case AreaState::Status::Active:
        return QStringLiteral("active");
    case AreaState::Status::Inactive:
        return QStringLiteral("inactive");
    case AreaState::Status::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QJsonObject areaJson(const AreaState& state)
{
    QJsonObject o;
    o.insert(QStringLiteral("status"), statusKey(state.status));
    if (state.status != AreaState::Status::Unknown) {
        const QRectF& r = state.rect;
        o.insert(QStringLiteral("type"), state.type);
        // Corners are whole tenths of a metre; the rounding drops the decoding's noise.
        const auto tenths = [](double metres) { return std::round(metres * 10.0) / 10.0; };
        o.insert(QStringLiteral("from"), QJsonArray{tenths(r.left()), tenths(r.top())});
        o.insert(QStringLiteral("to"),
                 QJsonArray{tenths(r.left() + r.width()), tenths(r.top() + r.height())});
    }
    return o;
}

QString metres(double value)
{
    return QString::number(value, 'f', 1);
}

QString areaText(const AreaState& state, Language l)
{
    switch (state.status) {
    case AreaState::Status::Unknown:
        return text(Text::NotKnown, l);
    case AreaState::Status::Active:
    case AreaState::Status::Inactive:
        break;
    }
    const QRectF& r = state.rect;
    return QStringLiteral("%1, %2 %3, %4 (%5, %6) %7 (%8, %9)")
        .arg(text(state.status == AreaState::Status::Active ? Text::Active : Text::Inactive, l),
             text(Text::Type, l))
        .arg(state.type)
        .arg(text(Text::From, l), metres(r.left()), metres(r.top()), text(Text::To, l),
             metres(r.left() + r.width()), metres(r.top() + r.height()));
}

/// "h:mm:ss.zzz" for an exact duration; one known within `precisionMs` is rounded to the
/// coarsest of ms, 10 ms, 100 ms, s, 10 s and min that is no wider, and shown to it.
QString durationText(qint64 ms, qint64 precisionMs = 1)
{
    static const qint64 kUnits[] = {60000, 10000, 1000, 100, 10, 1};
    qint64 unit = 1;
    for (const qint64 u : kUnits) {
        if (u <= precisionMs) {
            unit = u;
            break;
        }
    }
    ms = (ms + unit / 2) / unit * unit;
    const qint64 h = ms / 3600000;
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(h)
                       .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
                       .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
    if (unit < 1000)
        text += QStringLiteral(".%1")
                    .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                    .left(unit == 1    ? 4
                          : unit == 10 ? 3
                                       : 2);
    return text;
}

QString durationText(const Estimate& e)
{
    return durationText(e.ms, e.precisionMs);
}

double share(qint64 part, qint64 whole)
{
    return whole > 0 ? double(part) / double(whole) : 0.0;
}

QString percent(double value)
{
    return QString::number(value * 100.0, 'f', 1) + QLatin1Char('%');
}

QString image(const char* mime, const QByteArray& bytes, const QString& alt)
{
    return QStringLiteral("<img alt=\"%1\" src=\"data:%2;base64,%3\">")
        .arg(esc(alt), QLatin1String(mime), QString::fromLatin1(bytes.toBase64()));
}

QString noticeDetail(const Notice& n, Language l)
{
    switch (n.kind) {
    case Event::Kind::PortOpened:
        return QStringLiteral("%1, %2 Bd").arg(esc(n.port)).arg(n.baud);
    case Event::Kind::BaudChange:
        // A log without the command gives the answer only, not the rate.
        return n.baud > 0 ? QStringLiteral("%1 Bd").arg(n.baud) : QString();
    case Event::Kind::ReopenOtherRate:
        return QStringLiteral("%1, %2 Bd").arg(esc(n.port)).arg(n.baud);
    case Event::Kind::AreaCommand:
    case Event::Kind::AreaCommandAnswer: {
        QString what;
        if (n.code == codec::SetArea)
            what = text(Text::CommandSet, l) + QStringLiteral(" %1").arg(n.index + 1);
        else if (n.code == codec::CancelArea)
            what = text(Text::CommandCancel, l) + QStringLiteral(" %1").arg(n.index + 1);
        else
            what = text(Text::CommandCancelAll, l);
        if (n.kind == Event::Kind::AreaCommandAnswer)
            what += QStringLiteral(": ") + text(n.ok ? Text::AnswerOk : Text::AnswerRefused, l);
        return what;
    }
    default:
        return QString();
    }
}

/// The events the list leaves out, counted per hour, a column for each kind that has any.
QString leftOutTable(const SessionAccumulator& s, Language l)
{
    std::array<qint64, Event::kKindCount> totals = s.noticesLeftOutLater();
    for (const HourCounts& hour : s.noticesLeftOut())
        for (std::size_t k = 0; k < totals.size(); ++k)
            totals[k] += hour.counts[k];
    QString h = QStringLiteral("<p><b>%1</b> (%2)</p>\n<table><tr><th>%3</th>")
                    .arg(esc(text(Text::NotListedPerHour, l)))
                    .arg(esc(text(Text::More, l)).arg(s.noticesDropped()))
                    .arg(esc(text(Text::Hour, l)));
    for (std::size_t k = 0; k < totals.size(); ++k)
        if (totals[k] > 0)
            h += QStringLiteral("<th>%1</th>").arg(esc(text(kindText(Event::Kind(k)), l)));
    h += QStringLiteral("</tr>\n");
    const auto cells = [&totals](const std::array<qint64, Event::kKindCount>& counts) {
        QString row;
        for (std::size_t k = 0; k < totals.size(); ++k)
            if (totals[k] > 0)
                row += QStringLiteral("<td class=\"n\">%1</td>").arg(counts[k]);
        return row;
    };
    for (const HourCounts& hour : s.noticesLeftOut())
        h += QStringLiteral("<tr><td>%1</td>%2</tr>\n").arg(isoTime(hour.hour), cells(hour.counts));
    const auto& later = s.noticesLeftOutLater();
    if (std::any_of(later.begin(), later.end(), [](qint64 n) { return n > 0; }))
        h += QStringLiteral("<tr><td>%1</td>%2</tr>\n")
                 .arg(esc(text(Text::LaterHours, l)), cells(later));
    return h + QStringLiteral("</table>\n");
}

double meanRate(const SessionAccumulator& s)
{
    return s.durationMs() > 0 ? double(s.reports()) * 1000.0 / double(s.durationMs()) : 0.0;
}

/// A moment of the machine's own clock, with the offset its zone has then.
Moment localMoment(qint64 msecs)
{
    return Moment{msecs, QDateTime::fromMSecsSinceEpoch(msecs).offsetFromUtc()};
}

QJsonValue shareValue(qint64 part, qint64 whole)
{
    return whole > 0 ? QJsonValue(double(part) / double(whole)) : QJsonValue(QJsonValue::Null);
}

QJsonObject hourJson(const HourlySeries::Hour& h)
{
    QJsonArray areaMs;
    QJsonArray areaShares;
    for (const qint64 ms : h.areaMs) {
        areaMs.append(double(ms));
        areaShares.append(shareValue(ms, h.observedMs));
    }
    return QJsonObject{{QStringLiteral("observedMs"), double(h.observedMs)},
                       {QStringLiteral("roomMs"), double(h.roomMs)},
                       {QStringLiteral("roomShare"), shareValue(h.roomMs, h.observedMs)},
                       {QStringLiteral("areaMs"), areaMs},
                       {QStringLiteral("areaShares"), areaShares}};
}

QString dayText(qint64 day)
{
    return QDate(1970, 1, 1).addDays(day).toString(Qt::ISODate);
}

QJsonObject hourlyJson(const HourlySeries& series)
{
    QJsonArray hours;
    for (const auto& [key, h] : series.hours()) {
        QJsonObject o = hourJson(h);
        const qint64 start = key * HourlySeries::kHourMs - qint64(h.offsetSeconds) * 1000;
        o.insert(QStringLiteral("start"), isoTime(Moment{start, h.offsetSeconds}));
        hours.append(o);
    }
    QJsonArray days;
    for (const HourlySeries::Day& d : series.days()) {
        QJsonObject o = hourJson(d.total);
        o.insert(QStringLiteral("date"), dayText(d.day));
        days.append(o);
    }
    return QJsonObject{{QStringLiteral("hours"), hours},
                       {QStringLiteral("days"), days},
                       {QStringLiteral("hoursDropped"), double(series.droppedHours())}};
}

QJsonObject healthJson(const LinkHealth& health, qint64 gapThresholdMs)
{
    QJsonArray minutes;
    for (const auto& [key, m] : health.minutes())
        minutes.append(
            QJsonObject{{QStringLiteral("start"),
                         isoTime(Moment{key * LinkHealth::kMinuteMs, m.offsetSeconds})},
                        {QStringLiteral("reports"), double(m.reports)},
                        {QStringLiteral("coveredMs"), double(m.coveredMs)},
                        {QStringLiteral("reportsPerSecond"), LinkHealth::reportsPerSecond(m)},
                        {QStringLiteral("frames"), double(m.frames)},
                        {QStringLiteral("checksumFailures"), double(m.checksumFailures)},
                        {QStringLiteral("checksumFailurePercent"), LinkHealth::failurePercent(m)},
                        {QStringLiteral("longestReportIntervalMs"), double(m.longestIntervalMs)},
                        {QStringLiteral("gap"), m.longestIntervalMs > gapThresholdMs}});
    return QJsonObject{{QStringLiteral("minutes"), minutes},
                       {QStringLiteral("minutesDropped"), double(health.droppedMinutes())}};
}

QJsonObject windowJson(const PageOptions& options)
{
    const TimeWindow& w = options.window;
    const auto bound = [](qint64 msecs, bool open) {
        return open ? QJsonValue(QJsonValue::Null) : QJsonValue(isoTime(localMoment(msecs)));
    };
    return QJsonObject{
        {QStringLiteral("from"), bound(w.from, w.from == std::numeric_limits<qint64>::min())},
        {QStringLiteral("to"), bound(w.to, w.to == std::numeric_limits<qint64>::max())},
        {QStringLiteral("linesOutside"), double(options.linesOutsideWindow)}};
}

QString shareCell(qint64 part, qint64 whole)
{
    return whole > 0 ? percent(share(part, whole)) : QStringLiteral("–");
}

/// The heat strips and the per-day table.
QString hourlySection(const SessionAccumulator& s, const pictures::Options& drawn)
{
    const Language l = drawn.language;
    const auto t = [l](Text id) { return esc(text(id, l)); };
    const HourlySeries& series = s.hourly();
    QString h = QStringLiteral("<h2>%1</h2>\n<p class=\"note\">%2</p>\n")
                    .arg(t(Text::HourlyTitle), t(Text::HourlyCaption));
    if (series.hours().empty())
        return h + QStringLiteral("<p><b>%1</b></p>\n").arg(t(Text::NoHourlyData));
    for (int area = pictures::kRoom; area < facts::kAreaCount; ++area) {
        const QString name = area == pictures::kRoom
                                 ? text(Text::Room, l)
                                 : text(Text::Area, l) + QStringLiteral(" %1").arg(area + 1);
        h += QStringLiteral("<div class=\"plot\">") +
             image("image/svg+xml", chart::svg(pictures::hourlyOccupancy(s, area, drawn), name),
                   name) +
             QStringLiteral("</div>\n");
    }
    if (series.droppedHours() > 0)
        h += QStringLiteral("<p class=\"note\">%1</p>\n")
                 .arg(t(Text::HoursDropped).arg(series.droppedHours()));
    h += QStringLiteral("<p><b>%1</b></p>\n<table><tr><th>%2</th><th>%3</th><th>%4</th>")
             .arg(t(Text::PerDay), t(Text::Day), t(Text::Observed), t(Text::Room));
    for (int k = 0; k < facts::kAreaCount; ++k)
        h += QStringLiteral("<th>%1 %2</th>").arg(t(Text::Area)).arg(k + 1);
    h += QStringLiteral("</tr>\n");
    for (const HourlySeries::Day& d : series.days()) {
        const HourlySeries::Hour& total = d.total;
        h += QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td>")
                 .arg(dayText(d.day), durationText(total.observedMs),
                      shareCell(total.roomMs, total.observedMs));
        for (const qint64 ms : total.areaMs)
            h += QStringLiteral("<td class=\"n\">%1</td>").arg(shareCell(ms, total.observedMs));
        h += QStringLiteral("</tr>\n");
    }
    return h + QStringLiteral("</table>\n");
}

} // namespace

pictures::Options pictureOptions(const PageOptions& options)
{
    pictures::Options o;
    o.language = options.language;
    o.plane = options.plane;
    o.tracks = options.tracks;
    o.scale = options.scale;
    return o;
}

QString isoTime(const Moment& moment)
{
    return logstamp::isoText(moment.msecs, moment.offsetSeconds);
}

QJsonObject summaryJson(const SessionAccumulator& s, const PageOptions& options)
{
    QJsonObject o;
    o.insert(QStringLiteral("inputs"), QJsonArray::fromStringList(options.inputs));
    o.insert(QStringLiteral("first"), isoTime(s.first()));
    o.insert(QStringLiteral("last"), isoTime(s.last()));
    o.insert(QStringLiteral("durationMs"), double(s.durationMs()));
    o.insert(QStringLiteral("reports"), double(s.reports()));
    o.insert(QStringLiteral("targetPoints"), double(s.targetsSeen()));
    o.insert(QStringLiteral("mostTargets"), s.mostTargets());
    o.insert(QStringLiteral("reportsPerSecond"), meanRate(s));
    o.insert(QStringLiteral("medianReportIntervalMs"), double(s.reportIntervals().median()));
    o.insert(QStringLiteral("logLines"), double(s.logLines()));
    o.insert(QStringLiteral("unreadableLines"), double(s.unreadableLines()));
    o.insert(QStringLiteral("targetPointsOutside"),
             double(pictures::outsidePlane(s, options.plane)));
    o.insert(
        QStringLiteral("plane"),
        QJsonObject{{QStringLiteral("x"), QJsonArray{options.plane.xMin, options.plane.xMax}},
                    {QStringLiteral("y"), QJsonArray{options.plane.yMin, options.plane.yMax}}});

    QJsonArray areas;
    for (int k = 0; k < facts::kAreaCount; ++k) {
        QJsonObject a = areaJson(s.areas()[std::size_t(k)]);
        const AreaFigures& f = s.area(k);
        a.insert(QStringLiteral("number"), k + 1);
        a.insert(QStringLiteral("occupiedMs"), double(f.occupiedMs));
        a.insert(QStringLiteral("share"), share(f.occupiedMs, s.durationMs()));
        a.insert(QStringLiteral("entries"), double(f.entries));
        a.insert(QStringLiteral("longestDwellMs"), double(f.dwells.longest()));
        const Estimate median = f.dwells.medianEstimate();
        a.insert(QStringLiteral("medianDwellMs"), double(median.ms));
        a.insert(QStringLiteral("medianDwellPrecisionMs"), double(median.precisionMs));
        areas.append(a);
    }
    o.insert(QStringLiteral("areas"), areas);

    QJsonArray changes;
    for (const AreaChange& c : s.areaChanges()) {
        QJsonObject a = areaJson(c.state);
        a.insert(QStringLiteral("time"), isoTime(c.at));
        a.insert(QStringLiteral("number"), c.index + 1);
        changes.append(a);
    }
    o.insert(QStringLiteral("areaChanges"), changes);

    QJsonArray gaps;
    for (const Gap& g : s.gaps()) {
        QJsonObject gap{{QStringLiteral("start"), isoTime(g.start)},
                        {QStringLiteral("lengthMs"), double(g.lengthMs)}};
        if (g.clockJump)
            gap.insert(QStringLiteral("clockJump"), true);
        gaps.append(gap);
    }
    o.insert(QStringLiteral("gapThresholdMs"), double(s.gapThresholdMs()));
    o.insert(QStringLiteral("gapCount"), double(s.gapCount()));
    o.insert(QStringLiteral("gaps"), gaps);

    QJsonObject counts;
    for (int k = 0; k < Event::kKindCount; ++k)
        counts.insert(kindKey(Event::Kind(k)), double(s.count(Event::Kind(k))));
    o.insert(QStringLiteral("events"), counts);
    o.insert(QStringLiteral("hourly"), hourlyJson(s.hourly()));
    o.insert(QStringLiteral("linkHealth"), healthJson(s.health(), s.gapThresholdMs()));
    if (!options.window.open())
        o.insert(QStringLiteral("window"), windowJson(options));

    QJsonArray steps;
    for (const BackwardStep& b : s.backwardSteps())
        steps.append(QJsonObject{{QStringLiteral("from"), isoTime(b.from)},
                                 {QStringLiteral("backMs"), double(b.backMs)}});
    o.insert(QStringLiteral("backwardStepCount"), double(s.backwardStepCount()));
    o.insert(QStringLiteral("backwardSteps"), steps);
    o.insert(QStringLiteral("framesInMoreThanOneInput"), double(s.sharedFrames()));

    QJsonArray leftOut;
    for (const HourCounts& hour : s.noticesLeftOut()) {
        QJsonObject row{{QStringLiteral("hour"), isoTime(hour.hour)}};
        for (int k = 0; k < Event::kKindCount; ++k)
            if (hour.counts[std::size_t(k)] > 0)
                row.insert(kindKey(Event::Kind(k)), double(hour.counts[std::size_t(k)]));
        leftOut.append(row);
    }
    o.insert(QStringLiteral("eventsNotListed"), leftOut);
    return o;
}

QByteArray pageHtml(const SessionAccumulator& s, const PageOptions& options)
{
    const Language l = options.language;
    const auto t = [l](Text id) { return esc(text(id, l)); };
    const auto row = [](const QString& head, const QString& value) {
        return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(head, value);
    };
    QString h;
    h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\"><head><meta charset=\"utf-8\">"
                        "<title>%2</title><style>%3</style></head><body>\n")
             .arg(l == Language::Chinese ? QStringLiteral("zh") : QStringLiteral("en"),
                  t(Text::Title), QLatin1String(kStyle));
    h += QStringLiteral("<h1>%1</h1>\n<p class=\"note\">%2: %3</p>\n")
             .arg(t(Text::Title), t(Text::Inputs), esc(options.inputs.join(QStringLiteral(", "))));

    // Summary.
    h += QStringLiteral("<h2>%1</h2>\n<table>\n").arg(t(Text::Summary));
    h += row(t(Text::First), isoTime(s.first()));
    h += row(t(Text::Last), isoTime(s.last()));
    h += row(t(Text::Duration), durationText(s.durationMs()));
    h += row(t(Text::Reports), QString::number(s.reports()));
    h += row(t(Text::MostTargets), QString::number(s.mostTargets()));
    h += row(t(Text::TargetsSeen), QString::number(s.targetsSeen()));
    h += row(t(Text::ReportRate), QString::number(meanRate(s), 'f', 2) + QStringLiteral(" /s"));
    h += row(t(Text::MedianInterval),
             QString::number(s.reportIntervals().median()) + QStringLiteral(" ms"));
    h += row(t(Text::LogLines), QString::number(s.logLines()));
    if (!options.window.open()) {
        const QJsonObject w = windowJson(options);
        const auto bound = [](const QJsonValue& v) {
            return v.isNull() ? QStringLiteral("…") : v.toString();
        };
        h += row(t(Text::Window),
                 QStringLiteral("%1 – %2 (%3: %4)")
                     .arg(bound(w.value(QStringLiteral("from"))),
                          bound(w.value(QStringLiteral("to"))), t(Text::LinesOutsideWindow))
                     .arg(options.linesOutsideWindow));
    }
    QString unreadable = QString::number(s.unreadableLines());
    if (!s.unreadableWhere().isEmpty())
        unreadable += QStringLiteral(" (%1 %2)")
                          .arg(t(Text::UnreadableExamples),
                               esc(s.unreadableWhere().join(QStringLiteral(", "))));
    h += row(t(Text::UnreadableLines), unreadable);
    if (s.sharedFrames() > 0)
        h += row(t(Text::Inputs), t(Text::FoundTwice).arg(s.sharedFrames()));
    if (s.backwardStepCount() > 0) {
        QString steps = QString::number(s.backwardStepCount());
        for (const BackwardStep& b : s.backwardSteps())
            steps += QStringLiteral("<br>%1, %2 %3")
                         .arg(isoTime(b.from), t(Text::BackwardBy), durationText(b.backMs));
        h += row(t(Text::BackwardSteps), steps);
    }
    for (int k = 0; k < facts::kAreaCount; ++k)
        h += row(t(Text::AreasConfigured) + QStringLiteral(" %1").arg(k + 1),
                 esc(areaText(s.areas()[std::size_t(k)], l)));
    QString counts;
    for (int k = 0; k < Event::kKindCount; ++k)
        counts += QStringLiteral("%1: %2<br>")
                      .arg(t(kindText(Event::Kind(k))))
                      .arg(s.count(Event::Kind(k)));
    h += row(t(Text::EventCounts), counts);
    h += QStringLiteral("</table>\n");
    if (!s.areaChanges().empty()) {
        h += QStringLiteral("<p><b>%1</b></p>\n<table><tr><th>%2</th><th>%3</th><th>%4</th>"
                            "</tr>\n")
                 .arg(t(Text::AreaChanges), t(Text::Time), t(Text::Area), t(Text::Detail));
        for (const AreaChange& c : s.areaChanges())
            h += QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td><td>%3</td></tr>\n")
                     .arg(isoTime(c.at))
                     .arg(c.index + 1)
                     .arg(esc(areaText(c.state, l)));
        h += QStringLiteral("</table>\n");
        if (s.areaChangesDropped() > 0)
            h += QStringLiteral("<p class=\"note\">%1</p>\n")
                     .arg(t(Text::More).arg(s.areaChangesDropped()));
    }

    // Where.
    const Plane& plane = options.plane;
    h += QStringLiteral("<h2>%1</h2>\n<p class=\"note\">%2</p>\n")
             .arg(t(Text::Where), t(Text::WhereCaption));
    if (s.targetsSeen() == 0)
        h += QStringLiteral("<p><b>%1</b></p>\n").arg(t(Text::NoTargets));
    if (!s.anyAreaActive())
        h += QStringLiteral("<p><b>%1</b></p>\n").arg(t(Text::NoAreas));
    const pictures::Options drawn = pictureOptions(options);
    h += QStringLiteral("<div class=\"plot\">") +
         image("image/png", chart::png(pictures::density(s, drawn)), text(Text::Where, l)) +
         QStringLiteral("</div>\n");
    h += QStringLiteral("<p class=\"note\">%1: %2</p>\n")
             .arg(t(Text::Outside))
             .arg(pictures::outsidePlane(s, plane));
    if (options.tracks)
        h += QStringLiteral("<p class=\"note\">%1</p>\n").arg(t(Text::Tracks));

    // When.
    h += QStringLiteral("<h2>%1</h2>\n").arg(t(Text::When));
    h += QStringLiteral("<table><tr><th>%1</th><th>%2</th><th>%3</th><th>%4</th><th>%5</th>"
                        "<th>%6</th></tr>\n")
             .arg(t(Text::Area), t(Text::OccupiedTime), t(Text::Share), t(Text::Entries),
                  t(Text::LongestDwell), t(Text::MedianDwell));
    for (int k = 0; k < facts::kAreaCount; ++k) {
        const AreaFigures& f = s.area(k);
        h += QStringLiteral("<tr><td class=\"n\">%1</td><td class=\"n\">%2</td><td class=\"n\">"
                            "%3</td><td class=\"n\">%4</td><td class=\"n\">%5</td>"
                            "<td class=\"n\">%6</td></tr>\n")
                 .arg(k + 1)
                 .arg(durationText(f.occupiedMs), percent(share(f.occupiedMs, s.durationMs())))
                 .arg(f.entries)
                 .arg(durationText(f.dwells.longest()), durationText(f.dwells.medianEstimate()));
    }
    h += QStringLiteral("</table>\n");
    for (int k = 0; k < facts::kAreaCount; ++k) {
        const QString name = text(Text::Area, l) + QStringLiteral(" %1").arg(k + 1);
        h += QStringLiteral("<div class=\"plot\">") +
             image("image/svg+xml", chart::svg(pictures::occupancy(s, k, drawn), name), name) +
             QStringLiteral("</div>\n");
    }
    h += QStringLiteral("<div class=\"plot\">") +
         image("image/svg+xml",
               chart::svg(pictures::targetCount(s, drawn), text(Text::TargetCount, l)),
               text(Text::TargetCount, l)) +
         QStringLiteral("</div>\n");

    h += hourlySection(s, drawn);

    // Link health.
    h += QStringLiteral("<h2>%1</h2>\n").arg(t(Text::LinkHealth));
    h += QStringLiteral("<div class=\"plot\">") +
         image("image/svg+xml",
               chart::svg(pictures::reportRate(s, drawn), text(Text::ReportsPerSecond, l)),
               text(Text::ReportsPerSecond, l)) +
         QStringLiteral("</div>\n<div class=\"plot\">") +
         image("image/svg+xml",
               chart::svg(pictures::linkHealth(s, drawn), text(Text::HealthPerMinute, l)),
               text(Text::HealthPerMinute, l)) +
         QStringLiteral("</div>\n");
    if (s.health().droppedMinutes() > 0)
        h += QStringLiteral("<p class=\"note\">%1</p>\n")
                 .arg(t(Text::MinutesDropped).arg(s.health().droppedMinutes()));
    h += QStringLiteral("<div class=\"plot\">") +
         image("image/svg+xml",
               chart::svg(pictures::events(s, drawn), text(Text::EventsOnTimeline, l)),
               text(Text::EventsOnTimeline, l)) +
         QStringLiteral("</div>\n");

    h += QStringLiteral("<p><b>%1</b> (%2: %3 ms)</p>\n")
             .arg(t(Text::Gaps), t(Text::GapThreshold))
             .arg(s.gapThresholdMs());
    const std::vector<Gap> gaps = s.gaps();
    if (gaps.empty()) {
        h += QStringLiteral("<p>%1</p>\n").arg(t(Text::NoGaps));
    } else {
        h += QStringLiteral("<table><tr><th>%1</th><th>%2</th></tr>\n")
                 .arg(t(Text::Start), t(Text::Length));
        for (const Gap& g : gaps)
            h +=
                QStringLiteral("<tr><td>%1</td><td class=\"n\">%2%3</td></tr>\n")
                    .arg(isoTime(g.start), durationText(g.lengthMs),
                         g.clockJump ? QStringLiteral(" (%1)").arg(t(Text::ClockJump)) : QString());
        h += QStringLiteral("</table>\n");
        if (s.gapCount() > qint64(gaps.size()))
            h += QStringLiteral("<p class=\"note\">%1</p>\n")
                     .arg(t(Text::More).arg(s.gapCount() - qint64(gaps.size())));
    }
    const std::vector<Notice> notices = s.notices();
    if (!notices.empty()) {
        h += QStringLiteral("<p><b>%1</b></p>\n<table><tr><th>%2</th><th>%3</th><th>%4</th>"
                            "</tr>\n")
                 .arg(t(Text::EventList), t(Text::Time), t(Text::Event), t(Text::Detail));
        for (const Notice& n : notices)
            h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>\n")
                     .arg(isoTime(n.at), t(kindText(n.kind)), noticeDetail(n, l));
        h += QStringLiteral("</table>\n");
    }
    if (s.noticesDropped() > 0)
        h += leftOutTable(s, l);

    // "</" never closes the block early: JSON allows "<\/".
    QByteArray json = QJsonDocument(summaryJson(s, options)).toJson(QJsonDocument::Compact);
    json.replace("</", "<\\/");
    return h.toUtf8() + "<script type=\"application/json\" id=\"summary\">" + json +
           "</script>\n</body></html>\n";
}

} // namespace report
