// SPDX-License-Identifier: MIT
#pragma once
// Who is reading the shared stores' callback lists right now. The handlers that walk those lists
// (and the subscriptions of command actions) run on the game's threads without a lock, while an
// add-on that attaches or detaches changes them: a change made under a reader moves or frees the
// vector it walks, or leaves it calling code that is being unloaded. So every reader marks its
// thread's slot for the time it reads (StoreReadSection), and a changer (StoreChange) raises a
// flag and waits until no slot but its own is marked before it changes anything.
// - The slots live in a store of our own, one per thread, shared by every module of the
//   framework (a handler of one module calls listeners of another on the same thread: one slot
//   counts both, so a changer never waits for a thread that waits for it). On the process heap,
//   never freed: a thread that ends gives its slot back for the next thread to take.
// - Readers share no written memory: each writes only its own slot.
// - A changer must not wait inside a reader section of its own thread's other module.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/os/os.h"
#if !defined(_WIN32)
#include <unistd.h>
#endif
#include "platform/reshade/api.h"
#include "utils/common/log.h"
#include "utils/common/per_thread.h"
#include "utils/cross_addon/registry.h"

namespace brelmo::utils::cross_addon {

struct ReaderSlot {
  std::atomic<std::uint32_t> depth;   // reader sections this thread is inside, 0 when none
  std::atomic<std::uint32_t> in_use;  // modules whose data of this thread holds the slot
  std::atomic<std::uint64_t> thread;  // the system's id of the thread that holds it
  ReaderSlot* next;
  std::uint64_t reserved;
};
static_assert(sizeof(ReaderSlot) == 32);

struct ReaderStore {
  std::atomic<std::uint32_t> changing;  // changers at work; readers wait while it is not 0
  std::uint32_t reserved;
  std::atomic<ReaderSlot*> slots;
  os::SrwLock change_lock;  // one changer at a time
};
static_assert(sizeof(ReaderStore) == 24);

inline constexpr reshade::api::guid READER_STORE_GUID = {
    0xEBC4FB1D, 0xB198, 0x4FE2, {0xA3, 0x8A, 0xE2, 0xE6, 0x16, 0x57, 0x4D, 0xBD}};

namespace detail {

inline CrossAddonRegistry<ReaderStore> reader_registry{READER_STORE_GUID};

inline std::uint64_t CurrentThreadId() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<std::uint64_t>(gettid());
#endif
}

// This module's hold on this thread's slot; let go when the thread ends or the module unloads.
// Only the thread itself takes or lets go of its slot, and its id is not given to another thread
// before every module has let go.
struct ThreadReaderSlot {
  ReaderSlot* slot = nullptr;
  ~ThreadReaderSlot() {
    if (slot == nullptr) return;
    // The last hold: no other thread may take the id for its own before the slot is free.
    if (slot->in_use.load(std::memory_order_relaxed) == 1) slot->thread.store(0, std::memory_order_relaxed);
    slot->in_use.fetch_sub(1, std::memory_order_release);
  }
};
inline utils::PerThread<ThreadReaderSlot> thread_reader_slots;

inline ReaderSlot* AcquireSlot(ReaderStore& store) {
  const std::uint64_t me = CurrentThreadId();
  for (ReaderSlot* s = store.slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    if (s->in_use.load(std::memory_order_acquire) != 0 && s->thread.load(std::memory_order_relaxed) == me) {
      s->in_use.fetch_add(1, std::memory_order_relaxed);
      return s;
    }
  }
  for (ReaderSlot* s = store.slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    std::uint32_t free = 0;
    if (s->in_use.load(std::memory_order_relaxed) == 0 &&
        s->in_use.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
      s->thread.store(me, std::memory_order_relaxed);
      return s;
    }
  }
  // A cache line of its own: its thread writes it at every event, and a line shared with another
  // thread's slot, or with a store that every reader reads, would make the cores take turns with
  // it. Never freed, so the start of the allocation need not be kept.
  constexpr std::uintptr_t LINE = 64;
  void* memory = os::HeapAlloc(2 * LINE, true);
  if (memory == nullptr) return nullptr;
  auto* s = reinterpret_cast<ReaderSlot*>((reinterpret_cast<std::uintptr_t>(memory) + LINE - 1) & ~(LINE - 1));
  s->in_use.store(1, std::memory_order_relaxed);
  s->thread.store(me, std::memory_order_relaxed);
  ReaderSlot* head = store.slots.load(std::memory_order_relaxed);
  do {
    s->next = head;
  } while (!store.slots.compare_exchange_weak(head, s, std::memory_order_release, std::memory_order_relaxed));
  return s;
}

// This thread's slot, or null when there is no store or no memory for one; kept in the thread's
// block for the next section.
[[gnu::noinline]] inline ReaderSlot* ThisThreadSlot(ReaderStore& store) noexcept {
  try {
    ThreadReaderSlot& mine = thread_reader_slots.Get();
    if (mine.slot == nullptr) mine.slot = AcquireSlot(store);
    if (utils::detail::ThreadBlock* block = utils::ThisThreadBlock()) block->reader_slot = mine.slot;
    return mine.slot;
  } catch (...) {
    log::OutOfMemory("utils::cross_addon::StoreReadSection");
    return nullptr;
  }
}

// A section met a changer at work: it steps back until the change is done.
[[gnu::noinline]] inline void WaitForChange(ReaderStore& store, ReaderSlot& slot) noexcept {
  for (;;) {
    slot.depth.store(0, std::memory_order_release);
    while (store.changing.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    slot.depth.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (store.changing.load(std::memory_order_acquire) == 0) return;
  }
}

}  // namespace detail

// Opens the store; call from attach entries, before any handler reads.
inline void OpenStoreReaders() { detail::reader_registry.OpenRegistry(); }

class StoreReadSection {
 public:
  // `block`: this thread's per-thread block, when the caller has looked it up already.
  [[gnu::always_inline]] explicit StoreReadSection(
      utils::detail::ThreadBlock* block = utils::ThisThreadBlock()) noexcept {
    ReaderStore* store = detail::reader_registry.store();
    if (store == nullptr) return;
    ReaderSlot* slot = block != nullptr ? static_cast<ReaderSlot*>(block->reader_slot) : nullptr;
    if (slot == nullptr) [[unlikely]] {
      slot = detail::ThisThreadSlot(*store);
      if (slot == nullptr) return;
    }
    slot_ = slot;
    const std::uint32_t outer = slot->depth.load(std::memory_order_relaxed);
    // A plain store: a changer makes this thread pass a full barrier before it reads the slot
    // (os::FlushOtherThreads), so either it sees the mark or this thread sees its flag. Inside
    // already: a changer waits for the outer section.
    slot->depth.store(outer + 1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // The flag first: a section's usual case (no changer, outermost) then takes no branch.
    if (store->changing.load(std::memory_order_acquire) == 0 || outer != 0) [[likely]]
      return;
    detail::WaitForChange(*store, *slot);
  }
  [[gnu::always_inline]] ~StoreReadSection() {
    if (slot_ != nullptr)
      slot_->depth.store(slot_->depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }
  StoreReadSection(const StoreReadSection&) = delete;
  StoreReadSection& operator=(const StoreReadSection&) = delete;

 private:
  ReaderSlot* slot_ = nullptr;
};

class StoreChange {
 public:
  StoreChange() noexcept {
    detail::reader_registry.OpenRegistry();
    store_ = detail::reader_registry.store();
    if (store_ == nullptr) return;
    store_->change_lock.lock();
    store_->changing.fetch_add(1, std::memory_order_seq_cst);
    if (!os::FlushOtherThreads()) {
      // No asymmetric fence on this system: readers that marked themselves just now may not be
      // seen yet; a pause of the scheduler's length lets their stores drain.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const detail::ThreadReaderSlot* own = detail::thread_reader_slots.Find();
    const ReaderSlot* own_slot = own == nullptr ? nullptr : own->slot;
    for (ReaderSlot* s = store_->slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
      if (s == own_slot) continue;
      while (s->depth.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
  }
  ~StoreChange() {
    if (store_ == nullptr) return;
    store_->changing.fetch_sub(1, std::memory_order_release);
    store_->change_lock.unlock();
  }
  StoreChange(const StoreChange&) = delete;
  StoreChange& operator=(const StoreChange&) = delete;

 private:
  ReaderStore* store_ = nullptr;
};

}  // namespace brelmo::utils::cross_addon
