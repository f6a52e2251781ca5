// SPDX-License-Identifier: MIT
#pragma once
// Linux stand-in for the Win32 services. Module handles are dlopen handles; the main program is
// the handle of dlopen(nullptr).
#include "platform/os/heap_failure.h"
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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

// Counts process-heap allocations while a test or benchmark program points it at a counter; the
// add-on never sets it.
inline std::atomic<std::uint64_t>* heap_allocation_counter = nullptr;

// The process heap: malloc is shared by every module of the process.
inline void* HeapAlloc(std::size_t size, bool zero) {
  if (auto* counter = heap_allocation_counter) counter->fetch_add(1, std::memory_order_relaxed);
  BRELMO_HEAP_FAILURE_POINT();
  return zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
}
inline void HeapFree(void* p) { std::free(p); }

// The file name of a loaded module, with its folder; empty when unknown.
inline std::string ModuleFileName(ModuleHandle module) {
  if (module == nullptr) return {};
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  if (map->l_name != nullptr && map->l_name[0] != '\0') return map->l_name;
  // The main program's entry carries no name.
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Named objects: shared-memory objects under the object's name. Unlike Windows objects they
// outlive the process, and a later process may get the same id; each object therefore carries
// the identity of the process that made it, and an object left by another process is taken as new.
namespace detail {
// Process id and start time: unique for the machine's uptime.
inline std::uint64_t ProcessIdentity() {
  static const std::uint64_t identity = [] {
    unsigned long long start = 0;
    if (FILE* stat = std::fopen("/proc/self/stat", "r")) {
      char buffer[1024];
      std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, stat);
      std::fclose(stat);
      buffer[n] = '\0';
      // Field 22 (start time) counted from the end of the command name, which may hold spaces.
      const char* p = std::strrchr(buffer, ')');
      for (int field = 2; p != nullptr && field < 22; ++field) p = std::strchr(p + 1, ' ');
      if (p != nullptr) start = std::strtoull(p + 1, nullptr, 10);
    }
    return (start << 22) ^ static_cast<std::uint64_t>(getpid());
  }();
  return identity;
}

inline std::string ObjectName(const wchar_t* name) {
  std::string narrow = "/";
  for (const wchar_t* c = name; *c != 0; ++c) narrow += (*c == L'/' || *c > 0x7e) ? '_' : static_cast<char>(*c);
  return narrow;
}

struct NamedObject {
  std::uint64_t identity;
  std::uint64_t reserved;
};

// Opens or creates the object and maps it whole; a stale or new object is zero-filled and handed
// to `init` once. Returns the mapped object or null.
template <typename Init>
inline void* OpenNamedObject(const wchar_t* name, std::size_t size, Init init) {
  const std::string object_name = ObjectName(name);
  int fd = shm_open(object_name.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || (static_cast<std::size_t>(info.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    close(fd);
    return nullptr;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (base == MAP_FAILED) return nullptr;
  auto* object = static_cast<NamedObject*>(base);
  if (object->identity != ProcessIdentity()) {
    std::memset(base, 0, size);
    init(base);
    object->identity = ProcessIdentity();
  }
  return base;
}

struct MutexObject {
  NamedObject header;
  pthread_mutex_t mutex;
};

struct MappingObject {
  NamedObject header;
  // the mapped bytes follow
};
}  // namespace detail

struct NamedHandle {
  enum Kind { MUTEX, MAPPING } kind;
  void* object;
  std::size_t size;
};
using Handle = NamedHandle*;
inline constexpr std::uint32_t WAIT_ACQUIRED = 0;
inline constexpr std::uint32_t WAIT_WAS_ABANDONED = 0x80;
inline constexpr std::uint32_t WAIT_FAILED_RESULT = 0xffffffff;

inline Handle CreateNamedMutex(const wchar_t* name) {
  void* object = detail::OpenNamedObject(name, sizeof(detail::MutexObject), [](void* base) {
    auto* m = static_cast<detail::MutexObject*>(base);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  });
  if (object == nullptr) return nullptr;
  return new (std::nothrow) NamedHandle{NamedHandle::MUTEX, object, sizeof(detail::MutexObject)};
}

// A mutex whose owner died is handed over as abandoned, as on Windows.
inline std::uint32_t WaitForMutex(Handle mutex) {
  if (mutex == nullptr || mutex->kind != NamedHandle::MUTEX) return WAIT_FAILED_RESULT;
  auto* m = static_cast<detail::MutexObject*>(mutex->object);
  int result = pthread_mutex_lock(&m->mutex);
  if (result == 0) return WAIT_ACQUIRED;
  if (result == EOWNERDEAD) {
    pthread_mutex_consistent(&m->mutex);
    return WAIT_WAS_ABANDONED;
  }
  return WAIT_FAILED_RESULT;
}

inline void ReleaseNamedMutex(Handle mutex) {
  if (mutex == nullptr || mutex->kind != NamedHandle::MUTEX) return;
  pthread_mutex_unlock(&static_cast<detail::MutexObject*>(mutex->object)->mutex);
}

// Views stay mapped after their mapping handle is closed, as on Windows.
inline void CloseNamedHandle(Handle handle) {
  if (handle == nullptr) return;
  if (handle->kind == NamedHandle::MUTEX) munmap(handle->object, handle->size);
  delete handle;
}

inline Handle CreatePagefileMapping(const wchar_t* name, std::uint32_t size) {
  const std::size_t total = sizeof(detail::MappingObject) + size;
  void* object = detail::OpenNamedObject(name, total, [](void*) {});
  if (object == nullptr) return nullptr;
  return new (std::nothrow) NamedHandle{NamedHandle::MAPPING, object, total};
}

inline void* MapWholeView(Handle mapping, std::size_t size) {
  if (mapping == nullptr || mapping->kind != NamedHandle::MAPPING ||
      size > mapping->size - sizeof(detail::MappingObject)) {
    return nullptr;
  }
  return static_cast<unsigned char*>(mapping->object) + sizeof(detail::MappingObject);
}

// Slim reader/writer lock stand-in: one atomic word, 8 bytes like SRWLOCK, zero when free.
// Bit 63 marks a writer, bit 62 a thread that waits; the low bits count readers.
// - Unlocking wakes only when a thread waits: the library's notify on an 8-byte atomic also
//   increments a process-wide counter that every lock shares, and the line of that counter would
//   move between the cores of every thread that unlocks.
class SrwLock {
 public:
  SrwLock() noexcept = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void lock() noexcept {
    std::uint64_t current = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((current & ~WAITING) == 0) {
        if (state_.compare_exchange_weak(current, current | WRITER, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
      } else if (Announce(current)) {
        state_.wait(current, std::memory_order_relaxed);
        current = state_.load(std::memory_order_relaxed);
      }
    }
  }
  bool try_lock() noexcept {
    std::uint64_t current = state_.load(std::memory_order_relaxed);
    while ((current & ~WAITING) == 0) {
      if (state_.compare_exchange_weak(current, current | WRITER, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unlock() noexcept {
    if ((state_.fetch_and(~(WRITER | WAITING), std::memory_order_release) & WAITING) != 0) state_.notify_all();
  }
  void lock_shared() noexcept {
    std::uint64_t current = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((current & WRITER) == 0) {
        if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
          return;
        }
      } else if (Announce(current)) {
        state_.wait(current, std::memory_order_relaxed);
        current = state_.load(std::memory_order_relaxed);
      }
    }
  }
  bool try_lock_shared() noexcept {
    std::uint64_t current = state_.load(std::memory_order_relaxed);
    while ((current & WRITER) == 0) {
      if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unlock_shared() noexcept {
    const std::uint64_t before = state_.fetch_sub(1, std::memory_order_release);
    // The last reader wakes the waiters; each announces itself again if it still has to wait.
    if ((before & READERS) == 1 && (before & WAITING) != 0) {
      state_.fetch_and(~WAITING, std::memory_order_relaxed);
      state_.notify_all();
    }
  }

 private:
  static constexpr std::uint64_t WRITER = 1ull << 63;
  static constexpr std::uint64_t WAITING = 1ull << 62;
  static constexpr std::uint64_t READERS = WAITING - 1;

  // Sets the waiting bit in `current` and the word; false when the word changed meanwhile
  // (`current` then holds its new value).
  bool Announce(std::uint64_t& current) noexcept {
    if ((current & WAITING) != 0) return true;
    if (!state_.compare_exchange_weak(current, current | WAITING, std::memory_order_relaxed,
                                      std::memory_order_relaxed)) {
      return false;
    }
    current |= WAITING;
    return true;
  }

  std::atomic<std::uint64_t> state_{0};
};

// The platform's opener, found on PATH; it gets the address as its only argument, no shell.
inline constexpr char LINK_OPENER[] = "xdg-open";

// Opens the address with the desktop's handler and returns at once. The opener runs in a
// grandchild so that nothing is left for this process to reap.
inline void OpenLink(const char* address) {
  if (address == nullptr) return;
  char* const argv[] = {const_cast<char*>(LINK_OPENER), const_cast<char*>(address), nullptr};
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      execvp(LINK_OPENER, argv);
      _exit(127);
    }
    _exit(0);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}

}  // namespace brelmo::os
