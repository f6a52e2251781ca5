// SPDX-License-Identifier: MIT
// A small add-on module for the registry tests: it drives one registry with a test GUID and a
// one-word store, so that two loaded copies are two add-ons sharing that store. Built a second
// time as an add-on of another container layout.
#include <cstdint>

#include "addon/host.h"
#include "platform/os/os.h"
#include "utils/cross_addon/registry.h"

namespace {

struct ProbeStore {
  std::uint64_t value;
};

constexpr reshade::api::guid PROBE_GUID = {
    0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};
#if defined(BRELMO_PROBE_OTHER_LAYOUT)
// What an add-on built with Microsoft's library and iterator debugging would carry.
brelmo::utils::cross_addon::CrossAddonRegistry<ProbeStore> registry{PROBE_GUID, L"msvc2_64_0BADF00D"};
#else
brelmo::utils::cross_addon::CrossAddonRegistry<ProbeStore> registry{PROBE_GUID};
#endif

void ProbeCallback(void*) {}

}  // namespace

extern "C" {

BRELMO_EXPORT bool ProbeAttach() { return registry.AttachInstance(); }
BRELMO_EXPORT void ProbeDetach() { registry.DetachInstance(); }
// Declares (or updates) this module's need of `event`.
// Events 52, 53 and 54 are registered with the host through their own wrappers; any other number
// is declared without wrappers.
BRELMO_EXPORT void ProbeSetHandler(std::uint32_t event, bool wanted) {
  using brelmo::utils::cross_addon::EventFn;
  using reshade::addon_event;
  EventFn on = nullptr;
  EventFn off = nullptr;
  switch (event) {
    case 52:
      on = &brelmo::host::RegisterEventFn<addon_event::draw>;
      off = &brelmo::host::UnregisterEventFn<addon_event::draw>;
      break;
    case 53:
      on = &brelmo::host::RegisterEventFn<addon_event::draw_indexed>;
      off = &brelmo::host::UnregisterEventFn<addon_event::draw_indexed>;
      break;
    case 54:
      on = &brelmo::host::RegisterEventFn<addon_event::dispatch>;
      off = &brelmo::host::UnregisterEventFn<addon_event::dispatch>;
      break;
    default: break;
  }
  registry.SetHandler(event, reinterpret_cast<void*>(&ProbeCallback), wanted, on, off);
}
BRELMO_EXPORT void ProbeWithdrawHandler(std::uint32_t event) {
  registry.WithdrawHandler(event, reinterpret_cast<void*>(&ProbeCallback));
}
BRELMO_EXPORT void* ProbeCallbackAddress() { return reinterpret_cast<void*>(&ProbeCallback); }
BRELMO_EXPORT std::uint64_t ProbeInstanceId() { return registry.instance() != nullptr ? registry.instance()->id : 0; }
BRELMO_EXPORT const void* ProbeOwnerToken() {
  auto* header = registry.header();
  return header != nullptr && header->owner != nullptr ? header->owner->token : nullptr;
}
BRELMO_EXPORT const void* ProbeToken() { return brelmo::utils::cross_addon::ModuleToken(); }
// The handler nodes this module's instance holds, and those of them that name a callback.
BRELMO_EXPORT std::size_t ProbeHandlerNodes(bool declared_only) {
  std::size_t nodes = 0;
  if (registry.instance() == nullptr) return 0;
  for (auto* h = registry.instance()->handlers; h != nullptr; h = h->next) {
    nodes += !declared_only || h->callback != nullptr ? 1 : 0;
  }
  return nodes;
}
BRELMO_EXPORT std::uint64_t* ProbeStoreValue() {
  registry.OpenRegistry();
  return registry.store() != nullptr ? &registry.store()->value : nullptr;
}

}  // extern "C"

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#else
extern "C" BRELMO_EXPORT int DllMain(void*, std::uint32_t, void*) { return 1; }
#endif
