// SPDX-License-Identifier: MIT
#pragma once
// One line of the settings page: a user value with its kind, range, texts, binding and callbacks.
// - Records are created once with `new` at static initialisation, never copied, never freed.
// - Value fields are written under `settings_lock`, except the overlay's widget edits of the
//   record being drawn; the callbacks that run under the lock must not take it again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/os.h"

namespace brelmo::utils::settings {

enum class SettingValueType : std::uint8_t {
  FLOAT = 0,
  INTEGER = 1,
  BOOLEAN = 2,
  BUTTON = 3,
  LABEL = 4,
  BULLET = 5,
  TEXT = 6,
  TEXT_NOWRAP = 7,
  CUSTOM = 8,
  TEXT_INPUT = 9,
};

// Bits of `Setting::display_flags`.
inline constexpr std::uint8_t SEGMENTED = 1 << 0;
inline constexpr std::uint8_t WRAP_LABELS = 1 << 1;

// Guards every write of a value and its binding; used only exclusively.
inline os::SrwLock settings_lock;

// Truncation toward zero that stays defined for values no 32-bit integer holds.
inline std::int32_t TruncateToInt(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

struct Setting {
  std::string key{};
  float* binding = nullptr;
  char* text_binding = nullptr;
  std::size_t text_binding_size = 0;  // in chars, with the terminating NUL; 0: not bound
  SettingValueType value_type = SettingValueType::FLOAT;
  float default_value = 0.f;  // also the fallback index of label_bit_masks
  std::string default_text{};
  std::vector<std::uint32_t> label_bit_masks{};  // non-empty: the binding is a bit set
  bool can_reset = true;
  std::string label{};
  std::string section{};
  std::string group{};  // consecutive records of one non-empty group share a line
  std::string tooltip{};
  std::string hint{};
  std::vector<std::string> labels{};
  std::uint8_t display_flags = 0;
  std::optional<std::uint32_t> tint{};  // 0xRRGGBB
  float min = 0.f;
  float max = 100.f;
  std::string format = "%.0f";
  std::int32_t input_text_flags = 0;
  std::function<bool()> is_enabled = [] { return true; };
  std::function<float(float)> parse = [](float typed) { return typed; };
  std::function<void()> on_change = [] {};
  std::function<void(float, float)> on_change_value = [](float, float) {};
  std::function<void(const std::string&, const std::string&)> on_change_text = [](const std::string&,
                                                                                  const std::string&) {};
  std::function<bool()> on_click = [] { return true; };
  std::function<bool()> on_draw = [] { return false; };
  bool is_global = false;
  std::function<bool()> is_visible = [] { return true; };
  bool draw_before_presets = false;
  bool is_logarithmic = false;
  float value = default_value;
  std::int32_t value_as_int = TruncateToInt(default_value);
  std::string value_as_string{};

  // Whether the kind holds a value that is loaded, saved, reset and reported.
  bool HasNumericValue() const {
    return value_type == SettingValueType::FLOAT || value_type == SettingValueType::INTEGER ||
           value_type == SettingValueType::BOOLEAN;
  }
  bool HasValue() const { return HasNumericValue() || value_type == SettingValueType::TEXT_INPUT; }

  float GetValue() const {
    switch (value_type) {
      case SettingValueType::INTEGER: return static_cast<float>(value_as_int);
      case SettingValueType::BOOLEAN: return value_as_int != 0 ? 1.f : 0.f;
      case SettingValueType::FLOAT: return value;
      default: return 0.f;
    }
  }

  float GetMax() const {
    if (value_type == SettingValueType::INTEGER && !labels.empty()) return static_cast<float>(labels.size() - 1);
    if (value_type == SettingValueType::BOOLEAN) return 1.f;
    return max;
  }

  std::string GetText() const {
    if (text_binding != nullptr && text_binding_size != 0)
      return std::string(text_binding, strnlen(text_binding, text_binding_size));
    return value_as_string;
  }

  // Brings the numeric value into [min, GetMax()] as a load does: above GetMax() to GetMax(),
  // else below min to min; a NaN (no meaningful value) becomes the default, -0 becomes 0.
  // Every value from the configuration or a widget passes here before Write().
  void ClampValue() {
    if (!HasNumericValue()) return;
    const float top = GetMax();
    if (value_type == SettingValueType::FLOAT) {
      float clamped = std::isnan(value) ? default_value : value;
      if (clamped > top) {
        clamped = top;
      } else if (clamped < min) {
        clamped = min;
      }
      if (clamped == 0.f) clamped = 0.f;  // drops the sign of -0
      value = clamped;
      value_as_int = TruncateToInt(clamped);
      return;
    }
    std::int32_t clamped = value_as_int;
    if (static_cast<float>(clamped) > top) {
      clamped = TruncateToInt(top);
    } else if (static_cast<float>(clamped) < min) {
      clamped = TruncateToInt(min);
    }
    value_as_int = clamped;
    value = static_cast<float>(clamped);
  }

  // Copies the current value to the binding; the caller holds settings_lock.
  void Write() {
    if (value_type == SettingValueType::TEXT_INPUT) {
      if (text_binding == nullptr || text_binding_size == 0) return;
      const std::size_t copied = std::min(text_binding_size - 1, value_as_string.size());
      std::memcpy(text_binding, value_as_string.data(), copied);
      text_binding[copied] = '\0';
      return;
    }
    if (binding == nullptr) return;
    if (label_bit_masks.empty()) {
      *binding = parse(GetValue());
      return;
    }
    // The chosen label's mask is set, the other labels' masks cleared, foreign bits kept.
    const std::int32_t fallback = TruncateToInt(default_value);
    std::uint32_t chosen = 0;
    if (fallback >= 0 && static_cast<std::size_t>(fallback) < label_bit_masks.size()) {
      chosen = label_bit_masks[static_cast<std::size_t>(fallback)];
    }
    std::uint32_t others = 0;
    for (std::size_t i = 0; i < label_bit_masks.size(); ++i) {
      if (static_cast<std::int64_t>(i) == value_as_int) {
        chosen = label_bit_masks[i];
      } else {
        others |= label_bit_masks[i];
      }
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, binding, sizeof(bits));
    bits = chosen | (bits & ~others);
    std::memcpy(binding, &bits, sizeof(bits));
  }
};

using SettingList = std::vector<Setting*>;

}  // namespace brelmo::utils::settings
