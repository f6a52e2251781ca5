// SPDX-License-Identifier: MIT
#pragma once
// The CRC-32 of every shader the game submitted to the create_pipeline in progress, published
// by the PipelineUtil handler that hashed them for the create callbacks of every add-on, so that
// the code is hashed once per creation whatever the number of add-ons; a callback that swaps in
// code whose hash it knows adds that too, for the callbacks after it and for init_pipeline. A store of its own: the
// callbacks' signature and the pipeline store's layout stay as they are.
// - A slot belongs to one thread from the handler's claim to its release, both before it returns;
//   only that thread writes or reads the slot's contents meanwhile.
// - A shader is found only for the very description the game submitted (device, subobjects
//   pointer and count, subobject index, code pointer and size) during that thread's create
//   handler: code at the same address in another creation is never taken for it. A handler that
//   publishes nothing (a peer built before this store, all slots taken, more shaders than a slot
//   holds) leaves the callbacks to hash as before.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "utils/common/hash_slot.h"
#include "utils/cross_addon/registry.h"

namespace brelmo::utils::pipeline {

struct SubmittedShader {
  const void* code;
  std::uint64_t code_size;
  std::uint32_t subobject_index;
  std::uint32_t crc32;
};
static_assert(sizeof(SubmittedShader) == 24);

inline constexpr std::size_t SUBMITTED_SHADERS_PER_SLOT = 8;
inline constexpr std::size_t SUBMITTED_SLOTS = 64;

struct SubmittedCreation {
  const void* device;
  const void* subobjects;
  std::uint32_t count;
  std::uint32_t shader_count;
  SubmittedShader shaders[SUBMITTED_SHADERS_PER_SLOT];
};
static_assert(sizeof(SubmittedCreation) == 216);

struct SubmittedHashesStore {
  std::uint64_t owners[SUBMITTED_SLOTS];  // the claiming thread's identity, 0 when free; atomic
  SubmittedCreation slots[SUBMITTED_SLOTS];
};
static_assert(sizeof(SubmittedHashesStore) == 512 + 64 * 216);

inline constexpr reshade::api::guid SUBMITTED_HASHES_GUID = {
    0x3E9B0C51, 0x7A2D, 0x4F86, {0x9C, 0x14, 0x5B, 0xE8, 0x02, 0x6F, 0xD3, 0x97}};

namespace detail {
inline cross_addon::CrossAddonRegistry<SubmittedHashesStore> submitted_hashes{SUBMITTED_HASHES_GUID};

inline std::uint64_t ThreadOwner() { return os::ThreadIdentity(); }
}  // namespace detail

// From attach entries, before the create handlers and callbacks use it.
inline void OpenSubmittedHashes() { detail::submitted_hashes.OpenRegistry(); }

// The handler's publication: claims a slot for the calling thread on construction (none when
// all are taken or the store is not open), releases it on destruction.
class SubmittedHashesPublication {
 public:
  SubmittedHashesPublication(const void* device, const void* subobjects, std::uint32_t count) {
    SubmittedHashesStore* store = detail::submitted_hashes.store();
    if (store == nullptr) return;
    const std::uint64_t owner = detail::ThreadOwner();
    const std::size_t start = HashSlot<SUBMITTED_SLOTS>(owner);
    for (std::size_t k = 0; k < SUBMITTED_SLOTS; ++k) {
      const std::size_t i = (start + k) % SUBMITTED_SLOTS;
      std::uint64_t expected = 0;
      if (std::atomic_ref<std::uint64_t>(store->owners[i])
              .compare_exchange_strong(expected, owner, std::memory_order_acquire, std::memory_order_relaxed)) {
        owner_ = &store->owners[i];
        slot_ = &store->slots[i];
        slot_->device = device;
        slot_->subobjects = subobjects;
        slot_->count = count;
        slot_->shader_count = 0;
        return;
      }
    }
  }
  SubmittedHashesPublication(const SubmittedHashesPublication&) = delete;
  SubmittedHashesPublication& operator=(const SubmittedHashesPublication&) = delete;
  ~SubmittedHashesPublication() {
    if (owner_ == nullptr) return;
    slot_->shader_count = 0;
    std::atomic_ref<std::uint64_t>(*owner_).store(0, std::memory_order_release);
  }

  // False when the slot is full (or there is none): that shader is then hashed by each user.
  bool Add(std::uint32_t subobject_index, const void* code, std::uint64_t code_size, std::uint32_t crc32) {
    if (slot_ == nullptr || slot_->shader_count == SUBMITTED_SHADERS_PER_SLOT) return false;
    slot_->shaders[slot_->shader_count++] = {code, code_size, subobject_index, crc32};
    return true;
  }

 private:
  std::uint64_t* owner_ = nullptr;
  SubmittedCreation* slot_ = nullptr;
};

// Adds the hash of code a create callback swapped into this description, to the publication of
// the create handler running on this thread; nothing when there is none or it is full.
inline void PublishSwappedHash(const void* device, const void* subobjects, std::uint32_t count,
                               std::uint32_t subobject_index, const void* code, std::uint64_t code_size,
                               std::uint32_t crc32) {
  SubmittedHashesStore* store = detail::submitted_hashes.store();
  if (store == nullptr) return;
  const std::uint64_t owner = detail::ThreadOwner();
  for (std::size_t i = 0; i < SUBMITTED_SLOTS; ++i) {
    if (std::atomic_ref<std::uint64_t>(store->owners[i]).load(std::memory_order_relaxed) != owner) continue;
    SubmittedCreation& slot = store->slots[i];
    if (slot.device != device || slot.subobjects != subobjects || slot.count != count) continue;
    if (slot.shader_count == SUBMITTED_SHADERS_PER_SLOT) return;
    slot.shaders[slot.shader_count++] = {code, code_size, subobject_index, crc32};
    return;
  }
}

namespace detail {
// The slot the create handler running on this thread published for this description; null when
// there is none.
inline const SubmittedCreation* FindSubmittedCreation(const void* device, const void* subobjects, std::uint32_t count) {
  const SubmittedHashesStore* store = submitted_hashes.store();
  if (store == nullptr) return nullptr;
  const std::uint64_t owner = ThreadOwner();
  for (std::size_t i = 0; i < SUBMITTED_SLOTS; ++i) {
    if (std::atomic_ref<const std::uint64_t>(store->owners[i]).load(std::memory_order_relaxed) != owner) continue;
    const SubmittedCreation& slot = store->slots[i];
    if (slot.device == device && slot.subobjects == subobjects && slot.count == count) return &slot;
  }
  return nullptr;
}
}  // namespace detail

// The CRC-32 published for this description by the create handler running on this thread.
inline bool FindSubmittedHash(const void* device, const void* subobjects, std::uint32_t count,
                              std::uint32_t subobject_index, const void* code, std::uint64_t code_size,
                              std::uint32_t* crc32) {
  const SubmittedCreation* slot = detail::FindSubmittedCreation(device, subobjects, count);
  for (std::uint32_t k = 0; slot != nullptr && k < slot->shader_count; ++k) {
    const SubmittedShader& shader = slot->shaders[k];
    if (shader.subobject_index == subobject_index && shader.code == code && shader.code_size == code_size) {
      *crc32 = shader.crc32;
      return true;
    }
  }
  return false;
}

// Calls visit(const SubmittedShader&) for every shader published for this description by the
// create handler running on this thread, in the order published: for each subobject the code the
// game submitted comes first, code a callback swapped in after it. False when nothing was
// published for it (a peer built before this store, or all slots taken).
template <typename Visit>
bool ForEachSubmittedShader(const void* device, const void* subobjects, std::uint32_t count, Visit&& visit) {
  const SubmittedCreation* slot = detail::FindSubmittedCreation(device, subobjects, count);
  if (slot == nullptr) return false;
  for (std::uint32_t k = 0; k < slot->shader_count; ++k) visit(slot->shaders[k]);
  return true;
}

}  // namespace brelmo::utils::pipeline
