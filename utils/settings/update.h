// SPDX-License-Identifier: MIT
#pragma once
#include <mutex>
#include <string_view>

#include "utils/settings/values.h"

namespace brelmo::utils::settings {

// Sets a numeric record of the attached list from code and writes its binding. Calls no
// callback and saves nothing: the value reaches the configuration with the next save.
// False for an unknown key or a kind without a numeric value.
inline bool UpdateSetting(std::string_view key, float value) {
  SettingList* list = detail::attached_settings;
  if (list == nullptr) return false;
  for (Setting* setting : *list) {
    if (setting->key != key) continue;
    if (!setting->HasNumericValue()) return false;
    std::lock_guard lock(settings_lock);
    setting->value = value;
    setting->value_as_int = TruncateToInt(value);
    setting->Write();
    return true;
  }
  return false;
}

}  // namespace brelmo::utils::settings
