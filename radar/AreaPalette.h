#pragma once

// The colours of the module's detection areas, the same in the window's plot and in the
// session report, so that an area reads alike in both. Plain 0xRRGGBB values with their
// opacity: the libraries below the plot have no colour type, and each painter makes its own
// colour of them.

#include "ModuleFacts.h"

#include <cstdint>

namespace palette {

/// Fill of a set area of the detection type.
constexpr std::uint32_t kDetectionArea = 0x00008A;
/// Fill of a set area of any other type.
constexpr std::uint32_t kOtherArea = 0x00648A;
/// Fill of an area that a target is in, over either type.
constexpr std::uint32_t kOccupiedArea = 0x64008A;

/// Opacity (0..255) of the two type fills: the grid shows through them.
constexpr int kAreaAlpha = 100;
/// Opacity of the occupied fill, which stands out over the type fills.
constexpr int kOccupiedAlpha = 150;

/// The type fill of an area whose type is `type`.
constexpr std::uint32_t areaFill(int type)
{
    return type == facts::AreaDetection ? kDetectionArea : kOtherArea;
}

/// `rgb` (0xRRGGBB) with `alpha` as one 0xAARRGGBB value, as colour types take it.
constexpr std::uint32_t withAlpha(std::uint32_t rgb, int alpha)
{
    return (std::uint32_t(alpha & 0xFF) << 24) | (rgb & 0xFFFFFF);
}

} // namespace palette
