#include "DisplayCheck.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kXSocketFolder = "/tmp/.X11-unix";
constexpr int kXTcpBasePort = 6000;
/// The largest display number that still gives a TCP port.
constexpr long kMaxDisplayNumber = 65535 - kXTcpBasePort;
/// A display over the network gets this long to accept; Qt would wait without limit.
constexpr int kTcpConnectTimeoutMs = 3000;

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

/// Connects a stream socket to `address` (waiting at most `timeoutMs` for an answer) and
/// closes it again; errno tells a failure.
bool connects(int family, const sockaddr* address, socklen_t length, int timeoutMs)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, address, length) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int error = ETIMEDOUT;
        socklen_t size = sizeof error;
        if (::poll(&wait, 1, timeoutMs) > 0)
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        ok = error == 0;
        errno = error;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool localSocketAnswers(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstract ? 0 : 1));
    return connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, 0);
}

bool tcpAnswers(const std::string& host, int port, std::string& why)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
        why = "the host " + host + " is unknown: " + ::gai_strerror(lookup);
        return false;
    }
    bool ok = false;
    int error = 0;
    for (const addrinfo* each = found; each && !ok; each = each->ai_next) {
        ok = connects(each->ai_family, each->ai_addr, each->ai_addrlen, kTcpConnectTimeoutMs);
        error = errno;
    }
    ::freeaddrinfo(found);
    if (!ok)
        why = "no X server answers at " + host + " port " + service + ": " + std::strerror(error);
    return ok;
}

/// The platform names Qt would try: from a -platform argument, else QT_QPA_PLATFORM;
/// empty when neither chooses.
std::vector<std::string> chosenPlatforms(int argc, char** argv)
{
    std::string chosen = variable("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            chosen = argv[i + 1];
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= chosen.size()) {
        std::size_t end = chosen.find(';', start);
        if (end == std::string::npos)
            end = chosen.size();
        // "xcb:option=value": the name is what stands before the options.
        const std::string entry = chosen.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (!name.empty())
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

/// The X display Qt would connect to: a -display argument, else DISPLAY.
std::string xDisplayName(int argc, char** argv)
{
    std::string name = variable("DISPLAY");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-display") == 0)
            name = argv[i + 1];
    }
    return name;
}

bool isWayland(const std::string& platform)
{
    return platform.compare(0, 7, "wayland") == 0;
}

} // namespace

bool xServerAnswers(const std::string& display, const std::string& socketFolder, std::string& why)
{
    const std::size_t colon = display.rfind(':');
    const std::string host = colon == std::string::npos ? std::string() : display.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : display.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(rest.c_str(), &end, 10);
    if (colon == std::string::npos || rest.empty() || end == rest.c_str() ||
        (*end != '\0' && *end != '.') || errno != 0 || number < 0 || number > kMaxDisplayNumber) {
        why = "DISPLAY=" + display + " is not a display name";
        return false;
    }
    if (!host.empty() && host != "unix")
        return tcpAnswers(host, kXTcpBasePort + static_cast<int>(number), why);

    const std::string path = socketFolder + "/X" + std::to_string(number);
    if (localSocketAnswers(path, true) || localSocketAnswers(path, false))
        return true;
    why =
        "no X server answers at " + path + " for DISPLAY=" + display + ": " + std::strerror(errno);
    return false;
}

bool waylandAnswers(const std::string& name, const std::string& runtimeDir, std::string& why)
{
    if (name.empty()) {
        why = "WAYLAND_DISPLAY is empty";
        return false;
    }
    if (name.front() != '/' && runtimeDir.empty()) {
        why = "WAYLAND_DISPLAY=" + name + " is relative and XDG_RUNTIME_DIR is unset";
        return false;
    }
    const std::string path = name.front() == '/' ? name : runtimeDir + "/" + name;
    if (localSocketAnswers(path, false))
        return true;
    why = "no Wayland compositor answers at " + path + ": " + std::strerror(errno);
    return false;
}

std::string displayProblem(int argc, char** argv)
{
    const std::vector<std::string> platforms = chosenPlatforms(argc, argv);
    bool wantX = platforms.empty();
    bool wantWayland = platforms.empty();
    for (const std::string& platform : platforms) {
        if (platform == "xcb")
            wantX = true;
        else if (isWayland(platform))
            wantWayland = true;
        else
            return std::string(); // offscreen, vnc, eglfs...: no display server to ask
    }

    const std::string x = xDisplayName(argc, argv);
    const std::string wayland = variable("WAYLAND_DISPLAY");
    std::vector<std::string> reasons;
    std::string why;
    if (wantX && !x.empty()) {
        if (xServerAnswers(x, kXSocketFolder, why))
            return std::string();
        reasons.push_back(why);
    }
    if (wantWayland && !wayland.empty()) {
        if (waylandAnswers(wayland, variable("XDG_RUNTIME_DIR"), why))
            return std::string();
        reasons.push_back(why);
    }
    if (reasons.empty()) {
        if (wantX && wantWayland)
            return "DISPLAY and WAYLAND_DISPLAY are unset";
        return wantX ? "DISPLAY is unset" : "WAYLAND_DISPLAY is unset";
    }
    std::string joined = reasons.front();
    for (std::size_t i = 1; i < reasons.size(); ++i)
        joined += "; " + reasons[i];
    return joined;
}

std::string noDisplayHint(const std::string& problem)
{
    return "rv7350-tool: no display (" + problem +
           "): run it on a desktop or under 'xvfb-run rv7350-tool' (Debian's xvfb), or use "
           "the command-line companion 'rv7350', which needs no display\n";
}
