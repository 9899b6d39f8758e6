#pragma once

// Reads the link's lines back from log files and folders, in writing order, as a stream
// or in pieces read ahead on worker threads.

#include "LineSplitter.h"
#include "LinkLog.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace linklog {

/// What a reader has seen so far.
struct Counts
{
    /// Lines that parsed (stamped).
    std::int64_t logLines = 0;
    /// Lines without a stamp, with broken hex text, runs of NUL bytes and overlong lines.
    std::int64_t unreadable = 0;
    /// Of those, lines over kMaxLineBytes.
    std::int64_t overlong = 0;
    /// Of those, stamped data lines whose hex text does not read.
    std::int64_t badData = 0;
};

/// The lines of one piece of a log file, as LogReader::nextBatch hands them on: every line
/// counted, and those of a kind other than Other kept in order.
struct Batch
{
    struct Record
    {
        Line::Kind kind = Line::Kind::Other;
        /// The stamp as logstamp::wallClockMsecs counts it.
        std::int64_t wallMsecs = 0;
        /// In `bytes`: the bytes of a data line, or the port of an open.
        int start = 0;
        int size = 0;
        int baud = 0;
    };
    /// The index of the input (as given) that the piece belongs to, and the file.
    int input = 0;
    QString path;
    /// Bytes of the file taken by this piece.
    std::int64_t size = 0;
    std::vector<Record> records;
    QByteArray bytes;
    Counts counts;
    /// Where the first few unreadable lines start, in bytes from the start of the file.
    std::vector<std::int64_t> unreadableAt;
};

/// Streams the stamped lines of log inputs, in order, holding at most one line.
///
/// An input is a file (regular, or a pipe), a day folder (its "logfile_N.txt" by N) or the
/// log folder (its day folders "YYYYMMDD" by date, each as a day folder). A NUL byte ends a
/// line as LF does: the logger never writes one, and a file whose tail was zero-filled by a
/// crash or preallocation still yields the lines after the zeros. A device (such as
/// /dev/zero), a missing input and an input without any stamped line are failures that
/// name it.
class LogReader
{
public:
    struct Options
    {
        /// An input that holds no stamped line at all is a failure.
        bool requireLogLines = true;
        /// nextBatch: threads that read pieces ahead; 0 reads each on the calling thread.
        int workers = 0;
    };

    /// What went wrong, for a caller that words it itself.
    enum class Failure
    {
        None,
        Missing,    ///< no such file or folder
        Unreadable, ///< cannot be opened or read
        NotALog,    ///< a device, or a socket
        NoLogFiles, ///< a folder without log files
        NoLogLines, ///< an input without any stamped line
    };

    explicit LogReader(const QStringList& inputs);
    LogReader(const QStringList& inputs, Options options);
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    /// Expands the folders and checks that every file is there and readable, before any
    /// line is read. False with error() set when one is not.
    bool resolve();
    /// The next stamped line. False at the end of the last input, or on a failure (then
    /// error() is not empty).
    bool next(Line& line);
    /// The next piece of the inputs, its lines taken as next() takes them, for a caller that
    /// wants few kinds of lines fast: pieces of regular files are read and parsed ahead on
    /// Options::workers threads, yet handed on in order. Memory is bounded by the pieces in
    /// flight, not by the files. Use either next() or nextBatch() on one reader.
    bool nextBatch(Batch& batch);

    QString error() const { return m_error; }
    Failure failure() const { return m_failure; }
    /// The input or file that the failure names.
    QString failedPath() const { return m_failedPath; }
    /// The input (as given) whose line next() returned last.
    QString currentInput() const;
    /// The files that resolve() found, in reading order.
    QStringList files() const;
    Counts counts() const { return m_counts; }

private:
    struct File
    {
        QString path;
        int input = 0;
        /// Regular files are read in pieces; -1 for a stream.
        std::int64_t size = -1;
    };
    struct Piece;
    bool fail(Failure failure, const QString& path, const QString& message);
    bool openNext();
    /// Opens a file to be read as a stream, from its start.
    bool openStream(const File& file);
    /// The next line of the open file (without its LF); NUL runs are counted on the way, and
    /// their places kept in `places`. False at the end of the file (closed then) or on a
    /// failure.
    bool takeLine(Counts& counts, std::vector<std::int64_t>* places, LineSplitter::Out& line);
    void launchPieces();
    bool streamBatch(Batch& batch);
    void finishBatch(const Batch& batch);
    bool fillBuffer();
    bool finishInput(int input);

    QStringList m_inputs;
    Options m_options;
    std::vector<File> m_files;
    std::vector<std::int64_t> m_inputLines;
    std::size_t m_nextFile = 0;
    int m_fd = -1;
    int m_currentInput = -1;
    std::unique_ptr<char[]> m_buffer;
    LineSplitter m_splitter;
    /// Bytes of the open file read so far.
    std::int64_t m_fileOffset = 0;
    bool m_resolved = false;
    bool m_done = false;
    QString m_error;
    Failure m_failure = Failure::None;
    QString m_failedPath;
    Counts m_counts;
    /// nextBatch: pieces of regular files still to read, and those read or being read.
    std::vector<std::unique_ptr<Piece>> m_pending;
    std::size_t m_nextPiece = 0;
    std::vector<std::unique_ptr<Piece>> m_inFlight;
    bool m_batchStarted = false;
};

} // namespace linklog
