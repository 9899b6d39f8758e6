// rv7350-sim: a stand-in for the RV7350 radar module on a pseudo-terminal.

#include "QuitSignals.h"
#include "SimOptions.h"
#include "Simulator.h"
#include "UsageStatus.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSetupFailed = 1;
constexpr const char* kVersion = "rv7350-sim " RV7350_VERSION;

} // namespace

int main(int argc, char* argv[])
{
    // SIGINT and SIGTERM are taken as events of the loop, so the exit path is the
    // ordinary one: the destructors remove the symlink and close the device. One started
    // in the background by a script, where SIGINT comes ignored, still ends on it.
    quitsignals::block({SIGINT, SIGTERM}, quitsignals::Inherited::Taken);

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
        return cmdline::kUsageStatus;
    case ParseOutcome::Run:
        break;
    }

    quitsignals::Watcher quitSignals;
    if (!quitSignals.isActive()) {
        std::fprintf(stderr, "rv7350-sim: signalfd: %s\n",
                     quitsignals::Watcher::setupError().toLocal8Bit().constData());
        return kExitSetupFailed;
    }
    QObject::connect(&quitSignals, &quitsignals::Watcher::received, &app, &QCoreApplication::quit);

    int status = kExitOk;
    {
        Simulator simulator(options);
        QString error;
        if (!simulator.loadReplay(error)) {
            std::fprintf(stderr, "rv7350-sim: --replay %s\n", error.toLocal8Bit().constData());
            // A replay file that cannot be used counts as a bad command line.
            status = cmdline::kUsageStatus;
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
    return status;
}
