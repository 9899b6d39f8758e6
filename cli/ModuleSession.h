#pragma once

#include "FrameCollector.h"
#include "OpenError.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

/// The command-line companion's link to one module: a serial port, frames joined as the
/// radar link joins them, commands sent with the shared codec, and bounded waits for the
/// answer. The frame log (the link's "SendData:"/"RecvData:" lines) goes to the file log
/// only when asked for, and to standard error only when verbose.
class ModuleSession : public QObject
{
    Q_OBJECT

public:
    struct LogOptions
    {
        /// Write the frame log through the process-wide logger (its log tree).
        bool file = false;
        /// Echo every frame-log line on standard error.
        bool verbose = false;
    };

    explicit ModuleSession(LogOptions log, QObject* parent = nullptr);
    ~ModuleSession() override;

    /// Opens `path` read-write at `baud`, 8N1, no flow control. On failure `error` says what
    /// happened (diag::openFailureText), and `openFailure` holds the error kind and errno.
    bool open(const QString& path, int baud, QString& error);
    /// How the last open failed; NoError after one that succeeded.
    diag::OpenAttempt openFailure() const { return m_openFailure; }
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    /// Sets another rate on the open port and drops everything received so far.
    bool setBaud(int baud);
    int baud() const { return m_baud; }
    QString path() const { return m_path; }

    /// Builds, logs and writes one frame; true when the port took all of it.
    bool send(std::uint8_t code, const QByteArray& payload);
    /// Runs the event loop until a valid frame with `code` (and, when given, accepted by
    /// `accept`) arrives, the port is lost, or `timeoutMs` has passed.
    std::optional<QByteArray> waitFor(std::uint8_t code, int timeoutMs,
                                      const std::function<bool(const QByteArray&)>& accept = {});

signals:
    /// The bytes of one read, as they came.
    void received(const QByteArray& bytes, const QDateTime& time);
    /// One complete frame with a valid checksum.
    void frameReceived(const QByteArray& frame, const QDateTime& time);
    /// More than 128 bytes arrived that do not form frames: most likely a wrong baud rate.
    void unreadable();
    /// The device has gone away; the port is closed. Reported once per loss.
    void lost(const QString& reason);

private:
    void readData();
    void onError(QSerialPort::SerialPortError error);
    bool deviceGone() const;
    void logLine(const QByteArray& text);

    LogOptions m_log;
    QSerialPort m_port;
    FrameCollector m_collector;
    QString m_path;
    int m_baud = 0;
    diag::OpenAttempt m_openFailure;
};
