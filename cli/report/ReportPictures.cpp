#include "ReportPictures.h"

#include "AreaPalette.h"
#include "ModuleFacts.h"

#include <QDate>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <set>

namespace report::pictures {

namespace {

/// A text to draw once the shapes under it are drawn.
struct Label
{
    QPointF at;
    QString text;
    QColor colour;
};

const QColor kBackground(255, 255, 255);
const QColor kGridColour(0, 0, 0, 40);
const QColor kAxisColour(0, 0, 0, 120);
const QColor kBarColour(40, 110, 170);
const QColor kStripBackground(238, 238, 238);
const QColor kLabelGround(255, 255, 255, 210);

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
constexpr int kCellsPerMetre = 10;
constexpr int kScaleWidthPx = 160;
constexpr int kScaleHeightPx = 10;
constexpr int kStripWidth = 800;
constexpr int kStripHeight = 48;
constexpr int kChartHeight = 120;
constexpr int kEventRowHeight = 14;
constexpr int kLabelPx = 11;
constexpr int kMostMetreLabels = 8;

constexpr int kHoursPerDay = 24;
constexpr int kHourLabelStep = 2;
constexpr int kCellWidth = 22;
constexpr int kCellHeight = 16;
/// Room for a day's date left of the strip, beyond the frame's own margin.
constexpr int kDayLabelRoom = 16;
constexpr int kShadeSteps = 5;
const QColor kNoData(221, 221, 221);
const QColor kCellEdge(255, 255, 255);

constexpr int kHealthHeight = 160;
/// Room for the failure percentages right of the plot.
constexpr int kPercentRoom = 36;
constexpr int kGapBand = 6;
constexpr double kMostPercent = 100.0;
const QColor kRateColour(31, 95, 191);
const QColor kFailureColour(192, 57, 43);
const QColor kGapColour(230, 126, 34);
const QColor kBreakColour(136, 136, 136);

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

QString typeName(int type, Language l)
{
    return text(type == facts::AreaDetection ? Text::AreaDetection : Text::AreaExclusion, l);
}

QString areaName(int index, Language l)
{
    return text(Text::Area, l) + QStringLiteral(" %1").arg(index + 1);
}

/// A whole metre step that gives at most a handful of labels over `span` metres.
int metreStep(double span)
{
    for (const int step : {1, 2, 5, 10})
        if (span / step <= kMostMetreLabels)
            return step;
    return 20;
}

/// The span of the session's time bins, [from, to].
std::pair<qint64, qint64> timeSpan(const TimeBins& bins)
{
    const qint64 from = bins.startMs();
    return {from, from + qint64(std::max(1, bins.used())) * bins.widthMs()};
}

/// A bar chart of one channel of the time bins, `perBin` × value up to the axis top.
chart::Picture bars(const SessionAccumulator& session, int channel, double perBin, double top,
                    const QString& title, const QString& unit, const QString& series,
                    const Options& options)
{
    const chart::Frame f = chart::frame(QSize(kStripWidth, kChartHeight), 2, 1, options.texts);
    const Language l = options.language;
    return {f.size, [&session, channel, perBin, top, title, unit, series, options, f,
                     l](QPainter& painter) {
                chart::drawBackground(painter, f, title);
                painter.fillRect(f.plot, kStripBackground);
                const std::vector<double> ticks = chart::valueTicks(top, 4);
                chart::drawValueAxis(painter, f, ticks, unit);
                const TimeBins& bins = session.timeline();
                const auto [from, to] = timeSpan(bins);
                const int used = std::max(1, bins.used());
                const double w = f.plot.width() / used;
                const double axisTop = ticks.back();
                for (int i = 0; i < bins.used(); ++i) {
                    const double v = bins.value(channel, i) * perBin;
                    const double h = std::min(1.0, v / axisTop) * f.plot.height();
                    if (h > 0)
                        painter.fillRect(QRectF(f.plot.left() + i * w, f.plot.bottom() - h, w, h),
                                         kBarColour);
                }
                chart::drawTimeAxis(painter, f, from, to, options.zone, text(Text::Time, l));
                chart::drawLegend(painter, f, {{kBarColour, series}});
            }};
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

QColor densityColour(quint32 count, quint32 peak, DensityScale scale)
{
    if (count == 0 || peak == 0)
        return kBackground;
    const double t = scale == DensityScale::Log
                         ? std::log1p(double(count)) / std::log1p(double(peak))
                         : double(count) / double(peak);
    return ramp(t);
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

chart::Picture density(const SessionAccumulator& session, const Options& options)
{
    const Plane plane = options.plane;
    const CellRange c = cells(plane);
    const int columns = std::max(1, c.x1 - c.x0);
    const int rows = std::max(1, c.y1 - c.y0);
    const int cellPx = std::max(1, kMapWidthPx / columns);
    const int legendRows = options.tracks ? 3 : 2;
    const chart::Frame f =
        chart::frame(QSize(columns * cellPx, rows * cellPx), 1, legendRows, options.texts);
    const Language l = options.language;

    // The cells at the plot's size, so that the SVG embeds them unscaled and sharp.
    const quint32 peak = densityPeak(session, plane);
    QImage cellImage(columns * cellPx, rows * cellPx, QImage::Format_RGB32);
    cellImage.fill(kBackground);
    {
        QPainter painter(&cellImage);
        for (int x = c.x0; x < c.x1; ++x) {
            for (int y = c.y0; y < c.y1; ++y) {
                const quint32 n = session.density(x, y);
                if (n == 0)
                    continue;
                // The cell of byte y spans y .. y + 0.1 m; y grows upwards on the plane.
                painter.fillRect(
                    QRect((x - c.x0) * cellPx, (c.y1 - 1 - y) * cellPx, cellPx, cellPx),
                    densityColour(n, peak, options.scale));
            }
        }
    }

    return {
        f.size, [&session, options, f, l, c, cellPx, cellImage, peak](QPainter& painter) {
            chart::drawBackground(painter, f, text(Text::WhereCaption, l));
            painter.drawImage(f.plot.topLeft(), cellImage);
            const auto px = [&](double xm) {
                return f.plot.left() + (xm * kCellsPerMetre - c.x0) * cellPx;
            };
            const auto py = [&](double ym) {
                return f.plot.top() + (c.y1 - ym * kCellsPerMetre) * cellPx;
            };
            const Plane& plane = options.plane;
            painter.setPen(QPen(kGridColour, 1));
            for (int m = int(std::ceil(plane.xMin)); m <= int(std::floor(plane.xMax)); ++m)
                painter.drawLine(QPointF(px(m), f.plot.top()), QPointF(px(m), f.plot.bottom()));
            for (int m = int(std::ceil(plane.yMin)); m <= int(std::floor(plane.yMax)); ++m)
                painter.drawLine(QPointF(f.plot.left(), py(m)), QPointF(f.plot.right(), py(m)));
            painter.setPen(QPen(kAxisColour, 1));
            if (plane.xMin <= 0 && plane.xMax >= 0)
                painter.drawLine(QPointF(px(0), f.plot.top()), QPointF(px(0), f.plot.bottom()));
            painter.drawRect(f.plot);

            // Metre labels on both axes, with their captions.
            const int xStep = metreStep(plane.xMax - plane.xMin);
            for (int m = int(std::ceil(plane.xMin / xStep)) * xStep; m <= plane.xMax; m += xStep) {
                painter.drawLine(QPointF(px(m), f.plot.bottom()),
                                 QPointF(px(m), f.plot.bottom() + 4));
                const QString label = QString::number(m);
                chart::drawText(painter, f,
                                QPointF(px(m) - chart::textWidth(label) / 2, f.plot.bottom() + 15),
                                label);
            }
            const QString xCaption = text(Text::AxisX, l);
            chart::drawText(
                painter, f,
                QPointF(f.plot.center().x() - chart::textWidth(xCaption) / 2, f.legend.top() - 5),
                xCaption);
            const int yStep = metreStep(plane.yMax - plane.yMin);
            for (int m = int(std::ceil(plane.yMin / yStep)) * yStep; m <= plane.yMax; m += yStep) {
                painter.drawLine(QPointF(f.plot.left() - 4, py(m)), QPointF(f.plot.left(), py(m)));
                const QString label = QString::number(m);
                chart::drawText(painter, f,
                                QPointF(f.plot.left() - 6 - chart::textWidth(label), py(m) + 4),
                                label);
            }
            painter.save();
            painter.translate(16, f.plot.center().y());
            painter.rotate(-90);
            const QString yCaption = text(Text::AxisY, l);
            chart::drawText(painter, f, QPointF(-chart::textWidth(yCaption) / 2, 0), yCaption);
            painter.restore();

            // Areas as outlines, so that the density under them stays readable.
            painter.save();
            painter.setClipRect(f.plot);
            painter.setRenderHint(QPainter::Antialiasing);
            std::vector<chart::LegendEntry> legend;
            std::vector<Label> labels;
            const auto& areas = session.areas();
            for (int k = 0; k < int(areas.size()); ++k) {
                const AreaState& area = areas[std::size_t(k)];
                if (area.status == AreaState::Status::Unknown)
                    continue;
                const QRectF r = area.rect.normalized();
                const QRectF onImage(QPointF(px(r.left()), py(r.bottom())),
                                     QPointF(px(r.right()), py(r.top())));
                QColor edge = areaColour(area.type);
                edge.setAlpha(255);
                const bool active = area.status == AreaState::Status::Active;
                painter.setPen(QPen(edge, 2, active ? Qt::SolidLine : Qt::DashLine));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(onImage);
                QString label = QStringLiteral("%1 %2").arg(k + 1).arg(typeName(area.type, l));
                if (!active)
                    label += QStringLiteral(", ") + text(Text::Inactive, l);
                labels.push_back({onImage.topLeft(), label, edge});
                legend.push_back({edge, QStringLiteral("%1: %2").arg(areaName(k, l), label.mid(2)),
                                  active ? chart::LegendEntry::Mark::Outline
                                         : chart::LegendEntry::Mark::DashedOutline});
            }
            if (options.tracks) {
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
            // The area labels last, on a ground of their own, so that no track hides them.
            if (f.texts)
                for (const Label& label : labels) {
                    const QRectF ground(label.at + QPointF(2, 2),
                                        QSizeF(chart::textWidth(label.text) + 6, 15));
                    painter.fillRect(ground, kLabelGround);
                    chart::drawText(painter, f, ground.topLeft() + QPointF(3, 12), label.text,
                                    kLabelPx, label.colour);
                }
            painter.restore();

            // Legend: the colour scale, then the areas, then the tracks.
            const double y0 = f.legend.top();
            double x = f.legend.left();
            const QString scaleName = text(Text::DensityScale, l);
            chart::drawText(painter, f, QPointF(x, y0 + 12), scaleName);
            x += chart::textWidth(scaleName) + 8;
            chart::drawText(painter, f, QPointF(x, y0 + 12), QStringLiteral("0"));
            x += chart::textWidth(QStringLiteral("0")) + 4;
            for (int i = 0; i < kScaleWidthPx; ++i) {
                const quint32 n = quint32(std::lround(double(peak) * (i + 1) / kScaleWidthPx));
                painter.fillRect(QRectF(x + i, y0 + 3, 1, kScaleHeightPx),
                                 peak > 0
                                     ? densityColour(std::max<quint32>(1, n), peak, options.scale)
                                     : ramp(double(i) / (kScaleWidthPx - 1)));
            }
            x += kScaleWidthPx + 4;
            const QString top = QString::number(peak);
            chart::drawText(painter, f, QPointF(x, y0 + 12), top);
            x += chart::textWidth(top) + 12;
            chart::drawText(
                painter, f, QPointF(x, y0 + 12),
                QStringLiteral("(%1)").arg(text(
                    options.scale == DensityScale::Log ? Text::ScaleLog : Text::ScaleLinear, l)));
            chart::Frame rest = f;
            rest.legend.translate(0, 18);
            if (options.tracks)
                for (int i = 0; i < SessionAccumulator::kTrackTargets; ++i)
                    if (!session.tracks()[std::size_t(i)].empty())
                        legend.push_back(
                            {kTrackColours[i],
                             QStringLiteral("%1 %2").arg(text(Text::Target, l)).arg(i + 1),
                             chart::LegendEntry::Mark::Line});
            chart::drawLegend(painter, rest, legend);
        }};
}

chart::Picture occupancy(const SessionAccumulator& session, int index, const Options& options)
{
    const chart::Frame f = chart::frame(QSize(kStripWidth, kStripHeight), 2, 1, options.texts);
    const Language l = options.language;
    const AreaState& area = session.areas()[std::size_t(index)];
    QString title = areaName(index, l);
    if (area.status != AreaState::Status::Unknown)
        title += QStringLiteral(" (%1)").arg(typeName(area.type, l));
    title += QStringLiteral(": ") + text(Text::OccupiedShare, l);
    return {f.size, [&session, index, options, f, l, title](QPainter& painter) {
                chart::drawBackground(painter, f, title);
                painter.fillRect(f.plot, kStripBackground);
                chart::drawValueAxis(painter, f, {0.0, 50.0, 100.0}, QStringLiteral(" %"));
                const TimeBins& bins = session.timeline();
                const auto [from, to] = timeSpan(bins);
                const double w = f.plot.width() / std::max(1, bins.used());
                QColor colour = occupiedColour();
                colour.setAlpha(255);
                for (int i = 0; i < bins.used(); ++i) {
                    const double share = bins.value(SessionAccumulator::OccupiedArea1 + index, i) /
                                         double(bins.widthMs());
                    const double h = std::clamp(share, 0.0, 1.0) * f.plot.height();
                    if (h > 0)
                        painter.fillRect(QRectF(f.plot.left() + i * w, f.plot.bottom() - h, w, h),
                                         colour);
                }
                chart::drawTimeAxis(painter, f, from, to, options.zone, text(Text::Time, l));
                chart::drawLegend(painter, f, {{colour, text(Text::OccupiedShare, l)}});
            }};
}

chart::Picture targetCount(const SessionAccumulator& session, const Options& options)
{
    const Language l = options.language;
    return bars(session, SessionAccumulator::TargetMax, 1.0, std::max(1, session.mostTargets()),
                text(Text::TargetCount, l), QString(), text(Text::MostTargets, l), options);
}

chart::Picture reportRate(const SessionAccumulator& session, const Options& options)
{
    const TimeBins& bins = session.timeline();
    const double perBin = 1000.0 / double(bins.widthMs());
    double top = 0;
    for (int i = 0; i < bins.used(); ++i)
        top = std::max(top, bins.value(SessionAccumulator::Reports, i) * perBin);
    const Language l = options.language;
    return bars(session, SessionAccumulator::Reports, perBin, top, text(Text::ReportsPerSecond, l),
                QStringLiteral(" /s"), text(Text::ReportsPerSecond, l), options);
}

chart::Picture events(const SessionAccumulator& session, const Options& options)
{
    const chart::Frame f =
        chart::frame(QSize(kStripWidth, kEventRows * kEventRowHeight), 2, 2, options.texts);
    const Language l = options.language;
    return {f.size, [&session, options, f, l](QPainter& painter) {
                chart::drawBackground(painter, f, text(Text::EventsOnTimeline, l));
                painter.fillRect(f.plot, kStripBackground);
                const int channels[kEventRows] = {
                    SessionAccumulator::EventChecksum, SessionAccumulator::EventUnreadable,
                    SessionAccumulator::EventPort, SessionAccumulator::EventBaud,
                    SessionAccumulator::EventAreaCommand};
                const Text names[kEventRows] = {Text::KindChecksum, Text::KindUnreadable,
                                                Text::KindPortOpened, Text::KindBaudChange,
                                                Text::KindAreaCommand};
                const TimeBins& bins = session.timeline();
                const auto [from, to] = timeSpan(bins);
                const double w = f.plot.width() / std::max(1, bins.used());
                std::vector<chart::LegendEntry> legend;
                std::vector<Label> labels;
                for (int row = 0; row < kEventRows; ++row) {
                    for (int i = 0; i < bins.used(); ++i) {
                        if (bins.value(channels[row], i) <= 0)
                            continue;
                        // At least two units wide, so that a single event stays visible.
                        painter.fillRect(QRectF(f.plot.left() + i * w,
                                                f.plot.top() + row * kEventRowHeight + 2,
                                                std::max(w, 2.0), kEventRowHeight - 4),
                                         kEventColours[row]);
                    }
                    QString name = text(names[row], l);
                    if (names[row] == Text::KindPortOpened)
                        name += QStringLiteral(" / ") + text(Text::KindPortClosed, l);
                    legend.push_back({kEventColours[row], name});
                }
                chart::drawTimeAxis(painter, f, from, to, options.zone, text(Text::Time, l));
                chart::drawLegend(painter, f, legend);
            }};
}

QColor hourShade(double share)
{
    const QColor to = QColor::fromRgb(QRgb(palette::kOccupiedArea));
    const double f = std::clamp(share, 0.0, 1.0);
    const auto mix = [f](int channel) { return int(std::lround(255.0 + (channel - 255.0) * f)); };
    return QColor(mix(to.red()), mix(to.green()), mix(to.blue()));
}

QColor noDataColour()
{
    return kNoData;
}

namespace {

QString hourlyTitle(int area, Language l)
{
    return (area == kRoom ? text(Text::Room, l) : areaName(area, l)) + QStringLiteral(": ") +
           text(Text::HourlyTitle, l);
}

chart::Frame hourlyFrame(const HourlySeries& series, bool texts)
{
    const int rows = std::max<int>(1, int(series.days().size()));
    return chart::frame(QSize(kHoursPerDay * kCellWidth, rows * kCellHeight), 1, 1, texts,
                        kDayLabelRoom);
}

} // namespace

QRectF hourCell(const HourlySeries& series, qint64 day, int hour)
{
    const std::vector<HourlySeries::Day> days = series.days();
    const auto it = std::find_if(days.begin(), days.end(),
                                 [day](const HourlySeries::Day& d) { return d.day == day; });
    if (it == days.end() || hour < 0 || hour >= kHoursPerDay)
        return {};
    const chart::Frame f = hourlyFrame(series, true);
    return QRectF(f.plot.left() + hour * kCellWidth,
                  f.plot.top() + double(it - days.begin()) * kCellHeight, kCellWidth, kCellHeight);
}

chart::Picture hourlyOccupancy(const SessionAccumulator& session, int area, const Options& options)
{
    const HourlySeries& series = session.hourly();
    const chart::Frame f = hourlyFrame(series, options.texts);
    const Language l = options.language;
    const std::vector<HourlySeries::Day> days = series.days();

    // The cells as one image at the plot's size: the SVG embeds it, a few kilobytes of flat
    // colours, where a shape per cell would cost that much per day.
    QImage cellImage(f.plot.size().toSize(), QImage::Format_RGB32);
    cellImage.fill(kNoData);
    {
        QPainter painter(&cellImage);
        painter.setPen(QPen(kCellEdge, 1));
        for (std::size_t r = 0; r < days.size(); ++r) {
            for (int h = 0; h < kHoursPerDay; ++h) {
                const auto it = series.hours().find(days[r].day * kHoursPerDay + h);
                QColor fill = kNoData;
                if (it != series.hours().end() && it->second.observedMs > 0) {
                    const HourlySeries::Hour& hour = it->second;
                    const qint64 occupied =
                        area == kRoom ? hour.roomMs : hour.areaMs[std::size_t(area)];
                    fill = hourShade(double(occupied) / double(hour.observedMs));
                }
                const QRect cell(h * kCellWidth, int(r) * kCellHeight, kCellWidth, kCellHeight);
                painter.fillRect(cell, fill);
                painter.drawRect(cell.adjusted(0, 0, -1, -1));
            }
        }
    }
    std::vector<QString> dayLabels;
    for (const HourlySeries::Day& d : days)
        dayLabels.push_back(
            QDate(1970, 1, 1).addDays(d.day).toString(QStringLiteral("yyyy-MM-dd")));
    std::set<int> offsets;
    for (const auto& entry : series.hours())
        offsets.insert(entry.second.offsetSeconds);

    return {
        f.size, [cellImage, dayLabels, offsets, area, f, l](QPainter& painter) {
            chart::drawBackground(painter, f, hourlyTitle(area, l));
            painter.drawImage(f.plot.topLeft(), cellImage);
            if (dayLabels.empty()) {
                const QString none = text(Text::NoData, l);
                chart::drawText(painter, f,
                                QPointF(f.plot.center().x() - chart::textWidth(none) / 2,
                                        f.plot.center().y() + 4),
                                none);
            }
            painter.setPen(QPen(kAxisColour, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(f.plot);
            chart::drawRowLabels(painter, f, dayLabels);
            std::vector<QString> hourLabels(kHoursPerDay);
            for (int h = 0; h < kHoursPerDay; h += kHourLabelStep)
                hourLabels[std::size_t(h)] = QString::number(h);
            TimeTicks zone;
            zone.offsets.assign(offsets.begin(), offsets.end());
            QString clock = text(Text::LocalTime, l);
            if (!zone.offsets.empty())
                clock += QStringLiteral(", ") + zone.zoneText();
            chart::drawColumnLabels(painter, f, hourLabels,
                                    QStringLiteral("%1 (%2)").arg(text(Text::HourOfDay, l), clock));
            std::vector<chart::LegendEntry> legend;
            for (int step = 0; step <= kShadeSteps; ++step)
                legend.push_back({hourShade(double(step) / kShadeSteps),
                                  QStringLiteral("%1 %").arg(step * 100 / kShadeSteps),
                                  chart::LegendEntry::Mark::EdgedFill});
            legend.push_back({kNoData, text(Text::NoData, l), chart::LegendEntry::Mark::EdgedFill});
            chart::drawLegend(painter, f, legend);
        }};
}

namespace {

/// Minutes of the link's health summed into one column of the chart.
struct HealthColumn
{
    bool any = false;
    qint64 reports = 0;
    qint64 coveredMs = 0;
    qint64 frames = 0;
    qint64 failures = 0;
    bool gap = false;

    double rate() const
    {
        return coveredMs > 0 ? double(reports) * 1000.0 / double(coveredMs) : 0.0;
    }
    double percent() const { return frames > 0 ? double(failures) * 100.0 / double(frames) : 0.0; }
};

} // namespace

chart::Picture linkHealth(const SessionAccumulator& session, const Options& options)
{
    const chart::Frame f =
        chart::frame(QSize(kStripWidth, kHealthHeight), 2, 1, options.texts, 0, kPercentRoom);
    const Language l = options.language;
    const qint64 gapThresholdMs = session.gapThresholdMs();

    // The columns: whole minutes, as many to a column as the plot's width needs, over the
    // latest minutes only, so that a clock that jumped years leaves a readable axis.
    const auto& minutes = session.health().minutes();
    qint64 first = 0;
    qint64 last = 0;
    if (!minutes.empty()) {
        last = minutes.rbegin()->first;
        first = std::max(minutes.begin()->first, last + 1 - LinkHealth::kMostMinutes);
    }
    const qint64 span = minutes.empty() ? 1 : last + 1 - first;
    const qint64 perColumn = std::max<qint64>(1, (span + kStripWidth - 1) / kStripWidth);
    std::vector<HealthColumn> columns(std::size_t((span + perColumn - 1) / perColumn));
    for (auto it = minutes.lower_bound(first); it != minutes.end(); ++it) {
        const LinkHealth::Minute& m = it->second;
        HealthColumn& c = columns[std::size_t((it->first - first) / perColumn)];
        c.any = true;
        c.reports += m.reports;
        // A minute's reports over less than a second of it still count over a second.
        c.coveredMs += std::max<qint64>(m.coveredMs, m.reports > 0 ? 1000 : 0);
        c.frames += m.frames;
        c.failures += m.checksumFailures;
        c.gap = c.gap || m.longestIntervalMs > gapThresholdMs;
    }
    double topRate = 0;
    double topPercent = 0;
    for (const HealthColumn& c : columns) {
        topRate = std::max(topRate, c.rate());
        topPercent = std::max(topPercent, c.percent());
    }
    const qint64 fromMs = first * LinkHealth::kMinuteMs;
    const qint64 toMs = (first + qint64(columns.size()) * perColumn) * LinkHealth::kMinuteMs;

    return {
        f.size, [columns, topRate, topPercent, fromMs, toMs, gapThresholdMs, options, f,
                 l](QPainter& painter) {
            chart::drawBackground(painter, f, text(Text::HealthPerMinute, l));
            const std::vector<double> rateTicks = chart::valueTicks(topRate, 4);
            const std::vector<double> percentTicks =
                chart::valueTicks(std::min(kMostPercent, topPercent), 4);
            chart::drawValueAxis(painter, f, rateTicks, QStringLiteral(" /s"));
            chart::drawValueAxis(painter, f, percentTicks, QStringLiteral(" %"),
                                 chart::Side::Right);
            const bool none = std::none_of(columns.begin(), columns.end(),
                                           [](const HealthColumn& c) { return c.any; });
            const double w = f.plot.width() / double(std::max<std::size_t>(1, columns.size()));
            const auto yOf = [&f](double value, double top) {
                return f.plot.bottom() - std::min(1.0, value / top) * f.plot.height();
            };
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath rate;
            QPainterPath failures;
            bool drawing = false;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const HealthColumn& c = columns[i];
                const double left = f.plot.left() + double(i) * w;
                if (!c.any) {
                    drawing = false;
                    continue;
                }
                if (c.gap)
                    painter.fillRect(QRectF(left, f.plot.top() + 1, std::max(w, 2.0), kGapBand),
                                     kGapColour);
                const double x = left + w / 2;
                const QPointF r(x, yOf(c.rate(), rateTicks.back()));
                const QPointF p(x, yOf(c.percent(), percentTicks.back()));
                if (drawing) {
                    rate.lineTo(r);
                    failures.lineTo(p);
                } else {
                    if (i > 0) {
                        painter.setPen(QPen(kBreakColour, 1, Qt::DashLine));
                        painter.drawLine(QPointF(left, f.plot.top()),
                                         QPointF(left, f.plot.bottom()));
                    }
                    rate.moveTo(r);
                    failures.moveTo(p);
                }
                drawing = true;
            }
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(kRateColour, 1.5));
            painter.drawPath(rate);
            painter.setPen(QPen(kFailureColour, 1.5));
            painter.drawPath(failures);
            // A column without a neighbour has no line: a dot shows it.
            const double dot = 2.5;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const HealthColumn& c = columns[i];
                if (!c.any || (i > 0 && columns[i - 1].any) ||
                    (i + 1 < columns.size() && columns[i + 1].any))
                    continue;
                const double x = f.plot.left() + (double(i) + 0.5) * w;
                painter.setPen(Qt::NoPen);
                painter.setBrush(kRateColour);
                painter.drawEllipse(QPointF(x, yOf(c.rate(), rateTicks.back())), dot, dot);
                painter.setBrush(kFailureColour);
                painter.drawEllipse(QPointF(x, yOf(c.percent(), percentTicks.back())), dot, dot);
            }
            painter.restore();
            if (none) {
                const QString noData = text(Text::NoData, l);
                chart::drawText(painter, f,
                                QPointF(f.plot.center().x() - chart::textWidth(noData) / 2,
                                        f.plot.center().y() + 4),
                                noData);
            }
            chart::drawTimeAxis(painter, f, fromMs, toMs, options.zone, text(Text::Time, l));
            chart::drawLegend(
                painter, f,
                {{kRateColour, text(Text::ReportsPerSecond, l), chart::LegendEntry::Mark::Line},
                 {kFailureColour, text(Text::ChecksumPercent, l), chart::LegendEntry::Mark::Line},
                 {kGapColour,
                  QStringLiteral("%1 > %2 ms").arg(text(Text::Gaps, l)).arg(gapThresholdMs)},
                 {kBreakColour, text(Text::DataBreak, l), chart::LegendEntry::Mark::DashedLine}});
        }};
}

std::vector<Named> all(const SessionAccumulator& session, const Options& options)
{
    const Language l = options.language;
    std::vector<Named> out;
    out.push_back({QStringLiteral("density"), text(Text::Where, l), density(session, options)});
    for (int k = 0; k < facts::kAreaCount; ++k)
        out.push_back({QStringLiteral("occupancy-area%1").arg(k + 1), areaName(k, l),
                       occupancy(session, k, options)});
    out.push_back(
        {QStringLiteral("targets"), text(Text::TargetCount, l), targetCount(session, options)});
    for (int k = kRoom; k < facts::kAreaCount; ++k)
        out.push_back({k == kRoom ? QStringLiteral("occupancy-hourly-room")
                                  : QStringLiteral("occupancy-hourly-area%1").arg(k + 1),
                       hourlyTitle(k, l), hourlyOccupancy(session, k, options)});
    out.push_back({QStringLiteral("report-rate"), text(Text::ReportsPerSecond, l),
                   reportRate(session, options)});
    out.push_back({QStringLiteral("link-health"), text(Text::HealthPerMinute, l),
                   linkHealth(session, options)});
    out.push_back(
        {QStringLiteral("events"), text(Text::EventsOnTimeline, l), events(session, options)});
    return out;
}

} // namespace report::pictures
