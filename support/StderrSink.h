#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

/// Buffered writer of standard error shared by the log echo and the debug output.
///
/// Every `write` hands over one or more complete lines; a thread of the sink's own writes
/// them in the order of the calls, in blocks that never split a call's bytes, at the latest
/// `maxDelay` after the first unwritten byte arrived, as soon as a block fills, on `flush`
/// and at process exit. `write` never waits for the descriptor: when more than `capacity`
/// bytes wait (the reader stopped taking them), further writes are dropped and their lines
/// counted until everything before the gap has left; the count is then told once, at the
/// place of the gap. Thread-safe.
class StderrSink
{
public:
    /// Makes the line that tells `lines` dropped lines (with its newline); it may also
    /// record it elsewhere. Called on the sink's thread, with no lock of the sink held.
    using DropNotice = std::function<std::string(std::uint64_t lines)>;

    /// The process-wide sink on file descriptor 2 (50 ms, 64 KiB blocks, 256 KiB waiting at
    /// most). Created on first call; flushed and stopped at process exit, after which writes
    /// go straight out.
    static StderrSink& instance();

    explicit StderrSink(int fd, std::chrono::milliseconds maxDelay = std::chrono::milliseconds(50),
                        std::size_t blockSize = 64 * 1024, std::size_t capacity = 256 * 1024);
    /// `shutdown`.
    ~StderrSink();
    StderrSink(const StderrSink&) = delete;
    StderrSink& operator=(const StderrSink&) = delete;

    /// Queues whole lines, or drops them when the sink is full. A text larger than a block
    /// is a block of its own.
    void write(const char* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }

    /// Returns once everything handed over before the call has been written (or dropped).
    void flush();
    /// As `flush`, but waits at most `bound`; returns whether everything was written. Once a
    /// bounded flush gave up, later ones return at once until the descriptor takes bytes
    /// again, so a stalled reader costs one wait, not one per call.
    bool flush(std::chrono::milliseconds bound);

    /// Who makes the drop notice: `owner` identifies the caller, so that only it can take the
    /// function back (`clearDropNotice`). Without one the sink tells the count itself.
    void setDropNotice(const void* owner, DropNotice notice);
    void clearDropNotice(const void* owner);

    /// Writes what waits and stops the sink's thread. Idempotent; later writes are not
    /// buffered.
    void shutdown();

private:
    struct Block
    {
        std::string bytes;
        /// Lines were dropped right after this block: the count is told once it is out.
        bool gapAfter = false;
    };

    void writerLoop();
    /// Appends to the blocks; the caller holds `m_mutex`.
    void append(const char* data, std::size_t size);
    /// Writes all bytes unless the descriptor fails; waits while it takes none.
    void writeOut(const char* data, std::size_t size) const;
    std::string dropNotice(std::uint64_t lines);

    const int m_fd;
    const std::chrono::milliseconds m_maxDelay;
    const std::size_t m_blockSize;
    const std::size_t m_capacity;

    /// Guards the members below it up to `m_noticeMutex`.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    /// Tells `flush` callers that `m_writtenBytes` moved.
    std::condition_variable m_written;
    std::deque<Block> m_blocks;
    std::size_t m_waitingBytes = 0;
    /// When the oldest byte of `m_blocks` arrived.
    std::chrono::steady_clock::time_point m_oldest;
    /// Bytes accepted and bytes written (or given up) since construction; a flush waits until
    /// the second reaches the first as it was at its call, the writer hurries up to `m_flushTo`.
    std::uint64_t m_acceptedBytes = 0;
    std::uint64_t m_writtenBytes = 0;
    std::uint64_t m_flushTo = 0;
    /// Lines dropped in the current gap; while `m_dropping`, every write is dropped.
    std::uint64_t m_droppedLines = 0;
    bool m_dropping = false;
    /// A bounded flush gave up and the descriptor has taken nothing since.
    bool m_stalled = false;
    bool m_stopping = false;
    bool m_stopped = false;

    std::mutex m_noticeMutex;
    const void* m_noticeOwner = nullptr;
    DropNotice m_notice;

    /// Serialises the direct writes after the shutdown.
    std::mutex m_directMutex;
    std::thread m_writer;
};
