// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <span>

namespace brelmo::reference {

// SPIR-V of fullscreen.vert, the vertex stage of every test draw.
std::span<const std::uint8_t> FullscreenVertexCode() noexcept;

}  // namespace brelmo::reference
