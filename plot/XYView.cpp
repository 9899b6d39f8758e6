#include "XYView.h"

#include "AreaPalette.h"
#include "Backdrop.h"
#include "ModuleFacts.h"
#include "PaintPieces.h"
#include "TextIds.h"
#include "TranslationTable.h"
#include "XYAxis.h"

#include <QBackingStore>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTextOption>
#include <QTimer>
#include <QWheelEvent>
#include <QtDebug>

#include <cmath>
#include <iterator>

namespace {
constexpr int FrameInset = 10;
constexpr int ScaleBand = 50;
constexpr double DefaultMinSpan = 1.0;

const QColor GridColour(0, 0, 0, 100);
const QColor ScaleColour(0, 0, 0, 200);
const QColor TypeZeroAreaColour =
    QColor::fromRgba(palette::withAlpha(palette::kDetectionArea, palette::kAreaAlpha));
const QColor OtherAreaColour =
    QColor::fromRgba(palette::withAlpha(palette::kOtherArea, palette::kAreaAlpha));
const QColor OccupiedAreaColour =
    QColor::fromRgba(palette::withAlpha(palette::kOccupiedArea, palette::kOccupiedAlpha));
const QColor AreaOutlineColour(255, 255, 0, 100);
const QColor TargetOutlineColour(200, 255, 100, 255);
const QColor TargetFillColour(0, 255, 100, 255);
const QColor TargetLabelBoxColour(0, 0, 0, 160);
const QColor CrosshairColour(255, 0, 0, 255);

// Translation ids of the legend and the area captions.
constexpr int TextOccupied = textid::OccupiedArea;
constexpr int TextTypeZero = textid::AreaDetection;
constexpr int TextOtherType = textid::AreaExclusion;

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
/// Border around the dot for the outline's antialiased edge, in the cached fill and the
/// remembered dots.
constexpr int DotMargin = 2;
constexpr int DotSide = 2 * TargetRadius + 2 * DotMargin;
/// Target label layouts kept before the cache starts afresh: targets move in 0.1 m steps,
/// so a busy scene reuses a few thousand.
constexpr int MaxCachedLabels = 8192;

/// The characters of a target's label; the widest of them bounds the label's advance.
constexpr char LabelCharacters[] = "0123456789-+.,:()einfa";
/// Those of a label of finite numbers, put together from their glyphs where the font allows.
constexpr char FiniteLabelCharacters[] = "0123456789-.,:()";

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

/// Every pixel the drawing of a target may touch: its dot's block at `corner`, its label box
/// at `box`, and its text from column `textLeft` to `textRight` on the box's baseline, with
/// half a line around it for letter spacing, kerning and glyphs that reach past their advance.
QRect targetReach(const QPoint& corner, const QPoint& box, int textLeft, int textRight,
                  const QFontMetrics& metrics)
{
    const int margin = metrics.height() / 2 + 2;
    const int baseline = box.y() + LabelBaseline;
    return QRect(corner, QSize(DotSide, DotSide)) |
           QRect(box, QSize(LabelBoxWidth, LabelBoxHeight)) |
           QRect(QPoint(textLeft - margin, baseline - metrics.ascent() - margin),
                 QPoint(textRight + margin, baseline + metrics.descent() + margin));
}

/// What `qDebug() << "TargetPos" << target` writes ("TargetPos QPointF(1.2,3)"), without a
/// debug stream: a stream per target and paint cost more than the dot. The numbers are those
/// of the stream, six significant digits.
void debugTargetLine(const QPointF& target, const char* file, int line, const char* function)
{
    const QMessageLogContext context(file, line, function, "default");
    qt_message_output(QtDebugMsg, context,
                      QLatin1String("TargetPos QPointF(") + QString::number(target.x(), 'g', 6) +
                          QLatin1Char(',') + QString::number(target.y(), 'g', 6) +
                          QLatin1Char(')'));
}

/// Whether `painter` paints into `widget`'s window's backing store, which keeps what it holds
/// between paints, as opposed to a picture of the widget that starts empty.
bool paintsBackingStore(const QPainter& painter, const QWidget* widget)
{
    const QPaintEngine* engine = painter.paintEngine();
    QBackingStore* store = widget->backingStore();
    return engine && store && engine->paintDevice() &&
           engine->paintDevice() == store->paintDevice();
}

/// Whether `event` can change what lies beneath the plot.
bool changesBeneath(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
    case QEvent::Polish:
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        return true;
    default:
        return false;
    }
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
    /// Whole dots, fill and outline, by the pixels they were drawn over.
    BlockMemo dots;

    BackdropCache backdrop;

    QHash<QString, TargetLabel> targetLabels;
    /// The glyphs labels are put together from, made at the first paint that can use them
    /// (one whose painter has the widget's font and device), for its direction.
    GlyphAlphabet labelGlyphs;
    bool glyphsMade = false;
    Qt::LayoutDirection glyphsDirection = Qt::LeftToRight;
    /// The label last put together, whose storage the next one reuses.
    GlyphAlphabet::Line composed;

    const GlyphAlphabet& labelGlyphsFor(const QPainter& painter)
    {
        if (!glyphsMade || glyphsDirection != painter.layoutDirection()) {
            labelGlyphs = GlyphAlphabet(QString::fromLatin1(FiniteLabelCharacters), painter.font(),
                                        painter.device(), painter.layoutDirection());
            glyphsMade = true;
            glyphsDirection = painter.layoutDirection();
        }
        return labelGlyphs;
    }

    /// The widest label character in the widget font `boundsFont`: it bounds a label's
    /// advance before the label is laid out.
    QFont boundsFont;
    bool boundsMade = false;
    int widestCharacter = 0;
    /// Per target slot, the point its label was last made for and that label's text.
    QPointF slotPoint[MaxTargets];
    QString slotLabel[MaxTargets];
};

XYView::XYView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MouseTracking);

    m_xAxis = new XYAxis(this);
    m_xAxis->initAxis(XYAxis::BottomAxis, facts::kDefaultXStart, facts::kDefaultXEnd,
                      DefaultMinSpan, facts::kDefaultXStart, facts::kDefaultXEnd);
    m_yAxis = new XYAxis(this);
    m_yAxis->initAxis(XYAxis::LeftAxis, facts::kDefaultYStart, facts::kDefaultYEnd, DefaultMinSpan,
                      facts::kDefaultYStart, facts::kDefaultYEnd);
    connect(m_xAxis, &XYAxis::axisChanged, this, &XYView::refresh);
    connect(m_yAxis, &XYAxis::axisChanged, this, &XYView::refresh);

    m_cache = std::make_unique<PaintCache>();
    updateBeneath();
    m_paintGate = new QTimer(this);
    m_paintGate->setSingleShot(true);
    m_paintGate->setTimerType(Qt::PreciseTimer);
    connect(m_paintGate, &QTimer::timeout, this, &XYView::postUpdate);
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

void XYView::requestPaint(Change change)
{
    if (change == Change::Whole)
        m_wholeDue = true;
    // The posted paint has not come yet: widened, it shows the newest state too.
    if (m_updatePending) {
        postUpdate();
        return;
    }
    // A paint is already due at the end of this frame: it will show the newest state.
    if (m_paintGate->isActive())
        return;
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : PaintIntervalMs;
    if (since >= PaintIntervalMs)
        postUpdate();
    else
        m_paintGate->start(int(PaintIntervalMs - since));
}

void XYView::postUpdate()
{
    // A hidden plot is painted whole when it shows.
    if (!isVisible())
        return;
    m_updatePending = true;
    // Only an opaque plot over its own backdrop can repaint a part of itself exactly.
    if (m_wholeDue || m_flat == 0) {
        update();
        return;
    }
    // One rectangle, also when widened: a part of several is drawn without the caches.
    m_pendingPart |= (m_painted | targetsExtent()) & rect();
    if (m_pendingPart.isEmpty()) {
        m_updatePending = false;
        return;
    }
    update(m_pendingPart);
}

QRect XYView::targetsExtent()
{
    PaintCache& cache = *m_cache;
    const QFontMetrics metrics = fontMetrics();
    if (!cache.boundsMade || cache.boundsFont != font()) {
        cache.boundsFont = font();
        cache.boundsMade = true;
        cache.widestCharacter = 0;
        for (const char* c = LabelCharacters; *c; ++c)
            cache.widestCharacter =
                qMax(cache.widestCharacter, metrics.horizontalAdvance(QLatin1Char(*c)));
    }
    QRect extent;
    for (int i = 0; i < m_targetCount; ++i) {
        const QPointF target = m_targets[i];
        QString& text = cache.slotLabel[i];
        const QPointF& seen = cache.slotPoint[i];
        if (text.isEmpty() || seen.x() != target.x() || seen.y() != target.y()) {
            text = labelOf(i, target);
            cache.slotPoint[i] = target;
        }
        const double px = columnOf(target.x());
        const double py = rowOf(target.y());
        const QPoint corner(pixelOf(px - TargetRadius) - DotMargin,
                            pixelOf(py - TargetRadius) - DotMargin);
        const QPoint o(pixelOf(px - LabelBoxDx), pixelOf(py - LabelBoxDy));
        // Centred in its box, at most as wide as its letters at their widest (rounded out).
        const int half = text.size() * cache.widestCharacter / 2 + 1;
        const int centre = o.x() + LabelBoxWidth / 2;
        extent |= targetReach(corner, o, centre - half, centre + half, metrics);
    }
    return extent;
}

void XYView::settle(const QRegion& region, const QRect& drawn)
{
    const QRect now = drawn & rect();
    const QRect needed = m_painted | now;
    if ((QRegion(needed) - region).isEmpty()) {
        m_painted = now;
        return;
    }
    // Targets drawn before may still stand outside the part repainted, and the ones drawn
    // now may be cut at its edge: repaint where either lies.
    m_painted = needed;
    requestPaint(Change::Targets);
}

void XYView::setPaintCachesEnabled(bool enabled)
{
    m_cachesEnabled = enabled;
    m_xAxis->setLabelCacheEnabled(enabled);
    m_yAxis->setLabelCacheEnabled(enabled);
    m_cache = std::make_unique<PaintCache>();
    updateBeneath();
    requestPaint();
}

void XYView::updateBeneath()
{
    // Every widget on the way to the window can change what lies beneath: watch them all.
    QVector<QPointer<QWidget>> chain;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        chain.append(w);
    if (chain != m_watched) {
        for (const QPointer<QWidget>& w : qAsConst(m_watched)) {
            if (w)
                w->removeEventFilter(this);
        }
        for (const QPointer<QWidget>& w : qAsConst(chain))
            w->installEventFilter(this);
        m_watched = chain;
    }
    const QRgb flat = m_cachesEnabled ? flatColourBeneath(this) : 0;
    if (flat == m_flat)
        return;
    m_flat = flat;
    setAttribute(Qt::WA_OpaquePaintEvent, flat != 0);
    m_wholeDue = true;
    update();
}

bool XYView::event(QEvent* event)
{
    const bool result = QWidget::event(event);
    if (changesBeneath(event))
        updateBeneath();
    return result;
}

bool XYView::eventFilter(QObject* watched, QEvent* event)
{
    if (changesBeneath(event))
        updateBeneath();
    return QWidget::eventFilter(watched, event);
}

void XYView::setTargets(QList<QPointF> list)
{
    const int count = qMin(list.size(), MaxTargets);
    for (int i = 0; i < count; ++i)
        m_targets[i] = list.at(i);
    m_targetCount = count;
    // A paint is already due and will show these: nothing else to do.
    if (m_targetsQueued || (m_paintGate->isActive() && !m_updatePending))
        return;
    // Several reports in one pass of the event loop cost one look at where they are drawn.
    m_targetsQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_targetsQueued = false;
            requestPaint(Change::Targets);
        },
        Qt::QueuedConnection);
}

QList<QPointF> XYView::targets() const
{
    QList<QPointF> list;
    list.reserve(m_targetCount);
    for (int i = 0; i < m_targetCount; ++i)
        list.append(m_targets[i]);
    return list;
}

void XYView::setArea(int index, AreaRecord record)
{
    if (index < 0 || index >= facts::kAreaCount)
        return;
    m_areas[index] = record;
    requestPaint();
}

AreaRecord XYView::area(int index) const
{
    if (index < 0 || index >= facts::kAreaCount)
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
    const bool toStore = paintsBackingStore(painter, this);
    const bool whole = (QRegion(rect()) - event->region()).isEmpty();
    if (toStore) {
        m_updatePending = false;
        m_pendingPart = QRect();
        // A part repainted while something else changed leaves the rest to a whole paint.
        if (whole)
            m_wholeDue = false;
        else if (m_wholeDue)
            requestPaint(Change::Whole);
    }
    const bool cached = cachesUsableFor(painter);
    if (cached)
        prepareCache(painter);
    if (!cached || !drawBackdrop(painter, event->region())) {
        // An opaque paint owns every pixel: the colour beneath comes first.
        if (m_flat != 0)
            painter.fillRect(rect(), QColor::fromRgba(m_flat));
        drawGrid(painter, cached);
        drawScales(painter);
        drawLegend(painter);
        drawAreas(painter, cached);
    }
    QRect drawn;
    drawTargets(painter, cached, toStore ? &drawn : nullptr);
    drawCrosshair(painter, cached);
    if (toStore)
        settle(event->region(), drawn);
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
    if (target->depth() != 32)
        return false;
    const QRect area = painter.deviceTransform().mapRect(rect());
    // A part of the plot is one rectangle over the flat colour, or the whole plot.
    QRect dirty = area;
    if (!(QRegion(rect()) - region).isEmpty()) {
        if (m_flat == 0 || region.rectCount() != 1)
            return false;
        dirty = painter.deviceTransform().mapRect(region.boundingRect() & rect());
    }
    const QRegion clip = engine->systemClip();
    if (area.isEmpty() || !target->rect().contains(area) ||
        (!clip.isEmpty() && !(QRegion(dirty) - clip).isEmpty()))
        return false;

    BackdropKey key;
    key.format = target->format();
    key.size = area.size();
    key.scale = m_cache->scale;
    key.dpiX = painter.device()->logicalDpiX();
    key.dpiY = painter.device()->logicalDpiY();
    key.plotRect = m_plotRect;
    key.xAxis = BackdropKey::Axis(*m_xAxis);
    key.yAxis = BackdropKey::Axis(*m_yAxis);
    key.texts = QStringList{TranslationTable::instance().text(TextOccupied),
                            TranslationTable::instance().text(TextTypeZero),
                            TranslationTable::instance().text(TextOtherType)};
    key.areas = QVector<AreaRecord>(std::begin(m_areas), std::end(m_areas));
    key.areaFlag = m_targetAreaFlag;
    key.areasVisible = m_areasVisible;
    key.widgetFont = font();
    key.painterFont = completedFont(painter.font(), painter.font());
    key.pen = painter.pen();
    key.brush = painter.brush();
    key.brushOrigin = painter.brushOrigin();
    key.background = painter.background();
    key.backgroundMode = painter.backgroundMode();
    key.direction = painter.layoutDirection();
    key.hints = painter.renderHints();
    key.flat = m_flat;
    return m_cache->backdrop.paint(*target, area, dirty, key, [this](QPainter& p) {
        drawGrid(p, true);
        drawScales(p);
        drawLegend(p);
        drawAreas(p, true);
    });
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
    for (int i = 0; i < facts::kAreaCount; ++i) {
        const AreaRecord& record = m_areas[i];
        if (record.status != facts::AreaActive)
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

        QColor fill = record.type == facts::AreaDetection ? TypeZeroAreaColour : OtherAreaColour;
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

        const QString name = TranslationTable::instance().text(
            record.type == facts::AreaDetection ? TextTypeZero : TextOtherType);
        const QString caption = QStringLiteral("%1%2").arg(name, QString::number(i + 1));
        painter.drawText(QRect(pixelOf(x1 + w * 0.25), pixelOf(y1 + h * 0.5), pixelOf(w * 0.5),
                               pixelOf(h * 0.5)),
                         caption, QTextOption());
        painter.restore();
    }
}

void XYView::drawTargets(QPainter& painter, bool cached, QRect* drawn)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const QPen dotPen(TargetOutlineColour);
    const QBrush dotBrush(TargetFillColour, Qt::SolidPattern);
    const QPen labelPen(Qt::white);
    PaintCache& cache = *m_cache;
    const auto grow = [&](const QPoint& corner, const QPoint& o, int baselineX, int advance) {
        if (drawn)
            *drawn |= targetReach(corner, o, baselineX, baselineX + advance, metrics);
    };
    // The labels are centred by the widget font's advance on the widget, drawn in the
    // painter's font: one shaping serves both where they are the same.
    const bool shapeOnce = cached && painter.device() == this && painter.font() == font() &&
                           painter.layoutDirection() != Qt::RightToLeft;
    const GlyphAlphabet* glyphs =
        shapeOnce && m_targetCount > 0 ? &cache.labelGlyphsFor(painter) : nullptr;
    const QRect whole = cached ? wholeArea(painter) : QRect();
    const QTransform toDevice = painter.deviceTransform();
    // The memo reads and writes the device's pixels itself, past the painter's state.
    QImage* image = cached && painter.opacity() == 1.0 &&
                            painter.compositionMode() == QPainter::CompositionMode_SourceOver
                        ? rasterImage(painter)
                        : nullptr;
    {
        for (int i = 0; i < m_targetCount; ++i) {
            const QPointF target = m_targets[i];
            debugTargetLine(target, QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC);
            const double px = columnOf(target.x());
            const double py = rowOf(target.y());

            const QRect dot(pixelOf(px - TargetRadius), pixelOf(py - TargetRadius),
                            2 * TargetRadius, 2 * TargetRadius);
            const QPoint corner = dot.topLeft() - QPoint(DotMargin, DotMargin);
            const QRect block = toDevice.mapRect(QRect(corner, QSize(DotSide, DotSide)));
            if (cached && whole.contains(block)) {
                if (!image || !cache.dots.replay(*image, block)) {
                    painter.drawImage(corner, cache.dotFill);
                    painter.setPen(dotPen);
                    painter.setBrush(Qt::NoBrush);
                    painter.drawEllipse(dot);
                    if (image)
                        cache.dots.remember(*image, block);
                }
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
                const int advance = metrics.horizontalAdvance(label);
                const int x = o.x() + (LabelBoxWidth - advance) / 2;
                painter.drawText(QPoint(x, o.y() + LabelBaseline), label);
                grow(corner, o, x, advance);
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
            // Put together from its glyphs, a label needs neither shaping nor a layout.
            if (glyphs && glyphs->compose(text, cache.composed)) {
                const QPoint baseline(o.x() + (LabelBoxWidth - cache.composed.advance) / 2,
                                      o.y() + LabelBaseline);
                grow(corner, o, baseline.x(), cache.composed.advance);
                glyphs->draw(painter, baseline, cache.composed);
                continue;
            }
            auto label = cache.targetLabels.find(text);
            if (label == cache.targetLabels.end()) {
                if (cache.targetLabels.size() >= MaxCachedLabels) {
                    cache.targetLabels.clear();
                }
                PaintCache::TargetLabel made;
                if (shapeOnce) {
                    // A new label is shaped once, for its advance and its glyphs.
                    const ShapedLine line(text, painter.font(), painter.device(),
                                          painter.layoutDirection());
                    made.advance = line.advance();
                    made.uses = 1;
                    cache.targetLabels.insert(text, made);
                    const int x = o.x() + (LabelBoxWidth - made.advance) / 2;
                    line.draw(painter, QPoint(x, o.y() + LabelBaseline));
                    grow(corner, o, x, made.advance);
                    continue;
                }
                made.advance = metrics.horizontalAdvance(text);
                label = cache.targetLabels.insert(text, made);
            }
            PaintCache::TargetLabel& entry = *label;
            const QPoint baseline(o.x() + (LabelBoxWidth - entry.advance) / 2,
                                  o.y() + LabelBaseline);
            grow(corner, o, baseline.x(), entry.advance);
            // A kept layout costs more than drawing the text once: a label seen once is drawn
            // from its shaping (above) or directly, one seen again gets a layout. A picture of
            // a label would not do: its glyphs blend by another routine than in place, which
            // rounds differently at some positions.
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
