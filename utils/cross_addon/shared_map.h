// SPDX-License-Identifier: MIT
#pragma once
// The shared hash maps of the stores: sixteen sub-maps, each behind its own slim reader/writer
// lock (shared for lookups, exclusive for changes), allocating on the process heap.
// - Use only the calls that take the sub-map lock: if_contains, modify_if, try_emplace_l,
//   lazy_emplace_l, erase_if, with_submap, with_submap_m. Never find(), operator[] or iterators.
#include <parallel_hashmap/phmap.h>

#include <functional>
#include <utility>

#include "platform/os/os.h"
#include "utils/cross_addon/process_heap_allocator.h"

// Readers take the lock shared: parallel-hashmap only does so for lock types it knows.
namespace phmap {
template <>
class LockableImpl<brelmo::os::SrwLock> : public brelmo::os::SrwLock {
 public:
  using mutex_type = brelmo::os::SrwLock;
  using Base = LockableBaseImpl<brelmo::os::SrwLock>;
  using SharedLock = typename Base::ReadLock;
  using ReadWriteLock = typename Base::ReadWriteLock;
  using UniqueLock = typename Base::WriteLock;
  using SharedLocks = typename Base::ReadLocks;
  using UniqueLocks = typename Base::WriteLocks;
};
}  // namespace phmap

namespace brelmo::utils::cross_addon {

inline constexpr std::size_t SUBMAP_BITS = 4;  // 16 sub-maps

template <typename K, typename V, typename Hash = phmap::priv::hash_default_hash<K>,
          typename Eq = phmap::priv::hash_default_eq<K>>
using SharedFlatMap = phmap::parallel_flat_hash_map<K, V, Hash, Eq, ProcessHeapAllocator<std::pair<const K, V>>,
                                                    SUBMAP_BITS, os::SrwLock>;

template <typename K, typename V, typename Hash = phmap::priv::hash_default_hash<K>,
          typename Eq = phmap::priv::hash_default_eq<K>>
using SharedNodeMap = phmap::parallel_node_hash_map<K, V, Hash, Eq, ProcessHeapAllocator<std::pair<const K, V>>,
                                                    SUBMAP_BITS, os::SrwLock>;

template <typename K, typename Hash = phmap::priv::hash_default_hash<K>, typename Eq = phmap::priv::hash_default_eq<K>>
using SharedFlatSet = phmap::parallel_flat_hash_set<K, Hash, Eq, ProcessHeapAllocator<K>, SUBMAP_BITS, os::SrwLock>;

// Keeps a member at the size of its slot in a shared store: containers of this standard library
// may be smaller than the slot the store's layout gives them.
template <typename T>
struct PaddedAccess {
  T value;
  T* operator->() { return &value; }
  const T* operator->() const { return &value; }
  T& operator*() { return value; }
  const T& operator*() const { return value; }
};

template <typename T, std::size_t SLOT, bool = (sizeof(T) < SLOT)>
struct Padded : PaddedAccess<T> {
  unsigned char padding[SLOT - sizeof(T)];
};

template <typename T, std::size_t SLOT>
struct Padded<T, SLOT, false> : PaddedAccess<T> {
  static_assert(sizeof(T) == SLOT, "the member does not fit its slot");
};

}  // namespace brelmo::utils::cross_addon
