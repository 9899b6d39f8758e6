#include "PtyLine.h"

#include "PtySpeed.h"
#include "UartResampler.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kWatchIntervalMs = 20;
constexpr int kReadBlockSize = 4096;
/// Bursts waiting beyond this are dropped: the tool is not reading.
constexpr int kMaxQueuedBytes = 256 * 1024;

bool masterHungUp(int master)
{
    pollfd probe{master, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP) != 0;
}

QString symlinkTarget(const QString& path)
{
    char target[PATH_MAX] = {};
    const QByteArray encoded = QFile::encodeName(path);
    const ssize_t n = ::readlink(encoded.constData(), target, sizeof target - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, static_cast<int>(n))) : QString();
}

} // namespace

PtyLine::PtyLine(QObject* parent) : QObject(parent)
{
    m_watchTimer.setInterval(kWatchIntervalMs);
    connect(&m_watchTimer, &QTimer::timeout, this, &PtyLine::watchPeer);
    m_gapTimer.setSingleShot(true);
    m_gapTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_gapTimer, &QTimer::timeout, this, &PtyLine::writeQueued);
}

PtyLine::~PtyLine()
{
    // The link goes first: once the master is closed, its number may be another program's.
    removeSymlink();
    closeMaster();
}

bool PtyLine::open(int moduleBaud, const QString& linkPath, QString& error)
{
    m_moduleBaud = moduleBaud;
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(qt_error_string(errno));
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    char name[128] = {};
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0) {
        error = QStringLiteral("cannot set up the pseudo-terminal: %1").arg(qt_error_string(errno));
        closeMaster();
        return false;
    }
    m_devicePath = QFile::decodeName(name);

    // Opening and closing the slave once sets the raw line and makes the master report a
    // hang-up until the tool opens the device (a slave never opened reports nothing).
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool raw = slave >= 0 && setRawLine(slave, moduleBaud);
    if (slave >= 0)
        ::close(slave);
    if (!raw) {
        error = QStringLiteral("cannot set the line of %1: %2")
                    .arg(m_devicePath, qt_error_string(errno));
        closeMaster();
        return false;
    }

    if (!linkPath.isEmpty()) {
        // Whatever is there may be someone else's, a stale link of ours included: symlink()
        // itself refuses every existing name, so nothing is replaced even in a race.
        if (::symlink(name, QFile::encodeName(linkPath).constData()) != 0) {
            error = errno == EEXIST
                        ? QStringLiteral("%1 already exists; not replacing it (remove it first)")
                              .arg(linkPath)
                        : QStringLiteral("cannot make the symlink %1: %2")
                              .arg(linkPath, qt_error_string(errno));
            closeMaster();
            return false;
        }
        m_linkPath = linkPath;
    }

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyLine::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        m_writeNotifier->setEnabled(false);
        writeQueued();
    });
    m_watchTimer.start();
    return true;
}

void PtyLine::setChunking(int chunkSize, int gapMs)
{
    m_chunkSize = chunkSize;
    m_chunkGapMs = gapMs;
}

int PtyLine::toolBaud() const
{
    return m_master >= 0 ? lineSpeed(m_master) : 0;
}

void PtyLine::send(const QByteArray& bytes)
{
    if (!m_peerOpen || bytes.isEmpty() || m_queuedBytes + bytes.size() > kMaxQueuedBytes)
        return;
    const int piece = m_chunkSize > 0 ? m_chunkSize : bytes.size();
    for (int pos = 0; pos < bytes.size(); pos += piece)
        m_queue.append(Burst{bytes.mid(pos, piece), m_moduleBaud});
    m_queuedBytes += bytes.size();
    if (!m_gapTimer.isActive() && !m_writeNotifier->isEnabled())
        writeQueued();
}

void PtyLine::hangUp()
{
    // As an unplugged adapter's by-id link, and before the number can be given again.
    removeSymlink();
    closeMaster();
}

void PtyLine::watchPeer()
{
    if (m_master < 0 || masterHungUp(m_master))
        return;
    m_watchTimer.stop();
    m_peerOpen = true;
    m_readNotifier->setEnabled(true);
    emit peerOpened();
}

void PtyLine::readMaster()
{
    QByteArray bytes;
    bool gone = false;
    for (;;) {
        char block[kReadBlockSize];
        const ssize_t n = ::read(m_master, block, sizeof block);
        if (n > 0) {
            bytes.append(block, static_cast<int>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EIO (or end of file) is how the master tells that the last holder closed the device.
        gone = n == 0 || errno != EAGAIN;
        break;
    }
    if (!bytes.isEmpty()) {
        const int tool = toolBaud();
        const bool understood = tool == m_moduleBaud || tool == 0;
        emit received(understood ? bytes : resampleUart(bytes, tool, m_moduleBaud), understood);
    }
    if (gone || (m_master >= 0 && masterHungUp(m_master)))
        peerGone();
}

void PtyLine::writeQueued()
{
    while (m_peerOpen && m_master >= 0) {
        if (m_unwritten.isEmpty()) {
            if (m_queue.isEmpty())
                return;
            const Burst burst = m_queue.takeFirst();
            m_queuedBytes -= burst.bytes.size();
            // The line is judged when the bytes go out, at the rate they were sent with.
            const int tool = toolBaud();
            m_unwritten = tool == burst.baud || tool == 0
                              ? burst.bytes
                              : resampleUart(burst.bytes, burst.baud, tool);
            if (m_unwritten.isEmpty())
                continue;
        }
        const ssize_t n = ::write(m_master, m_unwritten.constData(), m_unwritten.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            peerGone();
            return;
        }
        if (n > 0)
            m_unwritten.remove(0, static_cast<int>(n));
        if (!m_unwritten.isEmpty()) {
            m_writeNotifier->setEnabled(true); // the tool's input queue is full
            return;
        }
        if (m_chunkSize > 0 && m_chunkGapMs > 0 && !m_queue.isEmpty()) {
            m_gapTimer.start(m_chunkGapMs);
            return;
        }
    }
}

void PtyLine::peerGone()
{
    if (!m_peerOpen)
        return;
    m_peerOpen = false;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_gapTimer.stop();
    m_queue.clear();
    m_queuedBytes = 0;
    m_unwritten.clear();
    if (m_master >= 0)
        m_watchTimer.start();
    emit peerClosed();
}

void PtyLine::closeMaster()
{
    m_watchTimer.stop();
    m_gapTimer.stop();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    m_peerOpen = false;
    m_queue.clear();
    m_queuedBytes = 0;
    m_unwritten.clear();
}

void PtyLine::removeSymlink()
{
    if (!m_linkPath.isEmpty() && symlinkTarget(m_linkPath) == m_devicePath)
        QFile::remove(m_linkPath);
    m_linkPath.clear();
}
