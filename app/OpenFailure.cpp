#include "OpenFailure.h"
#include "MainWindowShared.h"
#include "TextIds.h"

#include "SystemFacts.h"

#include <cstring>

using mainwindow::text;

namespace {

/// The group that grants serial access when the device's own group does not.
const char* const kSerialGroup = "dialout";
constexpr unsigned kGroupReadWrite = 0060;
constexpr unsigned kRootGroup = 0;

QString nameOrId(const QString& name, unsigned id)
{
    return name.isEmpty() ? QString::number(id) : name;
}

/// The holder to name: a window of this tool first, as the diagnosis weighs them.
diag::Holder holderToName(const diag::Diagnosis& d)
{
    for (const diag::Holder& holder : d.holders)
        if (holder.isToolWindow)
            return holder;
    return d.holders.value(0);
}

bool isGetty(const QString& name)
{
    return name == QLatin1String("agetty") || name == QLatin1String("getty");
}

} // namespace

QString openFailureMessage(const QString& port, const OpenFailure& failure)
{
    // No name, no blank for it: the text without a port has its own wording.
    if (port.trimmed().isEmpty())
        return text(textid::OpenFailedNoPort).arg(failure.reason, failure.fix);
    return text(textid::OpenFailed).arg(port, failure.reason, failure.fix);
}

OpenFailure describeOpenFailure(const QString& port, const diag::Diagnosis& d)
{
    if (port.trimmed().isEmpty())
        return {text(textid::ReasonNoPortChosen), text(textid::FixChoosePort)};
    const QString device = d.resolved.isEmpty() ? d.path : d.resolved;
    const OpenFailure fallback{text(textid::ReasonRefused).arg(port),
                               text(textid::FixRunDoctor).arg(port)};
    switch (d.verdict) {
    case diag::Verdict::Missing:
        return {text(textid::ReasonMissing).arg(port), text(textid::FixPlugIn)};
    case diag::Verdict::NotADevice:
        return {text(textid::ReasonNotADevice).arg(port), text(textid::FixGiveDevice)};
    case diag::Verdict::NotATerminal:
        return {text(textid::ReasonNotATerminal).arg(device), text(textid::FixGiveDevice)};
    case diag::Verdict::Directory:
        return {text(textid::ReasonDirectory).arg(device), text(textid::FixGiveDevice)};
    case diag::Verdict::TerminalSession:
        if (isGetty(d.session.leaderName))
            return {text(textid::ReasonTerminalSession).arg(device),
                    text(textid::FixStopGetty).arg(device.section(QLatin1Char('/'), -1))};
        return {text(textid::ReasonTerminalSession).arg(device), text(textid::FixGiveDevice)};
    case diag::Verdict::NoPermission: {
        const diag::FileFacts file = diag::fileFacts(device);
        const diag::UserFacts user = diag::currentUser();
        // The mode allows it and the system refuses all the same: no group helps.
        if (diag::permitsReadWrite(file, user.uid, user.sessionGroups))
            return {text(textid::ReasonSystemRefuses).arg(device, nameOrId(user.name, user.uid)),
                    text(textid::FixCheckKernelLog)};
        const QString owner = nameOrId(file.ownerName, file.ownerId) + QLatin1Char(':') +
                              nameOrId(file.groupName, file.groupId);
        const bool groupGrants =
            (file.mode & kGroupReadWrite) == kGroupReadWrite && file.groupId != kRootGroup;
        const QString reason =
            text(textid::ReasonNoPermission)
                .arg(device, nameOrId(user.name, user.uid), owner, diag::modeText(file.mode));
        if (!groupGrants)
            return {reason, text(textid::FixUdevRule).arg(QString::fromLatin1(kSerialGroup))};
        return {reason, text(textid::FixJoinGroup).arg(nameOrId(file.groupName, file.groupId))};
    }
    case diag::Verdict::NeedsNewLogin: {
        const diag::FileFacts file = diag::fileFacts(device);
        const diag::UserFacts user = diag::currentUser();
        const QString group = nameOrId(file.groupName, file.groupId);
        return {text(textid::ReasonNeedsNewLogin).arg(nameOrId(user.name, user.uid), group),
                text(textid::FixLogInAgain).arg(group)};
    }
    case diag::Verdict::Held: {
        if (d.holders.isEmpty())
            return {text(textid::ReasonInExclusiveUse).arg(device),
                    text(textid::FixCloseHolder).arg(device)};
        const diag::Holder holder = holderToName(d);
        return {text(textid::ReasonHeldBy).arg(device, holder.name).arg(holder.pid),
                text(textid::FixCloseHolder).arg(device)};
    }
    case diag::Verdict::HeldByTool: {
        const diag::Holder holder = holderToName(d);
        return {text(textid::ReasonHeldByWindow).arg(device, holder.name).arg(holder.pid),
                text(textid::FixCloseOtherWindow).arg(text(textid::CloseButton))};
    }
    case diag::Verdict::Locked: {
        // A lock file names its holder; a flock() does not.
        const diag::LockFacts& lock = d.lock;
        if (lock.path.isEmpty())
            return {text(textid::ReasonLocked).arg(device),
                    text(textid::FixCloseHolder).arg(device)};
        const QString reason =
            text(textid::ReasonLockedBy).arg(device, lock.pidName).arg(lock.pid).arg(lock.path);
        if (diag::isToolWindow(lock.pidName))
            return {reason, text(textid::FixCloseOtherWindow).arg(text(textid::CloseButton))};
        return {reason, text(textid::FixEndLocker).arg(lock.pidName).arg(lock.pid)};
    }
    case diag::Verdict::StaleLock: {
        const diag::LockFacts& lock = d.lock;
        const QString owner = nameOrId(lock.ownerName, lock.ownerId);
        return {text(textid::ReasonStaleLock).arg(device, lock.path, owner),
                text(textid::FixRemoveStaleLock).arg(lock.path)};
    }
    case diag::Verdict::NoHardware:
        return {text(textid::ReasonNoHardware).arg(device), text(textid::FixListedPort)};
    case diag::Verdict::OpenFailed:
        if (d.openErrno <= 0)
            return fallback;
        return {text(textid::ReasonOpenFailed)
                    .arg(device, QString::fromLocal8Bit(std::strerror(d.openErrno))),
                text(textid::FixRunDoctor).arg(port)};
    case diag::Verdict::Ok:
        // The diagnosis's own open went through: whatever refused the window has passed.
        if (d.accessible)
            return {text(textid::ReasonOpensNow).arg(port),
                    text(textid::FixOpenAgain).arg(text(textid::OpenButton))};
        return fallback;
    case diag::Verdict::EmptyPath:
        return {text(textid::ReasonNoPortChosen), text(textid::FixChoosePort)};
    }
    return fallback;
}
