#pragma once

#include "HourlySeries.h"
#include "LinkHealth.h"
#include "ReportTexts.h"

#include <QByteArray>

namespace report::hourly {

/// The room's strip, in place of an area number.
constexpr int kRoom = -1;

/// A heat strip of the occupied share, one row per kept local day and one column per hour,
/// for area `area` (0 to 2) or kRoom, as a standalone SVG document: its title, day and hour
/// labels, the zone's offset and a legend of the shades are text inside it.
QByteArray heatStripSvg(const HourlySeries& series, int area, Language language);

/// The link's health over the kept minutes as a standalone SVG chart: target reports per
/// second and checksum failures in percent, each on its own labelled axis, the minutes with
/// a gap longer than `gapThresholdMs` marked, breaks where minutes without any event lie
/// between, and a legend, all as text inside it.
QByteArray linkHealthSvg(const LinkHealth& health, qint64 gapThresholdMs, Language language);

/// "+hh:mm" (or "-hh:mm") for an offset in seconds.
QString offsetText(int offsetSeconds);

} // namespace report::hourly
