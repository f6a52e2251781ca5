// SPDX-License-Identifier: MIT
#include "host/host.h"

#include "host/imgui_scripted.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <sstream>

namespace brelmo::sim {

// Keeps the state of the one simulated host and guards its event lists against change while
// callbacks run. Every edit of an event's list, including the clearing in Reset, goes through
// ChangeCallbacks, which raises the slot's flag, waits for the other threads' depth counters to
// reach zero, edits, then wakes the dispatchers held in WaitForChange. The log has its own mutex,
// and its readers work on copies. Add-on registration, overlays and module names are plain
// containers without a lock.
Host& Host::Get() {
  static Host host;
  return host;
}

// Runs while the static in Get() is still being initialised, so nothing reached from Reset may
// call Host::Get().
Host::Host() { Reset(); }

// Module names are kept across a reset; the other state set or cleared here starts afresh.
void Host::Reset() {
  accept_addons = true;
  api_version = 18;
  imgui_table_versions = {19250};
  ScriptedImGui::Get().Reset();
  imgui_table = ScriptedImGui::Get().Table();
  addons_.clear();
  for (std::size_t ev = 0; ev < EVENT_SLOTS; ++ev) {
    // Each slot is emptied under the full change protocol, so a dispatch running on another thread
    // finishes first. If the flush fails, the 128 slots cost at least 128 * 10 = 1280 ms.
    ChangeCallbacks(static_cast<reshade::addon_event>(ev), [](std::vector<void*>& callbacks) { callbacks.clear(); });
  }
  ClearLog();
  config_.Clear();
  answered_value_size = 0;
  overlays_.clear();
}

bool Host::RegisterAddon(ModuleHandle module, std::uint32_t wanted_version) {
  if (!accept_addons || module == nullptr) {
    Log(nullptr, 1, ("Refused to register add-on " + ModuleName(module) + ".").c_str());
    return false;
  }
  // The major is the version divided by 10000: a host at 18 takes 17, refuses 19 as newer, and a
  // host at 20001 refuses 18 because 0 differs from 2. Zero must be refused because
  // AddonApiVersion uses it for "not registered".
  if (wanted_version == 0 || wanted_version > api_version || wanted_version / 10000 != api_version / 10000) {
    Log(nullptr, 1,
        ("Refused to register add-on " + ModuleName(module) + ": it needs API version " +
         std::to_string(wanted_version) + ", the host has " + std::to_string(api_version) + ".")
            .c_str());
    return false;
  }
  if (IsRegistered(module)) {
    Log(nullptr, 1, ("Refused to register add-on " + ModuleName(module) + " a second time.").c_str());
    return false;
  }
  addons_.emplace_back(module, wanted_version);
  Log(nullptr, 3,
      ("Registered add-on " + ModuleName(module) + " (API version " + std::to_string(wanted_version) + ").").c_str());
  return true;
}

// Removes only the module's entry; its callbacks and overlays stay until they are unregistered
// themselves. An unknown module changes nothing and logs nothing.
void Host::UnregisterAddon(ModuleHandle module) {
  auto it = std::find_if(addons_.begin(), addons_.end(), [&](const auto& a) { return a.first == module; });
  if (it == addons_.end()) return;
  addons_.erase(it);
  Log(nullptr, 3, ("Unregistered add-on " + ModuleName(module) + ".").c_str());
}

bool Host::IsRegistered(ModuleHandle module) const { return AddonApiVersion(module) != 0; }

std::uint32_t Host::AddonApiVersion(ModuleHandle module) const {
  for (const auto& [m, version] : addons_) {
    if (m == module) return version;
  }
  return 0;
}

// How deep each thread is inside the dispatch of each event; a changer of an event's list reads
// every thread's depth of that event.
struct Host::ThreadDepths {
  static inline std::mutex threads_mutex;
  static inline std::vector<DispatchDepths*> threads;

  DispatchDepths depths;
  ThreadDepths() {
    std::lock_guard lock(threads_mutex);
    threads.push_back(&depths);
  }
  ~ThreadDepths() {
    this_thread_depths_ = nullptr;
    std::lock_guard lock(threads_mutex);
    // Taking threads_mutex first means a changer walking the list cannot be left reading the
    // counters of a thread that has ended.
    std::erase(threads, &depths);
  }
};

Host::DispatchDepths& Host::MakeThisThreadDepths() {
  // Built on the thread's first call, which also enters its counters in the shared list; later
  // dispatches find them through the cached pointer.
  thread_local ThreadDepths mine;
  this_thread_depths_ = &mine.depths;
  return mine.depths;
}

void Host::DispatchSection::WaitForChange(EventSlot& slot) {
  for (;;) {
    // Stepping back to zero lets the changer proceed; waiting with the depth still at 1 would
    // leave both sides waiting for each other.
    depth_.store(0, std::memory_order_seq_cst);
    {
      std::unique_lock lock(slot.wait_mutex);
      slot.changed.wait(lock, [&] { return slot.changing.load(std::memory_order_seq_cst) == 0; });
    }
    // Storing 1 outright is enough, since only an outermost dispatch, whose earlier depth was 0,
    // gets here.
    depth_.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Another changer may have raised the flag between the wake-up and the store above, so the
    // entry is checked again and repeated if needed.
    if (slot.changing.load(std::memory_order_acquire) == 0) return;
  }
}

template <typename Change>
void Host::ChangeCallbacks(reshade::addon_event ev, Change&& change) {
  const std::size_t index = static_cast<std::size_t>(ev) % EVENT_SLOTS;
  EventSlot& slot = events_[index];
  // Held to the end, so changes to one event run one after another and share a single flag.
  std::lock_guard lock(slot.change_mutex);
  slot.changing.store(1, std::memory_order_seq_cst);
  // Must come after raising the flag and before reading any depth: dispatchers publish their depth
  // with a relaxed store, which could otherwise be missed. The sleep is the fallback when the
  // flush reports failure.
  if (!os::FlushOtherThreads()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    // Fetched before locking, because a thread's first call registers its counters under the same
    // threads_mutex and would lock it twice.
    DispatchDepths* own = &ThisThreadDepths();
    std::lock_guard threads_lock(ThreadDepths::threads_mutex);
    for (DispatchDepths* depths : ThreadDepths::threads) {
      // A callback that changes its own event's list is the one dispatch not waited for.
      if (depths == own) continue;
      while (depths->depth[index].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
  }
  change(slot.callbacks);
  {
    std::lock_guard wait_lock(slot.wait_mutex);
    slot.changing.store(0, std::memory_order_seq_cst);
  }
  slot.changed.notify_all();
}

void Host::RegisterEvent(reshade::addon_event ev, void* callback) {
  // Checked against the enum's end because ChangeCallbacks reduces the index modulo 128, which
  // would put an unknown event into some other event's slot.
  if (static_cast<std::uint32_t>(ev) >= static_cast<std::uint32_t>(reshade::addon_event::max)) {
    Log(nullptr, 1,
        ("Refused to register a callback for unknown event " + std::to_string(static_cast<std::uint32_t>(ev)) + ".")
            .c_str());
    return;
  }
  if (callback == nullptr) return;
  ChangeCallbacks(ev, [&](std::vector<void*>& callbacks) { callbacks.push_back(callback); });
}

void Host::UnregisterEvent(reshade::addon_event ev, void* callback) {
  ChangeCallbacks(ev, [&](std::vector<void*>& callbacks) {
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
  });
}

// Returns a copy, so the caller can walk it while the list changes later.
std::vector<void*> Host::Callbacks(reshade::addon_event ev) const {
  const EventSlot& slot = events_[static_cast<std::size_t>(ev) % EVENT_SLOTS];
  std::lock_guard lock(const_cast<std::mutex&>(slot.change_mutex));
  return slot.callbacks;
}

void Host::Log(ModuleHandle module, int level, const char* text) {
  std::lock_guard lock(log_mutex_);
  // The text is copied, so the caller's buffer need not outlive the call; null becomes an empty
  // line.
  log_.push_back({module, level, text != nullptr ? text : ""});
}

std::vector<LogEntry> Host::LogEntries() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

std::vector<std::string> Host::LogTexts(ModuleHandle module) const {
  std::lock_guard lock(log_mutex_);
  std::vector<std::string> texts;
  for (const auto& entry : log_) {
    if (module == nullptr || entry.module == module) texts.push_back(entry.text);
  }
  return texts;
}

void Host::ClearLog() {
  std::lock_guard lock(log_mutex_);
  log_.clear();
}

namespace {
// Names are padded to five characters to keep the columns of FormatLog aligned.
const char* LevelName(int level) {
  switch (level) {
    case 1: return "ERROR";
    case 2: return "WARN ";
    case 3: return "INFO ";
    case 4: return "DEBUG";
    default: return "?????";
  }
}
}  // namespace

std::string Host::FormatLog() const {
  std::ostringstream out;
  for (const auto& entry : LogEntries()) {
    out << LevelName(entry.level) << " | " << (entry.module == nullptr ? std::string("host") : ModuleName(entry.module))
        << " | " << entry.text << '\n';
  }
  return out.str();
}

void Host::SetModuleName(ModuleHandle module, std::string name) { module_names_[module] = std::move(name); }

// A name given through SetModuleName wins, then on Windows the file name without its folders, and
// last the handle's own value.
std::string Host::ModuleName(ModuleHandle module) const {
  auto it = module_names_.find(module);
  if (it != module_names_.end()) return it->second;
#if defined(_WIN32)
  // During LoadLibrary the loader has not told us the name yet.
  char path[MAX_PATH] = {};
  if (module != nullptr && GetModuleFileNameA(static_cast<HMODULE>(module), path, MAX_PATH) > 0) {
    std::string full(path);
    auto slash = full.find_last_of("/\\");
    return slash == std::string::npos ? full : full.substr(slash + 1);
  }
#endif
  std::ostringstream out;
  out << "module@" << module;
  return out.str();
}

bool Host::RegisterOverlay(const char* title, void (*callback)(reshade::api::effect_runtime*)) {
  if (callback == nullptr) return false;
  // The flag, not the empty title, marks a settings section, so an overlay registered with ""
  // remains a separate page.
  overlays_.push_back({title != nullptr ? title : "", callback, title == nullptr});
  return true;
}

void Host::UnregisterOverlay(const char* title, void (*callback)(reshade::api::effect_runtime*)) {
  overlays_.erase(
      std::remove_if(overlays_.begin(), overlays_.end(),
                     [&](const Overlay& o) {
                       // A null title matches only settings sections and a given title only titled
                       // pages, in both cases with the same callback.
                       return o.callback == callback &&
                              (title != nullptr ? !o.settings_section && o.title == title : o.settings_section);
                     }),
      overlays_.end());
}

const void* Host::GetImGuiFunctionTable(std::uint32_t version) const {
  if (std::find(imgui_table_versions.begin(), imgui_table_versions.end(), version) == imgui_table_versions.end()) {
    return nullptr;
  }
  return imgui_table;
}

}  // namespace brelmo::sim
