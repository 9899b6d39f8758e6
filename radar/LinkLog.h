#pragma once

// The radar link's lines in the file log: built here for the link and the companion, and
// read back here for log2csv, the simulator's replay and the benchmark scripts.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linklog {

/// The longest line the reader takes; a longer one is counted as unreadable and skipped,
/// so that memory is bounded by this and not by the file. A read's hex text is three bytes
/// per byte received: far below this.
constexpr std::size_t kMaxLineBytes = 1 << 20;

/// "serial port:PORT,Buadrate：BAUD, result:OK" (or NG), the text the link logs for an open.
QString openedText(const QString& port, int baud, bool ok);
/// "RecvData:" and the hex text of the bytes of one read.
QByteArray receivedText(const QByteArray& bytes);

/// One stamped line of the log, read back.
struct Line
{
    enum class Kind
    {
        /// "serial port:..., result:OK": the link opened the port and dropped what it held.
        PortOpened,
        /// "serial port:..., result:NG".
        PortOpenFailed,
        /// "RecvData:HEX": the bytes of one read, in `bytes`.
        Received,
        /// Any other stamped line (sent frames, events).
        Other,
    };
    Kind kind = Kind::Other;
    /// Local time of the stamp.
    QDateTime time;
    /// The text after the stamp.
    QByteArray body;
    /// Received: the bytes.
    QByteArray bytes;
    /// PortOpened and PortOpenFailed: the port as passed and the rate.
    QString port;
    int baud = 0;
};

/// Reads one line (LF removed; a trailing CR is dropped here). Nothing when it has no stamp
/// or is a "RecvData:" line whose hex text does not read.
std::optional<Line> parseLine(const char* text, std::size_t size);

/// What a reader has seen so far.
struct Counts
{
    /// Lines that parsed (stamped).
    std::int64_t logLines = 0;
    /// Lines without a stamp, with broken hex text, runs of NUL bytes and overlong lines.
    std::int64_t unreadable = 0;
    /// Of those, lines over kMaxLineBytes.
    std::int64_t overlong = 0;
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

    QString error() const { return m_error; }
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
    };
    bool openNext();
    bool fillBuffer();
    bool finishInput(int input);
    void endLine(Line& line, bool& have);

    QStringList m_inputs;
    Options m_options;
    std::vector<File> m_files;
    std::vector<std::int64_t> m_inputLines;
    std::size_t m_nextFile = 0;
    int m_fd = -1;
    int m_currentInput = -1;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_bufferPos = 0;
    std::size_t m_bufferEnd = 0;
    std::string m_line;
    bool m_overlong = false;
    bool m_inNulRun = false;
    bool m_resolved = false;
    bool m_done = false;
    QString m_error;
    Counts m_counts;
};

} // namespace linklog
