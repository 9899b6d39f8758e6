#pragma once

// A pseudo-terminal for tests: the test holds the master, the code under test opens the
// slave path like any serial device. Header-only.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
namespace ptypair_detail {
/// The kernel's struct termios2 (asm/termbits.h cannot be combined with termios.h).
struct Termios2
{
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
} // namespace ptypair_detail
#endif

/// One pseudo-terminal master, opened non-blocking on construction and closed on
/// destruction (or by `closeMaster`, which makes the slave side see a hang-up). The master
/// is close-on-exec: a child the test starts never keeps it, so closing it is a hang-up.
class PtyPair
{
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0)
            return;
        if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            closeMaster();
            return;
        }
        char name[128] = {};
        if (::ptsname_r(m_master, name, sizeof name) != 0) {
            closeMaster();
            return;
        }
        m_slavePath = QString::fromLocal8Bit(name);
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    /// Device path of the slave side, e.g. /dev/pts/3.
    QString slavePath() const { return m_slavePath; }

    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    /// Writes all of `bytes` to the master (what the slave side will read).
    bool write(const QByteArray& bytes)
    {
        qint64 done = 0;
        QDeadlineTimer deadline(5000);
        while (done < bytes.size() && m_master >= 0) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else if (deadline.hasExpired()) {
                return false;
            } else {
                pollfd p{m_master, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
        return done == bytes.size();
    }

    /// Whatever the slave side has written so far, without waiting.
    QByteArray readAvailable()
    {
        QByteArray out;
        char buf[4096];
        while (m_master >= 0) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, int(n));
        }
        return out;
    }

    /// Reads until `count` bytes have arrived or `timeoutMs` passed, running the caller's
    /// event loop meanwhile (the writer may need it to flush).
    QByteArray readBytes(int count, int timeoutMs = 10000)
    {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN))
                out.append(readAvailable());
        }
        return out;
    }

    /// The output baud rate the slave side has set, read from the master (on Linux the
    /// master reports the slave's termios); 0 when unknown.
    int slaveBaudRate() const
    {
        if (m_master < 0)
            return 0;
#if defined(__linux__)
        // termios2 also carries rates that have no B constant (e.g. 256000).
        ptypair_detail::Termios2 t{};
        if (::ioctl(m_master, _IOR('T', 0x2A, ptypair_detail::Termios2), &t) == 0 &&
            t.c_ospeed != 0)
            return int(t.c_ospeed);
#endif
        termios t2{};
        if (::tcgetattr(m_master, &t2) != 0)
            return 0;
        return speedToInt(::cfgetospeed(&t2));
    }

private:
    static int speedToInt(speed_t s)
    {
        switch (s) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        case B460800:
            return 460800;
        case B500000:
            return 500000;
        case B576000:
            return 576000;
        case B921600:
            return 921600;
        case B1000000:
            return 1000000;
        default:
            return 0;
        }
    }

    int m_master = -1;
    QString m_slavePath;
};
