#pragma once

// What following a lost port by its identity needs, shared by the subcommands that follow.

#include <QString>

#include <ctime>
#include <sys/types.h>

namespace companion {

/// One symbolic link as made: a link removed and made again is another file.
struct LinkStamp
{
    bool isLink = false;
    dev_t fs = 0;
    ino_t inode = 0;
    timespec changed{};

    bool sameAs(const LinkStamp& other) const
    {
        return isLink && other.isLink && fs == other.fs && inode == other.inode &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

/// The stamp of `path` when it is a symbolic link; one with `isLink` false otherwise.
LinkStamp linkStamp(const QString& path);

/// Who keeps `path` (the device it leads to) from being reopened: another process that has
/// it open, or another live process whose lock file names it. Decided from facts, opening
/// nothing; empty when it is free.
QString heldBy(const QString& path);

} // namespace companion
