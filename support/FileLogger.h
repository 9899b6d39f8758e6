#pragma once

#include "CondLock.h"
#include "FreeSpaceFloor.h"
#include "LogFiles.h"
#include "LogQueue.h"
#include "LogStamp.h"
#include "StderrSink.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

/// One stamped log line.
struct LogItem
{
    /// Local date at queueing: (year * 100 + month) * 100 + day, e.g. 20240131.
    std::int32_t date = 0;
    /// Moment of queueing in milliseconds, as the logger's `nowMs` clock gave it.
    std::uint64_t timeMs = 0;
    /// The complete formatted line, timestamp prefix and trailing LF included.
    std::string line;
};

/// Construction parameters of a `FileLogger`. The defaults are the defined values of the
/// process-wide instance; tests shorten the timing and the size limit and inject a clock.
struct FileLoggerOptions
{
    /// A batch is taken at once when at least this many lines wait.
    std::size_t batchLines = 10;
    /// ... or when the front line is older than this (unsigned difference of `nowMs`).
    std::uint64_t maxAgeMs = 3000;
    /// How long the writer sleeps when neither holds.
    std::chrono::milliseconds pollInterval{5000};
    /// ... unless this many bytes of lines come to wait: then it wakes and takes them at
    /// once, so that a steady fast stream does not pile up a whole poll interval of lines in
    /// memory. 0: only a flush or the shutdown cut the sleep short.
    std::size_t wakeBytes = 1024 * 1024;
    /// A log file whose size is at or above this receives no further lines.
    std::uint64_t fileSizeLimit = 5242880;
    /// Bytes of queued lines beyond which further lines are counted and dropped until the
    /// writer takes the queue (a line is always queued when the queue is empty).
    std::size_t backlogBytes = 64 * 1024 * 1024;
    /// Folder that holds `log/`. Empty: the working directory at construction. A relative
    /// path is resolved against the working directory at construction.
    std::string rootDir;
    /// Clock for the age of queued lines; empty: `FileLogger::nowMs`.
    std::function<std::uint64_t()> nowMs;
    /// Local time for stamps and day directories; empty: `FileLogger::localNow`.
    std::function<LocalTime()> localTime;
    /// Free bytes the writer leaves on the filesystem of the log folder: lines that would
    /// take it below are counted and dropped until space returns. Empty: the smaller of
    /// 1 GiB and 5 % of the filesystem; 0: no floor.
    std::optional<std::uint64_t> keepFreeBytes;
    /// Where lines are echoed; null: `StderrSink::instance()`. The logger records that
    /// sink's drop notices in the log.
    StderrSink* echoSink = nullptr;
};

/// Asynchronous file logger.
///
/// `writeLine` stamps a text with the local date and time, echoes the line on standard
/// error (through `StderrSink`) and queues it; a writer thread of the logger's own appends
/// queued lines in batches to `<root>/log/<YYYYMMDD>/logfile_<n>.txt`, each line to the
/// first file of the day that is missing or below the size limit when the line starts.
/// The writer remembers the file it appends to and its size, writes the lines of a batch
/// that go to one file with one open, write and close, and re-examines the day directory
/// only when it or the file changed from outside. A write is whole lines or nothing; a
/// failure is told once when it starts and once, with the number of lines lost, when
/// writing works again. Lines beyond the backlog bound are counted and the count is
/// logged when the writer catches up. Below the free-space floor the writer drops and
/// counts lines as for a failure, told once as it starts, and resumes by itself. `shutdown`
/// (and destruction) writes every queued line, then stops and joins the writer, and tells
/// the lines lost since the last notice when writing still fails. When the echo's stop gives
/// up on a reader of standard error that takes nothing, the lines the echo lost are told in
/// the log.
///
/// The logger owns the writer thread, the stamps and the notices; the waiting lines
/// (`LogQueue`), the day's files (`LogFiles`) and the floor (`FreeSpaceFloor`) are kept
/// under its locks.
class FileLogger
{
public:
    /// The process-wide logger with the defined values (10 lines, 3000 ms, 5000 ms unless
    /// 1 MiB waits, 5 MiB files)
    /// in the working directory of the moment of its creation, its floor from the key
    /// "log/keep_free_mib" of "./ZPR_conf.ini" there. Created on first call. At
    /// process exit it is shut down (all queued lines are written, the writer is joined) but
    /// its storage is kept, so a line logged later by another static object's destructor is
    /// still written, not a use of a destroyed object.
    static FileLogger& instance();

    explicit FileLogger(FileLoggerOptions options = FileLoggerOptions());
    /// `shutdown`.
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    /// Stamps, echoes and queues one line. The text is taken up to its first NUL byte,
    /// without a trailing newline (the logger appends LF). Never blocks except on the short
    /// queue lock; safe to call from any thread.
    void writeLine(const char* text);
    void writeLine(const QByteArray& text);
    /// The text's UTF-8 bytes.
    void writeLine(const QString& text);
    void writeLine(const std::string& text);

    /// While one lives on a thread, the lines that thread hands this logger are gathered
    /// with one clock reading for all (their stamps are equal) and queued together: one
    /// lock and at most one wake of the writer for the batch, and one of the echo, which
    /// gathers the thread's other writes to standard error with them in their order. The
    /// batch is queued when it ends, when the thread calls `flush`, `shutdown` or
    /// `commitBatch`, and when a batch begins inside it (an outer one may be held up by a
    /// nested event loop); every later line takes a new reading. Lines keep their order
    /// within the thread; other threads' lines are not held.
    class Batch
    {
    public:
        explicit Batch(FileLogger& logger);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        StderrSink::Gather m_echo;
        FileLogger* m_previous = nullptr;
    };
    /// Queues what the calling thread has gathered in a `Batch` (and hands over its echo).
    static void commitBatch();

    /// Whether `writeLine` echoes each line on standard error (on by default).
    void setEcho(bool on) { m_echo = on; }

    /// Blocks until every line queued before the call (the calling thread's batch included)
    /// has been written (or dropped after a
    /// failed write), then flushes standard error (for a bounded time, not at all while it
    /// is known to be stalled). Batching of later lines is unchanged.
    void flush();

    /// Wakes the writer, lets it write every queued line, then joins it. Idempotent. Lines
    /// handed over afterwards are written at once by the calling thread.
    void shutdown();

    /// Calendar seconds since 1970 (UTC) * 1000 plus the millisecond field of the local time,
    /// both from one reading. Serves only to measure the age of queued lines.
    static std::uint64_t nowMs();
    /// The current local time (localtime_r) with milliseconds.
    static LocalTime localNow();

    /// The floor in bytes that the key "log/keep_free_mib" of the INI file `path` sets: a
    /// whole number of MiB, 0 for none. Empty when the key is missing or not such a number.
    static std::optional<std::uint64_t> keepFreeFromConfig(const QString& path);

    /// The folder that holds `log/`: absolute, or as given when the working directory could
    /// not be determined at construction.
    const std::string& rootDir() const { return m_rootDir; }

private:
    /// One reading of the clock: `nowMs` and `localNow` from the same moment.
    struct ClockReading
    {
        std::uint64_t ms = 0;
        LocalTime local;
    };
    static ClockReading readClock();

    /// One clock reading as the stamp that opens a line, with its date and `nowMs` moment.
    struct Stamp
    {
        char text[2 * logstamp::kHalfCapacity] = {};
        std::size_t length = 0;
        std::int32_t date = 0;
        std::uint64_t timeMs = 0;
    };
    Stamp stampNow() const;
    /// Adds a line to the calling thread's batch.
    void gather(const char* text, std::size_t length);
    /// Queues the lines of a batch, all stamped at `timeMs`.
    void queueStore(const LogLineStore& store, std::uint64_t timeMs);

    void queueText(const char* text, std::size_t length);
    /// Queues a formatted line (or writes it, once the writer has exited).
    void queueLine(const std::string& line, std::int32_t date, std::uint64_t timeMs);
    /// Records the echo's drop count in the log; returns the line for standard error.
    std::string echoDropNotice(std::uint64_t lines);
    /// Records in the log the lines that the echo lost when its stop gave up on the reader.
    void echoLostAtExit(std::uint64_t lines);
    /// Counts lines that were not written and tells the start of a failure once.
    void linesLost(std::size_t lines, bool belowFloor);
    LogItem makeItem(const char* text, std::size_t length) const;
    /// The stamped line of `text` into `line`, with its date and `nowMs` moment.
    void formatLine(const char* text, std::size_t length, std::string& line, std::int32_t& date,
                    std::uint64_t& time) const;
    std::uint64_t clockMs() const;
    LocalTime clockLocalTime() const;
    void writerLoop();
    bool flushPending() const;
    /// Writes the lines in order, as if each were appended by itself.
    void writeLines(const LogLineStore& store);
    void writeLinesLocked(const LogLineStore& store);
    void echo(const std::string& line) const;
    StderrSink& echoSink() const;

    const FileLoggerOptions m_options;
    const std::string m_rootDir;
    std::atomic<bool> m_echo{true};

    /// Guards every member below up to `m_fileMutex`; its condition variable tells the
    /// writer that the queue is no longer empty (or that a flush or the shutdown wants it).
    CondLock m_queueLock;
    /// Wakes the writer out of its poll sleep (only a flush or the shutdown does).
    std::condition_variable_any m_sleepWake;
    /// Tells `flush` callers that `m_writtenSeq` moved.
    std::condition_variable_any m_flushDone;
    LogQueue m_queue;
    /// Sequence number of the last line written or dropped, and the highest sequence number
    /// a `flush` waits for (those of `m_queue`).
    std::uint64_t m_writtenSeq = 0;
    std::uint64_t m_flushSeq = 0;
    bool m_stopping = false;
    /// Set by the writer as it returns: from then on lines are written by their caller.
    bool m_writerExited = false;

    /// Serialises file work: the writer's, and that of callers after the writer exited.
    std::mutex m_fileMutex;
    LogFiles m_files;
    FreeSpaceFloor m_floor;
    /// Lines that could not be written since the failure began; `m_failing` while it lasts.
    std::uint64_t m_failedLines = 0;
    bool m_failing = false;

    std::thread m_writer;
};
