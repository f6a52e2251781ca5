// SPDX-License-Identifier: MIT
#include "support/allocation_counter.h"

#include <cstdlib>
#include <new>

#include "platform/os/os.h"

namespace {
// Replaces the program's global operator new and delete with malloc and free, and counts the calls
// to new in one process-wide atomic. An AllocationCounter notes that total when constructed and
// later reports the difference, while its own heap_ counter is lent to the os layer until
// destruction.
std::atomic<std::uint64_t> operator_new_calls{0};

void* Allocate(std::size_t size) {
  operator_new_calls.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here; asking for one byte gives a
  // zero-sized new the non-null pointer the language requires.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* AllocateNoThrow(std::size_t size) noexcept {
  operator_new_calls.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
}  // namespace

namespace brelmo::support {

std::uint64_t OperatorNewCount() { return operator_new_calls.load(std::memory_order_relaxed); }

AllocationCounter::AllocationCounter() : new_at_start_(operator_new_calls.load()) {
  // The os layer holds a single pointer, so a second live counter would take over the first one's
  // counting, and the destructor of either would end it for both.
  os::heap_allocation_counter = &heap_;
}
AllocationCounter::~AllocationCounter() { os::heap_allocation_counter = nullptr; }
std::uint64_t AllocationCounter::OperatorNewCount() const { return operator_new_calls.load() - new_at_start_; }

}  // namespace brelmo::support

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
