#pragma once

#include "ChartFrame.h"
#include "HourlySeries.h"
#include "ReportTexts.h"
#include "SessionAccumulator.h"

#include <QByteArray>
#include <QColor>
#include <QTimeZone>

#include <vector>

namespace report {

/// The part of the metric plane the density map shows, in metres.
struct Plane
{
    double xMin = -8.0;
    double xMax = 8.0;
    double yMin = 0.0;
    double yMax = 8.0;
};

/// How the density map's colours grow with the targets in a cell.
enum class DensityScale
{
    Linear,
    Log,
};

/// The report's pictures. Each carries its own title, axes with units and ticks, area
/// numbers and type names and its legend, in the page's language, so that it reads alone.
/// A picture paints from the session it was made of, which must outlive it.
namespace pictures {

/// How the pictures are drawn.
struct Options
{
    Language language = Language::Chinese;
    Plane plane;
    bool tracks = false;
    DensityScale scale = DensityScale::Linear;
    /// The clock of the time axes.
    QTimeZone zone = localZone();
    /// False leaves every text out (lines and colours stay where they are).
    bool texts = true;
};

/// The area colours the window paints too: by type, and for an area holding a target.
QColor areaColour(int type);
QColor occupiedColour();

/// The target density over `plane`, one cell per 0.1 m, a grid line per metre, the areas as
/// last set drawn as outlines with their number and type, when asked the thinned tracks,
/// and the colour scale from 0 to the peak.
chart::Picture density(const SessionAccumulator& session, const Options& options);
/// The most targets in one cell of `plane`, the top of the colour scale.
quint32 densityPeak(const SessionAccumulator& session, const Plane& plane);
/// Target points that fell outside `plane`.
qint64 outsidePlane(const SessionAccumulator& session, const Plane& plane);
/// The colour of a cell holding `count` targets where the most is `peak`.
QColor densityColour(quint32 count, quint32 peak, DensityScale scale);

/// The share of each time bin during which area `index` was occupied, 0 to 100 %.
chart::Picture occupancy(const SessionAccumulator& session, int index, const Options& options);
/// The most targets in one report per time bin, up to the session's most.
chart::Picture targetCount(const SessionAccumulator& session, const Options& options);
/// Reports per second per time bin.
chart::Picture reportRate(const SessionAccumulator& session, const Options& options);
/// One row of marks per event channel (checksum, unreadable, port, baud, area command).
chart::Picture events(const SessionAccumulator& session, const Options& options);
constexpr int kEventRows = 5;

/// The room's heat strip, in place of an area number.
constexpr int kRoom = -1;
/// A heat strip of the occupied share, one row per kept local day and one column per local
/// hour, for area `area` (0 to 2) or kRoom: its day and hour labels, the offsets of the
/// local clock and a legend of the shades are inside it.
chart::Picture hourlyOccupancy(const SessionAccumulator& session, int area, const Options& options);
/// The shade of an hour occupied for `share` (0 to 1) of its observed time.
QColor hourShade(double share);
/// The colour of an hour without observed time.
QColor noDataColour();
/// Where the cell of local day `day` (days since 1970-01-01) and hour `hour` lies in the
/// heat strips of `series`; empty where that day is not drawn.
QRectF hourCell(const HourlySeries& series, qint64 day, int hour);

/// The link's health over the kept minutes, on a time axis of at most the last
/// LinkHealth::kMostMinutes: target reports per second (left axis) and checksum failures in
/// percent (right axis), the minutes with a gap longer than the session's threshold marked
/// on top, a break in the lines wherever minutes without any event lie between, and a legend.
chart::Picture linkHealth(const SessionAccumulator& session, const Options& options);

/// One picture of the report with the name of its files and its title.
struct Named
{
    /// "density", "occupancy-area1" to "occupancy-area3", "targets", "occupancy-hourly-room",
    /// "occupancy-hourly-area1" to "occupancy-hourly-area3", "report-rate", "link-health",
    /// "events".
    QString name;
    QString title;
    chart::Picture picture;
};
/// Every picture of the report, in the page's order.
std::vector<Named> all(const SessionAccumulator& session, const Options& options);

} // namespace pictures

} // namespace report
