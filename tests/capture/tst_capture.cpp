#include "CaptureScreen.h"
#include "XYView.h"

#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include <cstdlib>
#include <functional>

Q_DECLARE_METATYPE(Qt::MouseButton)

namespace {

// An 800 x 600 plot has its frame at (10, 10) 780 x 580 and its plot rectangle at
// columns 60..789 and rows 10..539; the picture is 780 x 580.
const QSize kViewSize(800, 600);
const QRect kFrame(10, 10, 780, 580);
const QRect kPlot(60, 10, 730, 530);

constexpr int kMaskAlpha = 120;
constexpr int kBoxAlpha = 160;
const QSize kBoxSize(150, 38);
/// A rectangle whose top lies at or above this row carries its information box inside.
constexpr int kBoxInsideTop = 20;
const QRgb kOutline = qRgb(0, 180, 255);
const QRgb kHandle = qRgb(0, 174, 255);
/// Outline and handles reach at most this far around a rectangle's edges.
constexpr int kEdgeBand = 4;
/// How far a line of the information box's text may reach past the box's sides.
constexpr int kTextOverhang = 20;
/// Rounding of Qt's alpha blending.
constexpr int kTolerance = 3;
/// Each channel of a text pixel taken as white is above this.
constexpr int kWhiteFloor = 200;
/// Below this share of matching pixels a box is taken as absent, above kBoxPresent as drawn.
constexpr double kBoxAbsent = 0.1;
constexpr double kBoxPresent = 0.7;

QRgb darken(QRgb c, int alpha)
{
    const auto channel = [alpha](int v) { return v * (255 - alpha) / 255; };
    return qRgb(channel(qRed(c)), channel(qGreen(c)), channel(qBlue(c)));
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= kTolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= kTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
}

/// Whether p lies on the band of a rectangle's outline and handles.
bool onEdgeBand(const QRect& r, const QPoint& p)
{
    return r.adjusted(-kEdgeBand, -kEdgeBand, kEdgeBand, kEdgeBand).contains(p) &&
           !r.adjusted(kEdgeBand, kEdgeBand, -kEdgeBand, -kEdgeBand).contains(p);
}

/// Where the information box of rectangle r belongs.
QRect boxFor(const QRect& r)
{
    const int y = r.top() <= kBoxInsideTop ? r.top() + 1 : r.top() - kBoxSize.height();
    return QRect(QPoint(r.left() + 1, y), kBoxSize);
}

/// The other place the box could take.
QRect otherBoxFor(const QRect& r)
{
    const int y = r.top() <= kBoxInsideTop ? r.top() - kBoxSize.height() : r.top() + 1;
    return QRect(QPoint(r.left() + 1, y), kBoxSize);
}

/// Whether c is the white of the box's text, its anti-aliased edges left out.
bool isWhite(QRgb c)
{
    return qRed(c) > kWhiteFloor && qGreen(c) > kWhiteFloor && qBlue(c) > kWhiteFloor;
}

/// Draws lines of text, white on black, as the overlay draws its own.
class TextProbe : public QWidget
{
public:
    QVector<QPair<QPoint, QString>> lines;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.setPen(Qt::white);
        for (const auto& line : qAsConst(lines)) {
            painter.drawText(line.first, line.second);
        }
    }
};

/// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

struct PixelCount
{
    int checked = 0;
    int matching = 0;
};

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void construction();
    void select_data();
    void select();
    void pressOutsidePlotStartsNothing_data();
    void pressOutsidePlotStartsNothing();
    void releaseOutsidePlotKeepsDragging_data();
    void releaseOutsidePlotKeepsDragging();
    void move_data();
    void move();
    void resize_data();
    void resize();
    void hitTestingNeedsNoPaint_data();
    void hitTestingNeedsNoPaint();
    void hoverCursor_data();
    void hoverCursor();
    void cursorDuringDrag();
    void keys_data();
    void keys();
    void pressOutsideRectangleCloses_data();
    void pressOutsideRectangleCloses();
    void maskAndSelection();
    void infoBoxPlacement_data();
    void infoBoxPlacement();
    void infoText();
    void nothingPaintedOutsideFrame_data();
    void nothingPaintedOutsideFrame();

private:
    void press(const QPoint& p, Qt::MouseButton button = Qt::LeftButton);
    void release(const QPoint& p, Qt::MouseButton button = Qt::LeftButton);
    void moveTo(const QPoint& p);
    /// Paints the overlay and returns what it painted.
    QImage paint();
    /// Drags out the rectangle from a to b and lets a paint make it Selected.
    void selectRect(const QPoint& a, const QPoint& b);
    /// Moves the pressed pointer to p, then releases it there: the move reports rect's
    /// corners once, the release once more and leaves rect selected, before any paint.
    void dragAndRelease(const QPoint& p, const QRect& rect, const QSignalSpy& startSpy,
                        const QSignalSpy& endSpy);
    QRgb plotPixel(const QPoint& p) const { return m_reference.pixel(p - kFrame.topLeft()); }
    /// Compares shot with expected(p) over the frame pixels of area that skip(p) leaves.
    PixelCount compare(const QImage& shot, const QRect& area,
                       const std::function<bool(const QPoint&)>& skip,
                       const std::function<QRgb(const QPoint&)>& expected) const;
    /// Pixels of box that show the information box's fill over the picture of selection r.
    PixelCount boxPixels(const QImage& shot, const QRect& box, const QRect& r) const;

    XYView* m_view = nullptr;
    CaptureScreen* m_overlay = nullptr;
    QImage m_reference;
};

void TestCapture::initTestCase()
{
    m_view = new XYView;
    m_view->resize(kViewSize);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    QCOMPARE(m_view->frameRect(), kFrame);
    QVERIFY(m_view->plotRectContains(kPlot.topLeft()));
    QVERIFY(m_view->plotRectContains(kPlot.bottomRight()));
    QVERIFY(!m_view->plotRectContains(kPlot.topLeft() - QPoint(1, 0)));
    QVERIFY(!m_view->plotRectContains(kPlot.bottomRight() + QPoint(0, 1)));
    m_reference = m_view->grab(kFrame).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(m_reference.size(), kFrame.size());
}

void TestCapture::cleanupTestCase()
{
    delete m_view;
}

void TestCapture::init()
{
    // The main window's way of showing the overlay.
    m_overlay = new CaptureScreen;
    m_overlay->setPlotView(m_view);
    m_overlay->resetSelection();
    m_overlay->coverPlotView();
    m_overlay->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_overlay));
}

void TestCapture::cleanup()
{
    delete m_overlay;
    m_overlay = nullptr;
}

void TestCapture::press(const QPoint& p, Qt::MouseButton button)
{
    // Sent directly like the move: the overlay leaves its mouse events unaccepted, on which
    // QTest's own helpers warn.
    QMouseEvent event(QEvent::MouseButtonPress, p, m_overlay->mapToGlobal(p), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(m_overlay, &event);
}

void TestCapture::release(const QPoint& p, Qt::MouseButton button)
{
    QMouseEvent event(QEvent::MouseButtonRelease, p, m_overlay->mapToGlobal(p), button,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(m_overlay, &event);
}

void TestCapture::moveTo(const QPoint& p)
{
    // QTest::mouseMove moves the platform cursor, and the plot window lying under the
    // overlay at the same place takes that move; so the move goes to the overlay itself.
    QMouseEvent event(QEvent::MouseMove, p, m_overlay->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(m_overlay, &event);
}

QImage TestCapture::paint()
{
    return m_overlay->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void TestCapture::selectRect(const QPoint& a, const QPoint& b)
{
    press(a);
    moveTo(b);
    release(b);
    paint();
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
}

void TestCapture::dragAndRelease(const QPoint& p, const QRect& rect, const QSignalSpy& startSpy,
                                 const QSignalSpy& endSpy)
{
    moveTo(p);
    QCOMPARE(startSpy.count(), 1);
    QCOMPARE(startSpy.last().at(0).toPoint(), rect.topLeft());
    QCOMPARE(endSpy.last().at(0).toPoint(), rect.bottomRight());
    release(p);
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    QCOMPARE(m_overlay->selection(), rect);
    QCOMPARE(startSpy.count(), 2);
    QCOMPARE(startSpy.last().at(0).toPoint(), rect.topLeft());
    QCOMPARE(endSpy.last().at(0).toPoint(), rect.bottomRight());
}

PixelCount TestCapture::compare(const QImage& shot, const QRect& area,
                                const std::function<bool(const QPoint&)>& skip,
                                const std::function<QRgb(const QPoint&)>& expected) const
{
    PixelCount count;
    const QRect clipped = area.intersected(kFrame);
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QPoint p(x, y);
            if (skip(p)) {
                continue;
            }
            ++count.checked;
            if (near(shot.pixel(p), expected(p))) {
                ++count.matching;
            }
        }
    }
    return count;
}

PixelCount TestCapture::boxPixels(const QImage& shot, const QRect& box, const QRect& r) const
{
    return compare(
        shot, box, [&r](const QPoint& p) { return onEdgeBand(r, p); },
        [this, &r](const QPoint& p) {
            const QRgb under = r.contains(p) ? plotPixel(p) : darken(plotPixel(p), kMaskAlpha);
            return darken(under, kBoxAlpha);
        });
}

void TestCapture::construction()
{
    const Qt::WindowFlags flags = m_overlay->windowFlags();
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(m_overlay->isWindow());
    QCOMPARE(m_overlay->focusPolicy(), Qt::StrongFocus);
    QVERIFY(m_overlay->hasMouseTracking());
    QCOMPARE(m_overlay->geometry(), QRect(m_view->mapToGlobal(QPoint(0, 0)), kViewSize));
    QCOMPARE(m_overlay->state(), int(CaptureScreen::NoSelection));
    QCOMPARE(m_overlay->selection(), QRect(0, 0, 0, 0));

    // Without a plot there is nothing to paint and no plot rectangle to start in.
    CaptureScreen bare;
    bare.resize(kViewSize);
    QSignalSpy starts(&bare, &CaptureScreen::startPointChange);
    QMouseEvent event(QEvent::MouseButtonPress, QPoint(100, 100),
                      bare.mapToGlobal(QPoint(100, 100)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&bare, &event);
    bare.coverPlotView();
    bare.grab();
    QCOMPARE(bare.state(), int(CaptureScreen::NoSelection));
    QCOMPARE(starts.count(), 0);
}

void TestCapture::select_data()
{
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<QVector<QPoint>>("moves");
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QVector<QPoint>>("starts");
    QTest::addColumn<QVector<QPoint>>("ends");

    QTest::newRow("down-right") << QPoint(100, 100) << QVector<QPoint>{{200, 150}}
                                << QPoint(250, 180) << QRect(100, 100, 150, 80)
                                << QVector<QPoint>{{100, 100}, {100, 100}, {100, 100}}
                                << QVector<QPoint>{{199, 149}, {249, 179}};
    QTest::newRow("up-left") << QPoint(300, 300) << QVector<QPoint>{{200, 250}} << QPoint(150, 200)
                             << QRect(150, 200, 150, 100)
                             << QVector<QPoint>{{300, 300}, {200, 250}, {150, 200}}
                             << QVector<QPoint>{{299, 299}, {299, 299}};
    QTest::newRow("click without movement")
        << QPoint(100, 100) << QVector<QPoint>{} << QPoint(100, 100) << QRect(100, 100, 1, 1)
        << QVector<QPoint>{{100, 100}, {100, 100}} << QVector<QPoint>{{100, 100}};
    QTest::newRow("vertical line")
        << QPoint(100, 100) << QVector<QPoint>{{100, 150}} << QPoint(100, 150)
        << QRect(100, 100, 1, 50) << QVector<QPoint>{{100, 100}, {100, 100}, {100, 100}}
        << QVector<QPoint>{{100, 149}, {100, 149}};
    QTest::newRow("move outside the plot ignored")
        << QPoint(100, 100) << QVector<QPoint>{{300, 200}, {30, 400}, {300, 570}}
        << QPoint(300, 200) << QRect(100, 100, 200, 100)
        << QVector<QPoint>{{100, 100}, {100, 100}, {100, 100}}
        << QVector<QPoint>{{299, 199}, {299, 199}};
    QTest::newRow("plot corners, edges included")
        << kPlot.topLeft() << QVector<QPoint>{kPlot.bottomRight()} << kPlot.bottomRight()
        << QRect(60, 10, 729, 529) << QVector<QPoint>{{60, 10}, {60, 10}, {60, 10}}
        << QVector<QPoint>{{788, 538}, {788, 538}};
}

void TestCapture::select()
{
    QFETCH(QPoint, pressAt);
    QFETCH(QVector<QPoint>, moves);
    QFETCH(QPoint, releaseAt);
    QFETCH(QRect, rect);
    QFETCH(QVector<QPoint>, starts);
    QFETCH(QVector<QPoint>, ends);

    QSignalSpy startSpy(m_overlay, &CaptureScreen::startPointChange);
    QSignalSpy endSpy(m_overlay, &CaptureScreen::endPointChange);

    press(pressAt);
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selecting));
    for (const QPoint& p : moves) {
        moveTo(p);
    }
    release(releaseAt);
    // The release itself ends the selection; no paint is needed for it.
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    QCOMPARE(m_overlay->selection(), rect);
    paint();
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    QCOMPARE(m_overlay->selection(), rect);

    QVector<QPoint> reportedStarts;
    for (const QList<QVariant>& args : qAsConst(startSpy)) {
        reportedStarts << args.at(0).toPoint();
    }
    QVector<QPoint> reportedEnds;
    for (const QList<QVariant>& args : qAsConst(endSpy)) {
        reportedEnds << args.at(0).toPoint();
    }
    QCOMPARE(reportedStarts, starts);
    QCOMPARE(reportedEnds, ends);
    // The last report is the rectangle on screen.
    QCOMPARE(reportedStarts.last(), rect.topLeft());
    QCOMPARE(reportedEnds.last(), rect.bottomRight());
}

void TestCapture::pressOutsidePlotStartsNothing_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<Qt::MouseButton>("button");

    QTest::newRow("Y scale band") << QPoint(30, 100) << Qt::LeftButton;
    QTest::newRow("X scale band") << QPoint(300, 560) << Qt::LeftButton;
    QTest::newRow("border") << QPoint(5, 5) << Qt::LeftButton;
    QTest::newRow("right border") << QPoint(795, 300) << Qt::LeftButton;
    QTest::newRow("left of the plot edge") << QPoint(59, 100) << Qt::LeftButton;
    QTest::newRow("below the plot edge") << QPoint(300, 540) << Qt::LeftButton;
    QTest::newRow("right button in the plot") << QPoint(300, 300) << Qt::RightButton;
}

void TestCapture::pressOutsidePlotStartsNothing()
{
    QFETCH(QPoint, at);
    QFETCH(Qt::MouseButton, button);

    QSignalSpy startSpy(m_overlay, &CaptureScreen::startPointChange);
    QSignalSpy endSpy(m_overlay, &CaptureScreen::endPointChange);
    press(at, button);
    moveTo(QPoint(400, 300));
    release(QPoint(400, 300), button);
    paint();
    QCOMPARE(m_overlay->state(), int(CaptureScreen::NoSelection));
    QCOMPARE(m_overlay->selection(), QRect(0, 0, 0, 0));
    QCOMPARE(startSpy.count(), 0);
    QCOMPARE(endSpy.count(), 0);
    QVERIFY(m_overlay->isVisible());
}

void TestCapture::releaseOutsidePlotKeepsDragging_data()
{
    QTest::addColumn<bool>("preselect");
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<QPoint>("firstMove");
    QTest::addColumn<QPoint>("laterMove");
    QTest::addColumn<int>("dragState");
    QTest::addColumn<QRect>("rect");

    // A preselected rectangle spans (100, 100) to (199, 199).
    QTest::newRow("selecting") << false << QPoint(100, 100) << QPoint(200, 200) << QPoint(250, 250)
                               << int(CaptureScreen::Selecting) << QRect(100, 100, 150, 150);
    QTest::newRow("moving") << true << QPoint(150, 150) << QPoint(160, 160) << QPoint(170, 180)
                            << int(CaptureScreen::Moving) << QRect(120, 130, 100, 100);
    QTest::newRow("resizing") << true << QPoint(199, 199) << QPoint(250, 250) << QPoint(260, 270)
                              << int(CaptureScreen::Resizing) << QRect(100, 100, 160, 170);
}

void TestCapture::releaseOutsidePlotKeepsDragging()
{
    QFETCH(bool, preselect);
    QFETCH(QPoint, pressAt);
    QFETCH(QPoint, firstMove);
    QFETCH(QPoint, laterMove);
    QFETCH(int, dragState);
    QFETCH(QRect, rect);

    if (preselect) {
        selectRect(QPoint(100, 100), QPoint(200, 200));
    }
    press(pressAt);
    QCOMPARE(m_overlay->state(), dragState);
    moveTo(firstMove);

    QSignalSpy startSpy(m_overlay, &CaptureScreen::startPointChange);
    QSignalSpy endSpy(m_overlay, &CaptureScreen::endPointChange);
    release(QPoint(30, 300));
    moveTo(QPoint(20, 20));
    paint();
    QCOMPARE(m_overlay->state(), dragState);
    QCOMPARE(startSpy.count(), 0);
    QCOMPARE(endSpy.count(), 0);

    // Tracking goes on: the rectangle follows the pointer back in the plot.
    dragAndRelease(laterMove, rect, startSpy, endSpy);
    if (QTest::currentTestFailed()) {
        return;
    }
    paint();
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    QCOMPARE(m_overlay->selection(), rect);
}

void TestCapture::move_data()
{
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<QPoint>("dragTo");
    QTest::addColumn<QRect>("rect");

    // The rectangle starts at (100, 100), 100 x 100; the bounds are 0 and the picture's size.
    QTest::newRow("free") << QPoint(150, 150) << QPoint(180, 170) << QRect(130, 120, 100, 100);
    QTest::newRow("clamped at the left edge")
        << QPoint(190, 150) << QPoint(61, 150) << QRect(0, 100, 100, 100);
    QTest::newRow("clamped at the top edge")
        << QPoint(150, 190) << QPoint(150, 10) << QRect(100, 0, 100, 100);
    QTest::newRow("clamped at the picture's width")
        << QPoint(110, 150) << QPoint(789, 150) << QRect(681, 100, 100, 100);
    QTest::newRow("clamped at the picture's height")
        << QPoint(150, 110) << QPoint(150, 539) << QRect(100, 481, 100, 100);
}

void TestCapture::move()
{
    QFETCH(QPoint, pressAt);
    QFETCH(QPoint, dragTo);
    QFETCH(QRect, rect);

    selectRect(QPoint(100, 100), QPoint(200, 200));
    QSignalSpy startSpy(m_overlay, &CaptureScreen::startPointChange);
    QSignalSpy endSpy(m_overlay, &CaptureScreen::endPointChange);
    press(pressAt);
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Moving));
    QCOMPARE(startSpy.count(), 0);
    // The press's paint keeps the rectangle where it was.
    paint();
    QCOMPARE(m_overlay->selection(), QRect(100, 100, 100, 100));

    dragAndRelease(dragTo, rect, startSpy, endSpy);
    if (QTest::currentTestFailed()) {
        return;
    }

    const QImage shot = paint();
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    QCOMPARE(m_overlay->selection(), rect);

    // The rectangle shows the picture exactly where it lies, also over the border.
    const QRect box = boxFor(rect);
    const PixelCount inside = compare(
        shot, rect.adjusted(kEdgeBand, kEdgeBand, -kEdgeBand, -kEdgeBand),
        [&box](const QPoint& p) { return box.contains(p); },
        [this](const QPoint& p) { return plotPixel(p); });
    QVERIFY(inside.checked > 1000);
    QCOMPARE(inside.matching, inside.checked);

    // The move was committed: a new press inside the moved rectangle starts from there.
    press(rect.center());
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Moving));
    paint();
    QCOMPARE(m_overlay->selection(), rect);
}

void TestCapture::resize_data()
{
    QTest::addColumn<QPoint>("handleAt");
    QTest::addColumn<QPoint>("dragTo");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<Qt::CursorShape>("shape");

    // The rectangle spans (100, 100) to (199, 199); its side handles sit at 149. The edges
    // a handle does not drag stay where they are.
    QTest::newRow("top-left") << QPoint(100, 100) << QPoint(80, 60) << QRect(80, 60, 120, 140)
                              << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-right") << QPoint(199, 199) << QPoint(250, 260)
                                  << QRect(100, 100, 150, 160) << Qt::SizeFDiagCursor;
    QTest::newRow("top-right") << QPoint(199, 100) << QPoint(260, 70) << QRect(100, 70, 160, 130)
                               << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left") << QPoint(100, 199) << QPoint(70, 250) << QRect(70, 100, 130, 150)
                                 << Qt::SizeBDiagCursor;
    QTest::newRow("left") << QPoint(100, 149) << QPoint(70, 300) << QRect(70, 100, 130, 100)
                          << Qt::SizeHorCursor;
    QTest::newRow("right") << QPoint(199, 149) << QPoint(300, 20) << QRect(100, 100, 200, 100)
                           << Qt::SizeHorCursor;
    QTest::newRow("top") << QPoint(149, 100) << QPoint(500, 50) << QRect(100, 50, 100, 150)
                         << Qt::SizeVerCursor;
    QTest::newRow("bottom") << QPoint(149, 199) << QPoint(400, 300) << QRect(100, 100, 100, 200)
                            << Qt::SizeVerCursor;
    QTest::newRow("top-left dragged past the opposite corner")
        << QPoint(102, 97) << QPoint(300, 300) << QRect(200, 200, 100, 100) << Qt::SizeFDiagCursor;
}

void TestCapture::resize()
{
    QFETCH(QPoint, handleAt);
    QFETCH(QPoint, dragTo);
    QFETCH(QRect, rect);
    QFETCH(Qt::CursorShape, shape);

    selectRect(QPoint(100, 100), QPoint(200, 200));
    QSignalSpy startSpy(m_overlay, &CaptureScreen::startPointChange);
    QSignalSpy endSpy(m_overlay, &CaptureScreen::endPointChange);
    press(handleAt);
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Resizing));
    QCOMPARE(m_overlay->cursor().shape(), shape);

    dragAndRelease(dragTo, rect, startSpy, endSpy);
    if (QTest::currentTestFailed()) {
        return;
    }
    paint();
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    QCOMPARE(m_overlay->selection(), rect);

    // The commit cleared the drag points: the next move starts where the rectangle is.
    press(rect.center());
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Moving));
    paint();
    QCOMPARE(m_overlay->selection(), rect);

    // The commit kept the rectangle as released: moved on, it keeps its size.
    const QPoint offset(10, 5);
    moveTo(rect.center() + offset);
    QCOMPARE(endSpy.last().at(0).toPoint(), rect.translated(offset).bottomRight());
    paint();
    QCOMPARE(m_overlay->selection(), rect.translated(offset));
}

void TestCapture::hitTestingNeedsNoPaint_data()
{
    QTest::addColumn<QPoint>("moveBy");
    QTest::addColumn<QPoint>("handleAt");
    QTest::addColumn<QPoint>("dragTo");
    QTest::addColumn<QRect>("rect");

    // Selected (100, 100) to (199, 199), then perhaps moved, all without a paint between.
    QTest::newRow("fresh selection's bottom-right handle")
        << QPoint(0, 0) << QPoint(199, 199) << QPoint(250, 260) << QRect(100, 100, 150, 160);
    QTest::newRow("moved rectangle's bottom-right handle")
        << QPoint(50, 30) << QPoint(249, 229) << QPoint(300, 300) << QRect(150, 130, 150, 170);
    QTest::newRow("moved rectangle's left handle")
        << QPoint(50, 30) << QPoint(150, 179) << QPoint(120, 400) << QRect(120, 130, 130, 100);
}

void TestCapture::hitTestingNeedsNoPaint()
{
    QFETCH(QPoint, moveBy);
    QFETCH(QPoint, handleAt);
    QFETCH(QPoint, dragTo);
    QFETCH(QRect, rect);

    PaintCounter counter;
    m_overlay->installEventFilter(&counter);
    press(QPoint(100, 100));
    moveTo(QPoint(200, 200));
    release(QPoint(200, 200));
    if (!moveBy.isNull()) {
        press(QPoint(150, 150));
        moveTo(QPoint(150, 150) + moveBy);
        release(QPoint(150, 150) + moveBy);
        QCOMPARE(m_overlay->selection(), QRect(QPoint(100, 100) + moveBy, QSize(100, 100)));
    }
    moveTo(handleAt);
    QVERIFY(m_overlay->cursor().shape() != Qt::SizeAllCursor);
    QVERIFY(m_overlay->cursor().shape() != Qt::ArrowCursor);
    press(handleAt);
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Resizing));
    moveTo(dragTo);
    release(dragTo);
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    QCOMPARE(m_overlay->selection(), rect);
    QCOMPARE(counter.paints, 0);
    m_overlay->removeEventFilter(&counter);
}

void TestCapture::hoverCursor_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<Qt::CursorShape>("shape");

    // Rectangle (100, 100) to (199, 199); each handle covers 3 pixels up-left to 2 down-right.
    QTest::newRow("top-left handle") << QPoint(100, 100) << Qt::SizeFDiagCursor;
    QTest::newRow("top-left handle's last pixel") << QPoint(102, 102) << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-right handle") << QPoint(199, 199) << Qt::SizeFDiagCursor;
    QTest::newRow("top-right handle") << QPoint(199, 100) << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left handle") << QPoint(97, 196) << Qt::SizeBDiagCursor;
    QTest::newRow("left handle") << QPoint(100, 149) << Qt::SizeHorCursor;
    QTest::newRow("right handle") << QPoint(201, 151) << Qt::SizeHorCursor;
    QTest::newRow("top handle") << QPoint(149, 100) << Qt::SizeVerCursor;
    QTest::newRow("bottom handle") << QPoint(149, 199) << Qt::SizeVerCursor;
    QTest::newRow("inside, past the handle") << QPoint(103, 103) << Qt::SizeAllCursor;
    QTest::newRow("inside") << QPoint(150, 120) << Qt::SizeAllCursor;
    QTest::newRow("outside") << QPoint(300, 300) << Qt::ArrowCursor;
}

void TestCapture::hoverCursor()
{
    QFETCH(QPoint, at);
    QFETCH(Qt::CursorShape, shape);

    selectRect(QPoint(100, 100), QPoint(200, 200));
    m_overlay->setCursor(Qt::WaitCursor);
    moveTo(at);
    QCOMPARE(m_overlay->cursor().shape(), shape);
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
}

void TestCapture::cursorDuringDrag()
{
    selectRect(QPoint(100, 100), QPoint(200, 200));

    // Moving: the shape stays when the pointer leaves the stored rectangle.
    moveTo(QPoint(150, 150));
    QCOMPARE(m_overlay->cursor().shape(), Qt::SizeAllCursor);
    press(QPoint(150, 150));
    moveTo(QPoint(400, 400));
    QCOMPARE(m_overlay->cursor().shape(), Qt::SizeAllCursor);
    release(QPoint(400, 400));
    paint();
    moveTo(QPoint(100, 100));
    QCOMPARE(m_overlay->cursor().shape(), Qt::ArrowCursor);

    // Resizing: the handle's shape stays, even over the rectangle's inside.
    moveTo(QPoint(350, 350));
    press(QPoint(350, 350));
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Resizing));
    QCOMPARE(m_overlay->cursor().shape(), Qt::SizeFDiagCursor);
    moveTo(QPoint(380, 380));
    QCOMPARE(m_overlay->cursor().shape(), Qt::SizeFDiagCursor);
}

void TestCapture::keys_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<bool>("preselect");
    QTest::addColumn<bool>("closes");

    QTest::newRow("escape, nothing selected") << Qt::Key_Escape << false << true;
    QTest::newRow("return, nothing selected") << Qt::Key_Return << false << true;
    QTest::newRow("enter, nothing selected") << Qt::Key_Enter << false << true;
    QTest::newRow("escape, selected") << Qt::Key_Escape << true << true;
    QTest::newRow("return, selected") << Qt::Key_Return << true << true;
    QTest::newRow("enter, selected") << Qt::Key_Enter << true << true;
    QTest::newRow("letter") << Qt::Key_A << true << false;
    QTest::newRow("space") << Qt::Key_Space << false << false;
}

void TestCapture::keys()
{
    QFETCH(Qt::Key, key);
    QFETCH(bool, preselect);
    QFETCH(bool, closes);

    if (preselect) {
        selectRect(QPoint(100, 100), QPoint(200, 200));
    }
    const int stateBefore = m_overlay->state();
    QTest::keyClick(m_overlay, key);
    QCOMPARE(m_overlay->isVisible(), !closes);
    QCOMPARE(m_overlay->state(), stateBefore);
}

void TestCapture::pressOutsideRectangleCloses_data()
{
    QTest::addColumn<QPoint>("at");

    QTest::newRow("in the plot") << QPoint(400, 400);
    QTest::newRow("on the border") << QPoint(5, 5);
    QTest::newRow("just past the bottom-right handle") << QPoint(202, 202);
}

void TestCapture::pressOutsideRectangleCloses()
{
    QFETCH(QPoint, at);

    selectRect(QPoint(100, 100), QPoint(200, 200));
    press(at, Qt::RightButton);
    QVERIFY(m_overlay->isVisible());
    press(at);
    QVERIFY(!m_overlay->isVisible());
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    QCOMPARE(m_overlay->selection(), QRect(100, 100, 100, 100));
}

void TestCapture::maskAndSelection()
{
    const QRect rect(200, 150, 200, 200);
    selectRect(rect.topLeft(), rect.bottomRight() + QPoint(1, 1));
    QCOMPARE(m_overlay->selection(), rect);
    // selectRect already painted once and so ended the release; paint the drag again.
    press(rect.center());
    moveTo(rect.center() + QPoint(1, 0));
    moveTo(rect.center());
    const QImage shot = paint();
    QCOMPARE(m_overlay->selection(), rect);

    // A line of text may run a little past the box's sides in a wide font.
    const QRect box = boxFor(rect).adjusted(-kTextOverhang, 0, kTextOverhang, 0);
    const auto keepOut = [&rect, &box](const QPoint& p) {
        return box.contains(p) ||
               rect.adjusted(-kEdgeBand, -kEdgeBand, kEdgeBand, kEdgeBand).contains(p);
    };
    const auto masked = [this](const QPoint& p) { return darken(plotPixel(p), kMaskAlpha); };
    const PixelCount outside = compare(shot, kFrame, keepOut, masked);
    QVERIFY(outside.checked > 100000);
    QCOMPARE(outside.matching, outside.checked);
    // The mask really darkens: most of the picture is light.
    const PixelCount unchanged =
        compare(shot, kFrame, keepOut, [this](const QPoint& p) { return plotPixel(p); });
    QVERIFY(unchanged.matching < outside.checked / 10);

    const QRect interior = rect.adjusted(kEdgeBand, kEdgeBand, -kEdgeBand, -kEdgeBand);
    const PixelCount inside = compare(
        shot, interior, [](const QPoint&) { return false; },
        [this](const QPoint& p) { return plotPixel(p); });
    QCOMPARE(inside.checked, interior.width() * interior.height());
    QCOMPARE(inside.matching, inside.checked);

    QCOMPARE(shot.pixel(250, 150), kOutline);
    // The outline runs along the first row and column and just past the last ones.
    QCOMPARE(shot.pixel(250, rect.top()), kOutline);
    QCOMPARE(shot.pixel(rect.left(), 200), kOutline);
    QCOMPARE(shot.pixel(rect.left() + rect.width(), 200), kOutline);
    QCOMPARE(shot.pixel(250, rect.top() + rect.height()), kOutline);
    QCOMPARE(shot.pixel(rect.topLeft()), kHandle);
    QCOMPARE(shot.pixel(rect.bottomRight() + QPoint(2, 2)), kHandle);
    // The top handle, below the information box that covers its upper half.
    QCOMPARE(shot.pixel(299 - 3, 150 + 1), kHandle);
    QCOMPARE(shot.pixel(299 + 2, 150 + 2), kHandle);

    // Painted again once the move has ended, the overlay shows the darkened picture alone.
    release(rect.center());
    paint();
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selected));
    const QImage again = paint();
    const PixelCount all = compare(
        again, kFrame, [](const QPoint&) { return false; }, masked);
    QCOMPARE(all.matching, all.checked);
}

void TestCapture::infoBoxPlacement_data()
{
    QTest::addColumn<int>("top");

    QTest::newRow("top at the plot's top: inside") << 15;
    QTest::newRow("top at 20: inside") << 20;
    QTest::newRow("top at 21: above") << 21;
    QTest::newRow("well below the top: above") << 200;
}

void TestCapture::infoBoxPlacement()
{
    QFETCH(int, top);

    const QRect rect(100, top, 300, 200);
    press(rect.topLeft());
    moveTo(rect.bottomRight() + QPoint(1, 1));
    const QImage shot = paint();
    QCOMPARE(m_overlay->state(), int(CaptureScreen::Selecting));
    QCOMPARE(m_overlay->selection(), rect);

    const QRect box = boxFor(rect);
    const PixelCount drawn = boxPixels(shot, box, rect);
    QVERIFY(drawn.checked > 0);
    QVERIFY2(drawn.matching > drawn.checked * kBoxPresent,
             qPrintable(QStringLiteral("%1 of %2").arg(drawn.matching).arg(drawn.checked)));
    const PixelCount other = boxPixels(shot, otherBoxFor(rect), rect);
    QVERIFY(other.matching <= other.checked * kBoxAbsent);

    // Both lines of text are there, white on the box.
    if (kFrame.contains(box)) {
        const auto whiteIn = [&shot](const QRect& band) {
            int count = 0;
            for (int y = band.top(); y <= band.bottom(); ++y) {
                for (int x = band.left(); x <= band.right(); ++x) {
                    count += isWhite(shot.pixel(x, y));
                }
            }
            return count;
        };
        QVERIFY(whiteIn(QRect(box.left(), box.top(), box.width(), 19)) > 20);
        QVERIFY(whiteIn(QRect(box.left(), box.top() + 19, box.width(), 19)) > 20);
    }
}

void TestCapture::infoText()
{
    // Corners at about (-4.00, 6.97) and (1.49, 1.99) m with the default ranges.
    const QRect rect(133, 77, 402, 331);
    press(rect.topLeft());
    moveTo(rect.bottomRight() + QPoint(1, 1));
    const QImage shot = paint();
    QCOMPARE(m_overlay->selection(), rect);

    // The lines as they belong in the box, drawn white on black by a widget of the same size.
    const QRect box = boxFor(rect);
    TextProbe probe;
    probe.resize(shot.size());
    probe.setFont(m_overlay->font());
    const QFontMetrics metrics = probe.fontMetrics();
    const auto place = [&](const QString& text, int baseline) {
        const int x = box.left() + (kBoxSize.width() - metrics.horizontalAdvance(text)) / 2;
        probe.lines.append(qMakePair(QPoint(x, box.top() + baseline), text));
    };
    place(QStringLiteral("(-4.0,7.0)(1.5,2.0)"), 14);
    place(QStringLiteral("5.5 * 5.0"), 34);
    const QImage expected = probe.grab().toImage().convertToFormat(QImage::Format_RGB32);

    // Pixels the reference text covers fully are white on the overlay; pixels it leaves
    // untouched are not.
    const QRect area = box.adjusted(-kTextOverhang, 0, kTextOverhang, 0).intersected(kFrame);
    int covered = 0;
    int missing = 0;
    int stray = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb want = expected.pixel(x, y);
            const bool shown = isWhite(shot.pixel(x, y));
            if (want == qRgb(255, 255, 255)) {
                ++covered;
                missing += !shown;
            } else if (want == qRgb(0, 0, 0)) {
                stray += shown;
            }
        }
    }
    QVERIFY(covered > 50);
    QCOMPARE(missing, 0);
    QCOMPARE(stray, 0);
}

void TestCapture::nothingPaintedOutsideFrame_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPoint>("grabAt");
    QTest::addColumn<QPoint>("dragTo");
    QTest::addColumn<QRect>("rect");

    // Without a grab point the rectangle is left being dragged out from 'from' to 'to'.
    QTest::newRow("box above the frame")
        << QPoint(100, 21) << QPoint(300, 200) << QPoint() << QPoint() << QRect(100, 21, 200, 179);
    QTest::newRow("handles at the plot's right and top edges")
        << QPoint(600, 10) << QPoint(789, 300) << QPoint() << QPoint() << QRect(600, 10, 189, 290);
    QTest::newRow("moved onto the border's corner")
        << QPoint(100, 100) << QPoint(200, 200) << QPoint(190, 190) << QPoint(60, 10)
        << QRect(0, 0, 100, 100);
}

void TestCapture::nothingPaintedOutsideFrame()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QPoint, grabAt);
    QFETCH(QPoint, dragTo);
    QFETCH(QRect, rect);

    const QImage bare = paint();
    if (grabAt.isNull()) {
        press(from);
        moveTo(to);
    } else {
        selectRect(from, to);
        press(grabAt);
        moveTo(dragTo);
    }
    const QImage shot = paint();
    QCOMPARE(m_overlay->selection(), rect);

    int changed = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            changed += !kFrame.contains(x, y) && shot.pixel(x, y) != bare.pixel(x, y);
        }
    }
    QCOMPARE(changed, 0);
}

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
