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
/// ids at the same device path.
bool sameDevice(const PortEntry& was, const PortEntry& now);

/// How a device that went away is recognised when it comes back.
enum class FollowBy
{
    /// Its USB serial number, else its vendor:product id on its by-path name.
    UsbIdentity,
    /// The symbolic link the user typed, once it is made again and leads to a device.
    TypedLink,
    /// Nothing: a bare node without identity (such as /dev/pts/N) whose name the kernel may
    /// give to another device, often another program's terminal.
    Nothing,
};

/// How `was`, opened under a name that `typedIsLink` says was a symbolic link, is followed.
FollowBy followBy(const PortEntry& was, bool typedIsLink);

/// The path to open for the device `was` among `present`: the path of the matching entry
/// when it has a USB identity; else `typedPath` when the user typed a link
/// (`typedIsLink`) and that link is back (`linkIsBack`); else empty. A name alone is never
/// followed: a node that exists again under it may be another device.
QString findAgain(const PortEntry& was, const QString& typedPath, bool typedIsLink, bool linkIsBack,
                  const QList<PortEntry>& present);

/// The entry for `path` (a device path or a link to one) in `list`, or one holding only
/// the path when the list has none.
PortEntry entryFor(const QString& path, const QString& resolved, const QList<PortEntry>& list);

} // namespace diag
