#pragma once

#include <QString>

namespace report {

/// The page's two languages.
enum class Language
{
    Chinese,
    English,
};

/// Every text of the page, by role.
enum class Text
{
    Title,
    Inputs,
    Summary,
    First,
    Last,
    Duration,
    Reports,
    MostTargets,
    TargetsSeen,
    ReportRate,
    MedianInterval,
    LogLines,
    UnreadableLines,
    UnreadableExamples,
    AreasConfigured,
    AreaChanges,
    EventCounts,
    Where,
    WhereCaption,
    DensityScale,
    Outside,
    NoTargets,
    NoAreas,
    Tracks,
    When,
    Area,
    OccupiedTime,
    Share,
    Entries,
    LongestDwell,
    MedianDwell,
    TargetCount,
    LinkHealth,
    ReportsPerSecond,
    Gaps,
    GapThreshold,
    Start,
    Length,
    NoGaps,
    EventsOnTimeline,
    EventList,
    Time,
    Event,
    Detail,
    Active,
    Inactive,
    NotKnown,
    Type,
    From,
    To,
    More,
    KindTargetReport,
    KindTargetInArea,
    KindAreaAnswer,
    KindChecksum,
    KindUnreadable,
    KindPortOpened,
    KindPortClosed,
    KindBaudChange,
    KindAreaCommand,
    KindAreaAnswerToCommand,
    CommandSet,
    CommandCancel,
    CommandCancelAll,
    AnswerOk,
    AnswerRefused,
    AreaDetection,
    AreaExclusion,
    Target,
    ScaleLinear,
    ScaleLog,
    OccupiedShare,
    AxisX,
    AxisY,
    Count,
};

/// The text for `text` in `language`.
QString text(Text text, Language language);

} // namespace report
