// SPDX-License-Identifier: MIT
#pragma once
// The mod's own pieces that the entry point hands to the framework. Placeholder until the mod's
// settings, constant block and shader table land: the per-frame callback does nothing yet.
#include "mods/shader/use.h"
#include "platform/reshade/device.h"
#include "utils/settings/use.h"

namespace brelmo::mod {

struct ShaderInjectData {
  float option_mode = 0.f;
  float game_hdr_plus_reach = 8.f;
  float game_hdr_plus_start = 0.7f;
  float black_level_fix = 0.f;
};

inline ShaderInjectData shader_injection;
inline utils::settings::SettingList settings;
inline mods::shader::CustomShaders custom_shaders;

inline void OnReShadePresent(reshade::api::effect_runtime* /*runtime*/) {}

}  // namespace brelmo::mod
