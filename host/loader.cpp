// SPDX-License-Identifier: MIT
#include "host/loader.h"

#include "host/host.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace brelmo::sim {

namespace {
// Loads and unloads add-on modules and writes the outcome to the host's log. On Windows the system
// runs a module's entry point itself; elsewhere FindEntry looks up DllMain and the code here calls
// it with the attach, thread and detach reasons. The handle from a successful LoadAddon is what
// the unload, thread and export functions work on.
std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#if !defined(_WIN32)
using EntryPoint = int (*)(void*, unsigned, void*);
EntryPoint FindEntry(void* module) { return reinterpret_cast<EntryPoint>(dlsym(module, "DllMain")); }
#endif
}  // namespace

LoadResult LoadAddon(const std::string& path) {
  Host& host = Host::Get();
  host.Log(nullptr, 3, ("Loading add-on from \"" + path + "\" ...").c_str());
  LoadResult result;
#if defined(_WIN32)
  // Names only get known once the module is mapped; the host registers names by handle, so a
  // provisional name is set right after the load for later lines.
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    result.error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    host.Log(nullptr, 1, ("Failed to load add-on from \"" + path + "\": " + result.error + ".").c_str());
    return result;
  }
  host.SetModuleName(module, BaseName(path));
  result.module = module;
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror describes the latest failure and then clears it, so it is read before any other dl
    // call.
    result.error = dlerror();
    host.Log(nullptr, 1, ("Failed to load add-on from \"" + path + "\": " + result.error + ".").c_str());
    return result;
  }
  host.SetModuleName(module, BaseName(path));
  EntryPoint entry = FindEntry(module);
  // A module without DllMain still counts as loaded; only an entry that exists and returns 0 fails
  // the load.
  if (entry != nullptr && entry(module, os::PROCESS_ATTACH, nullptr) == 0) {
    entry(module, os::PROCESS_DETACH, nullptr);
    dlclose(module);
    result.error = "the entry point returned FALSE";
    host.Log(nullptr, 1, ("Failed to load add-on from \"" + path + "\": " + result.error + ".").c_str());
    return result;
  }
  result.module = module;
#endif
  host.Log(nullptr, 3, ("Loaded add-on \"" + BaseName(path) + "\".").c_str());
  return result;
}

void UnloadAddon(os::ModuleHandle module) {
  if (module == nullptr) return;
  Host& host = Host::Get();
  // The name is copied before the module goes, because the closing log line still needs it.
  std::string name = host.ModuleName(module);
#if defined(_WIN32)
  FreeLibrary(module);
#else
  // Detach has to run while the module's code is still mapped, so it comes before dlclose.
  if (EntryPoint entry = FindEntry(module)) entry(module, os::PROCESS_DETACH, nullptr);
  dlclose(module);
#endif
  host.Log(nullptr, 3, ("Unloaded add-on \"" + name + "\".").c_str());
}

void NotifyThread(os::ModuleHandle module, unsigned reason) {
#if defined(_WIN32)
  (void)module;
  (void)reason;
#else
  if (EntryPoint entry = FindEntry(module)) entry(module, reason, nullptr);
#endif
}

const void* FindExport(os::ModuleHandle module, const char* name) { return os::GetProcAddress(module, name); }

}  // namespace brelmo::sim
