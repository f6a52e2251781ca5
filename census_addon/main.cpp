// SPDX-License-Identifier: MIT
// The shader census's entry point: start-up and shut-down, and the texts the host shows.
#include <cstdint>

#include "census/page.h"
#include "census/use.h"
#include "census_addon/texts.h"
#include "platform/os/entry_reason.h"
#include "platform/reshade/exports.h"
#include "platform/reshade/host_module.h"
#include "utils/common/host.h"
#include "utils/common/per_thread.h"
#include "utils/settings/use.h"

extern "C" {
// Registers the module with the host and starts or stops the census as the module loads and
// unloads. DllMain hands each reason to EntryPoint, which runs Attach or Detach for the process
// and passes other reasons to UseMachines. Attach registers first, fetches the ImGui table next
// and starts the trackers last, so a failure on the way leaves them unstarted.
BRELMO_EXPORT extern const char* const NAME = brelmo::census_addon::ADDON_NAME;
BRELMO_EXPORT extern const char* const DESCRIPTION = brelmo::census_addon::ADDON_DESCRIPTION;
}

namespace {

using brelmo::host::ModuleHandle;
using reshade::addon_event;

bool RegisterAddon(ModuleHandle module) {
  // Looked up at run time; a missing export counts as a refused registration.
  auto fn = brelmo::host::detail::Resolve<reshade::exports::RegisterAddon>(reshade::exports::REGISTER_ADDON);
  return fn != nullptr && fn(module, reshade::API_VERSION);
}
void UnregisterAddon(ModuleHandle module) {
  auto fn = brelmo::host::detail::Resolve<reshade::exports::UnregisterAddon>(reshade::exports::UNREGISTER_ADDON);
  if (fn != nullptr) fn(module);
}

void UseMachines(std::uint32_t reason) {
  brelmo::utils::settings::Use(reason, &brelmo::census::settings, nullptr, nullptr);
  brelmo::census::Use(reason);
}

bool Attach(ModuleHandle instance) {
  ModuleHandle self = brelmo::host::OwnModule(instance);
  if (brelmo::host::FindHostModule() == nullptr) return false;
  if (!RegisterAddon(self)) return false;
  auto get_table = brelmo::host::GetGetImGuiFunctionTable();
  const void* table = get_table == nullptr ? nullptr : get_table(imgui::FUNCTION_TABLE_VERSION);
  if (table == nullptr) return false;
  // Stored before OnPresent is registered and the trackers start, so neither can run without the
  // table.
  brelmo::imgui_function_table = static_cast<const imgui::function_table*>(table);

  // Written before UseMachines, so that settings::Use already finds them in place.
  brelmo::utils::settings::use_presets = false;
  brelmo::utils::settings::global_name = "shadercensus";
  brelmo::utils::settings::overlay_title = brelmo::census_addon::ADDON_NAME;

  brelmo::host::RegisterEvent<addon_event::reshade_present>(&brelmo::census::OnPresent);
  UseMachines(brelmo::os::PROCESS_ATTACH);
  return true;
}

// Also runs after a failed attach, so every step tolerates what never happened.
void Detach() {
  brelmo::host::UnregisterEvent<addon_event::reshade_present>(&brelmo::census::OnPresent);
  if (brelmo::host::FindHostModule() != nullptr) UnregisterAddon(brelmo::host::OwnModule());
  UseMachines(brelmo::os::PROCESS_DETACH);
}

int EntryPoint(ModuleHandle instance, std::uint32_t reason) {
  switch (reason) {
    // On Windows a 0 here fails the load, and the loader then calls again with PROCESS_DETACH.
    case brelmo::os::PROCESS_ATTACH: return Attach(instance) ? 1 : 0;
    case brelmo::os::PROCESS_DETACH: Detach(); return 1;
    default:
      UseMachines(reason);
      // Comes after UseMachines, so handling of the same reason can still use this thread's data.
      if (reason == brelmo::os::THREAD_DETACH) brelmo::utils::ReleaseThisThread();
      return 1;
  }
}

}  // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return EntryPoint(instance, static_cast<std::uint32_t>(reason));
}
#else
extern "C" BRELMO_EXPORT int DllMain(void* instance, std::uint32_t reason, void*) {
  return EntryPoint(instance, reason);
}
#endif
