#include "LogQueue.h"

#include <algorithm>

namespace {

/// Bytes of one store: the queue grows and shrinks by stores of this size, and each store
/// is written with one write.
constexpr std::size_t kStoreBytes = 1024 * 1024;

} // namespace

void LogLineStore::append(const std::string& line, std::int32_t date)
{
    append(line.data(), line.size(), date);
}

void LogLineStore::append(const char* line, std::size_t size, std::int32_t date)
{
    bytes.append(line, size);
    lines.push_back(LogLineEnd{static_cast<std::uint32_t>(bytes.size()), date});
}

void LogLineStore::clear()
{
    bytes.clear();
    lines.clear();
}

LogQueue::Pushed LogQueue::push(const std::string& line, std::int32_t date, std::uint64_t timeMs)
{
    return push(line.data(), line.size(), date, timeMs);
}

LogQueue::Pushed LogQueue::push(const char* line, std::size_t size, std::int32_t date,
                                std::uint64_t timeMs)
{
    Pushed pushed;
    if (m_dropped > 0 || (m_lines > 0 && m_bytes + size > m_backlogBytes)) {
        ++m_dropped;
        return pushed;
    }
    if (m_lines == 0)
        m_frontTimeMs = timeMs;
    if (m_stores.empty() || m_stores.back().bytes.size() + size > kStoreBytes) {
        m_stores.emplace_back();
        m_stores.back().bytes.reserve(std::max(kStoreBytes, size));
    }
    m_stores.back().append(line, size, date);
    pushed.queued = true;
    pushed.reachedWake = m_wakeBytes > 0 && m_bytes < m_wakeBytes && m_bytes + size >= m_wakeBytes;
    m_bytes += size;
    ++m_lines;
    ++m_lastSeq;
    return pushed;
}

LogQueue::Pushed LogQueue::pushAll(const LogLineStore& lines, std::uint64_t timeMs)
{
    Pushed all;
    std::uint32_t begin = 0;
    for (const LogLineEnd& end : lines.lines) {
        const Pushed one = push(lines.bytes.data() + begin, end.end - begin, end.date, timeMs);
        all.queued = all.queued || one.queued;
        all.reachedWake = all.reachedWake || one.reachedWake;
        begin = end.end;
    }
    return all;
}

LogQueue::Taken LogQueue::take()
{
    Taken taken;
    taken.stores.swap(m_stores);
    taken.dropped = m_dropped;
    taken.lastSeq = m_lastSeq;
    m_lines = 0;
    m_bytes = 0;
    m_dropped = 0;
    return taken;
}
