#include "ReportTexts.h"

#include <array>

namespace report {

namespace {

struct Pair
{
    Text id;
    const char* chinese;
    const char* english;
};

// In the order of the enum; `text` checks the order.
const Pair kTexts[] = {
    {Text::Title, "RV7350 会话报告", "RV7350 session report"},
    {Text::Inputs, "输入", "Input"},
    {Text::Summary, "概要", "Summary"},
    {Text::First, "开始时间", "First time"},
    {Text::Last, "结束时间", "Last time"},
    {Text::Duration, "时长", "Duration"},
    {Text::Reports, "目标报告数", "Target reports"},
    {Text::MostTargets, "单次报告最多目标数", "Most targets in one report"},
    {Text::TargetsSeen, "目标点总数", "Target points"},
    {Text::ReportRate, "平均报告速率", "Mean report rate"},
    {Text::MedianInterval, "报告间隔中位数", "Median report interval"},
    {Text::LogLines, "日志行数", "Log lines"},
    {Text::UnreadableLines, "无法解析的行", "Unreadable lines"},
    {Text::UnreadableExamples, "例如", "for example"},
    {Text::AreasConfigured, "区域设置（最后一次）", "Areas as last set"},
    {Text::AreaChanges, "区域变化", "Area changes"},
    {Text::EventCounts, "事件计数", "Events"},
    {Text::Where, "目标位置", "Where"},
    {Text::WhereCaption, "目标位置密度图（每格 0.1 m），区域为日志中最后一次设置的区域",
     "Density of target positions (0.1 m cells), with the areas as the log last set them"},
    {Text::DensityScale, "每格目标点数", "target points per cell"},
    {Text::Outside, "显示范围之外的目标点", "target points outside the plane shown"},
    {Text::NoTargets, "本次会话没有目标。", "No targets in this session."},
    {Text::NoAreas, "本次会话没有设置区域。", "No areas in this session."},
    {Text::Tracks, "目标轨迹（已抽稀）", "target tracks (thinned)"},
    {Text::When, "占用时间", "When"},
    {Text::Area, "区域", "Area"},
    {Text::OccupiedTime, "占用时间", "Occupied time"},
    {Text::Share, "占会话比例", "Share of the session"},
    {Text::Entries, "进入次数", "Entries"},
    {Text::LongestDwell, "最长停留", "Longest dwell"},
    {Text::MedianDwell, "停留中位数", "Median dwell"},
    {Text::TargetCount, "目标数随时间变化（每段最大值）", "Target count over time (most per bin)"},
    {Text::LinkHealth, "链路状况", "Link health"},
    {Text::ReportsPerSecond, "每秒报告数", "Reports per second"},
    {Text::Gaps, "中断", "Gaps"},
    {Text::GapThreshold, "中断阈值", "Gap threshold"},
    {Text::Start, "开始", "Start"},
    {Text::Length, "长度", "Length"},
    {Text::NoGaps, "没有中断。", "No gaps."},
    {Text::EventsOnTimeline, "事件时间线", "Events over time"},
    {Text::EventList, "事件列表", "Event list"},
    {Text::Time, "时间", "Time"},
    {Text::Event, "事件", "Event"},
    {Text::Detail, "详情", "Detail"},
    {Text::Active, "有效", "active"},
    {Text::Inactive, "无效", "inactive"},
    {Text::NotKnown, "未知", "not known"},
    {Text::Type, "类型", "type"},
    {Text::From, "从", "from"},
    {Text::To, "到", "to"},
    {Text::More, "另有 %1 条未列出", "%1 more not listed"},
    {Text::KindTargetReport, "目标报告", "target reports"},
    {Text::KindTargetInArea, "区域目标报告", "target-in-area reports"},
    {Text::KindAreaAnswer, "区域查询应答", "area answers"},
    {Text::KindChecksum, "校验失败", "checksum failures"},
    {Text::KindUnreadable, "数据流无法解析", "unreadable stream"},
    {Text::KindPortOpened, "串口打开", "port opened"},
    {Text::KindPortClosed, "串口断开", "port closed"},
    {Text::KindBaudChange, "波特率变化", "baud changes"},
    {Text::KindAreaCommand, "区域命令", "area commands"},
    {Text::KindAreaAnswerToCommand, "区域命令应答", "area command answers"},
    {Text::KindReopenOtherRate, "以其他波特率重新打开（无波特率命令）",
     "reopened at another rate (no baud command)"},
    {Text::CommandSet, "设置区域", "set area"},
    {Text::CommandCancel, "取消区域", "cancel area"},
    {Text::CommandCancelAll, "取消全部区域", "cancel all areas"},
    {Text::AnswerOk, "成功", "OK"},
    {Text::AnswerRefused, "失败", "refused"},
    {Text::HourlyTitle, "逐小时占用", "Occupancy by hour"},
    {Text::HourlyCaption, "每格为该小时观测时间中区域被占用的比例（本地时间）",
     "Each cell is the share of the hour's observed time that the area was occupied (local "
     "time)"},
    {Text::Room, "房间（任一检测区域）", "Room (any detection area)"},
    {Text::HourOfDay, "小时", "hour of day"},
    {Text::Day, "日期", "day"},
    {Text::NoData, "无数据", "no data"},
    {Text::PerDay, "每日占用", "Occupancy per day"},
    {Text::Observed, "观测时间", "Observed time"},
    {Text::HoursDropped, "最早的 %1 小时未列出", "%1 earliest hours not shown"},
    {Text::HealthPerMinute, "每分钟链路状况", "Link health per minute"},
    {Text::ChecksumPercent, "校验失败率 (%)", "checksum failures (%)"},
    {Text::LocalTime, "本地时间", "local time"},
    {Text::DataBreak, "无数据的时段", "time without data"},
    {Text::MinutesDropped, "最早的 %1 分钟未列出", "%1 earliest minutes not shown"},
    {Text::Window, "时间窗口", "Time window"},
    {Text::LinesOutsideWindow, "窗口之外的行", "lines outside the window"},
    {Text::NoHourlyData, "没有区域目标报告，无法得出逐小时占用。",
     "No target-in-area reports: no occupancy by hour."},
    {Text::NotListedPerHour, "未列出的事件（每小时计数）", "Events not listed, counted per hour"},
    {Text::Hour, "小时", "Hour"},
    {Text::LaterHours, "以后各小时", "later hours"},
    {Text::BackwardSteps, "时间倒退", "Stamps that step back"},
    {Text::BackwardBy, "倒退", "back by"},
    {Text::ClockJump, "时钟跳变", "clock jump"},
    {Text::FoundTwice, "%1 帧在多个输入中出现（只计一次）",
     "%1 frames found in more than one input"},
    {Text::AreaDetection, "检测区域", "detection"},
    {Text::AreaExclusion, "屏蔽区域", "exclusion"},
    {Text::Target, "目标", "target"},
    {Text::ScaleLinear, "线性色标", "linear scale"},
    {Text::ScaleLog, "对数色标", "log scale"},
    {Text::OccupiedShare, "占用比例", "occupied share"},
    {Text::AxisX, "x（米）", "x (m)"},
    {Text::AxisY, "y（米）", "y (m)"},
};

static_assert(sizeof kTexts / sizeof kTexts[0] == std::size_t(Text::Count),
              "one pair of texts per id");

} // namespace

QString text(Text id, Language language)
{
    const Pair& pair = kTexts[std::size_t(id)];
    Q_ASSERT(pair.id == id);
    return QString::fromUtf8(language == Language::Chinese ? pair.chinese : pair.english);
}

} // namespace report
