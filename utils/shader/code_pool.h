// SPDX-License-Identifier: MIT
#pragma once
// Replacement code as the shared maps see it: one copy per distinct program on the process heap,
// in a pool of its own that every add-on of the framework shares and nobody frees. A span into
// the registering module's image would dangle once that module unloads while a device that it
// registered on is still alive; a copy made per registration would be freed by nobody, since
// any add-on may overwrite or erase the entry.
// - Identical code registered by any number of copies, any number of times, is held once: the
//   pool grows only with the number of distinct programs.
// - Intern runs at init_device, never on the draw path.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "utils/cross_addon/registry.h"
#include "utils/common/crc32.h"

namespace brelmo::utils::shader {

struct CodeCopy {
  CodeCopy* next;
  std::uint64_t size;
  std::uint32_t crc32;
  std::uint32_t reserved;
  // the bytes follow
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};
static_assert(sizeof(CodeCopy) == 24);

struct CodePoolStore {
  os::SrwLock lock;
  CodeCopy* copies;
};
static_assert(sizeof(CodePoolStore) == 16);

inline constexpr reshade::api::guid CODE_POOL_GUID = {
    0x8A359998, 0xA8FD, 0x4A79, {0x80, 0xE1, 0xCA, 0xCD, 0x64, 0xC1, 0xDE, 0xDC}};

namespace detail {
inline cross_addon::CrossAddonRegistry<CodePoolStore> code_pool{CODE_POOL_GUID};

inline const CodeCopy* FindCopy(const CodePoolStore& store, std::span<const std::uint8_t> code, std::uint32_t crc32) {
  for (const CodeCopy* c = store.copies; c != nullptr; c = c->next) {
    if (c->size == code.size() && c->crc32 == crc32 && std::memcmp(c->bytes(), code.data(), code.size()) == 0) {
      return c;
    }
  }
  return nullptr;
}
}  // namespace detail

// The CRC-32 of the pool's copy that starts at `bytes`, taken when it was made: copies never
// change and are never freed. False for code that is not a pool copy.
inline bool FindPooledCrc(const void* bytes, std::size_t size, std::uint32_t* crc32) {
  const CodePoolStore* store = detail::code_pool.store();
  if (store == nullptr) return false;
  std::shared_lock lock(const_cast<CodePoolStore*>(store)->lock);
  for (const CodeCopy* c = store->copies; c != nullptr; c = c->next) {
    if (c->bytes() == bytes && c->size == size) {
      *crc32 = c->crc32;
      return true;
    }
  }
  return false;
}

// The pool's copy of `code`, made if it has none; empty code stays empty. False when the pool
// cannot be opened or the copy cannot be made: the caller then registers nothing.
inline bool InternCode(std::span<const std::uint8_t> code, std::span<const std::uint8_t>* interned) {
  if (code.empty()) {
    *interned = code;
    return true;
  }
  if (detail::code_pool.OpenRegistry() == nullptr) return false;
  CodePoolStore* store = detail::code_pool.store();
  if (store == nullptr) return false;
  const std::uint32_t crc32 = ComputeCrc32(code.data(), code.size());
  {
    std::shared_lock lock(store->lock);
    if (const CodeCopy* c = detail::FindCopy(*store, code, crc32)) {
      *interned = {c->bytes(), c->size};
      return true;
    }
  }
  std::lock_guard lock(store->lock);
  const CodeCopy* c = detail::FindCopy(*store, code, crc32);
  if (c == nullptr) {
    auto* copy = static_cast<CodeCopy*>(os::HeapAlloc(sizeof(CodeCopy) + code.size(), false));
    if (copy == nullptr) return false;
    copy->size = code.size();
    copy->crc32 = crc32;
    copy->reserved = 0;
    std::memcpy(copy + 1, code.data(), code.size());
    copy->next = store->copies;
    store->copies = copy;
    c = copy;
  }
  *interned = {c->bytes(), c->size};
  return true;
}

}  // namespace brelmo::utils::shader
