#include "LinkHealth.h"

#include <algorithm>

namespace report {

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr double kPercent = 100.0;

qint64 floorDiv(qint64 value, qint64 by)
{
    const qint64 q = value / by;
    return (value % by != 0 && value < 0) ? q - 1 : q;
}

bool isFrame(Event::Kind kind)
{
    switch (kind) {
    case Event::Kind::TargetReport:
    case Event::Kind::TargetInArea:
    case Event::Kind::AreaAnswer:
    case Event::Kind::AreaCommandAnswer:
    case Event::Kind::ChecksumFailure:
        return true;
    default:
        return false;
    }
}

} // namespace

double LinkHealth::reportsPerSecond(const Minute& m)
{
    // A minute with a single moment in it counts as a second, not as nothing.
    return double(m.reports) * kMsPerSecond / double(std::max<qint64>(m.coveredMs, 1000));
}

double LinkHealth::failurePercent(const Minute& m)
{
    return m.frames > 0 ? double(m.checksumFailures) * kPercent / double(m.frames) : 0.0;
}

void LinkHealth::add(const Event& event)
{
    Minute* here = minute(event.msecs, event.offsetSeconds);
    const qint64 hereKey = floorDiv(event.msecs, kMinuteMs);
    // The session covers the time from one event to the next, when it runs forwards.
    if (m_haveEvent && event.msecs > m_lastEventMs) {
        qint64 a = m_lastEventMs;
        const qint64 b = event.msecs;
        if (b - a <= kMinuteMs * 2) {
            while (a < b) {
                const qint64 key = floorDiv(a, kMinuteMs);
                const qint64 end = std::min(b, (key + 1) * kMinuteMs);
                if (here && key == hereKey) {
                    here->coveredMs += end - a;
                } else {
                    const auto it = m_minutes.find(key);
                    if (it != m_minutes.end())
                        it->second.coveredMs += end - a;
                }
                a = end;
            }
        }
    }
    m_haveEvent = true;
    m_lastEventMs = event.msecs;
    if (!here)
        return;
    if (isFrame(event.kind))
        ++here->frames;
    if (event.kind == Event::Kind::ChecksumFailure)
        ++here->checksumFailures;
    if (event.kind != Event::Kind::TargetReport)
        return;
    ++here->reports;
    if (m_haveReport && event.msecs >= m_lastReportMs) {
        // The interval belongs to the minute it starts in, as a gap does.
        const auto start = m_minutes.find(floorDiv(m_lastReportMs, kMinuteMs));
        if (start != m_minutes.end())
            start->second.longestIntervalMs =
                std::max(start->second.longestIntervalMs, event.msecs - m_lastReportMs);
    }
    m_haveReport = true;
    m_lastReportMs = event.msecs;
}

LinkHealth::Minute* LinkHealth::minute(qint64 msecs, int offsetSeconds)
{
    const qint64 key = floorDiv(msecs, kMinuteMs);
    if (m_current != m_minutes.end() && m_current->first == key)
        return &m_current->second;
    auto [it, made] = m_minutes.try_emplace(key);
    if (made) {
        it->second.offsetSeconds = offsetSeconds;
        if (int(m_minutes.size()) > kMostMinutes) {
            const bool self = m_minutes.begin() == it;
            m_minutes.erase(m_minutes.begin());
            ++m_droppedMinutes;
            if (self) {
                m_current = m_minutes.end();
                return nullptr;
            }
        }
    }
    m_current = it;
    return &it->second;
}

} // namespace report
