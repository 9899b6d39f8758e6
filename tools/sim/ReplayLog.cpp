#include "ReplayLog.h"

#include "FrameCodec.h"

#include <QDateTime>
#include <QFile>
#include <QList>

#include <algorithm>
#include <optional>

namespace {

const QByteArray kRecvMarker = QByteArrayLiteral("] RecvData:");
const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

} // namespace

bool ReplayLog::load(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    parse(file.readAll());
    if (m_reads.isEmpty()) {
        error = QStringLiteral("%1 holds no \"RecvData:\" line").arg(path);
        return false;
    }
    return true;
}

void ReplayLog::parse(const QByteArray& text)
{
    m_reads.clear();
    std::optional<QDateTime> first;
    std::int64_t last = 0;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int marker = line.indexOf(kRecvMarker);
        if (!line.startsWith('[') || marker < 0)
            continue;
        QDateTime stamp =
            QDateTime::fromString(QString::fromLatin1(line.mid(1, marker - 1)), kStampFormat);
        stamp.setTimeSpec(Qt::UTC); // no daylight-saving jumps inside a recording
        const std::optional<QByteArray> bytes =
            codec::fromHexText(line.mid(marker + kRecvMarker.size()));
        if (!stamp.isValid() || !bytes || bytes->isEmpty())
            continue;
        if (!first)
            first = stamp;
        // A clock set back during the session must not make the replay wait or jump.
        last = std::max<std::int64_t>(last, first->msecsTo(stamp));
        m_reads.append(Read{last, *bytes});
    }
}
