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
#include <utility>

namespace linklog {

namespace {

const QByteArray kReceived = QByteArrayLiteral("RecvData:");
const QByteArray kOpened = QByteArrayLiteral("serial port:");
// The colon after "Buadrate" is the full-width U+FF1A.
const QByteArray kBaudMark = QByteArrayLiteral(",Buadrate\xEF\xBC\x9A");
const QByteArray kResultMark = QByteArrayLiteral(", result:");
const QByteArray kOk = QByteArrayLiteral("OK");
const QByteArray kNg = QByteArrayLiteral("NG");

constexpr std::size_t kReadChunk = 64 * 1024;

/// The first position from `pos` on that does not hold a NUL byte (or `end`), eight bytes
/// at a time: a zero-filled stretch of a file is skipped at memory speed.
std::size_t skipZeros(const char* data, std::size_t pos, std::size_t end)
{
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

std::optional<Line> parseLine(const char* text, std::size_t size)
{
    if (size > 0 && text[size - 1] == '\r')
        --size;
    std::size_t bodyOffset = 0;
    const std::optional<QDateTime> time = logstamp::parse(text, size, bodyOffset);
    if (!time)
        return std::nullopt;
    Line line;
    line.time = *time;
    line.body = QByteArray(text + bodyOffset, static_cast<int>(size - bodyOffset));
    const QByteArray& body = line.body;
    if (body.startsWith(kReceived)) {
        std::optional<QByteArray> bytes = codec::fromHexText(body.mid(kReceived.size()));
        if (!bytes || bytes->isEmpty())
            return std::nullopt;
        line.kind = Line::Kind::Received;
        line.bytes = std::move(*bytes);
    } else if (body.startsWith(kOpened)) {
        // The port name may hold commas: the marks are searched from the right.
        const int result = body.lastIndexOf(kResultMark);
        const int baudAt = result < 0 ? -1 : body.lastIndexOf(kBaudMark, result);
        const QByteArray verdict =
            result < 0 ? QByteArray() : body.mid(result + kResultMark.size());
        bool baudOk = false;
        const int baud =
            baudAt < 0 ? 0
                       : body.mid(baudAt + kBaudMark.size(), result - baudAt - kBaudMark.size())
                             .toInt(&baudOk);
        if (baudOk && (verdict == kOk || verdict == kNg)) {
            line.kind = verdict == kOk ? Line::Kind::PortOpened : Line::Kind::PortOpenFailed;
            line.port = QString::fromUtf8(body.mid(kOpened.size(), baudAt - kOpened.size()));
            line.baud = baud;
        }
    }
    return line;
}

LogReader::LogReader(const QStringList& inputs) : LogReader(inputs, Options()) {}

LogReader::LogReader(const QStringList& inputs, Options options)
    : m_inputs(inputs), m_options(options), m_buffer(new char[kReadChunk])
{
}

LogReader::~LogReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
            m_error = QStringLiteral("cannot read %1: %2")
                          .arg(input, systemError(input.isEmpty() ? ENOENT : errno));
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            const Listing top = list(input);
            QStringList files = top.logFiles;
            for (const QString& day : top.dayFolders)
                files << list(day).logFiles;
            if (files.isEmpty()) {
                m_error = QStringLiteral("%1 holds no log files (logfile_N.txt, or day folders "
                                         "YYYYMMDD of them)")
                              .arg(input);
                return false;
            }
            for (const QString& file : files)
                m_files.push_back(File{file, i});
        } else if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) {
            if (::access(native.constData(), R_OK) != 0) {
                m_error = QStringLiteral("cannot read %1: %2").arg(input, systemError(errno));
                return false;
            }
            m_files.push_back(File{input, i});
        } else {
            m_error = QStringLiteral("%1 is not a log file or folder").arg(input);
            return false;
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
    if (m_options.requireLogLines && m_inputLines.at(static_cast<std::size_t>(input)) == 0) {
        m_error = QStringLiteral("%1 holds no log lines").arg(m_inputs.at(input));
        return false;
    }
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
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot read %1: %2").arg(file.path, systemError(errno));
        return false;
    }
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
        if (n < 0)
            m_error = QStringLiteral("cannot read %1: %2")
                          .arg(m_files.at(m_nextFile - 1).path, systemError(errno));
        return false;
    }
}

void LogReader::endLine(Line& line, bool& have)
{
    if (m_overlong) {
        ++m_counts.unreadable;
        ++m_counts.overlong;
    } else if (!m_line.empty()) {
        if (std::optional<Line> parsed = parseLine(m_line.data(), m_line.size())) {
            line = std::move(*parsed);
            have = true;
            ++m_counts.logLines;
            ++m_inputLines.at(static_cast<std::size_t>(m_currentInput));
        } else if (!(m_line.size() == 1 && m_line[0] == '\r')) {
            ++m_counts.unreadable;
        }
    }
    m_line.clear();
    m_overlong = false;
}

bool LogReader::next(Line& line)
{
    if (m_done || !m_error.isEmpty() || !resolve())
        return false;
    for (;;) {
        if (m_fd < 0 && !openNext())
            return false;
        if (m_bufferPos >= m_bufferEnd) {
            m_bufferPos = m_bufferEnd = 0;
            if (!fillBuffer()) {
                if (!m_error.isEmpty())
                    return false;
                // End of the file: a last line without LF still counts.
                bool have = false;
                m_inNulRun = false;
                endLine(line, have);
                ::close(m_fd);
                m_fd = -1;
                if (have)
                    return true;
                continue;
            }
        }
        const char* data = m_buffer.get();
        while (m_bufferPos < m_bufferEnd) {
            const char c = data[m_bufferPos++];
            if (c == '\0') {
                m_bufferPos = skipZeros(data, m_bufferPos, m_bufferEnd);
                if (!m_inNulRun) {
                    m_inNulRun = true;
                    ++m_counts.unreadable;
                    bool have = false;
                    endLine(line, have);
                    if (have)
                        return true;
                }
                continue;
            }
            m_inNulRun = false;
            if (c == '\n') {
                bool have = false;
                endLine(line, have);
                if (have)
                    return true;
                continue;
            }
            if (m_overlong)
                continue;
            // Copy the run up to the next LF or NUL in one go.
            const char* start = data + m_bufferPos - 1;
            const char* end = start + 1;
            const char* limit = data + m_bufferEnd;
            while (end < limit && *end != '\n' && *end != '\0')
                ++end;
            const std::size_t run = static_cast<std::size_t>(end - start);
            if (m_line.size() + run > kMaxLineBytes) {
                m_overlong = true;
                m_line.clear();
                m_line.shrink_to_fit();
            } else {
                m_line.append(start, run);
            }
            m_bufferPos += run - 1;
        }
    }
}

} // namespace linklog
