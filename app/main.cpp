#include "Application.h"
#include "DebugOutput.h"

int main(int argc, char** argv)
{
    // Before anything can start a thread that would otherwise take the signals.
    blockTerminationSignals();
    installBufferedMessageHandler();
    return runApplication(argc, argv);
}
