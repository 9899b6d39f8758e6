#include "LogReader.h"

#include "LogFolder.h"
#include "LogStamp.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <utility>

namespace linklog {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
/// nextBatch reads a regular file in pieces of this size, a stream in batches of about it.
constexpr std::int64_t kPieceSize = 4 << 20;
/// Pieces read ahead per worker.
constexpr std::size_t kPiecesPerWorker = 2;
/// Unreadable lines whose place a batch keeps.
constexpr std::size_t kUnreadablePlaces = 5;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString cannotRead(const QString& path, int error)
{
    return QStringLiteral("cannot read %1: %2").arg(path, systemError(error));
}

/// One more unreadable line (a run of NUL bytes counts as one), its place kept among the
/// first few.
void countUnreadable(std::int64_t at, Counts& counts, std::vector<std::int64_t>* places)
{
    ++counts.unreadable;
    if (places && places->size() < kUnreadablePlaces)
        places->push_back(at);
}

/// A line is done: counted, and kept in `batch` unless it is of kind Other.
void collect(const char* text, std::size_t size, bool overlong, std::int64_t at, Batch& batch)
{
    Counts& counts = batch.counts;
    const auto unreadable = [&] { countUnreadable(at, counts, &batch.unreadableAt); };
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

} // namespace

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
        error = cannotRead(file.path, errno);
        return;
    }
    // Reads `want` bytes at `at` into `block`; fewer at the end of the file.
    QByteArray block;
    const auto readAt = [&](std::int64_t at, std::size_t want) {
        block.resize(int(want));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, block.data() + got, want - got,
                                      static_cast<off_t>(at + std::int64_t(got)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = cannotRead(file.path, errno);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        block.resize(int(got));
        return got == want;
    };
    // One byte back tells whether `from` starts a line.
    const std::int64_t back = from > 0 ? 1 : 0;
    bool more = readAt(from - back, static_cast<std::size_t>(to - from + back));
    if (!error.isEmpty() || block.size() < back) {
        ::close(fd);
        return;
    }
    LineSplitter splitter;
    splitter.start(back ? block.constData()[0] : '\n');
    splitter.feed(block.constData() + back, std::size_t(block.size() - back), from);
    // A read's bytes take a third of their hex text.
    batch.bytes.reserve(block.size() / 3);
    // Past `to`, only the line that runs over it is read on: to its end, or until it is
    // known to be overlong (the pieces it runs into skip the rest of it).
    bool beyond = false;
    LineSplitter::Out line;
    for (;;) {
        const LineSplitter::Step step = splitter.next(line);
        if (step == LineSplitter::Step::Line) {
            collect(line.text, line.size, line.overlong, line.at, batch);
            if (beyond)
                break;
        } else if (step == LineSplitter::Step::NulRun) {
            countUnreadable(line.at, batch.counts, &batch.unreadableAt);
        } else {
            if (!splitter.inLine())
                break;
            if (!more || splitter.overlong()) {
                if (splitter.finish(line))
                    collect(line.text, line.size, line.overlong, line.at, batch);
                break;
            }
            const std::int64_t at = splitter.position();
            more = readAt(at, kReadChunk);
            if (!error.isEmpty())
                break;
            splitter.feed(block.constData(), std::size_t(block.size()), at);
            beyond = true;
        }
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
                        cannotRead(input, error));
        }
        if (S_ISDIR(info.st_mode)) {
            const logfolder::Listing top = logfolder::list(input);
            QStringList files = top.logFiles;
            for (const QString& day : top.dayFolders)
                files << logfolder::list(day).logFiles;
            if (files.isEmpty()) {
                return fail(Failure::NoLogFiles, input,
                            QStringLiteral("%1 holds no log files (%2, or day folders %3 of them)")
                                .arg(input, QLatin1String(logfolder::kFilePattern),
                                     QLatin1String(logfolder::kDayPattern)));
            }
            for (const QString& file : files) {
                struct stat fileInfo = {};
                const bool regular = ::stat(QFile::encodeName(file).constData(), &fileInfo) == 0 &&
                                     S_ISREG(fileInfo.st_mode);
                m_files.push_back(File{file, i, regular ? std::int64_t(fileInfo.st_size) : -1});
            }
        } else if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) {
            if (::access(native.constData(), R_OK) != 0)
                return fail(Failure::Unreadable, input, cannotRead(input, errno));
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
    return openStream(file);
}

bool LogReader::openStream(const File& file)
{
    m_fd = ::open(QFile::encodeName(file.path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return fail(Failure::Unreadable, file.path, cannotRead(file.path, errno));
    m_fileOffset = 0;
    m_splitter.start();
    return true;
}

bool LogReader::fillBuffer()
{
    for (;;) {
        const ssize_t n = ::read(m_fd, m_buffer.get(), kReadChunk);
        if (n > 0) {
            m_splitter.feed(m_buffer.get(), static_cast<std::size_t>(n), m_fileOffset);
            m_fileOffset += n;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString& path = m_files.at(m_nextFile - 1).path;
            fail(Failure::Unreadable, path, cannotRead(path, errno));
        }
        return false;
    }
}

bool LogReader::takeLine(Counts& counts, std::vector<std::int64_t>* places, LineSplitter::Out& line)
{
    for (;;) {
        switch (m_splitter.next(line)) {
        case LineSplitter::Step::Line:
            return true;
        case LineSplitter::Step::NulRun:
            countUnreadable(line.at, counts, places);
            continue;
        case LineSplitter::Step::NeedMore:
            break;
        }
        if (fillBuffer())
            continue;
        // The end of the file (or a failure): a last line without LF still counts.
        ::close(m_fd);
        m_fd = -1;
        return m_error.isEmpty() && m_splitter.finish(line);
    }
}

bool LogReader::next(Line& line)
{
    if (m_done || !m_error.isEmpty() || !resolve())
        return false;
    for (;;) {
        if (m_fd < 0 && !openNext())
            return false;
        LineSplitter::Out taken;
        if (!takeLine(m_counts, nullptr, taken)) {
            if (!m_error.isEmpty())
                return false;
            continue;
        }
        const char* text = taken.text;
        const std::size_t size = taken.size;
        if (taken.overlong) {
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
    const std::int64_t before = m_splitter.position();
    while (m_fd >= 0 && m_splitter.position() - before < kPieceSize) {
        LineSplitter::Out line;
        if (!takeLine(batch.counts, &batch.unreadableAt, line))
            break;
        collect(line.text, line.size, line.overlong, line.at, batch);
    }
    batch.size = m_splitter.position() - before;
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
            if (!openStream(piece->file))
                return false;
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
