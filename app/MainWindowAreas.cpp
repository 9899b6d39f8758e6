// Area settings panel: browsing, setting and cancelling the module's three areas.

#include "MainWindow.h"
#include "MainWindowShared.h"
#include "TextIds.h"
#include "ui_MainWindow.h"

#include "AreaRecord.h"
#include "CaptureScreen.h"
#include "FileLogger.h"
#include "ModuleFacts.h"
#include "RaderCommunicate.h"
#include "XYView.h"

#include <QDebug>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopedValueRollback>

using mainwindow::text;

namespace {

constexpr double kCornerXMin = facts::kAreaXMin;
constexpr double kCornerXMax = facts::kAreaXMax;
constexpr double kCornerYMin = facts::kAreaYMin;
constexpr double kCornerYMax = facts::kAreaYMax;

constexpr int kStatusNone = facts::AreaNone;
constexpr int kStatusActive = facts::AreaActive;
constexpr int kStatusInactive = facts::AreaInactive;
/// Items of the status combo box.
constexpr int kItemActive = 0;
constexpr int kItemInactive = 1;

constexpr int kReportedTypeOff = facts::kReportedTypeOff;

constexpr int kCornerDecimals = 1;

/// The target show type is asked for once per process, after the first area report.
bool g_showTypeQueried = false;

/// The dynamic property that marks a corner field whose text is no number; the style
/// sheet below draws it.
const char* const kInvalidProperty = "invalidNumber";
const QString kInvalidStyle = QStringLiteral("QLineEdit { border: 2px solid red; }");

/// Marks `edit` as holding no number, or clears the mark.
void markNotANumber(QLineEdit* edit, bool invalid)
{
    if (edit->property(kInvalidProperty).toBool() == invalid)
        return;
    edit->setProperty(kInvalidProperty, invalid);
    edit->setStyleSheet(invalid ? kInvalidStyle : QString());
}

QString metres(double value)
{
    return QString::number(value, 'f', kCornerDecimals);
}

int statusOfItem(int item)
{
    if (item == kItemActive)
        return kStatusActive;
    if (item == kItemInactive)
        return kStatusInactive;
    return kStatusNone;
}

/// Left, top, right and bottom of `rect` into the four corner fields.
void showCorners(Ui::MainWindow* ui, const QRectF& rect)
{
    ui->lineEdit_left_top_x->setText(metres(rect.left()));
    ui->lineEdit_left_top_y->setText(metres(rect.top()));
    ui->lineEdit_right_bottom_x->setText(metres(rect.right()));
    ui->lineEdit_right_bottom_y->setText(metres(rect.bottom()));
}

/// The plot value under `pixel` into the x and y fields of one corner.
void showCorner(XYView* plot, const QPoint& pixel, QLineEdit* xField, QLineEdit* yField)
{
    double x = 0.0;
    double y = 0.0;
    plot->pixelToValue(pixel, x, y);
    xField->setText(metres(x));
    yField->setText(metres(y));
}

/// Written so that NaN fails as well.
bool within(double value, double low, double high)
{
    return value >= low && value <= high;
}

} // namespace

void MainWindow::on_cbx_area_index_currentIndexChanged(int /*index*/)
{
    closeCaptureIfVisible();
    const AreaRecord r = ui->widget_XY->area(ui->cbx_area_index->currentIndex());
    {
        // Showing a stored area must not write it back to the module.
        const QScopedValueRollback<bool> filling(m_fillingAreaControls, true);
        ui->cbx_area_status->setCurrentIndex(r.status != kStatusActive ? kItemInactive
                                                                       : kItemActive);
        ui->cbx_area_type->setCurrentIndex(r.type);
    }
    showCorners(ui, r.rect);
}

void MainWindow::on_cbx_area_type_currentIndexChanged(int /*index*/)
{
    // A new type reaches the module with the next set request.
    closeCaptureIfVisible();
}

void MainWindow::on_cbx_area_status_currentIndexChanged(int /*index*/)
{
    closeCaptureIfVisible();
    RaderCommunicate& link = RaderCommunicate::instance();
    // Only a status the user chooses is sent.
    if (m_fillingAreaControls)
        return;
    const int i = ui->cbx_area_index->currentIndex();
    const int t = ui->cbx_area_type->currentIndex();
    const int status = statusOfItem(ui->cbx_area_status->currentIndex());

    m_pendingArea = ui->widget_XY->area(i);
    m_pendingArea.index = i;
    m_pendingArea.status = status;
    if (status == kStatusActive) {
        // The module is given the type shown, so the confirmed area must carry it too.
        m_pendingArea.type = t;
        link.setArea(i, t, m_pendingArea.rect);
    } else {
        link.cancelArea(i);
    }
}

void MainWindow::connectCornerFields()
{
    for (QLineEdit* edit : {ui->lineEdit_left_top_x, ui->lineEdit_left_top_y,
                            ui->lineEdit_right_bottom_x, ui->lineEdit_right_bottom_y})
        connect(edit, &QLineEdit::textChanged, this, [edit] { markNotANumber(edit, false); });
}

void MainWindow::on_btn_setArea_clicked()
{
    closeCaptureIfVisible();
    // A text that is no number must not silently become 0 and reach the module.
    struct Field
    {
        QLineEdit* edit;
        int message;
        double value = 0.0;
    };
    Field fields[] = {
        {ui->lineEdit_left_top_x, textid::StartXNotANumber},
        {ui->lineEdit_left_top_y, textid::StartYNotANumber},
        {ui->lineEdit_right_bottom_x, textid::EndXNotANumber},
        {ui->lineEdit_right_bottom_y, textid::EndYNotANumber},
    };
    const Field* firstInvalid = nullptr;
    for (Field& field : fields) {
        bool ok = false;
        field.value = field.edit->text().toDouble(&ok);
        markNotANumber(field.edit, !ok);
        if (!ok && !firstInvalid)
            firstInvalid = &field;
    }
    if (firstInvalid) {
        firstInvalid->edit->setFocus(Qt::OtherFocusReason);
        QMessageBox::information(this, text(textid::MessageTitle), text(firstInvalid->message),
                                 QMessageBox::Ok);
        return;
    }
    const double x1 = fields[0].value;
    const double y1 = fields[1].value;
    const double x2 = fields[2].value;
    const double y2 = fields[3].value;

    struct Check
    {
        double value;
        double low;
        double high;
        QLineEdit* edit;
        int message;
    };
    const Check checks[] = {
        {x1, kCornerXMin, kCornerXMax, ui->lineEdit_left_top_x, textid::StartXOutside},
        {x2, kCornerXMin, kCornerXMax, ui->lineEdit_right_bottom_x, textid::EndXOutside},
        {y1, kCornerYMin, kCornerYMax, ui->lineEdit_left_top_y, textid::StartYOutside},
        {y2, kCornerYMin, kCornerYMax, ui->lineEdit_right_bottom_y, textid::EndYOutside},
    };
    for (const Check& check : checks) {
        if (!within(check.value, check.low, check.high)) {
            check.edit->setFocus(Qt::OtherFocusReason);
            QMessageBox::information(this, text(textid::MessageTitle), text(check.message),
                                     QMessageBox::Ok);
            return;
        }
    }

    // The corners are kept in the order entered, so a rectangle drawn right to left has a
    // negative width.
    const QRectF rect(QPointF(x1, y1), QPointF(x2, y2));
    const int i = ui->cbx_area_index->currentIndex();
    const int status = statusOfItem(ui->cbx_area_status->currentIndex());
    const int t = ui->cbx_area_type->currentIndex();

    m_pendingArea.index = i;
    m_pendingArea.type = t;
    m_pendingArea.rect = rect;
    m_pendingArea.status = status;
    RaderCommunicate& link = RaderCommunicate::instance();
    if (status == kStatusActive)
        link.setArea(i, t, rect);
    else
        link.cancelArea(i);
}

void MainWindow::on_btn_unset_area_clicked()
{
    closeCaptureIfVisible();
    RaderCommunicate::instance().cancelAllAreas();
}

void MainWindow::on_btn_mouse_capture_clicked()
{
    closeCaptureIfVisible();
    m_capture->setPlotView(ui->widget_XY);
    m_capture->resetSelection();
    m_capture->coverPlotView();
    m_capture->show();
}

void MainWindow::on_startPointChange(QPoint e)
{
    showCorner(ui->widget_XY, e, ui->lineEdit_left_top_x, ui->lineEdit_left_top_y);
}

void MainWindow::on_endPointChange(QPoint e)
{
    showCorner(ui->widget_XY, e, ui->lineEdit_right_bottom_x, ui->lineEdit_right_bottom_y);
}

void MainWindow::on_SetAreaResp(int nIndex, int /*nType*/, bool bResult)
{
    if (!bResult) {
        FileLogger::instance().writeLine(QByteArrayLiteral("SetArea failed."));
        return;
    }
    if (nIndex == m_pendingArea.index) {
        ui->widget_XY->setArea(nIndex, m_pendingArea);
    } else {
        qDebug() << "area index error";
        FileLogger::instance().writeLine(QByteArrayLiteral("area index error"));
    }
}

void MainWindow::on_ReadAreaResp(int nIndex, int nType, QRectF rect)
{
    qDebug() << "区域" << nIndex << "类型" << nType << rect;
    AreaRecord r;
    r.index = nIndex;
    r.type = nType == kReportedTypeOff ? 0 : nType;
    r.rect = rect;
    r.status = nType == kReportedTypeOff ? kStatusInactive : kStatusActive;
    ui->widget_XY->setArea(nIndex, r);

    if (nIndex == ui->cbx_area_index->currentIndex()) {
        showCorners(ui, rect);
        // The module's own areas are shown, not written back to it.
        const QScopedValueRollback<bool> filling(m_fillingAreaControls, true);
        ui->cbx_area_status->setCurrentIndex(r.status - 1);
        ui->cbx_area_type->setCurrentIndex(r.type);
    }

    if (!g_showTypeQueried) {
        RaderCommunicate::instance().queryTargetShowType();
        g_showTypeQueried = true;
    }
}

void MainWindow::on_CancelAllAreaResp(bool bResult)
{
    if (bResult)
        ui->widget_XY->clearAreas();
    else
        qDebug() << "撤销所有区域失败";
}
