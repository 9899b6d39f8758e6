#include "LogStamp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace logstamp {

namespace {

std::size_t clamped(int written, std::size_t size)
{
    if (written <= 0 || size == 0)
        return 0;
    return std::min(static_cast<std::size_t>(written), size - 1);
}

/// Reads exactly `digits` decimal digits at `pos`.
bool readNumber(const char* line, std::size_t size, std::size_t& pos, int digits, int& value)
{
    if (pos + static_cast<std::size_t>(digits) > size)
        return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = line[pos + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(digits);
    return true;
}

bool expect(const char* line, std::size_t size, std::size_t& pos, char c)
{
    if (pos >= size || line[pos] != c)
        return false;
    ++pos;
    return true;
}

/// The year is written unpadded; four digits cover every clock the tool meets, and up to
/// five keep a far-future stamp readable.
constexpr int kMaxYearDigits = 5;

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;
constexpr std::int64_t kMsPerDay = 24 * kMsPerHour;
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;

int daysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

/// "[yyyy-MM-dd HH:mm:ss.zzz] "
constexpr std::size_t kFourDigitStampSize = 26;

inline bool validFields(const Fields& f)
{
    // Year 0 does not exist in the calendar the clock counts in.
    constexpr int kShortestMonth = 28;
    return f.year >= 1 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
           (f.day <= kShortestMonth || f.day <= daysInMonth(f.year, f.month)) && f.hour <= 23 &&
           f.minute <= 59 && f.second <= 59;
}

/// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day)
{
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t(era) * 146097 + dayOfEra - 719468;
}

} // namespace

std::size_t writeUpToSeconds(char* out, std::size_t size, const Fields& f)
{
    return clamped(std::snprintf(out, size, "[%d-%02d-%02d %02d:%02d:%02d.", f.year, f.month, f.day,
                                 f.hour, f.minute, f.second),
                   size);
}

std::size_t writeMillisecondsAndClose(char* out, std::size_t size, int millisecond)
{
    if (millisecond >= 0 && millisecond < 1000 && size > 5) {
        out[0] = static_cast<char>('0' + millisecond / 100);
        out[1] = static_cast<char>('0' + millisecond / 10 % 10);
        out[2] = static_cast<char>('0' + millisecond % 10);
        out[3] = ']';
        out[4] = ' ';
        out[5] = '\0';
        return 5;
    }
    // only an injected clock gives such a field
    return clamped(std::snprintf(out, size, "%03d] ", millisecond), size);
}

QByteArray stamp(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    const Fields fields{date.year(),    date.month(),   date.day(),  clock.hour(),
                        clock.minute(), clock.second(), clock.msec()};
    char text[2 * kHalfCapacity];
    std::size_t length = writeUpToSeconds(text, kHalfCapacity, fields);
    length += writeMillisecondsAndClose(text + length, kHalfCapacity, fields.millisecond);
    return QByteArray(text, static_cast<int>(length));
}

bool parseFields(const char* line, std::size_t size, Fields& f, std::size_t& bodyOffset)
{
    // Nearly every stamp has a four-digit year: read it at fixed places first.
    if (size >= kFourDigitStampSize && line[0] == '[' && line[5] == '-' && line[8] == '-' &&
        line[11] == ' ' && line[14] == ':' && line[17] == ':' && line[20] == '.' &&
        line[24] == ']' && line[25] == ' ') {
        unsigned bad = 0;
        const auto digit = [&](int at) {
            const unsigned d = unsigned(static_cast<unsigned char>(line[at])) - unsigned('0');
            bad |= unsigned(d > 9);
            return int(d);
        };
        f.year = digit(1) * 1000 + digit(2) * 100 + digit(3) * 10 + digit(4);
        f.month = digit(6) * 10 + digit(7);
        f.day = digit(9) * 10 + digit(10);
        f.hour = digit(12) * 10 + digit(13);
        f.minute = digit(15) * 10 + digit(16);
        f.second = digit(18) * 10 + digit(19);
        f.millisecond = digit(21) * 100 + digit(22) * 10 + digit(23);
        if (bad != 0 || !validFields(f))
            return false;
        bodyOffset = kFourDigitStampSize;
        return true;
    }
    std::size_t pos = 0;
    if (!expect(line, size, pos, '['))
        return false;
    int year = 0;
    int digits = 0;
    while (pos < size && line[pos] >= '0' && line[pos] <= '9' && digits < kMaxYearDigits) {
        year = year * 10 + (line[pos] - '0');
        ++pos;
        ++digits;
    }
    f.year = year;
    if (digits == 0 || !expect(line, size, pos, '-') || !readNumber(line, size, pos, 2, f.month) ||
        !expect(line, size, pos, '-') || !readNumber(line, size, pos, 2, f.day) ||
        !expect(line, size, pos, ' ') || !readNumber(line, size, pos, 2, f.hour) ||
        !expect(line, size, pos, ':') || !readNumber(line, size, pos, 2, f.minute) ||
        !expect(line, size, pos, ':') || !readNumber(line, size, pos, 2, f.second) ||
        !expect(line, size, pos, '.') || !readNumber(line, size, pos, 3, f.millisecond) ||
        !expect(line, size, pos, ']') || !expect(line, size, pos, ' '))
        return false;
    if (!validFields(f))
        return false;
    bodyOffset = pos;
    return true;
}

std::int64_t wallClockMsecs(const Fields& f)
{
    return daysFromCivil(f.year, f.month, f.day) * kMsPerDay + std::int64_t(f.hour) * kMsPerHour +
           std::int64_t(f.minute) * kMsPerMinute + std::int64_t(f.second) * kMsPerSecond +
           f.millisecond;
}

QString isoText(qint64 msecsSinceEpoch, int offsetSeconds)
{
    const QDateTime wallClock = QDateTime::fromMSecsSinceEpoch(
        msecsSinceEpoch + qint64(offsetSeconds) * kMsPerSecond, Qt::UTC);
    const int minutes = std::abs(offsetSeconds) / kSecondsPerMinute;
    return wallClock.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / kMinutesPerHour, 2, 10, QLatin1Char('0'))
               .arg(minutes % kMinutesPerHour, 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> parse(const char* line, std::size_t size, std::size_t& bodyOffset)
{
    Fields f;
    if (!parseFields(line, size, f, bodyOffset))
        return std::nullopt;
    return QDateTime(QDate(f.year, f.month, f.day),
                     QTime(f.hour, f.minute, f.second, f.millisecond), Qt::LocalTime);
}

} // namespace logstamp
