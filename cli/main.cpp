// rv7350: the RV7350 radar module from the command line.

#include "Companion.h"
#include "QuitSignals.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char* argv[])
{
    // SIGINT, SIGTERM and SIGHUP end a running stream through its event loop (see
    // runTargets), so every line and the recording are complete and the port is closed.
    // Blocked before any thread starts, so that no other thread takes them; the other
    // subcommands unblock them again.
    quitsignals::block({SIGINT, SIGTERM, SIGHUP}, quitsignals::Inherited::Taken);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rv7350"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RV7350_VERSION));
    return runCli(app.arguments().mid(1));
}
