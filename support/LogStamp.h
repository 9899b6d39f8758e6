#pragma once

// The stamp that opens every line of the file log: "[yyyy-MM-dd HH:mm:ss.zzz] ", local
// date and time, the year unpadded. Written by FileLogger, read back by the log reader.
// Beside it the ISO 8601 form of a time that tables and reports print.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

/// A broken-down local time with milliseconds (month 1-12, day 1-31): what the local clock
/// gives the logger, and what one stamp holds.
struct LocalTime
{
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

namespace logstamp {

/// The fields of one stamp.
using Fields = LocalTime;

/// Room that either half below needs at most, terminating NUL included.
constexpr std::size_t kHalfCapacity = 64;

/// Writes "[yyyy-MM-dd HH:mm:ss." (the part that changes once a second) into `out`, which
/// holds `size` bytes; returns the length written, NUL not counted.
std::size_t writeUpToSeconds(char* out, std::size_t size, const Fields& fields);
/// Writes "zzz] " (three digits, more only for a field outside 0..999) into `out`.
std::size_t writeMillisecondsAndClose(char* out, std::size_t size, int millisecond);

/// The whole stamp for a local time, blank included.
QByteArray stamp(const QDateTime& time);

/// Reads a stamp at the start of `line` (`size` bytes) into `fields`, without a time-zone
/// lookup or an allocation. True when it is a stamp of a real date and time; then
/// `bodyOffset` is the first byte after the stamp's blank.
bool parseFields(const char* line, std::size_t size, Fields& fields, std::size_t& bodyOffset);

/// Milliseconds from 1970-01-01 00:00 to the stamp's wall-clock time, counted as if the
/// local time were UTC; the offset of the local zone is for the caller to apply.
std::int64_t wallClockMsecs(const Fields& fields);

/// Reads a stamp at the start of `line` (`size` bytes). On success returns the local time
/// and sets `bodyOffset` to the first byte after the stamp's blank.
std::optional<QDateTime> parse(const char* line, std::size_t size, std::size_t& bodyOffset);

/// "yyyy-MM-ddTHH:mm:ss.zzz+hh:mm" (ISO 8601): the moment `msecsSinceEpoch` as a clock
/// `offsetSeconds` ahead of UTC shows it, with that offset ("-" when behind; seconds of an
/// offset are not shown).
QString isoText(qint64 msecsSinceEpoch, int offsetSeconds);

} // namespace logstamp
