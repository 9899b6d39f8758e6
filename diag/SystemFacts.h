#pragma once

// Reads the facts of PortDiagnosis.h and PortList.h from the running system.

#include "PortDiagnosis.h"
#include "PortList.h"

#include <QList>
#include <QString>

namespace diag {

/// A port name as the tools take it: "ttyUSB0" means /dev/ttyUSB0; a path stays; an empty
/// name stays empty.
QString devicePath(const QString& portName);
/// `path` with every symlink followed; for a dangling link, the target it names; `path`
/// itself when it is no link.
QString resolvePath(const QString& path);
FileFacts fileFacts(const QString& path);
UserFacts currentUser();
/// Every process under `procRoot` with the targets of its descriptors (those it may read).
QList<ProcessFacts> scanProcesses(const QString& procRoot = QStringLiteral("/proc"));
/// The lock files for the device `deviceName` (e.g. ttyUSB0) in the usual lock folders.
QList<LockFacts> lockFiles(const QString& deviceName);
/// What one read-write, non-blocking open of a device tells.
struct OpenFacts
{
    /// errno of the open, 0 when it opened.
    int error = 0;
    /// Someone else holds a flock() on it.
    bool flockHeld = false;
    /// The terminal is in exclusive mode (TIOCGEXCL, or EBUSY on the open).
    bool exclusive = false;
    /// The opened device is a terminal; true when it did not open.
    bool isTerminal = true;
};
/// Opens `path` read-write and non-blocking (never as the controlling terminal), notes what
/// the open tells and closes it again.
OpenFacts probeOpen(const QString& path);

/// errno of a read-write, non-blocking open (0 when it opened); with `flockHeld` set when
/// the opened device is flock()ed by someone else.
int tryOpen(const QString& path, bool& flockHeld);

/// All of the above for one port, then the verdict.
Diagnosis diagnosePort(const QString& portName);

/// The devices present now (see buildPortList), USB facts filled from sysfs where the
/// enumeration lacks them.
QList<PortEntry> listPorts();

} // namespace diag
