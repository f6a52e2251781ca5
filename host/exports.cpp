// SPDX-License-Identifier: MIT
// The host's exports, found by add-ons through module enumeration. Linked only into programs that
// play the host, so that a program without them is a process without the host.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/reshade/exports.h"

using brelmo::sim::Host;
using reshade::addon_event;
using reshade::api::effect_runtime;
using ModuleHandle = brelmo::os::ModuleHandle;

extern "C" {

// Exposes the simulated host as plain C functions, nearly all of which forward their arguments to
// the single Host object, so they share its add-on list, event lists, log, overlays and
// configuration. The configuration functions do work of their own: they translate between
// NUL-separated bytes at the boundary and the encoded string that Config stores. Null section and
// key pointers are turned into empty strings before they reach the store.
BRELMO_EXPORT bool ReShadeRegisterAddon(ModuleHandle module, std::uint32_t api_version) {
  return Host::Get().RegisterAddon(module, api_version);
}

BRELMO_EXPORT void ReShadeUnregisterAddon(ModuleHandle module) { Host::Get().UnregisterAddon(module); }

BRELMO_EXPORT void ReShadeRegisterEvent(addon_event ev, void* callback) { Host::Get().RegisterEvent(ev, callback); }

BRELMO_EXPORT void ReShadeUnregisterEvent(addon_event ev, void* callback) { Host::Get().UnregisterEvent(ev, callback); }

BRELMO_EXPORT void ReShadeLogMessage(ModuleHandle module, int level, const char* message) {
  Host::Get().Log(module, level, message);
}

// The runtime's own file is not simulated: every runtime reads and writes the one store.
// Through the API a value is its elements, each followed by one NUL.
BRELMO_EXPORT bool ReShadeGetConfigValue(ModuleHandle, effect_runtime*, const char* section, const char* key,
                                         char* value, std::size_t* size) {
  auto stored = Host::Get().config().Get(section != nullptr ? section : "", key != nullptr ? key : "");
  std::string joined;
  if (stored) {
    // Elements "a" and "bc" become the five bytes a, NUL, b, c, NUL. A single empty element still
    // yields one byte, so it counts as a stored value below.
    for (const std::string& element : brelmo::sim::Config::DecodeElements(*stored)) joined += element + '\0';
  }
  if (joined.empty()) {
    if (size != nullptr) *size = 0;
    return false;
  }
  // Without a size pointer the call only asks whether the value exists.
  if (size == nullptr) return true;
  // The size query includes room for a final NUL: five joined bytes answer 6.
  if (value == nullptr) {
    *size = Host::Get().answered_value_size != 0 ? Host::Get().answered_value_size : joined.size() + 1;
    return true;
  }
  // No room even for the terminator; going on would make *size - 1 wrap around.
  if (*size == 0) return true;
  // A short buffer truncates and still succeeds: with *size 4 and five joined bytes, three are
  // copied, the NUL goes to index 3 and *size becomes 3, the terminator not counted.
  const std::size_t copied = std::min(*size - 1, joined.size());
  std::memcpy(value, joined.data(), copied);
  value[copied] = '\0';
  *size = copied;
  return true;
}

BRELMO_EXPORT void ReShadeSetConfigValue(ModuleHandle, effect_runtime*, const char* section, const char* key,
                                         const char* value) {
  auto& config = Host::Get().config();
  const std::string s = section != nullptr ? section : "", k = key != nullptr ? key : "";
  // Null removes the key, while an empty string is stored as one empty element.
  if (value == nullptr) {
    config.Remove(s, k);
  } else {
    config.Set(s, k, brelmo::sim::Config::EncodeElements({value}));
  }
}

BRELMO_EXPORT void ReShadeSetConfigArray(ModuleHandle, effect_runtime*, const char* section, const char* key,
                                         const char* value, std::size_t size) {
  std::vector<std::string> elements;
  for (std::size_t i = 0; value != nullptr && i < size;) {
    // The search stops at the end of the array, so the last element needs no NUL. With size 5, a
    // NUL b c NUL gives lengths 1 and 2 as i goes 0, 2, 5.
    const std::size_t length = strnlen(value + i, size - i);
    elements.emplace_back(value + i, length);
    i += length + 1;
  }
  Host::Get().config().Set(section != nullptr ? section : "", key != nullptr ? key : "",
                           brelmo::sim::Config::EncodeElements(elements));
}

BRELMO_EXPORT const void* ReShadeGetImGuiFunctionTable(std::uint32_t version) {
  return Host::Get().GetImGuiFunctionTable(version);
}

// The host's result is dropped here, so a null callback is ignored without notice to the caller.
BRELMO_EXPORT void ReShadeRegisterOverlay(const char* title, reshade::exports::OverlayCallback callback) {
  Host::Get().RegisterOverlay(title, callback);
}

BRELMO_EXPORT void ReShadeUnregisterOverlay(const char* title, reshade::exports::OverlayCallback callback) {
  Host::Get().UnregisterOverlay(title, callback);
}

}  // extern "C"
