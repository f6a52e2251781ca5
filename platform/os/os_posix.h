// SPDX-License-Identifier: MIT
#pragma once
// Linux stand-in for the Win32 services. Module handles are dlopen handles; the main program is
// the handle of dlopen(nullptr).
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace brelmo::os {

using ModuleHandle = void*;

namespace detail {
struct ModuleWalk {
  ModuleHandle* modules;
  std::size_t capacity;
  std::size_t count;
};
inline int CollectModule(dl_phdr_info* info, std::size_t, void* data) {
  auto* walk = static_cast<ModuleWalk*>(data);
  if (walk->count >= walk->capacity) return 1;
  const char* name = info->dlpi_name;
  // RTLD_NOLOAD only looks the module up; the extra reference is dropped at once so that the
  // handle stays valid exactly as long as the module is loaded, like an HMODULE.
  void* handle = (name == nullptr || name[0] == '\0') ? dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)
                                                       : dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  dlclose(handle);
  walk->modules[walk->count++] = handle;
  return 0;
}
}  // namespace detail

// Fills up to `capacity` handles of the modules loaded in this process; returns how many.
inline std::size_t EnumProcessModules(ModuleHandle* modules, std::size_t capacity) {
  detail::ModuleWalk walk{modules, capacity, 0};
  dl_iterate_phdr(&detail::CollectModule, &walk);
  return walk.count;
}

// Looks only at the module's own symbols, as GetProcAddress does, not at its dependencies.
inline void* GetProcAddress(ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) return nullptr;
  link_map* own = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0) return nullptr;
  Dl_info info{};
  link_map* found = nullptr;
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) == 0) return nullptr;
  return found == own ? symbol : nullptr;
}

inline std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

// The process heap: malloc is shared by every module of the process.
inline void* HeapAlloc(std::size_t size, bool zero) { return zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1); }
inline void HeapFree(void* p) { std::free(p); }

// Slim reader/writer lock stand-in: one atomic word, 8 bytes like SRWLOCK, zero when free.
// Bit 63 marks a writer; the low bits count readers.
class SrwLock {
 public:
  SrwLock() noexcept = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void lock() noexcept {
    std::uint64_t expected = 0;
    while (!state_.compare_exchange_weak(expected, WRITER, std::memory_order_acquire, std::memory_order_relaxed)) {
      state_.wait(expected, std::memory_order_relaxed);
      expected = 0;
    }
  }
  bool try_lock() noexcept {
    std::uint64_t expected = 0;
    return state_.compare_exchange_strong(expected, WRITER, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() noexcept {
    state_.store(0, std::memory_order_release);
    state_.notify_all();
  }
  void lock_shared() noexcept {
    std::uint64_t current = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((current & WRITER) == 0) {
        if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
      } else {
        state_.wait(current, std::memory_order_relaxed);
        current = state_.load(std::memory_order_relaxed);
      }
    }
  }
  bool try_lock_shared() noexcept {
    std::uint64_t current = state_.load(std::memory_order_relaxed);
    while ((current & WRITER) == 0) {
      if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  void unlock_shared() noexcept {
    if (state_.fetch_sub(1, std::memory_order_release) == 1) state_.notify_all();
  }

 private:
  static constexpr std::uint64_t WRITER = 1ull << 63;
  std::atomic<std::uint64_t> state_{0};
};

}  // namespace brelmo::os
