// SPDX-License-Identifier: MIT
#pragma once
// The census's page in the host's overlay, through the framework's settings: a freeze switch, the
// CRC filter, the rows with their buttons, the key that hides the selected row and the folder
// "Save code" writes to. The present and overlay callbacks run on the host's present thread.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "census/draws.h"
#include "census/hide.h"
#include "census/model.h"
#include "census/rows.h"
#include "census/save.h"
#include "platform/imgui/calls.h"
#include "platform/os/files.h"
#include "utils/common/host.h"
#include "utils/settings/setting.h"

namespace brelmo::census {

namespace value {
// A float because the setting below binds to it as a switch; OnPresent reads 0.5 and above as
// frozen.
inline float freeze = 0.f;
inline float hide_key = static_cast<float>(DEFAULT_HIDE_KEY);
}  // namespace value

namespace detail {

// Both pointers stay null until the settings list is built, so readers test them and fall back to
// an empty string.
inline utils::settings::Setting* filter_setting = nullptr;
inline utils::settings::Setting* folder_setting = nullptr;

inline std::string RowText(const Row& row) {
  // The widest row, with three 20-digit counters and a 10-digit pipeline count, takes 103
  // characters, so 160 leaves room. The field widths must stay in step with HEADER.
  char text[160];
  std::snprintf(text, sizeof(text), "%-8s %s %7" PRIu64 " %10" PRIu64 " %9u  %-8s %11" PRIu64, StageName(row.stage),
                CrcText(row.crc32).c_str(), row.draws, row.dispatches, row.pipelines, row.replaced ? "replaced" : "-",
                row.first_frame);
  return text;
}

// Leaves its outcome, success or not, in census.message, which DrawCensus shows below the table.
inline void Save(std::uint32_t crc32) {
  Census& census = TheCensus();
  std::vector<std::uint8_t> code;
  {
    // Copies the bytes so that the lock is released before SaveCode runs; pipeline creation on the
    // game's threads takes the same lock.
    const std::lock_guard lock(census.code_lock);
    auto it = census.code.find(crc32);
    if (it != census.code.end()) code = it->second.bytes;
  }
  const std::string folder = folder_setting != nullptr ? folder_setting->GetText() : std::string();
  // Empty means the CRC-32 was not found, since Keep is never handed code of size zero.
  census.message = code.empty() ? "Not saved: the census did not see " + CrcText(crc32) + " created"
                                : SaveCode(os::ProgramFolder(), folder, crc32, code);
}

inline void DrawRow(const imgui::function_table& ui, const Row& row) {
  Census& census = TheCensus();
  const std::string id = CrcText(row.crc32);
  // The buttons carry the same labels in every row, so the CRC-32 on the ID stack is what tells
  // them apart. Each PushID needs the PopID at the end.
  ui.PushID(id.c_str());
  ui.TextUnformatted(RowText(row).c_str(), nullptr);
  ui.SameLine(0.f, -1.f);
  // In "all but one" mode the other rows read "Show" too, and pressing it shows everything. A
  // hidden shader keeps its row because OnCommand counts a command before it skips it.
  if (ui.Button(IsHidden(row.crc32) ? "Show" : "Hide", imgui::ImVec2(0.f, 0.f))) ToggleHidden(row.crc32);
  ui.SameLine(0.f, -1.f);
  if (ui.Button("Hide all but this", imgui::ImVec2(0.f, 0.f))) HideAllBut(row.crc32);
  ui.SameLine(0.f, -1.f);
  if (ui.Button("Save code", imgui::ImVec2(0.f, 0.f))) Save(row.crc32);
  ui.SameLine(0.f, -1.f);
  if (ui.Button(census.selected == row.crc32 ? "Selected" : "Select", imgui::ImVec2(0.f, 0.f))) {
    census.selected = row.crc32;
  }
  ui.PopID();
}

// Titles sit over the columns of RowText: numbers are right-aligned, so "Draws" ends where the
// 7-wide count ends.
inline constexpr char HEADER[] = "Stage    CRC-32       Draws Dispatches Pipelines  Replaced First frame";

// The census table; drawing it is what tells the census that its page is open.
inline bool DrawCensus() {
  Census& census = TheCensus();
  if (imgui_function_table == nullptr) return false;
  const imgui::function_table& ui = *imgui_function_table;
  // OnPresent compares this with the frame number to decide whether the page is still open.
  census.page_frame = census.frame;
  // Starts counting right away instead of at the next present. Frozen stops the counting, but the
  // subscription stays.
  census.counting.store(!census.frozen, std::memory_order_relaxed);
  KeepSubscription(true);
  // Drawn from a copy, so rows_lock is not held while buttons save files or take other locks.
  std::vector<Row> rows;
  {
    const std::lock_guard lock(census.rows_lock);
    rows = census.rows;
  }
  if (ui.Button("Show all", imgui::ImVec2(0.f, 0.f))) ShowAll();
  ui.SameLine(0.f, -1.f);
  // The number covers all rows, including those the filter leaves out.
  imgui::Text(ui, "%u shaders%s", static_cast<unsigned>(rows.size()), census.frozen ? " (frozen)" : "");
  ui.TextUnformatted(HEADER, nullptr);
  const std::string filter = filter_setting != nullptr ? filter_setting->GetText() : std::string();
  for (const Row& row : rows) {
    // An empty filter matches every row.
    if (MatchesFilter(row.crc32, filter)) DrawRow(ui, row);
  }
  if (!census.message.empty()) ui.TextUnformatted(census.message.c_str(), nullptr);
  return false;
}

// Lets a setting be stored in its slot while it is being placed in the list, so both point to the
// same object.
inline utils::settings::Setting* Remember(utils::settings::Setting** slot, utils::settings::Setting* setting) {
  *slot = setting;
  return setting;
}

}  // namespace detail

using utils::settings::Setting;
using utils::settings::SettingValueType;

inline utils::settings::SettingList settings = {
    new Setting{
        .value_type = SettingValueType::TEXT,
        .label = "Every vertex, pixel and compute shader of the last frame's draws and dispatches, by its "
                 "CRC-32. Hide one to see on screen what it draws.",
    },
    new Setting{
        .binding = &value::freeze,
        .value_type = SettingValueType::BOOLEAN,
        .can_reset = false,
        .label = "Census",
        .labels = {"Live", "Frozen"},
        .display_flags = utils::settings::SEGMENTED,
    },
    detail::Remember(&detail::filter_setting,
                     new Setting{
                         .value_type = SettingValueType::TEXT_INPUT,
                         .can_reset = false,
                         .label = "Filter",
                         .hint = "part of a CRC-32, e.g. 8f57",
                     }),
    new Setting{
        .key = "Census",
        .value_type = SettingValueType::CUSTOM,
        .on_draw = &detail::DrawCensus,
    },
    new Setting{
        .key = "HideKey",
        .binding = &value::hide_key,
        .value_type = SettingValueType::INTEGER,
        .default_value = static_cast<float>(DEFAULT_HIDE_KEY),
        .label = "Key that hides the selected row (virtual-key code)",
        .min = 1.f,
        .max = 254.f,
        .format = "0x%02x",
        .is_global = true,
    },
    detail::Remember(&detail::folder_setting,
                     new Setting{
                         .key = "SaveFolder",
                         .value_type = SettingValueType::TEXT_INPUT,
                         .default_text = DEFAULT_SAVE_FOLDER,
                         .label = "Save code to (inside the game's folder)",
                         .hint = DEFAULT_SAVE_FOLDER,
                         .is_global = true,
                     }),
};

// The per-frame callback: the frame's counts become the rows, the key toggles the selected row,
// and the subscription stays only while the page is open or something is hidden.
inline void OnPresent(reshade::api::effect_runtime* runtime) {
  Census& census = TheCensus();
  try {
    ++census.frame;
    census.frozen = value::freeze >= 0.5f;
    // Must run before counting is updated below: TakeFrame reads the flag the ended frame was
    // counted under. On the present that unfreezes, the flag is still false, so the old rows stay
    // until a counted frame ends.
    TakeFrame(census);
    // Drawn in frame 41, the page counts as open at the present that makes it 42 (41 + 1 >= 42)
    // and as closed at 43 if not drawn again. Zero means never drawn; without that test the first
    // present would see an open page.
    const bool page_open = census.page_frame + 1 >= census.frame && census.page_frame != 0;
    census.counting.store(page_open && !census.frozen, std::memory_order_relaxed);
    const auto key = static_cast<std::uint32_t>(value::hide_key);
    // Works with the page closed as well, since the selection outlives it; zero means no row is
    // selected.
    if (runtime != nullptr && census.selected != 0 && runtime->is_key_pressed(key)) ToggleHidden(census.selected);
    // Comes after the key, because ToggleHidden always subscribes: if the key has just shown the
    // last hidden shader and the page is closed, this drops the subscription again.
    KeepSubscription(page_open || HidesAnything());
  } catch (...) {
    // Only allocation can fail here; the census shows the previous frame's rows.
  }
}

}  // namespace brelmo::census
