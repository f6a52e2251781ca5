// SPDX-License-Identifier: MIT
#pragma once
// A process-wide count of changes in a store of its own (8 bytes), shared by every add-on of the
// process: writers count after making a change, readers keep what they read while the count
// stays the same.
// - Count opens the store on first use; Read answers false while it is not open in this module,
//   and a reader then keeps nothing.
#include <atomic>
#include <cstdint>

#include "platform/reshade/api.h"
#include "utils/cross_addon/registry.h"

namespace brelmo::utils::cross_addon {

struct ChangeCountStore {
  std::uint64_t changes;  // incremented atomically
};
static_assert(sizeof(ChangeCountStore) == 8);

class ChangeCount {
 public:
  explicit constexpr ChangeCount(const reshade::api::guid& guid) : registry_(guid) {}
  ChangeCount(const ChangeCount&) = delete;
  ChangeCount& operator=(const ChangeCount&) = delete;

  void Open() { registry_.OpenRegistry(); }

  void Count() {
    if (registry_.OpenRegistry() == nullptr) return;
    if (ChangeCountStore* store = registry_.store()) {
      std::atomic_ref<std::uint64_t>(store->changes).fetch_add(1, std::memory_order_release);
    }
  }

  bool Read(std::uint64_t* changes) const {
    const ChangeCountStore* store = registry_.store();
    if (store == nullptr) return false;
    *changes = std::atomic_ref<const std::uint64_t>(store->changes).load(std::memory_order_acquire);
    return true;
  }

 private:
  CrossAddonRegistry<ChangeCountStore> registry_;
};

}  // namespace brelmo::utils::cross_addon
