#pragma once

#include <QMainWindow>

/// The tool's only main window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    /// The event loop's return code that makes the entry function build a new window.
    static const int rebootExitCode = -10;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

public slots:
    /// Ends the running event loop with rebootExitCode.
    void Reboot();
};
