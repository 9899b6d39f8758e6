#include "TargetTable.h"

#include "FrameCodec.h"
#include "LogStamp.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace {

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

} // namespace

QString TargetTable::timeText(const QDateTime& time)
{
    return logstamp::isoText(time.toMSecsSinceEpoch(), time.toLocalTime().offsetFromUtc());
}

QByteArray TargetTable::header() const
{
    return m_format == Format::Csv ? QByteArray("time,report,target,x_m,y_m,areas\n")
                                   : QByteArray();
}

void TargetTable::add(const QByteArray& frame, const QDateTime& time)
{
    const codec::Message message = codec::decode(frame);
    if (const auto* occupancy = std::get_if<codec::AreaOccupancy>(&message)) {
        m_areaBits = static_cast<unsigned char>(occupancy->flags);
        if (!m_pending.isEmpty() && !m_pending.last().ownAreaBits) {
            m_pending.last().areaBits = m_areaBits;
            m_pending.last().ownAreaBits = true;
        }
        return;
    }
    const auto* report = std::get_if<codec::TargetList>(&message);
    if (!report || full())
        return;
    ++m_reports;
    m_pending.append(Report{time, m_reports, report->points(), m_areaBits, false});
}

QList<QByteArray> TargetTable::endRead()
{
    QList<QByteArray> lines;
    for (const Report& report : std::as_const(m_pending)) {
        const QList<QPointF>& targets = report.targets;
        const QByteArray stamp = timeText(report.time).toUtf8();
        for (int i = 0; i < targets.size(); ++i) {
            const QPointF& target = targets.at(i);
            QByteArray line;
            if (m_format == Format::Csv) {
                line = stamp + ',' + QByteArray::number(report.number) + ',' +
                       QByteArray::number(i + 1) + ',' + metres(target.x()) + ',' +
                       metres(target.y()) + ',' +
                       (report.areaBits ? QByteArray::number(*report.areaBits) : QByteArray());
            } else {
                line =
                    "{\"time\":\"" + stamp + "\",\"report\":" + QByteArray::number(report.number) +
                    ",\"target\":" + QByteArray::number(i + 1) + ",\"x_m\":" + metres(target.x()) +
                    ",\"y_m\":" + metres(target.y()) + ",\"areas\":" +
                    (report.areaBits ? QByteArray::number(*report.areaBits) : QByteArray("null")) +
                    '}';
            }
            lines << line + '\n';
        }
    }
    m_pending.clear();
    return lines;
}

QByteArray TargetTable::gap(const QDateTime& start, const QDateTime& end,
                            const QString& reason) const
{
    return "{\"gap\":{\"start\":\"" + timeText(start).toUtf8() + "\",\"end\":\"" +
           timeText(end).toUtf8() + "\",\"reason\":" + jsonString(reason) + "}}\n";
}

QString TargetTable::gapNote(const QDateTime& start, const QDateTime& end, const QString& reason)
{
    return QStringLiteral("gap from %1 to %2: %3").arg(timeText(start), timeText(end), reason);
}
