// SPDX-License-Identifier: MIT
#pragma once
// Per-thread scratch data without thread-local destructors. A thread_local with a destructor
// makes the Windows runtime pin the module until the thread ends, so the host could never unload
// the add-on (its detach would not run). Each thread's objects are made on first use and freed
// when the thread ends: on Linux by the destructor of one thread-specific key per module, on
// Windows when the entry point gets the thread-detach reason (ReleaseThisThread). Whatever is
// left goes when the module's statics are destroyed.
// - The module's one thread_local is a plain pointer to the thread's block: nothing to destroy,
//   nothing that pins the module. It uses the dynamic TLS model (the default for a module built
//   position-independent; never initial-exec or TLS descriptors, which take room from the static
//   TLS block: a dlopen'ed module that takes some keeps the process from loading more than a few
//   modules, and its share is not given back reliably when it unloads). The key only runs the
//   thread-exit hook; lookups read the pointer.
// - Use one PerThread object per T and Tag (a static of the module); at most MAX_PER_THREAD of them.
// - A handler that reads several objects looks the block up once (ThisThreadBlock) and passes it.
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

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
#if !defined(_WIN32)
    if (!key_created_) key_created_ = pthread_key_create(&key_, &ReleaseAtThreadExit) == 0;
#endif
    deleters_[count_] = deleter;
    return count_++;
  }

  static ThreadBlock* ThisThread() { return this_thread_; }

  // The calling thread's block, made if it has none; null when it cannot be made.
  ThreadBlock* MakeThisThread() {
    if (ThreadBlock* block = ThisThread()) return block;
    auto* block = static_cast<ThreadBlock*>(std::calloc(1, sizeof(ThreadBlock)));
    if (block == nullptr) return nullptr;
#if !defined(_WIN32)
    if (!key_created_ || pthread_setspecific(key_, block) != 0) {
      std::free(block);
      return nullptr;
    }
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
#if !defined(_WIN32)
    pthread_setspecific(key_, nullptr);
#endif
    Release(block);
  }

  ~ModuleThreads() {
#if !defined(_WIN32)
    // No thread-exit hook may call into the module once it is gone.
    if (key_created_) pthread_key_delete(key_);
#endif
    std::lock_guard lock(mutex_);
    while (head_ != nullptr) {
      ThreadBlock* block = head_;
      head_ = block->next;
      FreeObjects(block);
    }
  }

 private:
#if !defined(_WIN32)
  // On the ending thread: a later use in another key's destructor makes a block anew.
  static void ReleaseAtThreadExit(void* block) {
    this_thread_ = nullptr;
    Get().Release(static_cast<ThreadBlock*>(block));
  }
#endif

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
  ThreadBlock* head_ = nullptr;
  Deleter deleters_[MAX_PER_THREAD] = {};
  std::size_t count_ = 0;
#if !defined(_WIN32)
  pthread_key_t key_{};
  bool key_created_ = false;
#endif
  // A plain pointer: nothing to destroy at thread exit, nothing that pins the module.
  static constinit inline thread_local ThreadBlock* this_thread_ = nullptr;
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

}  // namespace detail

// Frees the calling thread's per-thread objects of this module (the thread-detach reason).
inline void ReleaseThisThread() { detail::ModuleThreads::Get().ReleaseThisThread(); }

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
