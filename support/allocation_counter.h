// SPDX-License-Identifier: MIT
#pragma once
// Counts heap allocations in a test or benchmark program that links brelmo_allocation_counter:
// its global allocation functions are replaced, so every operator new of the program and of the
// framework headers compiled into it is seen; a live AllocationCounter also sees every
// process-heap allocation of that framework copy (the stores' containers and records).
#include <atomic>
#include <cstdint>

namespace brelmo::support {

// Calls of the program's global operator new (every form but the aligned ones) since it started.
std::uint64_t OperatorNewCount();

// Counts from its construction on; at most one alive at a time.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::uint64_t OperatorNewCount() const;
  std::uint64_t ProcessHeapCount() const { return heap_.load(); }
  std::uint64_t Total() const { return OperatorNewCount() + ProcessHeapCount(); }

 private:
  std::uint64_t new_at_start_;
  std::atomic<std::uint64_t> heap_{0};
};

}  // namespace brelmo::support
