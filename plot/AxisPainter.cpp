#include "AxisPainter.h"

#include "XYAxis.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
/// One of the two label fonts as the painter uses it.
struct LabelFont
{
    /// Set on the painter before each label of this kind.
    QFont font;
    /// What the painter made of it: the label cache is valid for this font.
    QFont resolved;
    QFontMetrics metrics;
};

/// `font`, taking what it leaves unset from `base` as a widget's painter would from the
/// widget (also on a painter that was not opened on one), set on the painter and measured
/// there.
LabelFont labelFont(QPainter& painter, const QFont& font, const QFont& base)
{
    const QFont completed = completedFont(font, base);
    painter.setFont(completed);
    return {completed, painter.font(), painter.fontMetrics()};
}

constexpr int TickLength = 5;
constexpr int MajorPointSize = 14;
constexpr int MinorPixelSize = 12;
} // namespace

void AxisPainter::paint(QPainter& painter, const XYAxis& axis)
{
    const bool bottom = axis.position == XYAxis::BottomAxis;
    if (!bottom && axis.position != XYAxis::LeftAxis)
        return;
    const QRect& rect = axis.pxRect;
    const QVector<int>& ticks = axis.tickPx;
    const QVector<QString>& labels = axis.tickLabels;

    painter.save();
    LabelCache& cache = m_cache;
    const bool cached = cache.enabled && painter.device() && wholePixelScale(painter) > 0.0;
    const bool fillLines = cached && canFillStraightLines(painter);
    const auto line = [&painter, fillLines](const QPoint& from, const QPoint& to) {
        if (fillLines)
            drawStraightLine(painter, from.x(), from.y(), to.x(), to.y());
        else
            painter.drawLine(from, to);
    };
    if (bottom)
        line(rect.topLeft(), rect.topRight());
    else
        line(rect.topRight(), rect.bottomRight());
    // Two fonts serve every label; their metrics are taken once per paint, not per tick.
    QFont major;
    major.setPointSize(MajorPointSize);
    QFont minor;
    minor.setPixelSize(MinorPixelSize);
    const QFont base = painter.font();
    const LabelFont majorFont = labelFont(painter, major, base);
    const LabelFont minorFont = labelFont(painter, minor, base);

    // Labels change with the range, not with the paint: lay them out once.
    if (cached) {
        const int dpi = painter.device()->logicalDpiY();
        if (cache.labels != labels || cache.majorFont != majorFont.resolved ||
            cache.minorFont != minorFont.resolved || cache.dpi != dpi) {
            cache.labels = labels;
            cache.majorFont = majorFont.resolved;
            cache.minorFont = minorFont.resolved;
            cache.dpi = dpi;
            cache.widths.clear();
            cache.layouts.clear();
            for (const QString& label : labels) {
                const LabelFont& kind = axis.isMajor(label) ? majorFont : minorFont;
                cache.widths.append(kind.metrics.boundingRect(label).width());
                cache.layouts.append(layOutLabel(label, kind.resolved, painter.device()));
            }
        }
    }

    for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
        const QString& label = labels.at(i);
        const LabelFont& kind = axis.isMajor(label) ? majorFont : minorFont;
        painter.setFont(kind.font);
        const int labelWidth =
            cached ? cache.widths.at(i) : kind.metrics.boundingRect(label).width();
        const int t = ticks.at(i);
        QPoint baseline;
        if (bottom) {
            const int top = rect.top();
            line(QPoint(t, top), QPoint(t, top + TickLength));
            baseline = QPoint(t - labelWidth / 2, top + TickLength + kind.metrics.height());
        } else {
            const int right = rect.right();
            line(QPoint(right, t), QPoint(right - TickLength, t));
            baseline = QPoint(right - labelWidth - TickLength, t + kind.metrics.height() / 2);
        }
        if (cached)
            drawLabel(painter, baseline, cache.layouts.at(i));
        else
            painter.drawText(baseline, label);
    }
    painter.restore();
}

// The model's painting entry points live here, beside the painter, so that the model's
// library needs no GUI module.
void XYAxis::drawAxis(QPainter* painter) const
{
    if (!m_painter)
        m_painter = std::make_shared<AxisPainter>();
    m_painter->paint(*painter, *this);
}

void XYAxis::setLabelCacheEnabled(bool enabled)
{
    m_painter = std::make_shared<AxisPainter>(enabled);
}
