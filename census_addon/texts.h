// SPDX-License-Identifier: MIT
#pragma once

namespace brelmo::census_addon {

// Fixed texts that main.cpp exports for the host; the name is also the overlay's title.
inline constexpr char ADDON_NAME[] = "Shader Census";
inline constexpr char ADDON_DESCRIPTION[] =
    "Every shader of the last frame by its CRC-32: hide its draws, save its code (F9 hides the selected row)";

}  // namespace brelmo::census_addon
