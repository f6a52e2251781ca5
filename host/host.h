// SPDX-License-Identifier: MIT
#pragma once
// The simulated host: the host's side of the add-on API, for tests, benchmarks and the demo.
// - One host per process, as in a game; Reset() returns it to a fresh state between tests.
// - Events are called in registration order; changes to registrations happen from add-on entry
//   points and attach code, never while an event of the same number is being dispatched.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/config.h"
#include "platform/os/os.h"
#include "platform/reshade/events.h"

namespace brelmo::sim {

using ModuleHandle = os::ModuleHandle;

struct LogEntry {
  ModuleHandle module;  // null for the host's own lines
  int level;            // 1 error, 2 warning, 3 information, 4 debug
  std::string text;
};

struct Overlay {
  std::string title;
  void (*callback)(reshade::api::effect_runtime*);
  bool settings_section = false;  // registered without a title: drawn in the host's add-on list
};

inline constexpr std::size_t EVENT_SLOTS = 128;

class Host {
 public:
  static Host& Get();
  void Reset();

  // What a test can switch.
  bool accept_addons = true;
  // The API version the host implements: add-ons asking for another major or a newer one are
  // refused.
  std::uint32_t api_version = 18;
  // Table versions the host answers; empty means no Dear ImGui table at all.
  std::vector<std::uint32_t> imgui_table_versions{19250};
  const void* imgui_table = nullptr;  // the table handed out for a supported version

  // Add-ons. A module registers once; the API version must be of the host's major and not newer.
  bool RegisterAddon(ModuleHandle module, std::uint32_t api_version);
  void UnregisterAddon(ModuleHandle module);
  bool IsRegistered(ModuleHandle module) const;
  std::uint32_t AddonApiVersion(ModuleHandle module) const;  // 0 when not registered
  std::size_t AddonCount() const { return addons_.size(); }

  // Events. A duplicate registration runs twice; unregistering removes every copy.
  void RegisterEvent(reshade::addon_event ev, void* callback);
  void UnregisterEvent(reshade::addon_event ev, void* callback);
  const std::vector<void*>& Callbacks(reshade::addon_event ev) const {
    return events_[static_cast<std::size_t>(ev) % EVENT_SLOTS];
  }
  std::size_t CallbackCount(reshade::addon_event ev) const { return Callbacks(ev).size(); }

  // Calls every callback of `ev` in registration order. For events whose callbacks return bool,
  // the result is true when any callback returned true (every callback is still called).
  template <reshade::addon_event ev, typename... Args>
  auto Dispatch(Args&&... args) {
    using Fn = typename reshade::addon_event_traits<ev>::decl;
    using Result = decltype(std::declval<Fn>()(std::forward<Args>(args)...));
    const auto& callbacks = Callbacks(ev);
    if constexpr (std::is_same_v<Result, bool>) {
      bool any = false;
      for (void* cb : callbacks) any |= reinterpret_cast<Fn>(cb)(args...);
      return any;
    } else {
      for (void* cb : callbacks) reinterpret_cast<Fn>(cb)(args...);
    }
  }

  // Log.
  void Log(ModuleHandle module, int level, const char* text);
  std::vector<LogEntry> LogEntries() const;
  std::vector<std::string> LogTexts(ModuleHandle module = nullptr) const;  // null: every line
  void ClearLog();
  std::string FormatLog() const;
  void SetModuleName(ModuleHandle module, std::string name);
  std::string ModuleName(ModuleHandle module) const;

  // Configuration, shared by every add-on as in the host's own file.
  Config& config() { return config_; }

  // Overlay pages; a null title is the add-on's settings section. Unregistering removes every
  // entry with that title and callback.
  bool RegisterOverlay(const char* title, void (*callback)(reshade::api::effect_runtime*));
  void UnregisterOverlay(const char* title, void (*callback)(reshade::api::effect_runtime*));
  const std::vector<Overlay>& Overlays() const { return overlays_; }

  const void* GetImGuiFunctionTable(std::uint32_t version) const;

 private:
  Host();
  std::vector<std::pair<ModuleHandle, std::uint32_t>> addons_;
  std::array<std::vector<void*>, EVENT_SLOTS> events_;
  mutable std::mutex log_mutex_;  // add-ons log from render threads
  std::vector<LogEntry> log_;
  std::map<ModuleHandle, std::string> module_names_;
  Config config_;
  std::vector<Overlay> overlays_;
};

}  // namespace brelmo::sim
