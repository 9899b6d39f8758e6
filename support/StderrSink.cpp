#include "StderrSink.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

/// Told at the place of a gap when no drop notice is set.
constexpr char kDroppedFormat[] = "standard error stalled: %llu %s dropped from the echo\n";

std::uint64_t linesIn(const char* data, std::size_t size)
{
    const auto n = static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
    return std::max<std::uint64_t>(n, 1);
}

} // namespace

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
    m_writer = std::thread(&StderrSink::writerLoop, this);
}

StderrSink::~StderrSink()
{
    shutdown();
}

void StderrSink::write(const char* data, std::size_t size)
{
    if (size == 0)
        return;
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
    std::lock_guard<std::mutex> direct(m_directMutex);
    writeOut(data, size);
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
    std::unique_lock<std::mutex> held(m_mutex);
    const std::uint64_t target = m_acceptedBytes;
    m_flushTo = std::max(m_flushTo, target);
    m_wake.notify_one();
    m_written.wait(held, [&] { return m_stopped || m_writtenBytes >= target; });
}

bool StderrSink::flush(std::chrono::milliseconds bound)
{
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

void StderrSink::setDropNotice(const void* owner, DropNotice notice)
{
    std::lock_guard<std::mutex> guard(m_noticeMutex);
    m_noticeOwner = owner;
    m_notice = std::move(notice);
}

void StderrSink::clearDropNotice(const void* owner)
{
    std::lock_guard<std::mutex> guard(m_noticeMutex);
    if (m_noticeOwner != owner)
        return;
    m_noticeOwner = nullptr;
    m_notice = nullptr;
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

void StderrSink::shutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_writer.joinable())
        m_writer.join();
}

void StderrSink::writerLoop()
{
    std::unique_lock<std::mutex> held(m_mutex);
    for (;;) {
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
                         m_blocks.front().bytes.size() >= m_blockSize ||
                         std::chrono::steady_clock::now() >= due;
        if (!now) {
            m_wake.wait_until(held, due);
            continue;
        }
        Block block = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_waitingBytes -= block.bytes.size();
        held.unlock();
        writeOut(block.bytes.data(), block.bytes.size());
        std::string notice;
        if (block.gapAfter) {
            std::uint64_t dropped = 0;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                dropped = m_droppedLines;
                m_droppedLines = 0;
                m_dropping = false;
            }
            notice = dropNotice(dropped);
            writeOut(notice.data(), notice.size());
        }
        held.lock();
        m_writtenBytes += block.bytes.size();
        m_stalled = false;
        m_written.notify_all();
    }
}

void StderrSink::writeOut(const char* data, std::size_t size) const
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor in non-blocking mode: wait on this thread until it takes more.
                pollfd ready{m_fd, POLLOUT, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR)
                    continue;
            }
            return; // standard error is gone: nothing else can tell it
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
