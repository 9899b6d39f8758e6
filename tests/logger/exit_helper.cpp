// Logs through the process-wide logger and returns from main at once: the lines must be in
// the log file when the process has ended (tst_logger runs it in a temporary folder).

#include "FileLogger.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 3;
    for (int i = 0; i < lines; ++i)
        FileLogger::instance().writeLine("exit line " + std::to_string(i));
    return 0;
}
