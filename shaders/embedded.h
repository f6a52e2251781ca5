// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <span>

// The replacement programs as compiled containers in the add-on's read-only data, and the CRC-32
// of the game shader that each one replaces.
namespace brelmo::shaders {

inline constexpr std::uint32_t HDR_OUTPUT_CRC32 = 0x8f5737b5;
inline constexpr std::uint32_t TONE_MAP_ONE_CURVE_CRC32 = 0x382cdbdb;
inline constexpr std::uint32_t TONE_MAP_TWO_CURVES_CRC32 = 0x724e225f;
inline constexpr std::uint32_t OVERLAY_BLEND_CRC32 = 0xfb1b4062;

// DXIL ("DXBC" container) when the build found DXC, else SPIR-V of the same sources.
enum class ContainerFormat : std::uint8_t { SPIRV, DXIL };
ContainerFormat EmbeddedContainerFormat() noexcept;

// Each span covers exactly one container; the bytes live until the module is unloaded. Safe to
// call from static initialisers: the arrays are constant-initialised.
std::span<const std::uint8_t> HdrOutputCode() noexcept;
std::span<const std::uint8_t> ToneMapOneCurveCode() noexcept;
std::span<const std::uint8_t> ToneMapTwoCurvesCode() noexcept;
std::span<const std::uint8_t> OverlayBlendCode() noexcept;

struct ReplacementProgram {
  std::uint32_t crc32;  // of the game's pixel shader
  std::span<const std::uint8_t> (*code)() noexcept;
  const char* name;
};

// In the order the mod's shader table inserts them.
inline constexpr ReplacementProgram REPLACEMENT_PROGRAMS[] = {
    {HDR_OUTPUT_CRC32, HdrOutputCode, "HDR output"},
    {TONE_MAP_ONE_CURVE_CRC32, ToneMapOneCurveCode, "tone map, one curve"},
    {TONE_MAP_TWO_CURVES_CRC32, ToneMapTwoCurvesCode, "tone map, two curves"},
    {OVERLAY_BLEND_CRC32, OverlayBlendCode, "overlay blend"},
};

}  // namespace brelmo::shaders
