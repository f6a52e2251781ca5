// SPDX-License-Identifier: MIT
#pragma once
// The shared record of one pipeline layout: a self-contained copy of its parameters and the
// injection fields that the constant injection writes into it. Other add-ons read it, so its
// layout is binding.
#include <parallel_hashmap/phmap.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/reshade/api.h"
#include "platform/reshade/records.h"
#include "utils/cross_addon/process_heap_allocator.h"

namespace brelmo::utils::pipeline_layout {

template <typename T>
using SharedVector = std::vector<T, cross_addon::ProcessHeapAllocator<T>>;

// Where a view of (descriptor type, register, space) lives in an injection layout.
struct ViewBindingKey {
  std::uint32_t type = 0;
  std::uint32_t dx_register_index = 0;
  std::uint32_t dx_register_space = 0;
  friend constexpr bool operator==(const ViewBindingKey&, const ViewBindingKey&) = default;
};
static_assert(sizeof(ViewBindingKey) == 12);

struct ViewBindingLocation {
  std::uint32_t index = 0;  // parameter index, or set index on Vulkan
  std::uint32_t binding = 0;
};
static_assert(sizeof(ViewBindingLocation) == 8);

// Every add-on computes the same hash: the maps that use it are shared.
struct ViewBindingKeyHash {
  std::size_t operator()(const ViewBindingKey& key) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint32_t v : {key.type, key.dx_register_index, key.dx_register_space}) {
      h ^= v;
      h *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(h);
  }
};

using ViewBindingLocations =
    phmap::node_hash_map<ViewBindingKey, ViewBindingLocation, ViewBindingKeyHash, std::equal_to<ViewBindingKey>,
                         cross_addon::ProcessHeapAllocator<std::pair<const ViewBindingKey, ViewBindingLocation>>>;
static_assert(sizeof(ViewBindingLocations) == 48);

struct PipelineLayoutData {
  // Range pointers of table and push-with-ranges parameters point into the storages below, never
  // into the game's arrays.
  SharedVector<reshade::api::pipeline_layout_param> params;
  SharedVector<SharedVector<reshade::api::descriptor_range>> param_ranges;
  SharedVector<SharedVector<reshade::api::sampler_desc>> param_samplers;
  reshade::api::pipeline_layout layout = {};
  reshade::api::pipeline_layout injection_layout = {};
  reshade::api::pipeline_layout injection_layout_alt = {};
  std::int32_t injection_index = -1;
  std::int32_t cbv_index = -1;
  std::uint32_t injection_offset = 0;
  ViewBindingLocations view_binding_locations;
  std::uint8_t reserved = 0;
  SharedVector<SharedVector<reshade::api::descriptor_range_with_static_samplers>> param_ranges_with_samplers;
};
static_assert(sizeof(PipelineLayoutData) == 192);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(PipelineLayoutData, params) == 0 && offsetof(PipelineLayoutData, param_ranges) == 24 &&
              offsetof(PipelineLayoutData, param_samplers) == 48 && offsetof(PipelineLayoutData, layout) == 72 &&
              offsetof(PipelineLayoutData, injection_layout) == 80 &&
              offsetof(PipelineLayoutData, injection_layout_alt) == 88 &&
              offsetof(PipelineLayoutData, injection_index) == 96 && offsetof(PipelineLayoutData, cbv_index) == 100 &&
              offsetof(PipelineLayoutData, injection_offset) == 104 &&
              offsetof(PipelineLayoutData, view_binding_locations) == 112 &&
              offsetof(PipelineLayoutData, reserved) == 160 &&
              offsetof(PipelineLayoutData, param_ranges_with_samplers) == 168);
#pragma GCC diagnostic pop
static_assert(sizeof(std::pair<const std::uint64_t, PipelineLayoutData>) == 200);

}  // namespace brelmo::utils::pipeline_layout
