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

/// The UTC time of a stamp's wall-clock milliseconds (logstamp::wallClockMsecs), in the
/// local zone as a LocalClock (TimeAxis.h) with nothing read before takes it.
qint64 wallToUtc(qint64 wallMsecs);

/// The latest of the last stamps of the inputs: for each input (file or folder) the last
/// stamped line of its last file in reading order, read from the file's end. Nothing, with
/// `error` set, when an input is missing, is not a regular file that can be read from its
/// end (a pipe), or its last file holds no stamped line.
std::optional<qint64> lastStamp(const QStringList& inputs, QString& error);

} // namespace report
