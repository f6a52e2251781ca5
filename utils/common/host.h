// SPDX-License-Identifier: MIT
#pragma once
// The host calls the framework makes: logging, event and overlay (un)registration, the host's
// configuration, and the Dear ImGui table the add-on took at start-up. Each call goes to the
// export resolved once in platform/reshade/host_module.h; a missing export turns the call into
// nothing (or the neutral answer).
// - No call here is on the draw path: handlers are registered once, logging is rare.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imgui/calls.h"
#include "platform/imgui/function_table.h"
#include "platform/reshade/events.h"
#include "platform/reshade/host_module.h"

namespace brelmo {

// The framework names Dear ImGui's types and numbers as Dear ImGui code does; they are the
// host's 1.92.5 declarations.
using namespace ::imgui;

// The host's Dear ImGui table, set once by the add-on's start-up; null until start-up succeeded.
// Every Dear ImGui call of the framework goes through it.
inline const imgui::function_table* imgui_function_table = nullptr;

}  // namespace brelmo

namespace brelmo::host {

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
// The longest stored value read, in bytes: the host's size answer is bounded before it sizes a
// buffer (an absurd one would wrap or exhaust memory). A value of this add-on is a few bytes.
inline constexpr std::size_t MAX_CONFIG_VALUE_BYTES = 64 * 1024;

inline bool GetConfigText(reshade::api::effect_runtime* runtime, const char* section, const char* key,
                          std::string* text) {
  std::size_t size = 0;
  if (!GetConfigValue(runtime, section, key, nullptr, &size) || size == 0) return false;
  if (size > MAX_CONFIG_VALUE_BYTES) return false;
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
