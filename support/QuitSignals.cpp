#include "QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quitsignals {

namespace {

bool g_setFixed = false;
sigset_t g_set;
int g_setupErrno = 0;

int descriptor()
{
    static const int fd = [] {
        const int made = ::signalfd(-1, &g_set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (made < 0) {
            g_setupErrno = errno;
            unblock();
        }
        return made;
    }();
    return fd;
}

/// The last signal waiting on `fd`, 0 when none.
int take(int fd)
{
    int taken = 0;
    signalfd_siginfo info = {};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        taken = static_cast<int>(info.ssi_signo);
    return taken;
}

void addToSet(const Policy& policy)
{
    struct sigaction current = {};
    const bool ignored =
        sigaction(policy.signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    if (ignored && policy.inherited == Inherited::StayIgnored)
        return;
    // Taken over: the default action comes back, so that the signal also ends the process
    // should the set ever be unblocked.
    if (ignored)
        std::signal(policy.signal, SIG_DFL);
    sigaddset(&g_set, policy.signal);
}

} // namespace

void block(std::initializer_list<Policy> policies)
{
    if (!g_setFixed) {
        // Read before the mask hides anything.
        sigemptyset(&g_set);
        for (const Policy& policy : policies)
            addToSet(policy);
        g_setFixed = true;
    }
    pthread_sigmask(SIG_BLOCK, &g_set, nullptr);
}

void block(std::initializer_list<int> numbers, Inherited inherited)
{
    if (!g_setFixed) {
        sigemptyset(&g_set);
        for (int sig : numbers)
            addToSet({sig, inherited});
        g_setFixed = true;
    }
    pthread_sigmask(SIG_BLOCK, &g_set, nullptr);
}

int takePending()
{
    const int fd = g_setFixed ? descriptor() : -1;
    return fd < 0 ? 0 : take(fd);
}

void unblock()
{
    if (g_setFixed)
        pthread_sigmask(SIG_UNBLOCK, &g_set, nullptr);
}

Watcher::Watcher(QObject* parent) : QObject(parent)
{
    const int fd = g_setFixed ? descriptor() : -1;
    if (fd < 0)
        return;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this, fd] {
        const int sig = take(fd);
        if (sig != 0)
            emit received(sig);
    });
}

Watcher::~Watcher() = default;

QString Watcher::setupError()
{
    if (!g_setFixed)
        return QStringLiteral("no signal set blocked");
    return g_setupErrno == 0 ? QString() : QString::fromLocal8Bit(std::strerror(g_setupErrno));
}

} // namespace quitsignals
