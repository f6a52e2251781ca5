// SPDX-License-Identifier: MIT
#pragma once
// Loads add-on modules as the system loader does: the module's entry point runs with
// PROCESS_ATTACH on load; when it returns FALSE it runs again with PROCESS_DETACH and the module
// is unloaded.
#include <string>

#include "platform/os/entry_reason.h"
#include "platform/os/os.h"

namespace brelmo::sim {

struct LoadResult {
  os::ModuleHandle module = nullptr;  // null when the module did not load or its attach failed
  std::string error;
};

LoadResult LoadAddon(const std::string& path);
// Runs the detach entry and unloads the module.
void UnloadAddon(os::ModuleHandle module);
// Delivers a thread notification (THREAD_ATTACH or THREAD_DETACH) to a loaded module, as the
// system loader does when a thread starts or ends. On Windows the system does this by itself.
void NotifyThread(os::ModuleHandle module, unsigned reason);
// Looks up an exported data symbol of a module (for example the add-on's NAME text pointer).
const void* FindExport(os::ModuleHandle module, const char* name);

}  // namespace brelmo::sim
