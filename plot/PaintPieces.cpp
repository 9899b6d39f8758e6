#include "PaintPieces.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <QTransform>
#include <QtMath>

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

namespace {

QImage transparentImage(const QSize& size, QPaintDevice* device)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The same resolution as the device, so that the font has the same pixel size.
    constexpr double InchesPerMetre = 1.0 / 0.0254;
    image.setDotsPerMeterX(qRound(device->logicalDpiX() * InchesPerMetre));
    image.setDotsPerMeterY(qRound(device->logicalDpiY() * InchesPerMetre));
    image.fill(Qt::transparent);
    return image;
}

/// Smallest rectangle holding every pixel of `image` that is not fully transparent.
QRect opaqueBounds(const QImage& image)
{
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) == 0)
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

LabelPicture pictureOf(const QString& text, const LabelLayout& layout, const QFont& font,
                       QPaintDevice* device, const QColor& colour)
{
    LabelPicture picture;
    const QFontMetrics metrics(font, device);
    // Room for any overhang of the glyphs beyond their advances.
    const int margin = metrics.height();
    const QSize size(metrics.horizontalAdvance(text) + 2 * margin, 3 * metrics.height());
    const QPoint baseline(margin, metrics.height() + qCeil(layout.ascent));

    QImage whole = transparentImage(size, device);
    {
        QPainter painter(&whole);
        painter.setFont(font);
        painter.setPen(colour);
        drawLabel(painter, baseline, layout);
    }

    // Each glyph alone; a pixel any two of them touch would blend differently from a
    // picture of both.
    QTextLayout lines(text, font, device);
    lines.beginLayout();
    lines.createLine();
    lines.endLayout();
    QImage single = transparentImage(size, device);
    QImage together = transparentImage(size, device);
    QVector<bool> touched(size.width() * size.height(), false);
    const QPointF origin(baseline.x(), baseline.y() - layout.ascent);
    const QList<QGlyphRun> runs = lines.glyphRuns();
    for (const QGlyphRun& run : runs) {
        const QVector<quint32> glyphs = run.glyphIndexes();
        const QVector<QPointF> positions = run.positions();
        for (int g = 0; g < glyphs.size() && g < positions.size(); ++g) {
            QGlyphRun one = run;
            one.setGlyphIndexes({glyphs.at(g)});
            one.setPositions({positions.at(g)});
            single.fill(Qt::transparent);
            {
                QPainter painter(&single);
                painter.setPen(colour);
                painter.drawGlyphRun(origin, one);
            }
            for (int y = 0; y < size.height(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(single.constScanLine(y));
                auto* sum = reinterpret_cast<QRgb*>(together.scanLine(y));
                for (int x = 0; x < size.width(); ++x) {
                    if (row[x] == 0)
                        continue;
                    bool& seen = touched[y * size.width() + x];
                    if (seen)
                        return picture;
                    seen = true;
                    sum[x] = row[x];
                }
            }
        }
    }
    if (together != whole)
        return picture;

    const QRect bounds = opaqueBounds(whole);
    // Nothing to draw, or ink at the border: the picture may have cut some off.
    if (bounds.isNull() || bounds.left() == 0 || bounds.top() == 0 ||
        bounds.right() == size.width() - 1 || bounds.bottom() == size.height() - 1)
        return picture;
    picture.image = whole.copy(bounds);
    picture.offset = bounds.topLeft() - baseline;
    picture.exact = true;
    return picture;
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
