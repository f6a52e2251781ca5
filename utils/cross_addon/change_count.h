// SPDX-License-Identifier: MIT
#pragma once
// A process-wide count of changes in a store of its own (8 bytes), shared by every add-on of the
// process: writers count after making a change, readers keep what they read while the count
// stays the same.
// - Count opens the store on first use; Read answers false while it is not open in this module,
//   and a reader then keeps nothing.
// - A count is worth something only while every add-on that can write the guarded store keeps
//   it. An add-on of the framework built as the stores' layouts describe, without the counts,
//   would change records unseen; so modules that count say so in a list of their own, and Read
//   answers false (readers go to the shared stores every time) once the guarded registry has
//   ever held an instance of a module that is not in the list. The answer is worked out again
//   only when the registry's next_id moves, which every new instance makes it do.
#include <atomic>
#include <cstdint>

#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "utils/cross_addon/registry.h"

namespace brelmo::utils::cross_addon {

struct ChangeCountStore {
  std::uint64_t changes;  // incremented atomically
};
static_assert(sizeof(ChangeCountStore) == 8);

// Modules that keep the counts, by instance token; pushed at the front, never freed.
struct CountingModule {
  const void* token;
  CountingModule* next;
};
struct CountingModulesStore {
  CountingModule* modules;  // read and written atomically
};
static_assert(sizeof(CountingModulesStore) == 8);

inline constexpr reshade::api::guid COUNTING_MODULES_GUID = {
    0xC16B74A6, 0xF6B5, 0x4420, {0xBE, 0xE4, 0x20, 0xA4, 0xB0, 0x0D, 0xFF, 0x0A}};

namespace detail {
inline CrossAddonRegistry<CountingModulesStore> counting_modules{COUNTING_MODULES_GUID};

inline bool IsCountingModule(const CountingModulesStore* store, const void* token) {
  for (const CountingModule* m = std::atomic_ref<CountingModule* const>(store->modules).load(std::memory_order_acquire);
       m != nullptr; m = m->next) {
    if (m->token == token) return true;
  }
  return false;
}

// Puts this module in the list, before any of its instances appears in a guarded registry.
inline void RegisterCountingModule() {
  if (counting_modules.OpenRegistry() == nullptr) return;
  CountingModulesStore* store = counting_modules.store();
  if (store == nullptr || IsCountingModule(store, ModuleToken())) return;
  auto* node = static_cast<CountingModule*>(os::HeapAlloc(sizeof(CountingModule), true));
  if (node == nullptr) return;  // this module then looks like a peer without counts: slower, not wrong
  node->token = ModuleToken();
  std::atomic_ref<CountingModule*> head(store->modules);
  CountingModule* first = head.load(std::memory_order_relaxed);
  do {
    node->next = first;
  } while (!head.compare_exchange_weak(first, node, std::memory_order_release, std::memory_order_relaxed));
}
}  // namespace detail

class ChangeCount {
 public:
  explicit constexpr ChangeCount(const reshade::api::guid& guid) : registry_(guid) {}
  ChangeCount(const ChangeCount&) = delete;
  ChangeCount& operator=(const ChangeCount&) = delete;

  // Call from the attach entry before the guarded registry's AttachInstance.
  void Open() {
    detail::RegisterCountingModule();
    registry_.OpenRegistry();
  }

  // The registry whose every instance must count for Read to answer.
  template <typename Store>
  void Guard(const CrossAddonRegistry<Store>& guarded) {
    // Attach entries may run this again while this module's listeners already read it.
    guarded_.store(guarded.header_slot(), std::memory_order_release);
  }

  void Count() {
    if (registry_.OpenRegistry() == nullptr) return;
    if (ChangeCountStore* store = registry_.store()) {
      std::atomic_ref<std::uint64_t>(store->changes).fetch_add(1, std::memory_order_release);
    }
  }

  [[gnu::always_inline]] bool Read(std::uint64_t* changes) const {
    if (!EveryWriterCounts()) return false;
    // Writers are trusted only once the store is open (CheckWriters), and it stays open.
    const ChangeCountStore* store = registry_.store();
    *changes = std::atomic_ref<const std::uint64_t>(store->changes).load(std::memory_order_acquire);
    return true;
  }

  // After a Read that answered true in this event: the count is still `changes`. Writers that
  // appeared since cannot have changed what the caller kept from before them.
  [[gnu::always_inline]] bool Still(std::uint64_t changes) const {
    const ChangeCountStore* store = registry_.store();
    return store != nullptr &&
           std::atomic_ref<const std::uint64_t>(store->changes).load(std::memory_order_acquire) == changes;
  }

 private:
  [[gnu::always_inline]] bool EveryWriterCounts() const {
    const CrossAddonHeader* header = *guarded_.load(std::memory_order_acquire);
    if (header == nullptr) return false;
    const std::uint64_t id = std::atomic_ref<const std::uint64_t>(header->next_id).load(std::memory_order_acquire);
    if (id == trusted_id_.load(std::memory_order_relaxed)) [[likely]]
      return true;
    // A peer without counts: every event of every reader asks, without a call.
    if (id == untrusted_id_.load(std::memory_order_relaxed)) return false;
    return CheckWriters(header, id);
  }

  [[gnu::noinline]] bool CheckWriters(const CrossAddonHeader* header, std::uint64_t id) const {
    if (id == untrusted_id_.load(std::memory_order_relaxed)) return false;
    const CountingModulesStore* counting = detail::counting_modules.store();
    // Nothing to read yet: asked again at the next event (Count may still open the store).
    if (counting == nullptr || registry_.store() == nullptr) return false;
    bool all = true;
    for (const CrossAddonInstance* i =
             std::atomic_ref<CrossAddonInstance* const>(header->instances).load(std::memory_order_acquire);
         i != nullptr && all; i = i->next) {
      all = detail::IsCountingModule(counting, i->token);
    }
    // Each answer holds for the next_id it was worked out under: next_id only grows, and every
    // new instance moves it.
    (all ? trusted_id_ : untrusted_id_).store(id, std::memory_order_relaxed);
    return all;
  }

  // The guarded registry's header slot; a slot that holds null until Guard.
  static constexpr CrossAddonHeader* NO_HEADER = nullptr;
  CrossAddonRegistry<ChangeCountStore> registry_;
  std::atomic<CrossAddonHeader* const*> guarded_{&NO_HEADER};
  // The next_id under which every instance was found counting, or not; next_id starts at 1, so
  // 0 is never one.
  mutable std::atomic<std::uint64_t> trusted_id_{0};
  mutable std::atomic<std::uint64_t> untrusted_id_{0};
};

}  // namespace brelmo::utils::cross_addon
