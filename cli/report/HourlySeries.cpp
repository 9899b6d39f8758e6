#include "HourlySeries.h"

#include <algorithm>

namespace report {

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kHoursPerDay = 24;

/// Rounds toward minus infinity, so that times before 1970 fall into their own hour.
qint64 floorDiv(qint64 value, qint64 by)
{
    const qint64 q = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? q - 1 : q;
}

} // namespace

bool HourlySeries::roomOccupied(int bits, const std::array<AreaState, facts::kAreaCount>& areas)
{
    for (int k = 0; k < facts::kAreaCount; ++k) {
        if (!((bits >> k) & 1))
            continue;
        const AreaState& a = areas[std::size_t(k)];
        if (a.status == AreaState::Status::Unknown ||
            (a.status == AreaState::Status::Active && a.type == facts::AreaDetection))
            return true;
    }
    return false;
}

void HourlySeries::add(const Event& event, const std::array<AreaState, facts::kAreaCount>& areas)
{
    switch (event.kind) {
    case Event::Kind::TargetReport:
        m_lastDataMs = event.msecs;
        break;
    case Event::Kind::TargetInArea:
        if (m_haveMark)
            credit(m_mark, event.msecs);
        m_mark = Mark{event.msecs, event.offsetSeconds, event.areaBits,
                      roomOccupied(event.areaBits, areas)};
        m_haveMark = true;
        m_lastDataMs = event.msecs;
        break;
    case Event::Kind::PortOpened:
    case Event::Kind::PortClosed:
        // What the areas held while the port was away is not known.
        finish();
        break;
    default:
        break;
    }
}

void HourlySeries::finish()
{
    if (m_haveMark)
        credit(m_mark, m_lastDataMs);
    m_haveMark = false;
}

void HourlySeries::credit(const Mark& from, qint64 to)
{
    if (to <= from.msecs || to - from.msecs > kLongestStepMs)
        return;
    const qint64 offsetMs = qint64(from.offsetSeconds) * kMsPerSecond;
    // Cut at the local clock's hours; a step is at most an hour, so at most two pieces.
    qint64 a = from.msecs + offsetMs;
    const qint64 end = to + offsetMs;
    while (a < end) {
        const qint64 key = floorDiv(a, kHourMs);
        const qint64 b = std::min(end, (key + 1) * kHourMs);
        Hour& h = hour(key, from.offsetSeconds);
        const qint64 length = b - a;
        h.observedMs += length;
        if (from.room)
            h.roomMs += length;
        for (int k = 0; k < facts::kAreaCount; ++k)
            if ((from.bits >> k) & 1)
                h.areaMs[std::size_t(k)] += length;
        a = b;
    }
}

HourlySeries::Hour& HourlySeries::hour(qint64 key, int offsetSeconds)
{
    if (m_current != m_hours.end() && m_current->first == key)
        return m_current->second;
    auto [it, made] = m_hours.try_emplace(key);
    if (made) {
        it->second.offsetSeconds = offsetSeconds;
        if (int(m_hours.size()) > kMostHours) {
            // The earliest hour goes; when that is the new one, it is not kept either.
            const bool self = m_hours.begin() == it;
            m_hours.erase(m_hours.begin());
            ++m_droppedHours;
            if (self) {
                m_current = m_hours.end();
                m_discard = Hour{};
                return m_discard;
            }
        }
    }
    m_current = it;
    return it->second;
}

std::vector<HourlySeries::Day> HourlySeries::days() const
{
    std::vector<Day> out;
    for (const auto& [key, h] : m_hours) {
        const qint64 day = floorDiv(key, kHoursPerDay);
        if (out.empty() || out.back().day != day) {
            out.push_back(Day{day, Hour{}});
            out.back().total.offsetSeconds = h.offsetSeconds;
        }
        Hour& t = out.back().total;
        t.observedMs += h.observedMs;
        t.roomMs += h.roomMs;
        for (std::size_t k = 0; k < t.areaMs.size(); ++k)
            t.areaMs[k] += h.areaMs[k];
    }
    return out;
}

} // namespace report
