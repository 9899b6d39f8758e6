// Targets, coordinate range and target show type.

#include "MainWindow.h"
#include "MainWindowShared.h"
#include "TextIds.h"
#include "ui_MainWindow.h"

#include "ModuleFacts.h"
#include "RaderCommunicate.h"
#include "XYView.h"

#include <QDebug>
#include <QSettings>

#include <cstdint>

using mainwindow::text;

namespace {

/// The combo items that stand for the module's show types.
constexpr int kItemAreas = 0;
constexpr int kItemTargetsOnly = 1;
/// An index the two-item combo box does not have: it then shows no selection.
constexpr int kItemNone = 2;

} // namespace

void MainWindow::on_TargetResp(QList<QPointF> listTarget)
{
    ui->widget_XY->setTargets(listTarget);
}

void MainWindow::on_TargetAreaResp(char flag)
{
    ui->widget_XY->setTargetAreaFlag(flag);
}

void MainWindow::on_TargetShowTypeResp(int nType)
{
    qDebug() << "目标显示方式：" << nType;
    int item = kItemNone;
    if (nType == facts::ShowTargetsOnly) {
        ui->widget_XY->setAreasVisible(false);
        item = kItemTargetsOnly;
    } else if (nType == facts::ShowTargetsAndAreas) {
        ui->widget_XY->setAreasVisible(true);
        item = kItemAreas;
    }
    // A changed selection runs the combo box's handler, which echoes the type to the module.
    ui->cbx_target_show->setCurrentIndex(item);
}

void MainWindow::on_SetTargetShowTypeResp(bool bResult)
{
    if (!bResult)
        return;
    const QString shown = ui->cbx_target_show->currentText();
    if (shown == text(textid::TargetsOnly)) {
        ui->widget_XY->setTargetAreaFlag(0);
        ui->widget_XY->setAreasVisible(false);
    } else if (shown == text(textid::ShowAreas)) {
        ui->widget_XY->setTargets({});
        ui->widget_XY->setAreasVisible(true);
    }
}

void MainWindow::on_cbx_target_show_currentIndexChanged(QString arg1)
{
    int value = facts::ShowUnnamed;
    if (arg1 == text(textid::ShowAreas)) {
        ui->groupBox_area_setting->setEnabled(true);
        value = facts::ShowTargetsAndAreas;
    } else if (arg1 == text(textid::TargetsOnly)) {
        ui->groupBox_area_setting->setEnabled(false);
        value = facts::ShowTargetsOnly;
    }
    // The plot follows the module's answer, not the choice.
    RaderCommunicate::instance().setTargetShowType(static_cast<std::uint8_t>(value));
}

void MainWindow::on_btn_set_xy_clicked()
{
    closeCaptureIfVisible();
    const QString x1 = ui->edit_x_start->text();
    const QString x2 = ui->edit_x_end->text();
    const QString y1 = ui->edit_y_start->text();
    const QString y2 = ui->edit_y_end->text();
    ui->widget_XY->setAxisRanges({x1.toDouble(), x2.toDouble()}, {y1.toDouble(), y2.toDouble()});

    config::setAxisTexts(*m_settings, {x1, x2, y1, y2});
}

void MainWindow::restoreAxisRange()
{
    const auto [x1, x2, y1, y2] = config::axisTexts(*m_settings);

    // The spin boxes clamp to their ranges; the plot takes the stored values as they are.
    ui->edit_x_start->setValue(x1.toInt());
    ui->edit_x_end->setValue(x2.toInt());
    ui->edit_y_start->setValue(y1.toInt());
    ui->edit_y_end->setValue(y2.toInt());
    ui->widget_XY->setAxisRanges({x1.toDouble(), x2.toDouble()}, {y1.toDouble(), y2.toDouble()});
}
