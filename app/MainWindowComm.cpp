// The serial connection panel: open and close, baud-rate change, lost port.

#include "MainWindow.h"
#include "MainWindowShared.h"
#include "ui_MainWindow.h"

#include "FileLogger.h"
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
    return text(0x0B);
}

/// Remembers the port and rate of the last good open for the next start.
void saveCommSettings(QSettings& settings, const QString& port, const QString& baud)
{
    settings.setValue(mainwindow::kCommPortKey, port);
    settings.setValue(mainwindow::kCommBaudrateKey, baud);
}

/// Why `port` did not open and what to do about it, from the port diagnosis.
QString failedOpenMessage(const QString& port)
{
    QString reason;
    QString fix;
    if (port.trimmed().isEmpty()) {
        reason = QStringLiteral("no port is chosen");
        fix = QStringLiteral("pick the device in the list or type its path, e.g. /dev/ttyUSB0");
    } else {
        const diag::Diagnosis d = diag::diagnosePort(port);
        reason =
            d.verdict == diag::Verdict::Ok ? QStringLiteral("the port refused to open") : d.reason;
        fix = d.fix;
    }
    if (fix.isEmpty())
        fix = QStringLiteral("run 'rv7350 doctor %1' for a full check").arg(port);
    return text(0x28).arg(port, reason, fix);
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
        QMessageBox::information(this, text(0x1F), failedOpenMessage(port), QMessageBox::Ok);
        return;
    }
    link.queryAreas();
    ui->btn_comm_open->setText(text(0x0C));
    saveCommSettings(*m_settings, port, baud);
    setAreaControlsEnabled(true);
}

void MainWindow::on_cbx_comm_baudrate_currentIndexChanged(QString arg1)
{
    RaderCommunicate& link = RaderCommunicate::instance();
    if (!link.isPortOpen())
        return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, text(0x1F), text(0x1E).arg(arg1), QMessageBox::Yes | QMessageBox::No);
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
            saveCommSettings(*m_settings, port, baud);
        } else {
            qDebug() << "comm open failed";
            FileLogger::instance().writeLine("comm open failed");
            // The link is closed now; the panel must not keep showing it open.
            enterClosedState();
        }
        // The module has changed its rate either way.
        message = text(0x21);
    } else {
        message = text(0x22);
    }
    QMessageBox::information(this, text(0x1F), message, QMessageBox::Ok);
}

void MainWindow::on_serial_disconnected_resp()
{
    enterClosedState();
}

void MainWindow::on_baudrate_error_resp()
{
    on_serial_disconnected_resp();
    QMessageBox::information(this, text(0x1F), text(0x27), QMessageBox::Ok);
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
