#pragma once

// The ids of the translated texts of the window and its plot, as they stand in the two
// translation files.

namespace textid {

// Combo box items.
constexpr int Chinese = 0x01;
constexpr int English = 0x02;
constexpr int AreaDetection = 0x03;
constexpr int AreaExclusion = 0x04;
constexpr int AreaActive = 0x05;
constexpr int AreaInactive = 0x06;
constexpr int ShowAreas = 0x07;
constexpr int TargetsOnly = 0x08;
/// The names of area types 0 and 1, in the order of the types.
inline constexpr int AreaTypeNames[] = {AreaDetection, AreaExclusion};

// Labels, buttons and group titles.
constexpr int PortLabel = 0x09;
constexpr int BaudrateLabel = 0x0A;
constexpr int OpenButton = 0x0B;
constexpr int CloseButton = 0x0C;
constexpr int CoordinatesGroup = 0x0D;
constexpr int XRangeLabel = 0x0E;
constexpr int YRangeLabel = 0x0F;
constexpr int SetButton = 0x10;
constexpr int TargetShowLabel = 0x11;
constexpr int AreaSettingsGroup = 0x12;
constexpr int AreaNumberLabel = 0x13;
constexpr int AreaStatusLabel = 0x14;
constexpr int AreaTypeLabel = 0x15;
constexpr int AreaPositionGroup = 0x16;
constexpr int StartPointLabel = 0x17;
constexpr int EndPointLabel = 0x18;
constexpr int DragAreaButton = 0x19;
constexpr int ClearAreasButton = 0x1A;
constexpr int OccupiedArea = 0x1B;
constexpr int SerialPortGroup = 0x1C;
constexpr int LanguageLabel = 0x1D;

// Message boxes: the one title and the texts.
constexpr int BaudrateQuestion = 0x1E;
constexpr int MessageTitle = 0x1F;
constexpr int LanguageQuestion = 0x20;
constexpr int BaudrateChanged = 0x21;
constexpr int BaudrateRefused = 0x22;
constexpr int StartXOutside = 0x23;
constexpr int EndXOutside = 0x24;
constexpr int StartYOutside = 0x25;
constexpr int EndYOutside = 0x26;
constexpr int DataUnreadable = 0x27;
/// "%1 could not be opened. Reason: %2. What to do: %3".
constexpr int OpenFailed = 0x28;

// Why a port did not open (%1 is the device unless said otherwise), and what to do.
constexpr int ReasonNoPortChosen = 0x29;
constexpr int FixChoosePort = 0x2A;
constexpr int ReasonMissing = 0x2B;
constexpr int FixPlugIn = 0x2C;
constexpr int ReasonNotADevice = 0x2D;
constexpr int FixGiveDevice = 0x2E;
/// %2 the user, %3 owner and group, %4 the mode.
constexpr int ReasonNoPermission = 0x2F;
/// %1 the group that grants access.
constexpr int FixJoinGroup = 0x30;
/// %1 the user, %2 the group.
constexpr int ReasonNeedsNewLogin = 0x31;
/// %1 the group.
constexpr int FixLogInAgain = 0x32;
/// %2 the program, %3 its process id.
constexpr int ReasonHeldBy = 0x33;
constexpr int ReasonInExclusiveUse = 0x34;
constexpr int FixCloseHolder = 0x35;
constexpr int ReasonLocked = 0x36;
constexpr int ReasonNoHardware = 0x37;
constexpr int FixListedPort = 0x38;
constexpr int ReasonRefused = 0x39;
constexpr int FixRunDoctor = 0x3A;

// A corner field that holds no number (the message names the field).
constexpr int StartXNotANumber = 0x3B;
constexpr int StartYNotANumber = 0x3C;
constexpr int EndXNotANumber = 0x3D;
constexpr int EndYNotANumber = 0x3E;

/// The device's group grants no access: a udev rule gives it to the serial group.
constexpr int FixUdevRule = 0x3F;

// More of why a port did not open, and what to do (%1 is the device unless said otherwise).
constexpr int ReasonNotATerminal = 0x40;
constexpr int ReasonDirectory = 0x41;
/// %2 the window program, %3 its process id.
constexpr int ReasonHeldByWindow = 0x42;
/// %1 the text of the window's Close button.
constexpr int FixCloseOtherWindow = 0x43;
/// %2 the lock file, %3 its owner.
constexpr int ReasonStaleLock = 0x44;
/// %1 the lock file.
constexpr int FixRemoveStaleLock = 0x45;
/// %2 the program, %3 its process id, %4 the lock file.
constexpr int ReasonLockedBy = 0x46;
/// %1 the program, %2 its process id.
constexpr int FixEndLocker = 0x47;
/// %2 the system's own words.
constexpr int ReasonOpenFailed = 0x48;
/// %2 the user.
constexpr int ReasonSystemRefuses = 0x49;
constexpr int FixCheckKernelLog = 0x4A;
constexpr int ReasonTerminalSession = 0x4B;
/// %1 the device's name below /dev.
constexpr int FixStopGetty = 0x4C;
/// The failed-open message when no port is chosen: %1 the reason, %2 the fix.
constexpr int OpenFailedNoPort = 0x4D;
constexpr int ReasonOpensNow = 0x4E;
/// %1 the text of the window's Open button.
constexpr int FixOpenAgain = 0x4F;

} // namespace textid
