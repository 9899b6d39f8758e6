#include "SessionAccumulator.h"

#include "FrameCodec.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr qint64 kFirstBinMs = 100;
/// A gap is this many median report intervals long, unless a threshold is given.
constexpr qint64 kGapMedians = 5;
/// Intervals kept as gap candidates while the median is not settled yet.
constexpr qint64 kEarlyIntervals = 64;
/// Above this many, the candidates that cannot become gaps any more are dropped.
constexpr std::size_t kCandidateCap = 100000;
/// The running median is worked out again after this many intervals.
constexpr qint64 kMedianRefresh = 4096;
constexpr int kUnreadableExamples = 5;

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
    : m_fixedGapMs(gapThresholdMs), m_bins(kTimeBins, kFirstBinMs, channelMerges())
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
    if (m_haveReport) {
        const qint64 interval = event.msecs - m_lastReport.msecs;
        m_intervals.add(interval);
        const bool keep = m_fixedGapMs > 0 ? interval > m_fixedGapMs
                                           : (m_intervals.count() <= kEarlyIntervals ||
                                              interval > 2 * m_runningMedian);
        if (keep)
            m_gapCandidates.push_back(Gap{m_lastReport, interval});
        if (m_fixedGapMs <= 0 &&
            (m_intervals.count() % kMedianRefresh == 0 || m_intervals.count() == kEarlyIntervals)) {
            m_runningMedian = m_intervals.median();
        }
        if (m_gapCandidates.size() > kCandidateCap) {
            const qint64 floor = gapThresholdMs();
            m_gapCandidates.erase(
                std::remove_if(m_gapCandidates.begin(), m_gapCandidates.end(),
                               [floor](const Gap& g) { return g.lengthMs <= floor; }),
                m_gapCandidates.end());
            if (m_gapCandidates.size() > kCandidateCap)
                m_gapCandidates.resize(kCandidateCap);
        }
    }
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
    if (m_areaChanges.size() < std::size_t(kListCap))
        m_areaChanges.push_back(AreaChange{at, index, state});
    else
        ++m_areaChangesDropped;
}

void SessionAccumulator::notice(const Event& event)
{
    if (m_notices.size() >= std::size_t(kListCap)) {
        ++m_noticesDropped;
        return;
    }
    m_notices.push_back(Notice{event.kind, Moment{event.msecs, event.offsetSeconds}, event.baud,
                               event.port, event.code, event.index, event.ok});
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
    return kGapMedians * m_intervals.median();
}

qint64 SessionAccumulator::gapCount() const
{
    const qint64 threshold = gapThresholdMs();
    return std::count_if(m_gapCandidates.begin(), m_gapCandidates.end(),
                         [threshold](const Gap& g) { return g.lengthMs > threshold; });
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
