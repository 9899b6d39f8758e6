#include "XYView.h"

#include "TranslationTable.h"
#include "XYAxis.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <QWheelEvent>
#include <QtDebug>

#include <cmath>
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
} // namespace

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
}

XYView::~XYView()
{
    delete m_xAxis;
    delete m_yAxis;
}

void XYView::refresh()
{
    update();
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
    update();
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
    update();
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
    update();
}

void XYView::setAreasVisible(bool visible)
{
    m_areasVisible = visible;
    update();
}

void XYView::setTargetAreaFlag(char flag)
{
    m_targetAreaFlag = flag;
    update();
}

void XYView::setAxisRanges(Range xRange, Range yRange)
{
    m_xAxis->initAxis(XYAxis::BottomAxis, xRange.first, xRange.second, DefaultMinSpan, xRange.first,
                      xRange.second);
    m_yAxis->initAxis(XYAxis::LeftAxis, yRange.first, yRange.second, DefaultMinSpan, yRange.first,
                      yRange.second);
    m_xAxis->updateAxis();
    m_yAxis->updateAxis();
    update();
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
    update();
}

void XYView::mouseReleaseEvent(QMouseEvent* event)
{
    m_mousePos = event->pos();
    m_dragging = false;
    event->accept();
    update();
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
    update();
}

void XYView::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void XYView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_mousePos = QPoint(-1, -1);
    update();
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
    QPainter painter(this);
    drawGrid(painter);
    drawScales(painter);
    drawLegend(painter);
    drawAreas(painter);
    drawTargets(painter);
    drawCrosshair(painter);
}

void XYView::drawGrid(QPainter& painter)
{
    painter.save();
    painter.setPen(QPen(GridColour, 1));
    const QVector<int> columns = m_xAxis->majorTickPx();
    for (int x : columns) {
        if (x >= m_plotRect.left() && x <= m_plotRect.right())
            painter.drawLine(x, m_plotRect.top(), x, m_plotRect.bottom());
    }
    const QVector<int> rows = m_yAxis->majorTickPx();
    for (int y : rows) {
        if (y >= m_plotRect.top() && y <= m_plotRect.bottom())
            painter.drawLine(m_plotRect.left(), y, m_plotRect.right(), y);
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
        painter.drawText(QPoint(left + (LegendTextWidth - metrics.horizontalAdvance(text)) / 2,
                                top + LegendBaseline),
                         text);
        left += LegendCellPitch;
    }
    painter.restore();
}

void XYView::drawAreas(QPainter& painter)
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
        painter.setPen(AreaOutlineColour);
        painter.setBrush(QBrush(fill, Qt::SolidPattern));
        painter.drawRect(QRect(int(x1), int(y1), int(w), int(h)));

        const QString name =
            TranslationTable::instance().text(record.type == 0 ? TextTypeZero : TextOtherType);
        const QString caption = QStringLiteral("%1%2").arg(name, QString::number(i + 1));
        painter.drawText(QRect(int(x1 + w * 0.25), int(y1 + h * 0.5), int(w * 0.5), int(h * 0.5)),
                         caption, QTextOption());
        painter.restore();
    }
}

void XYView::drawTargets(QPainter& painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    {
        std::lock_guard<CondLock> guard(m_targetLock);
        for (int i = 0; i < m_targetCount; ++i) {
            const QPointF target = m_targets[i];
            qDebug() << "TargetPos" << target;
            const double px = columnOf(target.x());
            const double py = rowOf(target.y());

            painter.setPen(TargetOutlineColour);
            painter.setBrush(QBrush(TargetFillColour, Qt::SolidPattern));
            painter.drawEllipse(QRect(int(px - TargetRadius), int(py - TargetRadius),
                                      2 * TargetRadius, 2 * TargetRadius));

            const QPoint o(int(px - LabelBoxDx), int(py - LabelBoxDy));
            painter.fillRect(QRect(o, QSize(LabelBoxWidth, LabelBoxHeight)), TargetLabelBoxColour);
            const QString label =
                QStringLiteral("%1:(%2,%3)")
                    .arg(QString::number(i + 1), QString::number(target.x(), 'f', 1),
                         QString::number(target.y(), 'f', 1));
            painter.setPen(QPen(Qt::white));
            painter.drawText(QPoint(o.x() + (LabelBoxWidth - metrics.horizontalAdvance(label)) / 2,
                                    o.y() + LabelBaseline),
                             label);
        }
    }
    painter.restore();
}

void XYView::drawCrosshair(QPainter& painter)
{
    if (!plotRectContains(m_mousePos))
        return;
    painter.save();
    painter.setPen(CrosshairColour);
    const int mx = m_mousePos.x();
    const int my = m_mousePos.y();
    painter.drawLine(mx, m_plotRect.top(), mx, m_plotRect.bottom());
    painter.drawLine(m_plotRect.left(), my, m_plotRect.right(), my);
    double x = 0.0;
    double y = 0.0;
    pixelToValue(m_mousePos, x, y);
    painter.drawText(
        QPoint(mx + ReadoutOffset, my - ReadoutOffset),
        QStringLiteral("(%1,%2)").arg(QString::number(x, 'f', 2), QString::number(y, 'f', 1)));
    painter.restore();
}
