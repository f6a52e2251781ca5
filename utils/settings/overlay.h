// SPDX-License-Identifier: MIT
#pragma once
// The settings page: one walk over the attached records per overlay pass. Edits go straight to
// the record being drawn; the binding write and the change callbacks run under settings_lock.
// A walk with a change saves at its end, unless the preset changed in it.
#include <algorithm>
#include <mutex>
#include <string>

#include "utils/common/host.h"
#include "platform/reshade/device.h"
#include "utils/settings/preset_selector.h"
#include "utils/settings/segmented.h"
#include "utils/settings/setting.h"
#include "utils/settings/storage.h"
#include "utils/settings/tint.h"
#include "utils/settings/values.h"
#include "utils/common/log.h"

namespace brelmo::utils::settings {

inline constexpr char RESET_GLYPH[] = "\xEF\x83\xA2";  // U+F0E2 of the host's icon font
// Multiplied with the font size measured at the start of the pass, so a page at 20 draws its reset
// glyph at 15.
inline constexpr float RESET_FONT_SCALE = 0.75f;

namespace detail {

// Closes a Dear ImGui scope when the block ends, also when an allocation failure unwinds the
// walk: the host's Dear ImGui must see every push matched.
template <typename Close>
struct ScopeClose {
  // Runs in a destructor, so it must not throw. Each object closes its scope once, and a copied
  // guard would close it twice.
  Close close;
  ~ScopeClose() { close(); }
};
template <typename Close>
ScopeClose(Close) -> ScopeClose<Close>;  // clang 14 (the fuzz build) deduces no aggregate by itself

// A save that an allocation failure cut short; the next pass saves again.
inline bool save_pending = false;

// Made anew for every pass and carried from record to record. It starts with an empty section name
// and section_open true, so leading records without a section are drawn with no header above them.
struct WalkState {
  std::string section;
  bool section_open = true;
  // Kept apart from section_open, which is also true before the first header, when there is no
  // node to pop.
  bool tree_node_open = false;
  // The group of the last record that was drawn; hidden records and those in a collapsed section
  // do not touch it.
  std::string previous_group;
  // Starts as done when presets are off, which turns DrawPresetsOnce into a no-op.
  bool presets_drawn = !use_presets;
  bool preset_changed = false;
  bool any_change = false;
  float base_font_size = 0.f;
};

// Preset index 0 disables every setting without asking its predicate; a record without a predicate
// counts as enabled.
inline bool IsEnabled(const Setting& setting) {
  return preset_index != 0 && (!setting.is_enabled || setting.is_enabled());
}

inline bool IsAtDefault(const Setting& setting) {
  if (setting.value_type == SettingValueType::TEXT_INPUT) return setting.GetText() == setting.default_text;
  return setting.GetValue() == setting.default_value;  // a NaN is never at its default
}

// The number handed to on_change_value. Integers above 16777216 may be rounded, as a float cannot
// hold 16777217; kinds without a number give 0.
inline float CurrentNumber(const Setting& setting) {
  switch (setting.value_type) {
    case SettingValueType::FLOAT: return setting.value;
    case SettingValueType::INTEGER: return static_cast<float>(setting.value_as_int);
    case SettingValueType::BOOLEAN: return setting.value_as_int != 0 ? 1.f : 0.f;
    default: return 0.f;
  }
}

// The prefix keeps the widget and its reset button apart in Dear ImGui. Records without a key fall
// back to the label, so two of them with the same label get the same id.
inline std::string IdOf(const char* prefix, const Setting& setting) {
  return prefix + (setting.key.empty() ? setting.label : setting.key);
}

// The label of the integer value, or nothing when the value lies outside the labels.
inline const char* ValueLabel(const Setting& setting) {
  // With three labels, values 0 to 2 return text, while -1 and 3 return the empty string. The
  // pointer refers to the record's own string and is valid only while the labels stay unchanged.
  if (setting.value_as_int < 0 || static_cast<std::size_t>(setting.value_as_int) >= setting.labels.size()) return "";
  return setting.labels[static_cast<std::size_t>(setting.value_as_int)].c_str();
}

// Runs inside the host's Dear ImGui: nothing may be thrown through it. A string that cannot grow
// offers the room it has.
inline int ResizeStringCallback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    try {
      // BufTextLen leaves out the terminator, for which std::string has room of its own.
      text->resize(static_cast<std::size_t>(data->BufTextLen));
    } catch (...) {
      log::OutOfMemory("utils::settings::DrawSettingsPage");
      // A failed resize leaves the string as it was. With a capacity of 15 the buffer is reported
      // as 16 bytes, and a text of 20 is cut to 15 so that the terminator still fits.
      data->BufSize = static_cast<int>(text->capacity() + 1);
      if (data->BufTextLen >= data->BufSize) data->BufTextLen = data->BufSize - 1;
    }
    // Growing may have moved the storage, and Dear ImGui goes on writing through this pointer.
    data->Buf = text->data();
  }
  return 0;
}

// Returns true when the record counts as changed, which makes DrawSetting clamp, write and notify.
// Buttons and custom records decide that themselves through the result of their callback.
inline bool DrawWidget(Setting& setting) {
  const imgui::function_table& ui = *imgui_function_table;
  // Integer and boolean sliders refuse typed input. The float slider below leaves that flag out,
  // so its value can arrive out of range and relies on the clamp in DrawSetting.
  const int slider_flags = ImGuiSliderFlags_NoInput | (setting.is_logarithmic ? ImGuiSliderFlags_Logarithmic : 0);
  switch (setting.value_type) {
    case SettingValueType::FLOAT:
      return ui.SliderFloat(setting.label.c_str(), &setting.value, setting.min, setting.max, setting.format.c_str(),
                            setting.is_logarithmic ? ImGuiSliderFlags_Logarithmic : 0);
    case SettingValueType::INTEGER:
      if ((setting.display_flags & SEGMENTED) != 0 && !setting.labels.empty()) {
        return DrawSegmented(setting.label.c_str(), &setting.value_as_int, setting.labels,
                             (setting.display_flags & WRAP_LABELS) != 0);
      }
      return ui.SliderInt(setting.label.c_str(), &setting.value_as_int, TruncateToInt(setting.min),
                          TruncateToInt(setting.GetMax()),
                          setting.labels.empty() ? setting.format.c_str() : ValueLabel(setting), slider_flags);
    case SettingValueType::BOOLEAN:
      if ((setting.display_flags & SEGMENTED) != 0) {
        // A boolean has two segments: further labels are dropped, and with none or one the default
        // pair is used.
        if (setting.labels.size() >= 2) {
          const std::vector<std::string> two(setting.labels.begin(), setting.labels.begin() + 2);
          return DrawSegmented(setting.label.c_str(), &setting.value_as_int, two,
                               (setting.display_flags & WRAP_LABELS) != 0);
        }
        return DrawSegmented(setting.label.c_str(), &setting.value_as_int, default_boolean_labels,
                             (setting.display_flags & WRAP_LABELS) != 0);
      }
      return ui.SliderInt(setting.label.c_str(), &setting.value_as_int, 0, 1,
                          !setting.labels.empty() ? ValueLabel(setting) : (setting.value_as_int == 1 ? "On" : "Off"),
                          slider_flags);
    case SettingValueType::BUTTON: return ui.Button(setting.label.c_str(), ImVec2(0.f, 0.f)) && setting.on_click();
    case SettingValueType::LABEL:
      imgui::LabelText(ui, setting.label.c_str(), "%s", setting.labels.empty() ? "" : setting.labels.front().c_str());
      return false;
    case SettingValueType::BULLET: imgui::BulletText(ui, setting.label.c_str()); return false;
    case SettingValueType::TEXT: imgui::TextWrapped(ui, "%s", setting.label.c_str()); return false;
    case SettingValueType::TEXT_NOWRAP: imgui::Text(ui, setting.label.c_str()); return false;
    case SettingValueType::CUSTOM: return setting.on_draw();
    case SettingValueType::TEXT_INPUT:
      // A bound buffer has a fixed size, so it gets no resize callback and Dear ImGui stops at its
      // end. The record's string is brought up to date after an edit.
      if (setting.text_binding != nullptr && setting.text_binding_size != 0) {
        const bool edited = ui.InputTextWithHint(setting.label.c_str(), setting.hint.c_str(), setting.text_binding,
                                                 setting.text_binding_size, setting.input_text_flags, nullptr, nullptr);
        if (edited) setting.value_as_string = setting.GetText();
        return edited;
      }
      // Offers the string's whole storage, capacity plus terminator, so typing may go past size()
      // without a reallocation. ResizeStringCallback then sets the length, and grows the string
      // when the text needs more.
      return ui.InputTextWithHint(setting.label.c_str(), setting.hint.c_str(), setting.value_as_string.data(),
                                  setting.value_as_string.capacity() + 1,
                                  setting.input_text_flags | ImGuiInputTextFlags_CallbackResize, &ResizeStringCallback,
                                  &setting.value_as_string);
  }
  return false;
}

// Returns true when pressed (the record then holds its default again).
inline bool DrawResetButton(Setting& setting, float base_font_size) {
  const imgui::function_table& ui = *imgui_function_table;
  const std::string id = IdOf("##Reset", setting);  // before any push: it allocates
  ui.SameLine(0.f, -1.f);
  const bool at_default = IsAtDefault(setting);
  // Called even with false, since Dear ImGui counts that as a push too; the EndDisabled below is
  // therefore unconditional.
  ui.BeginDisabled(at_default);
  if (at_default) {
    ui.PushStyleColor2(ImGuiCol_Button, ImVec4(0.6f, 0.6f, 0.6f, 1.f));
    ui.PushStyleColor2(ImGuiCol_ButtonHovered, ImVec4(0.7f, 0.7f, 0.7f, 1.f));
    ui.PushStyleColor2(ImGuiCol_ButtonActive, ImVec4(0.8f, 0.8f, 0.8f, 1.f));
  }
  const float font_size = ui.GetFontSize();
  // A null font keeps the current one and changes only its size.
  ui.PushFont(nullptr, base_font_size * RESET_FONT_SCALE);
  const float small_size = ui.GetFontSize();
  ui.PushStyleVar(ImGuiStyleVar_FrameRounding, 2.f * small_size);
  // Centres the smaller button on the line: with sizes 20 and 15 it moves down by 2.5.
  ui.SetCursorPosY(ui.GetCursorPosY() + (font_size - small_size) * 0.5f);
  ui.PushID(id.c_str());
  const bool pressed = ui.Button(RESET_GLYPH, ImVec2(0.f, 0.f));
  ui.PopID();
  // Tests the value taken before the button, so the three pops match the three pushes even when
  // this press resets the record.
  if (at_default) ui.PopStyleColor(3);
  ui.PopStyleVar(1);
  ui.PopFont();
  ui.EndDisabled();
  if (pressed) {
    if (setting.value_type == SettingValueType::TEXT_INPUT) {
      setting.value_as_string = setting.default_text;
    } else {
      // Both number fields are set, so the record holds its default whichever of them its kind
      // reads. The binding is written later, by DrawSetting.
      setting.value = setting.default_value;
      setting.value_as_int = TruncateToInt(setting.default_value);
    }
  }
  return pressed;
}

inline void DrawSetting(Setting& setting, WalkState& walk) {
  const imgui::function_table& ui = *imgui_function_table;
  if (!walk.previous_group.empty() && walk.previous_group == setting.group) ui.SameLine(0.f, -1.f);
  walk.previous_group = setting.group;

  const bool enabled = IsEnabled(setting);
  // Taken before drawing because the widget edits the record in place; the change callbacks need
  // the old value.
  const float previous = CurrentNumber(setting);
  const std::string previous_text = setting.value_type == SettingValueType::TEXT_INPUT ? setting.GetText() : "";
  const std::string id = IdOf("##Key", setting);

  if (!enabled) ui.BeginDisabled(true);
  ScopeClose end_disabled{[&] {
    if (!enabled) ui.EndDisabled();
  }};
  bool changed = false;
  {
    // The id is popped before the reset button, which pushes its own.
    ui.PushID(id.c_str());
    ScopeClose pop_id{[&] { ui.PopID(); }};
    changed = DrawWidget(setting);
  }
  // A typed entry (Ctrl+click on a slider) can hold anything; the range holds before any use.
  if (changed) setting.ClampValue();
  if (changed && setting.value_type != SettingValueType::LABEL && setting.value_type != SettingValueType::BULLET &&
      setting.value_type != SettingValueType::TEXT && setting.value_type != SettingValueType::TEXT_NOWRAP) {
    // Runs before Write() and before settings_lock is taken. A press on the reset button does not
    // come through here; it reaches only the callbacks at the end.
    setting.on_change();
  }
  // The tooltip attaches to the last item drawn, so it has to come before the reset button.
  if (!setting.tooltip.empty()) imgui::SetItemTooltip(ui, "%s", setting.tooltip.c_str());
  if (preset_index != 0 && setting.can_reset && setting.HasValue()) {
    if (DrawResetButton(setting, walk.base_font_size)) changed = true;
  }
  if (changed) {
    // Shared by edits and resets. A button or custom record that reports a change is also written
    // and leads to a save, but gets no value callback.
    std::lock_guard lock(settings_lock);
    setting.Write();
    walk.any_change = true;
    if (setting.HasNumericValue()) {
      // The new value is the clamped one: typing 9 over 0.5 in a range of 0 to 1 reports 0.5 and
      // 1.
      setting.on_change_value(previous, CurrentNumber(setting));
    } else if (setting.value_type == SettingValueType::TEXT_INPUT) {
      setting.on_change_text(previous_text, setting.GetText());
    }
  }
}

// Called before the first visible record that does not ask to precede the presets, and again after
// the walk, so the selector appears even when there is no such record.
inline void DrawPresetsOnce(WalkState& walk) {
  if (walk.presets_drawn) return;
  walk.presets_drawn = true;
  if (DrawPresetSelector()) walk.preset_changed = true;
}

// The walk over the records; the section's tree node is closed however the walk ends.
inline void DrawRecords(const SettingList& list, WalkState& walk) {
  const imgui::function_table& ui = *imgui_function_table;
  ScopeClose close_section{[&] {
    if (!walk.tree_node_open) return;
    walk.tree_node_open = false;
    ui.Indent(0.f);
    ui.TreePop();
  }};
  for (Setting* record : list) {
    Setting& setting = *record;
    // A hidden record leaves no trace: it opens no section and does not bring up the preset
    // selector.
    if (setting.is_visible && !setting.is_visible()) continue;
    if (!setting.draw_before_presets) DrawPresetsOnce(walk);

    // Counts the colours pushed, so that the guard pops just as many. The push comes before the
    // section header, so the tint of a section's first record colours the header too.
    int pushed = 0;
    if (setting.tint.has_value()) {
      const bool text_kind =
          setting.value_type == SettingValueType::TEXT || setting.value_type == SettingValueType::TEXT_NOWRAP;
      pushed = PushTint(*setting.tint, text_kind);
    }
    ScopeClose pop_tint{[&] {
      if (pushed != 0) ui.PopStyleColor(pushed);
    }};
    // Only neighbouring records share a header: the sections A, A, B, A give three headers, two of
    // them named A.
    if (setting.section != walk.section) {
      walk.section = setting.section;
      if (walk.tree_node_open) {
        walk.tree_node_open = false;
        ui.Indent(0.f);
        ui.TreePop();
      }
      // Dear ImGui uses the default only until it has a stored state for the node; after that the
      // user's choice holds.
      const bool starts_open = open_all_sections || std::find(open_sections.begin(), open_sections.end(),
                                                              setting.section) != open_sections.end();
      walk.section_open =
          ui.TreeNodeEx(setting.section.c_str(),
                        ImGuiTreeNodeFlags_SpanFullWidth | (starts_open ? ImGuiTreeNodeFlags_DefaultOpen : 0));
      walk.tree_node_open = walk.section_open;
      // Cancels the indent of the tree node so that settings stay flush with the header; 0 stands
      // for the style's spacing. It must be undone with Indent before TreePop, which takes the
      // node's indent back itself.
      if (walk.section_open) ui.Unindent(0.f);
    }
    if (walk.section_open) DrawSetting(setting, walk);
  }
}

}  // namespace detail

// The overlay callback the page is registered with.
inline void DrawSettingsPage(reshade::api::effect_runtime* /*runtime*/) {
  const imgui::function_table* table = imgui_function_table;
  SettingList* list = detail::attached_settings;
  if (table == nullptr || list == nullptr) return;
  const imgui::function_table& ui = *table;
  try {
    detail::WalkState walk;
    // Measured before any record can push a font, so all reset buttons scale from the same size.
    walk.base_font_size = ui.GetFontSize();
    detail::DrawRecords(*list, walk);
    detail::DrawPresetsOnce(walk);
    if (walk.preset_changed) {
      detail::save_pending = false;  // the values of the preset left behind are not saved
      return;
    }
    // Set before saving and cleared only after the save returns, so a throw in between leaves it
    // set for the next pass.
    if (walk.any_change) detail::save_pending = true;
    if (!detail::save_pending) return;
    SaveCurrentSettings();
    detail::save_pending = false;
  } catch (...) {
    // Catches everything, so an exception from a record's callback is also logged as out of memory
    // and ends this pass.
    log::OutOfMemory("utils::settings::DrawSettingsPage");
  }
}

}  // namespace brelmo::utils::settings
