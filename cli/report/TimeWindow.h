#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <limits>
#include <optional>

namespace report {

/// One end of a window of time as the command line gives it: a moment, or a distance back
/// from the input's last stamp.
struct TimeBound
{
    enum class Kind
    {
        Absolute, ///< `msecs` since the epoch, UTC
        Relative, ///< `msecs` (zero or negative) from the last stamp
    };
    Kind kind = Kind::Absolute;
    qint64 msecs = 0;

    /// Reads ISO 8601 ("2026-03-01T10:00", seconds and milliseconds optional, "T" or a blank
    /// between date and time, a date alone for its midnight) with "Z" or an offset such as
    /// "+01:00", or without one for the local zone (TZ overrides it); or a relative time, a
    /// minus and one or more counts of d, h, m or s ("-24h", "-1h30m"). Nothing, with
    /// `error` set, for any other text.
    static std::optional<TimeBound> parse(const QString& text, QString& error);
};

/// The window [from, to) of UTC milliseconds that the report keeps; open ends by default.
struct TimeWindow
{
    qint64 from = std::numeric_limits<qint64>::min();
    qint64 to = std::numeric_limits<qint64>::max();

    bool open() const
    {
        return from == std::numeric_limits<qint64>::min() &&
               to == std::numeric_limits<qint64>::max();
    }
    bool contains(qint64 msecs) const { return msecs >= from && msecs < to; }
};

/// Reads one log's stamps, wall-clock times of the local zone (TZ overrides it) without an
/// offset, as instants. Where the zone's clocks go back an hour, the wall times of that hour
/// occur twice: they are read with the offset before the change until the stamps step back
/// into the hour, and with the offset after it from then on, so the night reads on without
/// a step back or a gap. Wall times that a change skips (no clock shows them) are read with
/// the offset before it. Keeps the offset it chose last: one clock per log read in order.
class LocalClock
{
public:
    struct Instant
    {
        qint64 msecs = 0; ///< UTC milliseconds since the epoch
        int offsetSeconds = 0;
    };

    /// The instant of `wallMsecs` (logstamp::wallClockMsecs: the wall clock's milliseconds
    /// since 1970 as if the zone were UTC), following the stamps read before it.
    Instant read(qint64 wallMsecs);

private:
    /// The wall-clock hour the offsets below hold for, and whether a change lies near.
    qint64 m_hourKey = std::numeric_limits<qint64>::min();
    int m_offsetBefore = 0;
    int m_offsetAfter = 0;
    /// The first UTC instant with the offset after the change, when the two differ.
    qint64 m_change = 0;
    bool m_read = false;
    qint64 m_lastMsecs = 0;
    int m_lastOffset = 0;
};

/// The UTC time of a stamp's wall-clock milliseconds (logstamp::wallClockMsecs), in the
/// local zone as a LocalClock with nothing read before takes it.
qint64 wallToUtc(qint64 wallMsecs);

/// The latest of the last stamps of the inputs: for each input (file or folder) the last
/// stamped line of its last file in reading order, read from the file's end. Nothing, with
/// `error` set, when an input is missing, is not a regular file that can be read from its
/// end (a pipe), or its last file holds no stamped line.
std::optional<qint64> lastStamp(const QStringList& inputs, QString& error);

} // namespace report
