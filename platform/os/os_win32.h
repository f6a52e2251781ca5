// SPDX-License-Identifier: MIT
#pragma once
#include "platform/os/heap_failure.h"
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brelmo::os {

using ModuleHandle = HMODULE;

// Fills up to `capacity` handles of the modules loaded in this process; returns how many.
inline std::size_t EnumProcessModules(ModuleHandle* modules, std::size_t capacity) {
  DWORD needed = 0;
  if (!K32EnumProcessModules(GetCurrentProcess(), modules, static_cast<DWORD>(capacity * sizeof(HMODULE)), &needed)) {
    return 0;
  }
  std::size_t count = needed / sizeof(HMODULE);
  return count < capacity ? count : capacity;
}

inline void* GetProcAddress(ModuleHandle module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(module, name));
}

inline std::uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }
// The calling thread's identity, the same in every module and never 0, unique among the
// threads alive.
inline std::uint64_t ThreadIdentity() { return ::GetCurrentThreadId(); }

// Counts process-heap allocations while a test or benchmark program points it at a counter; the
// add-on never sets it.
inline std::atomic<std::uint64_t>* heap_allocation_counter = nullptr;

// The process heap, shared by every module of the process.
inline void* HeapAlloc(std::size_t size, bool zero) {
  if (auto* counter = heap_allocation_counter) counter->fetch_add(1, std::memory_order_relaxed);
  BRELMO_HEAP_FAILURE_POINT();
  return ::HeapAlloc(GetProcessHeap(), zero ? HEAP_ZERO_MEMORY : 0, size);
}
inline void HeapFree(void* p) {
  if (p != nullptr) ::HeapFree(GetProcessHeap(), 0, p);
}

// The file name of a loaded module, with its folder; empty when unknown.
inline std::string ModuleFileName(ModuleHandle module) {
  if (module == nullptr) return {};
  char path[4096];
  const DWORD n = GetModuleFileNameA(module, path, sizeof(path));
  return n == 0 || n >= sizeof(path) ? std::string() : std::string(path, n);
}

// Named kernel objects. Handles are the system's; null means failure.
using Handle = HANDLE;
inline constexpr std::uint32_t WAIT_ACQUIRED = WAIT_OBJECT_0;
inline constexpr std::uint32_t WAIT_WAS_ABANDONED = WAIT_ABANDONED;

inline Handle CreateNamedMutex(const wchar_t* name) { return CreateMutexW(nullptr, FALSE, name); }
inline std::uint32_t WaitForMutex(Handle mutex) { return WaitForSingleObject(mutex, INFINITE); }
inline void ReleaseNamedMutex(Handle mutex) { ReleaseMutex(mutex); }
inline void CloseNamedHandle(Handle handle) { CloseHandle(handle); }
// A pagefile-backed mapping of `size` bytes, created zero-filled or opened if it exists.
inline Handle CreatePagefileMapping(const wchar_t* name, std::uint32_t size) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}
inline void* MapWholeView(Handle mapping, std::size_t size) {
  return MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
}
inline void UnmapView(void* view) {
  if (view != nullptr) UnmapViewOfFile(view);
}

// Makes every other running thread of the process pass a full memory barrier (see os_posix.h).
inline bool FlushOtherThreads() {
  FlushProcessWriteBuffers();
  return true;
}

// Slim reader/writer lock: 8 bytes, no destruction needed, usable from any module.
class SrwLock {
 public:
  SrwLock() noexcept = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;
  void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }
  void lock_shared() noexcept { AcquireSRWLockShared(&lock_); }
  bool try_lock_shared() noexcept { return TryAcquireSRWLockShared(&lock_) != 0; }
  void unlock_shared() noexcept { ReleaseSRWLockShared(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// Opens the address with the shell's "open" verb; the result is ignored.
inline void OpenLink(const char* address) {
  if (address == nullptr) return;
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof(info);
  info.lpVerb = "open";
  info.lpFile = address;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExA(&info);
}

}  // namespace brelmo::os
