#include "SerialLine.h"

#include "FrameAssembler.h"
#include "SystemFacts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// The most one read takes from the device: far more than a saturated line brings in
/// during a rest, and about what the kernel holds for a terminal.
constexpr qint64 kReadBlock = 32 * 1024;

/// Whether a failed read says that the device itself failed, not this read.
bool deviceFailure(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/// The processes other than this one that hold a device, scanned once for all the devices
/// asked about and only when one is asked about.
class Holders
{
public:
    bool holdsAny(const QString& device)
    {
        const diag::DeviceIdentity identity = diag::deviceIdentity(device);
        if (!identity.isValid())
            return false;
        if (!m_scanned) {
            m_processes = diag::scanProcesses();
            m_scanned = true;
        }
        const int self = static_cast<int>(::getpid());
        for (const diag::ProcessFacts& process : m_processes) {
            if (process.pid == self)
                continue;
            for (const diag::DeviceIdentity& open : process.openDevices)
                if (identity.sameAs(open))
                    return true;
        }
        return false;
    }

private:
    QList<diag::ProcessFacts> m_processes;
    bool m_scanned = false;
};

/// Whether the device `portName` leads to would open read-write now, from facts alone.
bool usableNow(const QString& portName, Holders& holders)
{
    // An open would take over a stale lock file, clear another holder's exclusive mode,
    // reset its line and raise its modem lines; for root nothing refuses it.
    const QString path = diag::devicePath(portName);
    const QString device = diag::resolvePath(path);
    const diag::FileFacts file = diag::fileFacts(device);
    if (!file.exists || !file.isCharDevice || !file.isTerminal)
        return false;
    if (::faccessat(AT_FDCWD, QFile::encodeName(device).constData(), R_OK | W_OK, AT_EACCESS) != 0)
        return false;
    const QList<diag::LockFacts> locks = diag::lockFiles(diag::deviceLockName(path));
    for (const diag::LockFacts& lock : locks)
        if (lock.pidAlive || !lock.removable)
            return false;
    return !holders.holdsAny(device);
}

} // namespace

SerialLine::SerialLine(QObject* parent) : QObject(parent), m_readPause(new QTimer(this))
{
    m_readPause->setSingleShot(true);
    m_readPause->setTimerType(Qt::PreciseTimer);
    connect(m_readPause, &QTimer::timeout, this, [this] {
        if (!m_handleDead)
            watchReads(true);
    });
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // A dead handle's later failures are no news.
        if (error == QSerialPort::NoError || m_handleDead)
            return;
        m_readError = QSerialPort::NoError;
        // A write that fails on a gone device would be retried without end.
        if (deviceGone())
            leaveDeadHandle();
        emit errorOccurred(error);
    });
}

SerialLine::~SerialLine()
{
    close();
}

bool SerialLine::canOpen(const QString& portName)
{
    Holders holders;
    return usableNow(portName, holders);
}

QStringList SerialLine::openablePorts(const QString& classRoot, const QString& devRoot)
{
    QStringList names;
    Holders holders;
    const QList<diag::PortInfo> ports = diag::sysfsPorts(classRoot, devRoot);
    for (const diag::PortInfo& port : ports)
        if (usableNow(port.path, holders))
            names.append(port.name);
    return names;
}

bool SerialLine::open(const QString& portName, int baudRate)
{
    close();
    m_lossNoticed = false;
    m_readError = QSerialPort::NoError;
    // The loss rule watches the name the user chose (a link that vanishes is a loss); the
    // serial library is handed the device itself, so that its lock file is the device's
    // whatever name it is reached by, and a second name of it is refused while it is open.
    m_location = diag::devicePath(portName);
    const QString device = m_location.isEmpty() ? m_location : diag::resolvePath(m_location);
    m_port.setPortName(device);
    m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // The port only writes: reading it would put the library's own watch on the device.
    if (!m_port.open(QIODevice::WriteOnly))
        return false;
    if (openReads(device))
        return true;
    const int failure = errno;
    m_port.close();
    m_readError = failure == EACCES || failure == EPERM || failure == EBUSY
                      ? QSerialPort::PermissionError
                  : failure == ENOENT || failure == ENODEV ? QSerialPort::DeviceNotFoundError
                                                           : QSerialPort::OpenError;
    m_readErrorText = systemText(failure);
    errno = failure;
    return false;
}

bool SerialLine::openReads(const QString& device)
{
    const int port = int(m_port.handle());
    // The exclusive mode that the port sets refuses every further open but root's; it is
    // lifted for this one open only, while this process holds the device's lock file.
    int exclusive = 0;
    const bool wasExclusive = ::ioctl(port, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (wasExclusive)
        ::ioctl(port, TIOCNXCL);
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int failure = errno;
    if (wasExclusive)
        ::ioctl(port, TIOCEXCL);
    // The name may have been given to another device in between.
    struct stat opened = {};
    struct stat configured = {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || ::fstat(port, &configured) != 0 ||
                    opened.st_rdev != configured.st_rdev)) {
        ::close(fd);
        errno = ENODEV;
        return false;
    }
    if (fd < 0) {
        errno = failure;
        return false;
    }
    m_readFd = fd;
    m_reads = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_reads, &QSocketNotifier::activated, this, &SerialLine::readDevice);
    return true;
}

void SerialLine::closeReads()
{
    m_readPause->stop();
    m_received.clear();
    m_heldWhileAnnouncing = false;
    m_handleDead = false;
    if (m_reads) {
        // A listener may close the line from inside the notifier's own signal.
        m_reads->setEnabled(false);
        m_reads->deleteLater();
        m_reads = nullptr;
    }
    if (m_readFd >= 0)
        ::close(m_readFd);
    m_readFd = -1;
}

qint64 SerialLine::takeFromDevice()
{
    m_block.resize(size_t(kReadBlock));
    ssize_t count = -1;
    do {
        count = ::read(m_readFd, m_block.data(), m_block.size());
    } while (count < 0 && errno == EINTR);
    if (count > 0)
        m_received.append(m_block.data(), int(count));
    return count;
}

void SerialLine::readDevice()
{
    if (m_readFd < 0 || m_handleDead)
        return;
    const qint64 count = takeFromDevice();
    if (count > 0) {
        // Not again while a listener runs (a modal loop in it): what comes meanwhile is
        // announced once it has returned, queued.
        if (m_announcing) {
            m_heldWhileAnnouncing = true;
            return;
        }
        m_announcing = true;
        emit readyRead();
        m_announcing = false;
        if (m_heldWhileAnnouncing) {
            m_heldWhileAnnouncing = false;
            scheduleReadIfPending();
        }
        return;
    }
    const int failure = count < 0 ? errno : 0;
    if (failure == EAGAIN || failure == EWOULDBLOCK)
        return;
    // The end of the file, or a failure. A dead handle stays readable for ever.
    if (deviceGone())
        leaveDeadHandle();
    m_readError = deviceFailure(failure) ? QSerialPort::ResourceError : QSerialPort::ReadError;
    m_readErrorText = failure != 0 ? systemText(failure) : QStringLiteral("end of file");
    emit errorOccurred(m_readError);
}

void SerialLine::leaveDeadHandle()
{
    if (m_handleDead)
        return;
    m_handleDead = true;
    m_readPause->stop();
    if (m_reads)
        m_reads->setEnabled(false);
    // Bytes the port still holds would have it retry writing them without end. Its flush
    // of the dead device fails, which is no news to tell.
    if (m_port.isOpen()) {
        const QSignalBlocker quiet(m_port);
        m_port.clear(QSerialPort::Output);
    }
}

void SerialLine::settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    if (m_readFd >= 0 && !m_handleDead) {
        // Until the time is up or a read fails; a failure is seen again by the next read
        // once the caller is back in its event loop.
        for (qint64 left = ms; left > 0; left = ms - clock.elapsed()) {
            pollfd probe{m_readFd, POLLIN, 0};
            const int ready = ::poll(&probe, 1, int(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || !(probe.revents & POLLIN) || takeFromDevice() <= 0)
                break;
        }
    }
    const qint64 left = ms - clock.elapsed();
    if (left > 0)
        QThread::msleep(static_cast<unsigned long>(left));
    scheduleReadIfPending();
}

void SerialLine::close()
{
    m_lossNoticed = false;
    // The port's close is the device's last: it restores the line and lets go of the lock.
    closeReads();
    if (!m_port.isOpen())
        return;
    m_port.clear(QSerialPort::AllDirections);
    m_port.close();
}

bool SerialLine::setBaudRate(int baudRate)
{
    if (!m_port.isOpen() || !m_port.setBaudRate(baudRate, QSerialPort::AllDirections))
        return false;
    m_port.clear(QSerialPort::AllDirections);
    m_received.clear();
    return true;
}

bool SerialLine::setDataTerminalReady(bool set)
{
    return m_port.isOpen() && m_port.setDataTerminalReady(set);
}

qint64 SerialLine::write(const QByteArray& bytes)
{
    if (!m_port.isOpen() || m_handleDead)
        return -1;
    return m_port.write(bytes);
}

QString SerialLine::errorString() const
{
    return m_readError != QSerialPort::NoError ? m_readErrorText : m_port.errorString();
}

QSerialPort::SerialPortError SerialLine::error() const
{
    return m_readError != QSerialPort::NoError ? m_readError : m_port.error();
}

qint64 SerialLine::bytesAvailable() const
{
    return m_received.size();
}

void SerialLine::feed(FrameAssembler& assembler)
{
    QByteArray chunk;
    chunk.swap(m_received);
    assembler.feed(chunk);
    // A listener may have closed the line, or found the device gone.
    if (chunk.size() >= kStreamingRead && m_readFd >= 0 && !m_handleDead) {
        watchReads(false);
        m_readPause->start(kReadPauseMs);
    }
    scheduleReadIfPending();
}

bool SerialLine::readsResting() const
{
    return m_readPause->isActive();
}

void SerialLine::watchReads(bool watch)
{
    // Unwatched, the bytes stay in the kernel until the pause ends.
    if (m_reads)
        m_reads->setEnabled(watch);
}

void SerialLine::scheduleReadIfPending()
{
    if (m_readQueued || bytesAvailable() <= 0)
        return;
    m_readQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_readQueued = false;
            if (bytesAvailable() > 0)
                emit readyRead();
        },
        Qt::QueuedConnection);
}

bool SerialLine::deviceGone() const
{
    if (!m_port.isOpen())
        return false;
    const int fd = m_readFd >= 0 ? m_readFd : int(m_port.handle());
    if (fd >= 0) {
        pollfd probe{fd, POLLIN, 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP))
            return true;
    }
    return !QFileInfo::exists(m_location);
}

SerialLine::Loss SerialLine::checkLoss()
{
    if (!deviceGone())
        return Loss::None;
    // The dead handles stay until the line is closed; only their reading ends.
    leaveDeadHandle();
    if (m_lossNoticed)
        return Loss::Known;
    m_lossNoticed = true;
    return Loss::New;
}
