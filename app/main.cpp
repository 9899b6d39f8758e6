#include "Application.h"

int main(int argc, char** argv)
{
    // Before anything can start a thread that would otherwise take the signals.
    blockTerminationSignals();
    return runApplication(argc, argv);
}
