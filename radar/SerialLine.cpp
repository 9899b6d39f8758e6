#include "SerialLine.h"

#include "FrameAssembler.h"
#include "SystemFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

SerialLine::SerialLine(QObject* parent) : SerialLine(PortReader::Options(), parent) {}

SerialLine::SerialLine(const PortReader::Options& reading, QObject* parent)
    : QObject(parent), m_reader(reading), m_newsFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_newsFd >= 0) {
        m_news = new QSocketNotifier(m_newsFd, QSocketNotifier::Read, this);
        m_news->setEnabled(false);
        connect(m_news, &QSocketNotifier::activated, this, &SerialLine::takeReaderNews);
    }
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
    // The notifier goes before the descriptor it watches.
    delete m_news;
    if (m_newsFd >= 0)
        ::close(m_newsFd);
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
    if (startReader())
        return true;
    ::close(fd);
    m_readFd = -1;
    errno = EAGAIN;
    return false;
}

bool SerialLine::startReader()
{
    if (!m_news)
        return false;
    ++m_generation;
    // The reader shares nothing with this thread but what its own lock guards; the
    // descriptor only wakes this thread's event loop.
    const int news = m_newsFd;
    const bool started = m_reader.start(m_readFd, [news] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(news, &one, sizeof one);
    });
    m_news->setEnabled(started);
    return started;
}

void SerialLine::takeNews()
{
    std::uint64_t count = 0;
    while (::read(m_newsFd, &count, sizeof count) > 0) {
    }
}

void SerialLine::closeReads()
{
    // Joined before its descriptor closes: no read after this, and no notification of it
    // is taken for the next open's.
    m_reader.stop();
    m_reader.clear();
    m_reader.takeFailure();
    if (m_news) {
        m_news->setEnabled(false);
        takeNews();
    }
    ++m_generation;
    m_heldWhileAnnouncing = false;
    m_handleDead = false;
    if (m_readFd >= 0)
        ::close(m_readFd);
    m_readFd = -1;
}

void SerialLine::takeReaderNews()
{
    takeNews();
    const unsigned generation = m_generation;
    m_reader.acknowledge();
    announce();
    // A listener may have closed the line.
    if (generation != m_generation || m_readFd < 0 || m_handleDead)
        return;
    const PortReader::Failure failure = m_reader.takeFailure();
    if (!failure.happened)
        return;
    // The end of the file, or a failure. A dead handle stays readable for ever.
    if (failure.hungUp || deviceGone())
        leaveDeadHandle();
    m_readError =
        deviceFailure(failure.error) ? QSerialPort::ResourceError : QSerialPort::ReadError;
    m_readErrorText =
        failure.error != 0 ? systemText(failure.error) : QStringLiteral("end of file");
    emit errorOccurred(m_readError);
}

void SerialLine::announce()
{
    if (bytesAvailable() <= 0)
        return;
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
}

void SerialLine::leaveDeadHandle()
{
    if (m_handleDead)
        return;
    m_handleDead = true;
    // What it read before stays to be fed.
    m_reader.stop();
    // Bytes the port still holds would have it retry writing them without end. Its flush
    // of the dead device fails, which is no news to tell.
    if (m_port.isOpen()) {
        const QSignalBlocker quiet(m_port);
        m_port.clear(QSerialPort::Output);
    }
}

void SerialLine::settle(int ms)
{
    // The reader goes on meanwhile; its notification waits in the event queue.
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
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
    if (!m_port.isOpen())
        return false;
    // Stopped meanwhile, so that no byte read at the old rate follows.
    const bool reading = m_reader.running();
    m_reader.stop();
    const bool set = m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
    if (set) {
        m_port.clear(QSerialPort::AllDirections);
        m_reader.clear();
    }
    if (reading && !startReader()) {
        m_readError = QSerialPort::ResourceError;
        m_readErrorText = systemText(EAGAIN);
        return false;
    }
    return set;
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
    return qint64(m_reader.available());
}

void SerialLine::feed(FrameAssembler& assembler)
{
    const QByteArray chunk = m_reader.takeAll();
    if (!chunk.isEmpty())
        assembler.feed(chunk);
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
            announce();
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
