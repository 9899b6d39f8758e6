#include "Application.h"
#include "DebugOutput.h"
#include "DisplayCheck.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (!displayAvailable(argc, argv)) {
        std::fputs(noDisplayHint(), stderr);
        return 1;
    }
    // Before anything can start a thread that would otherwise take the signals.
    blockTerminationSignals();
    installBufferedMessageHandler();
    return runApplication(argc, argv);
}
