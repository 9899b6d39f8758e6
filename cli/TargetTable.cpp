#include "TargetTable.h"

#include "FrameCodec.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

QByteArray metres(double value)
{
    return QByteArray::number(value, 'f', 1);
}

/// JSON text of a string, quotes included.
QByteArray jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
        return text.toUtf8();
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

} // namespace

QString TargetTable::timeText(const QDateTime& time)
{
    return time.toString(kTimeFormat);
}

QByteArray TargetTable::header() const
{
    return m_format == Format::Csv ? QByteArray("time,report,target,x,y,areas\n") : QByteArray();
}

QList<QByteArray> TargetTable::frame(const QByteArray& frame, const QDateTime& time)
{
    QList<QByteArray> lines;
    if (frame.size() < codec::kFrameOverhead - 1 || !codec::verifyFrame(frame))
        return lines;
    const int code = codec::functionCode(frame);
    if (code == codec::TargetAreaReport) {
        m_areaBits = static_cast<unsigned char>(codec::decodeTargetAreaFlags(frame));
        return lines;
    }
    if (code != codec::TargetReport)
        return lines;
    ++m_reports;
    const QList<QPointF> targets = codec::decodeTargets(frame);
    const QByteArray stamp = timeText(time).toUtf8();
    for (int i = 0; i < targets.size(); ++i) {
        const QPointF& target = targets.at(i);
        QByteArray line;
        if (m_format == Format::Csv) {
            line = stamp + ',' + QByteArray::number(m_reports) + ',' + QByteArray::number(i + 1) +
                   ',' + metres(target.x()) + ',' + metres(target.y()) + ',' +
                   (m_areaBits ? QByteArray::number(*m_areaBits) : QByteArray());
        } else {
            line = "{\"time\":\"" + stamp + "\",\"report\":" + QByteArray::number(m_reports) +
                   ",\"target\":" + QByteArray::number(i + 1) + ",\"x\":" + metres(target.x()) +
                   ",\"y\":" + metres(target.y()) + ",\"areas\":" +
                   (m_areaBits ? QByteArray::number(*m_areaBits) : QByteArray("null")) + '}';
        }
        lines << line + '\n';
    }
    return lines;
}

QByteArray TargetTable::gap(const QDateTime& start, const QDateTime& end,
                            const QString& reason) const
{
    const QByteArray from = timeText(start).toUtf8();
    const QByteArray to = timeText(end).toUtf8();
    if (m_format == Format::Csv)
        return "#gap," + from + ',' + to + ',' + csvField(reason) + '\n';
    return "{\"gap\":{\"start\":\"" + from + "\",\"end\":\"" + to +
           "\",\"reason\":" + jsonString(reason) + "}}\n";
}
