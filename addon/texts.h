// SPDX-License-Identifier: MIT
#pragma once

namespace brelmo::addon {

// Holds the constant texts addon/main.cpp exports; the name also titles the settings overlay.
inline constexpr char ADDON_NAME[] = "Tarnveil HDR Demo";
inline constexpr char ADDON_DESCRIPTION[] =
    "The Tarnveil HDR Demo by Quillan (F8 switches between the game and the change)";

}  // namespace brelmo::addon
