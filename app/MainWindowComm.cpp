// The serial connection panel: open and close, baud-rate change, lost port.

#include "MainWindow.h"
#include "MainWindowShared.h"
#include "TextIds.h"
#include "ui_MainWindow.h"

#include "FileLogger.h"
#include "OpenFailure.h"
#include "RaderCommunicate.h"
#include "SystemFacts.h"

#include <QDebug>
#include <QMessageBox>
#include <QSettings>

using mainwindow::text;

namespace {

/// The button shows this text while the link is closed.
QString openText()
{
    return text(textid::OpenButton);
}

/// The log keeps the diagnosis's own words, in English like its other lines.
QString logReason(const QString& port, const diag::Diagnosis& d)
{
    if (port.trimmed().isEmpty())
        return QStringLiteral("no port is chosen");
    if (d.reason.isEmpty())
        return QStringLiteral("%1 refused to open").arg(port);
    return d.reason;
}

} // namespace

void MainWindow::on_btn_comm_open_clicked()
{
    const QString port = ui->cbx_comm_name->currentText();
    const QString baud = ui->cbx_comm_baudrate->currentText();

    if (ui->btn_comm_open->text() != openText()) {
        enterClosedState();
        return;
    }

    RaderCommunicate& link = RaderCommunicate::instance();
    if (!link.openPort(port, baud.toInt(nullptr, 10))) {
        FileLogger::instance().writeLine("Comm open failed.");
        qDebug() << "串口打开失败";
        const diag::Diagnosis diagnosis =
            port.trimmed().isEmpty() ? diag::Diagnosis() : diag::diagnosePort(port);
        FileLogger::instance().writeLine(logReason(port, diagnosis));
        const OpenFailure failure = describeOpenFailure(port, diagnosis);
        QMessageBox::warning(this, text(textid::MessageTitle), openFailureMessage(port, failure),
                             QMessageBox::Ok);
        return;
    }
    link.queryAreas();
    ui->btn_comm_open->setText(text(textid::CloseButton));
    // Remembered for the next start.
    config::setComm(*m_settings, port, baud);
    setAreaControlsEnabled(true);
}

void MainWindow::on_cbx_comm_baudrate_currentIndexChanged(QString arg1)
{
    RaderCommunicate& link = RaderCommunicate::instance();
    if (!link.isPortOpen())
        return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, text(textid::MessageTitle), text(textid::BaudrateQuestion).arg(arg1),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        link.setRadarBaudrate(arg1.toInt(nullptr, 10));
}

void MainWindow::on_BaudrateResp(bool bResult)
{
    QString message;
    if (bResult) {
        const QString port = ui->cbx_comm_name->currentText();
        const QString baud = ui->cbx_comm_baudrate->currentText();
        RaderCommunicate& link = RaderCommunicate::instance();
        link.closePort();
        if (link.openPort(port, baud.toInt(nullptr, 10))) {
            config::setComm(*m_settings, port, baud);
        } else {
            qDebug() << "comm open failed";
            FileLogger::instance().writeLine("comm open failed");
            // The link is closed now; the panel must not keep showing it open.
            enterClosedState();
        }
        // The module has changed its rate either way.
        message = text(textid::BaudrateChanged);
    } else {
        message = text(textid::BaudrateRefused);
    }
    QMessageBox::information(this, text(textid::MessageTitle), message, QMessageBox::Ok);
}

void MainWindow::on_serial_disconnected_resp()
{
    enterClosedState();
}

void MainWindow::on_baudrate_error_resp()
{
    on_serial_disconnected_resp();
    QMessageBox::information(this, text(textid::MessageTitle), text(textid::DataUnreadable),
                             QMessageBox::Ok);
}

void MainWindow::enterClosedState()
{
    RaderCommunicate::instance().closePort();
    ui->btn_comm_open->setText(openText());
    setAreaControlsEnabled(false);
    ui->widget_XY->setTargets(QList<QPointF>());
    ui->widget_XY->setTargetAreaFlag(0);
    ui->widget_XY->clearAreas();
}
