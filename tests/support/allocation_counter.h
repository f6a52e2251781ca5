// SPDX-License-Identifier: MIT
#pragma once
// Counts heap allocations in a test program that links allocation_counter.cpp: every global
// operator new of the program, and every process-heap allocation of the framework copy compiled
// into it (the stores' containers and records), while a counter is alive.
#include <atomic>
#include <cstdint>

namespace brelmo::test {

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

}  // namespace brelmo::test
