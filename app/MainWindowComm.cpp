// The serial connection panel: open and close, baud-rate change, lost port.

#include "MainWindow.h"
#include "MainWindowShared.h"
#include "TextIds.h"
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
    return text(textid::OpenButton);
}

/// Remembers the port and rate of the last good open for the next start.
void saveCommSettings(QSettings& settings, const QString& port, const QString& baud)
{
    settings.setValue(mainwindow::kCommPortKey, port);
    settings.setValue(mainwindow::kCommBaudrateKey, baud);
}

/// The group that grants serial access when the device's own group does not.
const char* const kSerialGroup = "dialout";
constexpr unsigned kGroupReadWrite = 0060;
constexpr unsigned kRootGroup = 0;

/// A reason and a fix in the window's language.
struct OpenFailure
{
    QString reason;
    QString fix;
};

/// The log keeps the diagnosis's own words, in English like its other lines.
QString logReason(const QString& port, const diag::Diagnosis& d)
{
    if (port.trimmed().isEmpty())
        return QStringLiteral("no port is chosen");
    if (d.reason.isEmpty())
        return QStringLiteral("%1 refused to open").arg(port);
    return d.reason;
}

QString nameOrId(const QString& name, unsigned id)
{
    return name.isEmpty() ? QString::number(id) : name;
}

/// The translated reason and fix for the verdict `d` on `port`. A verdict this window does
/// not know yet still gets a translated text: the generic refusal and the full check.
OpenFailure describeFailure(const QString& port, const diag::Diagnosis& d)
{
    const QString device = d.resolved.isEmpty() ? d.path : d.resolved;
    const OpenFailure fallback{text(textid::ReasonRefused).arg(port),
                               text(textid::FixRunDoctor).arg(port)};
    switch (d.verdict) {
    case diag::Verdict::Missing:
        return {text(textid::ReasonMissing).arg(port), text(textid::FixPlugIn)};
    case diag::Verdict::NotADevice:
        return {text(textid::ReasonNotADevice).arg(port), text(textid::FixGiveDevice)};
    case diag::Verdict::NoPermission: {
        const diag::FileFacts file = diag::fileFacts(device);
        const diag::UserFacts user = diag::currentUser();
        const QString owner = nameOrId(file.ownerName, file.ownerId) + QLatin1Char(':') +
                              nameOrId(file.groupName, file.groupId);
        const bool groupGrants =
            (file.mode & kGroupReadWrite) == kGroupReadWrite && file.groupId != kRootGroup;
        const QString group = groupGrants ? nameOrId(file.groupName, file.groupId)
                                          : QString::fromLatin1(kSerialGroup);
        return {text(textid::ReasonNoPermission)
                    .arg(device, nameOrId(user.name, user.uid), owner, diag::modeText(file.mode)),
                text(textid::FixJoinGroup).arg(group)};
    }
    case diag::Verdict::NeedsNewLogin: {
        const diag::FileFacts file = diag::fileFacts(device);
        const diag::UserFacts user = diag::currentUser();
        const QString group = nameOrId(file.groupName, file.groupId);
        return {text(textid::ReasonNeedsNewLogin).arg(nameOrId(user.name, user.uid), group),
                text(textid::FixLogInAgain).arg(group)};
    }
    case diag::Verdict::Held:
        if (d.holders.isEmpty())
            return {text(textid::ReasonInExclusiveUse).arg(device),
                    text(textid::FixCloseHolder).arg(device)};
        return {text(textid::ReasonHeldBy)
                    .arg(device, d.holders.first().name)
                    .arg(d.holders.first().pid),
                text(textid::FixCloseHolder).arg(device)};
    case diag::Verdict::Locked:
        return {text(textid::ReasonLocked).arg(device), text(textid::FixCloseHolder).arg(device)};
    case diag::Verdict::NoHardware:
        return {text(textid::ReasonNoHardware).arg(device), text(textid::FixListedPort)};
    default:
        return fallback;
    }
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
        const OpenFailure failure =
            port.trimmed().isEmpty()
                ? OpenFailure{text(textid::ReasonNoPortChosen), text(textid::FixChoosePort)}
                : describeFailure(port, diagnosis);
        QMessageBox::warning(this, text(textid::MessageTitle),
                             text(textid::OpenFailed).arg(port, failure.reason, failure.fix),
                             QMessageBox::Ok);
        return;
    }
    link.queryAreas();
    ui->btn_comm_open->setText(text(textid::CloseButton));
    saveCommSettings(*m_settings, port, baud);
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
            saveCommSettings(*m_settings, port, baud);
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
