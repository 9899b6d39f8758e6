#include "PortList.h"

#include <algorithm>

namespace diag {

namespace {

bool hasUsbIds(const PortInfo& info)
{
    return info.vendorId >= 0 && info.productId >= 0;
}

QStringList linksTo(const QMap<QString, QString>& links, const QString& device)
{
    QStringList names;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        if (it.value() == device)
            names << it.key();
    return names;
}

bool isPlatformUart(const QString& name)
{
    return name.startsWith(QLatin1String("ttyS"));
}

} // namespace

QString PortEntry::usbId() const
{
    if (!hasUsbIds(info))
        return QString();
    return QStringLiteral("%1:%2")
        .arg(info.vendorId, 4, 16, QLatin1Char('0'))
        .arg(info.productId, 4, 16, QLatin1Char('0'));
}

QList<PortEntry> buildPortList(const QStringList& deviceNodes, const QList<PortInfo>& enumerated,
                               const QMap<QString, QString>& byIdLinks,
                               const QMap<QString, QString>& byPathLinks)
{
    QMap<QString, PortEntry> byDevice;
    for (const PortInfo& info : enumerated) {
        PortEntry entry;
        entry.info = info;
        byDevice.insert(info.path, entry);
    }
    for (const QString& node : deviceNodes) {
        const QString name = node.mid(node.lastIndexOf(QLatin1Char('/')) + 1);
        if (byDevice.contains(node) || isPlatformUart(name))
            continue;
        PortEntry entry;
        entry.info.name = name;
        entry.info.path = node;
        byDevice.insert(node, entry);
    }
    QList<PortEntry> list;
    for (PortEntry entry : byDevice) {
        entry.byId = linksTo(byIdLinks, entry.info.path);
        entry.byPath = linksTo(byPathLinks, entry.info.path);
        list << entry;
    }
    return list; // QMap keeps them sorted by path
}

bool sameDevice(const PortEntry& was, const PortEntry& now)
{
    if (was.usbId() != now.usbId())
        return false;
    if (!was.info.serialNumber.isEmpty())
        return was.info.serialNumber == now.info.serialNumber;
    if (!was.usbId().isEmpty() && !was.byPath.isEmpty())
        return std::any_of(was.byPath.cbegin(), was.byPath.cend(),
                           [&now](const QString& name) { return now.byPath.contains(name); });
    return was.info.path == now.info.path;
}

FollowBy followBy(const PortEntry& was, bool typedIsLink)
{
    if (!was.usbId().isEmpty())
        return FollowBy::UsbIdentity;
    return typedIsLink ? FollowBy::TypedLink : FollowBy::Nothing;
}

QString findAgain(const PortEntry& was, const QString& typedPath, bool typedIsLink, bool linkIsBack,
                  const QList<PortEntry>& present)
{
    switch (followBy(was, typedIsLink)) {
    case FollowBy::UsbIdentity:
        for (const PortEntry& now : present)
            if (sameDevice(was, now))
                return now.info.path;
        return QString();
    case FollowBy::TypedLink:
        return linkIsBack ? typedPath : QString();
    case FollowBy::Nothing:
        break;
    }
    return QString();
}

PortEntry entryFor(const QString& path, const QString& resolved, const QList<PortEntry>& list)
{
    for (const PortEntry& entry : list)
        if (entry.info.path == resolved || entry.info.path == path || entry.byId.contains(path) ||
            entry.byPath.contains(path))
            return entry;
    PortEntry entry;
    entry.info.path = resolved.isEmpty() ? path : resolved;
    entry.info.name = entry.info.path.mid(entry.info.path.lastIndexOf(QLatin1Char('/')) + 1);
    return entry;
}

} // namespace diag
