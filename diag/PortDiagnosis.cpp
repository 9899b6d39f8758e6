#include "PortDiagnosis.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace diag {

bool DeviceIdentity::sameAs(const DeviceIdentity& other) const
{
    if (!isValid() || rdev != other.rdev)
        return false;
    // Unix98 pseudo-terminal slaves: majors 136 to 143 (the Linux device list).
    const quint64 ptyMajorFirst = 136;
    const quint64 ptyMajorLast = 143;
    const quint64 number = major(static_cast<dev_t>(rdev));
    const bool pty = number >= ptyMajorFirst && number <= ptyMajorLast;
    return !pty || fs == other.fs;
}

namespace {

constexpr unsigned kOwnerReadWrite = 0600;
constexpr unsigned kGroupReadWrite = 0060;
constexpr unsigned kOtherReadWrite = 0006;
constexpr unsigned kOwnerWriteSearch = 0300;
constexpr unsigned kGroupWriteSearch = 0030;
constexpr unsigned kOtherWriteSearch = 0003;
constexpr unsigned kSticky = 01000;
/// The group that Debian gives serial devices.
const QString kSerialGroup = QStringLiteral("dialout");
const QString kDevFolder = QStringLiteral("/dev/");
const QString kPseudoTerminals = QStringLiteral("/dev/pts/");
const QString kUdevRuleFile = QStringLiteral("/etc/udev/rules.d/99-rv7350-serial.rules");
const QString kFixPath = QStringLiteral("give the serial device itself, e.g. /dev/ttyUSB0 (see "
                                        "'rv7350 ports')");

QString ownerGroup(const FileFacts& file)
{
    const QString owner = file.ownerName.isEmpty() ? QString::number(file.ownerId) : file.ownerName;
    const QString group = file.groupName.isEmpty() ? QString::number(file.groupId) : file.groupName;
    return owner + QLatin1Char(':') + group;
}

QString groupOf(const FileFacts& file)
{
    return file.groupName.isEmpty() ? QString::number(file.groupId) : file.groupName;
}

QString userOf(const UserFacts& user)
{
    return user.name.isEmpty() ? QStringLiteral("uid %1").arg(user.uid) : user.name;
}

/// The holders of `device` other than this process, in process order.
QList<Holder> findHolders(const DiagnosisInput& input, const QString& device)
{
    QList<Holder> holders;
    for (const ProcessFacts& process : input.processes) {
        if (process.pid == input.selfPid || !holdsDevice(input, process, device))
            continue;
        holders.append(Holder{process.pid, process.name,
                              remedyFor(process.name, process.pid, device),
                              isToolWindow(process.name)});
    }
    return holders;
}

bool isGetty(const QString& processName)
{
    const QString name = processName.toLower();
    return name == QLatin1String("agetty") || name == QLatin1String("getty");
}

/// A session's terminal: no probe, no holders to end. A login prompt on a real line has its
/// own way to be stopped; anything else is somebody's shell.
void sessionVerdict(const QString& device, const SessionFacts& session, Diagnosis& d)
{
    d.verdict = Verdict::TerminalSession;
    d.session = session;
    if (session.leaderPid == 0) {
        d.reason = QStringLiteral("%1 is the terminal this command runs in, a terminal session, "
                                  "not a serial port")
                       .arg(device);
    } else {
        const QString leader =
            session.leaderName.isEmpty() ? QStringLiteral("a process") : session.leaderName;
        d.reason = QStringLiteral("%1 is a terminal session (of %2, pid %3), not a serial port")
                       .arg(device, leader)
                       .arg(session.leaderPid);
    }
    d.fix = isGetty(session.leaderName) ? remedyFor(session.leaderName, session.leaderPid, device)
                                        : QStringLiteral("give the adapter's device instead (see "
                                                         "'rv7350 ports')");
}

/// The udev match for the device: its USB ids where known, else its kernel name.
QString udevMatch(const DiagnosisInput& input, const QString& device)
{
    if (input.vendorId >= 0 && input.productId >= 0)
        return QStringLiteral("SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"%1\", "
                              "ATTRS{idProduct}==\"%2\"")
            .arg(input.vendorId, 4, 16, QLatin1Char('0'))
            .arg(input.productId, 4, 16, QLatin1Char('0'));
    const QString kernel =
        device.startsWith(kDevFolder) ? device.mid(kDevFolder.size()) : device.section('/', -1);
    return QStringLiteral("SUBSYSTEM==\"tty\", KERNEL==\"%1\"").arg(kernel);
}

/// A rule that gives the device to the serial group with group read-write access, how to
/// put it in force, and the lasting effect it has.
QString udevRuleFix(const DiagnosisInput& input, const QString& device)
{
    return QStringLiteral("a udev rule gives the device to group %1: put the line '%2, "
                          "GROUP=\"%1\", MODE=\"0660\"' in %3, run 'sudo udevadm control "
                          "--reload && sudo udevadm trigger' (or plug the adapter in again)")
        .arg(kSerialGroup, udevMatch(input, device), kUdevRuleFile);
}

void permissionVerdict(const DiagnosisInput& input, const QString& device, Diagnosis& d)
{
    const FileFacts& file = input.file;
    const QString group = groupOf(file);
    const QString who = userOf(input.user);
    const bool groupGrants = (file.mode & kGroupReadWrite) == kGroupReadWrite;
    d.verdict = Verdict::NoPermission;
    if (permitsReadWrite(file, input.user.uid, input.user.accountGroups)) {
        d.verdict = Verdict::NeedsNewLogin;
        d.reason = QStringLiteral("%1 is in group %2 now, but this login started before it was "
                                  "added, so it does not have the group yet")
                       .arg(who, group);
        d.fix = QStringLiteral("log out and log in again (or start a shell with 'newgrp %1')")
                    .arg(group);
    } else if (groupGrants && file.groupId != 0) {
        d.reason = QStringLiteral("%1 is %2 with mode %3 and %4 is not in group %5")
                       .arg(device, ownerGroup(file), modeText(file.mode), who, group);
        d.fix = QStringLiteral("sudo usermod -aG %1 \"$USER\", then log out and log in again")
                    .arg(group);
    } else {
        // Joining a group only helps once the device belongs to it: first the group, then
        // the rule that hands the device to it.
        d.reason = QStringLiteral("%1 is %2 with mode %3, which does not let %4 read and write it")
                       .arg(device, ownerGroup(file), modeText(file.mode), who);
        if (device.startsWith(kPseudoTerminals)) {
            // No group or rule reaches a pseudo-terminal: it belongs to whoever made it.
            d.fix =
                QStringLiteral("a pseudo-terminal belongs to the user whose program made it "
                               "(%1): run this as that user, or start that program as %2")
                    .arg(file.ownerName.isEmpty() ? QString::number(file.ownerId) : file.ownerName,
                         who);
            return;
        }
        d.fix = QStringLiteral("sudo usermod -aG %1 \"$USER\"; then %2; then log out and log "
                               "in again")
                    .arg(kSerialGroup, udevRuleFix(input, device));
    }
}

/// The verdict for other programs that have the device open: with exclusion they keep it,
/// without it they share it (a note). Returns true when a verdict was given.
bool holderVerdict(const DiagnosisInput& input, const QString& device, Diagnosis& d)
{
    bool selfHolds = false;
    for (const ProcessFacts& process : input.processes)
        selfHolds =
            selfHolds || (process.pid == input.selfPid && holdsDevice(input, process, device));
    // An exclusion with nobody else holding the device is this process's own.
    const bool exclusive =
        (input.exclusive || input.openErrno == EBUSY) && !(selfHolds && d.holders.isEmpty());
    if (!exclusive) {
        for (const Holder& holder : d.holders)
            d.notes << QStringLiteral("%1 (pid %2) also has %3 open, without exclusion; should "
                                      "answers go missing, it may be reading them (%4)")
                           .arg(holder.name)
                           .arg(holder.pid)
                           .arg(device, holder.remedy);
        return false;
    }
    if (d.holders.isEmpty()) {
        d.verdict = Verdict::Held;
        d.reason = QStringLiteral("%1 is in exclusive use by another program").arg(device);
        d.fix = QStringLiteral("find it with 'sudo fuser -v %1' and close it").arg(device);
        return true;
    }
    // The window first: its own button is the remedy, whoever else has the device too.
    Holder first = d.holders.first();
    for (const Holder& holder : d.holders)
        if (holder.isToolWindow) {
            first = holder;
            break;
        }
    d.verdict = first.isToolWindow ? Verdict::HeldByTool : Verdict::Held;
    d.reason = QStringLiteral("%1 is in exclusive use by %2 (pid %3)")
                   .arg(device, first.name)
                   .arg(first.pid);
    d.fix = first.remedy;
    return true;
}

/// Lock files: a live one locks; a stale one is a note when this user may remove it, else
/// it keeps the device. Returns true when a verdict was given.
bool lockVerdict(const DiagnosisInput& input, const QString& device, Diagnosis& d)
{
    for (const LockFacts& lock : input.locks) {
        if (lock.pidAlive && lock.pid != input.selfPid) {
            d.verdict = Verdict::Locked;
            d.reason = QStringLiteral("%1 is locked by %2 (pid %3, lock file %4)")
                           .arg(device, lock.pidName)
                           .arg(lock.pid)
                           .arg(lock.path);
            d.fix = remedyFor(lock.pidName, lock.pid, device);
            d.lock = lock;
            return true;
        }
    }
    for (const LockFacts& lock : input.locks) {
        if (lock.pidAlive)
            continue;
        const QString owner =
            lock.ownerName.isEmpty() ? QStringLiteral("uid %1").arg(lock.ownerId) : lock.ownerName;
        const QString dead = lock.pid > 0 ? QStringLiteral("pid %1 is gone").arg(lock.pid)
                                          : QStringLiteral("it names no process");
        if (lock.removable) {
            d.notes << QStringLiteral("lock file %1 of %2 is stale (%3); %4 may remove it with "
                                      "'rm %1'")
                           .arg(lock.path, owner, dead, userOf(input.user));
            continue;
        }
        d.verdict = Verdict::StaleLock;
        d.reason = QStringLiteral("%1 is locked by the stale lock file %2 of %3 (%4), which %5 "
                                  "may not remove")
                       .arg(device, lock.path, owner, dead, userOf(input.user));
        d.fix = QStringLiteral("sudo rm %1").arg(lock.path);
        d.lock = lock;
        return true;
    }
    return false;
}

} // namespace

bool holdsDevice(const DiagnosisInput& input, const ProcessFacts& process, const QString& device)
{
    if (input.device.isValid()) {
        for (const DeviceIdentity& open : process.openDevices)
            if (input.device.sameAs(open))
                return true;
        return false;
    }
    return process.openFiles.contains(device) ||
           (!input.path.isEmpty() && process.openFiles.contains(input.path));
}

std::optional<SessionFacts> terminalSession(const DiagnosisInput& input)
{
    const quint64 number = input.device.rdev;
    if (!input.device.isValid())
        return std::nullopt;
    const auto showsThis = [&input](const ProcessFacts& process) {
        for (const DeviceIdentity& open : process.openDevices)
            if (input.device.sameAs(open))
                return true;
        return false;
    };
    const auto showsOther = [&input, number](const ProcessFacts& process) {
        for (const DeviceIdentity& open : process.openDevices)
            if (open.rdev == number && !input.device.sameAs(open))
                return true;
        return false;
    };
    // /dev/tty stands for the controlling terminal of whoever opens it (without one, it
    // opens nothing).
    const quint64 ownTerminalAlias = makedev(5, 0);
    if (number == ownTerminalAlias && input.selfControllingTty != 0)
        return SessionFacts{};
    for (const ProcessFacts& process : input.processes) {
        if (process.controllingTty != number || process.session <= 0 || !showsThis(process))
            continue;
        SessionFacts session;
        session.leaderPid = process.session;
        for (const ProcessFacts& leader : input.processes)
            if (leader.pid == process.session)
                session.leaderName = leader.name;
        return session;
    }
    if (input.selfControllingTty != number)
        return std::nullopt;
    for (const ProcessFacts& process : input.processes)
        if (process.pid == input.selfPid && showsOther(process))
            return std::nullopt;
    return SessionFacts{};
}

bool permitsReadWrite(const FileFacts& file, unsigned uid, const QList<unsigned>& groups)
{
    if (uid == 0)
        return true;
    if (uid == file.ownerId)
        return (file.mode & kOwnerReadWrite) == kOwnerReadWrite;
    if (groups.contains(file.groupId))
        return (file.mode & kGroupReadWrite) == kGroupReadWrite;
    return (file.mode & kOtherReadWrite) == kOtherReadWrite;
}

QString modeText(unsigned mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

QString remedyFor(const QString& processName, int pid, const QString& device)
{
    const QString name = processName.toLower();
    if (name == QLatin1String("modemmanager"))
        return QStringLiteral("ModemManager probes new serial devices: stop it with 'sudo "
                              "systemctl stop ModemManager', or keep it off this adapter with a "
                              "udev rule setting ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
    if (name == QLatin1String("brltty"))
        return QStringLiteral("brltty claims some USB-serial adapters: if no braille display is "
                              "used, 'sudo systemctl mask brltty.path brltty-udev.service' or "
                              "'sudo apt remove brltty', then plug the adapter in again");
    if (name == QLatin1String("gpsd"))
        return QStringLiteral("gpsd takes serial devices: 'sudo systemctl stop gpsd.socket "
                              "gpsd'");
    if (isToolWindow(processName))
        return QStringLiteral("close the port in the %1 window (pid %2): click its Close "
                              "button, or close the window")
            .arg(processName)
            .arg(pid);
    if (name == QLatin1String("rv7350"))
        return QStringLiteral("another rv7350 (pid %1) is using %2: let it finish, or end it "
                              "with Ctrl+C where it runs")
            .arg(pid)
            .arg(device);
    if (name == QLatin1String("agetty") || name == QLatin1String("getty"))
        return QStringLiteral("a login prompt runs on %1: 'sudo systemctl stop "
                              "serial-getty@%2.service' (and 'disable' it to keep it off)")
            .arg(device, device.section(QLatin1Char('/'), -1));
    static const QStringList shells = {"bash", "sh", "dash", "zsh", "fish", "ksh", "tcsh", "csh"};
    if (shells.contains(name))
        return QStringLiteral("%1 is the terminal of a %2 session (pid %3), not a serial port: "
                              "give the adapter's device instead (see 'rv7350 ports')")
            .arg(device, processName)
            .arg(pid);
    static const QStringList terminals = {"minicom", "picocom",  "screen", "cu",      "putty",
                                          "cutecom", "moserial", "tio",    "microcom"};
    if (terminals.contains(name))
        return QStringLiteral("close the %1 session that has %2 open (or 'kill %3')")
            .arg(processName, device)
            .arg(pid);
    return QStringLiteral("end or close the program that has %1 open ('kill %2' if it may be "
                          "stopped)")
        .arg(device)
        .arg(pid);
}

bool isToolWindow(const QString& processName)
{
    static const QStringList windows = {QStringLiteral("rv7350-tool"),
                                        QStringLiteral("rv7350-open"),
                                        QStringLiteral("rv7350-snapshot")};
    return windows.contains(processName);
}

bool mayRemoveFrom(const FileFacts& folder, unsigned fileOwner, unsigned uid,
                   const QList<unsigned>& groups)
{
    if (uid == 0)
        return true;
    unsigned needed = kOtherWriteSearch;
    if (uid == folder.ownerId)
        needed = kOwnerWriteSearch;
    else if (groups.contains(folder.groupId))
        needed = kGroupWriteSearch;
    if ((folder.mode & needed) != needed)
        return false;
    return !(folder.mode & kSticky) || uid == fileOwner || uid == folder.ownerId;
}

bool isTerminalDevice(unsigned major, unsigned minor, const QString& ttyDrivers)
{
    // Each line: name, device path, major (or major range), minor (or minor range), type.
    const auto inRange = [](const QString& text, unsigned value) {
        const QStringList ends = text.split(QLatin1Char('-'));
        bool okLow = false;
        bool okHigh = false;
        const unsigned low = ends.value(0).toUInt(&okLow, 10);
        const unsigned high = ends.size() > 1 ? ends.at(1).toUInt(&okHigh, 10) : low;
        return okLow && (ends.size() == 1 || okHigh) && value >= low && value <= high;
    };
    const QStringList lines = ttyDrivers.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 5)
            continue;
        const int n = fields.size();
        if (inRange(fields.at(n - 3), major) && inRange(fields.at(n - 2), minor))
            return true;
    }
    return false;
}

QString verdictWord(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok:
        return QStringLiteral("ok");
    case Verdict::Missing:
        return QStringLiteral("missing");
    case Verdict::NotADevice:
        return QStringLiteral("not a device");
    case Verdict::NoPermission:
        return QStringLiteral("no permission");
    case Verdict::NeedsNewLogin:
        return QStringLiteral("log in again");
    case Verdict::Held:
        return QStringLiteral("in use");
    case Verdict::Locked:
        return QStringLiteral("locked");
    case Verdict::NoHardware:
        return QStringLiteral("no hardware");
    case Verdict::OpenFailed:
        return QStringLiteral("open failed");
    case Verdict::NotATerminal:
        return QStringLiteral("not a terminal");
    case Verdict::Directory:
        return QStringLiteral("a directory");
    case Verdict::EmptyPath:
        return QStringLiteral("no path");
    case Verdict::StaleLock:
        return QStringLiteral("stale lock");
    case Verdict::HeldByTool:
        return QStringLiteral("in the window");
    case Verdict::TerminalSession:
        return QStringLiteral("a terminal session");
    }
    return QString();
}

Diagnosis diagnose(const DiagnosisInput& input)
{
    Diagnosis d;
    d.path = input.path;
    d.resolved = input.resolved;
    if (input.path.trimmed().isEmpty()) {
        d.verdict = Verdict::EmptyPath;
        d.reason = QStringLiteral("no device path was given");
        d.fix = QStringLiteral("name the serial device, e.g. 'rv7350 doctor /dev/ttyUSB0', or "
                               "give no PORT to check every listed one");
        return d;
    }
    const QString device = input.resolved.isEmpty() ? input.path : input.resolved;
    if (!input.resolved.isEmpty() && input.resolved != input.path)
        d.details << QStringLiteral("%1 is a link to %2").arg(input.path, input.resolved);

    if (!input.file.exists) {
        d.verdict = Verdict::Missing;
        d.reason = input.resolved.isEmpty() || input.resolved == input.path
                       ? QStringLiteral("%1 does not exist").arg(input.path)
                       : QStringLiteral("%1 leads to %2, which does not exist")
                             .arg(input.path, input.resolved);
        d.fix = QStringLiteral("check that the adapter is plugged in and powered, then run "
                               "'rv7350 ports' to see the devices present");
        return d;
    }
    d.details << QStringLiteral("%1: owner %2, mode %3")
                     .arg(device, ownerGroup(input.file), modeText(input.file.mode));
    // What is no terminal cannot be a serial port: nothing about holders or locks applies.
    if (!input.file.isCharDevice || !input.file.isTerminal) {
        d.fix = kFixPath;
        if (input.file.isDirectory) {
            d.verdict = Verdict::Directory;
            d.reason = QStringLiteral("%1 is a directory, not a serial device").arg(device);
        } else if (input.file.isRegularFile) {
            d.verdict = Verdict::NotADevice;
            d.reason = QStringLiteral("%1 is a regular file, not a serial device").arg(device);
        } else if (input.file.isCharDevice) {
            d.verdict = Verdict::NotATerminal;
            d.reason = QStringLiteral("%1 is a character device but not a terminal, so no "
                                      "serial port")
                           .arg(device);
        } else {
            d.verdict = Verdict::NotADevice;
            d.reason = QStringLiteral("%1 is not a character device").arg(device);
        }
        return d;
    }
    for (const LockFacts& lock : input.locks) {
        d.details << (lock.pidAlive ? QStringLiteral("lock file %1 names pid %2 (%3)")
                                          .arg(lock.path)
                                          .arg(lock.pid)
                                          .arg(lock.pidName)
                      : lock.pid > 0
                          ? QStringLiteral("lock file %1 is stale (pid %2 is gone)")
                                .arg(lock.path)
                                .arg(lock.pid)
                          : QStringLiteral("lock file %1 names no process").arg(lock.path));
    }
    d.openErrno = input.openErrno;
    // Before permissions and holders: a session's terminal is nobody's port to take.
    if (const std::optional<SessionFacts> session = terminalSession(input)) {
        sessionVerdict(device, *session, d);
        return d;
    }
    d.holders = findHolders(input, device);
    d.accessible = input.openErrno == 0;

    const bool deniedByMode =
        !permitsReadWrite(input.file, input.user.uid, input.user.sessionGroups);
    if (deniedByMode || input.openErrno == EACCES || input.openErrno == EPERM) {
        d.accessible = false;
        if (deniedByMode) {
            permissionVerdict(input, device, d);
        } else {
            d.verdict = Verdict::NoPermission;
            d.reason = QStringLiteral("the system refuses %1 read-write access to %2 although "
                                      "its mode allows it (a security module or a mount option)")
                           .arg(userOf(input.user), device);
            d.fix = QStringLiteral("check the system log ('journalctl -k') for the denial");
        }
        return d;
    }
    if (holderVerdict(input, device, d) || lockVerdict(input, device, d))
        return d;
    if (input.flockHeld) {
        d.verdict = Verdict::Locked;
        d.reason = QStringLiteral("another process holds a lock (flock) on %1").arg(device);
        d.fix = QStringLiteral("find it with 'fuser -v %1' and close it").arg(device);
        return d;
    }
    switch (input.openErrno) {
    case 0:
    case -1:
        d.verdict = Verdict::Ok;
        return d;
    case EIO:
    case ENXIO:
    case ENODEV:
        d.verdict = Verdict::NoHardware;
        d.reason = QStringLiteral("no hardware answers at %1 (%2)")
                       .arg(device, QString::fromLocal8Bit(std::strerror(input.openErrno)));
        d.fix = QStringLiteral("use a port that 'rv7350 ports' lists");
        return d;
    default:
        d.verdict = Verdict::OpenFailed;
        d.reason = QStringLiteral("%1 cannot be opened: %2")
                       .arg(device, QString::fromLocal8Bit(std::strerror(input.openErrno)));
        return d;
    }
}

} // namespace diag
