// rv7350: the RV7350 radar module from the command line.

#include "Companion.h"
#include "PortRelease.h"
#include "QuitSignals.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char* argv[])
{
    // SIGINT, SIGTERM and SIGHUP end every subcommand through its event loop (see runCli),
    // so every line and the recording are complete and the port is closed with its
    // exclusive flag and lock file. Blocked before any thread starts, so that no other
    // thread takes them. A SIGINT or SIGTERM that a script passed on as ignored is taken all
    // the same (Ctrl+C must stop a stream); a SIGHUP ignored under nohup stays ignored.
    quitsignals::block({{SIGINT, quitsignals::Inherited::Taken},
                        {SIGTERM, quitsignals::Inherited::Taken},
                        {SIGHUP, quitsignals::Inherited::StayIgnored}});
    // A reader that goes away (| head) shows as EPIPE on the write, which ends the run
    // through the same path instead of killing it with the port still set exclusive.
    std::signal(SIGPIPE, SIG_IGN);
    // Any other signal that would end the process still releases the port first.
    portrelease::installFatalHandlers();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rv7350"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RV7350_VERSION));
    return runCli(app.arguments().mid(1));
}
