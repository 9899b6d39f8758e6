#include "SessionAccumulator.h"

#include "FrameCodec.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr qint64 kFirstBinMs = 100;
/// A gap is this many median report intervals long, unless a threshold is given.
constexpr qint64 kGapMedians = 5;
/// A last bound on the gap candidates, which only input made to defeat it reaches: beyond
/// it the shortest half is dropped.
constexpr std::size_t kCandidateCap = 200000;
constexpr int kUnreadableExamples = 5;
constexpr qint64 kMsPerHour = 3600000;

qint64 hourOf(qint64 localMsecs)
{
    return localMsecs >= 0 ? localMsecs / kMsPerHour : (localMsecs + 1) / kMsPerHour - 1;
}

bool isAreaIndex(int index)
{
    return index >= 0 && index < facts::kAreaCount;
}

std::vector<TimeBins::Merge> channelMerges()
{
    std::vector<TimeBins::Merge> merges(SessionAccumulator::ChannelCount, TimeBins::Merge::Sum);
    merges[SessionAccumulator::TargetMax] = TimeBins::Merge::Max;
    return merges;
}

int gridIndex(double metres)
{
    // Targets are whole tenths of a metre: rounding only undoes the decoding's product.
    const int byte = static_cast<int>(std::floor(metres * 10.0 + 0.5));
    return std::clamp(byte, -128, 127) + 128;
}

} // namespace

SessionAccumulator::SessionAccumulator(qint64 gapThresholdMs)
    : m_fixedGapMs(gapThresholdMs),
      m_intervalTree(std::size_t(DurationHistogram::kBinCount) + 1, 0),
      m_bins(kTimeBins, kFirstBinMs, channelMerges())
{
}

void SessionAccumulator::add(const Event& event)
{
    const Moment at{event.msecs, event.offsetSeconds};
    if (m_events == 0) {
        m_first = at;
        m_bins.start(event.msecs);
    }
    ++m_events;
    if (event.msecs >= m_last.msecs || m_events == 1)
        m_last = at;
    if (m_events > 1 && event.msecs < m_lastEventMs) {
        ++m_backwardSteps;
        if (m_stepList.size() < std::size_t(kStepList))
            m_stepList.push_back(BackwardStep{Moment{m_lastEventMs, m_lastEventOffset},
                                              m_lastEventMs - event.msecs});
    }
    m_lastEventMs = event.msecs;
    m_lastEventOffset = event.offsetSeconds;
    m_bins.reach(event.msecs);
    ++m_kindCounts[std::size_t(event.kind)];
    m_hourly.add(event, m_areas);
    m_health.add(event);

    switch (event.kind) {
    case Event::Kind::TargetReport:
        targetReport(event);
        break;
    case Event::Kind::TargetInArea:
        targetInArea(event);
        break;
    case Event::Kind::AreaAnswer:
        for (int k = 0; k < facts::kAreaCount; ++k)
            setArea(k, event.areas[std::size_t(k)], at);
        break;
    case Event::Kind::ChecksumFailure:
        m_bins.add(EventChecksum, event.msecs, 1);
        notice(event);
        break;
    case Event::Kind::UnreadableStream:
        m_bins.add(EventUnreadable, event.msecs, 1);
        notice(event);
        break;
    case Event::Kind::PortOpened:
    case Event::Kind::PortClosed:
        // What the areas held while the port was away is not known.
        endOccupancy(m_lastDataMs);
        m_reopenedSinceReport = true;
        m_bins.add(EventPort, event.msecs, 1);
        notice(event);
        break;
    case Event::Kind::ReopenOtherRate:
        m_bins.add(EventPort, event.msecs, 1);
        notice(event);
        break;
    case Event::Kind::BaudChange:
        m_bins.add(EventBaud, event.msecs, 1);
        notice(event);
        break;
    case Event::Kind::AreaCommand:
        if (event.code == codec::SetArea && isAreaIndex(event.index)) {
            m_pendingSet[std::size_t(event.index)] = event.area;
            m_hasPendingSet[std::size_t(event.index)] = true;
        }
        m_bins.add(EventAreaCommand, event.msecs, 1);
        notice(event);
        break;
    case Event::Kind::AreaCommandAnswer:
        if (event.ok) {
            const std::size_t k = std::size_t(event.index);
            if (event.code == codec::SetArea && isAreaIndex(event.index) && m_hasPendingSet[k]) {
                setArea(event.index, m_pendingSet[k], at);
                m_hasPendingSet[k] = false;
            } else if (event.code == codec::CancelArea && isAreaIndex(event.index)) {
                AreaState state = m_areas[k];
                state.status = AreaState::Status::Inactive;
                setArea(event.index, state, at);
            } else if (event.code == codec::CancelAllAreas) {
                for (int i = 0; i < facts::kAreaCount; ++i) {
                    AreaState state = m_areas[std::size_t(i)];
                    state.status = AreaState::Status::Inactive;
                    setArea(i, state, at);
                }
            }
        }
        m_bins.add(EventAreaCommand, event.msecs, 1);
        notice(event);
        break;
    }
}

void SessionAccumulator::targetReport(const Event& event)
{
    const int n = event.targets.size();
    // An interval across a backward step measures no time: it is told as the step.
    if (m_haveReport && event.msecs >= m_lastReport.msecs) {
        const qint64 interval = event.msecs - m_lastReport.msecs;
        gapCandidate(interval, interval > kClockJumpMs && !m_reopenedSinceReport);
        m_intervals.add(interval);
        for (std::size_t i = std::size_t(DurationHistogram::binIndex(interval)) + 1;
             i < m_intervalTree.size(); i += i & (~i + 1))
            ++m_intervalTree[i];
    }
    m_reopenedSinceReport = false;
    m_haveReport = true;
    m_lastReport = Moment{event.msecs, event.offsetSeconds};
    m_lastDataMs = event.msecs;
    ++m_reports;
    m_targets += n;
    m_mostTargets = std::max(m_mostTargets, n);
    m_bins.add(Reports, event.msecs, 1);
    m_bins.add(TargetMax, event.msecs, n);

    for (int i = 0; i < n; ++i) {
        const QPointF& p = event.targets.at(i);
        ++m_density[std::size_t(gridIndex(p.x()) * kGridCells + gridIndex(p.y()))];
    }
    if (m_reports % m_trackStride != 0)
        return;
    bool full = false;
    for (int i = 0; i < std::min(n, kTrackTargets); ++i) {
        m_tracks[std::size_t(i)].push_back(TrackPoint{m_reports, event.targets.at(i)});
        full = full || m_tracks[std::size_t(i)].size() >= std::size_t(kTrackPoints);
    }
    if (!full)
        return;
    // Thin every track to the points on the doubled stride.
    m_trackStride *= 2;
    for (std::vector<TrackPoint>& track : m_tracks) {
        track.erase(
            std::remove_if(track.begin(), track.end(),
                           [this](const TrackPoint& p) { return p.report % m_trackStride != 0; }),
            track.end());
    }
}

qint64 SessionAccumulator::intervalsAtLeast(qint64 interval) const
{
    // In a 1 % bin only the longer bins are sure to be at least as long.
    const int bin = DurationHistogram::binIndex(interval);
    std::size_t i = std::size_t(interval < DurationHistogram::kExactLimitMs ? bin : bin + 1);
    qint64 below = 0;
    for (; i > 0; i -= i & (~i + 1))
        below += m_intervalTree[i];
    return m_intervals.count() - below;
}

void SessionAccumulator::gapCandidate(qint64 interval, bool jump)
{
    if (m_fixedGapMs > 0) {
        if (interval <= m_fixedGapMs)
            return;
        ++m_fixedGapCount;
        if (m_gapCandidates.size() < std::size_t(kListCap))
            m_gapCandidates.push_back(Gap{m_lastReport, interval, jump});
        return;
    }
    // Whatever the threshold turns out to be, kListCap gaps come before this one if it is a
    // gap at all.
    if (intervalsAtLeast(interval) >= kListCap)
        return;
    m_gapCandidates.push_back(Gap{m_lastReport, interval, jump});
    if (m_gapCandidates.size() <= kCandidateCap)
        return;
    std::vector<qint64> lengths;
    lengths.reserve(m_gapCandidates.size());
    for (const Gap& g : m_gapCandidates)
        lengths.push_back(g.lengthMs);
    const auto middle = lengths.begin() + std::ptrdiff_t(lengths.size() / 2);
    std::nth_element(lengths.begin(), middle, lengths.end());
    const qint64 floor = *middle;
    m_gapCandidates.erase(std::remove_if(m_gapCandidates.begin(), m_gapCandidates.end(),
                                         [floor](const Gap& g) { return g.lengthMs <= floor; }),
                          m_gapCandidates.end());
}

void SessionAccumulator::targetInArea(const Event& event)
{
    m_lastDataMs = event.msecs;
    for (int k = 0; k < facts::kAreaCount; ++k) {
        const bool inside = (event.areaBits >> k) & 1;
        const std::size_t i = std::size_t(k);
        if (inside && !m_occupied[i]) {
            m_occupied[i] = true;
            m_occupiedSince[i] = event.msecs;
            ++m_areaFigures[i].entries;
        } else if (!inside && m_occupied[i]) {
            m_occupied[i] = false;
            const qint64 dwell = event.msecs - m_occupiedSince[i];
            m_areaFigures[i].occupiedMs += dwell;
            m_areaFigures[i].dwells.add(dwell);
            m_bins.addSpan(OccupiedArea1 + k, m_occupiedSince[i], event.msecs);
        }
    }
}

void SessionAccumulator::endOccupancy(qint64 at)
{
    for (int k = 0; k < facts::kAreaCount; ++k) {
        const std::size_t i = std::size_t(k);
        if (!m_occupied[i])
            continue;
        m_occupied[i] = false;
        const qint64 dwell = std::max<qint64>(0, at - m_occupiedSince[i]);
        m_areaFigures[i].occupiedMs += dwell;
        m_areaFigures[i].dwells.add(dwell);
        m_bins.addSpan(OccupiedArea1 + k, m_occupiedSince[i], m_occupiedSince[i] + dwell);
    }
}

void SessionAccumulator::setArea(int index, const AreaState& state, const Moment& at)
{
    if (m_areas[std::size_t(index)] == state)
        return;
    m_areas[std::size_t(index)] = state;
    m_anyAreaActive = m_anyAreaActive || state.status == AreaState::Status::Active;
    if (m_areaChanges.size() < std::size_t(kListCap))
        m_areaChanges.push_back(AreaChange{at, index, state});
    else
        ++m_areaChangesDropped;
}

void SessionAccumulator::notice(const Event& event)
{
    KindNotices& list = m_notices[std::size_t(event.kind)];
    Notice n{event.kind, Moment{event.msecs, event.offsetSeconds},
             event.baud, event.port,
             event.code, event.index,
             event.ok,   m_noticeOrder++};
    if (list.first.size() < std::size_t(kKindFirst)) {
        list.first.push_back(std::move(n));
        return;
    }
    if (list.latest.size() < std::size_t(kKindLatest)) {
        list.latest.push_back(std::move(n));
        return;
    }
    // The oldest of the latest gives way and is counted in its hour.
    std::swap(list.latest[list.next], n);
    list.next = (list.next + 1) % list.latest.size();
    leaveOut(n);
}

void SessionAccumulator::leaveOut(const Notice& notice)
{
    ++m_noticesDropped;
    const std::size_t kind = std::size_t(notice.kind);
    const qint64 offsetMs = qint64(notice.at.offsetSeconds) * 1000;
    const qint64 hour = hourOf(notice.at.msecs + offsetMs);
    const auto sameHour = [&](const HourCounts& h) {
        return hourOf(h.hour.msecs + qint64(h.hour.offsetSeconds) * 1000) == hour;
    };
    // Events come in time order nearly always: the hour is the last one, or close to it.
    for (auto it = m_leftOut.rbegin(); it != m_leftOut.rend(); ++it) {
        if (sameHour(*it)) {
            ++it->counts[kind];
            return;
        }
    }
    if (m_leftOut.size() >= std::size_t(kHourRows)) {
        ++m_leftOutLater[kind];
        return;
    }
    HourCounts row;
    row.hour = Moment{hour * kMsPerHour - offsetMs, notice.at.offsetSeconds};
    ++row.counts[kind];
    const auto later = std::find_if(m_leftOut.begin(), m_leftOut.end(), [&](const HourCounts& h) {
        return h.hour.msecs > row.hour.msecs;
    });
    m_leftOut.insert(later, row);
}

std::vector<Notice> SessionAccumulator::notices() const
{
    std::vector<Notice> out;
    for (const KindNotices& list : m_notices) {
        out.insert(out.end(), list.first.begin(), list.first.end());
        out.insert(out.end(), list.latest.begin(), list.latest.end());
    }
    std::sort(out.begin(), out.end(),
              [](const Notice& a, const Notice& b) { return a.order < b.order; });
    return out;
}

void SessionAccumulator::addUnreadableLines(qint64 count, const QString& where)
{
    m_unreadableLines += count;
    if (!where.isEmpty() && m_unreadableWhere.size() < kUnreadableExamples)
        m_unreadableWhere << where;
}

void SessionAccumulator::finish()
{
    endOccupancy(m_lastDataMs);
    m_hourly.finish();
}

qint64 SessionAccumulator::gapThresholdMs() const
{
    if (m_fixedGapMs > 0)
        return m_fixedGapMs;
    // Past the exact bins the threshold is a bin's edge, so that the count above it is exact.
    return DurationHistogram::edgeAtOrBelow(kGapMedians * m_intervals.median());
}

qint64 SessionAccumulator::gapCount() const
{
    if (m_fixedGapMs > 0)
        return m_fixedGapCount;
    return m_intervals.countAbove(gapThresholdMs());
}

std::vector<Gap> SessionAccumulator::gaps() const
{
    const qint64 threshold = gapThresholdMs();
    std::vector<Gap> out;
    for (const Gap& g : m_gapCandidates) {
        if (g.lengthMs <= threshold)
            continue;
        if (out.size() >= std::size_t(kListCap))
            break;
        out.push_back(g);
    }
    return out;
}

} // namespace report
