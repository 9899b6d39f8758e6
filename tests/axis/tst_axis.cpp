// Tests of the axis model: scale and ticks, labels, guards of the range slots, painting.

#include "XYAxis.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

namespace {

/// Opens the axis's building blocks to the tests.
class Axis : public XYAxis
{
public:
    using XYAxis::calcPxSpace;
    using XYAxis::calcPxStart;
    using XYAxis::decimalsFor;
    using XYAxis::labelText;
    using XYAxis::niceStep;
    using XYAxis::niceValue;
    using XYAxis::posRatio;
};

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// A bottom axis 800 px wide (extent 799) showing lo..hi within limits lo..hi, minSpan 1.
void setUpBottom(Axis& axis, double lo = -5.0, double hi = 5.0)
{
    axis.initAxis(XYAxis::BottomAxis, lo, hi, 1.0, lo, hi);
    axis.pxRect = QRect(); // so that setPxRect recomputes on a reused axis
    axis.setPxRect(QRect(100, 500, 800, 51));
}

QStringList labels(const XYAxis& axis)
{
    QStringList list;
    for (const QString& s : axis.tickLabels)
        list << s;
    return list;
}

const QStringList WorkedLabels{"-5",   "-4.5", "-4",   "-3.5", "-3",  "-2.5", "-2",
                               "-1.5", "-1",   "-0.5", "0",    "0.5", "1",    "1.5",
                               "2",    "2.5",  "3",    "3.5",  "4",   "4.5",  "5"};

} // namespace

class TestAxis : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void workedExampleBottom();
    void workedExampleLeft();
    void coarseScales_data();
    void coarseScales();
    void niceValueTable_data();
    void niceValueTable();
    void niceStepPrecision();
    void decimalsTable_data();
    void decimalsTable();
    void pxStart_data();
    void pxStart();
    void scaleWarnings();
    void labelRules_data();
    void labelRules();
    void firstTickOffGrid();
    void updateRefused_data();
    void updateRefused();
    void updateSwapsAndClamps();
    void setPxRectGuards();
    void fixedStepMode();
    void zoomIn();
    void zoomInPos();
    void zoomOut();
    void zoomOutPos();
    void overallView();
    void move_data();
    void move();
    void narrowWiden();
    void setValueRangeGuards_data();
    void setValueRangeGuards();
    void setLimitRangeGuards_data();
    void setLimitRangeGuards();
    void absurdRangesRefused_data();
    void absurdRangesRefused();
    void tinyMinSpanRefused();
    void negativeStartKept();
    void posRatioEnds();
    void drawBottomAxis();
    void drawLeftAxis();
    void labelsAsDrawn_data();
    void labelsAsDrawn();
    void repaintFollowsChanges_data();
    void repaintFollowsChanges();
};

void TestAxis::defaults()
{
    const XYAxis axis;
    QCOMPARE(axis.position, 0);
    QCOMPARE(axis.stepMode, 1);
    QVERIFY(axis.pxRect.isNull());
    QCOMPARE(axis.precision, 1);
    QCOMPARE(axis.fixedStep, 100.0);
    QCOMPARE(axis.desiredPxSpace, 45.0);
    QVERIFY(axis.tickPx.isEmpty());
    QVERIFY(axis.tickLabels.isEmpty());
    QCOMPARE(axis.limitMin, 0.0);
    QCOMPARE(axis.limitMax, 1000.0);
    QCOMPARE(axis.minSpan, 10.0);
    QCOMPARE(axis.valueMin, 0.0);
    QCOMPARE(axis.valueMax, 1000.0);
    QCOMPARE(axis.unitP2V, 1.0);
    QCOMPARE(axis.unitV2P, 1.0);
    QCOMPARE(axis.pxStart, 0.0);
    QCOMPARE(axis.pxSpace, 30.0);
    QCOMPARE(axis.valueSpace, 1.0);
}

void TestAxis::workedExampleBottom()
{
    Axis axis;
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.initAxis(XYAxis::BottomAxis, -5.0, 5.0, 1.0, -5.0, 5.0);
    QCOMPARE(spy.count(), 0); // initAxis alone never recomputes
    axis.setPxRect(QRect(100, 500, 800, 51));
    QCOMPARE(spy.count(), 1);

    QCOMPARE(axis.unitP2V, 10.0 / 799.0);
    QCOMPARE(axis.unitV2P, 79.9);
    QCOMPARE(axis.desiredPxSpace, 39.95);
    QCOMPARE(axis.valueSpace, 0.5);
    QCOMPARE(axis.pxSpace, 39.95);
    QCOMPARE(axis.pxStart, 0.0);
    QCOMPARE(labels(axis), WorkedLabels);
    QCOMPARE(axis.tickPx.size(), 21);
    QCOMPARE(axis.tickPx.first(), 100);
    QCOMPARE(axis.tickPx.at(1), 140);             // 139.95 rounded
    QVERIFY(qAbs(axis.tickPx.at(10) - 500) <= 1); // 100 + 10 x 39.95, summed step by step
    QCOMPARE(axis.tickPx.last(), 899);            // the right edge

    const QVector<int> major = axis.majorTickPx();
    QCOMPARE(major.size(), 11); // the whole metres
    for (int i = 0; i < major.size(); ++i)
        QCOMPARE(major.at(i), axis.tickPx.at(2 * i));
}

void TestAxis::workedExampleLeft()
{
    XYAxis axis;
    axis.initAxis(XYAxis::LeftAxis, -5.0, 5.0, 1.0, -5.0, 5.0);
    axis.setPxRect(QRect(10, 20, 51, 800));
    QCOMPARE(labels(axis), WorkedLabels);
    QCOMPARE(axis.tickPx.first(), 819); // bottom edge: lowest value
    QCOMPARE(axis.tickPx.last(), 20);   // top edge
    QCOMPARE(axis.valueAtPx(0), -5.0);
    QCOMPARE(axis.pxOfValue(0.0), 399.5);
}

void TestAxis::coarseScales_data()
{
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("step");
    QTest::addColumn<QString>("second");
    // 0..hi on an 800 px axis: the step grows only below 20 px per metre.
    QTest::newRow("8 m") << 8.0 << 0.5 << "0.5";
    QTest::newRow("40 m") << 40.0 << 0.5 << "0.5";
    QTest::newRow("50 m") << 50.0 << 0.4 << "0.4";
    QTest::newRow("200 m") << 200.0 << 0.2 << "0.2";
    QTest::newRow("500 m") << 500.0 << 0.1 << "0.1";
}

void TestAxis::coarseScales()
{
    QFETCH(double, hi);
    QFETCH(double, step);
    QFETCH(QString, second);
    Axis axis;
    setUpBottom(axis, 0.0, hi);
    QCOMPARE(axis.valueSpace, step);
    QCOMPARE(axis.tickLabels.at(0), QStringLiteral("0"));
    QCOMPARE(axis.tickLabels.at(1), second);
    QCOMPARE(axis.tickPx.size(), axis.tickLabels.size());
}

void TestAxis::niceValueTable_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<double>("expected");
    QTest::newRow("8.0") << 8.0 << 5.0;
    QTest::newRow("8.1") << 8.1 << 10.0;
    QTest::newRow("1.5") << 1.5 << 1.0;
    QTest::newRow("1.6") << 1.6 << 2.0;
    QTest::newRow("3.0") << 3.0 << 2.0;
    QTest::newRow("3.1") << 3.1 << 4.0;
    QTest::newRow("4.5") << 4.5 << 4.0;
    QTest::newRow("4.6") << 4.6 << 5.0;
    QTest::newRow("0.3") << 0.3 << 1.0;
    QTest::newRow("0") << 0.0 << 1.0;
    QTest::newRow("46") << 46.0 << 50.0;
    QTest::newRow("81") << 81.0 << 100.0;
    QTest::newRow("1999") << 1999.0 << 2000.0;
}

void TestAxis::niceValueTable()
{
    QFETCH(double, v);
    QFETCH(double, expected);
    QCOMPARE(Axis::niceValue(v), expected);
}

void TestAxis::niceStepPrecision()
{
    Axis axis;
    QCOMPARE(axis.niceStep(10.0 / 799.0, 39), 0.5); // 0.488 -> niceValue(4.88) / 10
    QCOMPARE(axis.niceStep(0.01, 39), 0.4);         // 0.39 -> niceValue(3.9) / 10
    QCOMPARE(axis.niceStep(0.001, 10), 0.1);        // never below 0.1 with precision 1
    QCOMPARE(axis.niceStep(0.1, 46), 5.0);          // 4.6 > 1: no scaling
    axis.precision = 2;
    QCOMPARE(axis.niceStep(0.001, 10), 0.01);
}

void TestAxis::decimalsTable_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    QTest::newRow("0.5") << 0.5 << 1;
    QTest::newRow("0.1") << 0.1 << 1;
    QTest::newRow("0.4") << 0.4 << 1;
    QTest::newRow("0.05") << 0.05 << 2;
    QTest::newRow("0.02") << 0.02 << 2;
    QTest::newRow("0.005") << 0.005 << 3;
}

void TestAxis::decimalsTable()
{
    QFETCH(double, step);
    QFETCH(int, decimals);
    QCOMPARE(Axis::decimalsFor(step), decimals);
}

void TestAxis::pxStart_data()
{
    QTest::addColumn<double>("valueMin");
    QTest::addColumn<double>("valueOffset");
    QTest::newRow("-3.7 -> -3.5") << -3.7 << 0.2;
    QTest::newRow("3.7 -> 4.0") << 3.7 << 0.3;
    QTest::newRow("-5 -> -5") << -5.0 << 0.0;
    QTest::newRow("0 -> 0") << 0.0 << 0.0;
    QTest::newRow("0.2 -> 0.5") << 0.2 << 0.3;
    QTest::newRow("-0.1 -> 0") << -0.1 << 0.1;
}

void TestAxis::pxStart()
{
    QFETCH(double, valueMin);
    QFETCH(double, valueOffset);
    Axis axis;
    const double unitP2V = 0.01; // 100 px per metre
    QVERIFY(qAbs(axis.calcPxStart(unitP2V, 0.5, valueMin) - valueOffset / unitP2V) < 1e-9);
}

void TestAxis::scaleWarnings()
{
    Axis axis;
    QTest::ignoreMessage(QtWarningMsg, "XYAxis::calcPxSpace unitP2V is too min 0");
    QCOMPARE(Axis::calcPxSpace(0.0, 0.5), 30.0);
    QTest::ignoreMessage(QtWarningMsg,
                         "XYAxis::calcPxStart unitP2V or valueSpace is too min 0.1 0");
    QCOMPARE(axis.calcPxStart(0.1, 0.0, -3.7), 0.0);
    QTest::ignoreMessage(QtWarningMsg,
                         "XYAxis::calcPxStart unitP2V or valueSpace is too min -1 0.5");
    QCOMPARE(axis.calcPxStart(-1.0, 0.5, -3.7), 0.0);
}

void TestAxis::labelRules_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("-5.0") << -5.0 << 1 << "-5";
    QTest::newRow("4.5") << 4.5 << 1 << "4.5";
    QTest::newRow("minus zero") << -0.04 << 1 << "0";
    QTest::newRow("exact -0.0") << -0.0 << 1 << "0";
    QTest::newRow("zero, no decimals") << 0.0 << 0 << "0";
    QTest::newRow("-0.5") << -0.5 << 1 << "-0.5";
    QTest::newRow("10.0") << 10.0 << 1 << "10";
    QTest::newRow("100.0") << 100.0 << 1 << "100";
    QTest::newRow("10.5") << 10.5 << 1 << "10.5";
    QTest::newRow("almost 4.5") << 4.4999999 << 1 << "4.5";
    QTest::newRow("integer step") << 20.0 << 0 << "20";
}

void TestAxis::labelRules()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(Axis::labelText(value, decimals), text);
}

void TestAxis::firstTickOffGrid()
{
    // -3.7..3.7: the first tick is the first half metre inside, -3.5.
    XYAxis axis;
    axis.initAxis(XYAxis::BottomAxis, -3.7, 3.7, 1.0, -3.7, 3.7);
    axis.setPxRect(QRect(0, 0, 741, 51));
    QCOMPARE(axis.valueSpace, 0.5);
    QCOMPARE(axis.tickLabels.first(), QStringLiteral("-3.5"));
    QCOMPARE(axis.tickLabels.last(), QStringLiteral("3.5"));
    QVERIFY(axis.tickLabels.contains(QStringLiteral("0")));
    QVERIFY(!axis.tickLabels.contains(QStringLiteral("-0")));
    QCOMPARE(axis.tickPx.first(), 20); // 0.2 m at 100 px per metre
}

void TestAxis::updateRefused_data()
{
    QTest::addColumn<double>("limitMin");
    QTest::addColumn<double>("limitMax");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("equal limits") << 2.0 << 2.0 << QRect(0, 0, 800, 51);
    QTest::newRow("limits descending") << 3.0 << -3.0 << QRect(0, 0, 800, 51);
    QTest::newRow("no rectangle") << -5.0 << 5.0 << QRect();
}

void TestAxis::updateRefused()
{
    QFETCH(double, limitMin);
    QFETCH(double, limitMax);
    QFETCH(QRect, rect);
    XYAxis axis;
    axis.initAxis(XYAxis::BottomAxis, limitMin, limitMax, 1.0, limitMin, limitMax);
    if (!rect.isNull())
        axis.pxRect = rect;
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.updateAxis();
    QCOMPARE(spy.count(), 0);
    QVERIFY(axis.tickPx.isEmpty());
    QCOMPARE(axis.unitP2V, 1.0);
    QCOMPARE(axis.valueMin, limitMin);
    QCOMPARE(axis.valueMax, limitMax);
}

void TestAxis::updateSwapsAndClamps()
{
    XYAxis axis;
    axis.initAxis(XYAxis::BottomAxis, -5.0, 5.0, 1.0, 3.0, -2.0);
    axis.setPxRect(QRect(0, 0, 800, 51));
    QCOMPARE(axis.valueMin, -2.0);
    QCOMPARE(axis.valueMax, 3.0);

    axis.initAxis(XYAxis::BottomAxis, -5.0, 5.0, 1.0, 9.0, -7.0);
    axis.updateAxis();
    QCOMPARE(axis.valueMin, -5.0);
    QCOMPARE(axis.valueMax, 5.0);
    QCOMPARE(axis.tickLabels.first(), QStringLiteral("-5"));
}

void TestAxis::setPxRectGuards()
{
    XYAxis axis;
    axis.initAxis(XYAxis::BottomAxis, -5.0, 5.0, 1.0, -5.0, 5.0);
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.setPxRect(QRect(0, 0, 800, 51));
    QCOMPARE(spy.count(), 1);
    axis.setPxRect(QRect(0, 0, 800, 51)); // same rectangle
    QCOMPARE(spy.count(), 1);
    axis.setPxRect(QRect(0, 0, -4, 51)); // invalid
    QCOMPARE(spy.count(), 1);
    QCOMPARE(axis.pxRect, QRect(0, 0, 800, 51));

    // One pixel wide: extent 0 would mean an endless tick walk; the scale is kept.
    const QVector<int> ticks = axis.tickPx;
    axis.setPxRect(QRect(0, 0, 1, 51));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(axis.tickPx, ticks);
    QCOMPARE(axis.unitP2V, 10.0 / 799.0);

    XYAxis left;
    left.initAxis(XYAxis::LeftAxis, 0.0, 8.0, 1.0, 0.0, 8.0);
    QSignalSpy leftSpy(&left, &XYAxis::axisChanged);
    left.setPxRect(QRect(0, 0, 51, 1));
    QCOMPARE(leftSpy.count(), 0);
    left.setPxRect(QRect(0, 0, 51, 2)); // extent 1 is enough
    QCOMPARE(leftSpy.count(), 1);

    // Other positions get no scale but still signal.
    XYAxis other;
    other.initAxis(1, 0.0, 8.0, 1.0, 0.0, 8.0);
    QSignalSpy otherSpy(&other, &XYAxis::axisChanged);
    other.setPxRect(QRect(0, 0, 51, 400));
    QCOMPARE(otherSpy.count(), 1);
    QVERIFY(other.tickPx.isEmpty());
    QCOMPARE(other.unitP2V, 1.0);
}

void TestAxis::fixedStepMode()
{
    XYAxis axis;
    axis.stepMode = 0;
    axis.fixedStep = 2.0;
    axis.initAxis(XYAxis::BottomAxis, 0.0, 20.0, 1.0, 0.0, 10.0);
    axis.setPxRect(QRect(0, 0, 801, 51));
    QCOMPARE(axis.valueSpace, 2.0);
    QCOMPARE(labels(axis), (QStringList{"0", "2", "4", "6", "8", "10"}));
    // One narrowing step is a fifth of the range in this mode.
    axis.addMinValue();
    QCOMPARE(axis.valueMin, 2.0);
    axis.addMaxValue();
    QCOMPARE(axis.valueMax, 11.6);
}

void TestAxis::zoomIn()
{
    Axis axis;
    setUpBottom(axis);
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.zoomValueIn(); // 10 m: a quarter off, centred
    QCOMPARE(axis.valueMin, -3.75);
    QCOMPARE(axis.valueMax, 3.75);
    QCOMPARE(spy.count(), 1);

    axis.setValueRange(1.0, 2.2); // 1.2 wide: shrinks to exactly minSpan about its centre
    spy.clear();
    axis.zoomValueIn();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(axis.valueMin, 1.1);
    QCOMPARE(axis.valueMax, 2.1);
    axis.zoomValueIn(); // at minSpan: nothing
    QCOMPARE(spy.count(), 1);
    QCOMPARE(axis.valueMax - axis.valueMin, 1.0);
}

void TestAxis::zoomInPos()
{
    Axis axis;
    setUpBottom(axis);                   // pxRect 100..899
    axis.zoomValueInPos(QPoint(100, 0)); // at the low end: the low end stays
    QCOMPARE(axis.valueMin, -5.0);
    QCOMPARE(axis.valueMax, 2.5);

    setUpBottom(axis);
    axis.setValueRange(-5.0, 5.0);
    const QPoint mid(100 + 799 * 3 / 10, 0); // about 30% along
    const double before = axis.valueAtPx(mid.x() - 100);
    axis.zoomValueInPos(mid);
    QVERIFY(qAbs(axis.valueAtPx(mid.x() - 100) - before) < 1e-9);
    QVERIFY(qAbs(axis.valueMax - axis.valueMin - 7.5) < 1e-9);

    axis.setValueRange(0.0, 1.2);
    axis.zoomValueInPos(QPoint(899, 0)); // the centred case ignores the position
    QCOMPARE(axis.valueMin, 0.1);
    QCOMPARE(axis.valueMax, 1.1);
}

void TestAxis::zoomOut()
{
    Axis axis;
    setUpBottom(axis);
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.zoomValueOut(); // the whole limit range shown: nothing
    QCOMPARE(spy.count(), 0);

    axis.setValueRange(-1.0, 1.0);
    axis.zoomValueOut();
    QCOMPARE(axis.valueMin, -1.5);
    QCOMPARE(axis.valueMax, 1.5);

    axis.setValueRange(-4.8, 2.0); // the low end stops at the limit
    axis.zoomValueOut();
    QCOMPARE(axis.valueMin, -5.0);
    QCOMPARE(axis.valueMax, 3.7);
}

void TestAxis::zoomOutPos()
{
    Axis axis;
    setUpBottom(axis);
    axis.setValueRange(-2.0, 2.0);
    axis.zoomValueOutPos(QPoint(899, 0)); // high end: only the low end moves
    QCOMPARE(axis.valueMin, -3.0);
    QCOMPARE(axis.valueMax, 2.0);
    axis.zoomValueOutPos(QPoint(0, 0)); // left of the rectangle counts as the low end
    QCOMPARE(axis.valueMin, -3.0);
    QCOMPARE(axis.valueMax, 3.25);
    axis.setValueRange(-2.0, 4.9);
    axis.zoomValueOutPos(QPoint(100, 0)); // clamped at the upper limit
    QCOMPARE(axis.valueMax, 5.0);
}

void TestAxis::overallView()
{
    Axis axis;
    setUpBottom(axis);
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.overallView();
    QCOMPARE(spy.count(), 0);
    axis.setValueRange(0.0, 2.0);
    axis.overallView();
    QCOMPARE(axis.valueMin, -5.0);
    QCOMPARE(axis.valueMax, 5.0);
    QCOMPARE(spy.count(), 2);
}

void TestAxis::move_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<int>("px");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<double>("newLo");
    // Shown range 2 m on 799 px within the limits -5..5.
    QTest::newRow("zero") << -1.0 << 1.0 << 0 << false << 0 << -1.0;
    QTest::newRow("down at the lower limit") << -5.0 << -3.0 << -10 << false << 0 << -5.0;
    QTest::newRow("up at the upper limit") << 3.0 << 5.0 << 10 << true << 1 << 3.0;
    QTest::newRow("down inside") << -1.0 << 1.0 << -799 << true << 1 << -3.0;
    QTest::newRow("up inside") << -1.0 << 1.0 << 799 << true << 1 << 1.0;
    QTest::newRow("down clamped") << -4.0 << -2.0 << -799 << true << 1 << -5.0;
    QTest::newRow("up clamped") << 2.0 << 4.0 << 799 << true << 1 << 3.0;
}

void TestAxis::move()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(int, px);
    QFETCH(bool, result);
    QFETCH(int, emitted);
    QFETCH(double, newLo);
    Axis axis;
    setUpBottom(axis);
    axis.setValueRange(lo, hi);
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    QCOMPARE(axis.moveValueWidthPx(px), result);
    QCOMPARE(spy.count(), emitted);
    QVERIFY(qAbs(axis.valueMin - newLo) < 1e-9);
    QVERIFY(qAbs(axis.valueMax - axis.valueMin - (hi - lo)) < 1e-9);
}

void TestAxis::narrowWiden()
{
    Axis axis;
    setUpBottom(axis);
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.subMinValue(); // at the limits: nothing
    axis.addMaxValue(); // valueMax == limitMax is not beyond: steps, clamps, recomputes
    QCOMPARE(spy.count(), 1);
    QCOMPARE(axis.valueMax, 5.0);

    axis.addMinValue(); // step 0.5
    QCOMPARE(axis.valueMin, -4.5);
    axis.subMaxValue();
    QCOMPARE(axis.valueMax, 4.5);
    axis.subMinValue();
    QCOMPARE(axis.valueMin, -5.0);

    axis.setValueRange(1.0, 2.2); // step 0.5 would go below minSpan: stops at it
    axis.addMinValue();
    QCOMPARE(axis.valueMin, 1.2);
    spy.clear();
    axis.addMinValue(); // at minSpan: nothing
    axis.subMaxValue();
    QCOMPARE(spy.count(), 0);

    axis.setValueRange(1.0, 2.2);
    axis.subMaxValue();
    QCOMPARE(axis.valueMax, 2.0);

    axis.setValueRange(-4.8, 0.0);
    axis.subMinValue(); // clamped at the lower limit
    QCOMPARE(axis.valueMin, -5.0);
}

void TestAxis::setValueRangeGuards_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<bool>("taken");
    QTest::newRow("exactly minSpan") << 0.0 << 1.0 << false;
    QTest::newRow("descending") << 2.0 << -2.0 << false;
    QTest::newRow("NaN min") << NaN << 3.0 << false;
    QTest::newRow("NaN max") << 0.0 << NaN << false;
    QTest::newRow("infinite") << -Inf << Inf << false;
    QTest::newRow("wider than minSpan") << 0.0 << 1.5 << true;
}

void TestAxis::setValueRangeGuards()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(bool, taken);
    Axis axis;
    setUpBottom(axis);
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.setValueRange(min, max);
    QCOMPARE(spy.count(), taken ? 1 : 0);
    QCOMPARE(axis.valueMin, taken ? min : -5.0);
    QCOMPARE(axis.valueMax, taken ? max : 5.0);
}

void TestAxis::setLimitRangeGuards_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("range");
    QTest::addColumn<bool>("taken");
    QTest::newRow("span wider than the limits") << 0.0 << 10.0 << 20.0 << false;
    QTest::newRow("equal limits") << 3.0 << 3.0 << 0.0 << false;
    QTest::newRow("minSpan below 0.1") << 0.0 << 10.0 << 0.05 << false;
    QTest::newRow("NaN limit") << NaN << 10.0 << 1.0 << false;
    QTest::newRow("NaN span") << 0.0 << 10.0 << NaN << false;
    QTest::newRow("infinite limit") << 0.0 << Inf << 1.0 << false;
    QTest::newRow("valid") << 0.0 << 10.0 << 2.0 << true;
    QTest::newRow("span equal to the limits") << 0.0 << 10.0 << 10.0 << true;
}

void TestAxis::setLimitRangeGuards()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, range);
    QFETCH(bool, taken);
    Axis axis;
    setUpBottom(axis);
    const QVector<int> ticks = axis.tickPx;
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.setLimitRange(min, max, range);
    QCOMPARE(spy.count(), taken ? 1 : 0);
    QCOMPARE(axis.limitMin, taken ? min : -5.0);
    QCOMPARE(axis.limitMax, taken ? max : 5.0);
    QCOMPARE(axis.minSpan, taken ? range : 1.0);
    // No recompute: the shown range is clamped only at the next update.
    QCOMPARE(axis.valueMin, -5.0);
    QCOMPARE(axis.tickPx, ticks);
    if (taken) {
        axis.updateAxis();
        QCOMPARE(axis.valueMin, 0.0);
        QCOMPARE(axis.valueMax, 5.0);
    }
}

void TestAxis::absurdRangesRefused_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::newRow("infinite max") << -5.0 << Inf;
    QTest::newRow("infinite min") << -Inf << 5.0;
    QTest::newRow("NaN min") << NaN << 5.0;
    QTest::newRow("NaN max") << -5.0 << NaN;
    // Not ascending as well: the finiteness test must come before the limit order.
    QTest::newRow("infinite min above max") << Inf << 5.0;
    QTest::newRow("infinite max below min") << -5.0 << -Inf;
    QTest::newRow("both infinite") << Inf << Inf;
    QTest::newRow("-1e300 min") << -1e300 << 5.0;
    QTest::newRow("1e300 wide") << -1e300 << 1e300;
    QTest::newRow("a million metres") << 0.0 << 1e6;
}

void TestAxis::absurdRangesRefused()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    Axis axis;
    setUpBottom(axis, -3.0, 3.0);
    const QVector<int> ticks = axis.tickPx;
    const QVector<QString> texts = axis.tickLabels;
    const double unitP2V = axis.unitP2V;
    QSignalSpy spy(&axis, &XYAxis::axisChanged);

    axis.initAxis(XYAxis::BottomAxis, lo, hi, 1.0, lo, hi);
    axis.updateAxis();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(axis.tickPx, ticks);
    QCOMPARE(axis.tickLabels, texts);
    QCOMPARE(axis.unitP2V, unitP2V);
    QCOMPARE(axis.limitMin, -3.0);
    QCOMPARE(axis.limitMax, 3.0);
    QCOMPARE(axis.valueMin, -3.0);
    QCOMPARE(axis.valueMax, 3.0);

    // Still working afterwards.
    axis.initAxis(XYAxis::BottomAxis, -5.0, 5.0, 1.0, -5.0, 5.0);
    axis.updateAxis();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(labels(axis), WorkedLabels);
}

void TestAxis::tinyMinSpanRefused()
{
    Axis axis;
    setUpBottom(axis);
    QSignalSpy spy(&axis, &XYAxis::axisChanged);
    axis.initAxis(XYAxis::BottomAxis, -2.0, 2.0, 0.05, -2.0, 2.0);
    axis.updateAxis();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(axis.minSpan, 1.0);
    QCOMPARE(axis.limitMin, -5.0);
    QCOMPARE(labels(axis), WorkedLabels);
    QCOMPARE(axis.majorTickPx().size(), 11);
}

void TestAxis::negativeStartKept()
{
    // A wide but drawable range is accepted as it is.
    Axis axis;
    setUpBottom(axis, -20.0, 5.0);
    QCOMPARE(axis.valueMin, -20.0);
    QCOMPARE(axis.tickLabels.first(), QStringLiteral("-20"));
    QCOMPARE(axis.tickLabels.last(), QStringLiteral("5"));

    setUpBottom(axis, 0.0, 1000.0); // 10000 steps of 0.1 m: still drawn
    QCOMPARE(axis.valueMax, 1000.0);
    // 0.08 px apart, and the walk runs on up to two pixels past the right edge.
    QCOMPARE(axis.tickPx.size(), 10026);
}

void TestAxis::posRatioEnds()
{
    Axis left;
    left.initAxis(XYAxis::LeftAxis, 0.0, 8.0, 1.0, 0.0, 8.0);
    left.pxRect = QRect(0, 100, 51, 401); // rows 100..500
    QCOMPARE(left.posRatio(QPoint(0, 500)), 0.0);
    QCOMPARE(left.posRatio(QPoint(0, 100)), 1.0);
    QCOMPARE(left.posRatio(QPoint(0, 400)), 0.25);
    QCOMPARE(left.posRatio(QPoint(0, 900)), 0.0);
    QCOMPARE(left.posRatio(QPoint(0, 0)), 1.0);
    Axis other;
    other.position = 7;
    QCOMPARE(other.posRatio(QPoint(3, 3)), 0.5);
}

void TestAxis::drawBottomAxis()
{
    XYAxis axis;
    axis.initAxis(XYAxis::BottomAxis, -5.0, 5.0, 1.0, -5.0, 5.0);
    axis.setPxRect(QRect(50, 20, 800, 51));
    QImage image(900, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    axis.drawAxis(&painter);
    QCOMPARE(painter.pen().color(), QColor(Qt::black)); // state restored
    painter.end();

    const QRgb black = qRgb(0, 0, 0);
    QCOMPARE(image.pixel(300, 20), black); // axis line along the top edge
    QCOMPARE(image.pixel(849, 20), black);
    QCOMPARE(image.pixel(30, 20), qRgb(255, 255, 255));
    // The tick at -4.5 (x 90): a 5 px mark below the line, nothing beside it.
    for (int y = 20; y <= 25; ++y)
        QCOMPARE(image.pixel(90, y), black);
    QCOMPARE(image.pixel(92, 23), qRgb(255, 255, 255));
    // Labels lie below the marks.
    bool inked = false;
    for (int y = 27; y < 60 && !inked; ++y)
        for (int x = 440; x < 460 && !inked; ++x)
            inked = image.pixel(x, y) != qRgb(255, 255, 255);
    QVERIFY(inked);
}

void TestAxis::drawLeftAxis()
{
    XYAxis axis;
    axis.initAxis(XYAxis::LeftAxis, 0.0, 8.0, 1.0, 0.0, 8.0);
    axis.setPxRect(QRect(10, 10, 51, 401));
    QImage image(100, 450, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    axis.drawAxis(&painter);
    painter.end();

    const QRgb black = qRgb(0, 0, 0);
    QCOMPARE(image.pixel(60, 200), black); // line along the right edge
    const int tick = axis.tickPx.at(1);    // 0.5 m
    for (int x = 55; x <= 60; ++x)
        QCOMPARE(image.pixel(x, tick), black);
    QCOMPARE(image.pixel(62, tick), qRgb(255, 255, 255));

    XYAxis none;
    none.initAxis(2, 0.0, 8.0, 1.0, 0.0, 8.0);
    none.setPxRect(QRect(10, 10, 51, 401));
    QImage blank(100, 450, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    QPainter p2(&blank);
    none.drawAxis(&p2);
    p2.end();
    QCOMPARE(blank.pixel(60, 200), qRgb(255, 255, 255));
}

void TestAxis::labelsAsDrawn_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("bottom") << int(XYAxis::BottomAxis) << QRect(50, 20, 800, 51);
    QTest::newRow("left") << int(XYAxis::LeftAxis) << QRect(40, 10, 51, 800);
}

void TestAxis::labelsAsDrawn()
{
    QFETCH(int, position);
    QFETCH(QRect, rect);
    XYAxis axis;
    axis.initAxis(position, -5.0, 5.0, 1.0, -5.0, 5.0);
    axis.setPxRect(rect);
    QCOMPARE(labels(axis), WorkedLabels);

    QImage actual(900, 850, QImage::Format_ARGB32);
    actual.fill(Qt::white);
    QImage expected = actual;
    QPainter painter(&actual);
    painter.setPen(Qt::black);
    axis.drawAxis(&painter);
    painter.end();

    // Whole metres (major) in 14 pt, half metres in 12 px; each label measured in its font.
    QPainter reference(&expected);
    reference.setPen(Qt::black);
    const bool bottom = position == XYAxis::BottomAxis;
    if (bottom)
        reference.drawLine(rect.topLeft(), rect.topRight());
    else
        reference.drawLine(rect.topRight(), rect.bottomRight());
    for (int i = 0; i < WorkedLabels.size(); ++i) {
        QFont font;
        if (i % 2 == 0)
            font.setPointSize(14);
        else
            font.setPixelSize(12);
        reference.setFont(font);
        const QFontMetrics metrics = reference.fontMetrics();
        const QString& label = WorkedLabels.at(i);
        const int width = metrics.boundingRect(label).width();
        const int t = axis.tickPx.at(i);
        if (bottom) {
            reference.drawLine(t, rect.top(), t, rect.top() + 5);
            reference.drawText(QPoint(t - width / 2, rect.top() + 5 + metrics.height()), label);
        } else {
            reference.drawLine(rect.right(), t, rect.right() - 5, t);
            reference.drawText(QPoint(rect.right() - width - 5, t + metrics.height() / 2), label);
        }
    }
    reference.end();
    QCOMPARE(actual, expected);
}

void TestAxis::repaintFollowsChanges_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("change");
    for (const int position : {int(XYAxis::BottomAxis), int(XYAxis::LeftAxis)}) {
        const char* side = position == XYAxis::BottomAxis ? "bottom" : "left";
        for (const char* change : {"none", "range", "rect", "font"})
            QTest::addRow("%s %s", side, change) << position << QString::fromLatin1(change);
    }
}

// A second paint after a change draws what a first paint of the changed axis draws.
void TestAxis::repaintFollowsChanges()
{
    QFETCH(int, position);
    QFETCH(QString, change);
    const bool bottom = position == XYAxis::BottomAxis;
    const QRect first = bottom ? QRect(50, 20, 800, 51) : QRect(40, 10, 51, 800);
    const QRect second = bottom ? QRect(50, 20, 640, 51) : QRect(40, 10, 51, 640);
    QFont family;
    family.setFamily(QStringLiteral("DejaVu Serif"));
    family.setBold(true);

    const auto paint = [](XYAxis& axis, const QFont* font) {
        QImage image(900, 850, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        if (font)
            painter.setFont(*font);
        axis.drawAxis(&painter);
        painter.end();
        return image;
    };
    const auto apply = [&](XYAxis& axis) {
        if (change == QLatin1String("range"))
            axis.setValueRange(-3.3, 4.1);
        else if (change == QLatin1String("rect"))
            axis.setPxRect(second);
    };
    const QFont* font = change == QLatin1String("font") ? &family : nullptr;

    XYAxis reused;
    reused.initAxis(position, -5.0, 5.0, 1.0, -5.0, 5.0);
    reused.setPxRect(first);
    paint(reused, nullptr);
    const QStringList labelsBefore = labels(reused);
    const QVector<int> ticksBefore = reused.tickPx;
    apply(reused);
    // A new range brings new labels; a narrower rectangle the same labels at other pixels.
    QCOMPARE(labels(reused) != labelsBefore, change == QLatin1String("range"));
    QCOMPARE(reused.tickPx != ticksBefore,
             change == QLatin1String("range") || change == QLatin1String("rect"));
    const QImage again = paint(reused, font);

    XYAxis fresh;
    fresh.initAxis(position, -5.0, 5.0, 1.0, -5.0, 5.0);
    fresh.setPxRect(first);
    apply(fresh);
    fresh.setLabelCacheEnabled(false);
    QCOMPARE(again, paint(fresh, font));
}

QTEST_MAIN(TestAxis)
#include "tst_axis.moc"
