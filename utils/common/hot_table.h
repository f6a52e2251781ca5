// SPDX-License-Identifier: MIT
#pragma once
// A table of compact records, one per key (a pipeline handle), that every thread of the game
// reads and no steady reader writes: a reader that finds a valid record answers from it without
// a lock, and one that does not goes to the full record under its lock and fills this one. Each
// record carries the process-wide change count it was filled under (read before the full
// record) and is valid while that count stands; a sequence word (odd while a writer fills it)
// lets readers see a whole record or none. Two ways per key.
// - A key may have several sections, each a record of its own (its own count, its own writers)
//   for one layer: a section after the first goes to the way whose first section holds the key,
//   and a hit in the first section starts the loads of the others, so that a bind's read brings
//   in what the draws after it read.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/os/os.h"
#include "utils/common/hash_slot.h"

namespace brelmo::utils {

// `WORDS`: a record's payload in 8-byte words. Only the lines of keys that are read are ever
// touched of the table's address space (BUCKETS * 2 * SECTIONS records).
template <std::size_t WORDS, std::size_t BUCKETS, std::size_t SECTIONS = 1>
class HotTable {
 public:
  constexpr HotTable() = default;
  HotTable(const HotTable&) = delete;
  HotTable& operator=(const HotTable&) = delete;
  ~HotTable() {
    if (memory_ != nullptr) os::HeapFree(memory_);
  }

  // Call from the attach entry, before any reader; without memory every read misses.
  void Open() {
    if (buckets_ != nullptr) return;
    void* memory = os::HeapAlloc(BUCKETS * sizeof(Bucket) + alignof(Bucket), true);
    if (memory == nullptr) return;
    memory_ = memory;
    constexpr std::uintptr_t ALIGN = alignof(Bucket);
    buckets_ = reinterpret_cast<Bucket*>((reinterpret_cast<std::uintptr_t>(memory) + ALIGN - 1) & ~(ALIGN - 1));
  }

  // The record's flags and its first READ_WORDS words (a reader whose flags say it needs no more
  // reads less).
  template <std::size_t SECTION = 0, std::size_t READ_WORDS = WORDS>
  [[gnu::always_inline]] bool Read(std::uint64_t key, std::uint64_t changes, std::uint32_t& flags,
                                   std::uint64_t (&words)[WORDS]) const {
    static_assert(SECTION < SECTIONS && READ_WORDS <= WORDS);
    if (buckets_ == nullptr) return false;
    const Bucket& bucket = buckets_[HashSlot<BUCKETS>(key)];
    for (const Way& way : bucket.ways) {
      const Record& record = way.sections[SECTION];
      const std::uint32_t sequence = record.sequence.load(std::memory_order_acquire);
      if ((sequence & 1) != 0 || record.key.load(std::memory_order_acquire) != key) continue;
      // Acquire loads keep the sequence's second read after them (no fence: the sanitizers
      // do not model fences); on x86 they are plain loads.
      const std::uint32_t read_flags = record.flags.load(std::memory_order_acquire);
      const std::uint64_t at = record.changes.load(std::memory_order_acquire);
#pragma GCC unroll 16
      for (std::size_t i = 0; i < READ_WORDS; ++i) words[i] = record.words[i].load(std::memory_order_acquire);
      if (record.sequence.load(std::memory_order_relaxed) != sequence || at != changes) continue;
      if constexpr (SECTION == 0) {
#pragma GCC unroll 4
        for (std::size_t i = 1; i < SECTIONS; ++i) __builtin_prefetch(&way.sections[i]);
      }
      flags = read_flags;
      return true;
    }
    return false;
  }

  // Another writer at the same record wins; this answer is then simply not kept.
  template <std::size_t SECTION = 0>
  void Write(std::uint64_t key, std::uint64_t changes, std::uint32_t flags, const std::uint64_t (&words)[WORDS]) {
    static_assert(SECTION < SECTIONS);
    if (buckets_ == nullptr) return;
    Bucket& bucket = buckets_[HashSlot<BUCKETS>(key)];
    // The way whose first section holds the key, else the key's record, else a stale one, else
    // the second way (the first keeps the key that came first).
    Record* target = nullptr;
    if constexpr (SECTION != 0) {
      for (Way& way : bucket.ways) {
        if (way.sections[0].key.load(std::memory_order_relaxed) == key) {
          target = &way.sections[SECTION];
          break;
        }
      }
    }
    for (std::size_t w = 0; w < 2 && target == nullptr; ++w) {
      Record& record = bucket.ways[w].sections[SECTION];
      if (record.key.load(std::memory_order_relaxed) == key ||
          record.changes.load(std::memory_order_relaxed) != changes) {
        target = &record;
      }
    }
    if (target == nullptr) target = &bucket.ways[1].sections[SECTION];
    std::uint32_t sequence = target->sequence.load(std::memory_order_relaxed);
    if ((sequence & 1) != 0 ||
        !target->sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed)) {
      return;
    }
    // Release stores: a reader that sees one of them sees the odd sequence too.
    target->key.store(key, std::memory_order_release);
    target->flags.store(flags, std::memory_order_release);
    target->changes.store(changes, std::memory_order_release);
    for (std::size_t i = 0; i < WORDS; ++i) target->words[i].store(words[i], std::memory_order_release);
    target->sequence.store(sequence + 2, std::memory_order_release);
  }

 private:
  static constexpr std::size_t RECORD_BYTES = std::bit_ceil(24 + 8 * WORDS);
  struct alignas(RECORD_BYTES) Record {
    std::atomic<std::uint32_t> sequence;
    std::atomic<std::uint32_t> flags;
    std::atomic<std::uint64_t> key;
    std::atomic<std::uint64_t> changes;
    std::atomic<std::uint64_t> words[WORDS];
  };
  static_assert(sizeof(Record) == RECORD_BYTES);
  struct Way {
    Record sections[SECTIONS];
  };
  struct Bucket {
    Way ways[2];
  };
  Bucket* buckets_ = nullptr;
  void* memory_ = nullptr;
};

}  // namespace brelmo::utils
