#include "Output.h"

#include <cstdio>

namespace companion {

void out(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

void out(const QString& text)
{
    out(text.toUtf8());
}

void say(const QString& text)
{
    std::fprintf(stderr, "rv7350: %s\n", text.toUtf8().constData());
}

} // namespace companion
