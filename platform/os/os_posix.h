// SPDX-License-Identifier: MIT
#pragma once
// Linux stand-in for the Win32 services. Module handles are dlopen handles; the main program is
// the handle of dlopen(nullptr).
//
// Index of this file:
//   [SECTION] Modules, process and thread identity
//   [SECTION] The process heap
//   [SECTION] Module file names
//   [SECTION] Process identity and object names
//   [SECTION] Named objects
//   [SECTION] Mutexes and mappings
//   [SECTION] Views of mappings
//   [SECTION] Removing stale objects
//   [SECTION] Slim reader/writer lock
//   [SECTION] Memory barrier on other threads
//   [SECTION] Opening links
#include "platform/os/heap_failure.h"
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <linux/membarrier.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace brelmo::os {

// -------------------------------------------------------------------------------------------------
// [SECTION] Modules, process and thread identity
// -------------------------------------------------------------------------------------------------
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
// The calling thread's identity, the same in every module and never 0, unique among the
// threads alive; without a system call.
inline std::uint64_t ThreadIdentity() { return static_cast<std::uint64_t>(pthread_self()); }

// -------------------------------------------------------------------------------------------------
// [SECTION] The process heap
// -------------------------------------------------------------------------------------------------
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

// -------------------------------------------------------------------------------------------------
// [SECTION] Module file names
// -------------------------------------------------------------------------------------------------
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

// -------------------------------------------------------------------------------------------------
// [SECTION] Process identity and object names
// -------------------------------------------------------------------------------------------------
// Named objects: shared-memory objects under the object's name, with what Windows gives for free
// made by hand.
// - Lifetime: each object counts its users (handles and views) under an exclusive flock of its
//   file; the last one to go removes the name. An object whose process ended (a crash, or a view
//   kept to the end) is removed by the next process of the same pid namespace that opens a named
//   object, or by RemoveStaleNamedObjects. A process id may be reused: each object carries the
//   identity (id and start time) of the process that made it, and one left by another process is
//   taken as new.
// - Names: the Windows name plus the pid namespace, so that two processes with the same id in
//   two namespaces never meet.
namespace detail {
// Process id and start time: unique for the machine's uptime within one pid namespace.
inline bool ReadProcessStart(const char* stat_path, unsigned long long* start) {
  FILE* stat = std::fopen(stat_path, "r");
  if (stat == nullptr) return false;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, stat);
  std::fclose(stat);
  buffer[n] = '\0';
  // Field 22 (start time) counted from the end of the command name, which may hold spaces.
  const char* p = std::strrchr(buffer, ')');
  for (int field = 2; p != nullptr && field < 22; ++field) p = std::strchr(p + 1, ' ');
  if (p == nullptr) return false;
  *start = std::strtoull(p + 1, nullptr, 10);
  return true;
}
inline std::uint64_t IdentityOf(unsigned long long start, std::uint64_t pid) { return (start << 22) ^ pid; }

// Read again in a forked child, which has another id and start.
inline std::uint64_t ProcessIdentity() {
  static std::atomic<std::uint64_t> cached_pid{0};
  static std::atomic<std::uint64_t> cached_identity{0};
  const auto pid = static_cast<std::uint64_t>(getpid());
  if (cached_pid.load(std::memory_order_acquire) == pid) return cached_identity.load(std::memory_order_relaxed);
  unsigned long long start = 0;
  ReadProcessStart("/proc/self/stat", &start);
  const std::uint64_t identity = IdentityOf(start, pid);
  cached_identity.store(identity, std::memory_order_relaxed);
  cached_pid.store(pid, std::memory_order_release);
  return identity;
}

// The inode number of this process's pid namespace, as text ("0" when unknown).
inline const std::string& PidNamespace() {
  static const std::string ns = [] {
    char link[64] = {};
    const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof(link) - 1);
    std::string digits;
    for (ssize_t i = 0; i < n; ++i) {
      if (link[i] >= '0' && link[i] <= '9') digits += link[i];
    }
    return digits.empty() ? std::string("0") : digits;
  }();
  return ns;
}

inline constexpr char OBJECT_PREFIX[] = "Local\\Brelmo.CrossAddon.";

inline std::string ObjectName(const wchar_t* name) {
  std::string narrow = "/";
  for (const wchar_t* c = name; *c != 0; ++c) narrow += (*c == L'/' || *c > 0x7e) ? '_' : static_cast<char>(*c);
  return narrow + ".ns" + PidNamespace();
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Named objects
// -------------------------------------------------------------------------------------------------
struct NamedObject {
  std::uint64_t identity;
  std::uint64_t users;  // changed only under the file's exclusive flock
};

// Removes the objects of this pid namespace whose process has ended. Returns how many.
inline std::size_t RemoveStaleObjects();

inline void RemoveStaleObjectsOnce() {
  static const bool swept = (RemoveStaleObjects(), true);
  (void)swept;
}

// A normal exit removes the names this process made, as Windows frees its objects when the last
// handle closes at exit (the registries keep theirs open to the end). The C runtime removes them
// itself: libc's shm_unlink is registered with each name under libc's own handle (a module is
// finalised only when it unloads, and libc never does), so it runs at exit only, never at an
// unload (the copies still loaded keep the names) and never as code of an unloaded module. (No
// handle at all would do for libc, but a sanitizer's wrapper then drops the argument.) A child forked from this process
// clears the names it inherited while the module that made them is loaded; one forked after every copy unloaded and
// ending by exit() removes them.
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso_handle);

inline constexpr std::size_t MAX_NAMES_MADE = 64;
inline char* names_made[MAX_NAMES_MADE] = {};
inline std::atomic<std::size_t> names_made_count{0};

inline void ForgetNamesInChild() {
  const std::size_t n = std::min(names_made_count.load(std::memory_order_relaxed), MAX_NAMES_MADE);
  for (std::size_t i = 0; i < n; ++i) {
    if (names_made[i] != nullptr) names_made[i][0] = '\0';  // shm_unlink("") removes nothing
  }
}

inline void RemoveAtExit(const std::string& object_name) {
  static const bool forks_watched = pthread_atfork(nullptr, nullptr, &ForgetNamesInChild) == 0;
  const std::size_t slot = names_made_count.fetch_add(1, std::memory_order_relaxed);
  if (!forks_watched || slot >= MAX_NAMES_MADE) return;
  char* name = strdup(object_name.c_str());  // read by the runtime at exit: never freed
  if (name == nullptr) return;
  using Remove = void (*)(void*);
  const auto remove = reinterpret_cast<Remove>(reinterpret_cast<void (*)()>(&shm_unlink));
  void* const libc = reinterpret_cast<void*>(&shm_unlink);
  if (__cxa_atexit(remove, name, libc) != 0) {
    std::free(name);
    return;
  }
  names_made[slot] = name;
}

struct OpenObject {
  void* base = nullptr;
  int fd = -1;
};

// Opens or creates the object, maps it whole and counts one user; a stale or new object is
// zero-filled and handed to `init` once.
template <typename Init>
inline OpenObject OpenNamedObject(const wchar_t* name, std::size_t size, Init init) {
  RemoveStaleObjectsOnce();
  const std::string object_name = ObjectName(name);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    struct stat info {};
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &info) != 0) {
      close(fd);
      return {};
    }
    if (info.st_nlink == 0) {
      // Its last user removed it between our open and our lock: open the name again.
      close(fd);
      continue;
    }
    if (static_cast<std::size_t>(info.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      return {};
    }
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
      close(fd);
      return {};
    }
    auto* object = static_cast<NamedObject*>(base);
    if (object->identity != ProcessIdentity()) {
      std::memset(base, 0, size);
      init(base);
      object->identity = ProcessIdentity();
      RemoveAtExit(object_name);
    }
    ++object->users;
    flock(fd, LOCK_UN);
    return {base, fd};
  }
  return {};
}

// One user fewer; the last one removes the name.
inline void ReleaseNamedObject(const std::string& object_name, int fd, NamedObject* object) {
  if (flock(fd, LOCK_EX) == 0) {
    if (object->users != 0 && --object->users == 0) shm_unlink(object_name.c_str());
    flock(fd, LOCK_UN);
  }
}

struct MutexObject {
  NamedObject header;
  pthread_mutex_t mutex;
};

struct MappingObject {
  NamedObject header;
  // the mapped bytes follow
};

// An open object shared by its handle and its views: the file stays open while any of them does.
struct SharedObject {
  std::string name;
  int fd;
  void* base;
  std::size_t size;
  std::atomic<std::uint32_t> references;  // the handle and every view of this open
};

inline void DropReference(SharedObject* shared) {
  if (shared->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ReleaseNamedObject(shared->name, shared->fd, static_cast<NamedObject*>(shared->base));
  munmap(shared->base, shared->size);
  close(shared->fd);
  delete shared;
}
}  // namespace detail

// -------------------------------------------------------------------------------------------------
// [SECTION] Mutexes and mappings
// -------------------------------------------------------------------------------------------------
struct NamedHandle {
  enum Kind { MUTEX, MAPPING } kind;
  detail::SharedObject* object;
};
using Handle = NamedHandle*;
inline constexpr std::uint32_t WAIT_ACQUIRED = 0;
inline constexpr std::uint32_t WAIT_WAS_ABANDONED = 0x80;
inline constexpr std::uint32_t WAIT_FAILED_RESULT = 0xffffffff;

namespace detail {
template <typename Init>
inline Handle OpenHandle(NamedHandle::Kind kind, const wchar_t* name, std::size_t size, Init init) {
  const OpenObject open = OpenNamedObject(name, size, init);
  if (open.base == nullptr) return nullptr;
  auto* shared = new (std::nothrow) SharedObject{ObjectName(name), open.fd, open.base, size, {1}};
  auto* handle = shared == nullptr ? nullptr : new (std::nothrow) NamedHandle{kind, shared};
  if (handle == nullptr) {
    if (shared != nullptr) {
      DropReference(shared);
    } else {
      ReleaseNamedObject(ObjectName(name), open.fd, static_cast<NamedObject*>(open.base));
      munmap(open.base, size);
      close(open.fd);
    }
    return nullptr;
  }
  return handle;
}
}  // namespace detail

inline Handle CreateNamedMutex(const wchar_t* name) {
  return detail::OpenHandle(NamedHandle::MUTEX, name, sizeof(detail::MutexObject), [](void* base) {
    auto* m = static_cast<detail::MutexObject*>(base);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  });
}

// A mutex whose owner died is handed over as abandoned, as on Windows.
inline std::uint32_t WaitForMutex(Handle mutex) {
  if (mutex == nullptr || mutex->kind != NamedHandle::MUTEX) return WAIT_FAILED_RESULT;
  auto* m = static_cast<detail::MutexObject*>(mutex->object->base);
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
  pthread_mutex_unlock(&static_cast<detail::MutexObject*>(mutex->object->base)->mutex);
}

// Views stay mapped after their mapping handle is closed, as on Windows.
inline void CloseNamedHandle(Handle handle) {
  if (handle == nullptr) return;
  detail::DropReference(handle->object);
  delete handle;
}

inline Handle CreatePagefileMapping(const wchar_t* name, std::uint32_t size) {
  return detail::OpenHandle(NamedHandle::MAPPING, name, sizeof(detail::MappingObject) + size, [](void*) {});
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Views of mappings
// -------------------------------------------------------------------------------------------------
namespace detail {
// Views handed out, by address, to find their open object again at UnmapView.
struct ViewList {
  std::mutex mutex;
  std::vector<std::pair<void*, SharedObject*>> views;
};
inline ViewList& Views() {
  static ViewList* views = new ViewList();  // never destroyed: views may outlive every static
  return *views;
}
}  // namespace detail

inline void* MapWholeView(Handle mapping, std::size_t size) {
  if (mapping == nullptr || mapping->kind != NamedHandle::MAPPING ||
      size > mapping->object->size - sizeof(detail::MappingObject)) {
    return nullptr;
  }
  void* view = static_cast<unsigned char*>(mapping->object->base) + sizeof(detail::MappingObject);
  detail::ViewList& views = detail::Views();
  std::lock_guard lock(views.mutex);
  views.views.emplace_back(view, mapping->object);
  mapping->object->references.fetch_add(1, std::memory_order_relaxed);
  return view;
}

inline void UnmapView(void* view) {
  if (view == nullptr) return;
  detail::SharedObject* shared = nullptr;
  {
    detail::ViewList& views = detail::Views();
    std::lock_guard lock(views.mutex);
    for (auto it = views.views.begin(); it != views.views.end(); ++it) {
      if (it->first == view) {
        shared = it->second;
        views.views.erase(it);
        break;
      }
    }
  }
  if (shared != nullptr) detail::DropReference(shared);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Removing stale objects
// -------------------------------------------------------------------------------------------------
// Removes the named objects of ended processes of this pid namespace; returns how many. Objects
// of other namespaces are left alone: their processes cannot be seen from here.
inline std::size_t RemoveStaleNamedObjects() { return detail::RemoveStaleObjects(); }

namespace detail {
inline std::size_t RemoveStaleObjects() {
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return 0;
  const std::string suffix = ".ns" + PidNamespace();
  std::size_t removed = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    if (file.rfind(OBJECT_PREFIX, 0) != 0 || file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::uint64_t pid = std::strtoull(file.c_str() + sizeof(OBJECT_PREFIX) - 1, nullptr, 10);
    if (pid == 0) continue;
    const int fd = shm_open(("/" + file).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX) == 0) {
      NamedObject header{};
      struct stat info {};
      const bool read_header = fstat(fd, &info) == 0 && info.st_nlink != 0 &&
                               pread(fd, &header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header));
      unsigned long long start = 0;
      const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
      const bool alive = ReadProcessStart(stat_path.c_str(), &start) && IdentityOf(start, pid) == header.identity;
      // A header of 0 is an object that its maker has not filled yet: it is alive by definition.
      if (read_header && header.identity != 0 && !alive && shm_unlink(("/" + file).c_str()) == 0) ++removed;
      flock(fd, LOCK_UN);
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}
}  // namespace detail

// -------------------------------------------------------------------------------------------------
// [SECTION] Slim reader/writer lock
// -------------------------------------------------------------------------------------------------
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

// -------------------------------------------------------------------------------------------------
// [SECTION] Memory barrier on other threads
// -------------------------------------------------------------------------------------------------
// Makes every other running thread of the process pass a full memory barrier before it returns,
// so that a reader may mark itself with a plain store where a changer waits for it (an
// asymmetric fence). False when the system offers no way: the caller must then not rely on it.
inline bool FlushOtherThreads() {
  static const bool registered = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Opening links
// -------------------------------------------------------------------------------------------------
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
