// rv7350-sim: a stand-in for the RV7350 radar module on a pseudo-terminal.

#include "SimOptions.h"
#include "Simulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSetupFailed = 1;
/// A bad command line, also a --replay file that cannot be used.
constexpr int kExitBadUsage = 2;
constexpr const char* kVersion = "rv7350-sim 1.02";

} // namespace

int main(int argc, char* argv[])
{
    // SIGINT and SIGTERM are taken as events of the loop, so the exit path is the
    // ordinary one: the destructors remove the symlink and close the device.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    QCoreApplication app(argc, argv);
    SimOptions options;
    QString message;
    switch (parseOptions(app.arguments().mid(1), options, message)) {
    case ParseOutcome::Help:
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    case ParseOutcome::Version:
        std::printf("%s\n", kVersion);
        return kExitOk;
    case ParseOutcome::Error:
        std::fprintf(stderr, "rv7350-sim: %s\nTry 'rv7350-sim --help' for the options.\n",
                     message.toLocal8Bit().constData());
        return kExitBadUsage;
    case ParseOutcome::Run:
        break;
    }

    const int signalFd = ::signalfd(-1, &quitSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("rv7350-sim: signalfd");
        return kExitSetupFailed;
    }
    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [signalFd] {
        signalfd_siginfo info;
        while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        QCoreApplication::quit();
    });

    int status = kExitOk;
    {
        Simulator simulator(options);
        QString error;
        if (!simulator.loadReplay(error)) {
            std::fprintf(stderr, "rv7350-sim: --replay %s\n", error.toLocal8Bit().constData());
            status = kExitBadUsage;
        } else if (!simulator.start(error)) {
            std::fprintf(stderr, "rv7350-sim: %s\n", error.toLocal8Bit().constData());
            status = kExitSetupFailed;
        } else {
            std::printf("%s\n", simulator.devicePath().toLocal8Bit().constData());
            std::fflush(stdout);
            QObject::connect(&simulator, &Simulator::finished, &app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            app.exec();
        }
    }
    signalNotifier.setEnabled(false);
    ::close(signalFd);
    return status;
}
