#pragma once

// Pieces that let a paint reuse work of earlier paints while producing exactly the pixels
// of drawing afresh.

#include <QFont>
#include <QPoint>
#include <QStaticText>
#include <QString>

class QPainter;
class QPaintDevice;

/// One line of text laid out once for a font and a device, so that later paints only draw
/// its glyphs. Drawn with `drawLabel`, its pixels are those of QPainter::drawText with the
/// same baseline point, font and pen.
struct LabelLayout
{
    QStaticText text;
    /// From the layout's top edge to its baseline (the tallest font the line uses).
    double ascent = 0.0;
};

/// Lays out `text` in `font` as `device` resolves it.
LabelLayout layOutLabel(const QString& text, const QFont& font, QPaintDevice* device);
/// Draws `layout` with its baseline starting at `baseline`, in the painter's pen. The
/// painter's font must be the one the layout was made for.
void drawLabel(QPainter& painter, const QPoint& baseline, const LabelLayout& layout);
/// `font` with every attribute it leaves unset taken from `base`, and marked as set: a
/// painter then draws it as it is, whichever font the painter was opened with.
QFont completedFont(const QFont& font, const QFont& base);

/// Device pixels per pixel of `painter` when it maps whole pixels onto whole device pixels
/// (a whole-number scale and a whole-pixel shift), else 0: only then do cached pictures
/// and the shortcuts below land exactly where direct drawing would.
double wholePixelScale(const QPainter& painter);

/// Whether `drawStraightLine` reproduces drawLine with the painter's current pen: a solid
/// pen one pixel wide or cosmetic, no antialiasing, a whole-pixel transform.
bool canFillStraightLines(const QPainter& painter);
/// The pixels drawLine(x1, y1, x2, y2) covers for a horizontal or vertical line (both end
/// pixels included), filled as one rectangle in the pen's colour: the line stroker blends
/// pixel by pixel, a rectangle fill one row at a time.
void drawStraightLine(QPainter& painter, int x1, int y1, int x2, int y2);
