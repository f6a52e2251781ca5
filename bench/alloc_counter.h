// SPDX-License-Identifier: MIT
#pragma once
// Counts the heap allocations of a benchmark program: its global allocation functions are
// replaced (alloc_counter.cpp), so every operator new of the program and of the framework
// headers compiled into it is seen. Process-heap allocations of the shared stores go through
// HeapAlloc/malloc and are counted by the stores' own hook where one exists.
#include <atomic>
#include <cstdint>

namespace brelmo::bench {

std::uint64_t AllocationCount();

}  // namespace brelmo::bench
