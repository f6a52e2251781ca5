// SPDX-License-Identifier: MIT
#pragma once
// Private data that every simulated device object carries, one 64-bit value per GUID.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/reshade/api.h"

namespace brelmo::sim {

class PrivateData {
 public:
  std::uint64_t Get(const reshade::api::guid& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : entries_) {
      if (k == key) return v;
    }
    return 0;
  }
  void Set(const reshade::api::guid& key, std::uint64_t value) {
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : entries_) {
      if (k == key) {
        v = value;
        return;
      }
    }
    entries_.emplace_back(key, value);
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : entries_) n += e.second != 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<reshade::api::guid, std::uint64_t>> entries_;
};

// Implements the private-data part of an API object over a PrivateData member.
#define BRELMO_SIM_PRIVATE_DATA(member)                                                               \
  std::uint64_t get_private_data(const reshade::api::guid& key) const override { return member.Get(key); } \
  void set_private_data(const reshade::api::guid& key, std::uint64_t data) override { member.Set(key, data); }

}  // namespace brelmo::sim
