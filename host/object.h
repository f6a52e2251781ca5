// SPDX-License-Identifier: MIT
#pragma once
// Private data that every simulated device object carries, one 64-bit value per GUID.
// - Reads take no lock, as a real host's lookup is cheap enough for every draw: entries are
//   published once (key first, then the count with release order) and never move; only their
//   values change, atomically. Writers serialise on a mutex.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/reshade/api.h"

namespace brelmo::sim {

class PrivateData {
 public:
  std::uint64_t Get(const reshade::api::guid& key) const {
    const std::size_t count = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
      if (std::memcmp(&entries_[i].key, &key, sizeof(key)) == 0) return entries_[i].value.load(std::memory_order_acquire);
    }
    return 0;
  }
  // Keys beyond CAPACITY are dropped: no object of the simulated host carries that many.
  void Set(const reshade::api::guid& key, std::uint64_t value) {
    std::lock_guard lock(mutex_);
    const std::size_t count = count_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
      if (entries_[i].key == key) {
        entries_[i].value.store(value, std::memory_order_release);
        return;
      }
    }
    if (count == CAPACITY) return;
    entries_[count].key = key;
    entries_[count].value.store(value, std::memory_order_relaxed);
    count_.store(count + 1, std::memory_order_release);
  }
  std::size_t Count() const {
    const std::size_t count = count_.load(std::memory_order_acquire);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) n += entries_[i].value.load(std::memory_order_acquire) != 0;
    return n;
  }

  static constexpr std::size_t CAPACITY = 32;

 private:
  struct Entry {
    reshade::api::guid key{};
    std::atomic<std::uint64_t> value{0};
  };
  std::mutex mutex_;
  std::atomic<std::size_t> count_{0};
  std::array<Entry, CAPACITY> entries_{};
};

// Implements the private-data part of an API object over a PrivateData member.
#define BRELMO_SIM_PRIVATE_DATA(member)                                                               \
  std::uint64_t get_private_data(const reshade::api::guid& key) const override { return member.Get(key); } \
  void set_private_data(const reshade::api::guid& key, std::uint64_t data) override { member.Set(key, data); }

}  // namespace brelmo::sim
