#pragma once

#include "ChartFrame.h"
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
/// The colour of each row of `events`, top to bottom.
QColor eventColour(int row);
constexpr int kEventRows = 5;

/// One picture of the report with the name of its files and its title.
struct Named
{
    /// "density", "occupancy-area1" to "occupancy-area3", "targets", "report-rate", "events".
    QString name;
    QString title;
    chart::Picture picture;
};
/// Every picture of the report, in the page's order.
std::vector<Named> all(const SessionAccumulator& session, const Options& options);

} // namespace pictures

} // namespace report
