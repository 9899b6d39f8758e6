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

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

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
        if (m_port.isOpen() && !m_lossNoticed)
            watchReads(true);
    });
    connect(&m_port, &QSerialPort::readyRead, this, &SerialLine::readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError)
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
    // The loss rule watches the name the user chose (a link that vanishes is a loss); the
    // serial library is handed the device itself, so that its lock file is the device's
    // whatever name it is reached by, and a second name of it is refused while it is open.
    m_location = diag::devicePath(portName);
    m_port.setPortName(m_location.isEmpty() ? m_location : diag::resolvePath(m_location));
    m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    return m_port.open(QIODevice::ReadWrite);
}

void SerialLine::settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    if (m_port.isOpen()) {
        const QSignalBlocker quiet(m_port);
        // Until the time is up or the port fails; a failure is signalled again by the next
        // read once the caller is back in its event loop.
        while (clock.elapsed() < ms && m_port.waitForReadyRead(int(ms - clock.elapsed()))) {
        }
        if (m_port.error() == QSerialPort::TimeoutError)
            m_port.clearError();
    }
    const qint64 left = ms - clock.elapsed();
    if (left > 0)
        QThread::msleep(static_cast<unsigned long>(left));
    scheduleReadIfPending();
}

void SerialLine::close()
{
    m_lossNoticed = false;
    m_readPause->stop();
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
    return true;
}

bool SerialLine::setDataTerminalReady(bool set)
{
    return m_port.isOpen() && m_port.setDataTerminalReady(set);
}

qint64 SerialLine::write(const QByteArray& bytes)
{
    if (!m_port.isOpen())
        return -1;
    return m_port.write(bytes);
}

qint64 SerialLine::bytesAvailable() const
{
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

void SerialLine::feed(FrameAssembler& assembler)
{
    const QByteArray chunk = m_port.isOpen() ? m_port.readAll() : QByteArray();
    assembler.feed(chunk);
    // A listener may have closed the line, or found the device gone.
    if (chunk.size() >= kStreamingRead && m_port.isOpen() && !m_lossNoticed) {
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
    // The port reads the device when its read notifier fires and re-arms it when its buffer
    // is read; resting it keeps the bytes in the kernel until the pause ends.
    const QList<QSocketNotifier*> notifiers = m_port.findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(watch);
    }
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
    const int fd = m_port.handle();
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
    // The port keeps its dead handle until it is closed; only its notifiers are stopped.
    const QList<QSocketNotifier*> notifiers = m_port.findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers)
        notifier->setEnabled(false);
    if (m_lossNoticed)
        return Loss::Known;
    m_lossNoticed = true;
    return Loss::New;
}
