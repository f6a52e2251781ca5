// SPDX-License-Identifier: MIT
#pragma once
// Placeholder until the settings framework lands: same signature, only keeps its attached flag.
#include <cstdint>
#include <string>
#include <vector>

namespace brelmo::utils::settings {

struct Setting;
using SettingList = std::vector<Setting*>;
using PresetCallback = void (*)();

inline std::string global_name = "brelmo";
inline bool use_presets = true;

namespace detail {
inline bool attached = false;
}

inline void Use(std::uint32_t reason, SettingList* /*settings*/, PresetCallback /*on_preset_off*/,
                PresetCallback /*on_preset_changed*/) {
  if (reason == 1) detail::attached = true;
  if (reason == 0) detail::attached = false;
}

}  // namespace brelmo::utils::settings
