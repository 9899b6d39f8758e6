#include "Output.h"

#include "StderrSink.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace companion {

namespace {

bool g_closed = false;
bool g_stopped = false;
int g_error = 0;

} // namespace

void out(const QByteArray& text)
{
    if (g_closed || g_stopped || g_error != 0)
        return;
    errno = 0;
    const std::size_t size = static_cast<std::size_t>(text.size());
    const bool written = std::fwrite(text.constData(), 1, size, stdout) == size;
    if (std::fflush(stdout) == 0 && written)
        return;
    if (errno == EPIPE)
        g_closed = true;
    else
        g_error = errno != 0 ? errno : EIO;
}

void out(const QString& text)
{
    out(text.toUtf8());
}

void say(const QString& text)
{
    if (g_stopped)
        return;
    // Through the buffered sink, as the verbose lines go: a reader of standard error that
    // stopped taking bytes must not hold the port's reads or the end of the run.
    const QByteArray line = "rv7350: " + text.toUtf8() + '\n';
    StderrSink::instance().write(line.constData(), static_cast<std::size_t>(line.size()));
}

bool outputClosed()
{
    if (g_closed)
        return true;
    struct stat facts = {};
    if (::fstat(STDOUT_FILENO, &facts) != 0 || !S_ISFIFO(facts.st_mode))
        return false;
    // The write end of a pipe whose every reader has closed polls as an error.
    pollfd probe{STDOUT_FILENO, 0, 0};
    g_closed = ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLERR);
    return g_closed;
}

int outputError()
{
    return g_error;
}

void stopOutput()
{
    g_stopped = true;
}

} // namespace companion
