#pragma once

#include "TimeAxis.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

namespace report::chart {

/// A picture as one paint routine over its size: the same routine makes its PNG and its
/// SVG, so both show the same axes, labels and legend (in the SVG as <text> elements).
struct Picture
{
    QSize size;
    std::function<void(QPainter&)> paint;
};

/// The PNG of `picture`. Text needs a QGuiApplication (the offscreen platform will do).
QByteArray png(const Picture& picture);
/// The SVG document of `picture`, its size in CSS pixels, titled `title`.
QByteArray svg(const Picture& picture, const QString& title);

/// The font of every text in the pictures: DejaVu Sans by name and sized in pixels, so that
/// a picture reads alike on every machine and under Qt 5 and Qt 6.
QFont font(int pixelSize = 11);

/// Where the parts of a chart lie in its picture: a title line on top, value labels on
/// the left, tick labels and an axis caption below the plot, then the legend rows.
/// `texts` false leaves every text out and keeps every line and colour where it was.
struct Frame
{
    QSize size;
    QRectF plot;
    QRectF legend;
    bool texts = true;
};

/// A frame around a plot of `plotSize`; `axisRows` lines of labels below it (two for a
/// time axis: clock and date), and `legendRows` rows of legend under them. `extraLeft` and
/// `extraRight` widen the margins for longer row labels or a value axis on the right.
Frame frame(QSize plotSize, int axisRows, int legendRows, bool texts = true, int extraLeft = 0,
            int extraRight = 0);

/// The whole picture's white ground and the title line.
void drawBackground(QPainter& painter, const Frame& frame, const QString& title);

/// x of instant `ms` in `frame.plot`, where the plot spans [fromMs, toMs].
double timeX(const Frame& frame, qint64 fromMs, qint64 toMs, qint64 ms);

/// Under the plot: round ticks of `zone`'s clock over [fromMs, toMs], each with its time and,
/// where the date changes, its date (or, where the offset changes, the new offset), and the
/// caption "`caption` (UTC+hh:mm)". Returns the ticks it drew.
TimeTicks drawTimeAxis(QPainter& painter, const Frame& frame, qint64 fromMs, qint64 toMs,
                       const QTimeZone& zone, const QString& caption);

/// Round values from 0 up to at least `top`, at most `maxTicks` of them: 1, 2, 5 × 10^n.
std::vector<double> valueTicks(double top, int maxTicks = 4);

/// Which side of the plot a value axis stands on.
enum class Side
{
    Left,
    Right,
};

/// Left of the plot: a grid line and a label per value of `ticks` (0 at the bottom, the
/// last at the top), each label the value and `unit`. On the right: the labels and ticks
/// only, the grid being the left axis's.
void drawValueAxis(QPainter& painter, const Frame& frame, const std::vector<double>& ticks,
                   const QString& unit, Side side = Side::Left);

/// Left of the plot, a caption for a plot without a value scale (one row per band).
void drawRowLabels(QPainter& painter, const Frame& frame, const std::vector<QString>& labels);

/// Below the plot, one equal column per entry of `labels`: each label that is not empty
/// centred under its column with a tick, then `caption` under them.
void drawColumnLabels(QPainter& painter, const Frame& frame, const std::vector<QString>& labels,
                      const QString& caption);

/// One entry of a legend: a swatch (filled, or a line) and its text.
struct LegendEntry
{
    QColor colour;
    QString text;
    enum class Mark
    {
        Fill,
        /// Filled, edged in grey, for a colour close to the ground.
        EdgedFill,
        Line,
        DashedLine,
        Outline,
        DashedOutline,
    } mark = Mark::Fill;
};

/// The entries in rows across `frame.legend`, as many to a row as fit.
void drawLegend(QPainter& painter, const Frame& frame, const std::vector<LegendEntry>& entries);

/// Text in the pictures' font at `at` (its left end on the baseline) unless `frame` has no
/// texts; `pixelSize` as in font().
void drawText(QPainter& painter, const Frame& frame, QPointF at, const QString& text,
              int pixelSize = 11, const QColor& colour = QColor(34, 34, 34));

/// Width of `text` in the pictures' font.
double textWidth(const QString& text, int pixelSize = 11);

} // namespace report::chart
