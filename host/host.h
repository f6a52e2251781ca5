// SPDX-License-Identifier: MIT
#pragma once
// The simulated host: the host's side of the add-on API, for tests, benchmarks and the demo.
// - One host per process, as in a game; Reset() returns it to a fresh state between tests.
// - Events are called in registration order. Registering or unregistering waits until no
//   callback of that event is running on another thread, so an add-on that unloads while the game
//   renders never has its code called after its unregistration returned.
#include <array>
#include <atomic>
#include <condition_variable>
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
  bool RegisterAddon(ModuleHandle module, std::uint32_t wanted_version);
  void UnregisterAddon(ModuleHandle module);
  bool IsRegistered(ModuleHandle module) const;
  std::uint32_t AddonApiVersion(ModuleHandle module) const;  // 0 when not registered
  std::size_t AddonCount() const { return addons_.size(); }

  // Events. A duplicate registration runs twice; unregistering removes every copy.
  void RegisterEvent(reshade::addon_event ev, void* callback);
  void UnregisterEvent(reshade::addon_event ev, void* callback);
  std::vector<void*> Callbacks(reshade::addon_event ev) const;
  std::size_t CallbackCount(reshade::addon_event ev) const { return Callbacks(ev).size(); }

  // Calls every callback of `ev` in registration order. For events whose callbacks return bool,
  // the result is true when any callback returned true (every callback is still called).
  template <reshade::addon_event ev, typename... Args>
  auto Dispatch(Args&&... args) {
    using Fn = typename reshade::addon_event_traits<ev>::decl;
    using Result = decltype(std::declval<Fn>()(std::forward<Args>(args)...));
    EventSlot& slot = events_[static_cast<std::size_t>(ev) % EVENT_SLOTS];
    DispatchSection section(slot, static_cast<std::size_t>(ev) % EVENT_SLOTS);
    if constexpr (std::is_same_v<Result, bool>) {
      bool any = false;
      for (void* cb : slot.callbacks) any |= reinterpret_cast<Fn>(cb)(args...);
      return any;
    } else {
      for (void* cb : slot.callbacks) reinterpret_cast<Fn>(cb)(args...);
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
  // Not 0: a hostile host, whose size query of a stored value answers this instead.
  std::size_t answered_value_size = 0;

  // Overlay pages; a null title is the add-on's settings section. Unregistering removes every
  // entry with that title and callback.
  bool RegisterOverlay(const char* title, void (*callback)(reshade::api::effect_runtime*));
  void UnregisterOverlay(const char* title, void (*callback)(reshade::api::effect_runtime*));
  const std::vector<Overlay>& Overlays() const { return overlays_; }

  const void* GetImGuiFunctionTable(std::uint32_t version) const;

 private:
  Host();
  std::vector<std::pair<ModuleHandle, std::uint32_t>> addons_;
  // The callbacks of one event. A changer raises `changing`, waits until no thread is inside a
  // dispatch of the event and changes the list; a dispatcher that meets a change steps back and
  // waits. Each thread counts its own dispatches (DispatchSection), so dispatching threads share
  // no written memory.
  // A waiter sleeps on `changed` under `wait_mutex`, under which the changer also clears
  // `changing`: no wake-up can fall between a waiter's check and its sleep.
  struct EventSlot {
    std::vector<void*> callbacks;
    std::atomic<std::uint32_t> changing{0};
    std::mutex change_mutex;
    std::mutex wait_mutex;
    std::condition_variable changed;
  };
  // One dispatch on this thread; a callback that makes the host dispatch the same event again on
  // its thread is already inside and does not count twice.
  // Inline, with the thread's depths behind a plain thread-local pointer: this is the host's bare
  // dispatch that every benchmark's baseline measures.
  struct DispatchDepths {
    std::array<std::atomic<std::uint32_t>, EVENT_SLOTS> depth{};
  };
  static DispatchDepths& ThisThreadDepths() {
    DispatchDepths* mine = this_thread_depths_;
    return mine != nullptr ? *mine : MakeThisThreadDepths();
  }
  static DispatchDepths& MakeThisThreadDepths();
  struct ThreadDepths;
  static constinit inline thread_local DispatchDepths* this_thread_depths_ = nullptr;
  class DispatchSection {
   public:
    DispatchSection(EventSlot& slot, std::size_t index) : depth_(ThisThreadDepths().depth[index]) {
      const std::uint32_t outer = depth_.load(std::memory_order_relaxed);
      // A plain store: the changer makes this thread pass a full barrier before it reads the depth.
      depth_.store(outer + 1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      // Inside already: a changer on another thread waits for this thread's outer dispatch.
      if (outer != 0 || slot.changing.load(std::memory_order_acquire) == 0) [[likely]]
        return;
      WaitForChange(slot);
    }
    ~DispatchSection() { depth_.store(depth_.load(std::memory_order_relaxed) - 1, std::memory_order_release); }
    DispatchSection(const DispatchSection&) = delete;
    DispatchSection& operator=(const DispatchSection&) = delete;

   private:
    void WaitForChange(EventSlot& slot);  // steps back while the list changes, then enters
    std::atomic<std::uint32_t>& depth_;
  };
  template <typename Change>
  void ChangeCallbacks(reshade::addon_event ev, Change&& change);

  std::array<EventSlot, EVENT_SLOTS> events_;
  mutable std::mutex log_mutex_;  // add-ons log from render threads
  std::vector<LogEntry> log_;
  std::map<ModuleHandle, std::string> module_names_;
  Config config_;
  std::vector<Overlay> overlays_;
};

}  // namespace brelmo::sim
