#include "DisplayCheck.h"

#include <cstdlib>
#include <cstring>

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool displayAvailable(int argc, char** argv)
{
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

const char* noDisplayHint()
{
    return "rv7350-tool: no display (DISPLAY and WAYLAND_DISPLAY are unset): run it on a "
           "desktop, under 'xvfb-run rv7350-tool', or take a picture of the window with "
           "'rv7350-snapshot'\n";
}
