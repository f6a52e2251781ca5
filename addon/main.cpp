// SPDX-License-Identifier: MIT
// The add-on's entry point: start-up and shut-down, and the texts the host shows.
#include <cstdint>

#include "addon/host.h"
#include "addon/texts.h"
#include "mod/mod.h"
#include "mods/shader/use.h"
#include "platform/os/entry_reason.h"
#include "shaders/constant_block.h"
#include "utils/common/per_thread.h"
#include "utils/settings/use.h"

// Pointers to constant texts, read by the host from the export table.
extern "C" {
BRELMO_EXPORT extern const char* const NAME = brelmo::addon::ADDON_NAME;
BRELMO_EXPORT extern const char* const DESCRIPTION = brelmo::addon::ADDON_DESCRIPTION;
}

namespace {

using brelmo::host::ModuleHandle;
using reshade::addon_event;

void UseMachines(std::uint32_t reason) {
  brelmo::utils::settings::Use(reason, &brelmo::mod::settings, nullptr, nullptr);
  brelmo::mods::shader::Use(reason, &brelmo::mod::custom_shaders, &brelmo::mod::shader_injection);
}

bool Attach(ModuleHandle instance) {
  ModuleHandle self = brelmo::host::OwnModule(instance);
  if (brelmo::host::FindHostModule() == nullptr) return false;
  if (!brelmo::host::RegisterAddon(self, reshade::API_VERSION)) return false;
  const void* table = brelmo::host::GetImGuiFunctionTable(imgui::FUNCTION_TABLE_VERSION);
  if (table == nullptr) return false;
  brelmo::imgui_function_table = static_cast<const imgui::function_table*>(table);

  brelmo::utils::settings::use_presets = false;
  brelmo::utils::settings::global_name = "tarnveilhdrdemo";
  brelmo::utils::settings::overlay_title = brelmo::addon::ADDON_NAME;
  brelmo::mods::shader::expected_constant_buffer_space = BRELMO_BLOCK_SPACE;
  brelmo::mods::shader::expected_constant_buffer_index = BRELMO_BLOCK_REGISTER;

  brelmo::host::RegisterEvent<addon_event::reshade_present>(&brelmo::mod::OnReShadePresent);
  UseMachines(brelmo::os::PROCESS_ATTACH);
  return true;
}

// Also runs after a failed attach, so every step tolerates what never happened.
void Detach() {
  brelmo::host::UnregisterEvent<addon_event::reshade_present>(&brelmo::mod::OnReShadePresent);
  if (brelmo::host::FindHostModule() != nullptr) brelmo::host::UnregisterAddon(brelmo::host::OwnModule());
  UseMachines(brelmo::os::PROCESS_DETACH);
}

int EntryPoint(ModuleHandle instance, std::uint32_t reason) {
  switch (reason) {
    case brelmo::os::PROCESS_ATTACH: return Attach(instance) ? 1 : 0;
    case brelmo::os::PROCESS_DETACH: Detach(); return 1;
    default:
      // Thread attach and detach: both machines see the reason and ignore it. A thread that
      // ends takes its per-thread data of this module along (on Linux its exit hook does).
      UseMachines(reason);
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
