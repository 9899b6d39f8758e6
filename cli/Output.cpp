#include "Output.h"

#include <cerrno>
#include <cstdio>

namespace companion {

namespace {

bool g_closed = false;
bool g_stopped = false;

} // namespace

void out(const QByteArray& text)
{
    if (g_closed || g_stopped)
        return;
    errno = 0;
    const std::size_t size = static_cast<std::size_t>(text.size());
    const bool written = std::fwrite(text.constData(), 1, size, stdout) == size;
    if ((std::fflush(stdout) != 0 || !written) && errno == EPIPE)
        g_closed = true;
}

void out(const QString& text)
{
    out(text.toUtf8());
}

void say(const QString& text)
{
    if (!g_stopped)
        std::fprintf(stderr, "rv7350: %s\n", text.toUtf8().constData());
}

bool outputClosed()
{
    return g_closed;
}

void stopOutput()
{
    g_stopped = true;
}

} // namespace companion
