#include "Application.h"

#include "MainWindow.h"
#include "Qt5Rendering.h"

#include <QApplication>

int runApplication(int argc, char** argv, const WindowShownHook& onShown)
{
    keepQt5Rendering();
    int code = 0;
    do {
        QApplication app(argc, argv);
        auto* window = new MainWindow;
        window->show();
        if (onShown)
            onShown(*window);
        code = app.exec();
        // The window goes before the application object that it needs.
        delete window;
    } while (code == MainWindow::rebootExitCode);
    return 0;
}
