#include "ChartFrame.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace report::chart {

namespace {

constexpr int kCssDpi = 96;
constexpr int kDotsPerMetreAtCssDpi = 3780;
constexpr int kTitlePx = 13;
constexpr int kTitleHeight = 24;
constexpr int kLeft = 64;
constexpr int kRight = 20;
constexpr int kTickLength = 4;
constexpr int kAxisRowHeight = 14;
constexpr int kCaptionHeight = 18;
constexpr int kLegendRowHeight = 18;
constexpr int kBottomPad = 6;
constexpr int kSwatchWidth = 14;
constexpr int kSwatchHeight = 10;
constexpr int kLegendGap = 16;
/// Room a time label needs on the axis, so that neighbours never touch.
constexpr int kPxPerTimeTick = 96;

const QColor kBackground(255, 255, 255);
const QColor kPlotEdge(0, 0, 0, 140);
const QColor kGrid(0, 0, 0, 36);
const QColor kMuted(90, 90, 90);

/// Draws `text` centred on `x`, kept inside the picture.
void centred(QPainter& painter, const Frame& frame, double x, double baseline, const QString& text,
             int pixelSize, const QColor& colour)
{
    const double w = textWidth(text, pixelSize);
    const double left = std::clamp(x - w / 2, 1.0, std::max(1.0, frame.size.width() - w - 1));
    drawText(painter, frame, QPointF(left, baseline), text, pixelSize, colour);
}

} // namespace

QFont font(int pixelSize)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    // Glyph positions from the font's own metrics, not a screen's hinting.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double textWidth(const QString& text, int pixelSize)
{
    return QFontMetricsF(font(pixelSize)).horizontalAdvance(text);
}

QByteArray png(const Picture& picture)
{
    // Opaque from the start: the PNG is written as painted, with no conversion, which Qt
    // would spread over its thread pool.
    QImage image(picture.size, QImage::Format_RGB32);
    image.setDotsPerMeterX(kDotsPerMetreAtCssDpi);
    image.setDotsPerMeterY(kDotsPerMetreAtCssDpi);
    image.fill(kBackground);
    {
        QPainter painter(&image);
        picture.paint(painter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray svg(const Picture& picture, const QString& title)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setResolution(kCssDpi); // so that the document's size is its size in CSS pixels
    generator.setSize(picture.size);
    generator.setViewBox(QRect(QPoint(0, 0), picture.size));
    generator.setTitle(title);
    {
        QPainter painter(&generator);
        picture.paint(painter);
    }
    return bytes;
}

Frame frame(QSize plotSize, int axisRows, int legendRows, bool texts, int extraLeft, int extraRight)
{
    Frame f;
    f.texts = texts;
    const int left = kLeft + std::max(0, extraLeft);
    f.plot = QRectF(left, kTitleHeight, plotSize.width(), plotSize.height());
    const double legendTop =
        f.plot.bottom() + kTickLength + axisRows * kAxisRowHeight + kCaptionHeight;
    f.legend = QRectF(left, legendTop, plotSize.width(), legendRows * kLegendRowHeight);
    f.size = QSize(left + plotSize.width() + kRight + std::max(0, extraRight),
                   int(std::ceil(f.legend.bottom())) + kBottomPad);
    return f;
}

void drawBackground(QPainter& painter, const Frame& frame, const QString& title)
{
    painter.fillRect(QRect(QPoint(0, 0), frame.size), kBackground);
    drawText(painter, frame, QPointF(8, kTitleHeight - 8), title, kTitlePx);
}

double timeX(const Frame& frame, qint64 fromMs, qint64 toMs, qint64 ms)
{
    const double span = double(std::max<qint64>(1, toMs - fromMs));
    return frame.plot.left() + double(ms - fromMs) / span * frame.plot.width();
}

TimeTicks drawTimeAxis(QPainter& painter, const Frame& frame, qint64 fromMs, qint64 toMs,
                       const QTimeZone& zone, const QString& caption)
{
    const int most = std::max(2, int(frame.plot.width()) / kPxPerTimeTick);
    const TimeTicks ticks = timeTicks(fromMs, toMs, zone, most);
    painter.save();
    const double bottom = frame.plot.bottom();
    int previousOffset = ticks.ticks.empty() ? 0 : ticks.ticks.front().offsetSeconds;
    for (const TimeTick& tick : ticks.ticks) {
        const double x = timeX(frame, fromMs, toMs, tick.utcMs);
        painter.setPen(QPen(kGrid, 1));
        painter.drawLine(QPointF(x, frame.plot.top()), QPointF(x, bottom));
        painter.setPen(QPen(kPlotEdge, 1));
        painter.drawLine(QPointF(x, bottom), QPointF(x, bottom + kTickLength));
        QString first = tick.time;
        QString second = tick.date;
        if (first.isEmpty())
            std::swap(first, second);
        // A change of offset shows where it happens, on the tick after it.
        if (second.isEmpty() && tick.offsetSeconds != previousOffset)
            second = offsetText(tick.offsetSeconds);
        previousOffset = tick.offsetSeconds;
        centred(painter, frame, x, bottom + kTickLength + kAxisRowHeight - 3, first, 11,
                QColor(34, 34, 34));
        if (!second.isEmpty())
            centred(painter, frame, x, bottom + kTickLength + 2 * kAxisRowHeight - 3, second, 10,
                    kMuted);
    }
    painter.setPen(QPen(kPlotEdge, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame.plot);
    painter.restore();
    centred(painter, frame, frame.plot.center().x(), frame.legend.top() - 5,
            QStringLiteral("%1 (%2)").arg(caption, ticks.zoneText()), 11, kMuted);
    return ticks;
}

std::vector<double> valueTicks(double top, int maxTicks)
{
    if (!(top > 0) || !std::isfinite(top))
        return {0.0, 1.0};
    maxTicks = std::max(1, maxTicks);
    double magnitude = std::pow(10.0, std::floor(std::log10(top / maxTicks)));
    double step = magnitude;
    for (const double f : {1.0, 2.0, 5.0, 10.0}) {
        step = f * magnitude;
        if (std::ceil(top / step - 1e-9) <= maxTicks)
            break;
    }
    const int count = int(std::ceil(top / step - 1e-9));
    std::vector<double> ticks;
    for (int i = 0; i <= count; ++i)
        ticks.push_back(i * step);
    return ticks;
}

void drawValueAxis(QPainter& painter, const Frame& frame, const std::vector<double>& ticks,
                   const QString& unit, Side side)
{
    if (ticks.size() < 2)
        return;
    const double top = ticks.back();
    const bool left = side == Side::Left;
    const double edge = left ? frame.plot.left() : frame.plot.right();
    const double outward = left ? -kTickLength : kTickLength;
    for (const double v : ticks) {
        const double y = frame.plot.bottom() - v / top * frame.plot.height();
        if (left) {
            painter.setPen(QPen(kGrid, 1));
            painter.drawLine(QPointF(frame.plot.left(), y), QPointF(frame.plot.right(), y));
        }
        painter.setPen(QPen(kPlotEdge, 1));
        painter.drawLine(QPointF(edge + outward, y), QPointF(edge, y));
        const QString label = QString::number(v, 'g', 6) + unit;
        const double x = left ? edge - kTickLength - 2 - textWidth(label) : edge + kTickLength + 2;
        drawText(painter, frame, QPointF(x, y + 4), label);
    }
}

void drawRowLabels(QPainter& painter, const Frame& frame, const std::vector<QString>& labels)
{
    if (labels.empty())
        return;
    const double h = frame.plot.height() / double(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const double y = frame.plot.top() + h * (double(i) + 0.5) + 4;
        drawText(painter, frame, QPointF(frame.plot.left() - 4 - textWidth(labels[i], 10), y),
                 labels[i], 10);
    }
}

void drawColumnLabels(QPainter& painter, const Frame& frame, const std::vector<QString>& labels,
                      const QString& caption)
{
    if (!labels.empty()) {
        const double w = frame.plot.width() / double(labels.size());
        const double bottom = frame.plot.bottom();
        painter.save();
        painter.setPen(QPen(kPlotEdge, 1));
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (labels[i].isEmpty())
                continue;
            const double x = frame.plot.left() + w * (double(i) + 0.5);
            painter.drawLine(QPointF(x, bottom), QPointF(x, bottom + kTickLength));
            centred(painter, frame, x, bottom + kTickLength + kAxisRowHeight - 3, labels[i], 11,
                    QColor(34, 34, 34));
        }
        painter.restore();
    }
    centred(painter, frame, frame.plot.center().x(), frame.legend.top() - 5, caption, 11, kMuted);
}

void drawLegend(QPainter& painter, const Frame& frame, const std::vector<LegendEntry>& entries)
{
    double x = frame.legend.left();
    double y = frame.legend.top();
    painter.save();
    for (const LegendEntry& e : entries) {
        const double w = kSwatchWidth + 4 + textWidth(e.text) + kLegendGap;
        if (x > frame.legend.left() && x + w > frame.legend.right() + kRight) {
            x = frame.legend.left();
            y += kLegendRowHeight;
        }
        const QRectF swatch(x, y + 3, kSwatchWidth, kSwatchHeight);
        painter.setBrush(Qt::NoBrush);
        switch (e.mark) {
        case LegendEntry::Mark::Fill:
            painter.fillRect(swatch, e.colour);
            break;
        case LegendEntry::Mark::EdgedFill:
            painter.fillRect(swatch, e.colour);
            painter.setPen(QPen(kPlotEdge, 1));
            painter.drawRect(swatch);
            break;
        case LegendEntry::Mark::Line:
        case LegendEntry::Mark::DashedLine:
            painter.setPen(QPen(e.colour, 2,
                                e.mark == LegendEntry::Mark::Line ? Qt::SolidLine : Qt::DashLine));
            painter.drawLine(QPointF(swatch.left(), swatch.center().y()),
                             QPointF(swatch.right(), swatch.center().y()));
            break;
        case LegendEntry::Mark::Outline:
        case LegendEntry::Mark::DashedOutline:
            painter.setPen(QPen(
                e.colour, 2, e.mark == LegendEntry::Mark::Outline ? Qt::SolidLine : Qt::DashLine));
            painter.drawRect(swatch.adjusted(1, 1, -1, -1));
            break;
        }
        drawText(painter, frame, QPointF(x + kSwatchWidth + 4, y + kSwatchHeight + 2), e.text);
        x += w;
    }
    painter.restore();
}

void drawText(QPainter& painter, const Frame& frame, QPointF at, const QString& text, int pixelSize,
              const QColor& colour)
{
    if (!frame.texts || text.isEmpty())
        return;
    painter.save();
    painter.setFont(font(pixelSize));
    painter.setPen(colour);
    painter.drawText(at, text);
    painter.restore();
}

} // namespace report::chart
