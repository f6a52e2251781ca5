// SPDX-License-Identifier: MIT
#pragma once
// Signatures of the functions the host exports from its module, under these names.
#include <cstddef>
#include <cstdint>

#include "platform/os/os.h"
#include "platform/reshade/device.h"
#include "platform/reshade/events.h"

namespace reshade::exports {

using ModuleHandle = brelmo::os::ModuleHandle;
using OverlayCallback = void (*)(api::effect_runtime* runtime);

using RegisterAddon = bool (*)(ModuleHandle module, std::uint32_t api_version);
using UnregisterAddon = void (*)(ModuleHandle module);
using RegisterEvent = void (*)(addon_event ev, void* callback);
using UnregisterEvent = void (*)(addon_event ev, void* callback);
// level: 1 error, 2 warning, 3 information, 4 debug.
using LogMessage = void (*)(ModuleHandle module, int level, const char* message);
// False when the key is absent. A null value yields the length (terminator included) in *size;
// otherwise at most *size bytes are written and *size receives the length.
using GetConfigValue = bool (*)(ModuleHandle module, api::effect_runtime* runtime, const char* section,
                                const char* key, char* value, std::size_t* size);
using SetConfigValue = void (*)(ModuleHandle module, api::effect_runtime* runtime, const char* section,
                                const char* key, const char* value);
// The Dear ImGui function table of that version, or null.
using GetImGuiFunctionTable = const void* (*)(std::uint32_t version);
using RegisterOverlay = bool (*)(const char* title, OverlayCallback callback);
using UnregisterOverlay = void (*)(const char* title, OverlayCallback callback);

inline constexpr const char* REGISTER_ADDON = "ReShadeRegisterAddon";
inline constexpr const char* UNREGISTER_ADDON = "ReShadeUnregisterAddon";
inline constexpr const char* REGISTER_EVENT = "ReShadeRegisterEvent";
inline constexpr const char* UNREGISTER_EVENT = "ReShadeUnregisterEvent";
inline constexpr const char* LOG_MESSAGE = "ReShadeLogMessage";
inline constexpr const char* GET_CONFIG_VALUE = "ReShadeGetConfigValue";
inline constexpr const char* SET_CONFIG_VALUE = "ReShadeSetConfigValue";
inline constexpr const char* GET_IMGUI_FUNCTION_TABLE = "ReShadeGetImGuiFunctionTable";
inline constexpr const char* REGISTER_OVERLAY = "ReShadeRegisterOverlay";
inline constexpr const char* UNREGISTER_OVERLAY = "ReShadeUnregisterOverlay";

}  // namespace reshade::exports
