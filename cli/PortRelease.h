#pragma once

// The last resort for a port when the process dies by a signal it cannot end in order by
// (SIGQUIT, SIGUSR1, an abort...): the terminal's exclusive flag would otherwise outlive the
// process on a pseudo-terminal, and its lock file would stay behind.

#include <QString>

namespace portrelease {

/// Remembers the open terminal `fd` of `path` and the lock file that this process holds
/// for it, so that a fatal signal still clears the flag and removes the file.
void hold(int fd, const QString& path);
/// Forgets `fd` (before the port closes it).
void drop(int fd);

/// Installs, once, the handler for the signals that would end the process by their default
/// action: it releases every held port and then lets the signal act as it would have.
/// SIGINT, SIGTERM and SIGHUP are not among them: they end a run in order (QuitSignals.h).
void installFatalHandlers();

} // namespace portrelease
