#include "XYView.h"

#include "PaintPieces.h"
#include "TranslationTable.h"
#include "XYAxis.h"

#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>
#include <QTimer>
#include <QWheelEvent>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {
constexpr int FrameInset = 10;
constexpr int ScaleBand = 50;
constexpr double DefaultMinSpan = 1.0;

const QColor GridColour(0, 0, 0, 100);
const QColor ScaleColour(0, 0, 0, 200);
const QColor TypeZeroAreaColour(0, 0, 138, 100);
const QColor OtherAreaColour(0, 100, 138, 100);
const QColor OccupiedAreaColour(100, 0, 138, 150);
const QColor AreaOutlineColour(255, 255, 0, 100);
const QColor TargetOutlineColour(200, 255, 100, 255);
const QColor TargetFillColour(0, 255, 100, 255);
const QColor TargetLabelBoxColour(0, 0, 0, 160);
const QColor CrosshairColour(255, 0, 0, 255);

// Translation ids of the legend and the area captions.
constexpr int TextOccupied = 0x1B;
constexpr int TextTypeZero = 0x03;
constexpr int TextOtherType = 0x04;

constexpr int LegendRightOffset = 310;
constexpr int LegendTopOffset = 5;
constexpr int LegendCellPitch = 100;
constexpr int LegendCellHeight = 25;
constexpr int LegendTextWidth = 100;
constexpr int LegendBaseline = 16;

constexpr int TargetRadius = 10;
constexpr int LabelBoxDx = 40;
constexpr int LabelBoxDy = 30;
constexpr int LabelBoxWidth = 100;
constexpr int LabelBoxHeight = 19;
constexpr int LabelBaseline = 14;

constexpr int ReadoutOffset = 10;

/// Shortest time between two paints: one frame of a 60 Hz display.
constexpr int PaintIntervalMs = 16;
/// Transparent border around the cached dot for the outline's antialiased edge.
constexpr int DotMargin = 2;
constexpr int DotSide = 2 * TargetRadius + 2 * DotMargin;
/// Target label layouts kept before the cache starts afresh: targets move in 0.1 m steps,
/// so a busy scene reuses a few thousand.
constexpr int MaxCachedLabels = 8192;

/// Pixels of the backdrop equal to what lay beneath, up to which two changed runs of a row
/// are copied as one.
constexpr int BackdropRunGap = 8;

/// Farthest a drawn position may lie from the widget's origin: far outside any widget, yet
/// small enough that sizes and offsets added to it stay inside int.
constexpr double PixelLimit = 1 << 24;

/// Truncation of a pixel position towards zero, clamped to +-PixelLimit; NaN goes to the
/// low end. An axis of a tiny span or absurd bounds puts metres far outside int.
int pixelOf(double v)
{
    if (!(v > -PixelLimit))
        return -int(PixelLimit);
    if (v > PixelLimit)
        return int(PixelLimit);
    return int(v);
}

/// An empty image of `logicalSize` at `dpr` device pixels per pixel.
QImage spriteImage(const QSize& logicalSize, double dpr)
{
    QImage image(logicalSize * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

/// The part of the painter's device, in device pixels, that it may paint as a whole: the
/// device within its clip, or nothing when the clip is not one rectangle. A picture cut by
/// either is blended by another routine than a whole one, which rounds differently.
QRect wholeArea(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || painter.hasClipping())
        return QRect();
    const QRect bounds(0, 0, device->width(), device->height());
    const QRegion clip = engine->systemClip();
    if (clip.isEmpty())
        return bounds;
    return clip.rectCount() == 1 ? bounds & clip.boundingRect() : QRect();
}

} // namespace

/// What paints reuse, with what it was built for.
struct XYView::PaintCache
{
    struct Label
    {
        LabelLayout layout;
        /// The widget font's advance of the text, which centres it.
        int advance = 0;
    };
    struct TargetLabel : Label
    {
        int uses = 0;
    };

    QFont font;
    int dpiX = 0;
    int dpiY = 0;
    double scale = 0.0;

    /// The dot's antialiased fill alone. Its pixels are each drawn once, so the picture
    /// blends exactly as the fill drawn in place. The outline is drawn in place: its
    /// stroker touches some pixels twice, which a picture of it cannot reproduce, and a
    /// picture of fill and outline together would blend each edge pixel once instead of
    /// twice.
    QImage dotFill;

    /// What an axis's scale and the grid along it are drawn from.
    struct AxisState
    {
        int position = -1;
        QRect pxRect;
        QVector<int> tickPx;
        QVector<QString> tickLabels;
        double minSpan = 0.0;
        double valueMin = 0.0;
        double unitV2P = 0.0;

        explicit AxisState(const XYAxis* axis = nullptr)
        {
            if (!axis)
                return;
            position = axis->position;
            pxRect = axis->pxRect;
            tickPx = axis->tickPx;
            tickLabels = axis->tickLabels;
            minSpan = axis->minSpan;
            valueMin = axis->valueMin;
            unitV2P = axis->unitV2P;
        }
        bool operator==(const AxisState& o) const
        {
            return position == o.position && pxRect == o.pxRect && tickPx == o.tickPx &&
                   tickLabels == o.tickLabels && minSpan == o.minSpan && valueMin == o.valueMin &&
                   unitV2P == o.unitV2P;
        }
    };
    /// Grid, scales, legend and areas drawn once onto the pixels that lay beneath them:
    /// while those pixels and everything the layers are drawn from stay the same, the
    /// paint copies the pixels the layers changed instead of drawing them.
    struct Backdrop
    {
        QImage::Format format = QImage::Format_Invalid;
        QSize size;
        QRect plotRect;
        AxisState xAxis;
        AxisState yAxis;
        QStringList texts;
        AreaRecord areas[AreaCount];
        char areaFlag = 0;
        bool areasVisible = false;
        QFont widgetFont;
        QPen pen;
        QBrush brush;
        QBrush background;
        Qt::BGMode backgroundMode = Qt::TransparentMode;
        Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
        QPainter::RenderHints hints;

        /// Whether the pictures below are made for the fields above: only once the fields
        /// have held for a second paint.
        bool built = false;
        /// The device pixels beneath, and the same with the layers drawn on them.
        QImage under;
        QImage layers;
        /// Whether every pixel beneath is `underColour`, which saves reading `under`.
        bool uniform = false;
        quint32 underColour = 0;
        /// Runs of changed pixels as (first column, length); those of row y are pairs
        /// rowRuns[y] to rowRuns[y + 1] - 1.
        QVector<int> runs;
        QVector<int> rowRuns;

        /// Copies row y's runs from `source` (layers or under) onto `row`.
        void copyRuns(int y, uchar* row, const QImage& source) const
        {
            const uchar* from = source.constScanLine(y);
            for (int r = rowRuns.at(y); r < rowRuns.at(y + 1); ++r) {
                const int x = runs.at(2 * r);
                std::memcpy(row + x * 4, from + x * 4, size_t(runs.at(2 * r + 1)) * 4);
            }
        }
    };
    Backdrop backdrop;

    QHash<QString, TargetLabel> targetLabels;
    /// Per target slot, the point its label was last made for and that label's text.
    QPointF slotPoint[MaxTargets];
    QString slotLabel[MaxTargets];
};

XYView::XYView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MouseTracking);

    m_xAxis = new XYAxis(this);
    m_xAxis->initAxis(XYAxis::BottomAxis, -5.0, 5.0, DefaultMinSpan, -5.0, 5.0);
    m_yAxis = new XYAxis(this);
    m_yAxis->initAxis(XYAxis::LeftAxis, 0.0, 8.0, DefaultMinSpan, 0.0, 8.0);
    connect(m_xAxis, &XYAxis::axisChanged, this, &XYView::refresh);
    connect(m_yAxis, &XYAxis::axisChanged, this, &XYView::refresh);

    m_cache = std::make_unique<PaintCache>();
    m_paintGate = new QTimer(this);
    m_paintGate->setSingleShot(true);
    m_paintGate->setTimerType(Qt::PreciseTimer);
    connect(m_paintGate, &QTimer::timeout, this, [this] { update(); });
}

XYView::~XYView()
{
    delete m_xAxis;
    delete m_yAxis;
}

void XYView::refresh()
{
    requestPaint();
}

void XYView::requestPaint()
{
    // A paint is already due at the end of this frame: it will show the newest state.
    if (m_paintGate->isActive())
        return;
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : PaintIntervalMs;
    if (since >= PaintIntervalMs)
        update();
    else
        m_paintGate->start(int(PaintIntervalMs - since));
}

void XYView::setPaintCachesEnabled(bool enabled)
{
    m_cachesEnabled = enabled;
    m_xAxis->setLabelCacheEnabled(enabled);
    m_yAxis->setLabelCacheEnabled(enabled);
    m_cache = std::make_unique<PaintCache>();
    requestPaint();
}

void XYView::setTargets(QList<QPointF> list)
{
    {
        std::lock_guard<CondLock> guard(m_targetLock);
        const int count = qMin(list.size(), MaxTargets);
        for (int i = 0; i < count; ++i)
            m_targets[i] = list.at(i);
        m_targetCount = count;
    }
    requestPaint();
}

QList<QPointF> XYView::targets() const
{
    std::lock_guard<CondLock> guard(m_targetLock);
    QList<QPointF> list;
    list.reserve(m_targetCount);
    for (int i = 0; i < m_targetCount; ++i)
        list.append(m_targets[i]);
    return list;
}

void XYView::setArea(int index, AreaRecord record)
{
    if (index < 0 || index >= AreaCount)
        return;
    m_areas[index] = record;
    requestPaint();
}

AreaRecord XYView::area(int index) const
{
    if (index < 0 || index >= AreaCount)
        return AreaRecord();
    return m_areas[index];
}

void XYView::clearAreas()
{
    for (AreaRecord& record : m_areas)
        record = AreaRecord();
    requestPaint();
}

void XYView::setAreasVisible(bool visible)
{
    m_areasVisible = visible;
    requestPaint();
}

void XYView::setTargetAreaFlag(char flag)
{
    m_targetAreaFlag = flag;
    requestPaint();
}

void XYView::setAxisRanges(Range xRange, Range yRange)
{
    m_xAxis->initAxis(XYAxis::BottomAxis, xRange.first, xRange.second, DefaultMinSpan, xRange.first,
                      xRange.second);
    m_yAxis->initAxis(XYAxis::LeftAxis, yRange.first, yRange.second, DefaultMinSpan, yRange.first,
                      yRange.second);
    m_xAxis->updateAxis();
    m_yAxis->updateAxis();
    requestPaint();
}

void XYView::pixelToValue(const QPoint& p, double& x, double& y) const
{
    x = m_xAxis->valueAtPx(p.x() - m_plotRect.left());
    y = m_yAxis->valueAtPx(m_plotRect.height() - (p.y() - m_plotRect.top()) - 1);
}

bool XYView::plotRectContains(const QPoint& p) const
{
    return m_plotRect.isValid() && m_plotRect.contains(p, false);
}

QString XYView::labelOf(int index, const QPointF& target)
{
    return QStringLiteral("%1:(%2,%3)")
        .arg(QString::number(index + 1), QString::number(target.x(), 'f', 1),
             QString::number(target.y(), 'f', 1));
}

double XYView::columnOf(double x) const
{
    return m_plotRect.left() + m_xAxis->pxOfValue(x);
}

double XYView::rowOf(double y) const
{
    return m_plotRect.bottom() - m_yAxis->pxOfValue(y);
}

void XYView::mousePressEvent(QMouseEvent* event)
{
    m_mousePos = event->pos();
    qDebug() << m_mousePos;
    m_lastMousePos = m_mousePos;
    if (event->button() == Qt::LeftButton)
        m_dragging = true;
    event->accept();
    requestPaint();
}

void XYView::mouseReleaseEvent(QMouseEvent* event)
{
    m_mousePos = event->pos();
    m_dragging = false;
    event->accept();
    requestPaint();
}

void XYView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->pos();
    m_mousePos = position;
    if (m_dragging) {
        m_xAxis->moveValueWidthPx(m_lastMousePos.x() - position.x());
        m_yAxis->moveValueWidthPx(position.y() - m_lastMousePos.y());
    }
    m_lastMousePos = m_mousePos;
    event->accept();
    requestPaint();
}

void XYView::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void XYView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_mousePos = QPoint(-1, -1);
    requestPaint();
}

void XYView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_frameRect = rect().adjusted(FrameInset, FrameInset, -FrameInset, -FrameInset);
    m_xAxis->setPxRect(QRect(m_frameRect.left() + ScaleBand, m_frameRect.bottom() - ScaleBand,
                             m_frameRect.width() - ScaleBand, ScaleBand + 1));
    m_yAxis->setPxRect(QRect(m_frameRect.left(), m_frameRect.top(), ScaleBand + 1,
                             m_frameRect.height() - ScaleBand));
    m_plotRect = m_frameRect.adjusted(ScaleBand, 0, 0, -ScaleBand);
}

void XYView::paintEvent(QPaintEvent* event)
{
    event->accept();
    m_sinceLastPaint.start();
    QPainter painter(this);
    const bool cached = cachesUsableFor(painter);
    if (cached)
        prepareCache(painter);
    if (!cached || !drawBackdrop(painter, event->region())) {
        drawGrid(painter, cached);
        drawScales(painter);
        drawLegend(painter);
        drawAreas(painter, cached);
    }
    drawTargets(painter, cached);
    drawCrosshair(painter, cached);
}

bool XYView::cachesUsableFor(const QPainter& painter) const
{
    return m_cachesEnabled && painter.device() && wholePixelScale(painter) > 0.0;
}

void XYView::prepareCache(const QPainter& painter)
{
    PaintCache& cache = *m_cache;
    const double scale = wholePixelScale(painter);
    const int dpiX = painter.device()->logicalDpiX();
    const int dpiY = painter.device()->logicalDpiY();
    if (cache.font == painter.font() && cache.dpiX == dpiX && cache.dpiY == dpiY &&
        cache.scale == scale)
        return;
    m_cache = std::make_unique<PaintCache>();
    PaintCache& fresh = *m_cache;
    fresh.font = painter.font();
    fresh.dpiX = dpiX;
    fresh.dpiY = dpiY;
    fresh.scale = scale;

    const QRect dot(DotMargin, DotMargin, 2 * TargetRadius, 2 * TargetRadius);
    fresh.dotFill = spriteImage(QSize(DotSide, DotSide), scale);
    QPainter fill(&fresh.dotFill);
    fill.setRenderHint(QPainter::Antialiasing);
    fill.setPen(Qt::NoPen);
    fill.setBrush(QBrush(TargetFillColour, Qt::SolidPattern));
    fill.drawEllipse(dot);
}

bool XYView::drawBackdrop(QPainter& painter, const QRegion& region)
{
    // Only a device whose pixels can be read and written in place, painted on as a whole.
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return false;
    auto* target = static_cast<QImage*>(engine->paintDevice());
    if (target->depth() != 32 || !(QRegion(rect()) - region).isEmpty())
        return false;
    const QRect area = painter.deviceTransform().mapRect(rect());
    const QRegion clip = engine->systemClip();
    if (area.isEmpty() || !target->rect().contains(area) ||
        (!clip.isEmpty() && !(QRegion(area) - clip).isEmpty()))
        return false;

    PaintCache::Backdrop& b = m_cache->backdrop;
    const QStringList texts = {TranslationTable::instance().text(TextOccupied),
                               TranslationTable::instance().text(TextTypeZero),
                               TranslationTable::instance().text(TextOtherType)};
    const PaintCache::AxisState xAxis(m_xAxis);
    const PaintCache::AxisState yAxis(m_yAxis);
    const int rowBytes = area.width() * 4;
    const auto targetRow = [target, &area](int y) {
        return const_cast<uchar*>(target->constScanLine(area.top() + y)) + area.left() * 4;
    };
    bool sameKey = b.format == target->format() && b.size == area.size() &&
                   b.plotRect == m_plotRect && b.xAxis == xAxis && b.yAxis == yAxis &&
                   b.texts == texts && b.widgetFont == font() && b.pen == painter.pen() &&
                   b.brush == painter.brush() && b.background == painter.background() &&
                   b.backgroundMode == painter.backgroundMode() &&
                   b.direction == painter.layoutDirection() && b.hints == painter.renderHints() &&
                   b.areaFlag == m_targetAreaFlag && b.areasVisible == m_areasVisible;
    for (int i = 0; sameKey && i < AreaCount; ++i) {
        const AreaRecord& a = b.areas[i];
        const AreaRecord& c = m_areas[i];
        sameKey =
            a.index == c.index && a.type == c.type && a.rect == c.rect && a.status == c.status;
    }
    const bool built = sameKey && b.built;
    bool same = built;
    // Row by row, while the row is at hand: check what lies beneath, then copy the layers'
    // runs. A row that differs undoes the copies made so far, and all is drawn anew.
    for (int y = 0; same && y < area.height(); ++y) {
        uchar* row = targetRow(y);
        if (b.uniform) {
            const auto* pixels = reinterpret_cast<const quint32*>(row);
            quint32 differ = 0;
            for (int x = 0; x < area.width(); ++x)
                differ |= pixels[x] ^ b.underColour;
            same = differ == 0;
        } else {
            same = std::memcmp(row, b.under.constScanLine(y), size_t(rowBytes)) == 0;
        }
        if (same) {
            b.copyRuns(y, row, b.layers);
            continue;
        }
        for (int done = 0; done < y; ++done)
            b.copyRuns(done, targetRow(done), b.under);
    }
    if (same)
        return true;
    // Something changed: drawn directly until it holds for a second paint, so that a run of
    // changes (a resize by the mouse) does not pay for building the cache each time.
    if (!sameKey || built) {
        b = PaintCache::Backdrop();
        b.format = target->format();
        b.size = area.size();
        b.plotRect = m_plotRect;
        b.xAxis = xAxis;
        b.yAxis = yAxis;
        b.texts = texts;
        b.widgetFont = font();
        b.pen = painter.pen();
        b.brush = painter.brush();
        b.background = painter.background();
        b.backgroundMode = painter.backgroundMode();
        b.direction = painter.layoutDirection();
        b.hints = painter.renderHints();
        std::copy(std::begin(m_areas), std::end(m_areas), std::begin(b.areas));
        b.areaFlag = m_targetAreaFlag;
        b.areasVisible = m_areasVisible;
        return false;
    }
    b.built = true;
    b.runs.clear();
    b.rowRuns.clear();
    b.under = target->copy(area);
    constexpr double InchesPerMetre = 1.0 / 0.0254;
    b.under.setDotsPerMeterX(qRound(painter.device()->logicalDpiX() * InchesPerMetre));
    b.under.setDotsPerMeterY(qRound(painter.device()->logicalDpiY() * InchesPerMetre));
    b.under.setDevicePixelRatio(m_cache->scale);
    b.layers = b.under.copy();
    {
        // The widget's painter as it arrives here, on the copy.
        QPainter p(&b.layers);
        p.setRenderHints(p.renderHints(), false);
        p.setRenderHints(b.hints, true);
        p.setPen(b.pen);
        p.setBrush(b.brush);
        p.setBrushOrigin(painter.brushOrigin());
        p.setBackground(b.background);
        p.setBackgroundMode(b.backgroundMode);
        p.setLayoutDirection(b.direction);
        p.setFont(completedFont(painter.font(), painter.font()));
        drawGrid(p, true);
        drawScales(p);
        drawLegend(p);
        drawAreas(p, true);
    }
    b.underColour = area.width() > 0 ? *reinterpret_cast<const quint32*>(b.under.constBits()) : 0;
    b.uniform = true;
    b.rowRuns.reserve(area.height() + 1);
    for (int y = 0; y < area.height(); ++y) {
        const auto* under = reinterpret_cast<const quint32*>(b.under.constScanLine(y));
        const auto* layers = reinterpret_cast<const quint32*>(b.layers.constScanLine(y));
        b.rowRuns << b.runs.size() / 2;
        int start = -1;
        int last = -1;
        quint32 other = 0;
        for (int x = 0; x < area.width(); ++x)
            other |= under[x] ^ b.underColour;
        b.uniform = b.uniform && other == 0;
        for (int x = 0; x < area.width(); ++x) {
            // Most of a row is left as it was: skip it a block at a time.
            if (x % 8 == 0 && x + 8 <= area.width() &&
                std::memcmp(under + x, layers + x, 8 * sizeof(quint32)) == 0) {
                x += 7;
                continue;
            }
            if (under[x] == layers[x])
                continue;
            if (start >= 0 && x - last > BackdropRunGap) {
                b.runs << start << last - start + 1;
                start = -1;
            }
            if (start < 0)
                start = x;
            last = x;
        }
        if (start >= 0)
            b.runs << start << last - start + 1;
    }
    b.rowRuns << b.runs.size() / 2;

    for (int y = 0; y < area.height(); ++y)
        b.copyRuns(y, targetRow(y), b.layers);
    return true;
}

void XYView::drawGrid(QPainter& painter, bool cached)
{
    painter.save();
    painter.setPen(QPen(GridColour, 1));
    const bool fill = cached && canFillStraightLines(painter);
    const auto line = [&painter, fill](int x1, int y1, int x2, int y2) {
        if (fill)
            drawStraightLine(painter, x1, y1, x2, y2);
        else
            painter.drawLine(x1, y1, x2, y2);
    };
    const QVector<int> columns = m_xAxis->majorTickPx();
    for (int x : columns) {
        if (x >= m_plotRect.left() && x <= m_plotRect.right())
            line(x, m_plotRect.top(), x, m_plotRect.bottom());
    }
    const QVector<int> rows = m_yAxis->majorTickPx();
    for (int y : rows) {
        if (y >= m_plotRect.top() && y <= m_plotRect.bottom())
            line(m_plotRect.left(), y, m_plotRect.right(), y);
    }
    painter.restore();
}

void XYView::drawScales(QPainter& painter)
{
    painter.save();
    painter.setPen(ScaleColour);
    m_xAxis->drawAxis(&painter);
    m_yAxis->drawAxis(&painter);
    painter.restore();
}

void XYView::drawLegend(QPainter& painter)
{
    struct Cell
    {
        int width;
        QColor fill;
        int textId;
    };
    const Cell cells[] = {{99, OccupiedAreaColour, TextOccupied},
                          {99, TypeZeroAreaColour, TextTypeZero},
                          {100, OtherAreaColour, TextOtherType}};

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetrics metrics = fontMetrics();
    const int top = m_plotRect.top() + LegendTopOffset;
    int left = m_plotRect.right() - LegendRightOffset;
    for (const Cell& cell : cells) {
        painter.fillRect(QRect(left, top, cell.width, LegendCellHeight), cell.fill);
        const QString text = TranslationTable::instance().text(cell.textId);
        painter.setPen(QPen(Qt::white));
        // Drawn in place, not from a layout: a layout of text in a fallback font (Chinese
        // in a Latin font) blends some pixels differently on Qt 6, and the cached layers
        // keep the legend's pixels anyway.
        painter.drawText(QPoint(left + (LegendTextWidth - metrics.horizontalAdvance(text)) / 2,
                                top + LegendBaseline),
                         text);
        left += LegendCellPitch;
    }
    painter.restore();
}

void XYView::drawAreas(QPainter& painter, bool cached)
{
    if (!m_areasVisible)
        return;
    for (int i = 0; i < AreaCount; ++i) {
        const AreaRecord& record = m_areas[i];
        if (record.status != 1)
            continue;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);

        const QRectF& r = record.rect;
        const double x1 = columnOf(r.left());
        const double y1 = rowOf(r.top());
        const double x2 = columnOf(r.right());
        const double y2 = rowOf(r.bottom());
        const double w = std::fabs(x2 - x1);
        const double h = std::fabs(y2 - y1);

        QColor fill = record.type == 0 ? TypeZeroAreaColour : OtherAreaColour;
        if (m_targetAreaFlag & (1 << i))
            fill = OccupiedAreaColour;
        const QRect area{pixelOf(x1), pixelOf(y1), pixelOf(w), pixelOf(h)};
        painter.setPen(AreaOutlineColour);
        if (cached) {
            // The antialiased fill of a whole-pixel rectangle covers its pixels fully: the
            // plain fill gives the same pixels without the rasterizer.
            painter.fillRect(area, fill);
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setBrush(QBrush(fill, Qt::SolidPattern));
        }
        painter.drawRect(area);

        const QString name =
            TranslationTable::instance().text(record.type == 0 ? TextTypeZero : TextOtherType);
        const QString caption = QStringLiteral("%1%2").arg(name, QString::number(i + 1));
        painter.drawText(QRect(pixelOf(x1 + w * 0.25), pixelOf(y1 + h * 0.5), pixelOf(w * 0.5),
                               pixelOf(h * 0.5)),
                         caption, QTextOption());
        painter.restore();
    }
}

void XYView::drawTargets(QPainter& painter, bool cached)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const QPen dotPen(TargetOutlineColour);
    const QBrush dotBrush(TargetFillColour, Qt::SolidPattern);
    const QPen labelPen(Qt::white);
    PaintCache& cache = *m_cache;
    const QRect whole = cached ? wholeArea(painter) : QRect();
    const QTransform toDevice = painter.deviceTransform();
    {
        std::lock_guard<CondLock> guard(m_targetLock);
        for (int i = 0; i < m_targetCount; ++i) {
            const QPointF target = m_targets[i];
            qDebug() << "TargetPos" << target;
            const double px = columnOf(target.x());
            const double py = rowOf(target.y());

            const QRect dot(pixelOf(px - TargetRadius), pixelOf(py - TargetRadius),
                            2 * TargetRadius, 2 * TargetRadius);
            const QPoint corner = dot.topLeft() - QPoint(DotMargin, DotMargin);
            if (cached &&
                whole.contains(toDevice.mapRect(QRect(corner, QSize(DotSide, DotSide))))) {
                painter.drawImage(corner, cache.dotFill);
                painter.setPen(dotPen);
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(dot);
            } else {
                painter.setPen(dotPen);
                painter.setBrush(dotBrush);
                painter.drawEllipse(dot);
            }

            const QPoint o(pixelOf(px - LabelBoxDx), pixelOf(py - LabelBoxDy));
            painter.fillRect(QRect(o, QSize(LabelBoxWidth, LabelBoxHeight)), TargetLabelBoxColour);
            painter.setPen(labelPen);
            if (!cached) {
                const QString label = labelOf(i, target);
                painter.drawText(
                    QPoint(o.x() + (LabelBoxWidth - metrics.horizontalAdvance(label)) / 2,
                           o.y() + LabelBaseline),
                    label);
                continue;
            }
            // A target that stays put keeps its label text; a moved one looks its new
            // text up, laying it out only the first time it is seen.
            QString& text = cache.slotLabel[i];
            const QPointF& seen = cache.slotPoint[i];
            if (text.isEmpty() || seen.x() != target.x() || seen.y() != target.y()) {
                text = labelOf(i, target);
                cache.slotPoint[i] = target;
            }
            auto label = cache.targetLabels.find(text);
            if (label == cache.targetLabels.end()) {
                if (cache.targetLabels.size() >= MaxCachedLabels) {
                    cache.targetLabels.clear();
                }
                PaintCache::TargetLabel made;
                made.advance = metrics.horizontalAdvance(text);
                label = cache.targetLabels.insert(text, made);
            }
            PaintCache::TargetLabel& entry = *label;
            const QPoint baseline(o.x() + (LabelBoxWidth - entry.advance) / 2,
                                  o.y() + LabelBaseline);
            // A layout costs more than drawing the text once: a label seen once is drawn
            // directly, one seen again gets a layout. A picture of a label would not do: its
            // glyphs blend by another routine than in place, which rounds differently at some
            // positions.
            if (entry.uses < 2)
                ++entry.uses;
            if (entry.uses == 1) {
                painter.drawText(baseline, text);
                continue;
            }
            if (entry.layout.text.text().isEmpty())
                entry.layout = layOutLabel(text, painter.font(), painter.device());
            drawLabel(painter, baseline, entry.layout);
        }
    }
    painter.restore();
}

void XYView::drawCrosshair(QPainter& painter, bool cached)
{
    if (!plotRectContains(m_mousePos))
        return;
    painter.save();
    painter.setPen(CrosshairColour);
    const int mx = m_mousePos.x();
    const int my = m_mousePos.y();
    if (cached && canFillStraightLines(painter)) {
        drawStraightLine(painter, mx, m_plotRect.top(), mx, m_plotRect.bottom());
        drawStraightLine(painter, m_plotRect.left(), my, m_plotRect.right(), my);
    } else {
        painter.drawLine(mx, m_plotRect.top(), mx, m_plotRect.bottom());
        painter.drawLine(m_plotRect.left(), my, m_plotRect.right(), my);
    }
    double x = 0.0;
    double y = 0.0;
    pixelToValue(m_mousePos, x, y);
    painter.drawText(
        QPoint(mx + ReadoutOffset, my - ReadoutOffset),
        QStringLiteral("(%1,%2)").arg(QString::number(x, 'f', 2), QString::number(y, 'f', 1)));
    painter.restore();
}
