// Builds the main window in the current folder, opens its port popup and closes it again,
// as a user looking at the ports would; the ports are never opened. With a port as its
// argument, ends with status 1 unless the box lists it.

#include "MainWindow.h"
#include "PortComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>

#include <cstdio>

namespace {

constexpr int kPopupWaitMs = 10000;

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString expected = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    int status = 0;
    {
        MainWindow window;
        window.show();
        auto* port = window.findChild<PortComboBox*>(QStringLiteral("cbx_comm_name"));
        if (!port) {
            std::fputs("window-look: the window has no port box\n", stderr);
            return 1;
        }
        port->showPopup();
        const QDeadlineTimer deadline(kPopupWaitMs);
        while (!port->view()->isVisible() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!port->view()->isVisible()) {
            std::fputs("window-look: the port popup did not show\n", stderr);
            status = 1;
        }
        if (!expected.isEmpty() && port->findText(expected) < 0) {
            std::fprintf(stderr, "window-look: %s is not listed\n", qPrintable(expected));
            status = 1;
        }
        port->hidePopup();
        QCoreApplication::processEvents();
    }
    return status;
}
