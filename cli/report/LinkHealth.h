#pragma once

#include "ReportEvent.h"

#include <QtGlobal>

#include <map>

namespace report {

/// The link's health minute by minute: target reports, frames read, checksum failures and
/// the longest time between two target reports that starts in the minute (a gap wherever it
/// is longer than the gap threshold). Minutes are kept sparse, at most kMostMinutes of them
/// (the latest), so memory is bounded over any span.
class LinkHealth
{
public:
    static constexpr qint64 kMinuteMs = 60000;
    static constexpr int kMostMinutes = 14 * 24 * 60;

    struct Minute
    {
        /// The local offset from UTC of the minute's first event, in seconds.
        int offsetSeconds = 0;
        qint64 reports = 0;
        /// Frames read whole, those whose checksum fails included.
        qint64 frames = 0;
        qint64 checksumFailures = 0;
        qint64 longestIntervalMs = 0;
        /// The part of the minute within the session, from its first to its last event.
        qint64 coveredMs = 0;
    };

    /// Takes one event of the session, in reading order.
    void add(const Event& event);

    /// Minutes since the epoch (UTC), in order; only minutes with an event.
    const std::map<qint64, Minute>& minutes() const { return m_minutes; }
    /// Minutes left out because more than kMostMinutes had events (the earliest go first).
    qint64 droppedMinutes() const { return m_droppedMinutes; }
    /// Target reports per second over the part of the minute that the session covers.
    static double reportsPerSecond(const Minute& minute);
    /// Checksum failures in percent of the frames read, 0 without frames.
    static double failurePercent(const Minute& minute);

private:
    Minute* minute(qint64 msecs, int offsetSeconds);

    std::map<qint64, Minute> m_minutes;
    std::map<qint64, Minute>::iterator m_current = m_minutes.end();
    qint64 m_droppedMinutes = 0;
    bool m_haveReport = false;
    qint64 m_lastReportMs = 0;
    bool m_haveEvent = false;
    qint64 m_lastEventMs = 0;
};

} // namespace report
