#pragma once

// The tool's file-log lines that carry received bytes: read back for log2csv, written by
// --record in the same form so that the simulator's --replay and log2csv both take them.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace toollog {

struct Entry
{
    enum class Kind
    {
        /// "serial port:..., result:OK": the link opened the port and dropped what it held.
        Opened,
        /// "RecvData:HEX": the bytes of one read.
        Received,
    };
    Kind kind = Kind::Received;
    QDateTime time;
    QByteArray bytes;
};

/// The open and receive lines of a log's text, in order; other lines, and lines whose
/// stamp or hex text does not read, are skipped.
QList<Entry> parse(const QByteArray& text);

/// "[yyyy-MM-dd HH:mm:ss.zzz] " for `time`.
QByteArray stamp(const QDateTime& time);
/// The line the link logs when it has opened `port` at `baud`, stamped, LF included.
QByteArray openedLine(const QDateTime& time, const QString& port, int baud);
/// The line the link logs for the bytes of one read, stamped, LF included.
QByteArray receivedLine(const QDateTime& time, const QByteArray& bytes);

} // namespace toollog
