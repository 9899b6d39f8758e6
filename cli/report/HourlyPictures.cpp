#include "HourlyPictures.h"

#include "AreaPalette.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <set>

namespace report::hourly {

namespace {

constexpr int kHoursPerDay = 24;
constexpr int kCellWidth = 22;
constexpr int kCellHeight = 16;
constexpr int kStripLeft = 100;
constexpr int kStripTop = 52;
constexpr int kLegendHeight = 56;
constexpr int kLegendSteps = 5;
constexpr int kFontSize = 11;
constexpr int kTitleSize = 13;
constexpr std::uint32_t kNoDataGrey = 0xDDDDDD;
constexpr std::uint32_t kInk = 0x222222;

constexpr int kChartWidth = 760;
constexpr int kChartHeight = 330;
constexpr int kPlotLeft = 70;
constexpr int kPlotRight = 690;
constexpr int kPlotTop = 48;
constexpr int kPlotBottom = 240;
constexpr int kGapBand = 6;
constexpr int kMostColumns = 620;
constexpr int kValueTicks = 4;
constexpr int kTimeTicks = 5;
constexpr std::uint32_t kRateBlue = 0x1F5FBF;
constexpr std::uint32_t kFailureRed = 0xC0392B;
constexpr std::uint32_t kGapOrange = 0xE67E22;
constexpr std::uint32_t kBreakGrey = 0x888888;

/// From here on glyphs are about as wide as the font is high.
constexpr ushort kFirstWideGlyph = 0x2E80;

const char* const kFontFamily = "sans-serif,'WenQuanYi Micro Hei'";

QString colour(std::uint32_t rgb)
{
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

/// White mixed toward the occupied shade of the areas by `share` (0 to 1).
QString shade(double share)
{
    const std::uint32_t to = palette::kOccupiedArea;
    const auto mix = [share](int channel) {
        return int(std::lround(255.0 + (double(channel) - 255.0) * std::clamp(share, 0.0, 1.0)));
    };
    return colour((std::uint32_t(mix(int(to >> 16) & 0xFF)) << 16) |
                  (std::uint32_t(mix(int(to >> 8) & 0xFF)) << 8) |
                  std::uint32_t(mix(int(to & 0xFF))));
}

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

QString svgOpen(int width, int height)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                          "viewBox=\"0 0 %1 %2\" font-family=\"%3\" font-size=\"%4\" "
                          "fill=\"%5\">\n<rect width=\"%1\" height=\"%2\" fill=\"#ffffff\"/>\n")
        .arg(width)
        .arg(height)
        .arg(QLatin1String(kFontFamily))
        .arg(kFontSize)
        .arg(colour(kInk));
}

QString textAt(double x, double y, const QString& text, const char* anchor = "start",
               int size = kFontSize)
{
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\"%4>%5</text>\n")
        .arg(x, 0, 'f', 1)
        .arg(y, 0, 'f', 1)
        .arg(QLatin1String(anchor))
        .arg(size == kFontSize ? QString() : QStringLiteral(" font-size=\"%1\"").arg(size))
        .arg(esc(text));
}

QString percentText(double share)
{
    return QString::number(share * 100.0, 'f', 1) + QStringLiteral(" %");
}

/// The offsets met over the hours or minutes, as "UTC+01:00" or "UTC+01:00/+02:00".
QString zoneText(const std::set<int>& offsets)
{
    QStringList parts;
    for (const int o : offsets)
        parts << offsetText(o);
    return QStringLiteral("UTC") + parts.join(QLatin1Char('/'));
}

qint64 occupiedOf(const HourlySeries::Hour& h, int area)
{
    return area == kRoom ? h.roomMs : h.areaMs[std::size_t(area)];
}

/// 1, 2 or 5 times a power of ten, at least `value`.
double roundUp(double value)
{
    if (!(value > 0))
        return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value)
            return step * power;
    return 10.0 * power;
}

QString numberText(double value)
{
    return value == std::floor(value) ? QString::number(qint64(value))
                                      : QString::number(value, 'g', 3);
}

/// About the width of `text` at the font size: wide glyphs for CJK, narrow for the rest.
int textWidth(const QString& text)
{
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= kFirstWideGlyph ? kFontSize + 1 : kFontSize * 2 / 3;
    return width;
}

} // namespace

QString offsetText(int offsetSeconds)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray heatStripSvg(const HourlySeries& series, int area, Language l)
{
    const std::vector<HourlySeries::Day> days = series.days();
    const int rows = std::max<int>(1, int(days.size()));
    const int width = kStripLeft + kHoursPerDay * kCellWidth + 20;
    const int height = kStripTop + rows * kCellHeight + kLegendHeight;
    std::set<int> offsets;
    for (const auto& entry : series.hours())
        offsets.insert(entry.second.offsetSeconds);

    QString svg = svgOpen(width, height);
    const QString title = area == kRoom ? text(Text::Room, l)
                                        : text(Text::Area, l) + QStringLiteral(" %1").arg(area + 1);
    svg += textAt(8, 18, title + QStringLiteral(": ") + text(Text::HourlyTitle, l), "start",
                  kTitleSize);
    svg += textAt(kStripLeft, 34,
                  QStringLiteral("%1 (%2, %3)")
                      .arg(text(Text::HourOfDay, l), text(Text::LocalTime, l), zoneText(offsets)));
    svg += textAt(8, kStripTop - 4, text(Text::Day, l));
    for (int h = 0; h < kHoursPerDay; h += 2)
        svg += textAt(kStripLeft + h * kCellWidth + kCellWidth / 2.0, kStripTop - 4,
                      QString::number(h), "middle");

    for (int r = 0; r < int(days.size()); ++r) {
        const qint64 day = days[std::size_t(r)].day;
        const int y = kStripTop + r * kCellHeight;
        svg += textAt(8, y + kCellHeight - 4,
                      QDate(1970, 1, 1).addDays(day).toString(QStringLiteral("yyyy-MM-dd")));
        for (int h = 0; h < kHoursPerDay; ++h) {
            const auto it = series.hours().find(day * kHoursPerDay + h);
            QString fill = colour(kNoDataGrey);
            QString tip = text(Text::NoData, l);
            if (it != series.hours().end() && it->second.observedMs > 0) {
                const double share =
                    double(occupiedOf(it->second, area)) / double(it->second.observedMs);
                fill = shade(share);
                tip = percentText(share);
            }
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                  "fill=\"%5\" stroke=\"#ffffff\"><title>%6 %7:00 %8</title>"
                                  "</rect>\n")
                       .arg(kStripLeft + h * kCellWidth)
                       .arg(y)
                       .arg(kCellWidth)
                       .arg(kCellHeight)
                       .arg(fill)
                       .arg(QDate(1970, 1, 1).addDays(day).toString(Qt::ISODate))
                       .arg(h, 2, 10, QLatin1Char('0'))
                       .arg(esc(tip));
        }
    }
    if (days.empty())
        svg += textAt(kStripLeft + kHoursPerDay * kCellWidth / 2.0, kStripTop + kCellHeight - 4,
                      text(Text::NoData, l), "middle");

    // Legend: the shades from 0 to 100 %, and the grey of an hour without data.
    const int legendY = kStripTop + rows * kCellHeight + 20;
    int x = kStripLeft;
    for (int step = 0; step <= kLegendSteps; ++step) {
        const double share = double(step) / kLegendSteps;
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\" "
                              "stroke=\"#999999\"/>\n")
                   .arg(x)
                   .arg(legendY)
                   .arg(kCellWidth)
                   .arg(kCellHeight)
                   .arg(shade(share));
        svg += textAt(x + kCellWidth / 2.0, legendY + kCellHeight + 13,
                      QString::number(step * 100 / kLegendSteps) + QStringLiteral(" %"), "middle");
        x += kCellWidth + 14;
    }
    x += 16;
    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\" "
                          "stroke=\"#999999\"/>\n")
               .arg(x)
               .arg(legendY)
               .arg(kCellWidth)
               .arg(kCellHeight)
               .arg(colour(kNoDataGrey));
    svg += textAt(x + kCellWidth + 6, legendY + kCellHeight - 4, text(Text::NoData, l));
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

QByteArray linkHealthSvg(const LinkHealth& health, qint64 gapThresholdMs, Language l)
{
    struct Column
    {
        qint64 firstKey = 0;
        int offsetSeconds = 0;
        qint64 reports = 0;
        qint64 coveredMs = 0;
        qint64 frames = 0;
        qint64 failures = 0;
        bool gap = false;
        bool breakBefore = false;
    };
    const auto& minutes = health.minutes();
    const int n = int(minutes.size());
    const int per = std::max(1, (n + kMostColumns - 1) / kMostColumns);
    std::vector<Column> columns;
    std::set<int> offsets;
    qint64 previousKey = 0;
    int i = 0;
    for (const auto& [key, m] : minutes) {
        if (i % per == 0) {
            columns.push_back(Column{});
            columns.back().firstKey = key;
            columns.back().offsetSeconds = m.offsetSeconds;
        }
        Column& c = columns.back();
        if (i > 0 && key != previousKey + 1)
            c.breakBefore = true;
        c.reports += m.reports;
        c.coveredMs += std::max<qint64>(m.coveredMs, m.reports > 0 ? 1000 : 0);
        c.frames += m.frames;
        c.failures += m.checksumFailures;
        c.gap = c.gap || m.longestIntervalMs > gapThresholdMs;
        offsets.insert(m.offsetSeconds);
        previousKey = key;
        ++i;
    }
    const auto rateOf = [](const Column& c) {
        return c.coveredMs > 0 ? double(c.reports) * 1000.0 / double(c.coveredMs) : 0.0;
    };
    const auto percentOf = [](const Column& c) {
        return c.frames > 0 ? double(c.failures) * 100.0 / double(c.frames) : 0.0;
    };
    double topRate = 0;
    double topPercent = 0;
    for (const Column& c : columns) {
        topRate = std::max(topRate, rateOf(c));
        topPercent = std::max(topPercent, percentOf(c));
    }
    topRate = roundUp(topRate);
    topPercent = std::min(100.0, roundUp(topPercent));

    QString svg = svgOpen(kChartWidth, kChartHeight);
    svg += textAt(8, 18, text(Text::HealthPerMinute, l), "start", kTitleSize);
    svg += textAt(kPlotLeft, kPlotTop - 18, text(Text::ReportsPerSecond, l));
    svg += textAt(kPlotRight, kPlotTop - 18, text(Text::ChecksumPercent, l), "end");
    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" "
                          "stroke=\"#999999\"/>\n")
               .arg(kPlotLeft)
               .arg(kPlotTop)
               .arg(kPlotRight - kPlotLeft)
               .arg(kPlotBottom - kPlotTop);
    const double plotHeight = kPlotBottom - kPlotTop;
    for (int t = 0; t <= kValueTicks; ++t) {
        const double y = kPlotBottom - plotHeight * t / kValueTicks;
        svg +=
            QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#eeeeee\"/>\n")
                .arg(kPlotLeft)
                .arg(y, 0, 'f', 1)
                .arg(kPlotRight);
        svg += textAt(kPlotLeft - 6, y + 4, numberText(topRate * t / kValueTicks), "end");
        svg += textAt(kPlotRight + 6, y + 4, numberText(topPercent * t / kValueTicks), "start");
    }
    const int count = int(columns.size());
    const double step = count > 0 ? double(kPlotRight - kPlotLeft) / count : 0.0;
    const auto xOf = [step](int c) { return kPlotLeft + step * (c + 0.5); };
    if (count == 0)
        svg += textAt((kPlotLeft + kPlotRight) / 2.0, (kPlotTop + kPlotBottom) / 2.0,
                      text(Text::NoData, l), "middle");
    QString rate;
    QString failures;
    for (int c = 0; c < count; ++c) {
        const Column& col = columns[std::size_t(c)];
        if (col.breakBefore)
            svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"%4\" "
                                  "stroke-dasharray=\"4 3\"/>\n")
                       .arg(kPlotLeft + step * c, 0, 'f', 1)
                       .arg(kPlotTop)
                       .arg(kPlotBottom)
                       .arg(colour(kBreakGrey));
        if (col.gap)
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                  "fill=\"%5\"/>\n")
                       .arg(kPlotLeft + step * c, 0, 'f', 1)
                       .arg(kPlotTop - kGapBand - 2)
                       .arg(std::max(step, 2.0), 0, 'f', 1)
                       .arg(kGapBand)
                       .arg(colour(kGapOrange));
        rate += QStringLiteral("%1,%2 ")
                    .arg(xOf(c), 0, 'f', 1)
                    .arg(kPlotBottom - plotHeight * rateOf(col) / topRate, 0, 'f', 1);
        failures += QStringLiteral("%1,%2 ")
                        .arg(xOf(c), 0, 'f', 1)
                        .arg(kPlotBottom - plotHeight * percentOf(col) / topPercent, 0, 'f', 1);
    }
    if (count > 0) {
        svg += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"%2\" "
                              "stroke-width=\"1.5\"/>\n")
                   .arg(rate.trimmed(), colour(kRateBlue));
        svg += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"%2\" "
                              "stroke-width=\"1.5\"/>\n")
                   .arg(failures.trimmed(), colour(kFailureRed));
    }
    // Time labels: the local time of a column's first minute, the date where it changes.
    QString lastDate;
    for (int t = 0; t < kTimeTicks && count > 0; ++t) {
        const int c = std::min(count - 1, count * t / (kTimeTicks - 1));
        const Column& col = columns[std::size_t(c)];
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(
            col.firstKey * LinkHealth::kMinuteMs + qint64(col.offsetSeconds) * 1000, Qt::UTC);
        const QString date = local.toString(QStringLiteral("yyyy-MM-dd"));
        const double x = xOf(c);
        svg +=
            QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#999999\"/>\n")
                .arg(x, 0, 'f', 1)
                .arg(kPlotBottom)
                .arg(kPlotBottom + 4);
        svg += textAt(x, kPlotBottom + 16, local.toString(QStringLiteral("HH:mm")), "middle");
        if (date != lastDate)
            svg += textAt(x, kPlotBottom + 29, date, "middle");
        lastDate = date;
    }
    svg += textAt((kPlotLeft + kPlotRight) / 2.0, kPlotBottom + 44,
                  QStringLiteral("%1 (%2)").arg(text(Text::LocalTime, l), zoneText(offsets)),
                  "middle");

    // Legend.
    const int legendY = kChartHeight - 22;
    int x = kPlotLeft;
    const auto key = [&](const QString& swatch, const QString& name) {
        svg += swatch.arg(x).arg(legendY);
        svg += textAt(x + 22, legendY + 4, name);
        x += 36 + textWidth(name);
    };
    const QString line = QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" "
                                        "stroke=\"%4\" stroke-width=\"2\"%5/>\n");
    const auto lineSwatch = [&line](std::uint32_t rgb, bool dashed) -> QString {
        return QStringLiteral("<g transform=\"translate(%1,%2)\">") +
               QString(line).arg(0).arg(0).arg(16).arg(
                   colour(rgb), dashed ? QStringLiteral(" stroke-dasharray=\"4 3\"") : QString()) +
               QStringLiteral("</g>\n");
    };
    key(lineSwatch(kRateBlue, false), text(Text::ReportsPerSecond, l));
    key(lineSwatch(kFailureRed, false), text(Text::ChecksumPercent, l));
    key(QStringLiteral("<rect x=\"%1\" y=\"%2\" transform=\"translate(0,-3)\" width=\"16\" "
                       "height=\"6\" fill=\"") +
            colour(kGapOrange) + QStringLiteral("\"/>\n"),
        QStringLiteral("%1 > %2 ms").arg(text(Text::Gaps, l)).arg(gapThresholdMs));
    key(lineSwatch(kBreakGrey, true), text(Text::DataBreak, l));
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

} // namespace report::hourly
