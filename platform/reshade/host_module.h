// SPDX-License-Identifier: MIT
#pragma once
// Where the host's exports are: the host module, found by enumerating the process's modules,
// and each export resolved once from it. A missing export resolves to null.
// - Every module built on the framework keeps its own copies of these statics.
#include <cstddef>

#include "platform/os/os.h"
#include "platform/reshade/exports.h"

namespace brelmo::host {

using os::ModuleHandle;

inline constexpr std::size_t MODULE_ENUMERATION_LIMIT = 1024;

namespace detail {
inline ModuleHandle own_module = nullptr;
inline ModuleHandle host_module = nullptr;
}  // namespace detail

// Set once, from the first caller (the entry point's instance handle); later calls only read.
inline ModuleHandle OwnModule(ModuleHandle first_caller = nullptr) {
  if (detail::own_module == nullptr) detail::own_module = first_caller;
  return detail::own_module;
}

// The first module exporting both registration functions; null (retried next call) if none.
inline ModuleHandle FindHostModule() {
  if (detail::host_module != nullptr) return detail::host_module;
  ModuleHandle modules[MODULE_ENUMERATION_LIMIT];
  std::size_t count = os::EnumProcessModules(modules, MODULE_ENUMERATION_LIMIT);
  for (std::size_t i = 0; i < count; ++i) {
    if (os::GetProcAddress(modules[i], reshade::exports::REGISTER_ADDON) != nullptr &&
        os::GetProcAddress(modules[i], reshade::exports::UNREGISTER_ADDON) != nullptr) {
      detail::host_module = modules[i];
      break;
    }
  }
  return detail::host_module;
}

namespace detail {
template <typename Fn>
Fn Resolve(const char* name) {
  ModuleHandle module = FindHostModule();
  return module == nullptr ? nullptr : reinterpret_cast<Fn>(os::GetProcAddress(module, name));
}
}  // namespace detail

// One static per export, initialised once (thread-safe static initialisation).
#define BRELMO_HOST_EXPORT(Type, NAME)                                                                        \
  inline reshade::exports::Type Get##Type() {                                                                 \
    static const reshade::exports::Type fn = detail::Resolve<reshade::exports::Type>(reshade::exports::NAME); \
    return fn;                                                                                                \
  }
BRELMO_HOST_EXPORT(RegisterEvent, REGISTER_EVENT)
BRELMO_HOST_EXPORT(UnregisterEvent, UNREGISTER_EVENT)
BRELMO_HOST_EXPORT(LogMessage, LOG_MESSAGE)
BRELMO_HOST_EXPORT(GetConfigValue, GET_CONFIG_VALUE)
BRELMO_HOST_EXPORT(SetConfigValue, SET_CONFIG_VALUE)
BRELMO_HOST_EXPORT(GetImGuiFunctionTable, GET_IMGUI_FUNCTION_TABLE)
BRELMO_HOST_EXPORT(RegisterOverlay, REGISTER_OVERLAY)
BRELMO_HOST_EXPORT(UnregisterOverlay, UNREGISTER_OVERLAY)
#undef BRELMO_HOST_EXPORT

}  // namespace brelmo::host
