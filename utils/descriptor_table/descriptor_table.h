// SPDX-License-Identifier: MIT
#pragma once
// DescriptorTableUtil: a process-wide cache of descriptor tables that the framework allocates
// itself, one per (pipeline layout, layout parameter), freed when the layout or its device goes;
// and, on request, a per-device shadow of what the game writes into descriptor heaps.
// - Cache lookups take the sub-map's shared lock, inserts and erases its exclusive lock. Tables
//   are allocated and freed outside every lock; a thread that loses an allocation race frees
//   its own table.
// - The shadow has one lock, held exclusively by the update and copy handlers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "platform/reshade/events.h"
#include "utils/cross_addon/private_data.h"
#include "utils/cross_addon/process_heap_allocator.h"
#include "utils/cross_addon/registry.h"
#include "utils/cross_addon/shared_map.h"

namespace brelmo::utils::descriptor_table {

template <typename T>
using SharedVector = std::vector<T, cross_addon::ProcessHeapAllocator<T>>;

// Module option, off at load: record the game's descriptor updates and copies.
inline bool track_descriptor_updates = false;

// The tables cached for one pipeline layout, indexed by layout parameter; 0: no table.
struct LayoutDescriptorTables {
  std::uint64_t layout;
  reshade::api::device* device;
  SharedVector<reshade::api::descriptor_table> tables;
};
static_assert(sizeof(LayoutDescriptorTables) == 40);
static_assert(offsetof(LayoutDescriptorTables, device) == 8 && offsetof(LayoutDescriptorTables, tables) == 16);

using LayoutTableMap = cross_addon::SharedFlatMap<std::uint64_t, LayoutDescriptorTables*>;

inline constexpr std::size_t LAYOUT_TABLE_MAP_SLOT = 1024;

struct DescriptorTableStore {
  std::uint8_t track_descriptor_updates;  // OR of every add-on's option; never cleared
  std::uint8_t reserved[63];
  cross_addon::Padded<LayoutTableMap, LAYOUT_TABLE_MAP_SLOT> layout_tables;
};
static_assert(sizeof(DescriptorTableStore) == 1088);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(DescriptorTableStore, layout_tables) == 64);
#pragma GCC diagnostic pop

// One descriptor of a heap as the game last wrote it: buffer ranges in words 0 to 2 (buffer,
// offset, size), views in word 0; a sampler keeps only its type.
struct DescriptorShadow {
  reshade::api::descriptor_type type;
  std::uint32_t reserved;
  std::uint64_t words[3];
};
static_assert(sizeof(DescriptorShadow) == 32 && offsetof(DescriptorShadow, words) == 8);

// The per-device shadow, host private data of the device. Whichever add-on owns the registry
// creates, grows and deletes it, so it lives on the process heap like the store.
struct DeviceDescriptorShadow {
  using HeapMap = std::unordered_map<
      std::uint64_t, SharedVector<DescriptorShadow>, std::hash<std::uint64_t>, std::equal_to<std::uint64_t>,
      cross_addon::ProcessHeapAllocator<std::pair<const std::uint64_t, SharedVector<DescriptorShadow>>>>;
  os::SrwLock lock;
  HeapMap heaps;  // descriptor heap handle to its descriptors, by heap offset
};

inline constexpr reshade::api::guid REGISTRY_GUID = {
    0x9C947E94, 0xC631, 0x4BAF, {0xB0, 0xE8, 0x04, 0x4D, 0x2C, 0xDF, 0x74, 0x26}};
// The device's shadow holds containers: add-ons of another container layout keep theirs under
// another key.
inline constexpr reshade::api::guid SHADOW_GUID =
    cross_addon::KeyForThisLayout({0x018FA2C9, 0x7A8B, 0x76DC, {0xBC, 0x84, 0x87, 0xC5, 0x35, 0x74, 0x22, 0x3F}});

// The store of this process, or null while this module has not attached.
DescriptorTableStore* GetStore();
// The device's shadow, or null (devices created before the handlers were registered have none).
DeviceDescriptorShadow* GetDeviceShadow(const reshade::api::device* device);

// The cached table of (key layout, parameter), allocated from `allocation_layout` on first use.
// False when an argument is missing or the allocation failed.
bool GetOrAllocateDescriptorTable(reshade::api::device* device, reshade::api::pipeline_layout key_layout,
                                  reshade::api::pipeline_layout allocation_layout, std::uint32_t param_index,
                                  reshade::api::descriptor_table* out_table);

// 1 attaches, 0 detaches, anything else is ignored.
void Use(std::uint32_t reason);

// Event handlers, declared through the registry.
void OnInitDevice(reshade::api::device* device);
void OnDestroyDevice(reshade::api::device* device);
void OnDestroyPipelineLayout(reshade::api::device* device, reshade::api::pipeline_layout layout);
// Both return false: the host always carries out the game's update or copy.
bool OnUpdateDescriptorTables(reshade::api::device* device, std::uint32_t count,
                              const reshade::api::descriptor_table_update* updates);
bool OnCopyDescriptorTables(reshade::api::device* device, std::uint32_t count,
                            const reshade::api::descriptor_table_copy* copies);

}  // namespace brelmo::utils::descriptor_table

#include "utils/descriptor_table/descriptor_table_impl.h"
