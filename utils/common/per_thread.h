// SPDX-License-Identifier: MIT
#pragma once
// Per-thread scratch data without thread-local destructors. A thread_local with a destructor
// makes the Windows runtime pin the module until the thread ends, so the host could never unload
// the add-on (its detach would not run). Each thread's objects are made on first use and freed
// when the thread ends: on Linux by the destructor of one thread_local hook per thread, on
// Windows when the entry point gets the thread-detach reason (ReleaseThisThread). Whatever is
// left goes when the module's statics are destroyed.
// - On Linux the C++ runtime keeps a module mapped while any thread still has one of its
//   thread_local objects to destroy, so an exit hook never runs in an unloaded image. A
//   thread-specific key's destructor has no such hold: a thread ending while the module unloads
//   could call it after the unmapping. The module of a copy that unloads stays mapped (detached)
//   until the last of its threads has ended.
// - The module's one thread_local is a plain pointer to the thread's block: nothing to destroy,
//   nothing that pins the module. It uses the dynamic TLS model (the default for a module built
//   position-independent; never initial-exec or TLS descriptors, which take room from the static
//   TLS block: a dlopen'ed module that takes some keeps the process from loading more than a few
//   modules, and its share is not given back reliably when it unloads). The hook only runs at
//   thread exit; lookups read the pointer.
// - Use one PerThread object per T and Tag (a static of the module); at most MAX_PER_THREAD of them.
// - A handler that reads several objects looks the block up once (ThisThreadBlock) and passes it.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

namespace brelmo::utils {

inline constexpr std::size_t MAX_PER_THREAD = 32;

namespace detail {

// One thread's objects of this module, in a list of every thread's.
struct ThreadBlock {
  void* objects[MAX_PER_THREAD];
  // What the store readers' section reads on every event (its slot), one load from the thread
  // pointer instead of two; set and owned by that code, gone with the block.
  void* reader_slot;
  ThreadBlock* prev;
  ThreadBlock* next;
};

#if !defined(_WIN32)
// Its destruction at thread exit frees the thread's block. Constructed on first use only
// (MakeThisThread), so a thread that never takes a block of this module does not hold it mapped.
struct ExitHook {
  bool armed = false;
  ~ExitHook();
};
inline constinit thread_local bool exit_hook_done = false;
inline thread_local ExitHook exit_hook;
#endif

class ModuleThreads {
 public:
  using Deleter = void (*)(void*);

  static ModuleThreads& Get();

#if defined(_WIN32)
  ModuleThreads() = default;  // the runtime's mutex has no constant constructor there
#else
  constexpr ModuleThreads() = default;
#endif

  // From the PerThread objects' constructors, during the module's static initialisation.
  std::size_t Register(Deleter deleter) {
    std::lock_guard lock(mutex_);
    if (count_ == MAX_PER_THREAD) std::abort();  // a build-time count of the module's PerThread objects
    deleters_[count_] = deleter;
    return count_++;
  }

  static ThreadBlock* ThisThread() { return this_thread_; }
  // True once the module's statics are being destroyed (it unloads or the process ends).
  bool Ending() const { return ending_.load(std::memory_order_relaxed); }

  // The calling thread's block, made if it has none; null when it cannot be made.
  ThreadBlock* MakeThisThread() {
    if (ThreadBlock* block = ThisThread()) return block;
    auto* block = static_cast<ThreadBlock*>(std::calloc(1, sizeof(ThreadBlock)));
    if (block == nullptr) return nullptr;
#if !defined(_WIN32)
    // Past this thread's hook (a use from a later exit step): the block goes with the module.
    if (!exit_hook_done) exit_hook.armed = true;
#endif
    this_thread_ = block;
    std::lock_guard lock(mutex_);
    block->next = head_;
    if (head_ != nullptr) head_->prev = block;
    head_ = block;
    return block;
  }

  // Frees the calling thread's objects; its next use makes them anew.
  void ReleaseThisThread() {
    ThreadBlock* block = ThisThread();
    if (block == nullptr) return;
    this_thread_ = nullptr;
    Release(block);
  }

  ~ModuleThreads() {
    ending_.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    while (head_ != nullptr) {
      ThreadBlock* block = head_;
      head_ = block->next;
      FreeObjects(block);
    }
  }

 private:
  void Release(ThreadBlock* block) {
    {
      std::lock_guard lock(mutex_);
      if (block->prev != nullptr) block->prev->next = block->next;
      if (block->next != nullptr) block->next->prev = block->prev;
      if (head_ == block) head_ = block->next;
    }
    FreeObjects(block);
  }

  void FreeObjects(ThreadBlock* block) {
    for (std::size_t i = 0; i < MAX_PER_THREAD; ++i) {
      if (block->objects[i] != nullptr && deleters_[i] != nullptr) deleters_[i](block->objects[i]);
    }
    std::free(block);
  }

  std::mutex mutex_;
  std::atomic<bool> ending_{false};
  ThreadBlock* head_ = nullptr;
  Deleter deleters_[MAX_PER_THREAD] = {};
  std::size_t count_ = 0;
  // A plain pointer: nothing to destroy at thread exit, nothing that pins the module.
  static constinit inline thread_local ThreadBlock* this_thread_ = nullptr;
#if !defined(_WIN32)
  friend struct ExitHook;
#endif
};

// Ready before any PerThread object registers, destroyed after all of them: constant-initialised
// where the mutex allows it, else made by the first PerThread's constructor.
#if defined(_WIN32)
inline ModuleThreads& ModuleThreads::Get() {
  static ModuleThreads threads;
  return threads;
}
#else
inline constinit ModuleThreads module_threads{};
inline ModuleThreads& ModuleThreads::Get() { return module_threads; }
#endif

#if !defined(_WIN32)
inline ExitHook::~ExitHook() {
  exit_hook_done = true;
  if (!armed) return;
  if (ThreadBlock* block = ModuleThreads::this_thread_) {
    ModuleThreads::this_thread_ = nullptr;
    ModuleThreads::Get().Release(block);
  }
}
#endif

}  // namespace detail

// Frees the calling thread's per-thread objects of this module (the thread-detach reason).
inline void ReleaseThisThread() { detail::ModuleThreads::Get().ReleaseThisThread(); }

// True while the module's per-thread objects go with the module rather than with their threads:
// an object whose contents others may still read then leaves them to the process.
inline bool ModuleEnding() { return detail::ModuleThreads::Get().Ending(); }

// This thread's block of this module, or null before its first object; for handlers that read
// several PerThread objects (one thread-local lookup instead of one per object).
inline detail::ThreadBlock* ThisThreadBlock() { return detail::ModuleThreads::ThisThread(); }

template <typename T, typename Tag = T>
class PerThread {
 public:
  PerThread() : index_(detail::ModuleThreads::Get().Register(&Delete)) {}
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // This thread's object. Throws std::bad_alloc when it cannot be made.
  T& Get() { return Get(ThisThreadBlock()); }
  // The same, with this thread's block looked up by the caller (may be null).
  T& Get(detail::ThreadBlock* block) {
    if (block != nullptr && block->objects[index_] != nullptr) [[likely]] {
      return *static_cast<T*>(block->objects[index_]);
    }
    return Create();
  }

  // This thread's object if it has been made, else null; never makes one.
  T* Find() const { return Find(ThisThreadBlock()); }
  // The same, with this thread's block looked up by the caller (may be null).
  T* Find(detail::ThreadBlock* block) const {
    return block == nullptr ? nullptr : static_cast<T*>(block->objects[index_]);
  }

 private:
  static void Delete(void* object) { delete static_cast<T*>(object); }

  [[gnu::noinline]] T& Create() {
    detail::ThreadBlock* block = detail::ModuleThreads::Get().MakeThisThread();
    if (block == nullptr) throw std::bad_alloc();
    // The caller's block may have been null while another object made it since.
    if (block->objects[index_] != nullptr) return *static_cast<T*>(block->objects[index_]);
    T* object = new T();
    block->objects[index_] = object;
    return *object;
  }

  std::size_t index_;
};

}  // namespace brelmo::utils
