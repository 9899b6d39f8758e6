#pragma once

#include "DurationHistogram.h"
#include "HourlySeries.h"
#include "LinkHealth.h"
#include "ReportEvent.h"
#include "TimeBins.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace report {

/// A moment with the local offset it was recorded in.
struct Moment
{
    qint64 msecs = 0;
    int offsetSeconds = 0;
};

/// A time without target reports longer than the gap threshold.
struct Gap
{
    Moment start;
    qint64 lengthMs = 0;
    /// Longer than a clock that runs on could pause a session without reopening the port:
    /// the clock was set (or one stamp is wrong), rather than the module falling silent.
    bool clockJump = false;
};

/// A stamp earlier than the one before it.
struct BackwardStep
{
    Moment from;
    qint64 backMs = 0;
};

/// Events of one kind in one hour that the event list leaves out.
struct HourCounts
{
    Moment hour; ///< its start
    std::array<qint64, Event::kKindCount> counts{};
};

/// One noteworthy event for the report's event list.
struct Notice
{
    Event::Kind kind = Event::Kind::PortOpened;
    Moment at;
    int baud = 0;
    QString port;
    int code = 0;
    int index = 0;
    bool ok = false;
    /// The event's place in the session, to list events of all kinds in their order.
    qint64 order = 0;
};

/// An area as it became at a moment of the session.
struct AreaChange
{
    Moment at;
    int index = 0;
    AreaState state;
};

/// What the report figures over one area.
struct AreaFigures
{
    qint64 occupiedMs = 0;
    qint64 entries = 0;
    DurationHistogram dwells;
};

/// Gathers a recorded session's figures from its events in order, in memory bounded by the
/// picture and interval sizes (fixed grids and histograms, capped lists), never by the
/// number of reports.
class SessionAccumulator
{
public:
    /// Time bins of the pictures over time, and their channels.
    static constexpr int kTimeBins = 600;
    enum Channel
    {
        Reports,
        TargetMax,
        /// The first of one channel per area, in area order.
        OccupiedArea1,
        EventChecksum = OccupiedArea1 + facts::kAreaCount,
        EventUnreadable,
        EventPort,
        EventBaud,
        EventAreaCommand,
        ChannelCount,
    };
    /// The density grid has one cell per coordinate byte: 0.1 m, −12.8 to 12.7 m.
    static constexpr int kGridCells = 256;
    static constexpr int kTrackTargets = 8;
    static constexpr int kTrackPoints = 2048;
    static constexpr int kListCap = 1000;
    /// The event list keeps this many of the first and of the latest events of each kind.
    static constexpr int kKindFirst = 50;
    static constexpr int kKindLatest = 50;
    /// Hours told in the counts of events left out; later hours are summed in one.
    static constexpr int kHourRows = 24 * 31;
    /// Backward steps listed; all are counted.
    static constexpr int kStepList = 20;
    /// A forward step this long between two reports, without the port reopened, is a clock
    /// jump.
    static constexpr qint64 kClockJumpMs = 24LL * 3600 * 1000;

    struct TrackPoint
    {
        qint64 report = 0;
        QPointF at;
    };

    /// `gapThresholdMs` 0 takes five times the median report interval of the whole session.
    explicit SessionAccumulator(qint64 gapThresholdMs = 0);

    void add(const Event& event);
    /// Lines that carry no stamp or whose data do not read, in `where`.
    void addUnreadableLines(qint64 count, const QString& where = QString());
    void addLogLines(qint64 count) { m_logLines += count; }
    /// Frames that more than one input held, each counted once.
    void addSharedFrames(qint64 count) { m_sharedFrames += count; }
    qint64 sharedFrames() const { return m_sharedFrames; }
    /// Ends open occupancy at the last report; call once after the last event.
    void finish();

    bool empty() const { return m_events == 0; }
    Moment first() const { return m_first; }
    Moment last() const { return m_last; }
    qint64 durationMs() const { return m_last.msecs - m_first.msecs; }
    qint64 reports() const { return m_reports; }
    qint64 targetsSeen() const { return m_targets; }
    int mostTargets() const { return m_mostTargets; }
    qint64 count(Event::Kind kind) const { return m_kindCounts[std::size_t(kind)]; }
    qint64 unreadableLines() const { return m_unreadableLines; }
    const QStringList& unreadableWhere() const { return m_unreadableWhere; }
    qint64 logLines() const { return m_logLines; }

    const DurationHistogram& reportIntervals() const { return m_intervals; }
    qint64 gapThresholdMs() const;
    /// The gaps above the threshold, in order, at most kListCap.
    std::vector<Gap> gaps() const;
    qint64 gapCount() const;

    const std::array<AreaState, facts::kAreaCount>& areas() const { return m_areas; }
    const std::vector<AreaChange>& areaChanges() const { return m_areaChanges; }
    qint64 areaChangesDropped() const { return m_areaChangesDropped; }
    const AreaFigures& area(int index) const { return m_areaFigures[std::size_t(index)]; }

    /// The first and the latest events of each kind, in the session's order.
    std::vector<Notice> notices() const;
    /// Events left out of notices(), counted per kind and hour, and those of later hours
    /// than kHourRows hold.
    const std::vector<HourCounts>& noticesLeftOut() const { return m_leftOut; }
    const std::array<qint64, Event::kKindCount>& noticesLeftOutLater() const
    {
        return m_leftOutLater;
    }
    qint64 noticesDropped() const { return m_noticesDropped; }

    /// Whether any area was active at any time of the session.
    bool anyAreaActive() const { return m_anyAreaActive; }
    qint64 backwardStepCount() const { return m_backwardSteps; }
    /// The first kStepList backward steps.
    const std::vector<BackwardStep>& backwardSteps() const { return m_stepList; }

    const TimeBins& timeline() const { return m_bins; }
    /// Targets seen in the cell of coordinate bytes (x, y), each −128 to 127.
    quint32 density(int xByte, int yByte) const
    {
        return m_density[std::size_t((xByte + 128) * kGridCells + yByte + 128)];
    }
    const std::array<std::vector<TrackPoint>, kTrackTargets>& tracks() const { return m_tracks; }
    /// Occupancy hour by hour, and the link minute by minute.
    const HourlySeries& hourly() const { return m_hourly; }
    const LinkHealth& health() const { return m_health; }

private:
    void targetReport(const Event& event);
    void targetInArea(const Event& event);
    void endOccupancy(qint64 at);
    void setArea(int index, const AreaState& state, const Moment& at);
    void notice(const Event& event);
    void leaveOut(const Notice& notice);
    void gapCandidate(qint64 interval, bool jump);
    /// Earlier intervals at least as long as `interval`, or fewer when it lies in a 1 % bin.
    qint64 intervalsAtLeast(qint64 interval) const;

    qint64 m_fixedGapMs;
    qint64 m_events = 0;
    Moment m_first;
    Moment m_last;
    std::array<qint64, Event::kKindCount> m_kindCounts{};
    qint64 m_unreadableLines = 0;
    QStringList m_unreadableWhere;
    qint64 m_logLines = 0;
    qint64 m_sharedFrames = 0;

    qint64 m_reports = 0;
    qint64 m_targets = 0;
    int m_mostTargets = 0;
    bool m_haveReport = false;
    Moment m_lastReport;
    qint64 m_lastDataMs = 0; ///< the latest target or target-in-area report
    qint64 m_lastEventMs = 0;
    int m_lastEventOffset = 0;
    bool m_reopenedSinceReport = false;
    DurationHistogram m_intervals;
    /// Every interval that may still be among the first kListCap gaps, whatever the final
    /// threshold: one with kListCap earlier intervals at least as long never is.
    std::vector<Gap> m_gapCandidates;
    /// A Fenwick tree of the intervals by their histogram bin, for intervalsAtLeast().
    std::vector<qint64> m_intervalTree;
    qint64 m_fixedGapCount = 0;
    qint64 m_backwardSteps = 0;
    std::vector<BackwardStep> m_stepList;

    std::array<AreaState, facts::kAreaCount> m_areas;
    std::array<AreaState, facts::kAreaCount> m_pendingSet;
    std::array<bool, facts::kAreaCount> m_hasPendingSet{};
    std::vector<AreaChange> m_areaChanges;
    qint64 m_areaChangesDropped = 0;
    std::array<AreaFigures, facts::kAreaCount> m_areaFigures;
    std::array<bool, facts::kAreaCount> m_occupied{};
    std::array<qint64, facts::kAreaCount> m_occupiedSince{};

    struct KindNotices
    {
        std::vector<Notice> first;
        std::vector<Notice> latest; ///< a ring of kKindLatest
        std::size_t next = 0;
    };
    std::array<KindNotices, Event::kKindCount> m_notices;
    qint64 m_noticeOrder = 0;
    std::vector<HourCounts> m_leftOut;
    std::array<qint64, Event::kKindCount> m_leftOutLater{};
    qint64 m_noticesDropped = 0;
    bool m_anyAreaActive = false;

    TimeBins m_bins;
    std::vector<quint32> m_density = std::vector<quint32>(kGridCells * kGridCells, 0);
    std::array<std::vector<TrackPoint>, kTrackTargets> m_tracks;
    qint64 m_trackStride = 1;

    HourlySeries m_hourly;
    LinkHealth m_health;
};

} // namespace report
