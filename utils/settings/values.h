// SPDX-License-Identifier: MIT
#pragma once
// The framework values of one add-on: set by its start-up, read by the page and the storage.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "utils/settings/setting.h"

namespace brelmo::utils::settings {

using PresetCallback = void (*)();

inline std::string global_name = "brelmo";  // global section, and prefix of the preset sections
inline bool use_presets = true;
inline std::int32_t preset_index = 1;  // 0 "Off", 1..3 a preset; never stored
inline std::vector<std::string> preset_strings = {"Off", "Preset #1", "Preset #2", "Preset #3"};
inline std::uint8_t preset_display_flags = 0;  // SEGMENTED, WRAP_LABELS
inline std::string overlay_title = "brelmo";   // the page's title; each mod sets its own at start-up
inline std::vector<std::function<void()>> on_preset_off_callbacks;
inline std::vector<std::function<void()>> on_preset_changed_callbacks;

inline bool open_all_sections = true;
inline std::vector<std::string> open_sections;  // used when open_all_sections is false
inline std::vector<std::string> default_boolean_labels = {"Off", "On"};

namespace detail {
inline SettingList* attached_settings = nullptr;
inline bool attached = false;
}  // namespace detail

inline std::string PresetSectionName(std::int32_t index) { return global_name + "-preset" + std::to_string(index); }

}  // namespace brelmo::utils::settings
