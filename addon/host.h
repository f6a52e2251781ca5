// SPDX-License-Identifier: MIT
#pragma once
// The add-on's binding to the host: every call into the host goes through here.
// - The host is found by enumerating the process's modules; each export is resolved once.
// - A missing export turns its call into nothing (or the neutral answer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/reshade/events.h"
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
#define BRELMO_HOST_EXPORT(Type, NAME)                                                   \
  inline reshade::exports::Type Get##Type() {                                            \
    static const reshade::exports::Type fn = detail::Resolve<reshade::exports::Type>(    \
        reshade::exports::NAME);                                                         \
    return fn;                                                                           \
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

// The host's own names (windows.h defines ERROR as a macro).
enum class LogLevel : int { error = 1, warning = 2, info = 3, debug = 4 };

inline void LogMessage(LogLevel level, const char* message) {
  if (auto fn = GetLogMessage()) fn(OwnModule(), static_cast<int>(level), message);
}

// The host's answers are in platform/reshade/exports.h: a size query gives the joined length + 1,
// a filled buffer reports the bytes copied, each element followed by its own NUL.
inline bool GetConfigValue(reshade::api::effect_runtime* runtime, const char* section, const char* key, char* value,
                           std::size_t* size) {
  auto fn = GetGetConfigValue();
  return fn != nullptr && fn(OwnModule(), runtime, section, key, value, size);
}

// A key's whole value as one text, its elements joined by ","; false (text untouched) when the
// key is absent or empty. Asks for the size first, then offers the whole zeroed buffer, one
// byte longer, so that a host counting the length without its terminator still gives the last
// character.
inline bool GetConfigText(reshade::api::effect_runtime* runtime, const char* section, const char* key,
                          std::string* text) {
  std::size_t size = 0;
  if (!GetConfigValue(runtime, section, key, nullptr, &size) || size == 0) return false;
  std::vector<char> buffer(size + 1, '\0');
  std::size_t filled = buffer.size();
  if (!GetConfigValue(runtime, section, key, buffer.data(), &filled)) return false;
  // Elements end at their NUL; the last byte of the buffer is always one.
  std::size_t end = std::min(filled, buffer.size() - 1);
  while (end > 0 && buffer[end - 1] == '\0') --end;
  std::string joined(buffer.data(), end);
  for (char& c : joined) {
    if (c == '\0') c = ',';
  }
  if (joined.empty()) return false;
  *text = std::move(joined);
  return true;
}
inline void SetConfigValue(reshade::api::effect_runtime* runtime, const char* section, const char* key,
                           const char* value) {
  if (auto fn = GetSetConfigValue()) fn(OwnModule(), runtime, section, key, value);
}

inline const void* GetImGuiFunctionTable(std::uint32_t version) {
  auto fn = GetGetImGuiFunctionTable();
  return fn == nullptr ? nullptr : fn(version);
}

inline void RegisterOverlay(const char* title, reshade::exports::OverlayCallback callback) {
  if (auto fn = GetRegisterOverlay()) fn(title, callback);
}
inline void UnregisterOverlay(const char* title, reshade::exports::OverlayCallback callback) {
  if (auto fn = GetUnregisterOverlay()) fn(title, callback);
}

// Untyped registration, one fixed function per event number, so that a shared registry can keep
// "register this callback for event N" as a plain function pointer.
template <reshade::addon_event ev>
void RegisterEventFn(void* callback) {
  if (auto fn = GetRegisterEvent()) fn(ev, callback);
}
template <reshade::addon_event ev>
void UnregisterEventFn(void* callback) {
  if (auto fn = GetUnregisterEvent()) fn(ev, callback);
}

template <reshade::addon_event ev>
void RegisterEvent(typename reshade::addon_event_traits<ev>::decl callback) {
  RegisterEventFn<ev>(reinterpret_cast<void*>(callback));
}
template <reshade::addon_event ev>
void UnregisterEvent(typename reshade::addon_event_traits<ev>::decl callback) {
  UnregisterEventFn<ev>(reinterpret_cast<void*>(callback));
}

}  // namespace brelmo::host
