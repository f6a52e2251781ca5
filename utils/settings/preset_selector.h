// SPDX-License-Identifier: MIT
#pragma once
#include "utils/common/host.h"
#include "utils/settings/segmented.h"
#include "utils/settings/storage.h"
#include "utils/settings/values.h"

namespace brelmo::utils::settings {

// Draws the preset choice; returns true when the user changed the preset (and loaded it).
inline bool DrawPresetSelector() {
  const imgui::function_table& ui = *imgui_function_table;
  bool changed = false;
  if ((preset_display_flags & SEGMENTED) != 0) {
    changed = DrawSegmented("Preset", &preset_index, preset_strings, (preset_display_flags & WRAP_LABELS) != 0);
  } else {
    const int last = static_cast<int>(preset_strings.size()) - 1;
    // An index outside the list shows an empty text instead of reading past its end; the text
    // takes the place of the slider's number format.
    const char* shown =
        preset_index >= 0 && preset_index <= last ? preset_strings[static_cast<std::size_t>(preset_index)].c_str() : "";
    changed = ui.SliderInt("Preset", &preset_index, 0, last, shown, ImGuiSliderFlags_NoInput);
  }
  if (!changed) return false;
  // Preset 0 loads nothing, so the values stay as they are unless a callback changes them.
  if (preset_index == 0) {
    for (auto& callback : on_preset_off_callbacks) callback();
  } else if (preset_index >= 1 && preset_index <= 3) {
    LoadPresetSettings(PresetSectionName(preset_index));
  }
  // Runs after the load, when settings_lock is released again and the bindings already hold the
  // chosen preset's values.
  for (auto& callback : on_preset_changed_callbacks) callback();
  return true;
}

}  // namespace brelmo::utils::settings
