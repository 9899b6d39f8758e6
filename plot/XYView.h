#pragma once

#include "AreaRecord.h"
#include "ModuleFacts.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRgb>
#include <QVector>
#include <QWidget>

#include <memory>

class QTimer;
class XYAxis;

/// The coordinate plot: a metre grid with an X scale along its bottom and a Y scale along
/// its left side, a legend of the area colours, up to three detection areas, up to 128
/// numbered targets and a crosshair read-out under the mouse.
///
/// Geometry: the frame is the widget inset by 10 px; the plot rectangle is the frame
/// without a 50 px band at its left (Y scale) and bottom (X scale). A value x lies at
/// column plotRect.left() + X pixel offset, a value y at row plotRect.bottom() - Y pixel
/// offset; the same mapping serves painting, the mouse and `pixelToValue`.
///
/// Every setter stores at once and requests a repaint; the picture is produced by
/// paintEvent alone. Requests are coalesced to at most one paint per display frame (60 Hz):
/// the first one after a quiet spell asks for a paint at once, later ones within the frame
/// are folded into one paint at the frame's end, so the last state is always shown.
///
/// A paint reuses what does not change between paints: grid, scales, legend and areas drawn
/// once (a BackdropCache), one text layout per tick and target label, and each target dot
/// copied from one drawn before over the same pixels. Where what lies beneath the plot is one
/// flat colour (a window or parent that paints nothing but a solid background, as the main
/// window's), the plot paints that colour itself and its paints are opaque, so the toolkit
/// paints nothing beneath it; then new targets repaint only the rectangle around the targets
/// drawn before and the new ones, and the window's backing store keeps the rest. The pixels
/// are exactly those of drawing every layer afresh over what the toolkit paints beneath.
///
/// GUI thread only, like every widget: all its data is written and painted there (the link
/// delivers its reports by direct calls on that thread), so nothing in it is locked.
class XYView : public QWidget
{
    Q_OBJECT
public:
    /// A range in metres as (minimum, maximum).
    using Range = QPair<double, double>;

    /// Maximum number of targets stored and drawn.
    static constexpr int MaxTargets = 128;

    /// X axis -5..5 m and Y axis 0..8 m, minimum span 1 m each; the scales are computed at
    /// the first resize.
    explicit XYView(QWidget* parent = nullptr);
    ~XYView() override;

    /// Replaces the drawn targets by the list's points (metres), in order. Only the first
    /// `MaxTargets` points of a longer list are kept; an empty list clears the targets.
    /// Stores and schedules a paint from the event loop: the lists set before it comes cost
    /// one paint, which shows the last.
    void setTargets(QList<QPointF> list);
    /// The stored targets, in order (at most `MaxTargets`).
    QList<QPointF> targets() const;

    /// Stores `record` unchanged as area `index` (0..2). Any other index is ignored without
    /// a repaint.
    void setArea(int index, AreaRecord record);
    /// Copy of area `index` (0..2); an all-zero record for any other index.
    AreaRecord area(int index) const;
    /// Zeroes all three area records (status 0: nothing drawn).
    void clearAreas();

    /// Shows or hides all areas; the legend is drawn either way.
    void setAreasVisible(bool visible);
    bool areasVisible() const { return m_areasVisible; }

    /// Stores the occupancy bits: bit i set highlights area i (bits 0..2 used).
    void setTargetAreaFlag(char flag);
    char targetAreaFlag() const { return m_targetAreaFlag; }

    /// Sets limits and shown range of both axes to the given (min, max) pairs with a
    /// minimum span of 1 m, then recomputes both axes. Not validated here: an axis refuses
    /// a range it cannot show (min not below max, not finite, far too wide) and keeps its
    /// previous scale and ticks.
    void setAxisRanges(Range xRange, Range yRange);

    /// Converts widget pixel `p` to metres. The plot's bottom-left pixel gives the two
    /// minima, its top-right pixel the two maxima; pixels outside are not clamped.
    void pixelToValue(const QPoint& p, double& x, double& y) const;
    /// Whether `p` lies in the plot rectangle, edge pixels included (false while the
    /// rectangle is not valid).
    bool plotRectContains(const QPoint& p) const;

    /// The widget's rectangle inset by 10 px on every side (null before the first resize).
    QRect frameRect() const { return m_frameRect; }
    /// The plot area inside the frame (null before the first resize).
    QRect plotRect() const { return m_plotRect; }

    /// The bottom (X) and left (Y) axes, owned by the view.
    XYAxis* xAxis() const { return m_xAxis; }
    XYAxis* yAxis() const { return m_yAxis; }

    /// Whether paints reuse cached text layouts and the cached dot (on by default). Off,
    /// every paint lays out and draws everything afresh; the picture is the same either way.
    void setPaintCachesEnabled(bool enabled);
    bool paintCachesEnabled() const { return m_cachesEnabled; }

public slots:
    /// Requests a repaint; both axes' axisChanged() lead here.
    void refresh();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PaintCache;

    /// What changed since the last paint: only the targets, or anything else.
    enum class Change
    {
        Targets,
        Whole
    };
    /// The coalescing gate in front of postUpdate().
    void requestPaint(Change change = Change::Whole);
    /// Asks the toolkit for the paint: the whole plot, or where targets were and are now.
    void postUpdate();
    /// Where the targets as they stand now will be drawn, bounded from above (widget pixels).
    QRect targetsExtent();
    /// After a paint into the window's backing store, which held the targets drawn within
    /// `painted` before: keeps where they are now, and asks for a repaint when `region`
    /// did not cover both.
    void settle(const QRegion& region, const QRect& drawn);
    /// Finds again what lies beneath (see flatColourBeneath) and whether paints are opaque;
    /// run whenever the plot or a widget on its way to the window changes palette, style,
    /// parent, place or size.
    void updateBeneath();
    /// Whether cached pieces land on this painter's device exactly as direct drawing.
    bool cachesUsableFor(const QPainter& painter) const;
    /// Drops every cached piece that no longer fits the painter's font or device.
    void prepareCache(const QPainter& painter);

    /// Grid, scales, legend and areas from the cache when the painter's device allows it,
    /// built anew when what they are drawn from or the pixels beneath them changed; false
    /// when they must be drawn directly. `region`: the paint event's region.
    bool drawBackdrop(QPainter& painter, const QRegion& region);

    // One helper per layer, in painting order. `cached`: the painter's device allows the
    // cached pieces and shortcuts (see cachesUsableFor).
    void drawGrid(QPainter& painter, bool cached);
    void drawScales(QPainter& painter);
    void drawLegend(QPainter& painter);
    void drawAreas(QPainter& painter, bool cached);
    /// `drawn`, when given, grows by every pixel the targets may have touched.
    void drawTargets(QPainter& painter, bool cached, QRect* drawn);
    void drawCrosshair(QPainter& painter, bool cached);

    /// The label of target `index` (0-based) at `target`: "1:(1.2,3.0)".
    static QString labelOf(int index, const QPointF& target);
    /// Pixel column of X value `x` and pixel row of Y value `y`.
    double columnOf(double x) const;
    double rowOf(double y) const;

    XYAxis* m_xAxis = nullptr;
    XYAxis* m_yAxis = nullptr;
    QRect m_frameRect;
    QRect m_plotRect;
    QPoint m_mousePos{0, 0};
    QPoint m_lastMousePos{0, 0};
    bool m_dragging = false;
    AreaRecord m_areas[facts::kAreaCount] = {};
    QPointF m_targets[MaxTargets] = {};
    char m_targetAreaFlag = 0;
    int m_targetCount = 0;
    bool m_areasVisible = true;
    /// The colour the plot paints beneath itself, 0 while the toolkit paints it.
    QRgb m_flat = 0;
    /// The plot's ancestors, each watched for changes of what lies beneath.
    QVector<QPointer<QWidget>> m_watched;

    bool m_cachesEnabled = true;
    std::unique_ptr<PaintCache> m_cache;
    QTimer* m_paintGate = nullptr;
    /// Restarted by each paint; invalid before the first.
    QElapsedTimer m_sinceLastPaint;
    /// Something but the targets changed since the backing store was last painted whole.
    bool m_wholeDue = true;
    /// An update is posted and its paint has not come yet; the part it asked for, when not
    /// the whole plot.
    bool m_updatePending = false;
    /// setTargets has queued its request for a paint, which has not run yet.
    bool m_targetsQueued = false;
    QRect m_pendingPart;
    /// Where the window's backing store may hold pixels of targets drawn before (widget
    /// pixels): the rest of the plot there is the backdrop as it stands, and the crosshair.
    QRect m_painted;
};
