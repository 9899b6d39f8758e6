#include "PaintPieces.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTransform>

#include <cmath>

LabelLayout layOutLabel(const QString& text, const QFont& font, QPaintDevice* device)
{
    LabelLayout layout;
    layout.text.setText(text);
    layout.text.setTextFormat(Qt::PlainText);
    layout.text.prepare(QTransform(), font);
    // A fallback font (Chinese glyphs in a Latin font) can make the line taller than the
    // font itself; the line's own ascent puts the baseline where drawText puts it. Text
    // the font covers by itself has the font's ascent, without a second layout.
    const QFontMetricsF metrics(font, device);
    bool ownGlyphs = true;
    for (const QChar c : text)
        ownGlyphs = ownGlyphs && metrics.inFont(c) && !c.isSurrogate();
    if (ownGlyphs) {
        layout.ascent = metrics.ascent();
        return layout;
    }
    QTextLayout line(text, font, device);
    line.beginLayout();
    const QTextLine first = line.createLine();
    line.endLayout();
    layout.ascent = first.isValid() ? first.ascent() : metrics.ascent();
    return layout;
}

void drawLabel(QPainter& painter, const QPoint& baseline, const LabelLayout& layout)
{
    painter.drawStaticText(QPointF(baseline.x(), baseline.y() - layout.ascent), layout.text);
}

QFont completedFont(const QFont& font, const QFont& base)
{
    QFont whole = font.resolve(base);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    whole.setResolveMask(QFont::AllPropertiesResolved);
#else
    whole.resolve(QFont::AllPropertiesResolved);
#endif
    return whole;
}

double wholePixelScale(const QPainter& painter)
{
    const QTransform t = painter.deviceTransform();
    const double scale = t.m11();
    if (t.type() > QTransform::TxScale || scale != t.m22() || scale < 1.0 ||
        scale != std::round(scale))
        return 0.0;
    if (t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()))
        return 0.0;
    return scale;
}

bool canFillStraightLines(const QPainter& painter)
{
    const QPen& pen = painter.pen();
    return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern &&
           (pen.widthF() == 1.0 || pen.widthF() == 0.0) &&
           !painter.testRenderHint(QPainter::Antialiasing) &&
           painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
           wholePixelScale(painter) == 1.0;
}

void drawStraightLine(QPainter& painter, int x1, int y1, int x2, int y2)
{
    painter.fillRect(QRect(QPoint(qMin(x1, x2), qMin(y1, y2)), QPoint(qMax(x1, x2), qMax(y1, y2))),
                     painter.pen().color());
}
