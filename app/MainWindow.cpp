#include "MainWindow.h"

#include <QCoreApplication>
#include <QDebug>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("ZPR_RV7350_TOOL_V1.02"));
}

MainWindow::~MainWindow() = default;

void MainWindow::Reboot()
{
    qDebug() << "reboot";
    QCoreApplication::exit(rebootExitCode);
}
