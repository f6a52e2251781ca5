// SPDX-License-Identifier: MIT
#pragma once
// Allocator for everything reachable from a shared store: the process heap, so that any add-on
// may grow or free what another allocated, and a store outlives the add-on that made it.
#include <cstddef>
#include <new>

#include "platform/os/os.h"

namespace brelmo::utils::cross_addon {

template <typename T>
struct ProcessHeapAllocator {
  using value_type = T;

  ProcessHeapAllocator() noexcept = default;
  template <typename U>
  ProcessHeapAllocator(const ProcessHeapAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = os::HeapAlloc(n * sizeof(T), false);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { os::HeapFree(p); }

  template <typename U>
  friend bool operator==(const ProcessHeapAllocator&, const ProcessHeapAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace brelmo::utils::cross_addon
