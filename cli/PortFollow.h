#pragma once

// What following a lost port by its identity needs, shared by the subcommands that follow.

#include "SystemFacts.h"

#include <QString>

#include <functional>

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

/// Follows one typed port after a loss, by its identity (diag::followBy): what `targets
/// --follow` and `mqtt` share, their messages included.
class PortFollower
{
public:
    /// `identity` is the device's entry as found before the first open; the typed link, if
    /// it is one, is stamped now, so only a link made again is followed.
    PortFollower(const QString& typedPath, const diag::PortEntry& identity);

    bool canFollow() const { return m_followBy != diag::FollowBy::Nothing; }
    /// Says that a port without a USB identity or a link is not followed.
    void tellUnfollowable() const;
    /// Says that the lost port cannot come back (no identity, no link).
    void tellCannotComeBack(const QString& reason) const;
    /// One look for the port: when it is back and nobody holds it, `open` is called with the
    /// path it is back at; on success that path is returned. A holder is told once.
    QString reopen(const std::function<bool(const QString& path)>& open);

private:
    QString m_typedPath;
    diag::PortEntry m_identity;
    LinkStamp m_openedLink;
    bool m_typedIsLink = false;
    diag::FollowBy m_followBy = diag::FollowBy::Nothing;
    QString m_toldHolder;
};

} // namespace companion
