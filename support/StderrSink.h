#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

/// Buffered writer of standard error shared by the log echo and the debug output.
///
/// Every `write` hands over one or more complete lines; they leave in the order of the
/// calls, in blocks that never split a call's bytes, at the latest `maxDelay` after the
/// first unwritten byte arrived, when a block fills, on `flush` and at process exit.
/// Thread-safe.
class StderrSink
{
public:
    /// The process-wide sink on file descriptor 2 (50 ms, 64 KiB blocks). Created on first
    /// call; flushed and stopped at process exit, after which writes go straight out.
    static StderrSink& instance();

    explicit StderrSink(int fd, std::chrono::milliseconds maxDelay = std::chrono::milliseconds(50),
                        std::size_t blockSize = 64 * 1024);
    /// `shutdown`.
    ~StderrSink();
    StderrSink(const StderrSink&) = delete;
    StderrSink& operator=(const StderrSink&) = delete;

    /// Queues whole lines. A text larger than a block is written at once, after what waits.
    void write(const char* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }

    /// Returns once everything handed over before the call is on the descriptor.
    void flush();

    /// Flushes and stops the flushing thread. Idempotent; later writes are not buffered.
    void shutdown();

private:
    void flusherLoop();
    /// Appends to the buffer; the caller holds `m_mutex`.
    void append(const char* data, std::size_t size);
    /// Writes out the buffer; the caller holds `m_outputMutex` and not `m_mutex`.
    void drain();
    void writeOut(const char* data, std::size_t size) const;

    const int m_fd;
    const std::chrono::milliseconds m_maxDelay;
    const std::size_t m_blockSize;

    /// Held while bytes go to the descriptor, so that blocks leave in order.
    std::mutex m_outputMutex;
    /// Guards the members below.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_buffer;
    /// When the oldest byte of `m_buffer` arrived.
    std::chrono::steady_clock::time_point m_oldest;
    bool m_stopping = false;
    bool m_stopped = false;

    std::thread m_flusher;
};
