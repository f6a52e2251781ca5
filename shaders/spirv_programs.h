// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <span>

// SPIR-V builds of the replacement programs, in every build: what a Vulkan device takes, and
// what the GPU tests run.
namespace brelmo::shaders::spirv {

// Vulkan binding of a register = register number + the shift of its class, in set 0. The
// injected block (b13, space 50) is a 16-byte push constant range of the fragment stage.
inline constexpr std::uint32_t TEXTURE_BINDING_SHIFT = BRELMO_SPIRV_TEXTURE_SHIFT;
inline constexpr std::uint32_t SAMPLER_BINDING_SHIFT = BRELMO_SPIRV_SAMPLER_SHIFT;
inline constexpr std::uint32_t CONSTANT_BUFFER_BINDING_SHIFT = BRELMO_SPIRV_CONSTANT_BUFFER_SHIFT;

std::span<const std::uint8_t> HdrOutputCode() noexcept;
std::span<const std::uint8_t> ToneMapOneCurveCode() noexcept;
std::span<const std::uint8_t> ToneMapTwoCurvesCode() noexcept;
std::span<const std::uint8_t> OverlayBlendCode() noexcept;

}  // namespace brelmo::shaders::spirv
