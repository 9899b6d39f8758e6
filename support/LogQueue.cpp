#include "LogQueue.h"

#include <algorithm>

namespace {

/// Bytes of one store: the queue grows and shrinks by stores of this size, and each store
/// is written with one write.
constexpr std::size_t kStoreBytes = 1024 * 1024;

} // namespace

void LogLineStore::append(const std::string& line, std::int32_t date)
{
    bytes += line;
    lines.push_back(LogLineEnd{static_cast<std::uint32_t>(bytes.size()), date});
}

LogQueue::Pushed LogQueue::push(const std::string& line, std::int32_t date, std::uint64_t timeMs)
{
    Pushed pushed;
    if (m_dropped > 0 || (m_lines > 0 && m_bytes + line.size() > m_backlogBytes)) {
        ++m_dropped;
        return pushed;
    }
    if (m_lines == 0)
        m_frontTimeMs = timeMs;
    if (m_stores.empty() || m_stores.back().bytes.size() + line.size() > kStoreBytes) {
        m_stores.emplace_back();
        m_stores.back().bytes.reserve(std::max(kStoreBytes, line.size()));
    }
    m_stores.back().append(line, date);
    pushed.queued = true;
    pushed.reachedWake =
        m_wakeBytes > 0 && m_bytes < m_wakeBytes && m_bytes + line.size() >= m_wakeBytes;
    m_bytes += line.size();
    ++m_lines;
    ++m_lastSeq;
    return pushed;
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
