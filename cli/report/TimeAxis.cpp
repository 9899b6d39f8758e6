#include "TimeAxis.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace report {

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
/// Farther than any two offsets of one zone lie apart, and nearer than two of its changes.
constexpr qint64 kOffsetReach = 2 * kDay;
constexpr qint64 kFar = std::numeric_limits<qint64>::max() / 4;

/// Round steps below a day; at a day and above the steps are 1, 2, 5 × 10^n days.
const qint64 kSteps[] = {kSecond,      2 * kSecond,  5 * kSecond, 10 * kSecond, 15 * kSecond,
                         30 * kSecond, kMinute,      2 * kMinute, 5 * kMinute,  10 * kMinute,
                         15 * kMinute, 30 * kMinute, kHour,       2 * kHour,    3 * kHour,
                         6 * kHour,    12 * kHour};

QDateTime instant(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone::utc());
}

int offsetAt(const QTimeZone& zone, qint64 utcMs)
{
    return zone.offsetFromUtc(instant(utcMs));
}

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

qint64 stepFor(qint64 span, int maxTicks)
{
    for (const qint64 step : kSteps)
        if (span / step + 1 <= maxTicks)
            return step;
    qint64 days = 1;
    for (;;) {
        for (const qint64 f : {1, 2, 5})
            if (span / (f * days * kDay) + 1 <= maxTicks)
                return f * days * kDay;
        days *= 10;
    }
}

/// Builds the ticks in order; the date shows on the first tick and where it changes.
struct TickWriter
{
    TimeTicks& out;
    qint64 step;
    QString lastDate;

    void add(qint64 utcMs, qint64 wallMs, int offset)
    {
        TimeTick tick;
        tick.utcMs = utcMs;
        tick.offsetSeconds = offset;
        const QDateTime wall = instant(wallMs);
        if (step < kMinute)
            tick.time = wall.toString(QStringLiteral("HH:mm:ss"));
        else if (step < kDay)
            tick.time = wall.toString(QStringLiteral("HH:mm"));
        const QString date = wall.toString(QStringLiteral("yyyy-MM-dd"));
        if (date != lastDate)
            tick.date = date;
        lastDate = date;
        out.ticks.push_back(tick);
    }
};

void addOffset(TimeTicks& out, int offset)
{
    if (out.offsets.empty() || out.offsets.back() != offset)
        out.offsets.push_back(offset);
}

} // namespace

QTimeZone localZone()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (zone.isValid())
        return zone;
    // A TZ that names no zone the database knows: the C library's reading of it.
    return QTimeZone(QDateTime::currentDateTime().offsetFromUtc());
}

QString offsetText(int offsetSeconds)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::vector<qint64> instantsOf(qint64 wallMs, const QTimeZone& zone)
{
    const int before = offsetAt(zone, wallMs - kOffsetReach);
    const int after = offsetAt(zone, wallMs + kOffsetReach);
    std::vector<qint64> found;
    for (const int offset : {before, after}) {
        const qint64 utc = wallMs - qint64(offset) * kSecond;
        if (offsetAt(zone, utc) == offset &&
            std::find(found.begin(), found.end(), utc) == found.end())
            found.push_back(utc);
    }
    std::sort(found.begin(), found.end());
    return found;
}

LocalClock::LocalClock(const QTimeZone& zone) : m_zone(zone) {}

LocalClock::Reading LocalClock::read(qint64 wallMs)
{
    if (m_any && wallMs >= m_safeFrom && wallMs < m_safeTo) {
        m_lastUtc = wallMs - qint64(m_offset) * kSecond;
        return {m_lastUtc, m_offset};
    }
    const std::vector<qint64> instants = instantsOf(wallMs, m_zone);
    Reading r;
    if (instants.empty()) {
        // Skipped by a change forward: read with the offset before the change.
        r.offsetSeconds = offsetAt(m_zone, wallMs - kOffsetReach);
        r.utcMs = wallMs - qint64(r.offsetSeconds) * kSecond;
    } else {
        r.utcMs = instants.front();
        if (m_any && instants.size() > 1) {
            // The repeated hour: the first instant not before the last stamp, else the later.
            r.utcMs = instants.back();
            for (const qint64 utc : instants)
                if (utc >= m_lastUtc) {
                    r.utcMs = utc;
                    break;
                }
        }
        r.offsetSeconds = offsetAt(m_zone, r.utcMs);
    }
    m_any = true;
    m_lastUtc = r.utcMs;
    m_offset = r.offsetSeconds;
    if (instants.empty()) {
        m_safeTo = m_safeFrom; // the offset taken is not the zone's here: no span to reuse
        return r;
    }

    // The span of this offset, less the reach of the neighbouring offsets at each end.
    m_safeFrom = -kFar;
    m_safeTo = kFar;
    if (m_zone.hasTransitions()) {
        const QTimeZone::OffsetData previous = m_zone.previousTransition(instant(r.utcMs + 1));
        if (previous.atUtc.isValid()) {
            const qint64 at = previous.atUtc.toMSecsSinceEpoch();
            const qint64 reach = std::abs(offsetAt(m_zone, at - 1) - m_offset) * kSecond;
            m_safeFrom = at + reach + qint64(m_offset) * kSecond;
        }
        const QTimeZone::OffsetData next = m_zone.nextTransition(instant(r.utcMs));
        if (next.atUtc.isValid()) {
            const qint64 at = next.atUtc.toMSecsSinceEpoch();
            const qint64 reach = std::abs(next.offsetFromUtc - m_offset) * kSecond;
            m_safeTo = at - reach + qint64(m_offset) * kSecond;
        }
    }
    return r;
}

QString TimeTicks::zoneText() const
{
    QStringList texts;
    for (const int offset : offsets)
        texts << offsetText(offset);
    return texts.join(QStringLiteral(", "));
}

TimeTicks timeTicks(qint64 fromMs, qint64 toMs, const QTimeZone& zone, int maxTicks)
{
    TimeTicks out;
    if (toMs < fromMs)
        std::swap(fromMs, toMs);
    maxTicks = std::max(2, maxTicks);
    const qint64 step = stepFor(toMs - fromMs, maxTicks);
    out.stepMs = step;
    TickWriter writer{out, step, QString()};
    if (step < kDay) {
        // One stretch of one offset at a time: at a change the clock's round times go on
        // from the new offset, and a repeated hour has its ticks twice.
        qint64 from = fromMs;
        while (from <= toMs) {
            const int offset = offsetAt(zone, from);
            addOffset(out, offset);
            qint64 to = toMs;
            qint64 nextFrom = toMs + 1;
            if (zone.hasTransitions()) {
                const QTimeZone::OffsetData next = zone.nextTransition(instant(from));
                if (next.atUtc.isValid() && next.atUtc.toMSecsSinceEpoch() <= toMs) {
                    nextFrom = next.atUtc.toMSecsSinceEpoch();
                    to = nextFrom - 1;
                }
            }
            const qint64 shift = qint64(offset) * kSecond;
            for (qint64 wall = (floorDiv(from + shift - 1, step) + 1) * step; wall <= to + shift;
                 wall += step)
                writer.add(wall - shift, wall, offset);
            from = nextFrom;
        }
        return out;
    }
    addOffset(out, offsetAt(zone, fromMs));
    const qint64 fromWall = fromMs + qint64(offsetAt(zone, fromMs)) * kSecond;
    const qint64 toWall = toMs + qint64(offsetAt(zone, toMs)) * kSecond;
    for (qint64 wall = (floorDiv(fromWall - 1, step) + 1) * step; wall <= toWall; wall += step) {
        const std::vector<qint64> instants = instantsOf(wall, zone);
        if (instants.empty() || instants.front() < fromMs || instants.front() > toMs)
            continue;
        writer.add(instants.front(), wall, offsetAt(zone, instants.front()));
    }
    addOffset(out, offsetAt(zone, toMs));
    return out;
}

} // namespace report
