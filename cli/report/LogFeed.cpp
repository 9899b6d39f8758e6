#include "LogFeed.h"

#include "FrameCodec.h"
#include "SessionAccumulator.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace report {

namespace {

/// "[yyyy-MM-dd HH:mm:ss.zzz] "
constexpr int kStampSize = 26;
constexpr qint64 kReadBlock = 1 << 20;
/// A line longer than this is cut into pieces, each unreadable; no line grows the memory.
constexpr qint64 kLongestLine = 16 << 20;

const char kReceived[] = "RecvData:";
const char kSent[] = "SendData:";
const char kOpened[] = "serial port:";
const char kOpenedOk[] = ", result:OK";
const char kLost[] = "comm disconnected...";
const char kBaudPrefix[] = "Buadrate\xEF\xBC\x9A"; // with the full-width colon
const QString kLogFilePattern = QStringLiteral("logfile_*.txt");

bool startsWith(const char* begin, const char* end, const char* text, std::size_t size)
{
    return std::size_t(end - begin) >= size && std::memcmp(begin, text, size) == 0;
}

template <std::size_t N> bool startsWith(const char* begin, const char* end, const char (&text)[N])
{
    return startsWith(begin, end, text, N - 1);
}

int digits(const char* p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned d = unsigned(p[i]) - '0';
        if (d > 9)
            return -1;
        value = value * 10 + int(d);
    }
    return value;
}

/// Natural order: runs of digits compare by their value, so logfile_10 follows logfile_9.
bool naturalLess(const QString& a, const QString& b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            const qulonglong x = a.mid(i, ei - i).toULongLong();
            const qulonglong y = b.mid(j, ej - j).toULongLong();
            if (x != y)
                return x < y;
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

struct HexTable
{
    signed char value[256];
    HexTable()
    {
        std::fill(std::begin(value), std::end(value), -1);
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = value[c + 32] = static_cast<signed char>(c - 'A' + 10);
    }
};
const HexTable kHex;

} // namespace

LogFeed::LogFeed(SessionAccumulator& sink) : m_sink(sink), m_assembler(m_buffer, *this) {}

bool LogFeed::expand(const QStringList& inputs, QList<QStringList>& files, QString& error)
{
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (!info.exists()) {
            error = QStringLiteral("%1: no such file or folder").arg(input);
            return false;
        }
        QStringList found;
        if (info.isDir()) {
            QDirIterator it(input, {kLogFilePattern}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
            std::sort(found.begin(), found.end(), naturalLess);
        } else {
            found << input;
        }
        files << found;
    }
    return true;
}

bool LogFeed::feedFile(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray block;
    qint64 kept = 0; // bytes of an unfinished line at the front of `block`
    qint64 done = 0;
    qint64 number = 0;
    for (;;) {
        block.resize(int(kept + kReadBlock));
        const qint64 got = file.read(block.data() + kept, kReadBlock);
        if (got < 0) {
            error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        const char* data = block.constData();
        const char* end = data + kept + got;
        const char* at = data;
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            if (!nl)
                break;
            line(at, nl, path, ++number);
            at = nl + 1;
        }
        if (got == 0) {
            if (at < end)
                line(at, end, path, ++number);
            break;
        }
        kept = end - at;
        if (kept > kLongestLine) {
            line(at, end, path, ++number);
            kept = 0;
        } else if (kept > 0) {
            std::memmove(block.data(), at, size_t(kept));
        }
        done += got;
        if (progress)
            progress(done);
    }
    return true;
}

void LogFeed::line(const char* begin, const char* end, const QString& path, qint64 number)
{
    if (end > begin && end[-1] == '\r')
        --end;
    if (end == begin)
        return;
    const qint64 size = end - begin;
    const char* s = begin;
    const bool shaped = size >= kStampSize && s[0] == '[' && s[5] == '-' && s[8] == '-' &&
                        s[11] == ' ' && s[14] == ':' && s[17] == ':' && s[20] == '.' &&
                        s[24] == ']' && s[25] == ' ';
    const int year = shaped ? digits(s + 1, 4) : -1;
    const int month = shaped ? digits(s + 6, 2) : -1;
    const int day = shaped ? digits(s + 9, 2) : -1;
    const int hour = shaped ? digits(s + 12, 2) : -1;
    const int minute = shaped ? digits(s + 15, 2) : -1;
    const int second = shaped ? digits(s + 18, 2) : -1;
    const int milli = shaped ? digits(s + 21, 3) : -1;
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59 || milli < 0) {
        m_sink.addUnreadableLines(1, QStringLiteral("%1:%2").arg(path).arg(number));
        return;
    }
    const qint64 hourKey = ((qint64(year) * 12 + month) * 31 + day) * 24 + hour;
    if (hourKey != m_hourKey) {
        const QDate date(year, month, day);
        if (!date.isValid()) {
            m_sink.addUnreadableLines(1, QStringLiteral("%1:%2").arg(path).arg(number));
            return;
        }
        const QDateTime local(date, QTime(hour, 0), Qt::LocalTime);
        m_hourKey = hourKey;
        m_hourMsecs = local.toMSecsSinceEpoch();
        m_hourOffset = local.offsetFromUtc();
    }
    ++m_logLines;
    m_event.msecs = m_hourMsecs + qint64(minute) * 60000 + qint64(second) * 1000 + milli;
    m_event.offsetSeconds = m_hourOffset;

    const char* body = begin + kStampSize;
    bool readable = true;
    if (startsWith(body, end, kReceived)) {
        readable = decodeHex(body + sizeof kReceived - 1, end, m_bytes);
        if (readable)
            received();
    } else if (startsWith(body, end, kSent)) {
        readable = decodeHex(body + sizeof kSent - 1, end, m_bytes);
        if (readable)
            sent();
    } else if (startsWith(body, end, kOpened)) {
        opened(body, end);
    } else if (startsWith(body, end, kLost)) {
        // The link forgets what it held when the device goes.
        m_assembler.clear();
        emitEvent(Event::Kind::PortClosed);
    }
    if (!readable)
        m_sink.addUnreadableLines(1, QStringLiteral("%1:%2").arg(path).arg(number));
}

bool LogFeed::decodeHex(const char* hex, const char* end, QByteArray& bytes)
{
    bytes.resize(int((end - hex) / 2 + 1));
    char* out = bytes.data();
    int n = 0;
    const char* p = hex;
    while (p < end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (end - p < 2)
            return false;
        const int hi = kHex.value[static_cast<unsigned char>(p[0])];
        const int lo = kHex.value[static_cast<unsigned char>(p[1])];
        if (hi < 0 || lo < 0)
            return false;
        out[n++] = static_cast<char>(hi * 16 + lo);
        p += 2;
    }
    bytes.resize(n);
    return n > 0;
}

void LogFeed::received()
{
    m_assembler.feed(m_bytes);
}

void LogFeed::sent()
{
    const QByteArray& frame = m_bytes;
    if (frame.size() < codec::kFrameOverhead || !codec::headerAt(frame, 0))
        return;
    const std::optional<int> size = codec::frameSizeAt(frame, 0);
    if (!size || *size > frame.size() || !codec::verifyFrame(frame))
        return;
    const int code = static_cast<unsigned char>(frame.at(5));
    const auto byte = [&frame](int at) { return static_cast<unsigned char>(frame.at(at)); };
    if (code == codec::SetArea && frame.size() >= codec::kFrameOverhead + 10) {
        m_event.index = byte(6) - 1;
        m_event.area.status = AreaState::Status::Active;
        // Payload: number, x1, y1, x2, y2, x3, y3, x4, y4, type; corners 1 and 3 span it.
        const double x1 = codec::decodeCoordinate(byte(7));
        const double y1 = codec::decodeCoordinate(byte(8));
        const double x3 = codec::decodeCoordinate(byte(11));
        const double y3 = codec::decodeCoordinate(byte(12));
        m_event.area.rect = QRectF(QPointF(x1, y1), QPointF(x3, y3));
        m_event.area.type = byte(15);
    } else if (code == codec::CancelArea && frame.size() >= codec::kFrameOverhead + 1) {
        m_event.index = byte(6) - 1;
    } else if (code == codec::CancelAllAreas) {
        m_event.index = -1;
    } else {
        return;
    }
    m_event.code = code;
    emitEvent(Event::Kind::AreaCommand);
}

void LogFeed::opened(const char* body, const char* end)
{
    const QByteArray tail(QByteArray::fromRawData(body, int(end - body)));
    if (!tail.endsWith(kOpenedOk))
        return;
    // "serial port:%1,Buadrate：%2, result:OK"
    const int baudAt = tail.lastIndexOf(kBaudPrefix);
    if (baudAt < 0)
        return;
    const int portEnd = baudAt - 1;
    const int valueAt = baudAt + int(sizeof kBaudPrefix - 1);
    const int valueEnd = tail.size() - int(sizeof kOpenedOk - 1);
    bool ok = false;
    const int baud = tail.mid(valueAt, valueEnd - valueAt).toInt(&ok);
    if (!ok)
        return;
    const int portAt = int(sizeof kOpened - 1);
    m_event.port = QString::fromUtf8(tail.mid(portAt, portEnd - portAt));
    m_assembler.clear(); // the link drops what it held when it opens the port
    const int before = m_openBaud;
    m_openBaud = baud;
    m_event.baud = baud;
    emitEvent(Event::Kind::PortOpened);
    if (before != 0 && before != baud)
        emitEvent(Event::Kind::BaudChange);
}

void LogFeed::emitEvent(Event::Kind kind)
{
    m_event.kind = kind;
    m_sink.add(m_event);
}

void LogFeed::frameComplete(const QByteArray& frame)
{
    if (!codec::verifyFrame(frame)) {
        emitEvent(Event::Kind::ChecksumFailure);
        return;
    }
    const int code = static_cast<unsigned char>(frame.at(5));
    switch (code) {
    case codec::TargetReport:
        codec::decodeTargetsInto(frame, m_event.targets);
        emitEvent(Event::Kind::TargetReport);
        break;
    case codec::TargetAreaReport:
        m_event.areaBits = static_cast<unsigned char>(codec::decodeTargetAreaFlags(frame));
        emitEvent(Event::Kind::TargetInArea);
        break;
    case codec::QueryAreas: {
        const auto records = codec::decodeAreaAnswer(frame);
        if (!records)
            return;
        for (int k = 0; k < 3; ++k) {
            const codec::AreaAnswerRecord& r = (*records)[std::size_t(k)];
            AreaState& state = m_event.areas[std::size_t(k)];
            state.status = r.type == 2 ? AreaState::Status::Inactive : AreaState::Status::Active;
            state.type = r.type;
            state.rect = r.rect;
        }
        emitEvent(Event::Kind::AreaAnswer);
        break;
    }
    case codec::SetArea: {
        const codec::SetAreaAnswer answer = codec::decodeSetAreaAnswer(frame);
        m_event.code = code;
        m_event.index = answer.index;
        m_event.ok = answer.ok;
        emitEvent(Event::Kind::AreaCommandAnswer);
        break;
    }
    case codec::CancelArea: {
        const codec::CancelAreaAnswer answer = codec::decodeCancelAreaAnswer(frame);
        m_event.code = code;
        m_event.index = answer.index;
        m_event.ok = answer.ok;
        emitEvent(Event::Kind::AreaCommandAnswer);
        break;
    }
    case codec::CancelAllAreas:
        m_event.code = code;
        m_event.index = -1;
        m_event.ok = codec::decodeResult(frame);
        emitEvent(Event::Kind::AreaCommandAnswer);
        break;
    default:
        break;
    }
}

void LogFeed::streamUnreadable()
{
    emitEvent(Event::Kind::UnreadableStream);
}

} // namespace report
