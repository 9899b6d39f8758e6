#include "LogStamp.h"

#include <algorithm>
#include <cstdio>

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

std::optional<QDateTime> parse(const char* line, std::size_t size, std::size_t& bodyOffset)
{
    std::size_t pos = 0;
    if (!expect(line, size, pos, '['))
        return std::nullopt;
    int year = 0;
    int digits = 0;
    while (pos < size && line[pos] >= '0' && line[pos] <= '9' && digits < kMaxYearDigits) {
        year = year * 10 + (line[pos] - '0');
        ++pos;
        ++digits;
    }
    Fields f;
    f.year = year;
    if (digits == 0 || !expect(line, size, pos, '-') || !readNumber(line, size, pos, 2, f.month) ||
        !expect(line, size, pos, '-') || !readNumber(line, size, pos, 2, f.day) ||
        !expect(line, size, pos, ' ') || !readNumber(line, size, pos, 2, f.hour) ||
        !expect(line, size, pos, ':') || !readNumber(line, size, pos, 2, f.minute) ||
        !expect(line, size, pos, ':') || !readNumber(line, size, pos, 2, f.second) ||
        !expect(line, size, pos, '.') || !readNumber(line, size, pos, 3, f.millisecond) ||
        !expect(line, size, pos, ']') || !expect(line, size, pos, ' '))
        return std::nullopt;
    const QDate date(f.year, f.month, f.day);
    const QTime clock(f.hour, f.minute, f.second, f.millisecond);
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    bodyOffset = pos;
    return QDateTime(date, clock, Qt::LocalTime);
}

} // namespace logstamp
