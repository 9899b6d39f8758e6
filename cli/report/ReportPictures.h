#pragma once

#include "SessionAccumulator.h"

#include <QByteArray>
#include <QColor>

namespace report {

/// The part of the metric plane the density map shows, in metres.
struct Plane
{
    double xMin = -8.0;
    double xMax = 8.0;
    double yMin = 0.0;
    double yMax = 8.0;
};

/// The report's pictures, painted with QPainter; they hold no text (the page sets its
/// labels beside them, in its language).
namespace pictures {

/// The area colours the window paints too: by type, and for an area holding a target.
QColor areaColour(int type);
QColor occupiedColour();

/// PNG of the target density over `plane`, one cell per 0.1 m, with a grid line per metre,
/// the areas as last set and, when asked, the thinned tracks.
QByteArray densityPng(const SessionAccumulator& session, const Plane& plane, bool tracks);
/// The most targets in one cell of `plane`, the top of the colour scale.
quint32 densityPeak(const SessionAccumulator& session, const Plane& plane);
/// Target points that fell outside `plane`.
qint64 outsidePlane(const SessionAccumulator& session, const Plane& plane);
/// PNG of the colour scale, from none (left) to the peak (right).
QByteArray scalePng();

/// SVG strip: the share of each time bin during which area `index` was occupied.
QByteArray occupancySvg(const SessionAccumulator& session, int index);
/// SVG: the most targets in one report per time bin, up to the session's most.
QByteArray targetCountSvg(const SessionAccumulator& session);
/// SVG: reports per second per time bin, up to `top`.
QByteArray reportRateSvg(const SessionAccumulator& session, double top);
/// SVG: one row of marks per event channel (checksum, unreadable, port, baud, area command).
QByteArray eventsSvg(const SessionAccumulator& session);
/// The colour of each row of `eventsSvg`, top to bottom.
QColor eventColour(int row);
constexpr int kEventRows = 5;

} // namespace pictures

} // namespace report
