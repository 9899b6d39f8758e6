#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <memory>
#include <tuple>

class AxisPainter;
class QPainter;

/// The model of one plot axis: maps metres to pixels along one edge of the plot and back,
/// keeps the shown range inside its limits, places the ticks and their labels, and offers
/// zoom, pan, widen and narrow slots. Every successful recompute ends with axisChanged().
///
/// Position 0 is a left axis (vertical, values grow upwards, offsets from the bottom edge
/// of pxRect); position 3 a bottom axis (horizontal, offsets from the left edge). Other
/// positions get no scale and no drawing.
///
/// A recompute is refused, leaving ticks, scale and signal untouched, when the limits are
/// not ascending, there is no rectangle or its extent is below one pixel. A range that is
/// not finite, a minimum span below 0.1, or a range so wide that it would need more than
/// `MaxTicks` ticks is refused too, and the axis returns to the limits, range and minimum
/// span it last accepted.
///
/// The model needs Qt Core alone (library rv_axis). Its two painting entry points,
/// drawAxis and setLabelCacheEnabled, hand over to an AxisPainter and are defined with it
/// in rv_plot, so a program that paints an axis links rv_plot.
class XYAxis : public QObject
{
    Q_OBJECT
public:
    static constexpr int LeftAxis = 0;
    static constexpr int BottomAxis = 3;
    /// Most ticks a recompute may produce.
    static constexpr double MaxTicks = 10000.0;

    explicit XYAxis(QObject* parent = nullptr);

    /// Stores the six values unchanged: no checks, no recompute, no signal.
    void initAxis(int position, double limitMin, double limitMax, double minSpan, double valueMin,
                  double valueMax);
    /// Takes a new rectangle (widget pixels) and recomputes; an equal or invalid rectangle
    /// changes nothing.
    void setPxRect(const QRect& rect);
    /// Clamps the shown range into the limits, recomputes scale, ticks and labels, and
    /// emits axisChanged() (see the class comment for when it refuses).
    void updateAxis();

    /// Value at a pixel offset from the axis origin.
    double valueAtPx(double offset) const { return offset * unitP2V + valueMin; }
    /// Pixel offset of a value from the axis origin.
    double pxOfValue(double value) const { return (value - valueMin) * unitV2P; }
    /// Whether the tick labelled `label` is major: its value is a whole multiple of minSpan.
    bool isMajor(const QString& label) const;
    /// Pixels of the major ticks, in order.
    QVector<int> majorTickPx() const;
    /// Paints axis line, ticks and labels with the painter's current pen (AxisPainter::paint).
    void drawAxis(QPainter* painter) const;
    /// Whether drawAxis keeps its label layouts from one paint to the next while the labels,
    /// fonts and device stay the same (on by default); the pixels are the same either way.
    void setLabelCacheEnabled(bool enabled);

    // The axis's state. Plain fields: the plot reads them, and the slots keep them
    // consistent through updateAxis().
    int position = 0;
    int stepMode = 1; ///< 0 fixed step (fixedStep), 1 automatic
    QRect pxRect;
    int precision = 1; ///< decimal digits of the tick arithmetic
    double fixedStep = 100.0;
    double desiredPxSpace = 45.0;
    QVector<int> tickPx; ///< x of each tick (bottom axis) or y (left axis), widget pixels
    QVector<QString> tickLabels;
    double limitMin = 0.0;
    double limitMax = 1000.0;
    double minSpan = 10.0; ///< narrowest shown range
    double valueMin = 0.0;
    double valueMax = 1000.0;
    double unitP2V = 1.0; ///< value units per pixel
    double unitV2P = 1.0; ///< pixels per value unit
    double pxStart = 0.0; ///< pixel offset of the first tick from the axis origin
    double pxSpace = 30.0;
    double valueSpace = 1.0; ///< the tick step

signals:
    void axisChanged();

public slots:
    /// Narrow or widen the shown range at one end by one step (the tick step, or a fifth
    /// of the range in fixed-step mode), within the limits and minSpan.
    void addMinValue();
    void subMinValue();
    void addMaxValue();
    void subMaxValue();
    /// Shifts the shown range by `px` pixels within the limits; true if it recomputed.
    bool moveValueWidthPx(int px);
    /// Narrows the range by a quarter about its centre (not below minSpan).
    void zoomValueIn();
    /// Widens the range by a quarter of its width on each side (not beyond the limits).
    void zoomValueOut();
    /// As zoomValueIn/zoomValueOut, keeping the value under `pos` in place.
    void zoomValueInPos(QPoint pos);
    void zoomValueOutPos(QPoint pos);
    /// Shows the whole limit range.
    void overallView();
    /// Sets limits and minimum span; ignored unless min < max are finite, minSpan fits and
    /// is at least 0.1. Emits axisChanged() without recomputing.
    void setLimitRange(double min, double max, double range);
    /// Sets the shown range; ignored unless it is finite and wider than minSpan.
    void setValueRange(double min, double max);

protected:
    void calcScale(double extent);
    double niceStep(double unitP2V, int px) const;
    static double niceValue(double v);
    static double calcPxSpace(double unitP2V, double valueSpace);
    double calcPxStart(double unitP2V, double valueSpace, double valueMin) const;
    static int decimalsFor(double step);
    /// Where `p` lies along the axis: 0 at the low-value end, 1 at the high-value end.
    double posRatio(QPoint p) const;
    /// Label text of a tick value: no trailing ".0", never "-0".
    static QString labelText(double value, int decimals);

private:
    bool isScaled() const { return position == LeftAxis || position == BottomAxis; }
    int extent() const;
    /// Whether limits, shown range and minSpan are finite and usable.
    bool stateUsable() const;
    /// Whether the range lo..hi on `extent` pixels would need more than MaxTicks ticks.
    bool tooManyTicks(double lo, double hi, int extent) const;
    /// One step of the narrowing and widening slots.
    double oneStep() const;
    /// Whether the shown range already covers the whole limit range.
    bool showsWholeLimits() const { return limitMin >= valueMin && valueMax >= limitMax; }
    /// The zoom-in slots: narrows by a quarter, `f` of it taken off the low end.
    void zoomInAt(double f);
    /// The zoom-out slots: widens by `down` and `up`, each clamped at its limit.
    void widenBy(double down, double up);

    /// The fields a refused recompute returns to, in the order initAxis takes them.
    auto bounds() { return std::tie(limitMin, limitMax, minSpan, valueMin, valueMax); }

    /// The limits, minimum span and shown range of the last accepted recompute.
    std::tuple<double, double, double, double, double> m_accepted{0.0, 1000.0, 10.0, 0.0, 1000.0};
    /// Made by the first paint. A shared pointer takes its deleter from where the painter is
    /// made, so the model compiles without the painter's type.
    mutable std::shared_ptr<AxisPainter> m_painter;
};
