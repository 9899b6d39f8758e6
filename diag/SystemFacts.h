#pragma once

// Reads the facts of PortDiagnosis.h and PortList.h from the running system.

#include "PortDiagnosis.h"
#include "PortList.h"

#include <QList>
#include <QString>

namespace diag {

/// A port name as the serial library takes it: a name that starts with "/", "./" or "../"
/// is a path; any other is below /dev ("ttyUSB0", "pts/5"); an empty name stays empty.
QString devicePath(const QString& portName);
/// `path` with every symlink followed; for a dangling link, the target it names; `path`
/// itself when it is no link.
QString resolvePath(const QString& path);
FileFacts fileFacts(const QString& path);
UserFacts currentUser();
/// The identity of the character device that `path` leads to (symlinks followed); invalid
/// when it leads to none.
DeviceIdentity deviceIdentity(const QString& path);
/// Every process under `procRoot` with the targets of its descriptors (those it may read).
QList<ProcessFacts> scanProcesses(const QString& procRoot = QStringLiteral("/proc"));
/// The processes other than this one that have the device `path` leads to open, matched by
/// device identity (not by the text of their descriptors' links). Opens nothing; empty
/// when `path` is no character device.
QList<ProcessFacts> deviceHolders(const QString& path,
                                  const QString& procRoot = QStringLiteral("/proc"));
/// The name after "LCK.." of the lock file that the serial library takes while it has a port
/// open under `portName`, spelt as it was given to it: a name that starts with neither "/",
/// "./" nor "../" stands for one below /dev/; of the path, the part below /dev/ (else the
/// whole path) with each '/' made '_'. So "/dev/pts/5" and "pts/5" give "pts_5", a symlink
/// has its own ("serial_by-id_usb-..."), and "./radar" gives "._radar".
QString lockNameFor(const QString& portName);
/// The lock name of the device that `portName` leads to (symlinks followed), as the serial
/// library takes it when it is handed that device's own path: "/dev/serial/by-id/..." and
/// a link to /dev/pts/5 both give "pts_5". So two names of one device share one lock.
QString deviceLockName(const QString& portName);
/// The lock files named "LCK.." + `lockName` in the usual lock folders.
QList<LockFacts> lockFiles(const QString& lockName);
/// The lock files that a program may have left for the device at `path`: under `path` as
/// typed, under `resolved` (the device it leads to) and under each /dev/serial link to it.
QList<LockFacts> deviceLockFiles(const QString& path, const QString& resolved);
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

/// The serial devices that sysfs shows under `classRoot` (a tty class folder), read without
/// opening any device: each tty with a device behind it whose node exists under `devRoot`,
/// less a serial port whose `type` is 0 (the driver found no UART there). USB facts come
/// from sysfs too. In the system's numbering order ("ttyS2" before "ttyS10").
QList<PortInfo> sysfsPorts(const QString& classRoot = QStringLiteral("/sys/class/tty"),
                           const QString& devRoot = QStringLiteral("/dev"));

/// The devices present now (see buildPortList), from sysfs: nothing is opened.
QList<PortEntry> listPorts();

} // namespace diag
