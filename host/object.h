// SPDX-License-Identifier: MIT
#pragma once
// Private data that every simulated device object carries, one 64-bit value per 16-byte key, as
// the host keeps it: a get writes 0 when nothing is stored, a set of 0 erases the entry, keys
// are compared as raw bytes.
// - No lock, as in the host: an add-on that sets while another thread gets on the same object
//   races, and the thread sanitizer shows it.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/reshade/api.h"

namespace brelmo::sim {

class PrivateData {
 public:
  void Get(const std::uint8_t key[16], std::uint64_t* data) const {
    for (const Entry& entry : entries_) {
      if (std::memcmp(entry.key.data(), key, KEY_BYTES) == 0) {
        *data = entry.value;
        return;
      }
    }
    *data = 0;
  }
  void Set(const std::uint8_t key[16], std::uint64_t value) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (std::memcmp(it->key.data(), key, KEY_BYTES) != 0) continue;
      if (value == 0) {
        entries_.erase(it);
      } else {
        it->value = value;
      }
      return;
    }
    if (value == 0) return;
    Entry entry;
    std::memcpy(entry.key.data(), key, KEY_BYTES);
    entry.value = value;
    entries_.push_back(entry);
  }
  // Entries still stored; the host expects 0 once an object's destroy event has run.
  std::size_t Count() const { return entries_.size(); }

 private:
  static constexpr std::size_t KEY_BYTES = 16;
  struct Entry {
    std::array<std::uint8_t, KEY_BYTES> key;
    std::uint64_t value;
  };
  std::vector<Entry> entries_;
};

// Implements the private-data slots of an API object over a PrivateData member.
#define BRELMO_SIM_PRIVATE_DATA(member)                                                                              \
  void get_private_data(const std::uint8_t guid[16], std::uint64_t* data) const override { member.Get(guid, data); } \
  void set_private_data(const std::uint8_t guid[16], const std::uint64_t data) override { member.Set(guid, data); }

}  // namespace brelmo::sim
