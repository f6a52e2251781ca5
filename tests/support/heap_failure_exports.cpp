// SPDX-License-Identifier: MIT
// Exported by the heap-failure build of the add-on only: the test arms the module's own
// failure points, which live in the module's copy of the framework, and this module's
// operator new, which counts as one of them.
#include <cstdint>
#include <cstdlib>
#include <new>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "platform/os/os.h"

namespace {
namespace failure = brelmo::os::heap_failure;

bool Fails() { return failure::NextAllocationFails(failure::OPERATOR_NEW); }

#if defined(_WIN32)
// The module links its C++ runtime in: its allocations are all its own.
void* New(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void Delete(void* p) { std::free(p); }
void* NewArray(std::size_t size) { return New(size); }
void DeleteArray(void* p) { Delete(p); }
void* NewAligned(std::size_t size, std::align_val_t alignment) {
  const std::size_t a = static_cast<std::size_t>(alignment);
  return _aligned_malloc(size == 0 ? a : size, a);
}
void DeleteAligned(void* p, std::align_val_t) { _aligned_free(p); }
#else
// The process's own operator new and delete (libstdc++'s, or a sanitizer's), looked up once:
// memory that libstdc++'s shared library allocates for this module is freed here, and the two
// must stay one family. This module only puts the failure point in front of them.
// The program's global scope: the module itself, loaded locally, is not part of it.
template <typename Fn>
Fn ProcessFunction(const char* name) {
  static void* const program = dlopen(nullptr, RTLD_NOW);
  void* symbol = program == nullptr ? nullptr : dlsym(program, name);
  if (symbol == nullptr) std::abort();
  return reinterpret_cast<Fn>(symbol);
}
void* New(std::size_t size) {
  static const auto fn = ProcessFunction<void* (*)(std::size_t)>("_Znwm");
  return fn(size);
}
void Delete(void* p) {
  static const auto fn = ProcessFunction<void (*)(void*)>("_ZdlPv");
  fn(p);
}
void* NewArray(std::size_t size) {
  static const auto fn = ProcessFunction<void* (*)(std::size_t)>("_Znam");
  return fn(size);
}
void DeleteArray(void* p) {
  static const auto fn = ProcessFunction<void (*)(void*)>("_ZdaPv");
  fn(p);
}
void* NewAligned(std::size_t size, std::align_val_t alignment) {
  static const auto fn = ProcessFunction<void* (*)(std::size_t, std::align_val_t)>("_ZnwmSt11align_val_t");
  return fn(size, alignment);
}
void DeleteAligned(void* p, std::align_val_t alignment) {
  static const auto fn = ProcessFunction<void (*)(void*, std::align_val_t)>("_ZdlPvSt11align_val_t");
  fn(p, alignment);
}
#endif

template <void* (*Fn)(std::size_t)>
void* Allocate(std::size_t size) {
  if (Fails()) throw std::bad_alloc();
  void* p = Fn(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (Fails()) throw std::bad_alloc();
  void* p = NewAligned(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// The module's own operator new (the module binds its calls to these, see the build), failing on
// request as the process heap does.
void* operator new(std::size_t size) { return Allocate<New>(size); }
void* operator new[](std::size_t size) { return Allocate<NewArray>(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate<New>(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate<NewArray>(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void operator delete(void* p) noexcept { Delete(p); }
void operator delete[](void* p) noexcept { DeleteArray(p); }
void operator delete(void* p, std::size_t) noexcept { Delete(p); }
void operator delete[](void* p, std::size_t) noexcept { DeleteArray(p); }
void operator delete(void* p, std::align_val_t alignment) noexcept { DeleteAligned(p, alignment); }
void operator delete[](void* p, std::align_val_t alignment) noexcept { DeleteAligned(p, alignment); }
void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept { DeleteAligned(p, alignment); }
void operator delete[](void* p, std::size_t, std::align_val_t alignment) noexcept { DeleteAligned(p, alignment); }

extern "C" {
BRELMO_EXPORT void BrelmoTestArmHeapFailure(std::uint64_t index) { brelmo::os::heap_failure::Arm(index); }
// The same over the kinds of heap_failure.h (process heap, operator new).
BRELMO_EXPORT void BrelmoTestArmAllocationFailure(std::uint64_t index, std::uint32_t kinds) {
  brelmo::os::heap_failure::Arm(index, kinds);
}
BRELMO_EXPORT std::uint64_t BrelmoTestHeapAllocations() { return brelmo::os::heap_failure::allocations.load(); }
}
