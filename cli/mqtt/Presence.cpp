#include "Presence.h"

#include "LogStamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <utility>

namespace mqtt {

namespace {

constexpr int kStateQos = 1;
constexpr int kTargetsQos = 0;
constexpr char kOn[] = "ON";
constexpr char kOff[] = "OFF";
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
constexpr char kModel[] = "RV7350";
constexpr char kDevicePrefix[] = "/dev/";
constexpr double kMsPerSecond = 1000.0;

/// Metres as the module knows them (tenths), without the noise of the 0.1 factor.
double tenths(double metres)
{
    return std::round(metres * 10) / 10;
}

QJsonObject point(const QPointF& p)
{
    return QJsonObject{{QStringLiteral("x_m"), tenths(p.x())},
                       {QStringLiteral("y_m"), tenths(p.y())}};
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool allowedInId(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
           c == QLatin1Char('-');
}

} // namespace

QString nodeId(const QString& text)
{
    QString id;
    id.reserve(text.size());
    for (const QChar c : text)
        id += allowedInId(c) ? c.toLower() : QLatin1Char('_');
    return id;
}

QString moduleId(const diag::PortEntry& entry, const QString& typedPath, const QString& override)
{
    if (!override.isEmpty())
        return nodeId(override);
    if (!entry.info.serialNumber.isEmpty())
        return nodeId(entry.info.serialNumber);
    QString path = typedPath;
    if (path.startsWith(QLatin1String(kDevicePrefix)))
        path = path.mid(int(sizeof kDevicePrefix) - 1);
    return nodeId(path);
}

Presence::Presence(PresenceOptions options) : m_options(std::move(options)) {}

QString Presence::topic(const QString& tail) const
{
    return QStringLiteral("%1/%2/%3").arg(m_options.prefix, m_options.id, tail);
}

QString Presence::availabilityTopic() const
{
    return topic(QStringLiteral("availability"));
}

Publication Presence::offline() const
{
    return {availabilityTopic(), kOffline, kStateQos, true};
}

qint64 Presence::intervalMs() const
{
    return static_cast<qint64>(std::ceil(kMsPerSecond / m_options.rateHz));
}

QList<Publication> Presence::feed(const codec::Message& message, const QDateTime& time,
                                  qint64 nowMs)
{
    return std::visit(codec::Overloaded{
                          [&](const codec::AreaAnswer& answer) {
                              for (int k = 0; k < facts::kAreaCount; ++k) {
                                  const codec::AreaAnswerRecord& record = answer.areas[k];
                                  m_areas[k].type = record.type;
                                  m_areas[k].from = record.rect.topLeft();
                                  m_areas[k].to = record.rect.bottomRight();
                              }
                              m_areasKnown = true;
                              m_readBackWanted = false;
                              return areasChanged();
                          },
                          // Answers to someone's set or cancel: the type and status change now, the
                          // corners come with the next read-back.
                          [&](const codec::SetAreaAnswer& answer) {
                              if (!answer.ok || answer.index < 0 ||
                                  answer.index >= facts::kAreaCount || !m_areasKnown)
                                  return QList<Publication>();
                              m_areas[answer.index].type = answer.type;
                              m_readBackWanted = true;
                              return areasChanged();
                          },
                          [&](const codec::CancelAreaAnswer& answer) {
                              if (!answer.ok || answer.index < 0 ||
                                  answer.index >= facts::kAreaCount || !m_areasKnown)
                                  return QList<Publication>();
                              m_areas[answer.index].type = facts::kReportedTypeOff;
                              return areasChanged();
                          },
                          [&](const codec::CancelAllAnswer& answer) {
                              if (!answer.ok || !m_areasKnown)
                                  return QList<Publication>();
                              for (Area& area : m_areas)
                                  area.type = facts::kReportedTypeOff;
                              return areasChanged();
                          },
                          [&](const codec::AreaOccupancy& report) {
                              QList<Publication> out = becomeOnline();
                              return out + occupancy(report.flags);
                          },
                          [&](const codec::TargetList& targets) {
                              QList<Publication> out = becomeOnline();
                              return out + targetsReport(targets, time, nowMs);
                          },
                          [](const auto&) { return QList<Publication>(); },
                      },
                      message);
}

QList<Publication> Presence::becomeOnline()
{
    QList<Publication> out;
    if (m_online)
        return out;
    m_online = true;
    out << Publication{availabilityTopic(), kOnline, kStateQos, true};
    return out;
}

QList<Publication> Presence::portLost()
{
    m_areasKnown = false;
    m_flags.reset();
    m_heldTargets.reset();
    if (!m_online)
        return {};
    m_online = false;
    return {offline()};
}

QList<Publication> Presence::areasChanged()
{
    QList<Publication> out;
    if (m_options.discovery && !m_fixedConfigsSent) {
        m_fixedConfigsSent = true;
        out << discoveryConfig(QStringLiteral("binary_sensor"), QStringLiteral("room"),
                               binarySensorConfig(QStringLiteral("Room"), QStringLiteral("room"),
                                                  topic(QStringLiteral("occupied"))))
            << discoveryConfig(QStringLiteral("sensor"), QStringLiteral("count"),
                               countSensorConfig());
    }
    for (int k = 0; k < facts::kAreaCount; ++k) {
        const bool counts = m_areas[k].counts();
        const QString object = QStringLiteral("area%1").arg(k + 1);
        if (m_options.discovery && m_configSent[k] != counts) {
            m_configSent[k] = counts;
            const QString stateTopic = topic(QStringLiteral("area/%1/occupied").arg(k + 1));
            out << discoveryConfig(QStringLiteral("binary_sensor"), object,
                                   counts ? binarySensorConfig(QStringLiteral("Area %1").arg(k + 1),
                                                               object, stateTopic)
                                          : QByteArray());
        }
        // The retained state of an area that no longer counts would outlive it on the broker.
        if (!counts && m_areaSaid[k].has_value()) {
            m_areaSaid[k].reset();
            out << Publication{topic(QStringLiteral("area/%1/occupied").arg(k + 1)), QByteArray(),
                               kStateQos, true};
        }
    }
    const QByteArray areas = areasJson();
    if (areas != m_areasSaid) {
        m_areasSaid = areas;
        out << Publication{topic(QStringLiteral("areas")), areas, kStateQos, true};
    }
    return out + roomAndAreaStates();
}

QList<Publication> Presence::occupancy(char flags)
{
    m_flags = flags;
    return roomAndAreaStates();
}

QList<Publication> Presence::roomAndAreaStates()
{
    QList<Publication> out;
    if (!m_flags || !m_areasKnown)
        return out;
    bool room = false;
    for (int k = 0; k < facts::kAreaCount; ++k) {
        if (!m_areas[k].counts())
            continue;
        const bool occupied = (*m_flags >> k) & 1;
        room = room || occupied;
        if (m_areaSaid[k] == occupied)
            continue;
        m_areaSaid[k] = occupied;
        out << Publication{topic(QStringLiteral("area/%1/occupied").arg(k + 1)),
                           occupied ? kOn : kOff, kStateQos, true};
    }
    if (m_roomSaid != room) {
        m_roomSaid = room;
        out << Publication{topic(QStringLiteral("occupied")), room ? kOn : kOff, kStateQos, true};
    }
    return out;
}

QList<Publication> Presence::targetsReport(const codec::TargetList& targets, const QDateTime& time,
                                           qint64 nowMs)
{
    QJsonArray list;
    for (int k = 0; k < targets.count(); ++k)
        list.append(point(targets.at(k)));
    const QJsonObject object{
        {QStringLiteral("time"),
         logstamp::isoText(time.toMSecsSinceEpoch(), time.toLocalTime().offsetFromUtc())},
        {QStringLiteral("count"), targets.count()},
        {QStringLiteral("targets"), list},
    };
    m_heldTargets =
        Publication{topic(QStringLiteral("targets")), compact(object), kTargetsQos, false};
    return due(nowMs);
}

QList<Publication> Presence::due(qint64 nowMs)
{
    const std::optional<qint64> at = nextDueMs();
    if (!at || nowMs < *at)
        return {};
    m_lastTargetsMs = nowMs;
    QList<Publication> out{*m_heldTargets};
    m_heldTargets.reset();
    return out;
}

std::optional<qint64> Presence::nextDueMs() const
{
    if (!m_heldTargets)
        return std::nullopt;
    if (!m_lastTargetsMs)
        return std::numeric_limits<qint64>::min();
    return *m_lastTargetsMs + intervalMs();
}

QByteArray Presence::areasJson() const
{
    QJsonArray list;
    for (int k = 0; k < facts::kAreaCount; ++k) {
        const Area& area = m_areas[k];
        QJsonObject object{
            {QStringLiteral("area"), k + 1},
            {QStringLiteral("status"),
             area.active() ? QStringLiteral("active") : QStringLiteral("inactive")},
            {QStringLiteral("from"), point(area.from)},
            {QStringLiteral("to"), point(area.to)},
        };
        switch (area.type) {
        case facts::AreaDetection:
            object.insert(QStringLiteral("type"), QStringLiteral("detection"));
            break;
        case facts::AreaExclusion:
            object.insert(QStringLiteral("type"), QStringLiteral("exclusion"));
            break;
        default:
            // An inactive area reports no type; any other value is the module's own.
            object.insert(QStringLiteral("type"),
                          area.active() ? QJsonValue(area.type) : QJsonValue());
            break;
        }
        list.append(object);
    }
    return compact(QJsonObject{{QStringLiteral("areas"), list}});
}

Publication Presence::discoveryConfig(const QString& component, const QString& object,
                                      const QByteArray& payload) const
{
    return {QStringLiteral("%1/%2/%3/%4/config")
                .arg(m_options.discoveryPrefix, component, m_options.id, object),
            payload, kStateQos, true};
}

namespace {

QJsonObject commonConfig(const PresenceOptions& o, const QString& name, const QString& object,
                         const QString& stateTopic, const QString& availabilityTopic)
{
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("unique_id"), QStringLiteral("rv7350_%1_%2").arg(o.id, object)},
        {QStringLiteral("state_topic"), stateTopic},
        {QStringLiteral("availability_topic"), availabilityTopic},
        {QStringLiteral("payload_available"), QLatin1String(kOnline)},
        {QStringLiteral("payload_not_available"), QLatin1String(kOffline)},
        {QStringLiteral("device"),
         QJsonObject{
             {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("rv7350_%1").arg(o.id)}},
             {QStringLiteral("name"), QStringLiteral("RV7350 %1").arg(o.id)},
             {QStringLiteral("model"), QLatin1String(kModel)},
             {QStringLiteral("sw_version"), o.version},
         }},
    };
}

} // namespace

QByteArray Presence::binarySensorConfig(const QString& name, const QString& object,
                                        const QString& stateTopic) const
{
    QJsonObject config = commonConfig(m_options, name, object, stateTopic, availabilityTopic());
    config.insert(QStringLiteral("device_class"), QStringLiteral("occupancy"));
    config.insert(QStringLiteral("payload_on"), QLatin1String(kOn));
    config.insert(QStringLiteral("payload_off"), QLatin1String(kOff));
    return compact(config);
}

QByteArray Presence::countSensorConfig() const
{
    QJsonObject config = commonConfig(m_options, QStringLiteral("Targets"), QStringLiteral("count"),
                                      topic(QStringLiteral("targets")), availabilityTopic());
    config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    config.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.count }}"));
    return compact(config);
}

} // namespace mqtt
