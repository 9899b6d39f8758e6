#include "PortFollow.h"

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

} // namespace companion
