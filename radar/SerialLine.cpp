#include "SerialLine.h"

#include "FrameAssembler.h"
#include "SystemFacts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool opensNow(QSerialPort& probe)
{
    if (!probe.open(QIODevice::ReadWrite))
        return false;
    probe.close();
    return true;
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
    // Told without opening: an open would take over a stale lock file, clear another
    // holder's exclusive mode and raise the modem lines of a device that may be another
    // program's by now (a pseudo-terminal's number is soon given again).
    const QString path = diag::devicePath(portName);
    const QString device = diag::resolvePath(path);
    const diag::FileFacts file = diag::fileFacts(device);
    if (!file.exists || !file.isCharDevice || !file.isTerminal)
        return false;
    if (::faccessat(AT_FDCWD, QFile::encodeName(device).constData(), R_OK | W_OK, AT_EACCESS) != 0)
        return false;
    // The serial library's lock under the name it would be opened by.
    const QList<diag::LockFacts> locks = diag::lockFiles(diag::lockNameFor(path));
    for (const diag::LockFacts& lock : locks)
        if (lock.pidAlive || !lock.removable)
            return false;
    return true;
}

QStringList SerialLine::openablePorts()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        QSerialPort probe;
        probe.setPort(info);
        if (opensNow(probe))
            names.append(probe.portName());
    }
    return names;
}

bool SerialLine::open(const QString& portName, int baudRate)
{
    close();
    m_lossNoticed = false;
    m_location = diag::devicePath(portName);
    m_port.setPortName(portName);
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
