// SPDX-License-Identifier: MIT
#pragma once
// DescriptorTableUtil's cache, handlers and attach entry; included by descriptor_table.h.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "utils/common/host.h"
#include "platform/os/entry_reason.h"
#include "utils/common/log.h"

namespace brelmo::utils::descriptor_table {

namespace detail {

// Caches one framework-allocated descriptor table per pipeline layout and parameter, and mirrors
// the game's descriptor writes in a per-device shadow. Use() comes first: it attaches to the store
// that the cache and the recording handlers reach through `registry`, and it declares the
// handlers. GetOrAllocateDescriptorTable fills the map on demand; the destroy handlers empty it,
// taking a node out of the map before they free its tables and then the node. The shadow hangs on
// the device from OnInitDevice to OnDestroyDevice, and updates and copies reach it only while the
// store's tracking flag is set.
inline cross_addon::CrossAddonRegistry<DescriptorTableStore> registry{REGISTRY_GUID};

using NodeAllocator = cross_addon::ProcessHeapAllocator<LayoutDescriptorTables>;

// The node comes from the process heap because the map is shared: the module that deletes it may
// not be the one that made it. Release it with DeleteNode only, never with plain delete.
inline LayoutDescriptorTables* NewNode(std::uint64_t layout, reshade::api::device* device) {
  NodeAllocator allocator;
  LayoutDescriptorTables* node = allocator.allocate(1);
  return new (node) LayoutDescriptorTables{layout, device, {}};
}

// Releases the node's memory but not the descriptor tables it lists. Call FreeTables first, or
// deal with the handles separately as GetOrAllocateDescriptorTable does, or they stay allocated on
// the device.
inline void DeleteNode(LayoutDescriptorTables* node) {
  node->~LayoutDescriptorTables();
  NodeAllocator().deallocate(node, 1);
}

// One free call for all of a node's tables; the node is already out of the map.
inline void FreeTables(reshade::api::device* device, const LayoutDescriptorTables& node) {
  if (device == nullptr) return;
  // The list is built in full before the device is called, so running out of memory here throws
  // with no table freed yet. Both callers catch that and go on to delete the node.
  std::vector<reshade::api::descriptor_table> tables;
  for (reshade::api::descriptor_table t : node.tables) {
    // Gaps are normal: a node whose only cached parameter is 2 holds three entries, and the first
    // two have handle 0.
    if (t.handle != 0) tables.push_back(t);
  }
  if (!tables.empty()) device->free_descriptor_tables(static_cast<std::uint32_t>(tables.size()), tables.data());
}

// Takes the node of `layout` out of the map when `keep` says no to it; the caller frees it.
template <typename Pred>
LayoutDescriptorTables* TakeNode(LayoutTableMap& map, std::uint64_t layout, Pred&& take) {
  LayoutDescriptorTables* node = nullptr;
  map.erase_if(layout, [&](LayoutTableMap::value_type& kv) {
    // A false from `take` leaves the entry in the map and the result null. The test and the
    // removal happen under one exclusive lock, so exactly one thread gets a given node and owns it
    // from then on.
    if (!take(*kv.second)) return false;
    node = kv.second;
    return true;
  });
  return node;
}

inline void RecordDescriptor(DescriptorShadow& entry, reshade::api::descriptor_type type, const void* descriptors,
                             std::uint32_t j) {
  using reshade::api::descriptor_type;
  // Every word is reset first, so a view written over an old buffer range does not keep that
  // range's offset and size in words 1 and 2.
  entry = DescriptorShadow{type, 0, {0, 0, 0}};
  switch (type) {
    case descriptor_type::constant_buffer:
    case descriptor_type::shader_storage_buffer: {
      // `descriptors` is an untyped array whose element type follows from `type`, so the cast must
      // come before indexing with `j`; a wrong pairing would step by the wrong size.
      const auto& range = static_cast<const reshade::api::buffer_range*>(descriptors)[j];
      entry.words[0] = range.buffer.handle;
      entry.words[1] = range.offset;
      entry.words[2] = range.size;
      break;
    }
    case descriptor_type::sampler_with_resource_view:
      // Only the view of the pair is kept; the sampler half is not recorded.
      entry.words[0] = static_cast<const reshade::api::sampler_with_resource_view*>(descriptors)[j].view.handle;
      break;
    case descriptor_type::texture_shader_resource_view:
    case descriptor_type::texture_unordered_access_view:
    case descriptor_type::buffer_shader_resource_view:
    case descriptor_type::buffer_unordered_access_view:
    case descriptor_type::acceleration_structure:
      entry.words[0] = static_cast<const reshade::api::resource_view*>(descriptors)[j].handle;
      break;
    default: break;  // a sampler: only its type
  }
}

// A heap offset past every API's heap size (Direct3D 12 shader-visible heaps hold at most a
// million descriptors) is the game's error: such an update or copy is not recorded, rather than
// growing the shadow by gigabytes.
inline constexpr std::uint64_t SHADOW_ENTRY_LIMIT = std::uint64_t{1} << 21;

inline bool WithinShadowLimit(std::uint32_t offset, std::uint32_t count) {
  // Widened to 64 bits because a 32-bit sum could wrap: offset 4294967295 with count 2 would give
  // 1 and pass. The end may equal the limit: offset 2097150 with count 2 gives 2097152 and is
  // accepted, count 3 is not.
  return std::uint64_t{offset} + count <= SHADOW_ENTRY_LIMIT;
}

// Logs once per process; called after the shadow's lock is released.
inline void LogOutOfRange(const char* function, std::uint64_t end) {
  static std::atomic<bool> logged{false};
  // exchange returns the previous value, so only the first caller gets through even when several
  // threads arrive together. The update and copy handlers share this flag: a warning from one
  // silences the other.
  if (logged.exchange(true)) return;
  log::Write(log::LogLevel::warning, function, "Ignoring descriptors past the heap limit, end: ", end,
             ", limit: ", SHADOW_ENTRY_LIMIT);
}

inline SharedVector<DescriptorShadow>& HeapEntries(DeviceDescriptorShadow& shadow, reshade::api::descriptor_heap heap,
                                                   std::size_t at_least) {
  // Creates an empty vector for a heap not seen before. The caller must hold the shadow's lock
  // exclusively, and any pointer into the vector is stale after a resize. Entries that growth adds
  // without a write stay zeroed.
  SharedVector<DescriptorShadow>& entries = shadow.heaps[heap.handle];
  if (entries.size() < at_least) entries.resize(at_least, DescriptorShadow{});
  return entries;
}

inline bool RecordingWanted(reshade::api::device* device, std::uint32_t count) {
  const DescriptorTableStore* store = registry.store();
  // The flag belongs to the store, not to this module, so the handlers record here even if another
  // add-on was the one that asked for tracking.
  return count != 0 && store != nullptr && store->track_descriptor_updates != 0 && device != nullptr;
}

}  // namespace detail

inline DescriptorTableStore* GetStore() { return detail::registry.store(); }

inline DeviceDescriptorShadow* GetDeviceShadow(const reshade::api::device* device) {
  if (device == nullptr) return nullptr;
  return cross_addon::GetPrivatePointer<DeviceDescriptorShadow>(device, SHADOW_GUID);
}

// Looks up under the shared lock, allocates with no lock held, then inserts or merges under the
// exclusive lock. `out_table` is written only when the result is true. Running out of memory while
// storing the table is thrown to the caller, not reported as false.
inline bool GetOrAllocateDescriptorTable(reshade::api::device* device, reshade::api::pipeline_layout key_layout,
                                         reshade::api::pipeline_layout allocation_layout, std::uint32_t param_index,
                                         reshade::api::descriptor_table* out_table) {
  if (device == nullptr || key_layout.handle == 0 || allocation_layout.handle == 0 || out_table == nullptr) {
    return false;
  }
  DescriptorTableStore* store = GetStore();
  if (store == nullptr) return false;
  LayoutTableMap& map = *store->layout_tables;
  const std::uint64_t key = key_layout.handle;

  // The handle is copied out while the lock is held, because another thread may resize the vector
  // as soon as it is released. It stays 0 if the layout is unknown, the index is past the end or
  // the entry is a gap; all three lead to an allocation.
  reshade::api::descriptor_table cached{};
  map.if_contains(key, [&](const LayoutTableMap::value_type& kv) {
    if (param_index < kv.second->tables.size()) cached = kv.second->tables[param_index];
  });
  if (cached.handle != 0) {
    *out_table = cached;
    return true;
  }

  reshade::api::descriptor_table fresh{};
  if (!device->allocate_descriptor_tables(1, allocation_layout, param_index, &fresh) || fresh.handle == 0) return false;

  // Stays 0 unless another thread cached a table for this parameter between the lookup and the
  // insert; the choice at the end rests on it.
  reshade::api::descriptor_table stored{};
  LayoutDescriptorTables* node = nullptr;
  try {
    // Built outside the lock; used only when the key is new.
    node = detail::NewNode(key, device);
    node->tables.resize(std::size_t{param_index} + 1);
    node->tables[param_index] = fresh;
    // lazy_emplace_l runs one of the two lambdas: the first when the key exists, the second when
    // it is new. Only the second hands the node to the map; otherwise it is still ours to delete.
    bool node_used = false;
    map.lazy_emplace_l(
        key,
        [&](LayoutTableMap::value_type& kv) {
          LayoutDescriptorTables& existing = *kv.second;
          existing.device = device;
          // Grows only as far as needed: with parameter 2 cached the size is 3, so a request for
          // parameter 5 resizes to 6 and leaves 3 and 4 as gaps. A request for parameter 1 fills
          // its gap without resizing.
          if (existing.tables.size() <= param_index) existing.tables.resize(std::size_t{param_index} + 1);
          if (existing.tables[param_index].handle != 0) {
            stored = existing.tables[param_index];
          } else {
            existing.tables[param_index] = fresh;
          }
        },
        [&](const LayoutTableMap::constructor& construct) {
          construct(key, node);
          node_used = true;
        });
    if (!node_used) detail::DeleteNode(node);
  } catch (...) {
    // The node is null if building it was what failed. `fresh` must be freed here as well, since
    // nothing else knows its handle yet.
    if (node != nullptr) detail::DeleteNode(node);
    device->free_descriptor_tables(1, &fresh);
    throw;
  }
  if (stored.handle != 0) {
    // Another thread was first: keep its table.
    device->free_descriptor_tables(1, &fresh);
    *out_table = stored;
  } else {
    *out_table = fresh;
  }
  return true;
}

inline void OnInitDevice(reshade::api::device* device) {
  // A device that already has a shadow keeps it; a second one would replace the pointer and lose
  // what was recorded.
  if (device == nullptr || GetDeviceShadow(device) != nullptr) return;
  void* memory = os::HeapAlloc(sizeof(DeviceDescriptorShadow), false);
  if (memory == nullptr) {
    // No shadow: the recording handlers skip this device.
    log::OutOfMemory("utils::descriptor_table::OnInitDevice");
    return;
  }
  auto* shadow = new (memory) DeviceDescriptorShadow();
  cross_addon::SetPrivatePointer(device, SHADOW_GUID, shadow);
}

inline void OnDestroyDevice(reshade::api::device* device) {
  if (device == nullptr) return;
  if (DescriptorTableStore* store = GetStore()) {
    LayoutTableMap& map = *store->layout_tables;
    // One node at a time, found without allocating, so that no node of the device can stay for
    // want of memory; each leaves the map before its tables are freed, outside the lock.
    for (std::size_t i = 0; i < map.subcnt();) {
      std::uint64_t key = 0;
      bool found = false;
      // The search holds the sub-map's lock only until the first match and carries away the key,
      // not the node: the node could be freed by another thread once the lock is released.
      map.with_submap(i, [&](const LayoutTableMap::EmbeddedSet& set) {
        for (const auto& kv : set) {
          if (kv.second->device != device) continue;
          key = kv.first;
          found = true;
          return;
        }
      });
      if (!found) {
        ++i;
        continue;
      }
      // The device is tested again because the entry may have been removed, or replaced by another
      // device's, since the search. A null result just repeats the search of the same sub-map.
      LayoutDescriptorTables* node =
          detail::TakeNode(map, key, [&](const LayoutDescriptorTables& n) { return n.device == device; });
      if (node == nullptr) continue;
      try {
        detail::FreeTables(device, *node);
      } catch (...) {
        // No memory to list them: these tables stay allocated, the node goes all the same.
      }
      detail::DeleteNode(node);
    }
  }
  if (DeviceDescriptorShadow* shadow = GetDeviceShadow(device)) {
    shadow->~DeviceDescriptorShadow();
    os::HeapFree(shadow);
    cross_addon::SetPrivatePointer(device, SHADOW_GUID, nullptr);
  }
}

inline void OnDestroyPipelineLayout(reshade::api::device* device, reshade::api::pipeline_layout layout) {
  DescriptorTableStore* store = GetStore();
  if (layout.handle == 0 || store == nullptr) return;
  LayoutDescriptorTables* node =
      detail::TakeNode(*store->layout_tables, layout.handle, [](const LayoutDescriptorTables&) { return true; });
  if (node == nullptr) return;
  try {
    // The node's own device stands in when the event brings none.
    detail::FreeTables(device != nullptr ? device : node->device, *node);
  } catch (...) {
    // No memory to list them: these tables stay allocated, the node goes all the same.
  }
  detail::DeleteNode(node);
}

inline bool OnUpdateDescriptorTables(reshade::api::device* device, std::uint32_t count,
                                     const reshade::api::descriptor_table_update* updates) {
  if (!detail::RecordingWanted(device, count) || updates == nullptr) return false;
  DeviceDescriptorShadow* shadow = GetDeviceShadow(device);
  if (shadow == nullptr) return false;
  std::uint64_t out_of_range = 0;  // the end of the first update past the limit
  {
    // The scope ends before the warning is logged, so the lock is not held while writing to the
    // log.
    std::lock_guard lock(shadow->lock);
    try {
      for (std::uint32_t i = 0; i < count; ++i) {
        const reshade::api::descriptor_table_update& u = updates[i];
        if (u.count == 0 || u.descriptors == nullptr) continue;
        reshade::api::descriptor_heap heap{};
        std::uint32_t offset = 0;
        // Turns table, binding and array offset into a heap and a position in it. The shadow is
        // indexed by that position, so writes through different tables to the same place meet in
        // one entry.
        device->get_descriptor_heap_offset(u.table, u.binding, u.array_offset, &heap, &offset);
        if (!detail::WithinShadowLimit(offset, u.count)) {
          if (out_of_range == 0) out_of_range = std::uint64_t{offset} + u.count;
          continue;
        }
        // With offset 100 and count 4 the vector must hold at least 104 entries, and the loop
        // fills 100 to 103. The limit check above also keeps `offset + j` from wrapping.
        auto& entries = detail::HeapEntries(*shadow, heap, std::size_t{offset} + u.count);
        for (std::uint32_t j = 0; j < u.count; ++j) {
          detail::RecordDescriptor(entries[offset + j], u.type, u.descriptors, j);
        }
      }
    } catch (...) {
      // The shadow keeps what was recorded before the failure.
    }
  }
  if (out_of_range != 0) detail::LogOutOfRange("utils::descriptor_table::OnUpdateDescriptorTables", out_of_range);
  return false;
}

inline bool OnCopyDescriptorTables(reshade::api::device* device, std::uint32_t count,
                                   const reshade::api::descriptor_table_copy* copies) {
  if (!detail::RecordingWanted(device, count) || copies == nullptr) return false;
  DeviceDescriptorShadow* shadow = GetDeviceShadow(device);
  if (shadow == nullptr) return false;
  std::uint64_t out_of_range = 0;
  {
    std::lock_guard lock(shadow->lock);
    try {
      for (std::uint32_t i = 0; i < count; ++i) {
        const reshade::api::descriptor_table_copy& c = copies[i];
        if (c.count == 0) continue;  // nothing to copy, and maybe no storage at all
        reshade::api::descriptor_heap source_heap{}, dest_heap{};
        std::uint32_t source_offset = 0, dest_offset = 0;
        device->get_descriptor_heap_offset(c.source_table, c.source_binding, c.source_array_offset, &source_heap,
                                           &source_offset);
        device->get_descriptor_heap_offset(c.dest_table, c.dest_binding, c.dest_array_offset, &dest_heap, &dest_offset);
        // Only the destination needs the limit check: a recorded vector never grows past the
        // limit, so the size test below already turns away a source range beyond it.
        if (!detail::WithinShadowLimit(dest_offset, c.count)) {
          if (out_of_range == 0) out_of_range = std::uint64_t{dest_offset} + c.count;
          continue;
        }
        // Neither heap gets an entry here unless the copy is recorded.
        const auto found = shadow->heaps.find(source_heap.handle);
        // The whole source range must lie inside the recorded vector: 100 entries do not cover
        // offset 98 with count 4, which needs 102.
        if (found == shadow->heaps.end() || found->second.size() < std::size_t{source_offset} + c.count) {
          continue;  // never recorded
        }
        auto& dest = detail::HeapEntries(*shadow, dest_heap, std::size_t{dest_offset} + c.count);
        // Both may be one vector, grown just now: find `source` again after the resize.
        auto& source = shadow->heaps.find(source_heap.handle)->second;
        // memmove, because the ranges may overlap within one heap: copying 4 entries from 10 to 12
        // reads 10 to 13 and writes 12 to 15.
        std::memmove(dest.data() + dest_offset, source.data() + source_offset,
                     std::size_t{c.count} * sizeof(DescriptorShadow));
      }
    } catch (...) {
      // The shadow keeps what was recorded before the failure.
    }
  }
  if (out_of_range != 0) detail::LogOutOfRange("utils::descriptor_table::OnCopyDescriptorTables", out_of_range);
  return false;
}

inline void Use(std::uint32_t reason) {
  using reshade::addon_event;
  auto& registry = detail::registry;
  if (reason == os::PROCESS_ATTACH) {
    cross_addon::OpenPrivateDataLock();
    const bool activated = registry.AttachInstance();
    if (DescriptorTableStore* store = registry.store()) {
      // The option is read only during attach, here and in the two SetHandler calls below, so an
      // add-on must set it before calling Use; a later change has no effect on either.
      store->track_descriptor_updates |= track_descriptor_updates ? 1 : 0;
      if (activated) log::Message(log::LogLevel::info, "DescriptorTableUtil attached.");
    }
    registry.SetHandler<addon_event::init_device>(&OnInitDevice, true);
    registry.SetHandler<addon_event::destroy_device>(&OnDestroyDevice, true);
    registry.SetHandler<addon_event::destroy_pipeline_layout>(&OnDestroyPipelineLayout, true);
    registry.SetHandler<addon_event::update_descriptor_tables>(&OnUpdateDescriptorTables, track_descriptor_updates);
    registry.SetHandler<addon_event::copy_descriptor_tables>(&OnCopyDescriptorTables, track_descriptor_updates);
    return;
  }
  if (reason != os::PROCESS_DETACH) return;
  // Undoes the attach in reverse: the handlers are withdrawn while the instance is still attached,
  // and DetachInstance comes last.
  registry.WithdrawHandler<addon_event::init_device>(&OnInitDevice);
  registry.WithdrawHandler<addon_event::destroy_device>(&OnDestroyDevice);
  registry.WithdrawHandler<addon_event::destroy_pipeline_layout>(&OnDestroyPipelineLayout);
  registry.WithdrawHandler<addon_event::update_descriptor_tables>(&OnUpdateDescriptorTables);
  registry.WithdrawHandler<addon_event::copy_descriptor_tables>(&OnCopyDescriptorTables);
  registry.DetachInstance();
}

}  // namespace brelmo::utils::descriptor_table
