// SPDX-License-Identifier: MIT
#pragma once
// The constant block the replacement programs read at b13, space 50 (shaders/constant_block.h,
// which the programs include too): one float4, written once per frame on the present thread and
// read without a lock at draws (each field is one aligned 32-bit store, so a racing draw sees
// each field old or new).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "shaders/constant_block.h"

namespace brelmo::mod {

struct ShaderInjectData {
  float option_mode = 0.f;  // mode number of the chosen option while the change is shown, else 0
  float game_hdr_plus_reach = 8.f;
  float game_hdr_plus_start = 0.7f;
  float black_level_fix = 0.f;
};
static_assert(sizeof(ShaderInjectData) == 16 && sizeof(ShaderInjectData) == 4 * BRELMO_BLOCK_VALUES);
// Where the programs read each field.
static_assert(offsetof(ShaderInjectData, option_mode) == 4 * BRELMO_BLOCK_OPTION_MODE);
static_assert(offsetof(ShaderInjectData, game_hdr_plus_reach) == 4 * BRELMO_BLOCK_GAME_HDR_PLUS_REACH);
static_assert(offsetof(ShaderInjectData, game_hdr_plus_start) == 4 * BRELMO_BLOCK_GAME_HDR_PLUS_START);
static_assert(offsetof(ShaderInjectData, black_level_fix) == 4 * BRELMO_BLOCK_BLACK_LEVEL_FIX);

inline constexpr std::uint32_t SHADER_INJECT_DATA_VALUES = sizeof(ShaderInjectData) / sizeof(float);

// The programs tell the options apart by exactly these numbers; 0 is the game's own look.
inline constexpr float OPTION_MODES[] = {BRELMO_OPTION_GAME_HDR_PLUS, BRELMO_OPTION_REVERSE_TONE_MAPPER_A,
                                         BRELMO_OPTION_REVERSE_TONE_MAPPER_B};
inline constexpr int OPTION_COUNT = 3;

// The option index: the value truncated toward zero, 0 when outside the options.
inline int OptionIndex(float option) {
  if (!(option > -1.f && option < static_cast<float>(OPTION_COUNT))) return 0;
  return static_cast<int>(option);
}

// A value that is not a number counts as off.
inline bool IsShowing(float showing) { return showing >= 0.5f; }

inline ShaderInjectData ComputeShaderInjectData(float option, float showing, float start, float reach,
                                                float black_level_fix) {
  const bool on = IsShowing(showing);
  ShaderInjectData block;
  block.option_mode = on ? OPTION_MODES[OptionIndex(option)] : 0.f;
  block.game_hdr_plus_reach = reach;
  block.game_hdr_plus_start = start / 100.f;
  block.black_level_fix = on ? black_level_fix / 100.f : 0.f;
  return block;
}

// Field by field, each one relaxed atomic 32-bit store: draws on other threads read the block
// while it is written, and see each field old or new.
inline void StoreShaderInjectData(ShaderInjectData& target, const ShaderInjectData& source) {
  std::atomic_ref<float>(target.option_mode).store(source.option_mode, std::memory_order_relaxed);
  std::atomic_ref<float>(target.game_hdr_plus_reach).store(source.game_hdr_plus_reach, std::memory_order_relaxed);
  std::atomic_ref<float>(target.game_hdr_plus_start).store(source.game_hdr_plus_start, std::memory_order_relaxed);
  std::atomic_ref<float>(target.black_level_fix).store(source.black_level_fix, std::memory_order_relaxed);
}

}  // namespace brelmo::mod
