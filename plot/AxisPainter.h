#pragma once

#include "PaintPieces.h"

#include <QFont>
#include <QString>
#include <QVector>

class QPainter;
class XYAxis;

/// Paints one axis where its model put the ticks: a line along the edge of its rectangle
/// that faces the plot (the top of a bottom axis, the right of a left axis), a 5 px mark per
/// tick pointing away from the plot and each label beyond its mark, major labels 14 pt and
/// the others 12 px, all in the painter's current pen. Positions other than left and bottom
/// paint nothing. The painter's state is the same afterwards.
///
/// With its label cache on (the default), it keeps each label's width and layout from one
/// paint to the next while the labels, fonts and device stay the same; the pixels are those
/// of drawing afresh either way.
class AxisPainter
{
public:
    explicit AxisPainter(bool labelCacheEnabled = true) { m_cache.enabled = labelCacheEnabled; }

    void paint(QPainter& painter, const XYAxis& axis);

private:
    /// Width and layout of each tick label, made by the paint that first needed them.
    struct LabelCache
    {
        bool enabled = true;
        QVector<QString> labels;
        QFont majorFont;
        QFont minorFont;
        int dpi = 0;
        QVector<int> widths;
        QVector<LabelLayout> layouts;
    };
    LabelCache m_cache;
};
