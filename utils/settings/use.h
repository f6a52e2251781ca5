// SPDX-License-Identifier: MIT
#pragma once
// Attach and detach of the settings framework: loads the values and registers the page.
#include <cstdint>

#include "utils/common/host.h"
#include "platform/os/entry_reason.h"
#include "utils/settings/overlay.h"
#include "utils/settings/setting.h"
#include "utils/settings/storage.h"
#include "utils/settings/update.h"
#include "utils/settings/values.h"

namespace brelmo::utils::settings {

// Set global_name and overlay_title before the attach call, which reads both. Reasons other than
// attach and detach do nothing.
inline void Use(std::uint32_t reason, SettingList* settings, PresetCallback on_preset_off,
                PresetCallback on_preset_changed) {
  if (reason == os::PROCESS_ATTACH) {
    // A repeated attach is ignored whole, its list and callbacks included.
    if (detail::attached) return;
    detail::attached = true;
    // Only the pointer is kept, so the list must outlive the attachment.
    detail::attached_settings = settings;
    if (on_preset_off != nullptr) on_preset_off_callbacks.emplace_back(on_preset_off);
    if (on_preset_changed != nullptr) on_preset_changed_callbacks.emplace_back(on_preset_changed);
    LoadGlobalSettings();
    // Loads section 1 whatever preset_index holds: "brelmo-preset1" under the default global_name.
    LoadPresetSettings(PresetSectionName(1));
    host::RegisterOverlay(overlay_title.c_str(), &DrawSettingsPage);
  } else if (reason == os::PROCESS_DETACH) {
    if (!detail::attached) return;
    detail::attached = false;
    // ReShade matches title and function, so the title must not have changed since attach.
    host::UnregisterOverlay(overlay_title.c_str(), &DrawSettingsPage);
    on_preset_off_callbacks.clear();
    on_preset_changed_callbacks.clear();
    detail::attached_settings = nullptr;
  }
}

}  // namespace brelmo::utils::settings
