// SPDX-License-Identifier: MIT
#pragma once
// The mod's page: nineteen records in page order, the values they are bound to, and the
// per-frame callback that applies the button choices and the F8 switch.
#include <array>
#include <cstdint>
#include <string>

#include "mod/build_stamp.h"
#include "mod/inject_data.h"
#include "mod/keys.h"
#include "mod/links.h"
#include "platform/os/os.h"
#include "platform/reshade/device.h"
#include "utils/settings/setting.h"
#include "utils/settings/storage.h"
#include "utils/settings/update.h"

namespace brelmo::mod {

using utils::settings::Setting;
using utils::settings::SettingValueType;

// The bindings of the stored records, by key.
namespace value {
// A button press only leaves an index in a pending value; OnReShadePresent turns it into
// UpdateSetting calls by key, then reads these floats to tint the buttons and fill
// shader_injection. Whole numbers held as floats, because the constant block and the records work
// in floats.
inline float option = 0.f;   // 0 "Game HDR +", 1 "Reverse Tone Mapper A", 2 "Reverse Tone Mapper B"
inline float showing = 1.f;  // 0 "Game as it is", 1 "Game with the change"
// In percent: ComputeShaderInjectData divides by 100, so 70 reaches the programs as 0.7. The reach
// below is passed on undivided.
inline float game_hdr_plus_start = 70.f;
inline float game_hdr_plus_reach = 8.f;
// In percent as well, 100 becoming 1.0, but the block gets 0 while the game is shown as it is,
// whatever is set here.
inline float black_level_fix = 100.f;
}  // namespace value

inline constexpr std::uint32_t TINT_ACTIVE = 0x1F7A3A;
inline constexpr std::uint32_t TINT_INACTIVE = 0x2B3137;
inline constexpr std::uint32_t TINT_CHAT = 0x5865F2;
inline constexpr std::uint32_t TINT_DONATION = 0xFF5A16;
// Negative because button indices start at 0 and the present callback takes a value of 0 or more
// as a press.
inline constexpr std::int32_t NOTHING_PENDING = -1;

// Set by the buttons on the overlay pass, consumed by the next present.
inline std::int32_t pending_option = NOTHING_PENDING;
// Kept apart from the option so that a press of each kind can wait for the same present; a second
// press of one kind replaces the first.
inline std::int32_t pending_showing = NOTHING_PENDING;

// Second pointers to button records that also stand in the settings list, kept so the present
// callback can retint them. Entries are null until the Make functions below have run.
inline std::array<Setting*, 3> option_buttons = {};
inline std::array<Setting*, 2> showing_buttons = {};

inline constexpr char TOOLTIP_START[] =
    "Lower = more of the SDR image's top (snow, clouds, bright surfaces) is spread out; bright walls rise too.\n"
    "100 = nothing at or below SDR white is lifted (walls exactly at paper white).";
inline constexpr char TOOLTIP_REACH[] =
    "Lower = livelier skies and fires; too low = things just above white jump toward peak.\n"
    "The mod uses the point where the game's curve reaches its top, but never less than this.";
inline constexpr char TOOLTIP_BLACK_LEVEL_FIX[] =
    "The toe of the game's tone curve lifts black above zero, by a different amount in each area.\n"
    "The mod calculates that lift from the curve's own settings and removes it. 100 = black is black, 0 = the "
    "game's black level.";

// The index is the position in OPTION_MODES and in option_buttons, written without a bounds check,
// so it must be 0 to 2. The first tint matches the default option; later ones come from the
// present callback.
inline Setting* MakeOptionButton(int index, const char* label, const char* tooltip) {
  auto* button = new Setting{
      .value_type = SettingValueType::BUTTON,
      .label = label,
      .group = "option-line",
      .tooltip = tooltip,
      .tint = index == 0 ? TINT_ACTIVE : TINT_INACTIVE,
      .on_change = [index] { pending_option = index; },
  };
  option_buttons[static_cast<std::size_t>(index)] = button;
  return button;
}

// The index is the value Showing will take: 0 for the game, 1 for the change. It must stay within
// the two entries of showing_buttons.
inline Setting* MakeActiveButton(int index, const char* label, const char* tooltip) {
  auto* button = new Setting{
      .value_type = SettingValueType::BUTTON,
      .label = label,
      .group = "showing-line",
      .tooltip = tooltip,
      .tint = index == 1 ? TINT_ACTIVE : TINT_INACTIVE,
      .on_change = [index] { pending_showing = index; },
  };
  showing_buttons[static_cast<std::size_t>(index)] = button;
  return button;
}

inline void OpenLink(const std::string& address) { os::OpenLink(address.c_str()); }

// The address is moved into the callback, which then owns it: ChatInvite returns a temporary that
// is gone long before a click. Unlike the option buttons, a click here acts at once and leaves
// nothing pending.
inline Setting* MakeLinkButton(const char* label, const char* group, std::uint32_t tint, std::string address) {
  return new Setting{
      .value_type = SettingValueType::BUTTON,
      .label = label,
      .section = "Links",
      .group = group,
      .tint = tint,
      .on_change = [address = std::move(address)] { OpenLink(address); },
  };
}

inline Setting* MakeAboutLine(std::string text) {
  return new Setting{.value_type = SettingValueType::TEXT, .label = std::move(text), .section = "About"};
}

// Enables the two sliders that belong to option 0. The halfway threshold tells 0 from 1 without
// comparing floats for equality.
inline bool GameHdrPlusChosen() { return value::option < 0.5f; }

// The keys "Option" and "Showing" are repeated in OnReShadePresent and must match. Both records
// are hidden, since the buttons stand in for them, and each default equals its binding's initial
// value. Another option needs a label, a higher max, a button, and room in option_buttons and
// OPTION_MODES.
inline utils::settings::SettingList settings = {
    new Setting{
        .key = "Option",
        .binding = &value::option,
        .value_type = SettingValueType::INTEGER,
        .default_value = 0.f,
        .label = "Option",
        .labels = {"Game HDR +", "Reverse Tone Mapper A", "Reverse Tone Mapper B"},
        .min = 0.f,
        .max = 2.f,
        .is_visible = [] { return false; },
    },
    new Setting{
        .key = "Showing",
        .binding = &value::showing,
        .value_type = SettingValueType::INTEGER,
        .default_value = 1.f,
        .label = "Showing",
        .labels = {"Game as it is", "Game with the change"},
        .min = 0.f,
        .max = 1.f,
        .is_visible = [] { return false; },
    },
    MakeOptionButton(0, "Game HDR +", "Game HDR +"),
    MakeOptionButton(1, "RVT A", "Reverse Tone Mapper A"),
    MakeOptionButton(2, "RVT B", "Reverse Tone Mapper B"),
    MakeActiveButton(0, "Game as it is", "The game's own HDR, untouched (F8 switches)"),
    MakeActiveButton(1, "Game with the change", "The chosen option and the black level fix (F8 switches)"),
    new Setting{
        .key = "GameHdrPlusStart",
        .binding = &value::game_hdr_plus_start,
        .value_type = SettingValueType::FLOAT,
        .default_value = 70.f,
        .label = "Game HDR +: boost starts at (% of SDR white)",
        .tooltip = TOOLTIP_START,
        .min = 50.f,
        .max = 100.f,
        .format = "%.0f%%",
        .is_enabled = &GameHdrPlusChosen,
    },
    new Setting{
        .key = "GameHdrPlusReach",
        .binding = &value::game_hdr_plus_reach,
        .value_type = SettingValueType::FLOAT,
        .default_value = 8.f,
        .label = "Game HDR +: full brightness at least at (x SDR white)",
        .tooltip = TOOLTIP_REACH,
        .min = 4.f,
        .max = 32.f,
        .format = "%.0fx",
        .is_enabled = &GameHdrPlusChosen,
    },
    new Setting{
        .key = "BlackLevelFix",
        .binding = &value::black_level_fix,
        .value_type = SettingValueType::FLOAT,
        .default_value = 100.f,
        .label = "Black level fix",
        .tooltip = TOOLTIP_BLACK_LEVEL_FIX,
        .min = 0.f,
        .max = 100.f,
        .format = "%.0f%%",
    },
    MakeLinkButton("Brelmo Discord", "button-line-1", TINT_CHAT, ChatInvite(BRELMO_CHAT_INVITE)),
    MakeLinkButton("Glowhall Discord", "button-line-1", TINT_CHAT, ChatInvite(GLOWHALL_CHAT_INVITE)),
    MakeLinkButton("More Mods", "button-line-1", TINT_INACTIVE, MORE_MODS_ADDRESS),
    MakeLinkButton("Github", "button-line-1", TINT_INACTIVE, SOURCE_ADDRESS),
    MakeLinkButton("Pellrow's Ko-Fi", "button-line-2", TINT_DONATION, DONATION_ADDRESS),
    MakeAboutLine("The Tarnveil HDR Demo by Quillan"),
    MakeAboutLine("Brelmo framework by Pellrow"),
    MakeAboutLine(
        "Requires HDR enabled in the game. Paper white and max nits are set with the game's own HDR sliders."),
    MakeAboutLine(std::string("Build: ") + BUILD_STAMP),
};

// Starts with mode 0 and no black level fix, so draws before the first present get the game's own
// look.
inline ShaderInjectData shader_injection;

// Once per presented frame, on the present thread.
inline void OnReShadePresent(reshade::api::effect_runtime* runtime) {
  using utils::settings::UpdateSetting;
  try {
    // The page saved the press in its own pass, before the choice was applied here: save again,
    // or a choice made with a button would be lost unless some other change followed it.
    bool chosen_on_page = false;
    // The option goes first because it also turns Showing on. With option 2 and showing 0 both
    // pending, Showing becomes 1 and then 0, so the explicit choice wins.
    if (pending_option >= 0) {
      UpdateSetting("Option", static_cast<float>(pending_option));
      UpdateSetting("Showing", 1.f);  // choosing an option always shows the change
      // Cleared only after the updates, so a press whose update throws is still pending at the
      // next present.
      pending_option = NOTHING_PENDING;
      chosen_on_page = true;
    }
    if (pending_showing >= 0) {
      UpdateSetting("Showing", static_cast<float>(pending_showing));
      pending_showing = NOTHING_PENDING;
      chosen_on_page = true;
    }
    if (chosen_on_page) utils::settings::SaveCurrentSettings();
    // Runs after the buttons, so F8 flips the value they have just set, and after the save, so the
    // flip is not part of it. Without a runtime only the key is skipped; tints and block are still
    // refreshed.
    if (runtime != nullptr && runtime->is_key_pressed(KEY_F8)) {
      UpdateSetting("Showing", IsShowing(value::showing) ? 0.f : 1.f);
    }
    // Read after every update above, so that the tints and the block follow this frame's presses.
    const int option = OptionIndex(value::option);
    const bool showing = IsShowing(value::showing);
    // Repeated each frame rather than only on a press, so a value changed by other means is shown
    // too. The chosen option stays highlighted even while the game is shown as it is.
    for (int i = 0; i < static_cast<int>(option_buttons.size()); ++i) {
      Setting* button = option_buttons[static_cast<std::size_t>(i)];
      if (button != nullptr) button->tint = i == option ? TINT_ACTIVE : TINT_INACTIVE;
    }
    if (showing_buttons[0] != nullptr) showing_buttons[0]->tint = showing ? TINT_INACTIVE : TINT_ACTIVE;
    if (showing_buttons[1] != nullptr) showing_buttons[1]->tint = showing ? TINT_ACTIVE : TINT_INACTIVE;
    // With option 1, showing 1, start 70, reach 8 and fix 100, the block gets OPTION_MODES[1],
    // 0.7, 8 and 1.0. With showing 0 the mode and the fix become 0, while start and reach stay.
    StoreShaderInjectData(shader_injection,
                          ComputeShaderInjectData(value::option, value::showing, value::game_hdr_plus_start,
                                                  value::game_hdr_plus_reach, value::black_level_fix));
  } catch (...) {
    // Only allocation can fail here; the frame goes on with the previous block.
  }
}

}  // namespace brelmo::mod
