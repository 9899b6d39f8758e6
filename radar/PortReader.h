#pragma once

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

/// How a `PortReader` reads.
struct PortReaderOptions
{
    /// The most bytes held for the owner.
    std::size_t capacity = std::size_t(4) << 20;
    /// The most one read asks for.
    std::size_t readBlock = std::size_t(32) << 10;
    /// A read this large says the line is streaming.
    std::size_t streamingRead = 64;
    /// The longest rest after a streaming read that drained the device: at the base rate
    /// about 1.5 KB arrive meanwhile, a tenth of what a pseudo-terminal holds, and each
    /// rest spares a wake-up of every thread that the read's batch reaches.
    int restMs = 16;
    /// A rest ends before the line, at the rate it had since the last rest, brings this
    /// many bytes: a fast line rests briefly, and the device never holds much more.
    std::size_t restBytes = 4095;
};

/// Takes the bytes of one readable descriptor on a thread that does nothing else: a
/// blocking poll without a timeout, a read, and the bytes kept in a bounded buffer until
/// their owner takes them. A stall of the owner's thread therefore costs nothing until
/// the buffer is full; then the reader stops reading, and the device refuses what does
/// not fit, as an unread device does.
///
/// After a read that drained what the device held (less than a terminal's whole block and
/// less than was asked for) and was large enough to say the line is streaming, the reader
/// rests a few milliseconds (shorter for a fast line), so a streaming line is read in few
/// larger reads. A read that may have left bytes behind is followed by the next at once.
///
/// The end of the file or a failed read is kept for the owner and told once; after a
/// hang-up the descriptor is read no more, after another failure again after a rest.
///
/// All public functions but the notification run on the owner's thread.
class PortReader
{
public:
    using Options = PortReaderOptions;

    /// What the reader has done since it started.
    struct Counts
    {
        std::uint64_t reads = 0;
        std::uint64_t bytes = 0;
        /// Rests after a read.
        std::uint64_t rests = 0;
        /// Times the buffer was full and reading stopped until the owner took bytes.
        std::uint64_t fullStops = 0;
    };

    /// A read that ended the reading: `error` 0 for the end of the file, else the errno.
    struct Failure
    {
        bool happened = false;
        int error = 0;
        /// The descriptor reported a hang-up: it is read no more.
        bool hungUp = false;
    };

    explicit PortReader(Options options = Options());
    ~PortReader();
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;

    /// Starts reading `fd`, which must stay open until `stop` has returned; a reader that
    /// runs is stopped first and what it held is dropped. `notify` is called on the
    /// reader's thread when bytes or a failure wait and no earlier notification is
    /// outstanding (see `acknowledge`); it must not block. False when no thread could be
    /// started.
    bool start(int fd, std::function<void()> notify);
    /// Ends the thread and joins it: no read happens after it returns. The bytes held and
    /// a failure not yet taken stay. Nothing happens to a stopped reader.
    void stop();
    bool running() const { return m_thread.joinable(); }

    /// The notification has been handled: the next bytes or failure notify again. Called
    /// before taking what the notification told of.
    void acknowledge();
    /// Every byte held, in the order read; the buffer is then empty and a reader that
    /// stopped because it was full reads again.
    QByteArray takeAll();
    /// Drops every byte held.
    void clear();
    std::size_t available() const;
    /// The failure that ended a read, once; `happened` false when there is none.
    Failure takeFailure();
    Counts counts() const;
    /// Whether the reader rests after a streaming read.
    bool resting() const { return m_resting.load(); }

    /// The most a terminal hands over in one read: a read of this many bytes may have
    /// left more behind.
    static constexpr std::size_t kTerminalBlock = 4095;

private:
    void run();
    /// Waits on the wake-up descriptor alone, at most `us` microseconds (-1: without end);
    /// false when the reader is to end.
    bool waitForWake(std::int64_t us);
    /// Reads once into the buffer; returns whether the reader should rest afterwards.
    bool readOnce(std::size_t request);
    void notifyOnce();
    void wake();

    const Options m_options;
    int m_fd = -1;
    /// An eventfd that ends a poll: to stop, or because the owner made room.
    int m_wakeFd = -1;
    std::function<void()> m_notify;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_notified{false};
    std::atomic<bool> m_resting{false};

    mutable std::mutex m_mutex;
    /// Guarded by `m_mutex`.
    QByteArray m_held;
    bool m_full = false;
    Failure m_failure;
    Counts m_counts;
};
