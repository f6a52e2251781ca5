// SPDX-License-Identifier: MIT
#pragma once
// Values in the host's configuration: one global section (records marked is_global) and three
// preset sections, keyed by the record's key. Loads clamp and fall back to the default silently.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "utils/common/host.h"
#include "utils/settings/setting.h"
#include "utils/settings/value_text.h"
#include "utils/settings/values.h"

namespace brelmo::utils::settings {

inline constexpr std::size_t NUMERIC_TEXT_BUFFER = 32;

inline std::string GetValueText(const Setting& setting) {
  switch (setting.value_type) {
    case SettingValueType::FLOAT: return FormatFloat(setting.value);
    case SettingValueType::INTEGER:
    case SettingValueType::BOOLEAN: return FormatInt(setting.value_as_int);
    case SettingValueType::TEXT_INPUT: return setting.GetText();
    default: return {};
  }
}

// Reads the record's value from `section`; the caller holds settings_lock.
inline void Load(Setting& setting, const std::string& section) {
  if (setting.value_type == SettingValueType::TEXT_INPUT) {
    std::string text;
    setting.value_as_string =
        host::GetConfigText(nullptr, section.c_str(), setting.key.c_str(), &text) ? text : setting.default_text;
    return;
  }
  if (!setting.HasNumericValue()) return;

  // The host reports the bytes copied, the element's own NUL included: the number ends at the
  // first NUL within them.
  char buffer[NUMERIC_TEXT_BUFFER] = {};
  std::size_t size = NUMERIC_TEXT_BUFFER - 1;
  const bool found = host::GetConfigValue(nullptr, section.c_str(), setting.key.c_str(), buffer, &size);
  const std::string_view text(buffer, found ? strnlen(buffer, std::min(size, NUMERIC_TEXT_BUFFER - 1)) : 0);
  if (setting.value_type == SettingValueType::FLOAT) {
    setting.value = ParseFloat(text).value_or(setting.default_value);
  } else {
    setting.value_as_int = ParseInt(text).value_or(TruncateToInt(setting.default_value));
  }
  setting.ClampValue();  // a stored NaN falls back to the default like any unreadable text
}

namespace detail {
template <typename Fn>
void ForEachSetting(Fn&& fn) {
  if (attached_settings == nullptr) return;
  for (Setting* setting : *attached_settings) fn(*setting);
}

inline void LoadSettings(const std::string& section, bool global) {
  ForEachSetting([&](Setting& setting) {
    if (setting.is_global != global) return;
    std::lock_guard lock(settings_lock);
    Load(setting, section);
    setting.Write();
  });
}

// Saving reads the values without the lock: only the overlay thread changes them by the user.
inline void SaveSettings(const std::string& section, bool global) {
  ForEachSetting([&](Setting& setting) {
    if (setting.key.empty() || setting.is_global != global || !setting.HasValue()) return;
    host::SetConfigValue(nullptr, section.c_str(), setting.key.c_str(), GetValueText(setting).c_str());
  });
}
}  // namespace detail

inline void LoadGlobalSettings() { detail::LoadSettings(global_name, true); }
inline void LoadPresetSettings(const std::string& section) { detail::LoadSettings(section, false); }
inline void SaveGlobalSettings() { detail::SaveSettings(global_name, true); }
inline void SavePresetSettings(const std::string& section) { detail::SaveSettings(section, false); }

// The save after a change: the active preset's section (none while "Off"), then the global one.
inline void SaveCurrentSettings() {
  if (preset_index >= 1 && preset_index <= 3) SavePresetSettings(PresetSectionName(preset_index));
  SaveGlobalSettings();
}

}  // namespace brelmo::utils::settings
