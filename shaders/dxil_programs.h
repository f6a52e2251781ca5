// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <span>

// DXIL builds of the replacement programs (shader model 6.6, for Direct3D 12), present only when
// the build found DXC: without it every span is empty.
namespace brelmo::shaders::dxil {

std::span<const std::uint8_t> HdrOutputCode() noexcept;
std::span<const std::uint8_t> ToneMapOneCurveCode() noexcept;
std::span<const std::uint8_t> ToneMapTwoCurvesCode() noexcept;
std::span<const std::uint8_t> OverlayBlendCode() noexcept;

// What built them, as its version line reads ("" without DXC).
const char* Compiler() noexcept;

}  // namespace brelmo::shaders::dxil
