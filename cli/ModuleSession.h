#pragma once

#include "FrameAssembler.h"
#include "FrameCodec.h"
#include "SerialLine.h"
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
#include <type_traits>

/// The command-line companion's link to one module: the shared serial line, frames joined
/// by the link's own assembler, commands sent with the shared codec, and bounded waits for
/// the answer. The frame log (the link's "SendData:"/"RecvData:" lines) goes to the file
/// log only when asked for, and to standard error only when verbose.
///
/// A port failure (a write that the port refuses or a device that has gone away) closes the
/// port and is remembered until the next `open`: `failure` says what happened, `send`
/// refuses and `waitFor` returns at once, so a command can tell it from a silent module.
class ModuleSession : public QObject, private FrameAssembler::Listener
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
    bool isOpen() const { return m_line.isOpen(); }
    /// Sets another rate on the open port and drops everything received so far.
    bool setBaud(int baud);
    int baud() const { return m_baud; }
    QString path() const { return m_path; }

    /// Builds, logs and writes one frame; true when the port took all of it. A closed or
    /// failed port, or a device that is gone, refuses it as a port failure.
    bool send(std::uint8_t code, const QByteArray& payload);
    /// Runs the event loop until a frame decodes to an `Answer` (one of codec::Message's
    /// alternatives) that `accept`, when given, takes, the port fails, or `timeoutMs` has
    /// passed. Returns at once on a port that has failed already.
    template <typename Answer>
    std::optional<Answer> waitFor(int timeoutMs,
                                  const std::function<bool(const Answer&)>& accept = {})
    {
        // A target list refers to its frame, which is gone once the wait returns; reports
        // are taken from frameReceived instead.
        static_assert(!std::is_same_v<Answer, codec::TargetList>, "not an answer");
        const std::optional<codec::Message> message =
            waitForMessage(timeoutMs, [&accept](const codec::Message& m) {
                const Answer* answer = std::get_if<Answer>(&m);
                return answer && (!accept || accept(*answer));
            });
        if (!message)
            return std::nullopt;
        return std::get<Answer>(*message);
    }

    /// Whether the port has failed since it was opened.
    bool failed() const { return !m_failure.isEmpty(); }
    /// What made the port fail ("device went away", or the port's reason for a refused
    /// write); empty while it works.
    QString failure() const { return m_failure; }

signals:
    /// The bytes of one read, as they came.
    void received(const QByteArray& bytes, const QDateTime& time);
    /// One complete frame with a valid checksum.
    void frameReceived(const QByteArray& frame, const QDateTime& time);
    /// More than 128 bytes arrived that do not form frames: most likely a wrong baud rate.
    void unreadable();
    /// The port failed (see `failure`) and is closed. Told once per open.
    void lost(const QString& reason);

private:
    /// `waitFor` for any decoded frame that `accept` takes.
    std::optional<codec::Message>
    waitForMessage(int timeoutMs, const std::function<bool(const codec::Message&)>& accept);
    void onError(QSerialPort::SerialPortError error);
    void fail(const QString& reason);
    void logLine(const QByteArray& text);

    void chunkReceived(const QByteArray& chunk, const char*, int) override;
    void frameStarted() override {}
    void frameIncomplete() override {}
    void frameComplete(const QByteArray& frame) override;
    void streamUnreadable() override;

    LogOptions m_log;
    SerialLine m_line;
    /// Declared before the assembler, which keeps a reference to it.
    QByteArray m_buffer;
    FrameAssembler m_assembler{m_buffer, *this};
    /// When the chunk being handled was read.
    QDateTime m_chunkTime;
    QString m_path;
    int m_baud = 0;
    QString m_failure;
    diag::OpenAttempt m_openFailure;
};
