#pragma once

// What `rv7350 mqtt` publishes, decided from the module's decoded messages alone: no
// network, no port, no clock of its own.

#include "FrameCodec.h"
#include "ModuleFacts.h"
#include "PortList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>

namespace mqtt {

/// One message for the broker.
struct Publication
{
    QString topic;
    QByteArray payload;
    int qos = 0;
    bool retain = false;

    bool operator==(const Publication& other) const
    {
        return topic == other.topic && payload == other.payload && qos == other.qos &&
               retain == other.retain;
    }
};

/// The node id of a module as Home Assistant takes it: every character outside
/// [A-Za-z0-9_-] made '_', letters lower-cased.
QString nodeId(const QString& text);

/// The id of the module behind `port`, stable across replugs and reboots: from the
/// adapter's USB serial number where `entry` (the device's entry in the port list) has one,
/// else from the device path as typed (`typedPath`, less a leading "/dev/"), each through
/// `nodeId`. An `override` (--id) wins when it is not empty.
QString moduleId(const diag::PortEntry& entry, const QString& typedPath,
                 const QString& override = QString());

struct PresenceOptions
{
    QString id;
    QString prefix = QStringLiteral("rv7350");
    QString discoveryPrefix = QStringLiteral("homeassistant");
    bool discovery = true;
    /// Most `targets` messages per second.
    double rateHz = 2;
    /// The program's version, for the discovery device.
    QString version;
};

/// The presence model: fed with the module's messages in the order they arrive, it returns
/// what to publish, in order. Area states and the room state are retained and published only
/// when they change; they wait until the areas have been read back, since before that nobody
/// knows which areas count. `targets` is coalesced to at most `rateHz` per second, the
/// newest report winning; the caller asks `due` when `nextDueMs` has come.
class Presence
{
public:
    explicit Presence(PresenceOptions options);

    const PresenceOptions& options() const { return m_options; }

    /// What the module's message at `time` (wall clock, for the payload) and `nowMs` (a
    /// monotonic clock in milliseconds, for the rate) brings. A TargetList is read at once.
    QList<Publication> feed(const codec::Message& message, const QDateTime& time, qint64 nowMs);

    /// The held `targets` message once its slot has come at `nowMs`; empty otherwise.
    QList<Publication> due(qint64 nowMs);
    /// When the held `targets` message may go, or nothing when none is held.
    std::optional<qint64> nextDueMs() const;

    /// The port was lost: `availability` goes offline (once), and the next report after the
    /// reopen brings it online again. The areas are to be read back again.
    QList<Publication> portLost();
    /// The last `availability` message of a normal end (or the broker's will).
    Publication offline() const;
    QString availabilityTopic() const;

    /// Whether the module's areas are to be read back: none read yet, or an answer to a set
    /// or cancel changed them without their corners.
    bool needsReadBack() const { return !m_areasKnown || m_readBackWanted; }

private:
    struct Area
    {
        int type = facts::kReportedTypeOff;
        QPointF from;
        QPointF to;
        bool active() const { return type != facts::kReportedTypeOff; }
        bool counts() const { return type == facts::AreaDetection; }
    };

    QList<Publication> areasChanged();
    QList<Publication> occupancy(char flags);
    QList<Publication> becomeOnline();
    QList<Publication> targetsReport(const codec::TargetList& targets, const QDateTime& time,
                                     qint64 nowMs);
    QList<Publication> roomAndAreaStates();
    Publication discoveryConfig(const QString& component, const QString& object,
                                const QByteArray& payload) const;
    QByteArray binarySensorConfig(const QString& name, const QString& object,
                                  const QString& stateTopic) const;
    QByteArray countSensorConfig() const;
    QByteArray areasJson() const;
    QString topic(const QString& tail) const;
    qint64 intervalMs() const;

    PresenceOptions m_options;
    std::array<Area, facts::kAreaCount> m_areas;
    bool m_areasKnown = false;
    bool m_readBackWanted = false;
    /// Whether each area's config (or its removal) went out, and which of the two.
    std::array<std::optional<bool>, facts::kAreaCount> m_configSent;
    bool m_fixedConfigsSent = false;
    /// The latest occupancy bits, and what each area's and the room's topic last said.
    std::optional<char> m_flags;
    std::array<std::optional<bool>, facts::kAreaCount> m_areaSaid;
    std::optional<bool> m_roomSaid;
    bool m_online = false;
    QByteArray m_areasSaid;
    std::optional<qint64> m_lastTargetsMs;
    std::optional<Publication> m_heldTargets;
};

} // namespace mqtt
