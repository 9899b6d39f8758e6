#include "ModuleSession.h"

#include "FileLogger.h"
#include "FrameCodec.h"
#include "LinkLog.h"
#include "PortRelease.h"
#include "StderrSink.h"
#include "ToolLog.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>

namespace {

/// The reason of a loss; `rv7350 targets --follow` writes it into its gap rows.
const QString kDeviceGone = QStringLiteral("device went away");

} // namespace

ModuleSession::ModuleSession(LogOptions log, QObject* parent) : QObject(parent), m_log(log)
{
    if (m_log.file)
        FileLogger::instance().setEcho(m_log.verbose);
    connect(&m_line, &SerialLine::readyRead, this, [this] { m_line.feed(m_assembler); });
    connect(&m_line, &SerialLine::errorOccurred, this, &ModuleSession::onError);
}

ModuleSession::~ModuleSession()
{
    close();
}

bool ModuleSession::open(const QString& path, int baud, QString& error)
{
    close();
    m_failure.clear();
    m_path = path;
    m_baud = baud;
    errno = 0;
    const bool ok = m_line.open(path, baud);
    const int openErrno = errno;
    m_openFailure = ok ? diag::OpenAttempt() : diag::failedAttempt(path, m_line.error(), openErrno);
    logLine(linklog::openedText(path, baud, ok).toUtf8());
    if (!ok) {
        error = diag::openFailureText(m_openFailure);
        return false;
    }
    portrelease::hold(m_line.handle(), path);
    return true;
}

void ModuleSession::close()
{
    if (m_line.isOpen())
        portrelease::drop(m_line.handle());
    m_line.close();
    m_assembler.clear();
}

bool ModuleSession::setBaud(int baud)
{
    m_baud = baud;
    if (!m_line.setBaudRate(baud))
        return false;
    m_assembler.clear();
    return true;
}

bool ModuleSession::send(std::uint8_t code, const QByteArray& payload)
{
    const QByteArray frame = codec::buildFrame(code, payload);
    logLine(linklog::sentText(frame));
    if (failed())
        return false;
    if (!m_line.isOpen()) {
        fail(QStringLiteral("the port is not open"));
        return false;
    }
    // A write to a vanished device is only taken into the port's buffer and lost there.
    if (m_line.deviceGone()) {
        fail(kDeviceGone);
        return false;
    }
    if (m_line.write(frame) != frame.size()) {
        fail(QStringLiteral("write failed: %1").arg(m_line.errorString()));
        return false;
    }
    return true;
}

std::optional<codec::Message>
ModuleSession::waitForMessage(int timeoutMs,
                              const std::function<bool(const codec::Message&)>& accept)
{
    std::optional<codec::Message> answer;
    if (failed() || !m_line.isOpen())
        return answer;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection onFrame =
        connect(this, &ModuleSession::frameReceived, &loop, [&](const QByteArray& frame) {
            if (answer)
                return;
            codec::Message message = codec::decode(frame);
            if (!accept(message))
                return;
            answer = std::move(message);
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

void ModuleSession::chunkReceived(const QByteArray& chunk, const char*, int)
{
    if (chunk.isEmpty())
        return;
    m_chunkTime = QDateTime::currentDateTime();
    logLine(linklog::receivedText(chunk));
    emit received(chunk, m_chunkTime);
}

void ModuleSession::frameComplete(const QByteArray& frame)
{
    if (codec::verifyFrame(frame))
        emit frameReceived(frame, m_chunkTime);
}

void ModuleSession::streamUnreadable()
{
    logLine(linklog::unreadableText());
    emit unreadable();
}

void ModuleSession::onError(QSerialPort::SerialPortError error)
{
    if (!m_line.isOpen())
        return;
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::PermissionError:
    case QSerialPort::WriteError:
        break;
    default:
        return;
    }
    if (m_line.checkLoss() != SerialLine::Loss::None)
        fail(kDeviceGone);
    else if (error == QSerialPort::WriteError)
        fail(QStringLiteral("write failed: %1").arg(m_line.errorString()));
}

void ModuleSession::fail(const QString& reason)
{
    if (failed())
        return;
    m_failure = reason;
    if (reason == kDeviceGone)
        logLine(linklog::disconnectedText());
    // Closed at once: the dead handle would otherwise report errors without end.
    close();
    emit lost(reason);
}

void ModuleSession::logLine(const QByteArray& text)
{
    if (m_log.file) {
        FileLogger::instance().writeLine(text);
    } else if (m_log.verbose) {
        // Through the window's echo: a reader of standard error that stalls must not stop
        // the port being read, nor the run's end.
        const QByteArray line = toollog::stamp(QDateTime::currentDateTime()) + text + '\n';
        StderrSink::instance().write(line.constData(), static_cast<std::size_t>(line.size()));
    }
}
