// SPDX-License-Identifier: MIT
#pragma once
// The key the mod answers: F8 switches between the game as it is and the change.
#include <cstdint>

namespace brelmo::mod {

inline constexpr std::uint32_t KEY_F8 = 0x77;  // the virtual-key code

}  // namespace brelmo::mod
