#pragma once

#include "FrameAssembler.h"
#include "ReportEvent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace report {

class SessionAccumulator;

/// Turns the tool's log lines (the window's log files, the companion's --log files and
/// --record files) into report events: "RecvData:" bytes joined into frames as the link joins
/// them, "SendData:" area commands, the port's open and loss lines. Lines without a stamp, and
/// data lines whose hex text does not read, are counted as unreadable; every other stamped
/// line is a log line the report does not look at.
class LogFeed : private FrameAssembler::Listener
{
public:
    explicit LogFeed(SessionAccumulator& sink);
    ~LogFeed() override;
    LogFeed(const LogFeed&) = delete;
    LogFeed& operator=(const LogFeed&) = delete;

    /// The log files of each input in reading order: a folder gives its "logfile_*.txt"
    /// files below it (day folders, then file numbers, in order), a file itself. False, with
    /// `error` naming the input, when an input does not exist.
    static bool expand(const QStringList& inputs, QList<QStringList>& files, QString& error);

    /// Reads the files through, in order (pieces of them on worker threads, their lines taken
    /// in order); false, with `error`, when one cannot be read. `progress`, when set, is told
    /// the bytes taken so far of these files now and then.
    bool feedFiles(const QStringList& paths, QString& error);
    /// `feedFiles` of one file.
    bool feedFile(const QString& path, QString& error);
    /// Stamped lines read so far.
    qint64 logLines() const { return m_logLines; }

    /// Told the bytes taken so far by `feedFiles`, after each piece.
    std::function<void(qint64)> progress;

private:
    enum class Body
    {
        Other,
        Received,
        Sent,
        Opened,
        Lost,
    };
    struct Piece;

    void take(const Piece& piece);
    void sent(const QByteArray& frame);
    void opened(const QString& port, int baud);
    void emitEvent(Event::Kind kind);

    void chunkReceived(const QByteArray&, const char*, int) override {}
    void frameStarted() override {}
    void frameIncomplete() override {}
    void frameComplete(const QByteArray& frame) override;
    void streamUnreadable() override;

    SessionAccumulator& m_sink;
    QByteArray m_buffer;
    FrameAssembler m_assembler;
    Event m_event;
    qint64 m_logLines = 0;
    int m_openBaud = 0;
    /// The local hour last converted, to spare a time-zone lookup per line.
    qint64 m_hourKey = -1;
    int m_hourOffset = 0;
};

} // namespace report
