#include "Application.h"

#include "MainWindow.h"
#include "Qt5Rendering.h"
#include "QuitSignals.h"

#include <QApplication>

#include <csignal>

namespace {

int g_endingSignal = 0;

} // namespace

void blockTerminationSignals()
{
    quitsignals::block({SIGTERM, SIGINT, SIGHUP}, quitsignals::Inherited::StayIgnored);
}

int terminationSignal()
{
    return g_endingSignal;
}

int runApplication(int argc, char** argv, const WindowShownHook& onShown)
{
    keepQt5Rendering();
    blockTerminationSignals();
    g_endingSignal = 0;
    int code = 0;
    // What the user chose in this process stays chosen in the rebuilt window.
    QString chosenPort;
    do {
        QApplication app(argc, argv);
        auto* window = new MainWindow;
        window->keepChosenPort(chosenPort);
        auto* watcher = new quitsignals::Watcher(&app);
        QObject::connect(watcher, &quitsignals::Watcher::received, window, [window](int sig) {
            g_endingSignal = sig;
            window->close();
            // Also ends a message box's loop, should one be open.
            QCoreApplication::exit(0);
        });
        window->show();
        if (onShown)
            onShown(*window);
        code = app.exec();
        chosenPort = window->chosenPort();
        delete watcher;
        // The window goes before the application object that it needs.
        delete window;
    } while (code == MainWindow::rebootExitCode && g_endingSignal == 0);
    return 0;
}
