// SPDX-License-Identifier: MIT
#pragma once
// The add-on's own host calls: registering the add-on and taking the host's Dear ImGui table.
// - The host module and its exports are found in platform/reshade/host_module.h; the calls the
//   framework makes are in utils/common/host.h.
#include <cstdint>

#include "platform/reshade/exports.h"
#include "platform/reshade/host_module.h"
#include "utils/common/host.h"

namespace brelmo::host {

// Registration is looked up afresh each time: start-up must fail when the host is absent, and
// unload must find out whether the host is still there.
inline bool RegisterAddon(ModuleHandle module, std::uint32_t api_version) {
  auto fn = detail::Resolve<reshade::exports::RegisterAddon>(reshade::exports::REGISTER_ADDON);
  return fn != nullptr && fn(module, api_version);
}
inline void UnregisterAddon(ModuleHandle module) {
  auto fn = detail::Resolve<reshade::exports::UnregisterAddon>(reshade::exports::UNREGISTER_ADDON);
  if (fn != nullptr) fn(module);
}

inline const void* GetImGuiFunctionTable(std::uint32_t version) {
  auto fn = GetGetImGuiFunctionTable();
  return fn == nullptr ? nullptr : fn(version);
}

}  // namespace brelmo::host
