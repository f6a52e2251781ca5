// SPDX-License-Identifier: MIT
#pragma once
// Allocation-failure injection for test builds (BRELMO_TEST_HEAP_FAILURE): the allocation with a
// chosen index, counted from the last arming over the armed kinds (process heap, the module's
// operator new), fails as a full heap would: the process heap returns null, operator new throws
// std::bad_alloc. Compiled out entirely elsewhere, so the add-on pays nothing for it.
#include <cstdint>

namespace brelmo::os::heap_failure {
// The kinds, as the test names them to the module.
inline constexpr std::uint32_t PROCESS_HEAP = 1u << 0;
inline constexpr std::uint32_t OPERATOR_NEW = 1u << 1;
}  // namespace brelmo::os::heap_failure

#if defined(BRELMO_TEST_HEAP_FAILURE)
#include <atomic>

namespace brelmo::os::heap_failure {

inline std::atomic<std::uint64_t> allocations{0};    // of the armed kinds, since the last Arm
inline std::atomic<std::uint64_t> failing_index{0};  // 1-based; 0 never fails
inline std::atomic<std::uint32_t> armed_kinds{PROCESS_HEAP};

// Restarts the count over `kinds`; the `index`-th allocation of them from now fails (0: none).
inline void Arm(std::uint64_t index, std::uint32_t kinds = PROCESS_HEAP) {
  failing_index.store(0);
  armed_kinds.store(kinds);
  allocations.store(0);
  failing_index.store(index);
}
inline bool NextAllocationFails(std::uint32_t kind = PROCESS_HEAP) {
  if ((armed_kinds.load(std::memory_order_relaxed) & kind) == 0) return false;
  const std::uint64_t n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  return n == failing_index.load(std::memory_order_relaxed);
}

}  // namespace brelmo::os::heap_failure

#define BRELMO_HEAP_FAILURE_POINT()                                        \
  do {                                                                     \
    if (::brelmo::os::heap_failure::NextAllocationFails()) return nullptr; \
  } while (false)
#else
#define BRELMO_HEAP_FAILURE_POINT() \
  do {                              \
  } while (false)
#endif
