#pragma once

// Why a serial device will not open, and what fixes it. The verdict is a pure function of
// facts gathered elsewhere (SystemFacts.h), so that every case can be fed from fixtures.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace diag {

/// What stat() says about a device path (symlinks followed).
struct FileFacts
{
    bool exists = false;
    bool isCharDevice = false;
    /// A character device that is a terminal (a tty); false for /dev/null and the like.
    /// Only meaningful with isCharDevice; taken as true where the system does not tell.
    bool isTerminal = true;
    bool isDirectory = false;
    bool isRegularFile = false;
    unsigned ownerId = 0;
    unsigned groupId = 0;
    /// Permission bits (07777).
    unsigned mode = 0;
    QString ownerName;
    QString groupName;
};

/// Who asks: the user and the groups of this process and of the group database.
struct UserFacts
{
    unsigned uid = 0;
    QString name;
    /// Groups this process runs with (effective group and supplementary groups).
    QList<unsigned> sessionGroups;
    /// Groups the group database gives the user now; a group here but not in the session
    /// was added after the login.
    QList<unsigned> accountGroups;
};

/// A character device as the kernel knows it, whatever name leads to it: its device number
/// and the filesystem of the node. A pseudo-terminal's number is counted per devpts
/// instance (a container's /dev/pts/3 is not the host's), so for those both must match;
/// any other device is the same device under every node that carries its number.
struct DeviceIdentity
{
    quint64 rdev = 0;
    quint64 fs = 0;
    bool isValid() const { return rdev != 0; }
    /// Same device, by the rule above; never for an invalid identity.
    bool sameAs(const DeviceIdentity& other) const;
};

/// One process and the files its descriptors point to (targets of /proc/PID/fd/*).
struct ProcessFacts
{
    int pid = 0;
    /// Short name (/proc/PID/comm).
    QString name;
    QStringList openFiles;
    /// The character devices among them, by identity (each descriptor stat()ed).
    QList<DeviceIdentity> openDevices;
    /// The session the process belongs to (/proc/PID/stat); a leader's is its own pid.
    int session = 0;
    /// Device number of its controlling terminal, 0 when it has none. It tells no devpts
    /// instance: a pseudo-terminal's is known only from a descriptor that shows it.
    quint64 controllingTty = 0;
};

/// A lock file that exists for the device (e.g. /var/lock/LCK..ttyUSB0).
struct LockFacts
{
    QString path;
    /// The process named in it, 0 when it names none readably.
    int pid = 0;
    bool pidAlive = false;
    QString pidName;
    /// Owner of the lock file itself.
    unsigned ownerId = 0;
    QString ownerName;
    /// This user may delete the lock file (write access to its folder, sticky bit obeyed).
    bool removable = false;
};

enum class Verdict
{
    Ok,
    Missing,
    NotADevice,
    NoPermission,
    NeedsNewLogin,
    Held,
    Locked,
    NoHardware,
    OpenFailed,
    /// A character device that is not a terminal (/dev/null, /dev/zero).
    NotATerminal,
    Directory,
    /// No path was given at all.
    EmptyPath,
    /// A lock file of a dead process that this user may not remove.
    StaleLock,
    /// Held with exclusion by this tool's own window (or its open/snapshot helpers).
    HeldByTool,
    /// The terminal of a login or shell session (or the asker's own): never a serial port,
    /// never probed, and its host is not to be ended.
    TerminalSession,
};

/// Another process that has the device open.
struct Holder
{
    int pid = 0;
    QString name;
    /// The usual way to make it let go.
    QString remedy;
    /// One of this tool's window programs (rv7350-tool, rv7350-open, rv7350-snapshot).
    bool isToolWindow = false;
};

/// A session whose terminal the device is.
struct SessionFacts
{
    /// The session leader, 0 when the device is the asker's own controlling terminal and no
    /// leader was seen.
    int leaderPid = 0;
    QString leaderName;
};

/// Everything gathered for one device, and the verdict.
struct DiagnosisInput
{
    /// The path as typed (a name such as "ttyUSB0" means /dev/ttyUSB0).
    QString path;
    /// The device that the path leads to after following symlinks; empty when none.
    QString resolved;
    FileFacts file;
    UserFacts user;
    QList<ProcessFacts> processes;
    QList<LockFacts> locks;
    /// errno of a read-write open attempt; 0 when it succeeded, -1 when not tried.
    int openErrno = -1;
    /// flock() on the opened device found another holder.
    bool flockHeld = false;
    /// This process, left out of the holders.
    int selfPid = 0;
    /// The device the path leads to; invalid in facts that name devices by text alone, where
    /// holders are matched by the text of their descriptors' links.
    DeviceIdentity device;
    /// Device number of this process's controlling terminal, 0 when it has none.
    quint64 selfControllingTty = 0;
    /// The terminal is in exclusive mode (TIOCEXCL): only root may open it besides the
    /// program that set it.
    bool exclusive = false;
    /// USB vendor and product id of the device, -1 when it is no USB device or unknown.
    int vendorId = -1;
    int productId = -1;
};

struct Diagnosis
{
    QString path;
    QString resolved;
    Verdict verdict = Verdict::Ok;
    /// The device can be opened read-write by this user now.
    bool accessible = false;
    /// errno of the read-write open attempt (see DiagnosisInput::openErrno).
    int openErrno = -1;
    /// For TerminalSession: whose terminal it is.
    SessionFacts session;
    /// For Locked and StaleLock by a lock file: that file.
    LockFacts lock;
    /// One sentence: what is wrong ("" when nothing is).
    QString reason;
    /// What to do about it: a command or an action ("" when nothing is needed).
    QString fix;
    QList<Holder> holders;
    /// Facts worth showing whatever the verdict: link target, owner, group, mode, locks.
    QStringList details;
    /// What a user should know although it does not stop the port from working: others
    /// that have it open without exclusion, a stale lock this user may remove.
    QStringList notes;
};

/// The verdict on one device from its facts.
Diagnosis diagnose(const DiagnosisInput& input);

/// The usual remedy for a known program that grabs serial devices (ModemManager, brltty,
/// gpsd, terminal programs), else a generic one naming the PID.
QString remedyFor(const QString& processName, int pid, const QString& device);

/// A short word for a verdict, for tables ("ok", "missing", "no permission", ...).
QString verdictWord(Verdict verdict);

/// "0660"-style text of permission bits.
QString modeText(unsigned mode);

/// Whether `user` with the groups `groups` may read and write a file with these facts.
bool permitsReadWrite(const FileFacts& file, unsigned uid, const QList<unsigned>& groups);

/// Whether `uid` with `groups` may delete a file owned by `fileOwner` from a folder with the
/// facts `folder` (write and search access to it; with the sticky bit only the owner of the
/// file or of the folder).
bool mayRemoveFrom(const FileFacts& folder, unsigned fileOwner, unsigned uid,
                   const QList<unsigned>& groups);

/// Whether the character device `major`:`minor` is a terminal according to the kernel's
/// driver table (the text of /proc/tty/drivers).
bool isTerminalDevice(unsigned major, unsigned minor, const QString& ttyDrivers);

/// Whether the process holds the device of `input` (by identity where `input.device` is
/// valid, else by the text of its descriptors' links against `device` and the typed path).
bool holdsDevice(const DiagnosisInput& input, const ProcessFacts& process, const QString& device);

/// The session whose terminal the device of `input` is, if it is one: a session leader or
/// member whose controlling terminal carries the device's number while one of the session
/// shows, by a descriptor, that it is this very device; or this process's own controlling
/// terminal (unless a descriptor of its own shows another instance of the number).
std::optional<SessionFacts> terminalSession(const DiagnosisInput& input);

/// Whether `processName` is one of this tool's window programs.
bool isToolWindow(const QString& processName);

} // namespace diag
