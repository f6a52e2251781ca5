// SPDX-License-Identifier: MIT
// Exported by the heap-failure build of the add-on only: the test arms the module's own
// failure points, which live in the module's copy of the framework, and this module's
// operator new, which counts as one of them.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/os/os.h"

namespace {
void* Allocate(std::size_t size) {
  if (brelmo::os::heap_failure::NextAllocationFails(brelmo::os::heap_failure::OPERATOR_NEW)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (brelmo::os::heap_failure::NextAllocationFails(brelmo::os::heap_failure::OPERATOR_NEW)) return nullptr;
  const std::size_t a = static_cast<std::size_t>(alignment);
#if defined(_WIN32)
  return _aligned_malloc(size == 0 ? a : size, a);
#else
  return std::aligned_alloc(a, ((size == 0 ? 1 : size) + a - 1) / a * a);
#endif
}
void FreeAligned(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}
}  // namespace

// The module's own allocator (the module binds its calls to these, see the build), failing on
// request as the process heap does.
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = AllocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = AllocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }

extern "C" {
BRELMO_EXPORT void BrelmoTestArmHeapFailure(std::uint64_t index) { brelmo::os::heap_failure::Arm(index); }
// The same over the kinds of heap_failure.h (process heap, operator new).
BRELMO_EXPORT void BrelmoTestArmAllocationFailure(std::uint64_t index, std::uint32_t kinds) {
  brelmo::os::heap_failure::Arm(index, kinds);
}
BRELMO_EXPORT std::uint64_t BrelmoTestHeapAllocations() { return brelmo::os::heap_failure::allocations.load(); }
}
