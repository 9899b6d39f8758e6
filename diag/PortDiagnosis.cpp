#include "PortDiagnosis.h"

#include <cerrno>
#include <cstring>

namespace diag {

namespace {

constexpr unsigned kOwnerReadWrite = 0600;
constexpr unsigned kGroupReadWrite = 0060;
constexpr unsigned kOtherReadWrite = 0006;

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
        if (process.pid == input.selfPid)
            continue;
        const bool holds = process.openFiles.contains(device) ||
                           (!input.path.isEmpty() && process.openFiles.contains(input.path));
        if (holds)
            holders.append(
                Holder{process.pid, process.name, remedyFor(process.name, process.pid, device)});
    }
    return holders;
}

void permissionVerdict(const DiagnosisInput& input, const QString& device, Diagnosis& d)
{
    const FileFacts& file = input.file;
    const QString group = groupOf(file);
    const QString who = userOf(input.user);
    const bool groupGrants = (file.mode & kGroupReadWrite) == kGroupReadWrite;
    if (permitsReadWrite(file, input.user.uid, input.user.accountGroups)) {
        d.verdict = Verdict::NeedsNewLogin;
        d.reason = QStringLiteral("%1 is in group %2 now, but this login started before it was "
                                  "added, so it does not have the group yet")
                       .arg(who, group);
        d.fix = QStringLiteral("log out and log in again (or start a shell with 'newgrp %1')")
                    .arg(group);
    } else if (groupGrants && file.groupId != 0) {
        d.verdict = Verdict::NoPermission;
        d.reason = QStringLiteral("%1 is %2 with mode %3 and %4 is not in group %5")
                       .arg(device, ownerGroup(file), modeText(file.mode), who, group);
        d.fix = QStringLiteral("sudo usermod -aG %1 \"$USER\", then log out and log in again")
                    .arg(group);
    } else {
        d.verdict = Verdict::NoPermission;
        d.reason = QStringLiteral("%1 is %2 with mode %3, which does not let %4 read and write it")
                       .arg(device, ownerGroup(file), modeText(file.mode), who);
        d.fix = QStringLiteral("sudo chmod 0666 %1 (lasts until the device is plugged in again; "
                               "a udev rule with GROUP=\"dialout\", MODE=\"0660\" makes it "
                               "permanent)")
                    .arg(device);
    }
}

} // namespace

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
    }
    return QString();
}

Diagnosis diagnose(const DiagnosisInput& input)
{
    Diagnosis d;
    d.path = input.path;
    d.resolved = input.resolved;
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
    for (const LockFacts& lock : input.locks) {
        d.details << (lock.pidAlive ? QStringLiteral("lock file %1 names pid %2 (%3)")
                                          .arg(lock.path)
                                          .arg(lock.pid)
                                          .arg(lock.pidName)
                                    : QStringLiteral("lock file %1 is stale (pid %2 is gone)")
                                          .arg(lock.path)
                                          .arg(lock.pid));
    }
    if (!input.file.isCharDevice) {
        d.verdict = Verdict::NotADevice;
        d.reason = QStringLiteral("%1 is not a character device").arg(device);
        d.fix = QStringLiteral("give the serial device itself, e.g. /dev/ttyUSB0 (see 'rv7350 "
                               "ports')");
        return d;
    }
    d.holders = findHolders(input, device);

    const bool deniedByMode =
        !permitsReadWrite(input.file, input.user.uid, input.user.sessionGroups);
    if (deniedByMode || input.openErrno == EACCES || input.openErrno == EPERM) {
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
    if (!d.holders.isEmpty()) {
        const Holder& first = d.holders.first();
        d.verdict = Verdict::Held;
        d.reason =
            QStringLiteral("%1 is held open by %2 (pid %3)").arg(device, first.name).arg(first.pid);
        d.fix = first.remedy;
        d.accessible = input.openErrno == 0;
        return d;
    }
    for (const LockFacts& lock : input.locks) {
        if (lock.pidAlive) {
            d.verdict = Verdict::Locked;
            d.reason = QStringLiteral("%1 is locked by %2 (pid %3, lock file %4)")
                           .arg(device, lock.pidName)
                           .arg(lock.pid)
                           .arg(lock.path);
            d.fix = remedyFor(lock.pidName, lock.pid, device);
            d.accessible = input.openErrno == 0;
            return d;
        }
    }
    if (input.flockHeld) {
        d.verdict = Verdict::Locked;
        d.reason = QStringLiteral("another process holds a lock (flock) on %1").arg(device);
        d.fix = QStringLiteral("find it with 'fuser -v %1' and close it").arg(device);
        d.accessible = true;
        return d;
    }
    switch (input.openErrno) {
    case 0:
    case -1:
        d.verdict = Verdict::Ok;
        d.accessible = input.openErrno == 0;
        return d;
    case EBUSY:
        d.verdict = Verdict::Held;
        d.reason = QStringLiteral("%1 is in exclusive use by another program").arg(device);
        d.fix = QStringLiteral("find it with 'sudo fuser -v %1' and close it").arg(device);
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
