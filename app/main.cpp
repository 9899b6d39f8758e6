#include "Application.h"
#include "DebugOutput.h"

int main(int argc, char** argv)
{
    installBufferedMessageHandler();
    return runApplication(argc, argv);
}
