#include "XYAxis.h"

#include <QtDebug>

#include <climits>
#include <cmath>
#include <utility>

namespace {
/// Pixels the tick walk may run past the rectangle.
constexpr double TickOverrun = 2.0;
constexpr double SmallestMinSpan = 0.1;
constexpr double FallbackPxSpace = 30.0;
constexpr double RemainderEpsilon = 1e-12;

/// Truncation towards zero that stays defined for values beyond int.
int truncToInt(double v)
{
    if (!(v > double(INT_MIN)))
        return v > 0.0 ? INT_MAX : INT_MIN;
    if (v >= double(INT_MAX))
        return INT_MAX;
    return int(v);
}

/// qRound for non-negative values, in doubles so that large magnitudes cannot overflow.
double roundHalfUp(double v)
{
    return std::floor(v + 0.5);
}
} // namespace

XYAxis::XYAxis(QObject* parent) : QObject(parent) {}

void XYAxis::initAxis(int position_, double limitMin_, double limitMax_, double minSpan_,
                      double valueMin_, double valueMax_)
{
    position = position_;
    bounds() = std::tie(limitMin_, limitMax_, minSpan_, valueMin_, valueMax_);
}

void XYAxis::setPxRect(const QRect& rect)
{
    if (rect == pxRect || !rect.isValid())
        return;
    pxRect = rect;
    updateAxis();
}

int XYAxis::extent() const
{
    return position == BottomAxis ? pxRect.width() - 1 : pxRect.height() - 1;
}

bool XYAxis::stateUsable() const
{
    return std::isfinite(limitMin) && std::isfinite(limitMax) && std::isfinite(valueMin) &&
           std::isfinite(valueMax) && std::isfinite(minSpan) && minSpan >= SmallestMinSpan;
}

bool XYAxis::tooManyTicks(double lo, double hi, int ext) const
{
    const double span = hi - lo;
    if (!(span > 0.0))
        return false;
    if (!std::isfinite(span))
        return true;
    double step = fixedStep;
    if (stepMode != 0) {
        const double p2v = span / ext;
        const double desired = (ext / span) / (minSpan * 2.0);
        step = niceStep(p2v, truncToInt(desired));
    }
    return !(step > 0.0) || span / step > MaxTicks;
}

void XYAxis::updateAxis()
{
    if (pxRect.isNull())
        return;
    // Before the limit order: an infinite minimum above the maximum must not stay stored.
    if (!stateUsable()) {
        bounds() = m_accepted;
        return;
    }
    if (limitMin >= limitMax)
        return;
    const int ext = extent();
    if (isScaled() && ext < 1)
        return;

    double lo = valueMin;
    double hi = valueMax;
    if (lo > hi)
        std::swap(lo, hi);
    if (limitMin > lo)
        lo = limitMin;
    if (hi > limitMax)
        hi = limitMax;
    if (isScaled() && tooManyTicks(lo, hi, ext)) {
        bounds() = m_accepted;
        return;
    }
    valueMin = lo;
    valueMax = hi;
    m_accepted = bounds();

    if (isScaled()) {
        const double pxPerValue = ext / (valueMax - valueMin);
        if (pxPerValue > 0.0)
            desiredPxSpace = pxPerValue / (minSpan * 2.0);
        calcScale(ext);

        tickPx.clear();
        tickLabels.clear();
        const int decimals = valueSpace >= 1.0 ? 0 : decimalsFor(valueSpace);
        double offset = pxStart;
        if (position == BottomAxis) {
            for (double x = pxRect.left() + pxStart; pxRect.right() + TickOverrun > x;
                 x += pxSpace, offset += pxSpace) {
                tickPx.append(int(std::lround(x)));
                tickLabels.append(labelText(offset * unitP2V + valueMin, decimals));
            }
        } else {
            for (double y = pxRect.bottom() - pxStart; y > pxRect.top() - TickOverrun;
                 y -= pxSpace, offset += pxSpace) {
                tickPx.append(int(std::lround(y)));
                tickLabels.append(labelText(offset * unitP2V + valueMin, decimals));
            }
        }
    }
    emit axisChanged();
}

void XYAxis::calcScale(double ext)
{
    unitP2V = (valueMax - valueMin) / ext;
    unitV2P = ext / (valueMax - valueMin);
    if (stepMode == 0)
        valueSpace = fixedStep;
    else if (stepMode == 1)
        valueSpace = niceStep(unitP2V, truncToInt(desiredPxSpace));
    else
        return;
    pxSpace = calcPxSpace(unitP2V, valueSpace);
    pxStart = calcPxStart(unitP2V, valueSpace, valueMin);
}

double XYAxis::niceStep(double p2v, int px) const
{
    const double v = px * p2v;
    if (v > 1.0)
        return niceValue(v);
    const double scale = std::pow(10.0, precision);
    return niceValue(scale * v) / scale;
}

double XYAxis::niceValue(double v)
{
    // b holds a power of ten; a double keeps it exact and cannot overflow like an int.
    double b = 1.0;
    while (v > 8.0 * b)
        b *= 10.0;
    if (v > 4.5 * b)
        return 5.0 * b;
    if (v > 3.0 * b)
        return 4.0 * b;
    if (v > 1.5 * b)
        return 2.0 * b;
    return b;
}

double XYAxis::calcPxSpace(double p2v, double space)
{
    if (p2v <= 0.0) {
        qWarning() << "XYAxis::calcPxSpace"
                   << "unitP2V is too min" << p2v;
        return FallbackPxSpace;
    }
    return space / p2v;
}

double XYAxis::calcPxStart(double p2v, double space, double min) const
{
    if (p2v <= 0.0 || space <= 0.0) {
        qWarning() << "XYAxis::calcPxStart"
                   << "unitP2V or valueSpace is too min" << p2v << space;
        return 0.0;
    }
    double rem = 0.0;
    if (precision > 0) {
        const double scale = std::pow(10.0, precision);
        const double a = roundHalfUp(std::fabs(min) * scale);
        const double b = roundHalfUp(space * scale);
        // Both are whole numbers, so fmod is the exact integer remainder; a fixed step too
        // small for the precision rounds to 0 and has no remainder.
        if (b > 0.0)
            rem = std::fmod(a, b) / scale;
    }
    double valueOffset = 0.0;
    if (std::fabs(rem) > RemainderEpsilon)
        valueOffset = min >= 0.0 ? space - rem : rem;
    return valueOffset / p2v;
}

int XYAxis::decimalsFor(double step)
{
    double t = 0.1;
    int n = 1;
    while (step < t) {
        t /= 10.0;
        ++n;
    }
    return n;
}

double XYAxis::posRatio(QPoint p) const
{
    double r = 0.5;
    if (position == 0 || position == 1)
        r = double(pxRect.bottom() - p.y()) / (pxRect.bottom() - pxRect.top());
    else if (position == 2 || position == 3)
        r = double(p.x() - pxRect.left()) / (pxRect.right() - pxRect.left());
    if (!(r > 0.0))
        return 0.0;
    if (r >= 1.0)
        return 1.0;
    return r;
}

QString XYAxis::labelText(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    const int dotZero = text.indexOf(QLatin1String(".0"));
    if (dotZero > 0)
        text.truncate(dotZero);
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

bool XYAxis::isMajor(const QString& label) const
{
    const double divisor = std::trunc(minSpan * 10.0);
    if (divisor == 0.0)
        return false;
    return std::fmod(std::trunc(label.toDouble() * 10.0), divisor) == 0.0;
}

QVector<int> XYAxis::majorTickPx() const
{
    QVector<int> major;
    for (int i = 0; i < tickPx.size() && i < tickLabels.size(); ++i) {
        if (isMajor(tickLabels.at(i)))
            major.append(tickPx.at(i));
    }
    return major;
}

void XYAxis::addMinValue()
{
    if (minSpan >= valueMax - valueMin)
        return;
    valueMin += oneStep();
    if (minSpan > valueMax - valueMin)
        valueMin = valueMax - minSpan;
    updateAxis();
}

void XYAxis::subMinValue()
{
    if (limitMin >= valueMin)
        return;
    valueMin -= oneStep();
    if (limitMin > valueMin)
        valueMin = limitMin;
    updateAxis();
}

void XYAxis::addMaxValue()
{
    if (valueMax > limitMax)
        return;
    valueMax += oneStep();
    if (valueMax > limitMax)
        valueMax = limitMax;
    updateAxis();
}

void XYAxis::subMaxValue()
{
    if (minSpan >= valueMax - valueMin)
        return;
    valueMax -= oneStep();
    if (minSpan > valueMax - valueMin)
        valueMax = valueMin + minSpan;
    updateAxis();
}

bool XYAxis::moveValueWidthPx(int px)
{
    double d = std::abs(double(px)) * unitP2V;
    if (!(d > 0.0))
        return false;
    if (px < 0) {
        if (limitMin >= valueMin)
            return false;
        if (valueMin - d < limitMin)
            d = valueMin - limitMin;
        valueMin -= d;
        valueMax -= d;
    } else {
        if (valueMax > limitMax)
            return false;
        if (valueMax + d > limitMax)
            d = limitMax - valueMax;
        valueMin += d;
        valueMax += d;
    }
    updateAxis();
    return true;
}

void XYAxis::zoomValueIn()
{
    zoomInAt(0.5);
}

void XYAxis::zoomValueInPos(QPoint pos)
{
    zoomInAt(posRatio(pos));
}

void XYAxis::zoomInAt(double f)
{
    const double span = valueMax - valueMin;
    if (minSpan >= span)
        return;
    const double q = span * 0.25;
    if (q <= 0.0)
        return;
    if (minSpan > span - q) {
        valueMin = valueMin + (span - minSpan) * 0.5;
        valueMax = valueMin + minSpan;
    } else {
        valueMin += f * q;
        valueMax -= (1.0 - f) * q;
    }
    updateAxis();
}

void XYAxis::zoomValueOut()
{
    const double q = (valueMax - valueMin) * 0.25;
    widenBy(q, q);
}

void XYAxis::zoomValueOutPos(QPoint pos)
{
    const double f = posRatio(pos);
    const double q = (valueMax - valueMin) * 0.25;
    widenBy(f * q, (1.0 - f) * q);
}

void XYAxis::widenBy(double down, double up)
{
    if (showsWholeLimits())
        return;
    if (valueMin - down < limitMin)
        down = valueMin - limitMin;
    if (valueMax + up > limitMax)
        up = limitMax - valueMax;
    valueMin -= down;
    valueMax += up;
    updateAxis();
}

void XYAxis::overallView()
{
    if (showsWholeLimits())
        return;
    valueMax = limitMax;
    valueMin = limitMin;
    updateAxis();
}

void XYAxis::setLimitRange(double min, double max, double range)
{
    // Written so that NaN in any argument fails.
    if (!(min < max) || !(range <= max - min) || !(range >= SmallestMinSpan) ||
        !std::isfinite(min) || !std::isfinite(max))
        return;
    limitMin = min;
    limitMax = max;
    minSpan = range;
    emit axisChanged();
}

void XYAxis::setValueRange(double min, double max)
{
    if (!(min < max) || !(minSpan < max - min) || !std::isfinite(min) || !std::isfinite(max))
        return;
    valueMin = min;
    valueMax = max;
    updateAxis();
}

double XYAxis::oneStep() const
{
    return stepMode != 0 ? valueSpace : (valueMax - valueMin) / 5.0;
}
