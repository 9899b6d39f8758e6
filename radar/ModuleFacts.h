#pragma once

// What the module is, as every front end and the simulator must agree on it: its baud rates,
// its detection areas and their codes, its target show types, and the plane the window shows
// by default. Frame layout lives with the codec (FrameCodec.h).

#include <array>

namespace facts {

/// The rates the module can be set to, in the order the window lists them.
inline constexpr std::array<int, 13> kBaudRates = {
    2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200, 230400, 256000, 460800, 921600};
/// The rate a module leaves the factory with, and the window's default.
constexpr int kDefaultBaud = 9600;

/// Whether `baud` is one of the module's rates.
constexpr bool isBaudRate(int baud)
{
    for (const int rate : kBaudRates) {
        if (rate == baud)
            return true;
    }
    return false;
}

/// The module has three detection areas, numbered 1 to 3 on the wire and 0 to 2 in the code.
constexpr int kAreaCount = 3;

/// Where an area corner may lie, in metres: x across the module, y away from it.
constexpr double kAreaXMin = -8.0;
constexpr double kAreaXMax = 8.0;
constexpr double kAreaYMin = 0.0;
constexpr double kAreaYMax = 8.0;

/// An area's state as the window and the plot keep it.
enum AreaStatus : int
{
    AreaNone = 0,
    AreaActive = 1, ///< set on the module, and drawn
    AreaInactive = 2,
};

/// An area's type as set by the 0x04 command.
enum AreaType : int
{
    AreaDetection = 0, ///< presence inside counts
    AreaExclusion = 1, ///< presence inside is ignored
};
/// The type byte of an area answer (0x06) that means the area is switched off.
constexpr int kReportedTypeOff = 2;

/// The module's target show type (commands 0x02 and 0x03).
enum ShowType : int
{
    ShowTargetsOnly = 1,
    ShowTargetsAndAreas = 2,
    /// Sent by the window when its combo box shows neither of the two; it names no mode.
    ShowUnnamed = 3,
};

/// The plane the plot shows when nothing is stored, in metres.
constexpr double kDefaultXStart = -5.0;
constexpr double kDefaultXEnd = 5.0;
constexpr double kDefaultYStart = 0.0;
constexpr double kDefaultYEnd = 8.0;

} // namespace facts
