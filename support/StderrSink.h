#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

/// Buffered writer of standard error shared by the log echo and the debug output.
///
/// Every `write` hands over one or more complete lines; a thread of the sink's own writes
/// them in the order of the calls, in blocks that never split a call's bytes, at the latest
/// `maxDelay` after the first unwritten byte arrived, as soon as a block fills, on `flush`
/// and at process exit. `write` never waits for the descriptor: when more than `capacity`
/// bytes wait (the reader stopped taking them), further writes are dropped and their lines
/// counted until everything before the gap has left; the count is then told once, at the
/// place of the gap. A pipe, FIFO, terminal or socket is written without blocking (through a
/// descriptor of the sink's own where the one given blocks), so the sink's thread can always
/// be stopped: `shutdown` waits a bounded time for a reader that does not read, then gives up
/// and counts what never left. Thread-safe.
class StderrSink
{
public:
    /// Makes the line that tells `lines` dropped lines (with its newline); it may also
    /// record it elsewhere. Called on the sink's thread, with no lock of the sink held.
    using DropNotice = std::function<std::string(std::uint64_t lines)>;
    /// Records that `lines` lines never left because the shutdown gave up on the reader (the
    /// descriptor itself cannot tell it then). Called by `shutdown`, with no lock held.
    using ExitNotice = std::function<void(std::uint64_t lines)>;

    /// While one lives on a thread, what that thread writes to its sink is gathered there
    /// and handed over as one `write` (one lock, at most one wake, the drop counted per
    /// line) when it ends, when the thread flushes or shuts down a sink, or calls
    /// `commitGathered`; a gather begun inside another first hands over what the outer
    /// one holds. Other threads' writes are not held.
    class Gather
    {
    public:
        explicit Gather(StderrSink& sink);
        ~Gather();
        Gather(const Gather&) = delete;
        Gather& operator=(const Gather&) = delete;

    private:
        StderrSink* m_previous = nullptr;
    };
    /// Hands over what the calling thread has gathered (see `Gather`).
    static void commitGathered();

    /// How long `shutdown` waits for a reader that takes no bytes.
    static constexpr std::chrono::milliseconds kStopBound{500};

    /// The process-wide sink on file descriptor 2 (50 ms, 64 KiB blocks, 256 KiB waiting at
    /// most). Created on first call; stopped at process exit (see `shutdown`), after which
    /// writes go straight out.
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

    /// Who makes the drop notice and records the lines lost at the shutdown: `owner`
    /// identifies the caller, so that only it can take the functions back
    /// (`clearDropNotice`). Without a drop notice the sink tells the count itself; without an
    /// exit notice the lines lost at the shutdown are only returned.
    void setDropNotice(const void* owner, DropNotice notice, ExitNotice atExit = ExitNotice());
    void clearDropNotice(const void* owner);

    /// Writes what waits, for at most `bound` (not at all while the descriptor is known to be
    /// stalled), then stops the sink's thread; returns how many lines were dropped and never
    /// told, or never left, and hands that count to the exit notice when it is not 0.
    /// Idempotent (a later call returns 0). Later writes are not buffered; once the shutdown
    /// gave up, or a later write found the descriptor stalled, they are dropped.
    std::uint64_t shutdown(std::chrono::milliseconds bound = kStopBound);

private:
    struct Block
    {
        std::string bytes;
        /// Lines were dropped right after this block: the count is told once it is out.
        bool gapAfter = false;
    };

    /// The descriptor that bytes for `m_fd` go through, and how.
    struct Output
    {
        dev_t device = 0;
        ino_t inode = 0;
        int fd = -1;
        /// `fd` is a descriptor of the sink's own, opened without blocking.
        bool own = false;
        bool socket = false;
        /// Writes would block: each goes in pieces the descriptor takes whole once it polls
        /// writable.
        bool blocking = false;
    };
    /// The output for what `m_fd` refers to now (standard error can be redirected while the
    /// sink runs).
    const Output& output();

    void writerLoop();
    /// `write` without the calling thread's gather.
    void hand(const char* data, std::size_t size);
    /// Appends to the blocks; the caller holds `m_mutex`.
    void append(const char* data, std::size_t size);
    /// Writes the bytes unless the descriptor fails, waiting while it takes none until
    /// `deadline` (none: time_point::max) or, when `stoppable`, until the shutdown gives up.
    /// Returns how many bytes left; all of them when the descriptor failed.
    std::size_t writeOut(const char* data, std::size_t size,
                         std::chrono::steady_clock::time_point deadline, bool stoppable);
    std::string dropNotice(std::uint64_t lines);
    /// The writer gives up: everything that waits is counted as lost; `m_mutex` is held.
    void abandonBlocks();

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
    /// A shutdown has joined (or is joining) the writer.
    bool m_joined = false;
    /// Lines lost because the shutdown gave up, not told yet.
    std::uint64_t m_untoldLines = 0;

    /// The shutdown stopped waiting for the reader; the writer gives up at once.
    std::atomic<bool> m_abandon{false};
    /// Standard error is known to be stalled after the writer stopped: direct writes drop.
    std::atomic<bool> m_gaveUp{false};
    /// Readable once `m_abandon` is set, to wake the writer out of its wait for the reader.
    int m_stopEvent = -1;

    std::mutex m_noticeMutex;
    const void* m_noticeOwner = nullptr;
    DropNotice m_notice;
    ExitNotice m_exitNotice;

    /// Serialises the direct writes after the shutdown, and with them `m_output`.
    std::mutex m_directMutex;
    /// Used by the writer while it runs, by direct writes after it stopped.
    Output m_output;
    std::thread m_writer;
};
