#include "MainWindow.h"
#include "MainWindowShared.h"
#include "ui_MainWindow.h"

#include "PortComboBox.h"
#include "RaderCommunicate.h"
#include "SerialLine.h"
#include "SystemFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>

namespace {

/// The port box is made this much wider than drawn, and the settings column with it, so
/// that a serial number such as "A50285BI" fits in it.
constexpr int kPortBoxExtraWidth = 56;

/// What the system knows of `name`: description and serial number, from the entry of the
/// device it is or leads to.
QString portDetails(const QString& name, const QList<diag::PortEntry>& present)
{
    const QString resolved = diag::resolvePath(diag::devicePath(name));
    for (const diag::PortEntry& entry : present) {
        if (entry.info.path != resolved && !entry.byId.contains(name) &&
            !entry.byPath.contains(name))
            continue;
        QStringList known;
        for (const QString& fact : {entry.info.description, entry.info.serialNumber})
            if (!fact.isEmpty() && !known.contains(fact))
                known << fact;
        return known.join(QStringLiteral(", "));
    }
    return QString();
}

/// Whether `name` is a pseudo-terminal named by its number alone ("/dev/pts/5", "pts/5"),
/// not a link to one. The kernel gives a number that is free again to the next terminal
/// that opens, so a stored one from an earlier run may be another program's by now.
bool isBarePseudoTerminal(const QString& name)
{
    const QString path = diag::devicePath(name);
    if (path.isEmpty() || QFileInfo(path).isSymLink())
        return false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    static const QRegularExpression number(QStringLiteral("^/dev/pts/[0-9]+$"));
    return number.match(canonical.isEmpty() ? QDir::cleanPath(path) : canonical).hasMatch();
}

} // namespace

QStringList MainWindow::portChoices() const
{
    QStringList names = RaderCommunicate::instance().usablePortNames();
    // Pseudo-terminals and by-id links are not listed by the system; the stored one is
    // offered when it can still be the same device and would open.
    const QString stored = storedPort();
    if (!stored.isEmpty() && !names.contains(stored) && !isBarePseudoTerminal(stored) &&
        SerialLine::canOpen(stored))
        names << stored;
    return names;
}

QString MainWindow::chosenPort() const
{
    return ui->cbx_comm_name->currentText();
}

QString MainWindow::storedPort() const
{
    return config::port(*m_settings);
}

void MainWindow::keepChosenPort(const QString& port)
{
    if (port.isEmpty())
        return;
    int index = ui->cbx_comm_name->findText(port);
    if (index < 0) {
        ui->cbx_comm_name->addItem(port);
        index = ui->cbx_comm_name->findText(port);
    }
    ui->cbx_comm_name->setCurrentIndex(index);
}

void MainWindow::fillPortBox()
{
    // A device path may be typed in; the box's text is the name that opens.
    ui->cbx_comm_name->setEditable(true);
    ui->cbx_comm_name->clear();
    ui->cbx_comm_name->addItems(portChoices());

    // An editable box would take any text; only a listed port, or a device that opens
    // now, is applied.
    const QString port = config::port(*m_settings);
    const int portIndex = port.isEmpty() ? -1 : ui->cbx_comm_name->findText(port);
    if (portIndex >= 0)
        ui->cbx_comm_name->setCurrentIndex(portIndex);

    ui->cbx_comm_name->setLister(PortComboBox::DetailedLister([this] {
        const QList<diag::PortEntry> present = diag::listPorts();
        QList<PortChoice> ports;
        for (const QString& name : portChoices())
            ports.append({name, portDetails(name, present)});
        return ports;
    }));
}

void MainWindow::fitSettingsColumn()
{
    QComboBox* port = ui->cbx_comm_name;
    port->resize(port->width() + kPortBoxExtraWidth, port->height());
    ui->widget_setting->setMinimumWidth(ui->widget_setting->minimumWidth() + kPortBoxExtraWidth);

    QScrollArea* column = ui->scrollArea;
    const QMargins margins = ui->verticalLayout_2->contentsMargins();
    const int content = ui->widget_setting->minimumWidth() + margins.left() + margins.right();
    const int needed =
        content + 2 * column->frameWidth() + column->verticalScrollBar()->sizeHint().width();
    column->setMinimumWidth(qMax(column->minimumWidth(), needed));
}
