// SPDX-License-Identifier: MIT
// The host's exports, found by add-ons through module enumeration. Linked only into programs that
// play the host, so that a program without them is a process without the host.
#include <cstring>

#include "host/host.h"
#include "platform/reshade/exports.h"

using brelmo::sim::Host;
using reshade::addon_event;
using reshade::api::effect_runtime;
using ModuleHandle = brelmo::os::ModuleHandle;

extern "C" {

BRELMO_EXPORT bool ReShadeRegisterAddon(ModuleHandle module, std::uint32_t api_version) {
  return Host::Get().RegisterAddon(module, api_version);
}

BRELMO_EXPORT void ReShadeUnregisterAddon(ModuleHandle module) { Host::Get().UnregisterAddon(module); }

BRELMO_EXPORT void ReShadeRegisterEvent(addon_event ev, void* callback) { Host::Get().RegisterEvent(ev, callback); }

BRELMO_EXPORT void ReShadeUnregisterEvent(addon_event ev, void* callback) {
  Host::Get().UnregisterEvent(ev, callback);
}

BRELMO_EXPORT void ReShadeLogMessage(ModuleHandle module, int level, const char* message) {
  Host::Get().Log(module, level, message);
}

BRELMO_EXPORT bool ReShadeGetConfigValue(ModuleHandle, effect_runtime*, const char* section, const char* key,
                                         char* value, std::size_t* size) {
  if (section == nullptr || key == nullptr || size == nullptr) return false;
  auto stored = Host::Get().config().Get(section, key);
  if (!stored) return false;
  const std::size_t needed = stored->size() + 1;
  if (value == nullptr) {
    *size = needed;
    return true;
  }
  if (*size == 0) return true;
  const std::size_t copied = std::min(*size - 1, stored->size());
  std::memcpy(value, stored->data(), copied);
  value[copied] = '\0';
  *size = copied + 1;
  return true;
}

BRELMO_EXPORT void ReShadeSetConfigValue(ModuleHandle, effect_runtime*, const char* section, const char* key,
                                         const char* value) {
  if (section == nullptr || key == nullptr) return;
  Host::Get().config().Set(section, key, value != nullptr ? value : "");
}

BRELMO_EXPORT const void* ReShadeGetImGuiFunctionTable(std::uint32_t version) {
  return Host::Get().GetImGuiFunctionTable(version);
}

BRELMO_EXPORT bool ReShadeRegisterOverlay(const char* title, reshade::exports::OverlayCallback callback) {
  return Host::Get().RegisterOverlay(title, callback);
}

BRELMO_EXPORT void ReShadeUnregisterOverlay(const char* title, reshade::exports::OverlayCallback callback) {
  Host::Get().UnregisterOverlay(title, callback);
}

}  // extern "C"
