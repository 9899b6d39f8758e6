#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Where a queued line ends in its store's bytes, and its local date
/// ((year * 100 + month) * 100 + day).
struct LogLineEnd
{
    std::uint32_t end = 0;
    std::int32_t date = 0;
};

/// Lines in one store, their bytes back to back: a queued line costs no allocation of its
/// own, and a run of lines is written from where it lies.
struct LogLineStore
{
    std::string bytes;
    std::vector<LogLineEnd> lines;
    void append(const std::string& line, std::int32_t date);
    void append(const char* line, std::size_t size, std::int32_t date);
    /// Drops the lines and keeps the memory, for a store that is filled again.
    void clear();
};

/// The lines that wait for the log's writer, in stores of about 1 MiB, so that the queue's
/// memory follows the lines it holds. Not locked: its owner guards it.
///
/// Beyond the backlog bound (a line is always taken while the queue is empty) lines are
/// counted and dropped; once one is dropped every line is until the writer takes the queue,
/// so the count stands for one gap after the taken lines.
class LogQueue
{
public:
    /// What `push` did with a line.
    struct Pushed
    {
        /// Queued, not dropped.
        bool queued = false;
        /// The queue's bytes have just reached the wake size.
        bool reachedWake = false;
    };

    /// What `take` hands the writer.
    struct Taken
    {
        std::vector<LogLineStore> stores;
        /// Lines dropped after the last of `stores`.
        std::uint64_t dropped = 0;
        /// Sequence number of the last line queued before the take.
        std::uint64_t lastSeq = 0;
    };

    /// `backlogBytes`: the bound of queued bytes. `wakeBytes`: the size at which the writer
    /// is woken from its sleep; 0 for never.
    LogQueue(std::size_t backlogBytes, std::size_t wakeBytes)
        : m_backlogBytes(backlogBytes), m_wakeBytes(wakeBytes)
    {
    }

    /// Queues a line of `date`, stamped at `timeMs`, or drops and counts it.
    Pushed push(const std::string& line, std::int32_t date, std::uint64_t timeMs);
    Pushed push(const char* line, std::size_t size, std::int32_t date, std::uint64_t timeMs);
    /// Pushes every line of `lines`, in order, as `push` would one by one, all stamped at
    /// `timeMs`: `queued` when any was queued, `reachedWake` when the wake size was reached.
    Pushed pushAll(const LogLineStore& lines, std::uint64_t timeMs);
    /// Every queued line and the drop count; the queue is empty afterwards.
    Taken take();

    /// Lines waiting.
    std::size_t lines() const { return m_lines; }
    /// Whether the waiting lines reach the wake size (never with a wake size of 0).
    bool atWake() const { return m_wakeBytes > 0 && m_bytes >= m_wakeBytes; }
    /// The `timeMs` of the front line; meaningful while a line waits.
    std::uint64_t frontTimeMs() const { return m_frontTimeMs; }
    /// Sequence number of the last line queued (0 before the first).
    std::uint64_t lastSeq() const { return m_lastSeq; }

private:
    const std::size_t m_backlogBytes;
    const std::size_t m_wakeBytes;
    std::vector<LogLineStore> m_stores;
    std::size_t m_lines = 0;
    std::size_t m_bytes = 0;
    std::uint64_t m_frontTimeMs = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_lastSeq = 0;
};
