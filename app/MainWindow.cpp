#include "MainWindow.h"
#include "MainWindowShared.h"
#include "TextIds.h"
#include "ui_MainWindow.h"

#include "CaptureScreen.h"
#include "FileLogger.h"
#include "ModuleFacts.h"
#include "QtTranslation.h"
#include "RaderCommunicate.h"
#include "TranslationTable.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaType>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QSettings>

using mainwindow::text;

namespace {

/// Says where the texts were looked for when the translation file could not be read:
/// the window opens all the same, with empty captions.
void warnIfTextsMissing(const TranslationTable& table)
{
    if (table.isLoaded())
        return;
    const QString name = QFileInfo(TranslationTable::fileName(table.languageIndex())).fileName();
    FileLogger::instance().writeLine(
        QStringLiteral("Translation file %1 cannot be read in %2: the window's texts stay empty")
            .arg(name, QDir::currentPath()));
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    qRegisterMetaType<QList<QPointF>>("QList<QPointF>");

    ui = new Ui::MainWindow;
    ui->setupUi(this);
    // Connected explicitly on both Qt versions (Qt 6 has no currentIndexChanged(QString) to
    // connect them by name), right after setupUi, so they also see the boxes being filled.
    connect(ui->cbx_comm_baudrate, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) {
                on_cbx_comm_baudrate_currentIndexChanged(ui->cbx_comm_baudrate->itemText(index));
            });
    connect(ui->cbx_target_show, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) {
                on_cbx_target_show_currentIndexChanged(ui->cbx_target_show->itemText(index));
            });

    m_capture = new CaptureScreen;
    m_settings = new QSettings(config::localFile(), QSettings::IniFormat);

    const int languageIndex = config::languageIndex(*m_settings);
    TranslationTable::instance().load(languageIndex);
    warnIfTextsMissing(TranslationTable::instance());
    useQtTranslation(TranslationTable::instance().languageIndex());

    initUi();
    fitSettingsColumn();
    connectCornerFields();

    RaderCommunicate& link = RaderCommunicate::instance();
    connect(m_capture, &CaptureScreen::startPointChange, this, &MainWindow::on_startPointChange);
    connect(m_capture, &CaptureScreen::endPointChange, this, &MainWindow::on_endPointChange);
    connect(&link, &RaderCommunicate::signal_SetAreaResp, this, &MainWindow::on_SetAreaResp);
    connect(&link, &RaderCommunicate::signal_ReadAreaResp, this, &MainWindow::on_ReadAreaResp);
    connect(&link, &RaderCommunicate::signal_CancelAllAreaResp, this,
            &MainWindow::on_CancelAllAreaResp);
    connect(&link, &RaderCommunicate::signal_TargetResp, this, &MainWindow::on_TargetResp);
    connect(&link, &RaderCommunicate::signal_BaudrateResp, this, &MainWindow::on_BaudrateResp);
    connect(&link, &RaderCommunicate::signal_TargetAreaResp, this, &MainWindow::on_TargetAreaResp);
    connect(&link, &RaderCommunicate::signal_TargetShowTypeResp, this,
            &MainWindow::on_TargetShowTypeResp);
    connect(&link, &RaderCommunicate::signal_SetTargetShowTypeResp, this,
            &MainWindow::on_SetTargetShowTypeResp);
    connect(&link, &RaderCommunicate::signal_serial_disconnected, this,
            &MainWindow::on_serial_disconnected_resp);
    connect(&link, &RaderCommunicate::signal_serial_comm_error, this,
            &MainWindow::on_baudrate_error_resp);
    connect(m_rebootAction, &QAction::triggered, this, &MainWindow::Reboot);

    setAreaControlsEnabled(false);
}

MainWindow::~MainWindow()
{
    delete ui;
    ui = nullptr;
    delete m_capture;
    m_capture = nullptr;
    delete m_settings;
    m_settings = nullptr;
    RaderCommunicate::instance().closePort();
}

void MainWindow::initUi()
{
    {
        // Filling the area controls is no request to the module.
        const QScopedValueRollback<bool> filling(m_fillingAreaControls, true);
        ui->cbx_area_index->clear();
        ui->cbx_area_index->addItems(
            {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});

        ui->cbx_area_type->clear();
        ui->cbx_area_type->addItems({text(textid::AreaDetection), text(textid::AreaExclusion)});

        ui->cbx_area_status->clear();
        ui->cbx_area_status->addItems({text(textid::AreaActive), text(textid::AreaInactive)});
    }

    ui->cbx_comm_baudrate->clear();
    for (const int rate : facts::kBaudRates)
        ui->cbx_comm_baudrate->addItem(QString::number(rate));

    fillPortBox();
    ui->cbx_comm_baudrate->setCurrentText(QString::number(config::baudRate(*m_settings)));

    ui->cbx_target_show->clear();
    ui->cbx_target_show->addItems({text(textid::ShowAreas), text(textid::TargetsOnly)});

    m_rebootAction = nullptr;
    ui->cbx_language->clear();
    ui->cbx_language->addItems({text(textid::Chinese), text(textid::English)});
    ui->cbx_language->setCurrentIndex(TranslationTable::instance().languageIndex());

    m_rebootAction = new QAction(this);

    ui->groupBox_comm_setting->setTitle(text(textid::SerialPortGroup));
    ui->label_comm_name->setText(text(textid::PortLabel));
    ui->label_comm_baudrate->setText(text(textid::BaudrateLabel));
    ui->btn_comm_open->setText(text(textid::OpenButton));
    ui->groupBox_XY->setTitle(text(textid::CoordinatesGroup));
    ui->label_X->setText(text(textid::XRangeLabel));
    ui->label_Y->setText(text(textid::YRangeLabel));
    ui->btn_set_xy->setText(text(textid::SetButton));
    ui->label_target_show->setText(text(textid::TargetShowLabel));
    ui->groupBox_area_setting->setTitle(text(textid::AreaSettingsGroup));
    ui->label_area_no->setText(text(textid::AreaNumberLabel));
    ui->label_area_status->setText(text(textid::AreaStatusLabel));
    ui->label_area_type->setText(text(textid::AreaTypeLabel));
    ui->groupBox_area_pos->setTitle(text(textid::AreaPositionGroup));
    ui->label_start_point->setText(text(textid::StartPointLabel));
    ui->label_end_point->setText(text(textid::EndPointLabel));
    ui->btn_mouse_capture->setText(text(textid::DragAreaButton));
    ui->btn_setArea->setText(text(textid::SetButton));
    ui->btn_unset_area->setText(text(textid::ClearAreasButton));
    ui->label_language->setText(text(textid::LanguageLabel));
}

void MainWindow::setAreaControlsEnabled(bool enabled)
{
    ui->btn_setArea->setEnabled(enabled);
    ui->btn_unset_area->setEnabled(enabled);
    ui->cbx_target_show->setEnabled(enabled);
    ui->cbx_area_index->setEnabled(enabled);
    ui->cbx_area_status->setEnabled(enabled);
    ui->cbx_area_type->setEnabled(enabled);
}

void MainWindow::closeCaptureIfVisible()
{
    if (m_capture->isVisible())
        m_capture->close();
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Show && isVisible())
        restoreAxisRange();
    return QMainWindow::event(event);
}

void MainWindow::mousePressEvent(QMouseEvent* /*event*/)
{
    if (m_capture->isVisible()) {
        qDebug() << "m_capture close";
        m_capture->close();
    }
}

void MainWindow::closeEvent(QCloseEvent* /*event*/)
{
    m_capture->close();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && m_capture->isVisible()) {
        qDebug() << "m_capture close";
        m_capture->close();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::Reboot()
{
    qDebug() << "reboot";
    QCoreApplication::exit(rebootExitCode);
}
