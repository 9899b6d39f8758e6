#include "PortRelease.h"

#include "SystemFacts.h"

#include <QByteArray>
#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace portrelease {

namespace {

/// A companion has one port open at a time; a few slots leave room.
constexpr int kSlots = 4;
constexpr std::size_t kPathBytes = 512;

/// Written only while the slot is free (fd -1), read by the handler: fd is the flag.
struct Slot
{
    std::atomic<int> fd{-1};
    char lockPath[kPathBytes] = {};
};

Slot g_slots[kSlots];

/// Signals whose default action ends the process and that a user or the system may send.
/// Faults (SIGSEGV and its kind) stay with the runtime, which reports them.
constexpr int kFatalSignals[] = {SIGQUIT,   SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

extern "C" void releaseAndDie(int sig)
{
    // Only async-signal-safe calls here.
    for (Slot& slot : g_slots) {
        const int fd = slot.fd.exchange(-1);
        if (fd < 0)
            continue;
#ifdef TIOCNXCL
        ::ioctl(fd, TIOCNXCL);
#endif
        if (slot.lockPath[0] != '\0')
            ::unlink(slot.lockPath);
    }
    std::signal(sig, SIG_DFL);
    ::raise(sig); // acts once the handler returns, as the signal would have
}

} // namespace

void hold(int fd, const QString& path)
{
    if (fd < 0)
        return;
    QByteArray lock;
    const int self = static_cast<int>(QCoreApplication::applicationPid());
    for (const diag::LockFacts& facts : diag::lockFiles(diag::deviceLockName(path)))
        if (facts.pid == self)
            lock = facts.path.toLocal8Bit();
    for (Slot& slot : g_slots) {
        if (slot.fd.load() >= 0)
            continue;
        std::memset(slot.lockPath, 0, sizeof slot.lockPath);
        if (lock.size() < static_cast<int>(kPathBytes))
            std::memcpy(slot.lockPath, lock.constData(), static_cast<std::size_t>(lock.size()));
        slot.fd.store(fd);
        return;
    }
}

void drop(int fd)
{
    if (fd < 0)
        return;
    for (Slot& slot : g_slots) {
        int expected = fd;
        slot.fd.compare_exchange_strong(expected, -1);
    }
}

void installFatalHandlers()
{
    static const bool installed = [] {
        for (int sig : kFatalSignals) {
            struct sigaction current = {};
            // One ignored since the start stays ignored, and so does not end the process.
            if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;
            struct sigaction action = {};
            action.sa_handler = releaseAndDie;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

} // namespace portrelease
