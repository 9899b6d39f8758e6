#include "PortReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

PortReader::PortReader(Options options)
    : m_options(options), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

PortReader::~PortReader()
{
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool PortReader::start(int fd, std::function<void()> notify)
{
    stop();
    if (m_wakeFd < 0 || fd < 0)
        return false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held.clear();
        m_full = false;
        m_failure = Failure();
        m_counts = Counts();
    }
    m_fd = fd;
    m_notify = std::move(notify);
    m_notified = false;
    m_resting = false;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PortReader::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    wake();
    m_thread.join();
    m_stopping = false;
    m_resting = false;
    // A wake-up that the thread did not take would end the next one's first wait.
    std::uint64_t pending = 0;
    while (::read(m_wakeFd, &pending, sizeof pending) > 0) {
    }
    m_fd = -1;
}

void PortReader::acknowledge()
{
    m_notified = false;
}

QByteArray PortReader::takeAll()
{
    QByteArray taken;
    const std::lock_guard<std::mutex> lock(m_mutex);
    taken.swap(m_held);
    if (m_full) {
        m_full = false;
        wake();
    }
    return taken;
}

void PortReader::clear()
{
    takeAll();
}

std::size_t PortReader::available() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::size_t(m_held.size());
}

PortReader::Failure PortReader::takeFailure()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Failure failure = m_failure;
    m_failure = Failure();
    return failure;
}

PortReader::Counts PortReader::counts() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

void PortReader::wake()
{
    const std::uint64_t one = 1;
    // A full counter still wakes the poll.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void PortReader::notifyOnce()
{
    if (!m_notified.exchange(true))
        m_notify();
}

bool PortReader::waitForWake(std::int64_t us)
{
    pollfd probe{m_wakeFd, POLLIN, 0};
    const timespec span{time_t(us / 1000000), long(us % 1000000) * 1000};
    if (::ppoll(&probe, 1, us < 0 ? nullptr : &span, nullptr) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = ::read(m_wakeFd, &count, sizeof count);
    }
    return !m_stopping;
}

void PortReader::run()
{
    // Signals are the other threads' business; here they would only cut the poll short.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    using Clock = std::chrono::steady_clock;
    const std::int64_t longestRestUs = std::int64_t(m_options.restMs) * 1000;
    std::vector<char> block(m_options.readBlock);
    bool readable = true;
    // Since the last rest began: its start and the bytes read.
    Clock::time_point cycleStart = Clock::now();
    std::size_t cycleBytes = 0;
    while (!m_stopping) {
        std::size_t room = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const std::size_t held = std::size_t(m_held.size());
            room = held < m_options.capacity ? m_options.capacity - held : 0;
            if (room == 0 && !m_full) {
                m_full = true;
                ++m_counts.fullStops;
            }
        }
        if (room == 0 || !readable) {
            // Until the owner makes room, or for good after a hang-up.
            waitForWake(-1);
            continue;
        }
        pollfd watched[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            // Nothing to wait on that could end: told as a failure, and waited out.
            const int error = errno;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_failure = Failure{true, error, true};
            }
            notifyOnce();
            readable = false;
            continue;
        }
        if (watched[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = ::read(m_wakeFd, &count, sizeof count);
            continue;
        }
        if (watched[1].revents == 0)
            continue;
        const std::size_t request = std::min(room, block.size());
        const ssize_t count = ::read(m_fd, block.data(), request);
        if (count > 0) {
            const std::size_t got = std::size_t(count);
            const bool drained = got < request && got < kTerminalBlock;
            const bool rest = drained && got >= m_options.streamingRead;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_held.append(block.data(), int(got));
                ++m_counts.reads;
                m_counts.bytes += got;
                if (rest)
                    ++m_counts.rests;
            }
            m_resting = rest;
            notifyOnce();
            cycleBytes += got;
            if (rest) {
                const Clock::time_point now = Clock::now();
                const std::int64_t cycleUs =
                    std::chrono::duration_cast<std::chrono::microseconds>(now - cycleStart).count();
                // As long as the line, at the cycle's rate, takes to bring `restBytes`.
                const double us = double(cycleUs) * double(m_options.restBytes) /
                                  double(std::max<std::size_t>(cycleBytes, 1));
                cycleStart = now;
                cycleBytes = 0;
                waitForWake(std::min(longestRestUs, std::int64_t(us)));
                m_resting = false;
            }
            continue;
        }
        const int error = count < 0 ? errno : 0;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            continue;
        pollfd probe{m_fd, POLLIN, 0};
        const bool hungUp = ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLNVAL));
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = Failure{true, error, hungUp};
        }
        notifyOnce();
        if (hungUp)
            readable = false;
        else
            waitForWake(longestRestUs); // a failure that lasts is told at most this often
    }
}
