#pragma once

#include "FrameAssembler.h"
#include "LogReader.h"
#include "ReportEvent.h"
#include "TimeWindow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>

namespace report {

class SessionAccumulator;

/// Turns the tool's log lines (the window's log files, the companion's --log files and
/// --record files), as the log reader reads and sorts them, into report events: "RecvData:"
/// bytes joined into frames as the link joins them, "SendData:" area commands, the port's
/// open and loss lines. Lines the reader cannot read are counted as unreadable; every other
/// stamped line is a log line the report does not look at.
class LogFeed : private FrameAssembler::Listener
{
public:
    explicit LogFeed(SessionAccumulator& sink);
    ~LogFeed() override;
    LogFeed(const LogFeed&) = delete;
    LogFeed& operator=(const LogFeed&) = delete;

    /// Reads the inputs (log folders, day folders, files) through, in order, pieces of them
    /// on worker threads. False, with `error` naming the input, when one is missing, cannot
    /// be read or holds no log lines.
    bool feed(const QStringList& inputs, QString& error);
    /// Stamped lines read so far, those whose data do not read included.
    qint64 logLines() const { return m_logLines; }
    /// Keeps only the lines stamped within `window`, before any is made an event; the rest
    /// are counted.
    void setWindow(const TimeWindow& window) { m_window = window; }
    /// Lines of the kinds the report reads that lie outside the window.
    qint64 linesOutside() const { return m_linesOutside; }
    /// The earliest and the latest stamp of those lines, inside the window or not.
    bool sawStamps() const { return m_seenFirst <= m_seenLast; }
    qint64 seenFirst() const { return m_seenFirst; }
    qint64 seenLast() const { return m_seenLast; }

    /// Told the bytes taken so far, and the bytes of all files, after each piece.
    std::function<void(qint64 done, qint64 total)> progress;

private:
    void take(const linklog::Batch& batch);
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
    TimeWindow m_window;
    qint64 m_linesOutside = 0;
    qint64 m_seenFirst = std::numeric_limits<qint64>::max();
    qint64 m_seenLast = std::numeric_limits<qint64>::min();
};

} // namespace report
