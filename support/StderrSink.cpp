#include "StderrSink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

/// Told at the place of a gap when no drop notice is set.
constexpr char kDroppedFormat[] = "standard error stalled: %llu %s dropped from the echo\n";

/// How long a write after the shutdown waits for a reader before standard error counts as
/// stalled for good.
constexpr std::chrono::milliseconds kDirectWriteBound{200};

/// How often a writer waiting for the reader looks at a stop request it cannot be woken for.
constexpr int kStopCheckMs = 20;

using Clock = std::chrono::steady_clock;

std::uint64_t linesIn(const char* data, std::size_t size)
{
    const auto n = static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
    return std::max<std::uint64_t>(n, 1);
}

/// Milliseconds for poll until `deadline`, rounded up; -1 for none.
int pollTimeout(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

/// A gather larger than this after it is handed over is freed, not kept for the next.
constexpr std::size_t kKeptGatherBytes = 256 * 1024;

/// What a thread gathers for one sink (see StderrSink::Gather).
struct Gathered
{
    StderrSink* sink = nullptr;
    std::string bytes;
    /// `exit` inside a gather destroys the thread's objects before the sinks' stop: what it
    /// holds is handed over now, and later writes of the thread go straight to the sink.
    ~Gathered();
};
thread_local Gathered t_gathered;
/// Set once `t_gathered` is destroyed (trivially destructible, so readable until the
/// thread ends).
thread_local bool t_gatheredGone = false;

} // namespace

Gathered::~Gathered()
{
    StderrSink::commitGathered();
    t_gatheredGone = true;
}

StderrSink::Gather::Gather(StderrSink& sink)
{
    if (t_gatheredGone)
        return;
    m_previous = t_gathered.sink;
    // An outer gather may be held up (a nested event loop): what it holds goes first.
    commitGathered();
    t_gathered.sink = &sink;
}

StderrSink::Gather::~Gather()
{
    if (t_gatheredGone)
        return;
    commitGathered();
    t_gathered.sink = m_previous;
}

void StderrSink::commitGathered()
{
    if (t_gatheredGone)
        return;
    Gathered& gathered = t_gathered;
    if (!gathered.sink || gathered.bytes.empty())
        return;
    gathered.sink->hand(gathered.bytes.data(), gathered.bytes.size());
    // Its capacity serves the next gather, unless a stall made it far larger than a read's.
    if (gathered.bytes.capacity() > kKeptGatherBytes)
        std::string().swap(gathered.bytes);
    else
        gathered.bytes.clear();
}

StderrSink& StderrSink::instance()
{
    // Never deleted: a static object destroyed after the stopper may still write.
    static StderrSink* const sink = new StderrSink(STDERR_FILENO);
    static const struct Stopper
    {
        ~Stopper() { sink->shutdown(); }
    } stopper;
    return *sink;
}

StderrSink::StderrSink(int fd, std::chrono::milliseconds maxDelay, std::size_t blockSize,
                       std::size_t capacity)
    : m_fd(fd), m_maxDelay(maxDelay), m_blockSize(blockSize), m_capacity(capacity)
{
    m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_writer = std::thread(&StderrSink::writerLoop, this);
}

StderrSink::~StderrSink()
{
    shutdown();
    if (m_output.own)
        ::close(m_output.fd);
    if (m_stopEvent >= 0)
        ::close(m_stopEvent);
}

void StderrSink::write(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    if (!t_gatheredGone && t_gathered.sink == this) {
        t_gathered.bytes.append(data, size);
        return;
    }
    hand(data, size);
}

void StderrSink::hand(const char* data, std::size_t size)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_stopped) {
            if (m_dropping || (!m_blocks.empty() && m_waitingBytes + size > m_capacity)) {
                if (!m_dropping) {
                    m_dropping = true;
                    m_blocks.back().gapAfter = true;
                }
                m_droppedLines += linesIn(data, size);
                return;
            }
            append(data, size);
            return;
        }
    }
    if (m_gaveUp)
        return;
    std::lock_guard<std::mutex> direct(m_directMutex);
    if (writeOut(data, size, Clock::now() + kDirectWriteBound, false) < size)
        m_gaveUp = true;
}

void StderrSink::append(const char* data, std::size_t size)
{
    if (m_blocks.empty()) {
        m_oldest = std::chrono::steady_clock::now();
        m_wake.notify_one();
    }
    if (m_blocks.empty() || m_blocks.back().gapAfter ||
        m_blocks.back().bytes.size() + size > m_blockSize) {
        m_blocks.emplace_back();
        m_blocks.back().bytes.reserve(std::max(size, m_blockSize));
        if (m_blocks.size() == 2)
            m_wake.notify_one(); // the first block is full
    }
    m_blocks.back().bytes.append(data, size);
    m_waitingBytes += size;
    m_acceptedBytes += size;
}

void StderrSink::flush()
{
    commitGathered();
    std::unique_lock<std::mutex> held(m_mutex);
    const std::uint64_t target = m_acceptedBytes;
    m_flushTo = std::max(m_flushTo, target);
    m_wake.notify_one();
    m_written.wait(held, [&] { return m_stopped || m_writtenBytes >= target; });
}

bool StderrSink::flush(std::chrono::milliseconds bound)
{
    commitGathered();
    std::unique_lock<std::mutex> held(m_mutex);
    const std::uint64_t target = m_acceptedBytes;
    if (m_stopped || m_writtenBytes >= target)
        return true;
    m_flushTo = std::max(m_flushTo, target);
    m_wake.notify_one();
    if (m_stalled || m_dropping)
        return false;
    if (m_written.wait_for(held, bound, [&] { return m_stopped || m_writtenBytes >= target; }))
        return true;
    m_stalled = true;
    return false;
}

void StderrSink::setDropNotice(const void* owner, DropNotice notice, ExitNotice atExit)
{
    std::lock_guard<std::mutex> guard(m_noticeMutex);
    m_noticeOwner = owner;
    m_notice = std::move(notice);
    m_exitNotice = std::move(atExit);
}

void StderrSink::clearDropNotice(const void* owner)
{
    std::lock_guard<std::mutex> guard(m_noticeMutex);
    if (m_noticeOwner != owner)
        return;
    m_noticeOwner = nullptr;
    m_notice = nullptr;
    m_exitNotice = nullptr;
}

std::string StderrSink::dropNotice(std::uint64_t lines)
{
    std::lock_guard<std::mutex> guard(m_noticeMutex);
    if (m_notice)
        return m_notice(lines);
    char text[128];
    std::snprintf(text, sizeof text, kDroppedFormat, static_cast<unsigned long long>(lines),
                  lines == 1 ? "line" : "lines");
    return text;
}

std::uint64_t StderrSink::shutdown(std::chrono::milliseconds bound)
{
    commitGathered();
    {
        std::unique_lock<std::mutex> held(m_mutex);
        if (m_joined)
            return 0;
        m_joined = true;
        m_stopping = true;
        m_wake.notify_all();
        // A reader already known to take nothing gets no second wait.
        if (!m_stalled)
            m_written.wait_for(held, bound, [this] { return m_stopped; });
        if (!m_stopped) {
            m_abandon = true;
            m_wake.notify_all();
            if (m_stopEvent >= 0) {
                // Readable from now on, which is all the writer looks at; it cannot fail
                // short of the counter's limit, after which it is readable all the same.
                const std::uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(m_stopEvent, &one, sizeof one);
            }
        }
    }
    if (m_writer.joinable())
        m_writer.join();
    std::uint64_t untold = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        untold = m_untoldLines;
        m_untoldLines = 0;
    }
    if (untold > 0) {
        ExitNotice notice;
        {
            std::lock_guard<std::mutex> guard(m_noticeMutex);
            notice = m_exitNotice;
        }
        if (notice)
            notice(untold);
    }
    return untold;
}

void StderrSink::abandonBlocks()
{
    std::uint64_t lines = m_droppedLines;
    for (const Block& block : m_blocks)
        lines += linesIn(block.bytes.data(), block.bytes.size());
    m_untoldLines += lines;
    m_blocks.clear();
    m_waitingBytes = 0;
    m_droppedLines = 0;
    m_dropping = false;
    // Nothing is left for a flush to wait for.
    m_writtenBytes = m_acceptedBytes;
    m_gaveUp = true;
}

void StderrSink::writerLoop()
{
    std::unique_lock<std::mutex> held(m_mutex);
    for (;;) {
        if (m_abandon)
            abandonBlocks();
        if (m_blocks.empty()) {
            if (m_stopping) {
                // From here on writes go straight out; a flush has nothing left to wait for.
                m_stopped = true;
                m_written.notify_all();
                return;
            }
            m_wake.wait(held);
            continue;
        }
        const auto due = m_oldest + m_maxDelay;
        const bool now = m_stopping || m_blocks.size() > 1 || m_flushTo > m_writtenBytes ||
                         m_blocks.front().bytes.size() >= m_blockSize || Clock::now() >= due;
        if (!now) {
            m_wake.wait_until(held, due);
            continue;
        }
        Block block = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_waitingBytes -= block.bytes.size();
        held.unlock();
        const std::size_t size = block.bytes.size();
        const std::size_t written =
            writeOut(block.bytes.data(), size, Clock::time_point::max(), true);
        if (written < size) {
            // Given up in the middle: the lines not wholly out are lost, and so is the gap
            // after the block, still counted in `m_droppedLines`.
            held.lock();
            const std::size_t cut =
                block.bytes.find_last_of('\n', written == 0 ? std::string::npos : written - 1);
            const std::size_t from = written == 0 || cut == std::string::npos ? 0 : cut + 1;
            m_untoldLines += linesIn(block.bytes.data() + from, size - from);
            m_writtenBytes += size;
            m_written.notify_all();
            continue;
        }
        if (block.gapAfter) {
            std::uint64_t dropped = 0;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                dropped = m_droppedLines;
                m_droppedLines = 0;
                m_dropping = false;
            }
            const std::string notice = dropNotice(dropped);
            // Told in the log already when it has an owner: a cut here loses only its echo.
            writeOut(notice.data(), notice.size(), Clock::time_point::max(), true);
        }
        held.lock();
        m_writtenBytes += block.bytes.size();
        m_stalled = false;
        m_written.notify_all();
    }
}

const StderrSink::Output& StderrSink::output()
{
    struct stat facts = {};
    if (::fstat(m_fd, &facts) != 0) {
        if (m_output.own)
            ::close(m_output.fd);
        m_output = Output();
        m_output.fd = m_fd;
        return m_output;
    }
    if (m_output.fd >= 0 && facts.st_dev == m_output.device && facts.st_ino == m_output.inode)
        return m_output;
    if (m_output.own)
        ::close(m_output.fd);
    m_output = Output();
    m_output.device = facts.st_dev;
    m_output.inode = facts.st_ino;
    m_output.fd = m_fd;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (S_ISSOCK(facts.st_mode)) {
        m_output.socket = true; // each send says itself that it must not wait
    } else if ((S_ISFIFO(facts.st_mode) || S_ISCHR(facts.st_mode)) && flags >= 0 &&
               !(flags & O_NONBLOCK)) {
        // The descriptor's own flags belong to every process that shares it (the shell's
        // terminal): the sink opens the same pipe or device again for itself instead. A
        // packet pipe keeps its packets only through the given descriptor.
        const std::string path = "/proc/self/fd/" + std::to_string(m_fd);
        const int own = (flags & O_DIRECT)
                            ? -1
                            : ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                                       (flags & O_APPEND));
        if (own >= 0) {
            m_output.fd = own;
            m_output.own = true;
        } else {
            m_output.blocking = true;
        }
    }
    return m_output;
}

std::size_t StderrSink::writeOut(const char* data, std::size_t size, Clock::time_point deadline,
                                 bool stoppable)
{
    const Output& out = output();
    std::size_t done = 0;
    bool wait = out.blocking; // pieces of a blocking descriptor go only once it polls writable
    while (done < size) {
        if (stoppable && m_abandon)
            return done;
        if (wait) {
            pollfd ready[2] = {{out.fd, POLLOUT, 0}, {m_stopEvent, POLLIN, 0}};
            const bool withEvent = stoppable && m_stopEvent >= 0;
            int timeout = pollTimeout(deadline);
            // Without the event the writer looks at the stop request now and then.
            if (stoppable && !withEvent && (timeout < 0 || timeout > kStopCheckMs))
                timeout = kStopCheckMs;
            const int n = ::poll(ready, withEvent ? 2 : 1, timeout);
            if (n < 0 && errno != EINTR)
                return size; // standard error is gone: nothing else can tell it
            if (n == 0 && Clock::now() >= deadline)
                return done;
            if (n <= 0 || !(ready[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)))
                continue; // interrupted, or woken to stop (seen at the top)
            wait = false;
        }
        // A blocking pipe takes up to PIPE_BUF bytes whole once it polls writable.
        const std::size_t piece =
            out.blocking ? std::min<std::size_t>(size - done, PIPE_BUF) : size - done;
        const ssize_t n = out.socket
                              ? ::send(out.fd, data + done, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(out.fd, data + done, piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait = true;
                continue;
            }
            return size; // standard error is gone: nothing else can tell it
        }
        done += static_cast<std::size_t>(n);
        wait = out.blocking;
    }
    return done;
}
