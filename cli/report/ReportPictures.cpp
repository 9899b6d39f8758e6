#include "ReportPictures.h"

#include "AreaPalette.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace report::pictures {

namespace {

const QColor kBackground(255, 255, 255);
const QColor kGridColour(0, 0, 0, 40);
const QColor kAxisColour(0, 0, 0, 120);
const QColor kBarColour(40, 110, 170);
const QColor kStripBackground(238, 238, 238);

/// Density ramp, from few to many targets per cell.
const QColor kRamp[] = {QColor(68, 1, 84), QColor(59, 82, 139), QColor(33, 145, 140),
                        QColor(94, 201, 98), QColor(253, 231, 37)};
const QColor kTrackColours[SessionAccumulator::kTrackTargets] = {
    QColor(220, 20, 60), QColor(255, 140, 0), QColor(0, 128, 0),    QColor(30, 144, 255),
    QColor(148, 0, 211), QColor(139, 69, 19), QColor(255, 20, 147), QColor(0, 0, 0)};
const QColor kEventColours[kEventRows] = {QColor(200, 30, 30), QColor(230, 120, 0),
                                          QColor(30, 120, 200), QColor(120, 60, 160),
                                          QColor(0, 140, 90)};

constexpr int kMapWidthPx = 640;
constexpr int kCssDpi = 96;
constexpr int kCellsPerMetre = 10;
constexpr int kScaleWidthPx = 256;
constexpr int kScaleHeightPx = 14;
constexpr int kStripWidth = 800;
constexpr int kStripHeight = 28;
constexpr int kChartHeight = 120;
constexpr int kEventRowHeight = 14;

QColor ramp(double t)
{
    t = std::clamp(t, 0.0, 1.0) * (std::size(kRamp) - 1);
    const int i = std::min(int(t), int(std::size(kRamp)) - 2);
    const double f = t - i;
    const QColor& a = kRamp[i];
    const QColor& b = kRamp[i + 1];
    return QColor(int(a.red() + (b.red() - a.red()) * f),
                  int(a.green() + (b.green() - a.green()) * f),
                  int(a.blue() + (b.blue() - a.blue()) * f));
}

/// The grid bytes of `plane`'s cells: first and one past the last, per axis.
struct CellRange
{
    int x0, x1, y0, y1;
};

CellRange cells(const Plane& plane)
{
    const auto byteOf = [](double metres) {
        return std::clamp(int(std::lround(metres * kCellsPerMetre)), -128, 128);
    };
    return {byteOf(plane.xMin), byteOf(plane.xMax), byteOf(plane.yMin), byteOf(plane.yMax)};
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// Paints into an SVG document of `width` × `height`.
template <typename Paint> QByteArray svg(int width, int height, Paint paint)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setResolution(kCssDpi); // so that the document's size is its size in CSS pixels
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    QPainter painter(&generator);
    painter.fillRect(QRect(0, 0, width, height), kStripBackground);
    paint(painter);
    painter.end();
    return bytes;
}

} // namespace

QColor areaColour(int type)
{
    return QColor::fromRgba(palette::withAlpha(palette::areaFill(type), palette::kAreaAlpha));
}

QColor occupiedColour()
{
    return QColor::fromRgba(palette::withAlpha(palette::kOccupiedArea, palette::kOccupiedAlpha));
}

quint32 densityPeak(const SessionAccumulator& session, const Plane& plane)
{
    const CellRange c = cells(plane);
    quint32 peak = 0;
    for (int x = c.x0; x < c.x1; ++x)
        for (int y = c.y0; y < c.y1; ++y)
            peak = std::max(peak, session.density(x, y));
    return peak;
}

qint64 outsidePlane(const SessionAccumulator& session, const Plane& plane)
{
    const CellRange c = cells(plane);
    qint64 inside = 0;
    for (int x = c.x0; x < c.x1; ++x)
        for (int y = c.y0; y < c.y1; ++y)
            inside += session.density(x, y);
    return session.targetsSeen() - inside;
}

QByteArray densityPng(const SessionAccumulator& session, const Plane& plane, bool tracks)
{
    const CellRange c = cells(plane);
    const int columns = std::max(1, c.x1 - c.x0);
    const int rows = std::max(1, c.y1 - c.y0);
    const int cellPx = std::max(1, kMapWidthPx / columns);
    QImage image(columns * cellPx, rows * cellPx, QImage::Format_RGB32);
    image.fill(kBackground);
    const quint32 peak = densityPeak(session, plane);
    const double scale = peak > 0 ? std::log1p(double(peak)) : 1.0;

    QPainter painter(&image);
    for (int x = c.x0; x < c.x1; ++x) {
        for (int y = c.y0; y < c.y1; ++y) {
            const quint32 n = session.density(x, y);
            if (n == 0)
                continue;
            // The cell of byte y spans y .. y + 0.1 m; y grows upwards on the plane.
            const QRect cell((x - c.x0) * cellPx, (c.y1 - 1 - y) * cellPx, cellPx, cellPx);
            painter.fillRect(cell, ramp(std::log1p(double(n)) / scale));
        }
    }
    const auto px = [&](double xm) { return (xm * kCellsPerMetre - c.x0) * cellPx; };
    const auto py = [&](double ym) { return (c.y1 - ym * kCellsPerMetre) * cellPx; };
    painter.setPen(QPen(kGridColour, 1));
    for (int m = int(std::ceil(plane.xMin)); m <= int(std::floor(plane.xMax)); ++m)
        painter.drawLine(QPointF(px(m), 0), QPointF(px(m), image.height()));
    for (int m = int(std::ceil(plane.yMin)); m <= int(std::floor(plane.yMax)); ++m)
        painter.drawLine(QPointF(0, py(m)), QPointF(image.width(), py(m)));
    painter.setPen(QPen(kAxisColour, 1));
    painter.drawLine(QPointF(px(0), 0), QPointF(px(0), image.height()));

    painter.setRenderHint(QPainter::Antialiasing);
    for (const AreaState& area : session.areas()) {
        if (area.status == AreaState::Status::Unknown)
            continue;
        const QRectF r = area.rect.normalized();
        const QRectF onImage(QPointF(px(r.left()), py(r.bottom())),
                             QPointF(px(r.right()), py(r.top())));
        QColor edge = areaColour(area.type);
        edge.setAlpha(255);
        if (area.status == AreaState::Status::Active) {
            painter.fillRect(onImage, areaColour(area.type));
            painter.setPen(QPen(edge, 2));
        } else {
            painter.setPen(QPen(edge, 2, Qt::DashLine));
        }
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(onImage);
    }
    if (tracks) {
        const auto& all = session.tracks();
        for (int i = 0; i < int(all.size()); ++i) {
            const auto& track = all[std::size_t(i)];
            painter.setPen(QPen(kTrackColours[i], 1.2));
            QPainterPath path;
            qint64 previous = -1;
            qint64 step = 0;
            for (std::size_t k = 0; k < track.size(); ++k) {
                const QPointF p(px(track[k].at.x()), py(track[k].at.y()));
                if (k > 0 && step == 0)
                    step = track[k].report - previous;
                // A report without this target breaks the line.
                if (previous < 0 || track[k].report - previous > step)
                    path.moveTo(p);
                else
                    path.lineTo(p);
                previous = track[k].report;
            }
            painter.drawPath(path);
        }
    }
    painter.end();
    return png(image);
}

QByteArray scalePng()
{
    QImage image(kScaleWidthPx, kScaleHeightPx, QImage::Format_RGB32);
    for (int x = 0; x < kScaleWidthPx; ++x) {
        const QRgb rgb = ramp(double(x) / (kScaleWidthPx - 1)).rgb();
        for (int y = 0; y < kScaleHeightPx; ++y)
            image.setPixel(x, y, rgb);
    }
    return png(image);
}

QByteArray occupancySvg(const SessionAccumulator& session, int index)
{
    const TimeBins& bins = session.timeline();
    return svg(kStripWidth, kStripHeight, [&](QPainter& painter) {
        const int used = std::max(1, bins.used());
        const double w = double(kStripWidth) / used;
        QColor colour = occupiedColour();
        for (int i = 0; i < used; ++i) {
            const double share =
                bins.value(SessionAccumulator::OccupiedArea1 + index, i) / double(bins.widthMs());
            if (share <= 0)
                continue;
            colour.setAlphaF(std::clamp(0.15 + 0.85 * share, 0.0, 1.0));
            painter.fillRect(QRectF(i * w, 0, w, kStripHeight), colour);
        }
    });
}

namespace {

QByteArray bars(const SessionAccumulator& session, int channel, double perBin, double top)
{
    const TimeBins& bins = session.timeline();
    return svg(kStripWidth, kChartHeight, [&](QPainter& painter) {
        const int used = std::max(1, bins.used());
        const double w = double(kStripWidth) / used;
        painter.setPen(QPen(kGridColour, 1));
        for (int q = 1; q < 4; ++q)
            painter.drawLine(QPointF(0, kChartHeight * q / 4.0),
                             QPointF(kStripWidth, kChartHeight * q / 4.0));
        if (top <= 0)
            return;
        for (int i = 0; i < used; ++i) {
            const double v = bins.value(channel, i) * perBin;
            const double h = std::min(1.0, v / top) * kChartHeight;
            if (h > 0)
                painter.fillRect(QRectF(i * w, kChartHeight - h, w, h), kBarColour);
        }
    });
}

} // namespace

QByteArray targetCountSvg(const SessionAccumulator& session)
{
    return bars(session, SessionAccumulator::TargetMax, 1.0, session.mostTargets());
}

QByteArray reportRateSvg(const SessionAccumulator& session, double top)
{
    return bars(session, SessionAccumulator::Reports, 1000.0 / double(session.timeline().widthMs()),
                top);
}

QColor eventColour(int row)
{
    return kEventColours[row];
}

QByteArray eventsSvg(const SessionAccumulator& session)
{
    const TimeBins& bins = session.timeline();
    const int channels[kEventRows] = {SessionAccumulator::EventChecksum,
                                      SessionAccumulator::EventUnreadable,
                                      SessionAccumulator::EventPort, SessionAccumulator::EventBaud,
                                      SessionAccumulator::EventAreaCommand};
    return svg(kStripWidth, kEventRows * kEventRowHeight, [&](QPainter& painter) {
        const int used = std::max(1, bins.used());
        const double w = double(kStripWidth) / used;
        for (int row = 0; row < kEventRows; ++row) {
            for (int i = 0; i < used; ++i) {
                if (bins.value(channels[row], i) <= 0)
                    continue;
                // At least two units wide, so that a single event stays visible.
                painter.fillRect(
                    QRectF(i * w, row * kEventRowHeight + 2, std::max(w, 2.0), kEventRowHeight - 4),
                    kEventColours[row]);
            }
        }
    });
}

} // namespace report::pictures
