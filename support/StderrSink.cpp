#include "StderrSink.h"

#include <unistd.h>

#include <cerrno>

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

StderrSink::StderrSink(int fd, std::chrono::milliseconds maxDelay, std::size_t blockSize)
    : m_fd(fd), m_maxDelay(maxDelay), m_blockSize(blockSize)
{
    m_buffer.reserve(m_blockSize);
    m_flusher = std::thread(&StderrSink::flusherLoop, this);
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
        if (!m_stopped && m_buffer.size() + size < m_blockSize) {
            append(data, size);
            return;
        }
    }
    // The block is full: it leaves now, and the new text either starts the next block or,
    // when it is a block by itself, goes straight after it.
    std::lock_guard<std::mutex> output(m_outputMutex);
    std::string block;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        block.swap(m_buffer);
        m_buffer.reserve(m_blockSize);
        if (!m_stopped && size < m_blockSize) {
            append(data, size);
            size = 0;
        }
    }
    writeOut(block.data(), block.size());
    writeOut(data, size);
}

void StderrSink::append(const char* data, std::size_t size)
{
    if (m_buffer.empty()) {
        m_oldest = std::chrono::steady_clock::now();
        m_wake.notify_one();
    }
    m_buffer.append(data, size);
}

void StderrSink::flush()
{
    std::lock_guard<std::mutex> output(m_outputMutex);
    drain();
}

void StderrSink::shutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_flusher.joinable())
        m_flusher.join();
    std::lock_guard<std::mutex> output(m_outputMutex);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopped = true;
    }
    drain();
}

void StderrSink::flusherLoop()
{
    std::unique_lock<std::mutex> held(m_mutex);
    while (!m_stopping) {
        if (m_buffer.empty()) {
            m_wake.wait(held);
            continue;
        }
        const auto due = m_oldest + m_maxDelay;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(held, due);
            continue;
        }
        held.unlock();
        {
            std::lock_guard<std::mutex> output(m_outputMutex);
            drain();
        }
        held.lock();
    }
}

void StderrSink::drain()
{
    std::string block;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_buffer.empty())
            return;
        block.reserve(m_blockSize);
        block.swap(m_buffer);
    }
    writeOut(block.data(), block.size());
}

void StderrSink::writeOut(const char* data, std::size_t size) const
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // standard error is gone: nothing else can tell it
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
