// SPDX-License-Identifier: MIT
#pragma once
// Host private data of a device, read and written under one lock per process. The host keeps
// each object's entries with no lock of its own: a get while another thread sets any key of the
// same object is a data race, and the add-ons of the framework set and clear their keys on the
// game's threads and at their own unload. So every get and set of our code on a device goes
// through here, under a reader/writer lock that all of them share (a store of its own).
// - Open it from an attach entry (OpenPrivateDataLock) before any handler reads; without the
//   store, the module's own lock still keeps its own threads apart.
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "utils/cross_addon/registry.h"

namespace brelmo::utils::cross_addon {

struct PrivateDataLockStore {
  os::SrwLock lock;
  std::uint64_t reserved[3];
};
static_assert(sizeof(PrivateDataLockStore) == 32);

inline constexpr reshade::api::guid PRIVATE_DATA_LOCK_GUID = {
    0x3F6B2D41, 0x8C1E, 0x4A7D, {0x9B, 0x52, 0x6E, 0x0D, 0xC4, 0x17, 0xA9, 0x83}};

namespace detail {
inline CrossAddonRegistry<PrivateDataLockStore> private_data_registry{PRIVATE_DATA_LOCK_GUID};
inline os::SrwLock own_private_data_lock;

inline os::SrwLock& PrivateDataLock() {
  PrivateDataLockStore* store = private_data_registry.store();
  return store != nullptr ? store->lock : own_private_data_lock;
}
}  // namespace detail

inline void OpenPrivateDataLock() { detail::private_data_registry.OpenRegistry(); }

template <typename T>
T* GetPrivatePointer(const reshade::api::device* device, const reshade::api::guid& key) {
  std::shared_lock lock(detail::PrivateDataLock());
  return device->get_private_pointer<T>(key);
}

inline void SetPrivatePointer(reshade::api::device* device, const reshade::api::guid& key, const void* pointer) {
  std::lock_guard lock(detail::PrivateDataLock());
  device->set_private_pointer(key, pointer);
}

}  // namespace brelmo::utils::cross_addon
