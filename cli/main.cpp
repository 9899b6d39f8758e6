// rv7350: the RV7350 radar module from the command line.

#include "Commands.h"

#include <QCoreApplication>

#include <csignal>
#include <pthread.h>

int main(int argc, char* argv[])
{
    // SIGINT and SIGTERM end a running stream through its event loop (see runTargets), so
    // every line and the recording are complete. Blocked before any thread starts, so that
    // no other thread takes them; the other subcommands unblock them again.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rv7350"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RV7350_VERSION));
    return runCli(app.arguments().mid(1));
}
