// rv7350-open: the tool's main window with its open button clicked as soon as it is shown,
// for runs that need the port open without a hand on the mouse (benchmarks, long runs,
// whole-program tests). Like the tool it takes no options and works in the current folder,
// whose configuration names the port and the baud rate. It ends as the tool does: when the
// window is closed, or on SIGTERM, SIGINT or SIGHUP. Exit status 0; 1 when the port did not
// open, or when the window did not select the configured port (a bare pseudo-terminal
// number is not selected at start), which is then not opened (the window is closed again at
// once).

#include "Application.h"
#include "DebugOutput.h"
#include "MainWindow.h"
#include "RaderCommunicate.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    blockTerminationSignals();
    // As the tool: debug lines share the log echo's buffered standard error.
    installBufferedMessageHandler();
    bool opened = true;
    bool selected = true;
    runApplication(argc, argv, [&opened, &selected](MainWindow& window) {
        // Any other port in the box is one that nobody asked for.
        selected = !window.storedPort().isEmpty() && window.chosenPort() == window.storedPort();
        auto* open = window.findChild<QAbstractButton*>(QStringLiteral("btn_comm_open"));
        if (open && selected)
            open->click();
        if (open && selected && RaderCommunicate::instance().isPortOpen())
            return;
        opened = false;
        // Also ends the failed-open message box's loop, should one be open.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    });
    if (!selected) {
        std::fputs("rv7350-open: the window did not select the port of the configuration "
                   "(a bare pseudo-terminal number is not selected at start; store a link to "
                   "it); nothing was opened\n",
                   stderr);
        return 1;
    }
    if (!opened) {
        std::fputs("rv7350-open: the port of the configuration did not open\n", stderr);
        return 1;
    }
    return 0;
}
