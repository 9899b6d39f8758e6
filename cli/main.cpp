// rv7350: the RV7350 radar module from the command line.

#include "Companion.h"
#include "PortRelease.h"
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QtMessageHandler g_previousHandler = nullptr;

/// Warnings about the desktop session (no XDG_RUNTIME_DIR under cron or ssh) concern no
/// picture drawn into memory; errors still go out.
void onlyErrors(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        if (g_previousHandler)
            g_previousHandler(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    }
}

} // namespace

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

    // The report draws the text of its pictures, which takes a GUI application; on the
    // offscreen platform that needs no display. Every other subcommand stays on a core one.
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && std::strcmp(argv[1], "report") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        g_previousHandler = qInstallMessageHandler(onlyErrors);
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(g_previousHandler);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("rv7350"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RV7350_VERSION));
    return runCli(QCoreApplication::arguments().mid(1));
}
