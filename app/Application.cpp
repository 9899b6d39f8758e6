#include "Application.h"

#include "MainWindow.h"
#include "Qt5Rendering.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_endingSignal = 0;

/// The termination signals whose disposition the process did not inherit as ignored;
/// computed once, before the mask hides anything.
const sigset_t& handledSignals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : kTerminationSignals) {
            struct sigaction current = {};
            if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                continue;
            sigaddset(&s, sig);
        }
        return s;
    }();
    return set;
}

/// One descriptor for the whole process: it survives the window's restarts, so a signal
/// that arrives between two passes is still read by the next one. -1 when the kernel
/// refused it; the signals are then unblocked again and keep their default action.
int signalDescriptor()
{
    static const int fd = [] {
        const int made = ::signalfd(-1, &handledSignals(), SFD_NONBLOCK | SFD_CLOEXEC);
        if (made < 0)
            pthread_sigmask(SIG_UNBLOCK, &handledSignals(), nullptr);
        return made;
    }();
    return fd;
}

/// The last signal waiting on `fd`, 0 when none.
int takeSignal(int fd)
{
    int taken = 0;
    signalfd_siginfo info = {};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        taken = static_cast<int>(info.ssi_signo);
    return taken;
}

} // namespace

void blockTerminationSignals()
{
    pthread_sigmask(SIG_BLOCK, &handledSignals(), nullptr);
}

int terminationSignal()
{
    return g_endingSignal;
}

int runApplication(int argc, char** argv, const WindowShownHook& onShown)
{
    keepQt5Rendering();
    blockTerminationSignals();
    const int signalFd = signalDescriptor();
    g_endingSignal = 0;
    int code = 0;
    do {
        QApplication app(argc, argv);
        auto* window = new MainWindow;
        QSocketNotifier* notifier = nullptr;
        if (signalFd >= 0) {
            notifier = new QSocketNotifier(signalFd, QSocketNotifier::Read, &app);
            QObject::connect(notifier, &QSocketNotifier::activated, window, [signalFd, window] {
                const int sig = takeSignal(signalFd);
                if (sig == 0)
                    return;
                g_endingSignal = sig;
                window->close();
                // Also ends a message box's loop, should one be open.
                QCoreApplication::exit(0);
            });
        }
        window->show();
        if (onShown)
            onShown(*window);
        code = app.exec();
        delete notifier;
        // The window goes before the application object that it needs.
        delete window;
    } while (code == MainWindow::rebootExitCode && g_endingSignal == 0);
    return 0;
}
