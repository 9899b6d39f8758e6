#include "LinkLog.h"

#include "FrameCodec.h"
#include "LogStamp.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <utility>

namespace linklog {

namespace {

const QByteArray kReceived = QByteArrayLiteral("RecvData:");
const QByteArray kSent = QByteArrayLiteral("SendData:");
const QByteArray kDisconnected = QByteArrayLiteral("comm disconnected...");
const QByteArray kOpened = QByteArrayLiteral("serial port:");
// The colon after "Buadrate" is the full-width U+FF1A.
const QByteArray kBaudMark = QByteArrayLiteral(",Buadrate\xEF\xBC\x9A");
const QByteArray kResultMark = QByteArrayLiteral(", result:");
const QByteArray kOk = QByteArrayLiteral("OK");
const QByteArray kNg = QByteArrayLiteral("NG");

constexpr std::size_t kReadChunk = 64 * 1024;
/// nextBatch reads a regular file in pieces of this size, a stream in batches of about it.
constexpr std::int64_t kPieceSize = 4 << 20;
/// Pieces read ahead per worker.
constexpr std::size_t kPiecesPerWorker = 2;
/// Unreadable lines whose place a batch keeps.
constexpr std::size_t kUnreadablePlaces = 5;

bool startsWith(const char* text, std::size_t size, const QByteArray& prefix)
{
    const std::size_t n = static_cast<std::size_t>(prefix.size());
    return size >= n && std::memcmp(text, prefix.constData(), n) == 0;
}

/// Finds `mark` in [text, text + size) from the right.
const char* findLast(const char* text, std::size_t size, const QByteArray& mark)
{
    const std::size_t n = static_cast<std::size_t>(mark.size());
    for (std::size_t i = size; i >= n; --i)
        if (std::memcmp(text + i - n, mark.constData(), n) == 0)
            return text + i - n;
    return nullptr;
}

struct HexTable
{
    signed char value[256];
    HexTable()
    {
        std::fill(std::begin(value), std::end(value), static_cast<signed char>(-1));
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = value[c + 32] = static_cast<signed char>(c - 'A' + 10);
    }
};
const HexTable kHex;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// A line is done: counted, and kept in `batch` unless it is of kind Other.
void collect(const char* text, std::size_t size, bool overlong, std::int64_t at, Batch& batch)
{
    Counts& counts = batch.counts;
    const auto unreadable = [&] {
        ++counts.unreadable;
        if (batch.unreadableAt.size() < kUnreadablePlaces)
            batch.unreadableAt.push_back(at);
    };
    if (overlong) {
        ++counts.overlong;
        unreadable();
        return;
    }
    LineView view;
    if (!parseView(text, size, view)) {
        if (!(size == 1 && text[0] == '\r'))
            unreadable();
        return;
    }
    if (view.kind == Line::Kind::Other) {
        ++counts.logLines;
        return;
    }
    Batch::Record record;
    record.kind = view.kind;
    record.wallMsecs = logstamp::wallClockMsecs(view.stamp);
    record.start = batch.bytes.size();
    record.baud = view.baud;
    if (view.kind == Line::Kind::Received || view.kind == Line::Kind::Sent) {
        if (!appendHexBytes(view.data, view.dataSize, batch.bytes)) {
            ++counts.badData;
            unreadable();
            return;
        }
    } else {
        batch.bytes.append(view.data, static_cast<int>(view.dataSize));
    }
    record.size = batch.bytes.size() - record.start;
    batch.records.push_back(record);
    ++counts.logLines;
}

/// The first position from `pos` on that does not hold a NUL byte (or `end`), 32 bytes at
/// a time: a zero-filled stretch of a file is skipped at memory speed.
std::size_t skipZeros(const char* data, std::size_t pos, std::size_t end)
{
    constexpr std::size_t kWords = 4;
    constexpr std::size_t kStride = kWords * sizeof(std::uint64_t);
    while (pos + kStride <= end) {
        std::uint64_t words[kWords];
        std::memcpy(words, data + pos, kStride);
        if ((words[0] | words[1] | words[2] | words[3]) != 0)
            break;
        pos += kStride;
    }
    while (pos + sizeof(std::uint64_t) <= end) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + pos, sizeof word);
        if (word != 0)
            break;
        pos += sizeof word;
    }
    while (pos < end && data[pos] == '\0')
        ++pos;
    return pos;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/// The first `c` in [pos, end), or `end`.
std::size_t find(const char* data, std::size_t pos, std::size_t end, char c)
{
    const void* at = pos < end ? std::memchr(data + pos, c, end - pos) : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - data) : end;
}

/// Files of a day folder by N, day folders of the log folder by date.
struct Listing
{
    QStringList dayFolders;
    QStringList logFiles;
};

Listing list(const QString& folder)
{
    static const QRegularExpression dayName(QStringLiteral("^[0-9]{8}$"));
    static const QRegularExpression fileName(QStringLiteral("^logfile_([0-9]+)\\.txt$"));
    const QDir dir(folder);
    Listing listing;
    QStringList days = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    days.erase(std::remove_if(days.begin(), days.end(),
                              [](const QString& n) { return !dayName.match(n).hasMatch(); }),
               days.end());
    std::sort(days.begin(), days.end());
    for (const QString& day : days)
        listing.dayFolders << dir.filePath(day);
    std::vector<std::pair<qulonglong, QString>> files;
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = fileName.match(name);
        if (match.hasMatch())
            files.emplace_back(match.captured(1).toULongLong(), name);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        listing.logFiles << dir.filePath(file.second);
    return listing;
}

} // namespace

QString openedText(const QString& port, int baud, bool ok)
{
    // One multi-argument call: a port name holding "%2" stays as it is.
    return QStringLiteral("serial port:%1,Buadrate：%2, result:%3")
        .arg(port, QString::number(baud), QLatin1String(ok ? "OK" : "NG"));
}

QByteArray receivedText(const QByteArray& bytes)
{
    return kReceived + codec::hexText(bytes);
}

bool parseView(const char* text, std::size_t size, LineView& view)
{
    if (size > 0 && text[size - 1] == '\r')
        --size;
    std::size_t bodyOffset = 0;
    if (!logstamp::parseFields(text, size, view.stamp, bodyOffset))
        return false;
    const char* body = text + bodyOffset;
    const std::size_t bodySize = size - bodyOffset;
    view.body = body;
    view.bodySize = bodySize;
    view.kind = Line::Kind::Other;
    view.data = nullptr;
    view.dataSize = 0;
    view.baud = 0;
    // Most lines are the link's notes about each frame: the first byte sorts them out.
    switch (bodySize > 0 ? body[0] : '\0') {
    case 'R':
        if (startsWith(body, bodySize, kReceived)) {
            view.kind = Line::Kind::Received;
            view.data = body + kReceived.size();
            view.dataSize = bodySize - static_cast<std::size_t>(kReceived.size());
        }
        break;
    case 'S':
        if (startsWith(body, bodySize, kSent)) {
            view.kind = Line::Kind::Sent;
            view.data = body + kSent.size();
            view.dataSize = bodySize - static_cast<std::size_t>(kSent.size());
        }
        break;
    case 'c':
        if (startsWith(body, bodySize, kDisconnected))
            view.kind = Line::Kind::Disconnected;
        break;
    case 's': {
        if (!startsWith(body, bodySize, kOpened))
            break;
        // The port name may hold commas: the marks are searched from the right.
        const char* result = findLast(body, bodySize, kResultMark);
        if (!result)
            break;
        const char* baudAt = findLast(body, static_cast<std::size_t>(result - body), kBaudMark);
        if (!baudAt || baudAt < body + kOpened.size())
            break;
        const char* verdict = result + kResultMark.size();
        const std::size_t verdictSize = static_cast<std::size_t>(body + bodySize - verdict);
        const bool ok = verdictSize == 2 && startsWith(verdict, verdictSize, kOk);
        const bool ng = verdictSize == 2 && startsWith(verdict, verdictSize, kNg);
        const char* number = baudAt + kBaudMark.size();
        bool baudOk = false;
        const int baud =
            QByteArray::fromRawData(number, static_cast<int>(result - number)).toInt(&baudOk);
        if (baudOk && (ok || ng)) {
            view.kind = ok ? Line::Kind::PortOpened : Line::Kind::PortOpenFailed;
            view.data = body + kOpened.size();
            view.dataSize = static_cast<std::size_t>(baudAt - view.data);
            view.baud = baud;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

bool appendHexBytes(const char* text, std::size_t size, QByteArray& out)
{
    const int before = out.size();
    out.resize(before + static_cast<int>(size / 2 + 1));
    char* to = out.data() + before;
    int n = 0;
    std::size_t i = 0;
    bool ok = true;
    while (i < size) {
        const int hi = kHex.value[static_cast<unsigned char>(text[i])];
        if (hi < 0) {
            if (!isBlank(text[i])) {
                ok = false;
                break;
            }
            ++i;
            continue;
        }
        // Two digits exactly, then a blank or the end.
        const int lo = i + 1 < size ? kHex.value[static_cast<unsigned char>(text[i + 1])] : -1;
        if (lo < 0 || (i + 2 < size && !isBlank(text[i + 2]))) {
            ok = false;
            break;
        }
        to[n++] = static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    ok = ok && n > 0;
    out.resize(ok ? before + n : before);
    return ok;
}

namespace {

/// The Line of a view; false when its hex text does not read.
bool lineFromView(const LineView& view, Line& line)
{
    line.kind = view.kind;
    line.time = QDateTime(
        QDate(view.stamp.year, view.stamp.month, view.stamp.day),
        QTime(view.stamp.hour, view.stamp.minute, view.stamp.second, view.stamp.millisecond),
        Qt::LocalTime);
    line.body = QByteArray(view.body, static_cast<int>(view.bodySize));
    line.bytes.clear();
    line.port.clear();
    line.baud = view.baud;
    switch (view.kind) {
    case Line::Kind::Received:
    case Line::Kind::Sent:
        return appendHexBytes(view.data, view.dataSize, line.bytes);
    case Line::Kind::PortOpened:
    case Line::Kind::PortOpenFailed:
        line.port = QString::fromUtf8(view.data, static_cast<int>(view.dataSize));
        return true;
    case Line::Kind::Disconnected:
    case Line::Kind::Other:
        return true;
    }
    return true;
}

} // namespace

std::optional<Line> parseLine(const char* text, std::size_t size)
{
    LineView view;
    Line line;
    if (!parseView(text, size, view) || !lineFromView(view, line))
        return std::nullopt;
    return line;
}

/// One piece of a regular file: the lines that start in [from, to), read on a worker.
struct LogReader::Piece
{
    File file;
    std::size_t fileIndex = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    Batch batch;
    QString error;
    std::future<void> done;

    void read();
};

void LogReader::Piece::read()
{
    batch.input = file.input;
    batch.path = file.path;
    batch.size = to - from;
    const int fd = ::open(QFile::encodeName(file.path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("cannot read %1: %2").arg(file.path, systemError(errno));
        return;
    }
    // One byte back tells whether `from` starts a line; past `to` the last line is read on
    // to its end, or until it is known to be overlong.
    const std::int64_t back = from > 0 ? 1 : 0;
    const std::int64_t start = from - back;
    QByteArray block;
    // The first NUL at or after where lines are looked for (or the block's size): the
    // logger never writes one, so most blocks are searched for it once.
    std::size_t nulAt = 0;
    const auto readMore = [&](std::size_t want) {
        const std::size_t had = std::size_t(block.size());
        block.resize(int(had + want));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, block.data() + had + got, want - got,
                                      static_cast<off_t>(start + std::int64_t(had + got)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = QStringLiteral("cannot read %1: %2").arg(file.path, systemError(errno));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        block.resize(int(had + got));
        if (nulAt == had)
            nulAt = find(block.constData(), had, had + got, '\0');
        return got == want;
    };
    const auto lineEndAt = [&](std::size_t pos) {
        const std::size_t size = std::size_t(block.size());
        if (nulAt < pos)
            nulAt = find(block.constData(), pos, size, '\0');
        return std::min(find(block.constData(), pos, std::min(nulAt, size), '\n'), nulAt);
    };
    // Room for a step of reading on, so that a line past `to` does not move the block.
    block.reserve(static_cast<int>(to - start) + int(kReadChunk));
    bool more = readMore(static_cast<std::size_t>(to - start));
    // A read's bytes take a third of their hex text.
    batch.bytes.reserve(block.size() / 3);
    if (!error.isEmpty()) {
        ::close(fd);
        return;
    }
    const std::size_t end = static_cast<std::size_t>(to - start);
    std::size_t pos = static_cast<std::size_t>(back);
    bool nulBefore = false;
    if (back) {
        const char previous = block.constData()[0];
        nulBefore = previous == '\0';
        if (previous != '\n' && previous != '\0') {
            // The line that runs into this piece belongs to the one before.
            while (pos < end && block.constData()[pos] != '\n' && block.constData()[pos] != '\0')
                ++pos;
        }
    }
    while (pos < end) {
        const char c = block.constData()[pos];
        if (c == '\n') {
            ++pos;
            continue;
        }
        if (c == '\0') {
            if (!(pos == static_cast<std::size_t>(back) && nulBefore)) {
                ++batch.counts.unreadable;
                if (batch.unreadableAt.size() < kUnreadablePlaces)
                    batch.unreadableAt.push_back(start + std::int64_t(pos));
            }
            pos = skipZeros(block.constData(), pos, end);
            continue;
        }
        // A line starts here: find its end, reading on when it runs past what is held.
        std::size_t lineEnd = pos;
        bool overlong = false;
        for (;;) {
            lineEnd = lineEndAt(lineEnd);
            if (lineEnd - pos > kMaxLineBytes) {
                overlong = true;
                break;
            }
            if (lineEnd < std::size_t(block.size()) || !more)
                break;
            more = readMore(kReadChunk);
            if (!error.isEmpty()) {
                ::close(fd);
                return;
            }
        }
        collect(block.constData() + pos, overlong ? 0 : lineEnd - pos, overlong,
                start + std::int64_t(pos), batch);
        // Where an overlong line's end was not read, it lies past `end`: the pieces it runs
        // into skip the rest of it.
        pos = lineEnd;
    }
    ::close(fd);
}

LogReader::LogReader(const QStringList& inputs) : LogReader(inputs, Options()) {}

LogReader::LogReader(const QStringList& inputs, Options options)
    : m_inputs(inputs), m_options(options), m_buffer(new char[kReadChunk])
{
}

LogReader::~LogReader()
{
    for (const std::unique_ptr<Piece>& piece : m_inFlight)
        if (piece->done.valid())
            piece->done.wait();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LogReader::fail(Failure failure, const QString& path, const QString& message)
{
    m_failure = failure;
    m_failedPath = path;
    m_error = message;
    return false;
}

bool LogReader::resolve()
{
    if (m_resolved)
        return m_error.isEmpty();
    m_resolved = true;
    m_inputLines.assign(static_cast<std::size_t>(m_inputs.size()), 0);
    for (int i = 0; i < m_inputs.size(); ++i) {
        const QString& input = m_inputs.at(i);
        const QByteArray native = QFile::encodeName(input);
        struct stat info = {};
        if (input.isEmpty() || ::stat(native.constData(), &info) != 0) {
            const int error = input.isEmpty() ? ENOENT : errno;
            return fail(error == ENOENT ? Failure::Missing : Failure::Unreadable, input,
                        QStringLiteral("cannot read %1: %2").arg(input, systemError(error)));
        }
        if (S_ISDIR(info.st_mode)) {
            const Listing top = list(input);
            QStringList files = top.logFiles;
            for (const QString& day : top.dayFolders)
                files << list(day).logFiles;
            if (files.isEmpty()) {
                return fail(Failure::NoLogFiles, input,
                            QStringLiteral("%1 holds no log files (logfile_N.txt, or day folders "
                                           "YYYYMMDD of them)")
                                .arg(input));
            }
            for (const QString& file : files) {
                struct stat fileInfo = {};
                const bool regular = ::stat(QFile::encodeName(file).constData(), &fileInfo) == 0 &&
                                     S_ISREG(fileInfo.st_mode);
                m_files.push_back(File{file, i, regular ? std::int64_t(fileInfo.st_size) : -1});
            }
        } else if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) {
            if (::access(native.constData(), R_OK) != 0)
                return fail(Failure::Unreadable, input,
                            QStringLiteral("cannot read %1: %2").arg(input, systemError(errno)));
            m_files.push_back(
                File{input, i, S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : -1});
        } else {
            return fail(Failure::NotALog, input,
                        QStringLiteral("%1 is not a log file or folder").arg(input));
        }
    }
    return true;
}

QString LogReader::currentInput() const
{
    return m_currentInput < 0 ? QString() : m_inputs.at(m_currentInput);
}

QStringList LogReader::files() const
{
    QStringList paths;
    for (const File& file : m_files)
        paths << file.path;
    return paths;
}

bool LogReader::finishInput(int input)
{
    if (m_options.requireLogLines && m_inputLines.at(static_cast<std::size_t>(input)) == 0)
        return fail(Failure::NoLogLines, m_inputs.at(input),
                    QStringLiteral("%1 holds no log lines").arg(m_inputs.at(input)));
    return true;
}

bool LogReader::openNext()
{
    const int previous = m_currentInput;
    if (m_nextFile >= m_files.size()) {
        m_done = true;
        if (previous >= 0)
            finishInput(previous);
        return false;
    }
    const File& file = m_files.at(m_nextFile++);
    if (previous >= 0 && previous != file.input && !finishInput(previous))
        return false;
    m_currentInput = file.input;
    m_fd = ::open(QFile::encodeName(file.path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return fail(Failure::Unreadable, file.path,
                    QStringLiteral("cannot read %1: %2").arg(file.path, systemError(errno)));
    m_fileOffset = 0;
    return true;
}

bool LogReader::fillBuffer()
{
    for (;;) {
        const ssize_t n = ::read(m_fd, m_buffer.get(), kReadChunk);
        if (n > 0) {
            m_bufferPos = 0;
            m_bufferEnd = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString& path = m_files.at(m_nextFile - 1).path;
            fail(Failure::Unreadable, path,
                 QStringLiteral("cannot read %1: %2").arg(path, systemError(errno)));
        }
        return false;
    }
}

bool LogReader::takeLine(Counts& counts, std::vector<std::int64_t>* places, const char*& text,
                         std::size_t& size, bool& overlong, std::int64_t& at)
{
    m_line.clear();
    m_overlong = false;
    for (;;) {
        if (m_bufferPos >= m_bufferEnd) {
            m_fileOffset += static_cast<std::int64_t>(m_bufferEnd);
            m_bufferPos = m_bufferEnd = 0;
            if (!fillBuffer()) {
                // The end of the file (or a failure): a last line without LF still counts.
                m_inNulRun = false;
                ::close(m_fd);
                m_fd = -1;
                if (!m_error.isEmpty() || (m_line.empty() && !m_overlong))
                    return false;
                break;
            }
        }
        const char* data = m_buffer.get();
        const char c = data[m_bufferPos];
        if (c == '\0') {
            const std::int64_t runAt = m_fileOffset + std::int64_t(m_bufferPos);
            m_bufferPos = skipZeros(data, m_bufferPos, m_bufferEnd);
            if (!m_inNulRun) {
                m_inNulRun = true;
                ++counts.unreadable;
                if (places && places->size() < kUnreadablePlaces)
                    places->push_back(runAt);
                if (!m_line.empty() || m_overlong)
                    break;
            }
            continue;
        }
        m_inNulRun = false;
        if (c == '\n') {
            ++m_bufferPos;
            if (!m_line.empty() || m_overlong)
                break;
            continue;
        }
        if (m_line.empty() && !m_overlong)
            m_lineAt = m_fileOffset + std::int64_t(m_bufferPos);
        // Copy the run up to the next LF or NUL in one go.
        const char* start = data + m_bufferPos;
        const char* end = start;
        const char* limit = data + m_bufferEnd;
        while (end < limit && *end != '\n' && *end != '\0')
            ++end;
        const std::size_t run = static_cast<std::size_t>(end - start);
        if (!m_overlong) {
            if (m_line.size() + run > kMaxLineBytes) {
                m_overlong = true;
                m_line.clear();
                m_line.shrink_to_fit();
            } else {
                m_line.append(start, run);
            }
        }
        m_bufferPos += run;
    }
    text = m_line.data();
    size = m_line.size();
    overlong = m_overlong;
    at = m_lineAt;
    return true;
}

bool LogReader::next(Line& line)
{
    if (m_done || !m_error.isEmpty() || !resolve())
        return false;
    for (;;) {
        if (m_fd < 0 && !openNext())
            return false;
        const char* text = nullptr;
        std::size_t size = 0;
        bool overlong = false;
        std::int64_t at = 0;
        if (!takeLine(m_counts, nullptr, text, size, overlong, at)) {
            if (!m_error.isEmpty())
                return false;
            continue;
        }
        if (overlong) {
            ++m_counts.unreadable;
            ++m_counts.overlong;
            continue;
        }
        LineView view;
        if (!parseView(text, size, view)) {
            if (!(size == 1 && text[0] == '\r'))
                ++m_counts.unreadable;
            continue;
        }
        if (!lineFromView(view, line)) {
            ++m_counts.unreadable;
            ++m_counts.badData;
            continue;
        }
        ++m_counts.logLines;
        ++m_inputLines.at(static_cast<std::size_t>(m_currentInput));
        return true;
    }
}

void LogReader::launchPieces()
{
    const std::size_t ahead =
        std::max<std::size_t>(1, std::size_t(std::max(0, m_options.workers)) * kPiecesPerWorker);
    while (m_nextPiece < m_pending.size() && m_inFlight.size() < ahead) {
        std::unique_ptr<Piece> piece = std::move(m_pending[m_nextPiece++]);
        // A stream is read here alone: a worker's open of a named pipe would take the
        // writer's data, or wait for a writer that has gone.
        if (m_options.workers > 0 && piece->to >= 0) {
            Piece* raw = piece.get();
            piece->done = std::async(std::launch::async, [raw] { raw->read(); });
        }
        m_inFlight.push_back(std::move(piece));
    }
}

bool LogReader::streamBatch(Batch& batch)
{
    const File& file = m_files.at(m_nextFile - 1);
    batch.input = file.input;
    batch.path = file.path;
    const std::int64_t before = m_fileOffset + std::int64_t(m_bufferPos);
    while (m_fd >= 0 && m_fileOffset + std::int64_t(m_bufferPos) - before < kPieceSize) {
        const char* text = nullptr;
        std::size_t size = 0;
        bool overlong = false;
        std::int64_t at = 0;
        if (!takeLine(batch.counts, &batch.unreadableAt, text, size, overlong, at))
            break;
        collect(text, size, overlong, at, batch);
    }
    batch.size = m_fileOffset + std::int64_t(m_bufferPos) - before;
    return m_error.isEmpty();
}

void LogReader::finishBatch(const Batch& batch)
{
    const Counts& c = batch.counts;
    m_counts.logLines += c.logLines;
    m_counts.unreadable += c.unreadable;
    m_counts.overlong += c.overlong;
    m_counts.badData += c.badData;
    m_inputLines.at(static_cast<std::size_t>(batch.input)) += c.logLines;
}

bool LogReader::nextBatch(Batch& batch)
{
    if (m_done || !m_error.isEmpty() || !resolve())
        return false;
    if (!m_batchStarted) {
        m_batchStarted = true;
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            const File& file = m_files[i];
            // A stream, and an empty file, is one entry read on the calling thread.
            std::int64_t from = 0;
            do {
                auto piece = std::make_unique<Piece>();
                piece->file = file;
                piece->fileIndex = i;
                piece->from = from;
                piece->to = file.size < 0 ? -1 : std::min(file.size, from + kPieceSize);
                m_pending.push_back(std::move(piece));
                from += kPieceSize;
            } while (file.size > 0 && from < file.size);
        }
    }
    batch = Batch();
    for (;;) {
        if (m_fd >= 0) {
            // Inside a stream.
            if (!streamBatch(batch))
                return false;
            finishBatch(batch);
            if (batch.size > 0 || batch.counts.unreadable > 0 || !batch.records.empty())
                return true;
            batch = Batch();
            continue;
        }
        launchPieces();
        if (m_inFlight.empty()) {
            m_done = true;
            if (m_currentInput >= 0)
                finishInput(m_currentInput);
            return false;
        }
        std::unique_ptr<Piece> piece = std::move(m_inFlight.front());
        m_inFlight.erase(m_inFlight.begin());
        const int input = piece->file.input;
        if (m_currentInput >= 0 && m_currentInput != input && !finishInput(m_currentInput))
            return false;
        m_currentInput = input;
        if (piece->to < 0) {
            // A stream: read here, in order, as next() reads it.
            m_nextFile = piece->fileIndex + 1;
            m_fd = ::open(QFile::encodeName(piece->file.path).constData(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0)
                return fail(
                    Failure::Unreadable, piece->file.path,
                    QStringLiteral("cannot read %1: %2").arg(piece->file.path, systemError(errno)));
            m_fileOffset = 0;
            m_bufferPos = m_bufferEnd = 0;
            continue;
        }
        if (piece->done.valid())
            piece->done.get();
        else
            piece->read();
        if (!piece->error.isEmpty())
            return fail(Failure::Unreadable, piece->file.path, piece->error);
        batch = std::move(piece->batch);
        finishBatch(batch);
        return true;
    }
}

} // namespace linklog
