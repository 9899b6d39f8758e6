#include "ToolLog.h"

#include "FrameCodec.h"

#include <optional>

namespace toollog {

namespace {

const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
const QByteArray kReceived = QByteArrayLiteral("RecvData:");
const QByteArray kOpened = QByteArrayLiteral("serial port:");
const QByteArray kOpenedOk = QByteArrayLiteral(", result:OK");

} // namespace

QList<Entry> parse(const QByteArray& text)
{
    QList<Entry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int stampEnd = line.indexOf("] ");
        if (!line.startsWith('[') || stampEnd < 0)
            continue;
        const QDateTime time =
            QDateTime::fromString(QString::fromLatin1(line.mid(1, stampEnd - 1)), kStampFormat);
        if (!time.isValid())
            continue;
        const QByteArray body = line.mid(stampEnd + 2);
        Entry entry;
        entry.time = time;
        if (body.startsWith(kReceived)) {
            const std::optional<QByteArray> bytes = codec::fromHexText(body.mid(kReceived.size()));
            if (!bytes || bytes->isEmpty())
                continue;
            entry.bytes = *bytes;
            entries << entry;
        } else if (body.startsWith(kOpened) && body.endsWith(kOpenedOk)) {
            entry.kind = Entry::Kind::Opened;
            entries << entry;
        }
    }
    return entries;
}

QByteArray stamp(const QDateTime& time)
{
    return '[' + time.toString(kStampFormat).toLatin1() + "] ";
}

QByteArray openedLine(const QDateTime& time, const QString& port, int baud)
{
    return stamp(time) +
           QStringLiteral("serial port:%1,Buadrate：%2, result:OK\n").arg(port).arg(baud).toUtf8();
}

QByteArray receivedLine(const QDateTime& time, const QByteArray& bytes)
{
    return stamp(time) + kReceived + codec::hexText(bytes) + '\n';
}

} // namespace toollog
