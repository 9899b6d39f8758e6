#pragma once

#include "ModuleFacts.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <cstdint>

namespace report {

/// One area as a session last set it: `rect` in metres with its first corner (left, upper
/// edge) as top-left, as the plot keeps it.
struct AreaState
{
    enum class Status
    {
        Unknown,  ///< never read back or set in this session
        Active,   ///< set, or read back with a type other than 2
        Inactive, ///< cancelled, or read back with type 2
    };
    Status status = Status::Unknown;
    int type = 0;
    QRectF rect;

    bool operator==(const AreaState& other) const
    {
        return status == other.status && type == other.type && rect == other.rect;
    }
    bool operator!=(const AreaState& other) const { return !(*this == other); }
};

/// A moment of a recorded session that the report looks at. Every field but `kind` and the
/// time is read only for the kinds that name it.
struct Event
{
    enum class Kind
    {
        TargetReport,      ///< `targets`
        TargetInArea,      ///< `areaBits`
        AreaAnswer,        ///< `areas`: the module's three areas
        ChecksumFailure,   ///< a frame whose checksum does not match
        UnreadableStream,  ///< more than 128 bytes that do not form frames
        PortOpened,        ///< `baud`, `port`
        PortClosed,        ///< the device went away
        BaudChange,        ///< `baud`: the module took the baud command for this rate
        AreaCommand,       ///< `code` (set, cancel, cancel all), `index`, `area` for a set
        AreaCommandAnswer, ///< `code`, `index`, `ok`
        ReopenOtherRate,   ///< `baud`, `port`: reopened at another rate without a baud command
    };
    static constexpr int kKindCount = 11;

    Kind kind = Kind::TargetReport;
    /// Milliseconds since the epoch, UTC.
    qint64 msecs = 0;
    /// The local offset from UTC at that moment, in seconds.
    int offsetSeconds = 0;

    QList<QPointF> targets;
    int areaBits = 0;
    std::array<AreaState, facts::kAreaCount> areas;
    int baud = 0;
    QString port;
    int code = 0;
    int index = 0;
    AreaState area;
    bool ok = false;
};

} // namespace report
