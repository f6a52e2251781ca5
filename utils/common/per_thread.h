// SPDX-License-Identifier: MIT
#pragma once
// Per-thread scratch data without thread-local destructors. A thread_local with a destructor
// makes the Windows runtime pin the module until the thread ends, so the host could never unload
// the add-on (its detach would not run). Each thread's object is made on first use and kept
// until the module's statics are destroyed, when every thread's object is freed at once.
// - Use one PerThread object per T and Tag (a static of the module).
#include <memory>
#include <mutex>
#include <vector>

#if defined(__ELF__)
#define BRELMO_INITIAL_EXEC_TLS [[gnu::tls_model("initial-exec")]]
#else
#define BRELMO_INITIAL_EXEC_TLS
#endif

namespace brelmo::utils {

template <typename T, typename Tag = T>
class PerThread {
 public:
  PerThread() = default;
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  T& Get() {
    // A plain pointer: nothing to destroy at thread exit. On ELF systems the module's few such
    // pointers fit the static TLS block that loaded modules may use, which saves a call of
    // __tls_get_addr on every draw.
    BRELMO_INITIAL_EXEC_TLS thread_local T* mine = nullptr;
    if (mine == nullptr) mine = Create();
    return *mine;
  }

 private:
  T* Create() {
    auto object = std::make_unique<T>();
    T* raw = object.get();
    std::lock_guard lock(mutex_);
    objects_.push_back(std::move(object));
    return raw;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> objects_;
};

}  // namespace brelmo::utils
