#include "ToolLog.h"

#include "LinkLog.h"
#include "LogStamp.h"

namespace toollog {

QByteArray stamp(const QDateTime& time)
{
    return logstamp::stamp(time);
}

QByteArray openedLine(const QDateTime& time, const QString& port, int baud)
{
    return stamp(time) + linklog::openedText(port, baud, true).toUtf8() + '\n';
}

QByteArray receivedLine(const QDateTime& time, const QByteArray& bytes)
{
    return stamp(time) + linklog::receivedText(bytes) + '\n';
}

QByteArray lostLine(const QDateTime& time)
{
    return stamp(time) + linklog::disconnectedText() + '\n';
}

} // namespace toollog
