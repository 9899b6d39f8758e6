// Tests of the plot widget: painting by pixel probes, the data interface and the mouse.

#include "PaintPieces.h"
#include "TranslationTable.h"
#include "XYAxis.h"
#include "XYView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

/// The module's three detection areas.
constexpr int AreaCount = 3;

// An 800 x 600 view: plot rectangle (60, 10) to (789, 539), X -5..5 m on 729 px,
// Y 0..8 m on 529 px.
constexpr int Width = 800;
constexpr int Height = 600;
constexpr int PlotLeft = 60;
constexpr int PlotTop = 10;
constexpr int PlotRight = 789;
constexpr int PlotBottom = 539;

double columnOf(double x)
{
    return PlotLeft + (x + 5.0) * 729.0 / 10.0;
}

double rowOf(double y)
{
    return PlotBottom - y * 529.0 / 8.0;
}

QColor blend(const QColor& under, const QColor& over)
{
    const double a = over.alphaF();
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a),
                            over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

bool near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

#define VERIFY_COLOUR(image, x, y, expected)                                                       \
    do {                                                                                           \
        const QColor actual_ = (image).pixelColor((x), (y));                                       \
        const QColor expected_ = (expected);                                                       \
        if (!near(actual_, expected_))                                                             \
            QFAIL(qPrintable(QStringLiteral("pixel (%1,%2) is %3, expected %4")                    \
                                 .arg(x)                                                           \
                                 .arg(y)                                                           \
                                 .arg(actual_.name(), expected_.name())));                         \
    } while (false)

const QColor TypeZero(0, 0, 138, 100);
const QColor OtherType(0, 100, 138, 100);
const QColor Occupied(100, 0, 138, 150);
const QColor Grid(0, 0, 0, 100);
const QColor DotFill(0, 255, 100);
const QColor LabelBox(0, 0, 0, 160);
const QColor Red(255, 0, 0);

/// An area with its upper-left corner entered first, as the window stores it.
AreaRecord areaOf(int index, int type, double left, double top, double right, double bottom,
                  int status = 1)
{
    AreaRecord record;
    record.index = index;
    record.type = type;
    record.rect = QRectF(QPointF(left, top), QPointF(right, bottom));
    record.status = status;
    return record;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

/// Records the paints a widget receives: how many, and the largest share of the widget one
/// of them repainted.
class PaintRecorder : public QObject
{
public:
    int paints = 0;
    double largestShare = 0.0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            const QRect bounds = static_cast<QPaintEvent*>(event)->region().boundingRect();
            const QSize size = static_cast<QWidget*>(watched)->size();
            largestShare = qMax(largestShare, double(bounds.width()) * bounds.height() /
                                                  (double(size.width()) * size.height()));
        }
        return false;
    }
};

/// What the window's backing store holds of `window` now, as the screen shows it.
QImage storedPixels(QWidget& window)
{
    return window.windowHandle()
        ->screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

/// Counts the pixels of `region` in which two pictures differ by more than `tolerance`.
int differingPixels(const QImage& actual, const QImage& expected, const QRect& region,
                    int tolerance = 8)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            count += near(actual.pixelColor(x, y), expected.pixelColor(x, y), tolerance) ? 0 : 1;
    return count;
}

/// Counts the "TargetPos" debug lines written while it lives.
class TargetLineCounter
{
public:
    TargetLineCounter()
    {
        s_count = 0;
        s_lines.clear();
        m_previous = qInstallMessageHandler(&TargetLineCounter::handle);
    }
    ~TargetLineCounter() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count; }
    /// The lines, each after its message type and category.
    static QStringList lines() { return s_lines; }
    static void clear() { s_lines.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (!text.startsWith(QLatin1String("TargetPos")))
            return;
        ++s_count;
        s_lines
            << QStringLiteral("%1 %2 %3").arg(int(type)).arg(QLatin1String(context.category), text);
    }
    static int s_count;
    static QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};
int TargetLineCounter::s_count = 0;
QStringList TargetLineCounter::s_lines;

/// Everything a picture of the plot depends on.
struct Scene
{
    QSize size{Width, Height};
    QList<QPointF> targets;
    QList<AreaRecord> areas; // by index 0, 1, 2; missing ones stay unset
    char flag = 0;
    bool areasVisible = true;
    QPoint mouse{-1, -1};
    XYView::Range xRange{-5.0, 5.0};
    XYView::Range yRange{0.0, 8.0};
    int fontPixelSize = 0;      // 0: the default font
    double letterSpacing = 0.0; // pixels added between letters
    QString fontFamily;         // empty: the default font's
    bool bold = false;
    QByteArray texts = "00000003 Detect\n00000004 Shield\n0000001B Busy\n";
    QColor window;       // invalid: the application palette's window colour
    QColor parentColour; // valid: the plot lies in a parent that paints a gradient of it
    // A plain QWidget parent named "stage", as the window's widgets are, with this style
    // sheet and, if valid, this window colour.
    bool plainParent = false;
    QString parentStyleSheet;
    QColor parentWindow;
    QString styleSheet; // the plot's own
    /// Whether what lies beneath is one flat colour, which the plot then paints itself.
    bool flatBeneath = true;
};

/// Whether two lists hold the same points exactly, infinities too (QPointF's == is fuzzy).
bool samePoints(const QList<QPointF>& a, const QList<QPointF>& b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const QPointF& p, const QPointF& q) { return p.x() == q.x() && p.y() == q.y(); });
}

void apply(XYView& view, const Scene& scene)
{
    writeFile(QStringLiteral("ZPR_translate_cn.txt"), scene.texts);
    TranslationTable::instance().load(0);
    QFont font;
    if (scene.fontPixelSize > 0)
        font.setPixelSize(scene.fontPixelSize);
    if (scene.letterSpacing != 0.0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, scene.letterSpacing);
    if (!scene.fontFamily.isEmpty())
        font.setFamily(scene.fontFamily);
    font.setBold(scene.bold);
    view.setFont(font);
    QPalette palette = QApplication::palette();
    if (scene.window.isValid())
        palette.setColor(QPalette::Window, scene.window);
    view.setPalette(palette);
    view.resize(scene.size);
    view.setAxisRanges(scene.xRange, scene.yRange);
    view.clearAreas();
    for (int i = 0; i < scene.areas.size(); ++i)
        view.setArea(i, scene.areas.at(i));
    view.setTargetAreaFlag(scene.flag);
    view.setAreasVisible(scene.areasVisible);
    view.setTargets(scene.targets);
    if (scene.mouse.x() < 0) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&view, &leave);
    } else {
        QMouseEvent move(QEvent::MouseMove, scene.mouse, Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
    }
}

/// A picture at `dpr` device pixels per pixel, through the same path as a screen paint.
QImage renderAt(QWidget& view, double dpr)
{
    if (dpr == 1.0)
        return view.grab().toImage();
    QImage image(view.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    view.render(&image);
    return image;
}

/// 128 targets in a 16 x 8 grid that covers the areas and runs off the plot's edges.
QList<QPointF> crowd(double dx)
{
    QList<QPointF> list;
    for (int i = 0; i < XYView::MaxTargets; ++i)
        list.append(QPointF(-5.3 + (i % 16) * 0.7 + dx, -0.3 + (i / 16) * 1.1));
    return list;
}

/// Whether `family` itself is installed, not a font fontconfig puts in its place.
bool fontInstalled(const QString& family)
{
    const QString found = QFontInfo(QFont(family)).family();
    return found == family || found.startsWith(family + QStringLiteral(" ["));
}

/// Where two pictures differ: the count, and the first pixel with both colours.
QString differences(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    QString first;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) == e.pixel(x, y))
                continue;
            if (count++ == 0)
                first = QStringLiteral(" first at (%1,%2): %3, expected %4")
                            .arg(x)
                            .arg(y)
                            .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
                            .arg(e.pixel(x, y), 8, 16, QLatin1Char('0'));
        }
    }
    return count == 0 ? QString() : QStringLiteral("%1 pixels differ;").arg(count) + first;
}

/// A parent that paints beneath the plot what the plot's own state does not tell.
class GradientParent : public QWidget
{
public:
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, colour);
        gradient.setColorAt(1, Qt::white);
        painter.fillRect(rect(), gradient);
    }
};

/// The plot as a window of its own, or inside a GradientParent or a plain parent, rendered as
/// a whole.
class Stage
{
public:
    explicit Stage(const Scene& scene)
    {
        if (scene.parentColour.isValid() || scene.plainParent) {
            if (scene.parentColour.isValid())
                m_parent = std::make_unique<GradientParent>();
            else
                m_parent = std::make_unique<QWidget>();
            m_parent->setObjectName(QStringLiteral("stage"));
            m_view = new XYView(m_parent.get());
            m_view->move(13, 7);
        } else {
            m_own = std::make_unique<XYView>();
            m_view = m_own.get();
        }
    }
    XYView& view() { return *m_view; }
    QWidget& whole() { return m_parent ? *m_parent : *m_own; }
    void apply(const Scene& scene)
    {
        if (m_parent) {
            if (auto* gradient = dynamic_cast<GradientParent*>(m_parent.get()))
                gradient->colour = scene.parentColour;
            QPalette palette = QApplication::palette();
            if (scene.parentWindow.isValid())
                palette.setColor(QPalette::Window, scene.parentWindow);
            m_parent->setPalette(palette);
            // After the palette, which a style sheet's background sets in turn.
            m_parent->setStyleSheet(scene.parentStyleSheet);
            m_parent->resize(scene.size + QSize(30, 20));
        }
        ::apply(*m_view, scene);
        m_view->setStyleSheet(scene.styleSheet);
    }
    QImage render(double dpr) { return renderAt(whole(), dpr); }

private:
    std::unique_ptr<QWidget> m_parent;
    std::unique_ptr<XYView> m_own;
    XYView* m_view = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(Scene)

class TestView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void geometry();
    void targetDotAndLabel();
    void areaFill_data();
    void areaFill();
    void areaNotDrawn_data();
    void areaNotDrawn();
    void areaDrawnByStatusAlone();
    void occupancyBits();
    void crosshairFollowsMouse();
    void gridOnWholeMetres();
    void captionAsDrawn_data();
    void captionAsDrawn();
    void targetLabelAsDrawn();
    void labelGlyphsAsShaped_data();
    void labelGlyphsAsShaped();
    void readoutAtBottomLeft();
    void legendTexts();
    void areaIndexOutsideIgnored_data();
    void areaIndexOutsideIgnored();
    void areaStoredUnchanged();
    void clearAreas();
    void targetCap_data();
    void targetCap();
    void targetDebugLine_data();
    void targetDebugLine();
    void pixelToValueCorners();
    void setAxisRanges();
    void unusableAxisRangeKeepsPlot_data();
    void unusableAxisRangeKeepsPlot();
    void extremeAxesDrawSafely_data();
    void extremeAxesDrawSafely();
    void dragFollowsLeftButtonOnly();
    void wheelChangesNothing();
    void cachedPaintMatchesDirect_data();
    void cachedPaintMatchesDirect();
    void storedPaintsMatchDirect_data();
    void storedPaintsMatchDirect();
    void paintsCoalesced();
    void picture();

private:
    QImage grabView() { return m_view->grab().toImage(); }
    /// A picture of the view to paint an expected layer on, at the widget's resolution so
    /// that its font has the widget's pixel size.
    QImage canvas()
    {
        QImage image = grabView();
        constexpr double InchesPerMetre = 1.0 / 0.0254;
        image.setDotsPerMeterX(qRound(m_view->logicalDpiX() * InchesPerMetre));
        image.setDotsPerMeterY(qRound(m_view->logicalDpiY() * InchesPerMetre));
        return image;
    }
    QColor background() { return grabView().pixelColor(2, 2); }
    void moveMouse(const QPoint& p)
    {
        QMouseEvent move(QEvent::MouseMove, p, m_view->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(m_view.get(), &move);
    }

    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<XYView> m_view;
};

void TestView::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    writeFile(QStringLiteral("ZPR_translate_cn.txt"),
              "00000003 Detect\n00000004 Shield\n0000001B Busy\n");
    TranslationTable::instance().load(0);
    QCOMPARE(TranslationTable::instance().text(0x1B), QStringLiteral("Busy"));
    // Pinned for every test program, whichever family the machine's fonts make the default.
    QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("DejaVu Sans"));
}

void TestView::cleanupTestCase()
{
    QDir::setCurrent(m_previousDir);
}

void TestView::init()
{
    m_view = std::make_unique<XYView>();
    m_view->resize(Width, Height);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestView::cleanup()
{
    m_view.reset();
}

void TestView::geometry()
{
    // Moves without a pressed button must arrive, for the crosshair.
    QVERIFY(m_view->hasMouseTracking());
    QCOMPARE(m_view->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(m_view->frameRect(), QRect(10, 10, 780, 580));
    QCOMPARE(m_view->plotRect(), QRect(QPoint(PlotLeft, PlotTop), QPoint(PlotRight, PlotBottom)));
    QCOMPARE(m_view->xAxis()->pxRect, QRect(60, 539, 730, 51));
    QCOMPARE(m_view->yAxis()->pxRect, QRect(10, 10, 51, 530));
    QCOMPARE(m_view->xAxis()->tickLabels.first(), QStringLiteral("-5"));
    QCOMPARE(m_view->yAxis()->tickLabels.last(), QStringLiteral("8"));
    QVERIFY(m_view->plotRectContains(QPoint(PlotLeft, PlotBottom)));
    QVERIFY(m_view->plotRectContains(QPoint(PlotRight, PlotTop)));
    QVERIFY(!m_view->plotRectContains(QPoint(PlotLeft - 1, 300)));
    QVERIFY(!m_view->plotRectContains(QPoint(300, PlotBottom + 1)));

    XYView unsized;
    QVERIFY(unsized.frameRect().isNull());
    QVERIFY(!unsized.plotRectContains(QPoint(0, 0)));
}

void TestView::targetDotAndLabel()
{
    const QColor bg = background();
    m_view->setTargets({QPointF(1.2, 3.0)});
    const QImage image = grabView();
    const int px = int(columnOf(1.2));
    const int py = int(rowOf(3.0));
    VERIFY_COLOUR(image, px, py, DotFill);
    VERIFY_COLOUR(image, px + 6, py - 4, DotFill);
    // The label box just above the dot, away from its text.
    VERIFY_COLOUR(image, px - 38, py - 28, blend(bg, LabelBox));
    VERIFY_COLOUR(image, px + 58, py - 13, blend(bg, LabelBox));
    VERIFY_COLOUR(image, px - 42, py - 20, bg); // left of the box
    // Its white text.
    bool white = false;
    for (int y = py - 28; y < py - 12 && !white; ++y)
        for (int x = px - 30; x < px + 50 && !white; ++x)
            white = near(image.pixelColor(x, y), Qt::white, 60);
    QVERIFY(white);

    m_view->setTargets({});
    VERIFY_COLOUR(grabView(), px, py, bg);
}

void TestView::areaFill_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<char>("flag");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("type 0") << 0 << char(0) << TypeZero;
    QTest::newRow("type 1") << 1 << char(0) << OtherType;
    QTest::newRow("type 2 as type 1") << 2 << char(0) << OtherType;
    QTest::newRow("type 0 occupied") << 0 << char(2) << Occupied;
    QTest::newRow("type 1 occupied") << 1 << char(2) << Occupied;
    QTest::newRow("other bit set") << 0 << char(5) << TypeZero;
}

void TestView::areaFill()
{
    QFETCH(int, type);
    QFETCH(char, flag);
    QFETCH(QColor, fill);
    const QColor bg = background();
    m_view->setArea(1, areaOf(1, type, -3.0, 6.0, 1.0, 2.0));
    m_view->setTargetAreaFlag(flag);
    const QImage image = grabView();
    const QColor expected = blend(bg, fill);
    VERIFY_COLOUR(image, int(columnOf(-2.6)), int(rowOf(5.6)), expected);
    VERIFY_COLOUR(image, int(columnOf(0.6)), int(rowOf(2.4)), expected);
    VERIFY_COLOUR(image, int(columnOf(-3.3)), int(rowOf(4.3)), bg); // left of it
    VERIFY_COLOUR(image, int(columnOf(-0.7)), int(rowOf(6.3)), bg); // above it
}

void TestView::areaNotDrawn_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("visible");
    QTest::newRow("status 0") << 0 << true;
    QTest::newRow("status 2") << 2 << true;
    QTest::newRow("status 3") << 3 << true;
    QTest::newRow("areas hidden") << 1 << false;
}

void TestView::areaNotDrawn()
{
    QFETCH(int, status);
    QFETCH(bool, visible);
    const QColor bg = background();
    m_view->setArea(0, areaOf(0, 0, -3.0, 6.0, 1.0, 2.0, status));
    m_view->setTargetAreaFlag(1); // highlighting needs a drawn area too
    m_view->setAreasVisible(visible);
    QCOMPARE(m_view->areasVisible(), visible);
    const QImage image = grabView();
    VERIFY_COLOUR(image, int(columnOf(-2.6)), int(rowOf(5.6)), bg);
    VERIFY_COLOUR(image, int(columnOf(-1.6)), int(rowOf(3.6)), bg);
    // The legend stays: three cells at the plot's top right.
    const int top = PlotTop + 5;
    const int left = PlotRight - 310;
    VERIFY_COLOUR(image, left + 2, top + 2, blend(bg, Occupied));
    VERIFY_COLOUR(image, left + 102, top + 22, blend(bg, TypeZero));
    VERIFY_COLOUR(image, left + 297, top + 2, blend(bg, OtherType));
    VERIFY_COLOUR(image, left + 2, top + 27, bg); // 25 px high
}

void TestView::areaDrawnByStatusAlone()
{
    // Top and bottom both within a metre of y = 0: still a set area.
    const QColor bg = background();
    m_view->setArea(2, areaOf(2, 0, -3.0, 0.9, 1.0, 0.1));
    VERIFY_COLOUR(grabView(), int(columnOf(-1.5)), int(rowOf(0.5)), blend(bg, TypeZero));
}

void TestView::occupancyBits()
{
    const QColor bg = background();
    m_view->setArea(0, areaOf(0, 0, -4.0, 7.0, -2.0, 5.0));
    m_view->setArea(1, areaOf(1, 0, -1.0, 7.0, 1.0, 5.0));
    m_view->setArea(2, areaOf(2, 1, 2.0, 7.0, 4.0, 5.0));
    m_view->setTargetAreaFlag(5); // areas 1 and 3
    QCOMPARE(m_view->targetAreaFlag(), char(5));
    const QImage image = grabView();
    VERIFY_COLOUR(image, int(columnOf(-3.7)), int(rowOf(6.7)), blend(bg, Occupied));
    VERIFY_COLOUR(image, int(columnOf(-0.7)), int(rowOf(6.7)), blend(bg, TypeZero));
    VERIFY_COLOUR(image, int(columnOf(2.3)), int(rowOf(6.7)), blend(bg, Occupied));
}

void TestView::crosshairFollowsMouse()
{
    const QColor bg = background();
    const QPoint mouse(300, 200);
    moveMouse(mouse);
    QImage image = grabView();
    VERIFY_COLOUR(image, 300, 450, Red);
    VERIFY_COLOUR(image, 300, PlotTop, Red);
    VERIFY_COLOUR(image, 650, 200, Red);
    VERIFY_COLOUR(image, PlotLeft, 200, Red);
    VERIFY_COLOUR(image, 301, 450, bg);
    // The read-out above and right of the pointer.
    bool red = false;
    for (int y = 175; y < 190 && !red; ++y)
        for (int x = 310; x < 400 && !red; ++x)
            red = near(image.pixelColor(x, y), Red, 80);
    QVERIFY(red);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m_view.get(), &leave);
    image = grabView();
    VERIFY_COLOUR(image, 300, 450, bg);
    VERIFY_COLOUR(image, 650, 200, bg);

    moveMouse(QPoint(PlotLeft - 5, 200)); // on the Y scale, outside the plot
    image = grabView();
    VERIFY_COLOUR(image, 650, 200, bg);
}

void TestView::gridOnWholeMetres()
{
    const QColor bg = background();
    const QImage image = grabView();
    const QColor line = blend(bg, Grid);
    for (double x : {-4.0, 1.0, 4.0})
        VERIFY_COLOUR(image, int(std::lround(columnOf(x))), 300, line);
    for (double y : {1.0, 2.0, 7.0})
        VERIFY_COLOUR(image, 300, int(std::lround(rowOf(y))), line);
    // Half metres carry ticks but no grid line.
    VERIFY_COLOUR(image, int(std::lround(columnOf(0.5))), 300, bg);
    VERIFY_COLOUR(image, 300, int(std::lround(rowOf(2.5))), bg);
    // The scale lines run along the plot's bottom and left edges, over the grid lines of
    // 0 m and -5 m.
    const QColor edge = blend(line, QColor(0, 0, 0, 200));
    VERIFY_COLOUR(image, 300, PlotBottom, edge);
    VERIFY_COLOUR(image, PlotLeft, 300, edge);
}

void TestView::captionAsDrawn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("caption");
    // Area index 1: the type's name directly followed by its number 2.
    QTest::newRow("type 0") << 0 << "Detect2";
    QTest::newRow("type 1") << 1 << "Shield2";
    QTest::newRow("type 2 as type 1") << 2 << "Shield2";
}

void TestView::captionAsDrawn()
{
    QFETCH(int, type);
    QFETCH(QString, caption);
    QImage expected = canvas();
    m_view->setArea(1, areaOf(1, type, -3.0, 6.0, 1.0, 2.0));
    const QImage actual = grabView();

    // The area as the plot is to draw it, over the picture without it.
    const double x1 = columnOf(-3.0), y1 = rowOf(6.0);
    const double w = columnOf(1.0) - x1, h = rowOf(2.0) - y1;
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_view->font());
    painter.setPen(QColor(255, 255, 0, 100));
    painter.setBrush(QBrush(type == 0 ? TypeZero : OtherType));
    painter.drawRect(QRect(int(x1), int(y1), int(w), int(h)));
    painter.drawText(QRect(int(x1 + w * 0.25), int(y1 + h * 0.5), int(w * 0.5), int(h * 0.5)),
                     caption, QTextOption());
    painter.end();
    const QRect region = QRect(int(x1), int(y1), int(w), int(h)).adjusted(-2, -2, 2, 2);
    QCOMPARE(differingPixels(actual, expected, region), 0);
}

void TestView::targetLabelAsDrawn()
{
    QImage expected = canvas();
    m_view->setTargets({QPointF(1.2, 3.0)});
    const QImage actual = grabView();

    const double px = columnOf(1.2), py = rowOf(3.0);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(m_view->font());
    painter.setPen(QColor(200, 255, 100));
    painter.setBrush(QBrush(DotFill));
    painter.drawEllipse(QRect(int(px - 10), int(py - 10), 20, 20));
    const QPoint o(int(px - 40), int(py - 30));
    painter.fillRect(QRect(o, QSize(100, 19)), LabelBox);
    const QString label = QStringLiteral("1:(1.2,3.0)");
    painter.setPen(QPen(Qt::white));
    painter.drawText(
        QPoint(o.x() + (100 - m_view->fontMetrics().horizontalAdvance(label)) / 2, o.y() + 14),
        label);
    painter.end();
    QCOMPARE(differingPixels(actual, expected, QRect(o, QSize(100, 42)).adjusted(-2, -2, 2, 2)), 0);
}

void TestView::labelGlyphsAsShaped_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<double>("letterSpacing");
    QTest::addColumn<QString>("characters");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("usable");

    const QString label = QStringLiteral("0123456789-.,:()");
    const QStringList labels{QStringLiteral("1:(1.2,3.0)"),
                             QStringLiteral("128:(-4.8,7.9)"),
                             QStringLiteral("))((::,,..--44"),
                             QStringLiteral("4"),
                             QStringLiteral("7:(1000000000000000000000.0,-0.0)"),
                             QStringLiteral("3:(0.5,-0.3)"),
                             QStringLiteral("1.-2,-")};
    const QString dejaVu = QStringLiteral("DejaVu Sans");
    QTest::newRow("the tests' default font")
        << QString() << 0 << false << 0.0 << label << labels << true;
    QTest::newRow("a small font") << dejaVu << 7 << false << 0.0 << label << labels << true;
    QTest::newRow("bold glyphs reaching past their advance")
        << QStringLiteral("WenQuanYi Micro Hei") << 11 << true << 0.0 << label << labels << true;
    QTest::newRow("letters pulled together")
        << dejaVu << 0 << false << -2.5 << label << labels << true;
    // "AV", "To" and others come closer; a line put together must keep each pair's amount.
    const QStringList kerned{QStringLiteral("AVATo"), QStringLiteral("To.AV"), QStringLiteral("V"),
                             QStringLiteral("oTTo..VVAA")};
    QTest::newRow("pairs the font kerns")
        << dejaVu << 0 << false << 0.0 << QStringLiteral("AVTo.") << kerned << true;
    QTest::newRow("pairs the font kerns, characters given twice")
        << dejaVu << 0 << false << 0.0 << QStringLiteral("AVAVTo.o") << kerned << true;
    QTest::newRow("pairs the font kerns, letters pulled together")
        << dejaVu << 13 << false << -1.5 << QStringLiteral("AVTo.") << kerned << true;
    // The URW fonts are what Qt's default family resolves to on many desktops.
    const QString nimbus = QStringLiteral("Nimbus Sans");
    QTest::newRow("advances in 64ths of other sizes")
        << nimbus << 0 << false << 0.0 << label << labels << true;
    QTest::newRow("advances in 64ths of other sizes, small")
        << nimbus << 7 << false << 0.0 << label << labels << true;
    // Kerns ".-" closer and ",-" apart.
    const QString c059 = QStringLiteral("C059");
    QTest::newRow("label characters the font kerns")
        << c059 << 0 << false << 0.0 << label << labels << true;
    QTest::newRow("label characters the font kerns, bold and small")
        << c059 << 9 << true << 0.0 << label << labels << true;
    QTest::newRow("label characters the font kerns, letters pulled together")
        << c059 << 0 << false << -2.5 << label << labels << true;
    QTest::newRow("letters the font joins")
        << dejaVu << 12 << false << 0.0 << QStringLiteral("0fi") << QStringList() << false;
    QTest::newRow("a character past Latin-1")
        << dejaVu << 0 << false << 0.0 << QStringLiteral("0\u20ac") << QStringList() << false;
}

void TestView::labelGlyphsAsShaped()
{
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(double, letterSpacing);
    QFETCH(QString, characters);
    QFETCH(QStringList, texts);
    QFETCH(bool, usable);

    QFont font;
    if (!family.isEmpty()) {
        if (!fontInstalled(family))
            QSKIP(qPrintable(family + QStringLiteral(" is not installed")));
        font.setFamily(family);
    }
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    if (letterSpacing != 0.0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    QImage expected(240, 40, QImage::Format_ARGB32_Premultiplied);
    const GlyphAlphabet glyphs(characters, font, &expected, Qt::LeftToRight);
    QCOMPARE(glyphs.isUsable(), usable);
    GlyphAlphabet::Line line;
    if (!usable) {
        QVERIFY(!glyphs.compose(characters.left(1), line));
        return;
    }
    const QFontMetrics metrics(font, &expected);
    for (const QString& text : texts) {
        QVERIFY(glyphs.compose(text, line));
        QCOMPARE(line.advance, metrics.horizontalAdvance(text));
        // On the same pixels, at whole and at no whole pixel, as drawText draws it.
        for (const QPointF shift : {QPointF(0, 0), QPointF(0.3, 0.6)}) {
            expected.fill(Qt::darkBlue);
            QImage actual = expected;
            QPainter direct(&expected);
            direct.setFont(font);
            direct.setPen(Qt::white);
            direct.translate(shift);
            direct.drawText(QPoint(3, 25), text);
            direct.end();
            QPainter composed(&actual);
            composed.setFont(font);
            composed.setPen(Qt::white);
            composed.translate(shift);
            glyphs.draw(composed, QPoint(3, 25), line);
            composed.end();
            if (actual != expected)
                QFAIL(qPrintable(text + QStringLiteral(": ") + differences(actual, expected)));
        }
    }
    QVERIFY(!glyphs.compose(QStringLiteral("1:(inf,2.0)"), line));
}

void TestView::readoutAtBottomLeft()
{
    QImage expected = canvas();
    moveMouse(QPoint(PlotLeft, PlotBottom));
    const QImage actual = grabView();

    QPainter painter(&expected);
    painter.setFont(m_view->font());
    painter.setPen(Red);
    painter.drawLine(PlotLeft, PlotTop, PlotLeft, PlotBottom);
    painter.drawLine(PlotLeft, PlotBottom, PlotRight, PlotBottom);
    painter.drawText(QPoint(PlotLeft + 10, PlotBottom - 10), QStringLiteral("(-5.00,0.0)"));
    painter.end();
    QCOMPARE(differingPixels(actual, expected, QRect(0, 0, Width, Height)), 0);
}

void TestView::legendTexts()
{
    // No English file here: the table loads empty and the cells carry no text.
    TranslationTable::instance().load(1);
    QImage expected = canvas();
    TranslationTable::instance().load(0);
    const QImage actual = grabView();

    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_view->font());
    painter.setPen(QPen(Qt::white));
    const int top = PlotTop + 5;
    int left = PlotRight - 310;
    for (const QString& text :
         {QStringLiteral("Busy"), QStringLiteral("Detect"), QStringLiteral("Shield")}) {
        const int width = m_view->fontMetrics().horizontalAdvance(text);
        painter.drawText(QPoint(left + (100 - width) / 2, top + 16), text);
        left += 100;
    }
    painter.end();
    QCOMPARE(differingPixels(actual, expected, QRect(PlotRight - 312, top - 2, 304, 29)), 0);
}

void TestView::areaIndexOutsideIgnored_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("-1") << -1;
    QTest::newRow("3") << 3;
}

void TestView::areaIndexOutsideIgnored()
{
    QFETCH(int, index);
    PaintRecorder counter;
    m_view->installEventFilter(&counter);
    QCoreApplication::processEvents();
    const int before = counter.paints;
    m_view->setArea(index, areaOf(index, 0, -3.0, 6.0, 1.0, 2.0));
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, before);
    for (int i = 0; i < AreaCount; ++i)
        QCOMPARE(m_view->area(i).status, 0);
    QCOMPARE(m_view->area(index).status, 0);

    // A valid index does repaint, so the count above would have seen it.
    m_view->setArea(0, areaOf(0, 0, -3.0, 6.0, 1.0, 2.0));
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > before, 5000);
}

void TestView::areaStoredUnchanged()
{
    const AreaRecord record = areaOf(2, 1, -1.5, 4.5, 2.5, 0.5, 2);
    m_view->setArea(1, record); // its own index field is not compared with the slot
    const AreaRecord stored = m_view->area(1);
    QCOMPARE(stored.index, 2);
    QCOMPARE(stored.type, 1);
    QCOMPARE(stored.rect, record.rect);
    QCOMPARE(stored.status, 2);
}

void TestView::clearAreas()
{
    const QColor bg = background();
    for (int i = 0; i < AreaCount; ++i)
        m_view->setArea(i, areaOf(i, i % 2, -4.0 + 3 * i, 7.0, -2.0 + 3 * i, 5.0));
    VERIFY_COLOUR(grabView(), int(columnOf(-3.7)), int(rowOf(6.7)), blend(bg, TypeZero));
    m_view->clearAreas();
    const QImage image = grabView();
    for (int i = 0; i < AreaCount; ++i) {
        const AreaRecord record = m_view->area(i);
        QCOMPARE(record.index, 0);
        QCOMPARE(record.type, 0);
        QCOMPARE(record.rect, QRectF(0, 0, 0, 0));
        QCOMPARE(record.status, 0);
        VERIFY_COLOUR(image, int(columnOf(-3.7 + 3 * i)), int(rowOf(6.7)), bg);
    }
}

void TestView::targetCap_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("kept");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("128") << 128 << 128;
    QTest::newRow("129") << 129 << 128;
    QTest::newRow("300") << 300 << 128;
}

void TestView::targetCap()
{
    QFETCH(int, given);
    QFETCH(int, kept);
    QList<QPointF> list;
    for (int i = 0; i < given; ++i)
        list.append(QPointF(-4.9 + (i % 16) * 0.6, 0.2 + (i / 16) * 0.5));
    m_view->setTargets(list);
    const QList<QPointF> stored = m_view->targets();
    QCOMPARE(stored, list.mid(0, kept));

    TargetLineCounter lines;
    grabView();
    QCOMPARE(lines.count(), kept); // one debug line per drawn target
}

void TestView::pixelToValueCorners()
{
    double x = 0, y = 0;
    m_view->pixelToValue(QPoint(PlotLeft, PlotBottom), x, y);
    QCOMPARE(x, -5.0);
    QCOMPARE(y, 0.0);
    m_view->pixelToValue(QPoint(PlotRight, PlotTop), x, y);
    QCOMPARE(x, 5.0);
    QCOMPARE(y, 8.0);
    m_view->pixelToValue(QPoint(PlotLeft - 73, PlotBottom + 66), x, y); // outside: not clamped
    QVERIFY(x < -5.9);
    QVERIFY(y < -0.9);

    // The crosshair read-out uses the same mapping: (-5.00,0.0) at the bottom-left pixel.
    moveMouse(QPoint(PlotLeft, PlotBottom));
    VERIFY_COLOUR(grabView(), PlotLeft, 300, Red);
}

void TestView::setAxisRanges()
{
    PaintRecorder counter;
    m_view->installEventFilter(&counter);
    QCoreApplication::processEvents();
    const int before = counter.paints;
    m_view->setAxisRanges({-3.0, 3.0}, {0.0, 6.0});
    const XYAxis* xAxis = m_view->xAxis();
    const XYAxis* yAxis = m_view->yAxis();
    QCOMPARE(xAxis->limitMin, -3.0);
    QCOMPARE(xAxis->limitMax, 3.0);
    QCOMPARE(xAxis->valueMin, -3.0);
    QCOMPARE(xAxis->minSpan, 1.0);
    QCOMPARE(yAxis->limitMax, 6.0);
    QCOMPARE(yAxis->valueMax, 6.0);
    QCOMPARE(xAxis->tickLabels.first(), QStringLiteral("-3"));
    QCOMPARE(yAxis->tickLabels.last(), QStringLiteral("6"));
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > before, 5000);

    double x = 0, y = 0;
    m_view->pixelToValue(QPoint(PlotRight, PlotTop), x, y);
    QCOMPARE(x, 3.0);
    QCOMPARE(y, 6.0);

    // Equal limits: that axis keeps its scale while storing the range, as it refuses.
    m_view->setAxisRanges({2.0, 2.0}, {0.0, 8.0});
    QCOMPARE(xAxis->tickLabels.first(), QStringLiteral("-3"));
    QCOMPARE(yAxis->tickLabels.last(), QStringLiteral("8"));
}

void TestView::unusableAxisRangeKeepsPlot_data()
{
    constexpr double Inf = std::numeric_limits<double>::infinity();
    const double NaN = std::nan("");
    QTest::addColumn<double>("x1");
    QTest::addColumn<double>("x2");
    QTest::addColumn<double>("y1");
    QTest::addColumn<double>("y2");
    // As a stored "1e400", "nan" or "-1e300" reaches the plot.
    QTest::newRow("X2 infinite, Y1 NaN") << -5.0 << Inf << NaN << 8.0;
    QTest::newRow("X1 infinite") << Inf << 5.0 << 0.0 << 8.0;
    QTest::newRow("Y2 minus infinity") << -5.0 << 5.0 << 0.0 << -Inf;
    QTest::newRow("both Y NaN") << -5.0 << 5.0 << NaN << NaN;
    QTest::newRow("X1 -1e300") << -1e300 << 5.0 << 0.0 << 8.0;
}

void TestView::unusableAxisRangeKeepsPlot()
{
    QFETCH(double, x1);
    QFETCH(double, x2);
    QFETCH(double, y1);
    QFETCH(double, y2);
    m_view->setAxisRanges({x1, x2}, {y1, y2});
    for (const XYAxis* axis : {m_view->xAxis(), m_view->yAxis()}) {
        const bool isX = axis == m_view->xAxis();
        QCOMPARE(axis->limitMin, isX ? -5.0 : 0.0);
        QCOMPARE(axis->limitMax, isX ? 5.0 : 8.0);
        QCOMPARE(axis->valueMin, isX ? -5.0 : 0.0);
        QCOMPARE(axis->valueMax, isX ? 5.0 : 8.0);
    }
    double x = 0, y = 0;
    m_view->pixelToValue(QPoint(PlotRight, PlotTop), x, y);
    QCOMPARE(x, 5.0);
    QCOMPARE(y, 8.0);
    m_view->setTargets({QPointF(1.2, 3.0)});
    VERIFY_COLOUR(grabView(), int(columnOf(1.2)), int(rowOf(3.0)), DotFill);
}

void TestView::extremeAxesDrawSafely_data()
{
    QTest::addColumn<XYView::Range>("xRange");
    QTest::addColumn<XYView::Range>("yRange");
    QTest::addColumn<QVector<QPoint>>("dots");

    const double NaN = std::nan("");
    const XYView::Range x{-5.0, 5.0};
    const XYView::Range y{0.0, 8.0};
    // Targets (0, 0), (1.2, 3.0) and (-12.8, 12.7); an area from (-3, 6) to (1, 2).
    const QPoint origin(PlotLeft, PlotBottom);
    const QPoint zero(int(columnOf(0.0)), PlotBottom);
    const QPoint usual(int(columnOf(1.2)), int(rowOf(3.0)));
    // Accepted: a metre is billions of pixels or more; only a target at the minimum shows.
    QTest::newRow("X span 1e-6") << XYView::Range{0.0, 1e-6} << y << QVector<QPoint>{origin};
    QTest::newRow("X span 1e-300") << XYView::Range{0.0, 1e-300} << y << QVector<QPoint>{origin};
    QTest::newRow("Y span 1e-6") << x << XYView::Range{0.0, 1e-6} << QVector<QPoint>{zero};
    QTest::newRow("Y span 1e-300") << x << XYView::Range{0.0, 1e-300} << QVector<QPoint>{zero};
    // Refused while stored, as equal limits are: every target lies near -1e308 m away.
    QTest::newRow("X1 1e308") << XYView::Range{1e308, 5.0} << y << QVector<QPoint>{};
    QTest::newRow("Y1 1e308") << x << XYView::Range{1e308, 8.0} << QVector<QPoint>{};
    // Refused and restored: the plot stays as it was.
    QTest::newRow("bounds -1e308 and 1e308")
        << XYView::Range{-1e308, 1e308} << y << QVector<QPoint>{zero, usual};
    QTest::newRow("NaN bounds") << XYView::Range{NaN, NaN} << XYView::Range{NaN, 8.0}
                                << QVector<QPoint>{zero, usual};
}

void TestView::extremeAxesDrawSafely()
{
    QFETCH(XYView::Range, xRange);
    QFETCH(XYView::Range, yRange);
    QFETCH(QVector<QPoint>, dots);

    m_view->setAxisRanges(xRange, yRange);
    m_view->setArea(0, areaOf(0, 1, -3.0, 6.0, 1.0, 2.0));
    m_view->setTargets({QPointF(0.0, 0.0), QPointF(1.2, 3.0), QPointF(-12.8, 12.7)});
    moveMouse(QPoint(400, 300));
    TargetLineCounter lines;
    const QImage image = grabView();
    QCOMPARE(lines.count(), 3);

    // Dot fill where a target belongs, and nowhere else: a position beyond int that
    // wrapped around would land anywhere.
    int stray = 0;
    for (int py = 0; py < image.height(); ++py) {
        for (int px = 0; px < image.width(); ++px) {
            if (image.pixelColor(px, py) != DotFill)
                continue;
            bool expected = false;
            for (const QPoint& dot : dots)
                expected = expected || (QPoint(px, py) - dot).manhattanLength() <= 20;
            stray += expected ? 0 : 1;
        }
    }
    QCOMPARE(stray, 0);
    for (const QPoint& dot : dots)
        VERIFY_COLOUR(image, dot.x(), dot.y(), DotFill);
}

void TestView::dragFollowsLeftButtonOnly()
{
    // Wider limits than the shown range, so that a drag can move it.
    XYAxis* xAxis = m_view->xAxis();
    xAxis->setLimitRange(-10.0, 10.0, 1.0);
    const double step = xAxis->unitP2V;

    QTest::mousePress(m_view.get(), Qt::RightButton, Qt::NoModifier, QPoint(400, 300));
    moveMouse(QPoint(300, 300));
    QCOMPARE(xAxis->valueMin, -5.0);
    QTest::mouseRelease(m_view.get(), Qt::RightButton, Qt::NoModifier, QPoint(300, 300));

    QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    moveMouse(QPoint(300, 300)); // dragged left: the range moves to larger values
    QVERIFY(qAbs(xAxis->valueMin - (-5.0 + 100 * step)) < 1e-9);
    QVERIFY(qAbs(xAxis->valueMax - (5.0 + 100 * step)) < 1e-9);
    moveMouse(QPoint(350, 300));
    QVERIFY(qAbs(xAxis->valueMin - (-5.0 + 50 * step)) < 1e-9);

    // Releasing another button ends the drag too.
    QTest::mouseRelease(m_view.get(), Qt::RightButton, Qt::NoModifier, QPoint(350, 300));
    const double afterDrag = xAxis->valueMin;
    moveMouse(QPoint(200, 300));
    QCOMPARE(xAxis->valueMin, afterDrag);

    // With limits equal to the shown range (as the window sets them) a drag changes nothing.
    m_view->setAxisRanges({-5.0, 5.0}, {0.0, 8.0});
    QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    moveMouse(QPoint(300, 200));
    moveMouse(QPoint(500, 400));
    QCOMPARE(xAxis->valueMin, -5.0);
    QCOMPARE(xAxis->valueMax, 5.0);
    QCOMPARE(m_view->yAxis()->valueMin, 0.0);
    QCOMPARE(m_view->yAxis()->valueMax, 8.0);
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 400));
}

void TestView::wheelChangesNothing()
{
    XYAxis* xAxis = m_view->xAxis();
    xAxis->setLimitRange(-10.0, 10.0, 1.0);
    QSignalSpy xSpy(xAxis, &XYAxis::axisChanged);
    QSignalSpy ySpy(m_view->yAxis(), &XYAxis::axisChanged);
    const QPoint at(400, 300);
    QWheelEvent wheel(at, m_view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    wheel.ignore();
    QApplication::sendEvent(m_view.get(), &wheel);
    QVERIFY(wheel.isAccepted());
    QCOMPARE(xSpy.count(), 0);
    QCOMPARE(ySpy.count(), 0);
    QCOMPARE(xAxis->valueMin, -5.0);
    QCOMPARE(xAxis->valueMax, 5.0);
}

void TestView::cachedPaintMatchesDirect_data()
{
    QTest::addColumn<Scene>("first");
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<double>("dpr");

    const AreaRecord typeZero = areaOf(0, 0, -4.0, 7.0, -1.5, 4.5);
    const AreaRecord typeOne = areaOf(1, 1, 0.5, 6.0, 4.0, 3.5);
    const AreaRecord wide = areaOf(2, 0, -3.0, 3.0, 2.0, 0.8);

    // A scene that differs in every respect, so that every cache is built for another state
    // and must notice all changes at once.
    Scene other;
    other.size = QSize(900, 700);
    other.targets = crowd(0.5);
    other.areas = {areaOf(0, 1, -2.0, 5.0, 3.0, 1.0)};
    other.flag = 1;
    other.mouse = QPoint(400, 300);
    other.xRange = {-4.0, 4.0};
    other.texts = "00000003 A\n00000004 B\n0000001B C\n";
    other.fontPixelSize = 11;

    Scene scene;
    QTest::newRow("grid, scales and legend") << other << scene << 1.0;
    scene.targets = {QPointF(1.2, 3.0), QPointF(-2.8, 1.9), QPointF(0.05, 7.95)};
    QTest::newRow("targets at fractional pixels") << other << scene << 1.0;
    scene.targets = crowd(0.0);
    scene.areas = {typeZero, typeOne, wide};
    scene.flag = 5;
    scene.mouse = QPoint(int(columnOf(-0.5)), int(rowOf(5.3)));
    QTest::newRow("128 targets over areas, crosshair") << other << scene << 1.0;
    const Scene busy = scene;
    scene.targets = crowd(0.33);
    QTest::newRow("the crowd moved by a third of a tenth") << other << scene << 1.0;
    // Dots on dots, on grid lines and on area edges: a dot drawn over other pixels beneath
    // must not take the pixels of one drawn over a plain background.
    {
        Scene stacked = scene;
        stacked.targets.clear();
        for (int i = 0; i < 12; ++i)
            stacked.targets.append(QPointF(1.2, 3.0));
        for (int i = 0; i < 40; ++i)
            stacked.targets.append(QPointF(-4.0 + i * 0.1, 4.5 + (i % 3) * 0.1));
        for (int i = 0; i < 20; ++i)
            stacked.targets.append(QPointF(0.0, i * 0.4));
        QTest::newRow("dots on dots, grid lines and area edges") << other << stacked << 1.0;
        QTest::newRow("dots on dots, two device pixels per pixel") << other << stacked << 2.0;
    }
    scene.areasVisible = false;
    QTest::newRow("areas hidden") << other << scene << 1.0;
    scene.areasVisible = true;
    scene.texts = "00000003 探测区\n00000004 屏蔽区\n0000001B 有人\n";
    const QByteArray chinese = scene.texts;
    QTest::newRow("other language") << other << scene << 1.0;
    scene.texts = QByteArray();
    QTest::newRow("no texts") << other << scene << 1.0;
    scene.texts = Scene().texts;
    scene.size = QSize(1267, 863);
    QTest::newRow("the window's size") << other << scene << 1.0;
    scene.size = QSize(801, 599);
    QTest::newRow("one pixel off") << other << scene << 1.0;
    scene.size = QSize(Width, Height);
    scene.xRange = {-3.0, 3.0};
    scene.yRange = {0.0, 6.0};
    QTest::newRow("other axis ranges") << other << scene << 1.0;
    scene.xRange = {-5.0, 5.0};
    scene.yRange = {0.0, 8.0};
    scene.fontPixelSize = 17;
    QTest::newRow("larger widget font") << other << scene << 1.0;
    scene.fontPixelSize = 0;
    // Letters pulled into each other: a picture of a label would blend the shared pixels
    // once instead of twice.
    scene.letterSpacing = -2.5;
    QTest::newRow("overlapping letters") << other << scene << 1.0;
    scene.letterSpacing = 0.0;
    // A bold face whose closing parenthesis reaches a pixel past its advance: a label is
    // centred by its advance, not by how far its glyphs reach.
    scene.fontFamily = QStringLiteral("WenQuanYi Micro Hei");
    scene.bold = true;
    scene.fontPixelSize = 11;
    QTest::newRow("glyphs reaching past their advance") << other << scene << 1.0;
    scene.bold = false;
    scene.fontPixelSize = 0;
    // Fonts the default family resolves to on many desktops: advances in other 64ths of a
    // pixel, and a pair of label characters that the font kerns (",-" of a negative number).
    scene.fontFamily = QStringLiteral("Nimbus Sans");
    QTest::newRow("Nimbus Sans") << other << scene << 1.0;
    scene.fontFamily = QStringLiteral("C059");
    QTest::newRow("a font that kerns label characters") << other << scene << 1.0;
    QTest::newRow("a font that kerns label characters, two device pixels per pixel")
        << other << scene << 2.0;
    scene.fontFamily.clear();
    {
        // Labels of numbers that are not finite or not short have letters of their own.
        Scene extreme = scene;
        const double inf = std::numeric_limits<double>::infinity();
        extreme.targets = {QPointF(1.0, inf), QPointF(-inf, 3.0), QPointF(1e21, 4.0),
                           QPointF(-2.0, -1e-300)};
        QTest::newRow("labels of extreme numbers") << other << extreme << 1.0;
    }
    QTest::newRow("two device pixels per pixel") << other << scene << 2.0;
    QTest::newRow("one and a half device pixels per pixel") << other << scene << 1.5;

    // One change after the cached layers were built for the same scene otherwise.
    const auto changed = [&busy](const char* name, const std::function<void(Scene&)>& change,
                                 double dpr = 1.0) {
        Scene after = busy;
        change(after);
        QTest::newRow(name) << busy << after << dpr;
    };
    changed("axis ranges change", [](Scene& s) { s.xRange = {-3.0, 4.0}; });
    changed("language changes", [&chinese](Scene& s) { s.texts = chinese; });
    changed("widget grows by a pixel", [](Scene& s) { s.size = QSize(Width + 1, Height); });
    changed(
        "widget shrinks", [](Scene& s) { s.size = QSize(640, 480); }, 2.0);
    changed("an area moves", [](Scene& s) { s.areas[1] = areaOf(1, 1, 0.0, 5.0, 3.0, 2.5); });
    changed("occupancy changes", [](Scene& s) { s.flag = 2; });
    changed("areas hidden", [](Scene& s) { s.areasVisible = false; });
    changed("crosshair moves", [](Scene& s) { s.mouse += QPoint(37, -21); });
    changed("crosshair leaves", [](Scene& s) { s.mouse = QPoint(-1, -1); });
    changed("widget font changes", [](Scene& s) { s.fontPixelSize = 15; });
    changed("window colour changes", [](Scene& s) { s.window = QColor(250, 240, 200); });

    // Beneath a child lies what its parent painted; only the pixels tell that it changed.
    Scene inParent = busy;
    inParent.parentColour = QColor(120, 160, 220);
    inParent.flatBeneath = false;
    Scene parentChanged = inParent;
    parentChanged.parentColour = QColor(220, 120, 160);
    QTest::newRow("in a parent") << inParent << inParent << 1.0;
    QTest::newRow("the parent paints another gradient") << inParent << parentChanged << 1.0;
    QTest::newRow("in a parent, two device pixels per pixel") << inParent << parentChanged << 2.0;

    // A parent as the window's: plain widgets whose style sheets or palettes give one colour.
    // The plot paints that colour itself and nothing is painted beneath it.
    Scene styled = busy;
    styled.plainParent = true;
    styled.parentStyleSheet = QStringLiteral("#stage { background: rgb(255, 255, 255) }");
    Scene restyled = styled;
    restyled.parentStyleSheet = QStringLiteral("#stage { background: rgb(230, 240, 200) }");
    Scene gradient = styled;
    gradient.parentStyleSheet =
        QStringLiteral("#stage { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 "
                       "rgb(128, 144, 240), stop: 1 white) }");
    gradient.flatBeneath = false;
    Scene translucent = styled;
    translucent.parentStyleSheet = QStringLiteral("#stage { background: rgba(0, 0, 255, 100) }");
    translucent.flatBeneath = false;
    Scene palette = styled;
    palette.parentStyleSheet.clear();
    palette.parentWindow = QColor(250, 240, 200);
    Scene repainted = palette;
    repainted.parentWindow = QColor(200, 250, 240);
    Scene ownSheet = busy;
    ownSheet.styleSheet = QStringLiteral("XYView { background: rgb(200, 220, 250) }");
    QTest::newRow("in a styled parent") << styled << styled << 1.0;
    QTest::newRow("the parent's style sheet changes colour") << styled << restyled << 1.0;
    QTest::newRow("the parent's style sheet changes colour, 1.5 device pixels per pixel")
        << styled << restyled << 1.5;
    QTest::newRow("the parent's style sheet becomes a gradient") << styled << gradient << 1.0;
    QTest::newRow("the parent's style sheet becomes translucent") << styled << translucent << 1.0;
    QTest::newRow("a gradient parent becomes flat") << gradient << styled << 2.0;
    QTest::newRow("the parent's palette changes") << palette << repainted << 1.0;
    QTest::newRow("the plot's own style sheet") << busy << ownSheet << 1.0;
    QTest::newRow("the plot's own style sheet goes") << ownSheet << busy << 1.0;
}

void TestView::cachedPaintMatchesDirect()
{
    QFETCH(Scene, first);
    QFETCH(Scene, scene);
    QFETCH(double, dpr);
    if (!scene.fontFamily.isEmpty() && !fontInstalled(scene.fontFamily))
        QSKIP(qPrintable(scene.fontFamily + QStringLiteral(" is not installed")));

    Stage direct(scene);
    direct.view().setPaintCachesEnabled(false);
    direct.apply(scene);
    const QImage expected = direct.render(dpr);

    // The cached view goes from the first scene to this one and back and forth once more,
    // with a few paints each, so that the cached layers are built and in use at each change.
    Stage cached(scene);
    QVERIFY(cached.view().paintCachesEnabled());
    for (const Scene* step : {&first, &scene, &first}) {
        cached.apply(*step);
        for (int i = 0; i < 3; ++i) {
            const QImage picture = cached.render(dpr);
            // The first paint of this scene, with every label new to the view.
            if (step == &scene && i == 0 && picture != expected)
                QFAIL(qPrintable(QStringLiteral("first paint: ") + differences(picture, expected)));
        }
    }
    cached.apply(scene);
    // Labels in steady use are drawn from pictures of them, a few more with each paint.
    for (int i = 0; i < 20; ++i)
        cached.render(dpr);
    const QImage actual = cached.render(dpr);
    // Drawn afresh, the plot leaves what lies beneath to the toolkit.
    QVERIFY(!direct.view().testAttribute(Qt::WA_OpaquePaintEvent));
    QCOMPARE(cached.view().testAttribute(Qt::WA_OpaquePaintEvent), scene.flatBeneath);
    QVERIFY(samePoints(direct.view().targets(), scene.targets));
    // The comparison text is built only on a failure: it converts both whole pictures.
    if (actual != expected)
        QFAIL(qPrintable(differences(actual, expected)));
}

namespace {
/// One change of the plot shown in a window: new targets, a mouse position, or a part of the
/// plot that something else repaints before the plot's own paint comes.
struct Step
{
    QList<QPointF> targets;
    QPoint mouse{-1, -1};
    QRect foreignRepaint;
    /// Reports that arrive before the paint asked for by the first of them.
    QList<QList<QPointF>> before;
};
using Steps = QVector<Step>;

/// One target walking a square, as the benchmark's feeder sends it.
Steps walk(int count, int stride)
{
    Steps steps;
    for (int i = 0; i < count; ++i) {
        const int step = (i * stride) % 40;
        Step s;
        s.targets = {QPointF((step - 20) / 10.0, (10 + step) / 10.0)};
        steps << s;
    }
    return steps;
}
} // namespace

Q_DECLARE_METATYPE(Steps)

void TestView::targetDebugLine_data()
{
    QTest::addColumn<QPointF>("target");
    QTest::newRow("tenths") << QPointF(1.2, 3.0);
    QTest::newRow("sums of tenths") << QPointF(-1.2000000000000002, 0.30000000000000004);
    QTest::newRow("zeros") << QPointF(0.0, -0.0);
    QTest::newRow("small") << QPointF(1e-7, -0.000123456789);
    QTest::newRow("large") << QPointF(123456789.0, -1e21);
    QTest::newRow("not finite") << QPointF(std::numeric_limits<double>::quiet_NaN(),
                                           -std::numeric_limits<double>::infinity());
}

void TestView::targetDebugLine()
{
    QFETCH(QPointF, target);
    TargetLineCounter counter;
    // The line the debug stream writes for the same point.
    qDebug() << "TargetPos" << target;
    const QStringList expected = TargetLineCounter::lines();
    QCOMPARE(expected.size(), 1);
    TargetLineCounter::clear();
    m_view->setTargets({target});
    grabView();
    // One line per paint, the grab's and any the window made meanwhile.
    const QStringList lines = TargetLineCounter::lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), expected.first());
    QCOMPARE(lines.count(expected.first()), lines.size());
}

void TestView::storedPaintsMatchDirect_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<bool>("partial");

    // As the main window: plain widgets whose style sheet gives one flat colour.
    Scene scene;
    scene.plainParent = true;
    scene.parentStyleSheet = QStringLiteral("#stage { background: rgb(255, 255, 255) }");
    scene.areas = {areaOf(0, 0, -4.0, 7.0, -1.5, 4.5), areaOf(1, 1, 0.5, 6.0, 4.0, 3.5),
                   areaOf(2, 0, -3.0, 3.0, 2.0, 0.8)};
    scene.flag = 5;

    QTest::newRow("one target walking") << scene << walk(60, 7) << true;
    {
        Steps steps;
        for (const QList<QPointF>& targets :
             {QList<QPointF>{}, QList<QPointF>{QPointF(1.2, 3.0)},
              QList<QPointF>{QPointF(1.2, 3.0), QPointF(-2.8, 1.9), QPointF(0.05, 7.95)},
              crowd(0.0), crowd(0.33), QList<QPointF>{QPointF(-4.9, 0.1)}, QList<QPointF>{},
              QList<QPointF>{QPointF(4.9, 7.9)}}) {
            Step s;
            s.targets = targets;
            steps << s;
        }
        QTest::newRow("targets come, crowd, move and go") << scene << steps << false;
    }
    {
        // The crosshair stays where it is; the targets move beneath it.
        Steps steps = walk(20, 3);
        for (Step& s : steps)
            s.mouse = QPoint(int(columnOf(-0.5)), int(rowOf(2.3)));
        QTest::newRow("targets under the crosshair") << scene << steps << false;
    }
    {
        // Many reports before one paint: the part asked for grows with each.
        Steps steps = walk(10, 11);
        for (Step& s : steps) {
            const QPointF at = s.targets.first();
            s.before = {{at + QPointF(0.3, 0.2)}, {at + QPointF(-0.2, 0.4)}};
        }
        QTest::newRow("reports faster than paints") << scene << steps << true;
    }
    {
        // Something else repaints a corner first, with the new targets far from it.
        Steps steps = walk(10, 13);
        for (Step& s : steps)
            s.foreignRepaint = QRect(70, 20, 40, 30);
        QTest::newRow("a part repainted by something else") << scene << steps << false;
    }
    {
        // Labels far wider than their boxes, and wider than their letters tell.
        Scene wide = scene;
        wide.fontPixelSize = 17;
        wide.letterSpacing = 6.0;
        QTest::newRow("labels wider than their boxes") << wide << walk(12, 9) << false;
    }
}

void TestView::storedPaintsMatchDirect()
{
    QFETCH(Scene, scene);
    QFETCH(Steps, steps);
    QFETCH(bool, partial);

    Stage shown(scene);
    shown.apply(scene);
    XYView& view = shown.view();
    PaintRecorder recorder;
    view.installEventFilter(&recorder);
    shown.whole().show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.whole()));
    QVERIFY(view.testAttribute(Qt::WA_OpaquePaintEvent));
    QTRY_VERIFY(recorder.paints > 0);

    Stage direct(scene);
    direct.view().setPaintCachesEnabled(false);
    const auto expectedFor = [&](const Step& step) {
        Scene now = scene;
        now.targets = step.targets;
        now.mouse = step.mouse;
        direct.apply(now);
        return direct.render(1.0).convertToFormat(QImage::Format_ARGB32);
    };

    recorder.largestShare = 0.0;
    for (int i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        if (step.mouse != QPoint(-1, -1)) {
            QMouseEvent move(QEvent::MouseMove, step.mouse, Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(&view, &move);
        }
        const int paints = recorder.paints;
        // No targets before and none now: nothing to repaint.
        const bool changes = !view.targets().isEmpty() || !step.targets.isEmpty();
        for (const QList<QPointF>& report : step.before)
            view.setTargets(report);
        view.setTargets(step.targets);
        if (!step.foreignRepaint.isEmpty())
            view.repaint(step.foreignRepaint);
        if (changes)
            QTRY_VERIFY(recorder.paints > paints);
        // Every few steps, and at the end, the window shows exactly what a whole paint shows.
        if (i % 4 == 3 || i + 1 == steps.size()) {
            const QImage expected = expectedFor(step);
            if (!QTest::qWaitFor([&] { return storedPixels(shown.whole()) == expected; }, 3000))
                QFAIL(qPrintable(QStringLiteral("step %1: ").arg(i) +
                                 differences(storedPixels(shown.whole()), expected)));
        }
    }
    if (partial) {
        // The target moves within a small part of the plot: no paint repaints most of it.
        QVERIFY2(recorder.largestShare < 0.5, qPrintable(QString::number(recorder.largestShare)));
    }
    const QImage expected = expectedFor(steps.last());
    const QImage actual = storedPixels(shown.whole());
    if (actual != expected)
        QFAIL(qPrintable(differences(actual, expected)));
}

void TestView::paintsCoalesced()
{
    PaintRecorder counter;
    m_view->installEventFilter(&counter);
    QCoreApplication::processEvents();

    // Reports far faster than the display: one paint per started frame (16 ms) at most,
    // plus the one asked for at once.
    const int before = counter.paints;
    QElapsedTimer burst;
    burst.start();
    int atLastReport = 0;
    for (int i = 0; i < 500; ++i) {
        m_view->setTargets({QPointF(-4.0 + i * 0.01, 4.0)});
        atLastReport = counter.paints;
        QCoreApplication::processEvents();
    }
    const qint64 frames = burst.elapsed() / 16 + 1;
    QVERIFY2(
        counter.paints - before <= frames + 1,
        qPrintable(
            QStringLiteral("%1 paints in %2 frames").arg(counter.paints - before).arg(frames)));

    // The last report is painted without any further request.
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > atLastReport, 5000);
    QCOMPARE(m_view->targets(), QList<QPointF>{QPointF(-4.0 + 499 * 0.01, 4.0)});

    // A grab right after a report shows it: the data is stored at once.
    m_view->setTargets({QPointF(2.0, 2.0)});
    VERIFY_COLOUR(grabView(), int(columnOf(2.0)), int(rowOf(2.0)), DotFill);
}

void TestView::picture()
{
    // The shipped texts when the build put them beside this program, else the fixtures.
    QTemporaryDir shipped;
    const QString source =
        QCoreApplication::applicationDirPath() + QStringLiteral("/ZPR_translate_cn.txt");
    const bool useShipped = shipped.isValid() && QFile::exists(source);
    if (useShipped) {
        QVERIFY(QFile::copy(source, shipped.filePath(QStringLiteral("ZPR_translate_cn.txt"))));
        QVERIFY(QDir::setCurrent(shipped.path()));
    }
    TranslationTable::instance().load(0);

    m_view->setArea(0, areaOf(0, 0, -4.0, 7.0, -1.5, 4.5));
    m_view->setArea(1, areaOf(1, 1, 0.5, 6.0, 4.0, 3.5));
    m_view->setArea(2, areaOf(2, 0, -3.0, 3.0, 2.0, 0.8));
    m_view->setTargetAreaFlag(2);
    m_view->setTargets({QPointF(1.2, 3.0), QPointF(2.5, 5.1), QPointF(-2.8, 1.9)});
    moveMouse(QPoint(int(columnOf(-0.5)), int(rowOf(5.3))));
    const QImage image = grabView();

    QDir::setCurrent(m_dir.path());
    TranslationTable::instance().load(0);

    QVERIFY(image.save(QStringLiteral(RV_PLOT_PNG)));
    VERIFY_COLOUR(image, int(columnOf(2.5)), int(rowOf(5.1)), DotFill);
    VERIFY_COLOUR(image, int(columnOf(-0.5)), 450, Red);
    if (useShipped)
        qInfo("legend from the shipped translation file");
}

QTEST_MAIN(TestView)
#include "tst_view.moc"
