#pragma once

#include "ReportEvent.h"

#include <QtGlobal>

#include <array>
#include <map>
#include <vector>

namespace report {

/// Occupied time per local hour, per area and for the room, from the target-in-area reports.
///
/// An hour's share is its occupied time over its observed time: the time from one
/// target-in-area report to the next (or, before a port event and at the end, to the last
/// target or target-in-area report), as the session's occupancy totals count it. A step
/// backwards, or one longer than an hour, is not observed: the link told nothing about it.
/// The room is occupied while any area that holds a target is a detection area, or one whose
/// type the log never told. Hours are kept sparse, at most kMostHours of them (the latest),
/// so a clock that jumps years costs one hour each side of the jump.
class HourlySeries
{
public:
    static constexpr int kMostDays = 62;
    static constexpr int kMostHours = kMostDays * 24;
    static constexpr qint64 kHourMs = 3600000;
    /// A step between target-in-area reports longer than this is not observed.
    static constexpr qint64 kLongestStepMs = kHourMs;

    struct Hour
    {
        /// The local offset from UTC of the hour's first observed moment, in seconds.
        int offsetSeconds = 0;
        qint64 observedMs = 0;
        qint64 roomMs = 0;
        std::array<qint64, facts::kAreaCount> areaMs{};
    };
    /// An hour's figures summed over one local day.
    struct Day
    {
        /// Days since 1970-01-01 of the local calendar.
        qint64 day = 0;
        Hour total;
    };

    /// Takes one event of the session, in reading order, with the areas as they are then.
    void add(const Event& event, const std::array<AreaState, facts::kAreaCount>& areas);
    /// Ends the last observed step at the last report; call once after the last event.
    void finish();

    /// Local hours since 1970-01-01 00:00 of the local clock, in order; only hours with
    /// observed time.
    const std::map<qint64, Hour>& hours() const { return m_hours; }
    /// Hours left out because more than kMostHours were observed (the earliest go first).
    qint64 droppedHours() const { return m_droppedHours; }
    /// The kept hours summed per local day, in order.
    std::vector<Day> days() const;

    /// The room's occupied share: whether `bits` marks an area that counts for the room.
    static bool roomOccupied(int bits, const std::array<AreaState, facts::kAreaCount>& areas);

private:
    struct Mark
    {
        qint64 msecs = 0;
        int offsetSeconds = 0;
        int bits = 0;
        bool room = false;
    };
    void credit(const Mark& from, qint64 to);
    Hour& hour(qint64 key, int offsetSeconds);

    bool m_haveMark = false;
    Mark m_mark;
    qint64 m_lastDataMs = 0;
    std::map<qint64, Hour> m_hours;
    /// The hour last written, to spare a lookup per report.
    std::map<qint64, Hour>::iterator m_current = m_hours.end();
    qint64 m_droppedHours = 0;
    /// Takes the time of an hour too early to keep.
    Hour m_discard;
};

} // namespace report
