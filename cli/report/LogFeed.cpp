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
#include <deque>
#include <future>
#include <memory>
#include <thread>

namespace report {

namespace {

/// "[yyyy-MM-dd HH:mm:ss.zzz] "
constexpr int kStampSize = 26;
/// Files are read in pieces of this size, several at once.
constexpr qint64 kPieceSize = 4 << 20;
constexpr int kMostWorkers = 6;
/// A line is read on past its piece in steps of this size, up to kLongestLine; a longer line
/// is cut there (and is then unreadable): no line grows the memory.
constexpr qint64 kReadAhead = 64 << 10;
constexpr int kLongestLine = 16 << 20;
constexpr int kExamples = 5;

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

constexpr qint64 kMsPerHour = 3600000;
constexpr qint64 kMsPerDay = 24 * kMsPerHour;

int daysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

/// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(int year, int month, int day)
{
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

/// Hex text to bytes appended to `out`; false for text that is not pairs of hex digits, or
/// no bytes at all.
bool appendHex(const char* p, const char* end, QByteArray& out)
{
    const int before = out.size();
    out.resize(before + int((end - p) / 2 + 1));
    char* to = out.data() + before;
    int n = 0;
    while (p < end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (end - p < 2)
            break;
        const int hi = kHex.value[static_cast<unsigned char>(p[0])];
        const int lo = kHex.value[static_cast<unsigned char>(p[1])];
        if (hi < 0 || lo < 0)
            break;
        to[n++] = static_cast<char>(hi * 16 + lo);
        p += 2;
    }
    const bool ok = p == end && n > 0;
    out.resize(ok ? before + n : before);
    return ok;
}

} // namespace

/// The lines of one piece of a file, read on a worker thread: what each line that carries an
/// event says, with its time, and the bytes it holds in one store.
struct LogFeed::Piece
{
    struct Record
    {
        Body kind = Body::Other;
        qint64 msecs = 0; ///< local wall-clock time, counted as if it were UTC
        int start = 0;    ///< in `bytes`: the data, or the port name of an open
        int size = 0;
        int baud = 0;
    };
    QString path;
    qint64 from = 0;
    qint64 to = 0;
    std::vector<Record> records;
    QByteArray bytes;
    qint64 logLines = 0;
    qint64 unreadable = 0;
    QStringList examples;
    QString error;

    void unreadableLine(qint64 at)
    {
        ++unreadable;
        if (examples.size() < kExamples)
            examples << QStringLiteral("%1 (byte %2)").arg(path).arg(at);
    }
    void line(const char* begin, const char* end, qint64 at);
    void read();
};

void LogFeed::Piece::read()
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return;
    }
    // A piece holds the lines that start in [from, to): it looks one byte back to know
    // whether `from` starts a line, and reads on past `to` to the end of its last line.
    const qint64 back = from > 0 ? 1 : 0;
    if (!file.seek(from - back)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return;
    }
    QByteArray block = file.read(to - from + back);
    if (block.size() != to - from + back) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return;
    }
    while (!block.endsWith('\n') && !file.atEnd() && block.size() < kLongestLine) {
        const QByteArray more = file.read(kReadAhead);
        if (more.isEmpty())
            break;
        const int nl = more.indexOf('\n');
        block += nl < 0 ? more : more.left(nl + 1);
    }
    const char* data = block.constData();
    const char* end = data + block.size();
    const char* at = data;
    if (back) {
        const char* nl = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        at = nl ? nl + 1 : end;
    }
    bytes.reserve(block.size() / 3);
    while (at < end) {
        const char* nl = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const char* lineEnd = nl ? nl : end;
        line(at, lineEnd, from - back + (at - data));
        at = nl ? nl + 1 : end;
    }
}

LogFeed::LogFeed(SessionAccumulator& sink) : m_sink(sink), m_assembler(m_buffer, *this) {}

LogFeed::~LogFeed() = default;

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
    return feedFiles({path}, error);
}

bool LogFeed::feedFiles(const QStringList& paths, QString& error)
{
    std::vector<std::unique_ptr<Piece>> pieces;
    for (const QString& path : paths) {
        const qint64 size = QFileInfo(path).size();
        for (qint64 from = 0; from < size || from == 0; from += kPieceSize) {
            auto piece = std::make_unique<Piece>();
            piece->path = path;
            piece->from = from;
            piece->to = std::min(size, from + kPieceSize);
            pieces.push_back(std::move(piece));
            if (size == 0)
                break;
        }
    }
    // Pieces are read ahead on worker threads, a bounded number at a time, and taken in
    // order here: the frames and the figures depend on the order of the lines.
    const int workers = std::clamp(int(std::thread::hardware_concurrency()), 1, kMostWorkers);
    std::deque<std::future<void>> running;
    std::size_t next = 0;
    const auto launch = [&] {
        while (next < pieces.size() && running.size() < std::size_t(workers) * 2) {
            Piece* piece = pieces[next++].get();
            running.push_back(std::async(std::launch::async, [piece] { piece->read(); }));
        }
    };
    qint64 done = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        launch();
        running.front().get();
        running.pop_front();
        std::unique_ptr<Piece> piece = std::move(pieces[i]);
        if (!piece->error.isEmpty()) {
            error = piece->error;
            for (std::future<void>& f : running)
                f.wait();
            return false;
        }
        take(*piece);
        done += piece->to - piece->from;
        if (progress)
            progress(done);
    }
    return true;
}

void LogFeed::take(const Piece& piece)
{
    m_logLines += piece.logLines;
    if (piece.unreadable > 0) {
        for (const QString& where : piece.examples)
            m_sink.addUnreadableLines(1, where);
        m_sink.addUnreadableLines(piece.unreadable - piece.examples.size());
    }
    for (const Piece::Record& r : piece.records) {
        const qint64 hour = r.msecs >= 0 ? r.msecs / kMsPerHour : (r.msecs + 1) / kMsPerHour - 1;
        if (hour != m_hourKey) {
            const QDateTime wall = QDateTime::fromMSecsSinceEpoch(hour * kMsPerHour, Qt::UTC);
            m_hourKey = hour;
            m_hourOffset = QDateTime(wall.date(), wall.time(), Qt::LocalTime).offsetFromUtc();
        }
        m_event.msecs = r.msecs - qint64(m_hourOffset) * 1000;
        m_event.offsetSeconds = m_hourOffset;
        const QByteArray data = QByteArray::fromRawData(piece.bytes.constData() + r.start, r.size);
        switch (r.kind) {
        case Body::Received:
            m_assembler.feed(data);
            break;
        case Body::Sent:
            sent(data);
            break;
        case Body::Opened:
            opened(QString::fromUtf8(data), r.baud);
            break;
        case Body::Lost:
            // The link forgets what it held when the device goes.
            m_assembler.clear();
            emitEvent(Event::Kind::PortClosed);
            break;
        case Body::Other:
            break;
        }
    }
}

void LogFeed::Piece::line(const char* begin, const char* end, qint64 at)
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
        unreadableLine(at);
        return;
    }
    const char* body = begin + kStampSize;
    Body kind = Body::Other;
    // Most lines are the link's notes about each frame: only these few carry events.
    switch (body < end ? *body : 0) {
    case 'R':
        kind = startsWith(body, end, kReceived) ? Body::Received : Body::Other;
        break;
    case 'S':
        kind = startsWith(body, end, kSent) ? Body::Sent : Body::Other;
        break;
    case 's':
        kind = startsWith(body, end, kOpened) ? Body::Opened : Body::Other;
        break;
    case 'c':
        kind = startsWith(body, end, kLost) ? Body::Lost : Body::Other;
        break;
    default:
        break;
    }
    if (kind == Body::Other) {
        ++logLines;
        return;
    }
    if (day > daysInMonth(year, month)) {
        unreadableLine(at);
        return;
    }
    Record r;
    r.kind = kind;
    // The wall-clock time as if it were UTC; its offset is found on the reading thread, since
    // the local time-zone lookup is not safe on several threads at once.
    r.msecs = daysFromCivil(year, month, day) * kMsPerDay + qint64(hour) * kMsPerHour +
              qint64(minute) * 60000 + qint64(second) * 1000 + milli;
    r.start = bytes.size();
    switch (kind) {
    case Body::Received:
        if (!appendHex(body + sizeof kReceived - 1, end, bytes)) {
            ++logLines; // stamped, but its data do not read
            unreadableLine(at);
            return;
        }
        break;
    case Body::Sent:
        if (!appendHex(body + sizeof kSent - 1, end, bytes)) {
            ++logLines; // stamped, but its data do not read
            unreadableLine(at);
            return;
        }
        break;
    case Body::Opened: {
        // "serial port:%1,Buadrate：%2, result:OK"; a failed open is no event.
        const QByteArray text = QByteArray::fromRawData(body, int(end - body));
        if (!text.endsWith(kOpenedOk))
            break;
        const int baudAt = text.lastIndexOf(kBaudPrefix);
        if (baudAt < 0)
            break;
        const int valueAt = baudAt + int(sizeof kBaudPrefix - 1);
        const int valueEnd = text.size() - int(sizeof kOpenedOk - 1);
        bool ok = false;
        r.baud = text.mid(valueAt, valueEnd - valueAt).toInt(&ok);
        if (!ok)
            break;
        const int portAt = int(sizeof kOpened - 1);
        bytes.append(text.mid(portAt, baudAt - 1 - portAt));
        break;
    }
    case Body::Lost:
    case Body::Other:
        break;
    }
    if (kind == Body::Opened && r.baud == 0) {
        ++logLines;
        return;
    }
    r.size = bytes.size() - r.start;
    records.push_back(r);
    ++logLines;
}

void LogFeed::sent(const QByteArray& frame)
{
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

void LogFeed::opened(const QString& port, int baud)
{
    m_event.port = port;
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
