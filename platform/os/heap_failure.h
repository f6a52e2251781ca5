// SPDX-License-Identifier: MIT
#pragma once
// Allocation-failure injection for test builds (BRELMO_TEST_HEAP_FAILURE): the process-heap
// allocation with a chosen index, counted from the last arming, returns null as a full heap
// would. Compiled out entirely elsewhere, so the add-on pays nothing for it.
#if defined(BRELMO_TEST_HEAP_FAILURE)
#include <atomic>
#include <cstdint>

namespace brelmo::os::heap_failure {

inline std::atomic<std::uint64_t> allocations{0};  // since the last Arm
inline std::atomic<std::uint64_t> failing_index{0};  // 1-based; 0 never fails

// Restarts the count; the `index`-th allocation from now fails (0: none does).
inline void Arm(std::uint64_t index) {
  failing_index.store(index);
  allocations.store(0);
}
inline bool NextAllocationFails() {
  const std::uint64_t n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  return n == failing_index.load(std::memory_order_relaxed);
}

}  // namespace brelmo::os::heap_failure

#define BRELMO_HEAP_FAILURE_POINT()                                          \
  do {                                                                       \
    if (::brelmo::os::heap_failure::NextAllocationFails()) return nullptr;   \
  } while (false)
#else
#define BRELMO_HEAP_FAILURE_POINT() \
  do {                              \
  } while (false)
#endif
