#pragma once

#include <QString>
#include <QTimeZone>

#include <vector>

namespace report {

/// The zone whose clock the report shows: the machine's, as `TZ` sets it when set.
QTimeZone localZone();

/// "UTC+01:00", "UTC-03:30", "UTC+00:00": an offset from UTC as the axes name it.
QString offsetText(int offsetSeconds);

/// The instants (ms since the epoch, ascending) at which the clock of `zone` shows the
/// wall-clock time `wallMs` (ms from 1970-01-01 00:00 of that clock): one, two in the hour
/// that a change back to standard time repeats, none in the hour that a change forward skips.
std::vector<qint64> instantsOf(qint64 wallMs, const QTimeZone& zone);

/// Reads the log's stamps, local wall-clock times without an offset, into UTC. Fed the
/// stamps in the order they were written, it reads the hour that a change back to standard
/// time repeats as that change: the second pass of the hour comes after the first, not an
/// hour before it. A stamp in the hour that a change forward skips keeps the offset before
/// the change. A cached span of one offset spares a zone lookup per stamp.
class LocalClock
{
public:
    explicit LocalClock(const QTimeZone& zone = localZone());

    struct Reading
    {
        qint64 utcMs = 0;
        int offsetSeconds = 0;
    };
    /// The instant of the next stamp, `wallMs` as `logstamp::wallClockMsecs` gives it.
    Reading read(qint64 wallMs);

private:
    QTimeZone m_zone;
    bool m_any = false;
    qint64 m_lastUtc = 0;
    /// Wall-clock times in [m_safeFrom, m_safeTo) have one instant, at offset m_offset.
    qint64 m_safeFrom = 0;
    qint64 m_safeTo = 0;
    int m_offset = 0;
};

/// One tick of a time axis.
struct TimeTick
{
    qint64 utcMs = 0;
    int offsetSeconds = 0;
    /// The clock's time at the tick ("14:00", "14:05:30"); empty where the step is days.
    QString time;
    /// "yyyy-MM-dd" on the first tick and on the first of each new date; empty otherwise.
    QString date;
};

/// Ticks at round times of `zone`'s clock over [fromMs, toMs], at most `maxTicks` of them
/// (steps of seconds, minutes, hours or days, whichever the span needs), plus the offsets
/// in force over the span, in order.
struct TimeTicks
{
    std::vector<TimeTick> ticks;
    qint64 stepMs = 0;
    std::vector<int> offsets;
    /// "UTC+01:00", or "UTC+02:00, UTC+01:00" where the span crosses a change.
    QString zoneText() const;
};
TimeTicks timeTicks(qint64 fromMs, qint64 toMs, const QTimeZone& zone, int maxTicks = 8);

} // namespace report
