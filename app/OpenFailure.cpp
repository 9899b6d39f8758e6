#include "OpenFailure.h"
#include "MainWindowShared.h"
#include "TextIds.h"

#include "SystemFacts.h"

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

} // namespace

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
    case diag::Verdict::NoPermission: {
        const diag::FileFacts file = diag::fileFacts(device);
        const diag::UserFacts user = diag::currentUser();
        // The mode allows it and the system refuses all the same: no group helps.
        if (diag::permitsReadWrite(file, user.uid, user.sessionGroups))
            return fallback;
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
    case diag::Verdict::Held:
        if (d.holders.isEmpty())
            return {text(textid::ReasonInExclusiveUse).arg(device),
                    text(textid::FixCloseHolder).arg(device)};
        return {text(textid::ReasonHeldBy)
                    .arg(device, d.holders.first().name)
                    .arg(d.holders.first().pid),
                text(textid::FixCloseHolder).arg(device)};
    case diag::Verdict::Locked:
        return {text(textid::ReasonLocked).arg(device), text(textid::FixCloseHolder).arg(device)};
    case diag::Verdict::NoHardware:
        return {text(textid::ReasonNoHardware).arg(device), text(textid::FixListedPort)};
    default:
        return fallback;
    }
}
