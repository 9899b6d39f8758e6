#include "TimeWindow.h"

#include "TimeAxis.h"

#include "LogReader.h"
#include "LogStamp.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace report {

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kMsPerMinute = 60 * kMsPerSecond;
constexpr qint64 kMsPerHour = 60 * kMsPerMinute;
constexpr qint64 kMsPerDay = 24 * kMsPerHour;
/// Relative times reach back at most this far: a century of days.
constexpr qint64 kLongestReachMs = 36525 * kMsPerDay;
/// The first tail read from a file's end; it doubles while no stamped line is in it.
constexpr qint64 kFirstTail = 64 * 1024;
/// The blank between date and time, where "T" also stands.
constexpr int kDateLength = 10;

std::optional<TimeBound> parseRelative(const QString& text, QString& error)
{
    static const QRegularExpression whole(QStringLiteral("^-(?:[0-9]+[dhms])+$"));
    static const QRegularExpression part(QStringLiteral("([0-9]+)([dhms])"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    qint64 total = 0;
    auto it = part.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        bool ok = false;
        const qint64 count = m.captured(1).toLongLong(&ok);
        const QChar unit = m.captured(2).at(0);
        const qint64 scale = unit == QLatin1Char('d')   ? kMsPerDay
                             : unit == QLatin1Char('h') ? kMsPerHour
                             : unit == QLatin1Char('m') ? kMsPerMinute
                                                        : kMsPerSecond;
        if (!ok || count > kLongestReachMs / scale || total + count * scale > kLongestReachMs) {
            error = QStringLiteral("'%1' reaches back further than 36525 days").arg(text);
            return std::nullopt;
        }
        total += count * scale;
    }
    return TimeBound{TimeBound::Kind::Relative, -total};
}

/// The last stamped line of `bytes`, lines cut at LF or NUL as the reader cuts them.
std::optional<logstamp::Fields> lastStampIn(const QByteArray& bytes, bool fromFileStart)
{
    int end = bytes.size();
    while (end > 0) {
        int start = end - 1;
        while (start >= 0 && bytes.at(start) != '\n' && bytes.at(start) != '\0')
            --start;
        // The first line of a tail may be cut: only a whole one counts.
        if (start >= 0 || fromFileStart) {
            logstamp::Fields f;
            std::size_t body = 0;
            const int from = start + 1;
            if (logstamp::parseFields(bytes.constData() + from, std::size_t(end - from), f, body))
                return f;
        }
        end = start;
    }
    return std::nullopt;
}

/// Nothing, with `error` set, when the file cannot be read from its end; nothing with
/// `error` empty when it holds no stamped line.
std::optional<qint64> lastStampOfFile(const QString& path, QString& error)
{
    error.clear();
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: a time relative to the last stamp needs a file that can be "
                               "read from its end")
                    .arg(path);
        return std::nullopt;
    }
    const qint64 size = file.size();
    for (qint64 tail = kFirstTail;; tail *= 2) {
        const qint64 from = std::max<qint64>(0, size - tail);
        if (!file.seek(from)) {
            error = QStringLiteral("%1: %2").arg(path, file.errorString());
            return std::nullopt;
        }
        const QByteArray bytes = file.read(size - from);
        if (const std::optional<logstamp::Fields> f = lastStampIn(bytes, from == 0))
            return wallToUtc(logstamp::wallClockMsecs(*f));
        if (from == 0)
            break;
    }
    return std::nullopt;
}

} // namespace

std::optional<TimeBound> TimeBound::parse(const QString& text, QString& error)
{
    error.clear();
    if (text.startsWith(QLatin1Char('-'))) {
        if (std::optional<TimeBound> relative = parseRelative(text, error))
            return relative;
        if (error.isEmpty())
            error = QStringLiteral("'%1' is no time: a relative time is a minus and counts of "
                                   "d, h, m or s, such as -24h or -1h30m")
                        .arg(text);
        return std::nullopt;
    }
    QString iso = text;
    if (iso.size() > kDateLength && iso.at(kDateLength) == QLatin1Char(' '))
        iso[kDateLength] = QLatin1Char('T');
    QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // A date alone is its midnight.
    if (!at.isValid() && iso.size() == kDateLength) {
        const QDate date = QDate::fromString(iso, Qt::ISODate);
        if (date.isValid())
            at = QDateTime(date, QTime(0, 0), Qt::LocalTime);
    }
    if (!at.isValid()) {
        error = QStringLiteral("'%1' is no time: ISO 8601 such as 2026-03-01T10:00:00 or "
                               "2026-03-01T10:00+01:00, or a relative time such as -24h")
                    .arg(text);
        return std::nullopt;
    }
    return TimeBound{Kind::Absolute, at.toMSecsSinceEpoch()};
}

qint64 wallToUtc(qint64 wallMsecs)
{
    return LocalClock().read(wallMsecs).utcMs;
}

std::optional<qint64> lastStamp(const QStringList& inputs, QString& error)
{
    std::optional<qint64> latest;
    for (const QString& input : inputs) {
        linklog::LogReader reader({input});
        if (!reader.resolve()) {
            error = reader.error();
            return std::nullopt;
        }
        // A log that has just rolled over ends with a file that holds no line yet.
        const QStringList files = reader.files();
        std::optional<qint64> last;
        for (auto file = files.crbegin(); !last && file != files.crend(); ++file) {
            last = lastStampOfFile(*file, error);
            if (!error.isEmpty())
                return std::nullopt;
        }
        if (!last) {
            error = QStringLiteral("no log lines in %1").arg(input);
            return std::nullopt;
        }
        latest = latest ? std::max(*latest, *last) : *last;
    }
    return latest;
}

} // namespace report
