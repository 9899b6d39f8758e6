#pragma once

#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <array>

class XYView;

/// Frameless, always-on-top overlay laid exactly over an XYView. It shows a
/// darkened still picture of the plot on which the user drags out a rectangle,
/// then moves it or resizes it by eight handles. Points are in the overlay's own
/// pixel coordinates, which are the plot widget's coordinates. It never talks to
/// the module; it only reports the rectangle's corners through its two signals.
class CaptureScreen : public QWidget
{
    Q_OBJECT

public:
    enum CaptureState
    {
        NoSelection = 0,
        Selecting = 1,
        Resizing = 2,
        SelectReleased = 3,
        Moving = 4,
        MoveReleased = 5,
        ResizeReleased = 6,
        Selected = 7
    };

    enum Handle
    {
        None = 0,
        TopLeft = 1,
        BottomRight = 2,
        TopRight = 3,
        BottomLeft = 4,
        Left = 5,
        Right = 6,
        Top = 7,
        Bottom = 8
    };

    explicit CaptureScreen(QWidget* parent = nullptr);
    ~CaptureScreen() override;

    /// The plot widget to cover; not owned, must outlive its use here.
    void setPlotView(XYView* view);
    /// Forgets the rectangle: state NoSelection, points (-1, -1), rectangles empty.
    void resetSelection();
    /// Takes a still picture of the plot's frame rectangle and lays the overlay
    /// exactly over the plot widget on the screen. Does nothing without a plot.
    void coverPlotView();

    /// Current CaptureState, for tests and diagnostics.
    int state() const { return m_state; }
    /// The rectangle as the last mouse event left it (what the next paint draws).
    QRect selection() const { return m_selection; }

signals:
    /// First corner of the rectangle (its top-left once a rectangle exists).
    void startPointChange(QPoint point);
    /// Opposite corner of the rectangle (its last column and row).
    void endPointChange(QPoint point);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    static QRect rectFromPoints(const QPoint& p, const QPoint& q);
    bool insidePlot(const QPoint& p) const;
    bool selectionContains(const QPoint& p) const;
    int handleAt(const QPoint& p) const;
    void setHandleCursor(int handle);
    QPoint moveDelta() const;
    QRect moveRect() const;
    QRect resizeRect() const;
    /// The rectangle the next paint draws in the current state, without committing.
    QRect pendingRect() const;
    /// pendingRect(), committing a released move or resize and ending a release.
    QRect currentRect();
    /// Brings the state, the rectangle, its handle rectangles and its picture up to date
    /// after an event changed their inputs: a release is committed here, so hit testing
    /// never waits for a paint.
    void settle();
    /// The part of the picture under the rectangle, in the picture's coordinates.
    QRect captureSource() const;
    void emitCorners(const QRect& r);
    void drawSelection();
    void drawInfo();

    QPixmap m_capturePixmap;
    QPixmap m_plotPixmap;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    int m_state = NoSelection;
    int m_handle = None;
    QPoint m_startPoint{0, 0};
    QPoint m_moveStartPoint{0, 0};
    QPoint m_endPoint{0, 0};
    QPoint m_movePoint{0, 0};
    QPainter m_painter;
    QRect m_selection;
    /// Top-left, top-right, bottom-left, bottom-right, left, top, right, bottom.
    std::array<QRect, 8> m_handleRects{};
    XYView* m_view = nullptr;
    /// Whether the next paint still draws a rectangle released since the last paint.
    bool m_showReleased = false;
};
