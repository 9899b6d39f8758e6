#pragma once

// The serial devices the system offers, with their stable names and USB identity, and
// how to recognise the same adapter again after it has gone away.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace diag {

/// What the serial-port enumeration (or sysfs) knows of one device.
struct PortInfo
{
    QString name; ///< e.g. ttyUSB0
    QString path; ///< e.g. /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    int vendorId = -1;  ///< -1 when unknown
    int productId = -1; ///< -1 when unknown
};

/// One device of the list.
struct PortEntry
{
    PortInfo info;
    /// /dev/serial/by-id/... and /dev/serial/by-path/... names that lead to it.
    QStringList byId;
    QStringList byPath;

    /// "0403:6001", or empty when unknown.
    QString usbId() const;
};

/// The list from its facts: `deviceNodes` are the /dev/ttyUSB* and /dev/ttyACM* nodes
/// present, `enumerated` what the enumeration lists (ttyS* only when they answer),
/// `byIdLinks` and `byPathLinks` map each link of /dev/serial/by-id and by-path to the
/// device it resolves to. A ttyS* node not enumerated is left out (no UART behind it).
/// Sorted by path; each device once.
QList<PortEntry> buildPortList(const QStringList& deviceNodes, const QList<PortInfo>& enumerated,
                               const QMap<QString, QString>& byIdLinks,
                               const QMap<QString, QString>& byPathLinks);

/// Whether `now` is the adapter `was` came from: the same USB serial number (and ids) when
/// it has one; else the same vendor:product id on the same by-path name; else the same
/// device path.
bool sameDevice(const PortEntry& was, const PortEntry& now);

/// The path to open for the device `was` among `present`: the path of the matching entry;
/// else, when `was` has no USB identity, `typedPath` itself if `typedExists` (a symlink or
/// pseudo-terminal that came back). Empty when the device is not back.
QString findAgain(const PortEntry& was, const QString& typedPath, bool typedExists,
                  const QList<PortEntry>& present);

/// The entry for `path` (a device path or a link to one) in `list`, or one holding only
/// the path when the list has none.
PortEntry entryFor(const QString& path, const QString& resolved, const QList<PortEntry>& list);

} // namespace diag
