#pragma once

#include "AreaRecord.h"

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

class CaptureScreen;
class QAction;
class QCloseEvent;
class QEvent;
class QMouseEvent;
class QSettings;

namespace Ui {
class MainWindow;
}

/// The tool's only main window: the plot on the left, the settings column on the right.
///
/// It owns its widget tree, the capture overlay, its settings object on "./ZPR_conf.ini"
/// and the reboot action; it connects the process-wide radar link to its slots. The
/// link's signals arrive by direct calls from inside the link's read of the port.
/// Destroying the window closes the serial port.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    /// The event loop's return code that makes the entry function build a new window.
    static const int rebootExitCode = -10;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The port box's text: the port that Open would open.
    QString chosenPort() const;
    /// The port that the configuration names (empty when none).
    QString storedPort() const;
    /// Selects `port` in the port box (listing it when it is not), as the user chose it in
    /// this process, even a bare pseudo-terminal number that a start never preselects. An
    /// empty `port` changes nothing.
    void keepChosenPort(const QString& port);

protected:
    /// Every Show while visible restores the coordinate range from the settings.
    bool event(QEvent* event) override;
    /// A click on the window outside its controls closes the overlay.
    void mousePressEvent(QMouseEvent* event) override;
    /// The overlay closes with the window.
    void closeEvent(QCloseEvent* event) override;
    /// Minimising, maximising or restoring closes the overlay.
    void changeEvent(QEvent* event) override;

public slots:
    /// Ends the running event loop with rebootExitCode.
    void Reboot();

private slots:
    void on_btn_mouse_capture_clicked();
    void on_startPointChange(QPoint e);
    void on_endPointChange(QPoint e);
    void on_SetAreaResp(int nIndex, int nType, bool bResult);
    void on_ReadAreaResp(int nIndex, int nType, QRectF rect);
    void on_CancelAllAreaResp(bool bResult);
    void on_TargetResp(QList<QPointF> listTarget);
    void on_TargetAreaResp(char flag);
    void on_TargetShowTypeResp(int nType);
    void on_SetTargetShowTypeResp(bool bResult);
    void on_BaudrateResp(bool bResult);
    void on_btn_setArea_clicked();
    void on_btn_set_xy_clicked();
    void on_btn_unset_area_clicked();
    void on_cbx_area_status_currentIndexChanged(int index);
    void on_cbx_area_index_currentIndexChanged(int index);
    void on_cbx_area_type_currentIndexChanged(int index);
    void on_btn_comm_open_clicked();
    void on_cbx_language_currentIndexChanged(int index);

private:
    // Connected explicitly: setupUi would look for a child's signal of these names.
    void on_serial_disconnected_resp();
    void on_baudrate_error_resp();
    void on_cbx_comm_baudrate_currentIndexChanged(QString arg1);
    void on_cbx_target_show_currentIndexChanged(QString arg1);

    // MainWindow.cpp
    /// Fills the combo boxes, restores port and baud rate, sets the translated texts and
    /// creates the reboot action (null while the language box is filled).
    void initUi();
    /// Enables or disables the six controls that need an open link.
    void setAreaControlsEnabled(bool enabled);
    /// Closes the capture overlay when it is shown.
    void closeCaptureIfVisible();

    // MainWindowAreas.cpp
    /// Editing a corner field clears its not-a-number mark.
    void connectCornerFields();

    // MainWindowComm.cpp
    /// The closed-link state: port closed, open text on the button, controls disabled,
    /// plot without targets, highlight and areas.
    void enterClosedState();

    // MainWindowPorts.cpp
    /// Fills the port box and selects the stored port when it is listed; the popup
    /// lists the ports again each time it opens. A stored bare pseudo-terminal number
    /// (such as /dev/pts/5) is neither listed nor selected: it may be another program's.
    void fillPortBox();
    /// The ports the system lists that would open now, and the stored port when it would
    /// open too and is no bare pseudo-terminal number; told from facts, no port is opened.
    QStringList portChoices() const;
    /// Widens the settings column just enough for its content and a vertical scroll bar,
    /// so that it never needs a horizontal one.
    void fitSettingsColumn();

    // MainWindowTargets.cpp
    /// Reads the coordinate range from the settings into the spin boxes and the plot.
    void restoreAxisRange();

    Ui::MainWindow* ui = nullptr;
    CaptureScreen* m_capture = nullptr;
    /// The last area set or cancel request; index -1 matches no answer before the first.
    AreaRecord m_pendingArea{-1, 0, QRectF(), 0};
    QSettings* m_settings = nullptr;
    QAction* m_rebootAction = nullptr;

    /// True while the window itself writes the area controls, so that their handlers
    /// send nothing to the module.
    bool m_fillingAreaControls = false;
};
