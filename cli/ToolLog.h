#pragma once

// The lines --record writes, in the link's own grammar, so that the simulator's --replay
// and log2csv both take them.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace toollog {

/// "[yyyy-MM-dd HH:mm:ss.zzz] " for `time`.
QByteArray stamp(const QDateTime& time);
/// The line the link logs when it has opened `port` at `baud`, stamped, LF included.
QByteArray openedLine(const QDateTime& time, const QString& port, int baud);
/// The line the link logs for the bytes of one read, stamped, LF included.
QByteArray receivedLine(const QDateTime& time, const QByteArray& bytes);
/// The line the link logs when the port is lost ("comm disconnected..."), stamped, LF
/// included: a reader of the recording counts the loss before the reopen that may follow.
QByteArray lostLine(const QDateTime& time);

} // namespace toollog
