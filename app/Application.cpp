#include "Application.h"

#include "MainWindow.h"

#include <QApplication>

namespace {

/// Qt 5 drew one device pixel per pixel unless scaling was asked for in the environment,
/// and then rounded the scale factor; Qt 6 scales by default and keeps fractions. Must run
/// before the application object exists.
void keepQt5Scaling()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING") &&
        qEnvironmentVariableIntValue("QT_AUTO_SCREEN_SCALE_FACTOR") == 0)
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
#endif
}

} // namespace

int runApplication(int argc, char** argv, const WindowShownHook& onShown)
{
    keepQt5Scaling();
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
