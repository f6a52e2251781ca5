// SPDX-License-Identifier: MIT
#pragma once
// Signatures of the functions the host exports from its module, under these names (extern "C",
// the x64 convention, no decoration).
// - Registrations (events, overlays) belong to the add-on whose module holds the callback's code.
#include <cstddef>
#include <cstdint>

#include "platform/os/os.h"
#include "platform/reshade/device.h"
#include "platform/reshade/events.h"

namespace reshade::exports {

using ModuleHandle = brelmo::os::ModuleHandle;
using OverlayCallback = void (*)(api::effect_runtime* runtime);

// False for a null, host or already registered module, an API version of another major or newer
// than the host's, or a name another add-on already has.
using RegisterAddon = bool (*)(ModuleHandle module, std::uint32_t api_version);
// Also drops every event and overlay registration of the module.
using UnregisterAddon = void (*)(ModuleHandle module);
using RegisterEvent = void (*)(addon_event ev, void* callback);
using RegisterEventForAddon = void (*)(ModuleHandle module, addon_event ev, void* callback);
// Removes every registration of the callback for the event.
using UnregisterEvent = void (*)(addon_event ev, void* callback);
using UnregisterEventForAddon = void (*)(ModuleHandle module, addon_event ev, void* callback);
// A null title registers the add-on's settings section in the host's add-on list.
using RegisterOverlay = void (*)(const char* title, OverlayCallback callback);
using RegisterOverlayForAddon = void (*)(ModuleHandle module, const char* title, OverlayCallback callback);
using UnregisterOverlay = void (*)(const char* title, OverlayCallback callback);
using UnregisterOverlayForAddon = void (*)(ModuleHandle module, const char* title, OverlayCallback callback);
// level: 1 error, 2 warning, 3 information, 4 debug.
using LogMessage = void (*)(ModuleHandle module, int level, const char* message);
// A null path yields the length + 1 in *size; else at most *size - 1 bytes, terminated, and
// *size receives the bytes copied.
using GetBasePath = void (*)(char* path, std::size_t* size);
// A value is a list of elements, each followed by one NUL (utils/common/host.h: GetConfigText).
// - Absent or empty: false and *size = 0. Null value: true and *size = joined length + 1 (for
//   one element of length n: n + 2).
// - Else copies min(joined length, *size - 1) bytes, terminates them, *size = bytes copied (for
//   one element with room: n + 1, its own NUL included). Truncation is silent.
using GetConfigValue = bool (*)(ModuleHandle module, api::effect_runtime* runtime, const char* section, const char* key,
                                char* value, std::size_t* size);
// A null value removes the key; else the key holds one element, the text up to its NUL.
using SetConfigValue = void (*)(ModuleHandle module, api::effect_runtime* runtime, const char* section, const char* key,
                                const char* value);
// `value` holds `size` bytes of NUL-separated elements.
using SetConfigArray = void (*)(ModuleHandle module, api::effect_runtime* runtime, const char* section, const char* key,
                                const char* value, std::size_t size);
using CreateEffectRuntime = bool (*)(api::device_api api, void* device, void* command_queue, void* swapchain,
                                     const char* config_path, api::effect_runtime** out_runtime);
using DestroyEffectRuntime = void (*)(api::effect_runtime* runtime);
using UpdateAndPresentEffectRuntime = void (*)(api::effect_runtime* runtime);
// The Dear ImGui function table of that version, or null.
using GetImGuiFunctionTable = const void* (*)(std::uint32_t version);

inline constexpr const char* REGISTER_ADDON = "ReShadeRegisterAddon";
inline constexpr const char* UNREGISTER_ADDON = "ReShadeUnregisterAddon";
inline constexpr const char* REGISTER_EVENT = "ReShadeRegisterEvent";
inline constexpr const char* REGISTER_EVENT_FOR_ADDON = "ReShadeRegisterEventForAddon";
inline constexpr const char* UNREGISTER_EVENT = "ReShadeUnregisterEvent";
inline constexpr const char* UNREGISTER_EVENT_FOR_ADDON = "ReShadeUnregisterEventForAddon";
inline constexpr const char* REGISTER_OVERLAY = "ReShadeRegisterOverlay";
inline constexpr const char* REGISTER_OVERLAY_FOR_ADDON = "ReShadeRegisterOverlayForAddon";
inline constexpr const char* UNREGISTER_OVERLAY = "ReShadeUnregisterOverlay";
inline constexpr const char* UNREGISTER_OVERLAY_FOR_ADDON = "ReShadeUnregisterOverlayForAddon";
inline constexpr const char* LOG_MESSAGE = "ReShadeLogMessage";
inline constexpr const char* GET_BASE_PATH = "ReShadeGetBasePath";
inline constexpr const char* GET_CONFIG_VALUE = "ReShadeGetConfigValue";
inline constexpr const char* SET_CONFIG_VALUE = "ReShadeSetConfigValue";
inline constexpr const char* SET_CONFIG_ARRAY = "ReShadeSetConfigArray";
inline constexpr const char* CREATE_EFFECT_RUNTIME = "ReShadeCreateEffectRuntime";
inline constexpr const char* DESTROY_EFFECT_RUNTIME = "ReShadeDestroyEffectRuntime";
inline constexpr const char* UPDATE_AND_PRESENT_EFFECT_RUNTIME = "ReShadeUpdateAndPresentEffectRuntime";
inline constexpr const char* GET_IMGUI_FUNCTION_TABLE = "ReShadeGetImGuiFunctionTable";

}  // namespace reshade::exports
