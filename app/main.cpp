#include "Application.h"
#include "Configuration.h"
#include "DebugOutput.h"
#include "DisplayCheck.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kExitOk = 0;
/// No display to show the window on, or the asked-for text could not be written.
constexpr int kExitFailed = 1;

/// The usage text before and after the configuration file's name.
const char* const kUsageHead =
    "Usage: rv7350-tool [QT-OPTION]...\n"
    "The configuration and live view window for the RV7350 radar module: opens the module's\n"
    "serial port, shows the targets it reports on a plot in metres, reads back, sets and\n"
    "cancels its three detection areas, changes its baud rate and target show type, and\n"
    "logs every frame. Its configuration (";
const char* const kUsageTail =
    "), translation files and log are\n"
    "read and written in the current folder.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this text and exit.\n"
    "  -V, --version  Show the version and exit.\n"
    "Qt's own options (such as -platform NAME or -style NAME) are passed on to Qt.\n"
    "\n"
    "Exit status: 0 when the window is closed, 1 when there is no display to show it on.\n";

std::string usage()
{
    return std::string(kUsageHead) + config::kFileName + kUsageTail;
}

/// "help" or "version" when one of them is asked for before any "--", else null.
const char* standardOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            break;
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)
            return "help";
        if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0)
            return "version";
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* asked = standardOption(argc, argv)) {
        if (std::strcmp(asked, "help") == 0)
            std::fputs(usage().c_str(), stdout);
        else
            std::printf("rv7350-tool %s\n", RV7350_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailed;
    }
    const std::string problem = displayProblem(argc, argv);
    if (!problem.empty()) {
        std::fputs(noDisplayHint(problem).c_str(), stderr);
        return kExitFailed;
    }
    // Before anything can start a thread that would otherwise take the signals.
    blockTerminationSignals();
    installBufferedMessageHandler();
    return runApplication(argc, argv);
}
