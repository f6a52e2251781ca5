// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <span>

// The stand-in game's shaders as SPIR-V (entry point "main"). Each pixel shader's module carries
// one solved constant that gives it the CRC-32 below.
namespace brelmo::standin_game {

inline constexpr std::uint32_t TONE_MAP_ONE_CURVE_PS_CRC32 = 0x382cdbdb;
inline constexpr std::uint32_t TONE_MAP_TWO_CURVES_PS_CRC32 = 0x724e225f;
inline constexpr std::uint32_t OVERLAY_BLEND_PS_CRC32 = 0xfb1b4062;
inline constexpr std::uint32_t HDR_OUTPUT_PS_CRC32 = 0x8f5737b5;

// Vulkan binding of register n of each class, all in set 0.
inline constexpr std::uint32_t TEXTURE_BINDING_SHIFT = BRELMO_GAME_TEXTURE_SHIFT;
inline constexpr std::uint32_t SAMPLER_BINDING_SHIFT = BRELMO_GAME_SAMPLER_SHIFT;
inline constexpr std::uint32_t CONSTANT_BUFFER_BINDING_SHIFT = BRELMO_GAME_CONSTANT_BUFFER_SHIFT;

std::span<const std::uint8_t> ToneMapOneCurvePs() noexcept;
std::span<const std::uint8_t> ToneMapTwoCurvesPs() noexcept;
std::span<const std::uint8_t> OverlayBlendPs() noexcept;
std::span<const std::uint8_t> HdrOutputPs() noexcept;
// Full-screen triangles: position only; three texture coordinates; one.
std::span<const std::uint8_t> ToneMapVs() noexcept;
std::span<const std::uint8_t> OverlayVs() noexcept;
std::span<const std::uint8_t> OutputVs() noexcept;

}  // namespace brelmo::standin_game
