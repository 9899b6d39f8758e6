#include "TargetTable.h"

#include "FrameCodec.h"
#include "LogStamp.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr int kMillisDigits = 3;

QByteArray metres(double value)
{
    return QByteArray::number(value, 'f', 1);
}

/// Room for a row but its stamp and coordinates: the JSON names, two numbers of at most
/// 20 characters, the areas.
constexpr int kRowRoom = 128;
/// The longest text of a coordinate the codec decodes ("-12.8").
constexpr int kMostMetresBytes = 8;

/// Writes the decimal digits of `value` at `at`, as QByteArray::number writes them; returns
/// the end.
char* writeNumber(char* at, qint64 value)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = end;
    // In unsigned arithmetic, so that the most negative value has its digits too.
    quint64 rest = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--first = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        *--first = '-';
    return std::copy(first, end, at);
}

template <std::size_t N> char* put(char* at, const char (&text)[N])
{
    return std::copy(text, text + N - 1, at);
}

char* copy(char* at, const QByteArray& text)
{
    return std::copy(text.constData(), text.constData() + text.size(), at);
}

/// JSON text of a string, quotes included.
QByteArray jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QString TargetTable::timeText(const QDateTime& time)
{
    return logstamp::isoText(time.toMSecsSinceEpoch(), time.toLocalTime().offsetFromUtc());
}

QByteArray TargetTable::header() const
{
    return m_format == Format::Csv ? QByteArray("time,report,target,x_m,y_m,areas\n")
                                   : QByteArray();
}

void TargetTable::add(const QByteArray& frame, const QDateTime& time)
{
    add(frame, time.toMSecsSinceEpoch(), time.toLocalTime().offsetFromUtc());
}

void TargetTable::add(const QByteArray& frame, qint64 msecsSinceEpoch, int offsetSeconds)
{
    const codec::Message message = codec::decode(frame);
    if (const auto* occupancy = std::get_if<codec::AreaOccupancy>(&message)) {
        m_areaBits = static_cast<unsigned char>(occupancy->flags);
        if (!m_read.empty() && !m_lastOwnBits) {
            m_read.reports.back().areaBits = m_areaBits;
            m_lastOwnBits = true;
        }
        return;
    }
    const auto* list = std::get_if<codec::TargetList>(&message);
    if (!list || full())
        return;
    ++m_reports;
    Reads::Report report;
    report.msecs = msecsSinceEpoch;
    report.offsetSeconds = offsetSeconds;
    report.number = m_reports;
    report.first = m_read.targets.size();
    report.count = list->count();
    report.areaBits = m_areaBits;
    m_read.reports.push_back(report);
    for (int k = 0; k < list->count(); ++k)
        m_read.targets.push_back(list->at(k));
    m_lastOwnBits = false;
}

void TargetTable::endRead(Reads& reads)
{
    const std::size_t shift = reads.targets.size();
    for (Reads::Report report : m_read.reports) {
        report.first += shift;
        reads.reports.push_back(report);
    }
    reads.targets.insert(reads.targets.end(), m_read.targets.begin(), m_read.targets.end());
    m_read.clear();
}

void TargetTable::endRead(QByteArray& text)
{
    m_lines.write(m_read, text);
    m_read.clear();
}

QList<QByteArray> TargetTable::endRead()
{
    QByteArray text;
    endRead(text);
    QList<QByteArray> lines;
    int from = 0;
    while (from < text.size()) {
        const int end = text.indexOf('\n', from) + 1;
        lines << text.mid(from, end - from);
        from = end;
    }
    return lines;
}

void TargetTable::Lines::prepareStamp(qint64 msecs, int offsetSeconds)
{
    // Reports come many to a second: the text of the second is made once, and each report's
    // milliseconds written into it.
    const qint64 wall = msecs + qint64(offsetSeconds) * kMsPerSecond;
    const qint64 second = wall >= 0 ? wall / kMsPerSecond : (wall + 1) / kMsPerSecond - 1;
    m_stampMillisecond = int(wall - second * kMsPerSecond);
    if (m_stampMillis >= 0 && second == m_stampSecond && offsetSeconds == m_stampOffset)
        return;
    m_stampText = logstamp::isoText(second * kMsPerSecond - qint64(offsetSeconds) * kMsPerSecond,
                                    offsetSeconds)
                      .toUtf8();
    m_stampSecond = second;
    m_stampOffset = offsetSeconds;
    m_stampMillis = m_stampText.lastIndexOf('.') + 1;
    if (m_stampMillis <= 0 || m_stampMillis + kMillisDigits > m_stampText.size()) {
        // A time the calendar cannot show in this form: as the formatter says.
        m_stampMillis = -1;
        m_stampText = logstamp::isoText(msecs, offsetSeconds).toUtf8();
    }
}

char* TargetTable::Lines::writeStamp(char* at) const
{
    at = copy(at, m_stampText);
    if (m_stampMillis < 0)
        return at;
    char* millis = at - m_stampText.size() + m_stampMillis;
    millis[0] = char('0' + m_stampMillisecond / 100);
    millis[1] = char('0' + m_stampMillisecond / 10 % 10);
    millis[2] = char('0' + m_stampMillisecond % 10);
    return at;
}

const QByteArray& TargetTable::Lines::metresText(double value, QByteArray& other)
{
    // Coordinates take one of 256 values: each one's text is made once. The byte is
    // guessed from the value and the guess checked against the codec, so a value it did
    // not decode is still written as it is.
    const int guess = int(value * 10 + (value < 0 ? -0.5 : 0.5));
    const auto byte = std::uint8_t(guess);
    Metres& known = m_metres[byte];
    if (!known.set) {
        known.value = codec::decodeCoordinate(byte);
        known.text = metres(known.value);
        known.set = true;
    }
    if (std::equal_to<double>()(known.value, value))
        return known.text;
    other = metres(value);
    return other;
}

void TargetTable::Lines::write(const Reads& reads, QByteArray& text)
{
    const bool csv = m_format == Format::Csv;
    QByteArray otherX;
    QByteArray otherY;
    for (const Reads::Report& report : reads.reports) {
        prepareStamp(report.msecs, report.offsetSeconds);
        // Written in place: room for the rows of the report, then the text cut to what was
        // written.
        const int start = text.size();
        const int rowRoom = m_stampText.size() + 2 * kMostMetresBytes + kRowRoom;
        text.resize(start + report.count * rowRoom);
        char* at = text.data() + start;
        for (int i = 0; i < report.count; ++i) {
            const QPointF& target = reads.targets[report.first + std::size_t(i)];
            const QByteArray& x = metresText(target.x(), otherX);
            const QByteArray& y = metresText(target.y(), otherY);
            if (x.size() > kMostMetresBytes || y.size() > kMostMetresBytes) {
                // A coordinate the codec did not make: room for this row alone.
                const int written = int(at - text.constData());
                text.resize(written + (report.count - i) * rowRoom + x.size() + y.size());
                at = text.data() + written;
            }
            if (csv) {
                at = writeStamp(at);
                *at++ = ',';
                at = writeNumber(at, report.number);
                *at++ = ',';
                at = writeNumber(at, i + 1);
                *at++ = ',';
                at = copy(at, x);
                *at++ = ',';
                at = copy(at, y);
                *at++ = ',';
                if (report.areaBits >= 0)
                    at = writeNumber(at, report.areaBits);
                *at++ = '\n';
            } else {
                at = put(at, "{\"time\":\"");
                at = writeStamp(at);
                at = put(at, "\",\"report\":");
                at = writeNumber(at, report.number);
                at = put(at, ",\"target\":");
                at = writeNumber(at, i + 1);
                at = put(at, ",\"x_m\":");
                at = copy(at, x);
                at = put(at, ",\"y_m\":");
                at = copy(at, y);
                at = put(at, ",\"areas\":");
                if (report.areaBits >= 0)
                    at = writeNumber(at, report.areaBits);
                else
                    at = put(at, "null");
                at = put(at, "}\n");
            }
        }
        text.resize(int(at - text.constData()));
    }
}

QByteArray TargetTable::gap(const QDateTime& start, const QDateTime& end,
                            const QString& reason) const
{
    return "{\"gap\":{\"start\":\"" + timeText(start).toUtf8() + "\",\"end\":\"" +
           timeText(end).toUtf8() + "\",\"reason\":" + jsonString(reason) + "}}\n";
}

QString TargetTable::gapNote(const QDateTime& start, const QDateTime& end, const QString& reason)
{
    return QStringLiteral("gap from %1 to %2: %3").arg(timeText(start), timeText(end), reason);
}
