#include "MainWindow.h"
#include "MainWindowShared.h"
#include "ui_MainWindow.h"

#include "RaderCommunicate.h"
#include "SerialLine.h"

#include <QScrollBar>
#include <QSettings>

QStringList MainWindow::portChoices() const
{
    QStringList names = RaderCommunicate::instance().usablePortNames();
    // Pseudo-terminals and by-id links are not listed by the system; the stored one is
    // offered when it opens.
    const QString stored = m_settings->value(mainwindow::kCommPortKey).toString();
    if (!stored.isEmpty() && !names.contains(stored) && SerialLine::canOpen(stored))
        names << stored;
    return names;
}

void MainWindow::fillPortBox()
{
    // A device path may be typed in; the box's text is the name that opens.
    ui->cbx_comm_name->setEditable(true);
    ui->cbx_comm_name->clear();
    ui->cbx_comm_name->addItems(portChoices());

    // An editable box would take any text; only a listed port, or a device that opens
    // now, is applied.
    const QString port = m_settings->value(mainwindow::kCommPortKey).toString();
    const int portIndex = port.isEmpty() ? -1 : ui->cbx_comm_name->findText(port);
    if (portIndex >= 0)
        ui->cbx_comm_name->setCurrentIndex(portIndex);

    ui->cbx_comm_name->setLister([this] { return portChoices(); });
}

void MainWindow::fitSettingsColumn()
{
    QScrollArea* column = ui->scrollArea;
    const QMargins margins = ui->verticalLayout_2->contentsMargins();
    const int content = ui->widget_setting->minimumWidth() + margins.left() + margins.right();
    const int needed =
        content + 2 * column->frameWidth() + column->verticalScrollBar()->sizeHint().width();
    column->setMinimumWidth(qMax(column->minimumWidth(), needed));
}
