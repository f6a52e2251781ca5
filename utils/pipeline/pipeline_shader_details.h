// SPDX-License-Identifier: MIT
#pragma once
// The replacement state of one tracked pipeline, kept by utils::shader inside the pipeline's
// shared record. Other add-ons read and write it, so its layout is binding.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "platform/reshade/records.h"
#include "utils/cross_addon/process_heap_allocator.h"
#include "utils/cross_addon/shared_map.h"
#include "utils/pipeline_layout/pipeline_layout_data.h"

namespace brelmo::utils::pipeline {

template <typename T>
using SharedVector = std::vector<T, cross_addon::ProcessHeapAllocator<T>>;

// One hashed shader of a pipeline.
struct ShaderHashEntry {
  std::uint32_t subobject_index = 0;
  std::uint32_t crc32 = 0;  // of the code the game submitted
  std::uint32_t stage = 0;  // the pipeline_stage bit of the shader
  friend constexpr bool operator==(const ShaderHashEntry&, const ShaderHashEntry&) = default;
};
static_assert(sizeof(ShaderHashEntry) == 12);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(ShaderHashEntry, crc32) == 4 && offsetof(ShaderHashEntry, stage) == 8);
#pragma GCC diagnostic pop

// Subobjects whose data blocks are deep copies on the process heap (see subobject_clone.h).
using SubobjectClone = SharedVector<reshade::api::pipeline_subobject>;

using ViewBindingMap =
    std::unordered_map<pipeline_layout::ViewBindingKey, pipeline_layout::ViewBindingLocation,
                       pipeline_layout::ViewBindingKeyHash, std::equal_to<pipeline_layout::ViewBindingKey>,
                       cross_addon::ProcessHeapAllocator<
                           std::pair<const pipeline_layout::ViewBindingKey, pipeline_layout::ViewBindingLocation>>>;

inline constexpr std::size_t VIEW_BINDING_MAP_SLOT = 64;

struct PipelineShaderDetails {
  reshade::api::pipeline pipeline = {};
  reshade::api::device* device = nullptr;
  reshade::api::pipeline_layout layout = {};
  SubobjectClone subobject_clone;                    // only with PipelineUtil's clone_subobjects
  SharedVector<ShaderHashEntry> shader_hashes_copy;  // only with clone_subobjects
  reshade::api::pipeline replacement_pipeline = {};
  std::uint32_t replaced_stages = 0;  // pipeline_stage bits the replacement swaps
  bool built = false;                 // replacement decided: built, not needed, or swapped at creation
  alignas(8) std::uint8_t reserved_text[40] = {};
  bool destroyed = false;
  bool reserved_flag = false;  // never set; a record with it set counts as destroyed for replacement
  reshade::api::pipeline_layout injection_layout = {};
  reshade::api::pipeline_layout injection_layout_alt = {};
  std::int32_t injection_index = -1;
  std::int32_t cbv_index = -1;
  std::uint32_t injection_offset = 0;
  std::uint32_t injection_push_stages = +reshade::api::shader_stage::all;
  SharedVector<reshade::api::descriptor_table> injection_descriptor_tables;
  cross_addon::Padded<ViewBindingMap, VIEW_BINDING_MAP_SLOT> view_binding_locations;
  std::uint64_t destroy_count = 0;

  // The layout a replacement pipeline is created with.
  reshade::api::pipeline_layout CreationLayout() const {
    if (injection_layout.handle != 0) return injection_layout;
    if (injection_layout_alt.handle != 0) return injection_layout_alt;
    return layout;
  }
};
static_assert(sizeof(PipelineShaderDetails) == 264);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(PipelineShaderDetails, device) == 8 && offsetof(PipelineShaderDetails, layout) == 16 &&
              offsetof(PipelineShaderDetails, subobject_clone) == 24 &&
              offsetof(PipelineShaderDetails, shader_hashes_copy) == 48 &&
              offsetof(PipelineShaderDetails, replacement_pipeline) == 72 &&
              offsetof(PipelineShaderDetails, replaced_stages) == 80 && offsetof(PipelineShaderDetails, built) == 84 &&
              offsetof(PipelineShaderDetails, reserved_text) == 88 &&
              offsetof(PipelineShaderDetails, destroyed) == 128 &&
              offsetof(PipelineShaderDetails, reserved_flag) == 129 &&
              offsetof(PipelineShaderDetails, injection_layout) == 136 &&
              offsetof(PipelineShaderDetails, injection_layout_alt) == 144 &&
              offsetof(PipelineShaderDetails, injection_index) == 152 &&
              offsetof(PipelineShaderDetails, cbv_index) == 156 &&
              offsetof(PipelineShaderDetails, injection_offset) == 160 &&
              offsetof(PipelineShaderDetails, injection_push_stages) == 164 &&
              offsetof(PipelineShaderDetails, injection_descriptor_tables) == 168 &&
              offsetof(PipelineShaderDetails, view_binding_locations) == 192 &&
              offsetof(PipelineShaderDetails, destroy_count) == 256);
#pragma GCC diagnostic pop
// The record lives in memory shared between add-ons: the fields read and written through
// std::atomic_ref must need no more alignment than they have, and no lock of one module's own.
static_assert(std::atomic_ref<std::uint64_t>::required_alignment <= alignof(std::uint64_t) &&
              std::atomic_ref<std::uint32_t>::required_alignment <= alignof(std::uint32_t) &&
              std::atomic_ref<bool>::required_alignment <= alignof(bool));
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free &&
              std::atomic_ref<std::uint32_t>::is_always_lock_free && std::atomic_ref<bool>::is_always_lock_free);

// The replacement decision as draws read it without the record's lock. Writers keep
// their lock and publish with these: the pipeline and stages first, then `built`. Once built,
// the decision stays until the record is destroyed.
struct ReplacementDecision {
  bool built = false;
  reshade::api::pipeline pipeline = {};
  std::uint32_t replaced_stages = 0;
};
[[gnu::always_inline]] inline ReplacementDecision ReadReplacement(const PipelineShaderDetails& details) {
  ReplacementDecision decision;
  decision.built = std::atomic_ref<const bool>(details.built).load(std::memory_order_acquire);
  if (!decision.built) return decision;
  decision.pipeline.handle =
      std::atomic_ref<const std::uint64_t>(details.replacement_pipeline.handle).load(std::memory_order_relaxed);
  decision.replaced_stages =
      std::atomic_ref<const std::uint32_t>(details.replaced_stages).load(std::memory_order_relaxed);
  return decision;
}
inline void PublishReplacement(PipelineShaderDetails& details, reshade::api::pipeline pipeline,
                               std::uint32_t replaced_stages) {
  std::atomic_ref<std::uint64_t>(details.replacement_pipeline.handle).store(pipeline.handle, std::memory_order_relaxed);
  std::atomic_ref<std::uint32_t>(details.replaced_stages).store(replaced_stages, std::memory_order_relaxed);
  std::atomic_ref<bool>(details.built).store(true, std::memory_order_release);
}
inline bool IsDestroyed(const PipelineShaderDetails& details) {
  return std::atomic_ref<const bool>(details.destroyed).load(std::memory_order_acquire);
}

}  // namespace brelmo::utils::pipeline
