// SPDX-License-Identifier: MIT
#pragma once
// PipelineLayoutUtil: a shared record of every pipeline layout the game creates, for all the
// add-ons of the process.
// - Records are looked up under their sub-map's shared lock and changed under its exclusive
//   lock; a record's address stays valid until the layout is destroyed.
// - Never call into this utility for a layout of the same sub-map from inside an updater.
#include <cstdint>
#include <utility>
#include <vector>

#include "utils/common/host.h"
#include "platform/os/entry_reason.h"
#include "platform/reshade/api.h"
#include "platform/reshade/events.h"
#include "platform/reshade/records.h"
#include "utils/common/log.h"
#include "utils/cross_addon/registry.h"
#include "utils/cross_addon/shared_map.h"
#include "utils/pipeline_layout/layout_input.h"
#include "utils/pipeline_layout/pipeline_layout_data.h"

namespace brelmo::utils::pipeline_layout {

using LayoutMap = cross_addon::SharedNodeMap<std::uint64_t, PipelineLayoutData>;

inline constexpr std::size_t LAYOUT_MAP_SLOT = 1024;

struct PipelineLayoutStore {
  cross_addon::Padded<LayoutMap, LAYOUT_MAP_SLOT> layouts;
};
static_assert(sizeof(PipelineLayoutStore) == 1024);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(PipelineLayoutStore, layouts) == 0);
#pragma GCC diagnostic pop

inline constexpr reshade::api::guid REGISTRY_GUID = {
    0x080A74F2, 0x9A2A, 0x4AF6, {0xBB, 0x2C, 0x8D, 0x08, 0x3E, 0x0A, 0x35, 0x4D}};

// Which device made each layout, in a store of our own beside the shared one: the record has no
// place for it, and a destroyed device's layouts must go with it (their handles may come back
// on the next device, which must not inherit the old injection fields).
using LayoutDeviceMap = cross_addon::SharedFlatMap<std::uint64_t, std::uint64_t>;
struct LayoutDeviceStore {
  cross_addon::Padded<LayoutDeviceMap, LAYOUT_MAP_SLOT> devices;
};
static_assert(sizeof(LayoutDeviceStore) == 1024);

inline constexpr reshade::api::guid LAYOUT_DEVICE_GUID = {
    0x72E971DB, 0x49FC, 0x422D, {0xB6, 0x50, 0x82, 0xCF, 0x8E, 0xCA, 0x7A, 0x4C}};

namespace detail {
inline cross_addon::CrossAddonRegistry<PipelineLayoutStore> registry{REGISTRY_GUID};
inline cross_addon::CrossAddonRegistry<LayoutDeviceStore> layout_devices{LAYOUT_DEVICE_GUID};
}  // namespace detail

// The store of this process, or null while this module has not attached.
inline PipelineLayoutStore* GetStore() { return detail::registry.store(); }

// The record of `layout`, or null (with an error in the log) when there is none. Read only:
// change a record through UpdatePipelineLayoutData.
PipelineLayoutData* GetPipelineLayout(std::uint64_t layout);
inline PipelineLayoutData* GetPipelineLayout(reshade::api::pipeline_layout layout) {
  return GetPipelineLayout(layout.handle);
}

// Runs updater(PipelineLayoutData&) under the record's exclusive lock; false (with an error in
// the log, the updater not run) when there is no record.
template <typename Updater>
bool UpdatePipelineLayoutData(std::uint64_t layout, Updater&& updater);
template <typename Updater>
bool UpdatePipelineLayoutData(reshade::api::pipeline_layout layout, Updater&& updater) {
  return UpdatePipelineLayoutData(layout.handle, std::forward<Updater>(updater));
}

// Replaces the record's parameters with a copy of `params` that owns every range and static
// sampler array they point to.
void CopyParams(PipelineLayoutData& data, std::uint32_t param_count, const reshade::api::pipeline_layout_param* params);

void OnInitPipelineLayout(reshade::api::device* device, std::uint32_t param_count,
                          const reshade::api::pipeline_layout_param* params, reshade::api::pipeline_layout layout);
void OnDestroyPipelineLayout(reshade::api::device* device, reshade::api::pipeline_layout layout);
void OnDestroyDevice(reshade::api::device* device);

// Records the layout as init_pipeline_layout does, unless it has a record already. For a
// handler of the same event that needs the record and may run before this utility's handler
// (the host calls handlers in registration order, and a hand-over of the registrations puts
// this utility's after the others). False when the record could not be made.
bool EnsurePipelineLayout(reshade::api::device* device, std::uint32_t param_count,
                          const reshade::api::pipeline_layout_param* params, reshade::api::pipeline_layout layout);

// 1 attaches, 0 detaches, anything else is ignored.
void Use(std::uint32_t reason);

// ---------------------------------------------------------------------------------------------

namespace detail {

inline void LogNotFound(const char* function, std::uint64_t layout) noexcept {
  log::Write(log::LogLevel::error, function, "Pipeline layout not found: ", log::Handle(layout));
}

template <typename Range>
void CopyRanges(SharedVector<Range>& storage, std::uint32_t count, const Range* ranges) {
  storage.assign(ranges, ranges + count);
}

inline void CopyRangesWithSamplers(PipelineLayoutData& data, std::size_t i, std::uint32_t count,
                                   const reshade::api::descriptor_range_with_static_samplers* ranges) {
  auto& copy = data.param_ranges_with_samplers[i];
  copy.assign(ranges, ranges + count);
  // A range contributes one sampler per descriptor; an unbounded range contributes none.
  auto contributes = [](const reshade::api::descriptor_range_with_static_samplers& r) {
    return r.static_samplers != nullptr && r.count != UNBOUNDED_DESCRIPTOR_COUNT && r.count != 0;
  };
  std::size_t total = 0;
  for (const auto& r : copy) {
    if (contributes(r)) total += r.count;
  }
  auto& samplers = data.param_samplers[i];
  samplers.clear();
  samplers.reserve(total);
  for (const auto& r : copy) {
    if (contributes(r)) samplers.insert(samplers.end(), r.static_samplers, r.static_samplers + r.count);
  }
  std::size_t first = 0;
  for (auto& r : copy) {
    if (contributes(r)) {
      r.static_samplers = samplers.data() + first;
      first += r.count;
    } else {
      r.static_samplers = nullptr;
    }
  }
}

}  // namespace detail

inline void CopyParams(PipelineLayoutData& data, std::uint32_t param_count,
                       const reshade::api::pipeline_layout_param* params) {
  using reshade::api::pipeline_layout_param_type;
  if (params == nullptr) param_count = 0;
  data.params.assign(params, params + param_count);
  data.param_ranges.resize(param_count);
  data.param_samplers.resize(param_count);
  data.param_ranges_with_samplers.resize(param_count);
  for (std::size_t i = 0; i < param_count; ++i) {
    auto& param = data.params[i];
    switch (param.type) {
      case pipeline_layout_param_type::descriptor_table:
      case pipeline_layout_param_type::push_descriptors_with_ranges: {
        // Both kinds share the {count, ranges} shape.
        auto& table = param.descriptor_table;
        if (table.count == 0 || table.ranges == nullptr) break;
        detail::CopyRanges(data.param_ranges[i], table.count, table.ranges);
        table.ranges = data.param_ranges[i].data();
        break;
      }
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
      case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
        auto& table = param.descriptor_table_with_static_samplers;
        if (table.count == 0 || table.ranges == nullptr) break;
        detail::CopyRangesWithSamplers(data, i, table.count, table.ranges);
        table.ranges = data.param_ranges_with_samplers[i].data();
        break;
      }
      default: break;
    }
  }
}

inline PipelineLayoutData* GetPipelineLayout(std::uint64_t layout) {
  PipelineLayoutData* found = nullptr;
  if (PipelineLayoutStore* store = GetStore()) {
    store->layouts->if_contains(layout, [&](const LayoutMap::value_type& kv) {
      // Node map: the record does not move while the layout lives.
      found = const_cast<PipelineLayoutData*>(&kv.second);
    });
  }
  if (found == nullptr) detail::LogNotFound("utils::pipeline_layout::GetPipelineLayout", layout);
  return found;
}

template <typename Updater>
bool UpdatePipelineLayoutData(std::uint64_t layout, Updater&& updater) {
  bool found = false;
  if (PipelineLayoutStore* store = GetStore()) {
    found = store->layouts->modify_if(layout, [&](LayoutMap::value_type& kv) { updater(kv.second); });
  }
  if (!found) detail::LogNotFound("utils::pipeline_layout::UpdatePipelineLayoutData", layout);
  return found;
}

namespace detail {

// The parameters are copied aside first: a failure for want of memory leaves the record as it
// was (old parameters) or absent, never half copied. A live record takes the new storages by
// swapping, which cannot fail; the old ones are freed after the lock is released.
inline bool RecordLayout(reshade::api::device* device, std::uint32_t param_count,
                         const reshade::api::pipeline_layout_param* params, reshade::api::pipeline_layout layout,
                         bool refresh) {
  PipelineLayoutStore* store = GetStore();
  if (store == nullptr || layout.handle == 0) return false;
  if (!refresh && store->layouts->contains(layout.handle)) return true;
  PipelineLayoutData fresh;
  fresh.layout = layout;
  CopyParams(fresh, param_count, params);
  if (LayoutDeviceStore* devices = layout_devices.store()) {
    devices->devices->insert_or_assign(layout.handle, reinterpret_cast<std::uintptr_t>(device));
  }
  store->layouts->lazy_emplace_l(
      layout.handle,
      [&](LayoutMap::value_type& kv) {
        if (!refresh) return;
        // A second initialisation refreshes the parameters; the injection fields stay.
        PipelineLayoutData& record = kv.second;
        record.params.swap(fresh.params);
        record.param_ranges.swap(fresh.param_ranges);
        record.param_samplers.swap(fresh.param_samplers);
        record.param_ranges_with_samplers.swap(fresh.param_ranges_with_samplers);
      },
      [&](const LayoutMap::constructor& construct) { construct(layout.handle, std::move(fresh)); });
  return true;
}

inline void EraseLayout(PipelineLayoutStore& store, std::uint64_t layout) {
  if (LayoutDeviceStore* devices = layout_devices.store()) {
    devices->devices->erase_if(layout, [](LayoutDeviceMap::value_type&) { return true; });
  }
  if (!store.layouts->if_contains(layout, [](const LayoutMap::value_type&) {})) return;
  store.layouts->erase_if(layout, [](LayoutMap::value_type&) { return true; });
}

}  // namespace detail

inline bool EnsurePipelineLayout(reshade::api::device* device, std::uint32_t param_count,
                                 const reshade::api::pipeline_layout_param* params,
                                 reshade::api::pipeline_layout layout) {
  try {
    // Faulty input gets no record; the caller logs it.
    if (CheckLayoutInput(param_count, params) != nullptr) return false;
    return detail::RecordLayout(device, param_count, params, layout, false);
  } catch (...) {
    log::OutOfMemory("utils::pipeline_layout::EnsurePipelineLayout");
    return false;
  }
}

inline void OnInitPipelineLayout(reshade::api::device* device, std::uint32_t param_count,
                                 const reshade::api::pipeline_layout_param* params,
                                 reshade::api::pipeline_layout layout) {
  try {
    if (const char* reason = CheckLayoutInput(param_count, params)) {
      // Nothing of it is read: the layout gets no record, as if it had never been initialised.
      log::Write(log::LogLevel::warning, "utils::pipeline_layout::OnInitPipelineLayout", "Ignoring ",
                 log::Handle(layout.handle), ": ", reason, ", count: ", param_count);
      return;
    }
    detail::RecordLayout(device, param_count, params, layout, true);
  } catch (...) {
    log::OutOfMemory("utils::pipeline_layout::OnInitPipelineLayout");
  }
}

inline void OnDestroyPipelineLayout(reshade::api::device*, reshade::api::pipeline_layout layout) {
  PipelineLayoutStore* store = GetStore();
  if (store == nullptr) return;
  detail::EraseLayout(*store, layout.handle);
}

// The records of the device's layouts go with it.
inline void OnDestroyDevice(reshade::api::device* device) {
  PipelineLayoutStore* store = GetStore();
  LayoutDeviceStore* devices = detail::layout_devices.store();
  if (store == nullptr || devices == nullptr) return;
  try {
    std::vector<std::uint64_t> layouts;
    const auto owner = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(device));
    for (std::size_t i = 0; i < LayoutDeviceMap::subcnt(); ++i) {
      devices->devices->with_submap(i, [&](const LayoutDeviceMap::EmbeddedSet& set) {
        for (const auto& kv : set) {
          if (kv.second == owner) layouts.push_back(kv.first);
        }
      });
    }
    for (std::uint64_t layout : layouts) detail::EraseLayout(*store, layout);
  } catch (...) {
    log::OutOfMemory("utils::pipeline_layout::OnDestroyDevice");
  }
}

inline void Use(std::uint32_t reason) {
  using reshade::addon_event;
  auto& registry = detail::registry;
  if (reason == os::PROCESS_ATTACH) {
    detail::layout_devices.OpenRegistry();
    if (registry.AttachInstance()) log::Message(log::LogLevel::info, "PipelineLayoutUtil attached.");
    registry.SetHandler<addon_event::init_pipeline_layout>(&OnInitPipelineLayout, true);
    registry.SetHandler<addon_event::destroy_pipeline_layout>(&OnDestroyPipelineLayout, true);
    registry.SetHandler<addon_event::destroy_device>(&OnDestroyDevice, true);
  } else if (reason == os::PROCESS_DETACH) {
    registry.WithdrawHandler<addon_event::init_pipeline_layout>(&OnInitPipelineLayout);
    registry.WithdrawHandler<addon_event::destroy_pipeline_layout>(&OnDestroyPipelineLayout);
    registry.WithdrawHandler<addon_event::destroy_device>(&OnDestroyDevice);
    registry.DetachInstance();
  }
}

}  // namespace brelmo::utils::pipeline_layout
