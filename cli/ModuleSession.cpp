#include "ModuleSession.h"

#include "FileLogger.h"
#include "FrameCodec.h"
#include "PortRelease.h"
#include "ToolLog.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <poll.h>

ModuleSession::ModuleSession(LogOptions log, QObject* parent) : QObject(parent), m_log(log)
{
    if (m_log.file)
        FileLogger::instance().setEcho(m_log.verbose);
    connect(&m_port, &QSerialPort::readyRead, this, &ModuleSession::readData);
    connect(&m_port, &QSerialPort::errorOccurred, this, &ModuleSession::onError);
}

ModuleSession::~ModuleSession()
{
    close();
}

bool ModuleSession::open(const QString& path, int baud, QString& error)
{
    close();
    m_path = path;
    m_baud = baud;
    m_port.setPortName(path);
    m_port.setBaudRate(baud, QSerialPort::AllDirections);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    errno = 0;
    const bool ok = m_port.open(QIODevice::ReadWrite);
    m_openFailure = {ok ? QSerialPort::NoError : m_port.error(), ok ? 0 : errno};
    logLine(QStringLiteral("serial port:%1,Buadrate：%2, result:%3")
                .arg(path)
                .arg(baud)
                .arg(ok ? QStringLiteral("OK") : QStringLiteral("NG"))
                .toUtf8());
    if (!ok) {
        error = diag::openFailureText(m_openFailure.error, m_openFailure.systemErrno);
        return false;
    }
    portrelease::hold(m_port.handle(), path);
    m_collector.clear();
    return true;
}

void ModuleSession::close()
{
    if (m_port.isOpen()) {
        portrelease::drop(m_port.handle());
        m_port.clear(QSerialPort::AllDirections);
        m_port.close();
    }
    m_collector.clear();
}

bool ModuleSession::setBaud(int baud)
{
    m_baud = baud;
    if (!m_port.setBaudRate(baud, QSerialPort::AllDirections))
        return false;
    m_port.clear(QSerialPort::AllDirections);
    m_collector.clear();
    return true;
}

bool ModuleSession::send(std::uint8_t code, const QByteArray& payload)
{
    const QByteArray frame = codec::buildFrame(code, payload);
    logLine("SendData:" + codec::hexText(frame));
    return m_port.isOpen() && m_port.write(frame) == frame.size();
}

std::optional<QByteArray>
ModuleSession::waitFor(std::uint8_t code, int timeoutMs,
                       const std::function<bool(const QByteArray&)>& accept)
{
    std::optional<QByteArray> answer;
    if (!m_port.isOpen())
        return answer;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection onFrame =
        connect(this, &ModuleSession::frameReceived, &loop, [&](const QByteArray& frame) {
            if (answer || static_cast<std::uint8_t>(codec::functionCode(frame)) != code)
                return;
            if (accept && !accept(frame))
                return;
            answer = frame;
            loop.quit();
        });
    const QMetaObject::Connection onLost =
        connect(this, &ModuleSession::lost, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    loop.exec();
    disconnect(onFrame);
    disconnect(onLost);
    return answer;
}

void ModuleSession::readData()
{
    const QByteArray bytes = m_port.readAll();
    if (bytes.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    logLine("RecvData:" + codec::hexText(bytes));
    emit received(bytes, now);
    const FrameCollector::Result result = m_collector.feed(bytes);
    for (const QByteArray& frame : result.frames) {
        if (codec::verifyFrame(frame))
            emit frameReceived(frame, now);
        if (!m_port.isOpen())
            return; // a receiver closed the port
    }
    if (result.overrun) {
        logLine("baudrate error!");
        emit unreadable();
    }
}

void ModuleSession::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::PermissionError && error != QSerialPort::WriteError)
        return;
    if (!m_port.isOpen() || !deviceGone())
        return;
    logLine("comm disconnected...");
    // Closed at once: the dead handle would otherwise report errors without end.
    portrelease::drop(m_port.handle());
    m_port.close();
    m_collector.clear();
    emit lost(QStringLiteral("device went away"));
}

bool ModuleSession::deviceGone() const
{
    const int fd = m_port.handle();
    if (fd >= 0) {
        pollfd probe{fd, POLLIN, 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return true;
    }
    return !QFileInfo::exists(m_path);
}

void ModuleSession::logLine(const QByteArray& text)
{
    if (m_log.file) {
        FileLogger::instance().writeLine(text);
    } else if (m_log.verbose) {
        const QByteArray line = toollog::stamp(QDateTime::currentDateTime()) + text + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    }
}
