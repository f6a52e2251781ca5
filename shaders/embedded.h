// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <span>

#include "shaders/dxil_programs.h"
#include "shaders/spirv_programs.h"

// The replacement programs as compiled containers in the add-on's read-only data, and the CRC-32
// of the game shader that each one replaces. Each span covers exactly one container; the bytes
// live until the module is unloaded. Safe to call from static initialisers: the arrays are
// constant-initialised.
namespace brelmo::shaders {

inline constexpr std::uint32_t HDR_OUTPUT_CRC32 = 0x8f5737b5;
inline constexpr std::uint32_t TONE_MAP_ONE_CURVE_CRC32 = 0x382cdbdb;
inline constexpr std::uint32_t TONE_MAP_TWO_CURVES_CRC32 = 0x724e225f;
inline constexpr std::uint32_t OVERLAY_BLEND_CRC32 = 0xfb1b4062;

using CodeFunction = std::span<const std::uint8_t> (*)() noexcept;

struct ReplacementProgram {
  std::uint32_t crc32;  // of the game's pixel shader
  CodeFunction spirv;   // always built
  CodeFunction dxil;    // empty without DXC
  const char* name;
};

// In the order the mod's shader table inserts them.
inline constexpr ReplacementProgram REPLACEMENT_PROGRAMS[] = {
    {HDR_OUTPUT_CRC32, spirv::HdrOutputCode, dxil::HdrOutputCode, "HDR output"},
    {TONE_MAP_ONE_CURVE_CRC32, spirv::ToneMapOneCurveCode, dxil::ToneMapOneCurveCode, "tone map, one curve"},
    {TONE_MAP_TWO_CURVES_CRC32, spirv::ToneMapTwoCurvesCode, dxil::ToneMapTwoCurvesCode, "tone map, two curves"},
    {OVERLAY_BLEND_CRC32, spirv::OverlayBlendCode, dxil::OverlayBlendCode, "overlay blend"},
};

// Whether the build carries the DXIL that a Direct3D 12 device takes.
inline bool EmbedsDxil() noexcept { return !dxil::HdrOutputCode().empty(); }

}  // namespace brelmo::shaders
