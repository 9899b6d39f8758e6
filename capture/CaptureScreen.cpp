#include "CaptureScreen.h"

#include "XYView.h"

#include <QColor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPen>
#include <QString>

#include <cstdlib>

namespace {

const QColor kMaskColour(0, 0, 0, 120);
const QColor kOutlineColour(0, 180, 255, 255);
const QColor kHandleColour(0, 174, 255, 255);
const QColor kInfoColour(0, 0, 0, 160);

constexpr int kHandleSize = 6;
constexpr int kHandleOffset = 3;

constexpr int kInfoWidth = 150;
constexpr int kInfoHeight = 38;
/// A rectangle whose top lies at or above this row carries its box inside.
constexpr int kInfoInsideTop = 20;
constexpr int kInfoFirstBaseline = 14;
constexpr int kInfoSecondBaseline = 34;

const QPoint kUnsetPoint(-1, -1);

// Index of each handle in m_handleRects.
constexpr int kTopLeftRect = 0;
constexpr int kTopRightRect = 1;
constexpr int kBottomLeftRect = 2;
constexpr int kBottomRightRect = 3;
constexpr int kLeftRect = 4;
constexpr int kTopRect = 5;
constexpr int kRightRect = 6;
constexpr int kBottomRect = 7;

struct HandleProbe
{
    int rectIndex;
    int handle;
};

// Order in which a point is tested against the handles.
constexpr HandleProbe kHandleOrder[] = {
    {kTopLeftRect, CaptureScreen::TopLeft},         {kTopRect, CaptureScreen::Top},
    {kTopRightRect, CaptureScreen::TopRight},       {kRightRect, CaptureScreen::Right},
    {kBottomRightRect, CaptureScreen::BottomRight}, {kBottomRect, CaptureScreen::Bottom},
    {kBottomLeftRect, CaptureScreen::BottomLeft},   {kLeftRect, CaptureScreen::Left},
};

QRect handleRectAt(const QPoint& p)
{
    return QRect(p.x() - kHandleOffset, p.y() - kHandleOffset, kHandleSize, kHandleSize);
}

/// The point just past r's last column and row: the far point that rectFromPoints
/// turns back into r.
QPoint pastCorner(const QRect& r)
{
    return QPoint(r.left() + r.width(), r.top() + r.height());
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

} // namespace

CaptureScreen::CaptureScreen(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowState(Qt::WindowActive);
}

CaptureScreen::~CaptureScreen() = default;

void CaptureScreen::setPlotView(XYView* view)
{
    m_view = view;
}

void CaptureScreen::resetSelection()
{
    m_state = NoSelection;
    m_handle = None;
    m_startPoint = kUnsetPoint;
    m_moveStartPoint = kUnsetPoint;
    m_endPoint = kUnsetPoint;
    m_movePoint = kUnsetPoint;
    m_selection = QRect(0, 0, 0, 0);
    m_handleRects.fill(QRect(0, 0, 0, 0));
    m_capturePixmap = QPixmap();
    m_showReleased = false;
}

void CaptureScreen::coverPlotView()
{
    if (!m_view) {
        return;
    }
    const QPoint g = m_view->mapToGlobal(QPoint(0, 0));
    m_plotPixmap = m_view->grab(m_view->frameRect());
    m_imageWidth = m_plotPixmap.width();
    m_imageHeight = m_plotPixmap.height();
    setGeometry(g.x(), g.y(), m_view->width(), m_view->height());
}

QRect CaptureScreen::rectFromPoints(const QPoint& p, const QPoint& q)
{
    const int width = std::abs(p.x() - q.x());
    const int height = std::abs(p.y() - q.y());
    return QRect(qMin(p.x(), q.x()), qMin(p.y(), q.y()), width == 0 ? 1 : width,
                 height == 0 ? 1 : height);
}

bool CaptureScreen::insidePlot(const QPoint& p) const
{
    return m_view && m_view->plotRectContains(p);
}

bool CaptureScreen::selectionContains(const QPoint& p) const
{
    return rectFromPoints(m_startPoint, m_endPoint).contains(p);
}

int CaptureScreen::handleAt(const QPoint& p) const
{
    for (const HandleProbe& probe : kHandleOrder) {
        if (m_handleRects[probe.rectIndex].contains(p)) {
            return probe.handle;
        }
    }
    return None;
}

void CaptureScreen::setHandleCursor(int handle)
{
    switch (handle) {
    case TopLeft:
    case BottomRight:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case TopRight:
    case BottomLeft:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case Left:
    case Right:
        setCursor(Qt::SizeHorCursor);
        break;
    case Top:
    case Bottom:
        setCursor(Qt::SizeVerCursor);
        break;
    default:
        setCursor(Qt::ArrowCursor);
        break;
    }
}

QPoint CaptureScreen::moveDelta() const
{
    QPoint d = m_movePoint - m_moveStartPoint;
    const QRect r = rectFromPoints(m_startPoint, m_endPoint);
    if (r.left() + d.x() < 0) {
        d.setX(-r.left());
    }
    if (r.top() + d.y() < 0) {
        d.setY(-r.top());
    }
    if (r.right() + d.x() > m_imageWidth) {
        d.setX(m_imageWidth - r.right());
    }
    if (r.bottom() + d.y() > m_imageHeight) {
        d.setY(m_imageHeight - r.bottom());
    }
    return d;
}

QRect CaptureScreen::moveRect() const
{
    if (m_movePoint.x() <= 0) {
        return m_selection;
    }
    const QPoint d = moveDelta();
    return rectFromPoints(m_startPoint + d, m_endPoint + d);
}

QRect CaptureScreen::resizeRect() const
{
    if (m_movePoint.x() <= 0) {
        return m_selection;
    }
    const QRect r = rectFromPoints(m_startPoint, m_endPoint);
    // rectFromPoints ends a rectangle one short of its far point, so the edges the
    // handle leaves alone are given by the point just past the last column and row.
    const QPoint farCorner = pastCorner(r);
    const QPoint& c = m_movePoint;
    switch (m_handle) {
    case TopLeft:
        return rectFromPoints(farCorner, c);
    case BottomRight:
        return rectFromPoints(r.topLeft(), c);
    case TopRight:
        return rectFromPoints(QPoint(r.left(), farCorner.y()), c);
    case BottomLeft:
        return rectFromPoints(QPoint(farCorner.x(), r.top()), c);
    case Left:
        return rectFromPoints(QPoint(c.x(), r.top()), farCorner);
    case Right:
        return rectFromPoints(r.topLeft(), QPoint(c.x(), farCorner.y()));
    case Top:
        return rectFromPoints(QPoint(r.left(), c.y()), farCorner);
    case Bottom:
        return rectFromPoints(r.topLeft(), QPoint(farCorner.x(), c.y()));
    default:
        return rectFromPoints(m_startPoint, m_endPoint);
    }
}

QRect CaptureScreen::pendingRect() const
{
    switch (m_state) {
    case Selecting:
    case SelectReleased:
        return rectFromPoints(m_startPoint, m_endPoint);
    case Moving:
    case MoveReleased:
        return moveRect();
    case Resizing:
    case ResizeReleased:
        return resizeRect();
    default:
        return QRect(0, 0, 0, 0);
    }
}

QRect CaptureScreen::currentRect()
{
    const QRect result = pendingRect();
    const bool dragged = m_movePoint.x() > 0;
    if (m_state == MoveReleased && dragged) {
        const QPoint d = moveDelta();
        m_startPoint += d;
        m_endPoint += d;
    } else if (m_state == ResizeReleased && dragged) {
        // Stored so that rectFromPoints gives back the very rectangle released.
        m_startPoint = result.topLeft();
        m_endPoint = pastCorner(result);
    }
    // Both commits clear the drag points, so the next drag starts from the
    // stored rectangle rather than from the previous drag's last point.
    if ((m_state == MoveReleased || m_state == ResizeReleased) && dragged) {
        m_moveStartPoint = QPoint(0, 0);
        m_movePoint = QPoint(0, 0);
    }
    if (m_state == SelectReleased || m_state == MoveReleased || m_state == ResizeReleased) {
        m_state = Selected;
        m_showReleased = true;
    }
    return result;
}

void CaptureScreen::settle()
{
    m_showReleased = false;
    if (m_state == NoSelection || m_state == Selected) {
        return;
    }
    m_selection = currentRect();
    if (m_endPoint == kUnsetPoint) {
        return;
    }
    const QPoint tl = m_selection.topLeft();
    const QPoint tr = m_selection.topRight();
    const QPoint bl = m_selection.bottomLeft();
    const QPoint br = m_selection.bottomRight();
    const int midY = (bl.y() + tl.y()) / 2;
    const int midX = (tr.x() + tl.x()) / 2;
    m_handleRects[kTopLeftRect] = handleRectAt(tl);
    m_handleRects[kTopRightRect] = handleRectAt(tr);
    m_handleRects[kBottomLeftRect] = handleRectAt(bl);
    m_handleRects[kBottomRightRect] = handleRectAt(br);
    m_handleRects[kLeftRect] = handleRectAt(QPoint(tl.x(), midY));
    m_handleRects[kTopRect] = handleRectAt(QPoint(midX, tl.y()));
    m_handleRects[kRightRect] = handleRectAt(QPoint(tr.x(), midY));
    m_handleRects[kBottomRect] = handleRectAt(QPoint(midX, bl.y()));

    const QRect source = captureSource();
    m_capturePixmap = source.isEmpty() ? QPixmap() : m_plotPixmap.copy(source);
}

QRect CaptureScreen::captureSource() const
{
    // Only the part of the picture under the rectangle exists: a rectangle moved
    // over the border shows the picture where it lies, not shifted into it.
    return m_selection.translated(-m_view->frameRect().topLeft())
        .intersected(QRect(QPoint(0, 0), m_plotPixmap.size()));
}

void CaptureScreen::emitCorners(const QRect& r)
{
    emit startPointChange(r.topLeft());
    emit endPointChange(r.bottomRight());
}

void CaptureScreen::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->pos();
    m_handle = handleAt(p);
    if (e->button() == Qt::LeftButton) {
        if (m_state == NoSelection) {
            if (insidePlot(p)) {
                m_startPoint = p;
                emit startPointChange(p);
                m_state = Selecting;
            }
        } else if (m_handle != None) {
            m_state = Resizing;
            setHandleCursor(m_handle);
            m_moveStartPoint = p;
        } else if (selectionContains(p)) {
            m_state = Moving;
            m_moveStartPoint = p;
        } else {
            close();
        }
        settle();
        update();
    }
    QWidget::mousePressEvent(e);
}

void CaptureScreen::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint p = e->pos();
    if (insidePlot(p)) {
        bool released = true;
        switch (m_state) {
        case Selecting:
            m_state = SelectReleased;
            m_endPoint = p;
            break;
        case Moving:
            m_state = MoveReleased;
            m_movePoint = p;
            break;
        case Resizing:
            m_state = ResizeReleased;
            m_movePoint = p;
            break;
        default:
            released = false;
            break;
        }
        if (released) {
            settle();
            update();
            emitCorners(m_selection);
        }
    }
    QWidget::mouseReleaseEvent(e);
}

void CaptureScreen::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->pos();
    if (!insidePlot(p)) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    switch (m_state) {
    case Selecting:
        m_endPoint = p;
        break;
    case Moving:
    case Resizing:
        m_movePoint = p;
        break;
    default:
        break;
    }
    if (m_state == Selecting || m_state == Moving || m_state == Resizing) {
        settle();
        update();
        emitCorners(m_selection);
    }
    if (m_state != Resizing) {
        const int h = handleAt(p);
        if (h != None) {
            setHandleCursor(h);
        } else if (selectionContains(p)) {
            setCursor(Qt::SizeAllCursor);
        } else if (m_state != Moving) {
            setCursor(Qt::ArrowCursor);
        }
    }
    QWidget::mouseMoveEvent(e);
}

void CaptureScreen::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        close();
        break;
    default:
        break;
    }
}

void CaptureScreen::paintEvent(QPaintEvent*)
{
    if (!m_view) {
        return;
    }
    const QRect frame = m_view->frameRect();
    m_painter.begin(this);
    // The border stays bare: a rectangle near the frame's edge has its outline,
    // handles or box cut there.
    m_painter.setClipRect(frame);
    m_painter.drawPixmap(frame.topLeft(), m_plotPixmap);
    m_painter.fillRect(frame, kMaskColour);
    const bool dragging = m_state != NoSelection && m_state != Selected;
    if ((dragging || m_showReleased) && m_endPoint != kUnsetPoint) {
        drawSelection();
    }
    // A released rectangle is drawn by the paint that shows the release only; later
    // paints show the darkened picture alone until a drag begins again.
    m_showReleased = false;
    m_painter.end();
}

void CaptureScreen::drawSelection()
{
    if (!m_capturePixmap.isNull()) {
        m_painter.drawPixmap(captureSource().topLeft() + m_view->frameRect().topLeft(),
                             m_capturePixmap);
    }

    m_painter.setPen(QPen(kOutlineColour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    m_painter.setBrush(Qt::NoBrush);
    m_painter.drawRect(m_selection);

    for (const QRect& r : m_handleRects) {
        m_painter.fillRect(r, kHandleColour);
    }
    drawInfo();
}

void CaptureScreen::drawInfo()
{
    const int bx = m_selection.left() + 1;
    const int by = m_selection.top() <= kInfoInsideTop ? m_selection.top() + 1
                                                       : m_selection.top() - kInfoHeight;
    m_painter.fillRect(QRect(bx, by, kInfoWidth, kInfoHeight), kInfoColour);

    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    m_view->pixelToValue(m_selection.topLeft(), x1, y1);
    m_view->pixelToValue(m_selection.bottomRight(), x2, y2);
    const QString s1 = oneDecimal(x1);
    const QString s2 = oneDecimal(y1);
    const QString s3 = oneDecimal(x2);
    const QString s4 = oneDecimal(y2);
    // The size is taken from the shown texts, so it agrees with them to the digit.
    const QString corners = QStringLiteral("(%1,%2)(%3,%4)").arg(s1, s2, s3, s4);
    const QString size =
        QStringLiteral("%1 * %2").arg(oneDecimal(qAbs(s3.toDouble() - s1.toDouble())),
                                      oneDecimal(qAbs(s4.toDouble() - s2.toDouble())));

    const QFontMetrics metrics = fontMetrics();
    m_painter.setPen(QPen(Qt::white));
    m_painter.drawText(
        QPoint(bx + (kInfoWidth - metrics.horizontalAdvance(corners)) / 2, by + kInfoFirstBaseline),
        corners);
    m_painter.drawText(
        QPoint(bx + (kInfoWidth - metrics.horizontalAdvance(size)) / 2, by + kInfoSecondBaseline),
        size);
}
