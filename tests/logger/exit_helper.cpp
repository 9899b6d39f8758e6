// Logs through the process-wide logger and returns from main at once: the lines must be in
// the log file when the process has ended (tst_logger runs it in a temporary folder).
// With the argument "fatal" it interleaves log and debug lines through the buffered
// message handler and ends with qFatal; with "batch" it calls exit while a batch of lines is
// open.

#include "DebugOutput.h"
#include "FileLogger.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "fatal") == 0) {
        installBufferedMessageHandler();
        for (int i = 0; i < 2; ++i) {
            FileLogger::instance().writeLine("exit line " + std::to_string(i));
            qDebug("exit debug %d", i);
        }
        qFatal("fatal text");
    }
    if (argc > 1 && std::strcmp(argv[1], "batch") == 0) {
        const FileLogger::Batch batch(FileLogger::instance());
        for (int i = 0; i < 3; ++i)
            FileLogger::instance().writeLine("exit line " + std::to_string(i));
        std::exit(0);
    }
    const int lines = argc > 1 ? std::atoi(argv[1]) : 3;
    for (int i = 0; i < lines; ++i)
        FileLogger::instance().writeLine("exit line " + std::to_string(i));
    return 0;
}
