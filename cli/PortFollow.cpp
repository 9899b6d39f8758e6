#include "PortFollow.h"

#include "Output.h"
#include "SystemFacts.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace companion {

LinkStamp linkStamp(const QString& path)
{
    LinkStamp stamp;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return stamp;
    stamp.isLink = true;
    stamp.fs = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.changed = st.st_ctim;
    return stamp;
}

QString heldBy(const QString& path)
{
    const QList<diag::ProcessFacts> holders = diag::deviceHolders(path);
    if (!holders.isEmpty())
        return QStringLiteral("process %1 (%2)").arg(holders.first().pid).arg(holders.first().name);
    const int self = static_cast<int>(::getpid());
    const QList<diag::LockFacts> locks = diag::deviceLockFiles(path, diag::resolvePath(path));
    for (const diag::LockFacts& lock : locks)
        if (lock.pidAlive && lock.pid != self)
            return QStringLiteral("process %1 (its lock file %2)").arg(lock.pid).arg(lock.path);
    return QString();
}

PortFollower::PortFollower(const QString& typedPath, const diag::PortEntry& identity)
    : m_typedPath(typedPath), m_identity(identity), m_openedLink(linkStamp(typedPath)),
      m_typedIsLink(m_openedLink.isLink), m_followBy(diag::followBy(identity, m_typedIsLink))
{
}

void PortFollower::tellUnfollowable() const
{
    say(QStringLiteral("%1 has no USB identity and is no link, so it cannot be followed: "
                       "if it goes away, the run ends")
            .arg(m_typedPath));
}

void PortFollower::tellCannotComeBack(const QString& reason) const
{
    say(QStringLiteral("lost %1 (%2); it cannot come back: without a USB identity or a "
                       "link, its name may be given to another device")
            .arg(m_typedPath, reason));
}

QString PortFollower::reopen(const std::function<bool(const QString& path)>& open)
{
    const QList<diag::PortEntry> present =
        m_followBy == diag::FollowBy::UsbIdentity ? diag::listPorts() : QList<diag::PortEntry>();
    const LinkStamp link = linkStamp(m_typedPath);
    const bool linkIsBack =
        link.isLink && !link.sameAs(m_openedLink) && diag::deviceIdentity(m_typedPath).isValid();
    const QString path =
        diag::findAgain(m_identity, m_typedPath, m_typedIsLink, linkIsBack, present);
    if (path.isEmpty())
        return QString();
    // Someone else took it in the meantime: it is theirs until they let it go.
    const QString holder = heldBy(path);
    if (!holder.isEmpty()) {
        if (holder != m_toldHolder)
            say(QStringLiteral("%1 is back at %2, but %3 holds it; waiting until it is free")
                    .arg(m_typedPath, path, holder));
        m_toldHolder = holder;
        return QString();
    }
    if (!open(path))
        return QString(); // not ready yet; try again on the next tick
    m_toldHolder.clear();
    m_openedLink = link;
    return path;
}

} // namespace companion
