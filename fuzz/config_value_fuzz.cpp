// SPDX-License-Identifier: MIT
// Any bytes as the file's text of a setting of every kind (a comma list, as the host keeps
// values): loading must neither crash nor leave a value outside the setting's range, and a text
// read back after the add-on saved it must be the same text, its last character included.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "utils/settings/storage.h"

namespace {

using brelmo::utils::settings::Setting;
using brelmo::utils::settings::SettingValueType;

Setting Make(SettingValueType type, float min, float max, float default_value) {
  Setting s;
  s.key = "Fuzzed";
  s.value_type = type;
  s.min = min;
  s.max = max;
  s.default_value = default_value;
  s.default_text = "fallback";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& host = brelmo::sim::Host::Get();
  // The file keeps text up to the first NUL and to the line's end.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  text = text.substr(0, text.find_first_of("\r\n"));
  host.config().Set("fuzz", "Fuzzed", text);

  Setting settings[] = {
      Make(SettingValueType::FLOAT, -1.f, 100.f, 50.f),
      Make(SettingValueType::INTEGER, 0.f, 4.f, 1.f),
      Make(SettingValueType::BOOLEAN, 0.f, 1.f, 0.f),
      Make(SettingValueType::TEXT_INPUT, 0.f, 0.f, 0.f),
  };
  for (Setting& s : settings) {
    brelmo::utils::settings::Load(s, "fuzz");
    if (s.value_type == SettingValueType::TEXT_INPUT) {
      const std::string loaded = s.value_as_string;
      if (loaded.empty() || loaded.find('\0') != std::string::npos) std::abort();
      brelmo::host::SetConfigValue(nullptr, "fuzz", "Saved", loaded.c_str());
      s.key = "Saved";
      brelmo::utils::settings::Load(s, "fuzz");
      if (s.value_as_string != loaded) std::abort();
      continue;
    }
    const float max = s.GetMax();
    // Clamping holds for every number; only a stored NaN may stay NaN.
    if (!std::isnan(s.value) && (s.value < s.min || s.value > max)) std::abort();
    if (s.value_type != SettingValueType::FLOAT &&
        (static_cast<float>(s.value_as_int) < s.min || static_cast<float>(s.value_as_int) > max))
      std::abort();
  }
  return 0;
}
