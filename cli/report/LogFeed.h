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
#include <memory>
#include <vector>

namespace report {

class SessionAccumulator;

/// Turns the tool's log lines (the window's log files, the companion's --log files and
/// --record files), as the log reader reads and sorts them, into report events: "RecvData:"
/// bytes joined into frames as the link joins them, "SendData:" area and baud commands, the
/// port's open and loss lines. Lines the reader cannot read are counted as unreadable; every
/// other stamped line is a log line the report does not look at.
///
/// Several inputs are read side by side and taken in the order of their stamps, so that
/// inputs given out of order, or overlapping in time, make one session. A frame (or open,
/// loss, command) that two inputs both hold, with the same bytes, in the same order and
/// stamped within kSameFrameMs of each other, is one frame: the later copy is left out and
/// the frame counted once as shared, however many inputs hold it.
///
/// Inputs are taken in the order of a key that a stamp far ahead of the lines after it (a
/// corrupted stamp) does not move, and that a clock set back moves back a few lines early
/// in every input alike: so copies of one line in several inputs are taken close together
/// even where the stamps jump ahead and back, and the window of recent items stays small.
class LogFeed
{
public:
    static constexpr qint64 kSameFrameMs = 50;

    explicit LogFeed(SessionAccumulator& sink);
    ~LogFeed();
    LogFeed(const LogFeed&) = delete;
    LogFeed& operator=(const LogFeed&) = delete;

    /// Reads the inputs (log folders, day folders, files) through, pieces of them on worker
    /// threads. False, with `error` naming the input, when one is missing, cannot be read or
    /// holds no log lines.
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
    /// Received frames left out because another input held them too.
    qint64 sharedFrames() const { return m_sharedFrames; }

    /// Told the bytes taken so far, and the bytes of all files, after each piece.
    std::function<void(qint64 done, qint64 total)> progress;

private:
    struct Input;
    /// One thing an input told, as far as telling it twice is concerned.
    struct Seen
    {
        quint64 hash = 0;
        qint64 msecs = 0;
        /// The input's merge key when it was told: what the window is cut by.
        qint64 key = 0;
        qint64 order = 0;
        /// Left out as a copy of what another input told.
        bool copy = false;
        /// Already counted as a frame found in more than one input.
        bool counted = false;
    };

    bool fetch(Input& input);
    void take(Input& input, const linklog::Batch::Record& record);
    void counts(const linklog::Batch& batch);
    /// Whether another input told the same thing already; remembers it for the others.
    bool told(Input& input, char tag, const char* bytes, int size);
    void sent(Input& input, const QByteArray& frame);
    void opened(Input& input, const QString& port, int baud);
    void frameComplete(Input& input, const QByteArray& frame);
    void streamUnreadable(Input& input);
    void emitEvent(Event::Kind kind);

    SessionAccumulator& m_sink;
    std::vector<std::unique_ptr<Input>> m_inputs;
    Event m_event;
    qint64 m_logLines = 0;
    qint64 m_sharedFrames = 0;
    qint64 m_done = 0;
    qint64 m_total = 0;
    /// The rate of the last baud command sent, in whichever input.
    int m_commandedBaud = 0;
    TimeWindow m_window;
    qint64 m_linesOutside = 0;
    qint64 m_seenFirst = std::numeric_limits<qint64>::max();
    qint64 m_seenLast = std::numeric_limits<qint64>::min();
};

} // namespace report
