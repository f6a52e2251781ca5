// SPDX-License-Identifier: MIT
#pragma once
// The Direct3D 12 (and Vulkan) tracker's rules: fixed slots, valid bits and the push-constant
// pool. Calls that exceed a capacity are ignored and leave the earlier values in place.
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/reshade/records.h"
#include "utils/state/records.h"

namespace brelmo::utils::state {

// The shader stages each bind point serves.
inline constexpr std::uint32_t GRAPHICS_SHADER_STAGES = +reshade::api::shader_stage::all_graphics;
// Ray tracing shares the compute bind point, so a bind carrying either kind of stage bit reaches
// it. PushBindPoint compares against this whole mask.
inline constexpr std::uint32_t COMPUTE_SHADER_STAGES =
    StageBits(reshade::api::shader_stage::compute, reshade::api::shader_stage::all_ray_tracing);
inline constexpr std::uint32_t ALL_PIPELINE_STAGES = +reshade::api::pipeline_stage::all;

// Bytes of one descriptor of a push descriptor update; 0 for a type without a known size.
constexpr std::uint32_t DescriptorSize(reshade::api::descriptor_type type) {
  using enum reshade::api::descriptor_type;
  switch (type) {
    case sampler:
    case texture_shader_resource_view:
    case texture_unordered_access_view:
    case buffer_shader_resource_view:
    case buffer_unordered_access_view:
    case acceleration_structure: return 8;
    case sampler_with_resource_view: return 16;
    // These are read as a buffer_range: an 8-byte buffer handle, an offset and a size, 3 * 8 = 24.
    case constant_buffer:
    case shader_storage_buffer: return 24;
    default: return 0;
  }
}

// Descriptors of one push descriptor update that are kept.
inline constexpr std::uint32_t MAX_PUSH_DESCRIPTORS = 4096;

// Shifting a 32-bit value by 32 is undefined, hence the separate case. LowBits(3) is 0b111 and
// LowBits(0) is 0.
constexpr std::uint32_t LowBits(std::uint32_t count) { return count >= 32 ? ~0u : (1u << count) - 1; }

// The slot of a tracked dynamic state, or DYNAMIC_STATE_COUNT.
constexpr std::uint32_t DynamicStateSlot(reshade::api::dynamic_state state) {
  // The index in TRACKED_DYNAMIC_STATES is the slot number, so the table's order also fixes the
  // meaning of the value and valid-bit positions.
  for (std::uint32_t i = 0; i < DYNAMIC_STATE_COUNT; ++i) {
    if (TRACKED_DYNAMIC_STATES[i] == state) return i;
  }
  return DYNAMIC_STATE_COUNT;
}

// Render targets, viewports, scissors, dynamic states and buffers are the same on every tracker.
template <typename Tracker>
void BindRenderTargets(Tracker& t, std::uint32_t count, const reshade::api::resource_view* views,
                       reshade::api::resource_view depth_stencil) {
  if (count > MAX_RENDER_TARGETS) return;
  // A null array with a non-zero count unbinds the colour targets; the depth-stencil view is still
  // taken.
  if (views == nullptr) count = 0;
  for (std::uint32_t i = 0; i < count; ++i) t.render_targets.views[i] = views[i];
  // Entries of `views` at or past `count` keep old handles, so readers must stop at `count`.
  t.render_targets.count = count;
  t.render_targets.depth_stencil = depth_stencil;
}

template <typename Tracker>
void BeginRenderPass(Tracker& t, std::uint32_t count, const reshade::api::render_pass_render_target_desc* rts,
                     const reshade::api::render_pass_depth_stencil_desc* ds) {
  if (count > MAX_RENDER_TARGETS) return;
  // Only the outermost begin records targets. Two nested begins take the depth 0 -> 1 -> 2, and
  // the second returns here with the outer pass's targets intact.
  if (t.render_targets.render_pass_depth++ != 0) return;
  if (rts == nullptr) count = 0;
  for (std::uint32_t i = 0; i < count; ++i) t.render_targets.views[i] = rts[i].view;
  t.render_targets.count = count;
  t.render_targets.depth_stencil = ds != nullptr ? ds->view : reshade::api::resource_view{};
}

template <typename Tracker>
void EndRenderPass(Tracker& t) {
  // Without this, an unmatched end would wrap the unsigned depth to its maximum, and later begins
  // would be taken for nested ones.
  if (t.render_targets.render_pass_depth == 0) return;
  // Closing the outermost pass leaves nothing bound; targets set before the pass are not restored.
  if (--t.render_targets.render_pass_depth == 0) {
    t.render_targets.count = 0;
    t.render_targets.depth_stencil = {};
  }
}

template <typename Tracker>
void BindPipelineStates(Tracker& t, std::uint32_t count, const reshade::api::dynamic_state* states,
                        const std::uint32_t* values) {
  if (states == nullptr || values == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t slot = DynamicStateSlot(states[i]);
    // States without a slot are skipped one by one, so the tracked ones in the same call still
    // land.
    if (slot == DYNAMIC_STATE_COUNT) continue;
    t.dynamic_states.values[slot] = values[i];
    t.dynamic_states.valid |= 1u << slot;
  }
}

// Viewports and scissors: only a full bind from slot 0 is kept; slots past it become invalid.
template <typename Slots, typename Item>
void BindFromFirstSlot(Slots& slots, std::uint32_t first, std::uint32_t count, const Item* items) {
  // A count of 0 is accepted even with null items and invalidates every slot.
  if (first != 0 || count > MAX_VIEWPORTS || (count > 0 && items == nullptr)) return;
  for (std::uint32_t i = 0; i < count; ++i) slots.items[i] = items[i];
  // The mask is replaced, not merged: binding 2 items after 5 gives 0b11, and items 2 to 4 stay in
  // memory but no longer count.
  slots.valid = LowBits(count);
}

template <typename Tracker>
void BindVertexBuffers(Tracker& t, std::uint32_t first, std::uint32_t count, const reshade::api::resource* buffers,
                       const std::uint64_t* offsets, const std::uint32_t* strides) {
  // The sum is taken in 64 bits because first 1 with count 0xFFFFFFFF would wrap to 0 in 32 and
  // pass. A range that does not fit is dropped whole, not clipped.
  if (count == 0 || buffers == nullptr || offsets == nullptr || first > MAX_VERTEX_BUFFERS ||
      std::uint64_t{first} + count > MAX_VERTEX_BUFFERS) {
    return;
  }
  auto& vb = t.vertex_buffers;
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t i = first + j;
    VertexBufferSlot& slot = vb.slots[i];
    const bool was_valid = (vb.valid >> i) & 1u;
    // Without strides a valid slot keeps its own. An invalid slot must start from 0, since a reset
    // clears only the valid bits and leaves the old stride in memory.
    slot.stride = strides != nullptr ? strides[j] : (was_valid ? slot.stride : 0);
    slot.buffer = buffers[j];
    slot.offset = offsets[j];
    // The bit means that the slot was set, not that a buffer is there: a zero handle marks it too.
    vb.valid |= 1u << i;
  }
}

template <typename Tracker>
void BindIndexBuffer(Tracker& t, reshade::api::resource buffer, std::uint64_t offset, std::uint32_t index_size) {
  t.index_buffer.buffer = buffer;
  t.index_buffer.offset = offset;
  t.index_buffer.index_size = index_size;
}

// ---------------------------------------------------------------------------------------------
// Fixed-slot bind points.

inline void EmptyPushConstantPool(PushConstantPool& pool) {
  // Values, params and successors stay as they were. That holds because a parameter's entry is
  // read only when its `present` bit is set, and slots are handed out again from 0.
  pool.valid = 0;
  pool.present = 0;
  pool.used = 0;
}

// The slots are rewritten, not just marked invalid, so that a reader that ignores `root_valid`
// still sees the empty value.
inline void ClearRootDescriptors(BindPointState& bp) {
  for (RootDescriptorSlot& slot : bp.root_descriptors) slot = EMPTY_ROOT_DESCRIPTOR;
  bp.root_valid = 0;
}

// What a new layout makes stale: tables, root descriptors, push descriptors, push constants.
inline void ForgetLayoutState(BindPointState& bp) {
  // Table handles stay in the array; the cleared mask alone makes them stale.
  bp.table_valid = 0;
  bp.table_layout = {};
  ClearRootDescriptors(bp);
  bp.push_descriptor_updates.clear();
  EmptyPushConstantPool(bp.push_constants);
}

// Binding the same layout again keeps all state; a different one, including the zero handle,
// clears it. A mask covering both bind points updates each independently.
inline void ApplyLayoutChange(ExplicitTracker& t, std::uint32_t stages, reshade::api::pipeline_layout layout) {
  if ((stages & GRAPHICS_SHADER_STAGES) != 0 && t.bind_points[GRAPHICS].layout != layout) {
    t.bind_points[GRAPHICS].layout = layout;
    ForgetLayoutState(t.bind_points[GRAPHICS]);
  }
  if ((stages & COMPUTE_SHADER_STAGES) != 0 && t.bind_points[COMPUTE].layout != layout) {
    t.bind_points[COMPUTE].layout = layout;
    ForgetLayoutState(t.bind_points[COMPUTE]);
  }
}

// Pushes are recorded only for the exact all-graphics or all-compute stage masks.
inline BindPointState* PushBindPoint(ExplicitTracker& t, std::uint32_t stages) {
  if (stages == GRAPHICS_SHADER_STAGES) return &t.bind_points[GRAPHICS];
  if (stages == COMPUTE_SHADER_STAGES) return &t.bind_points[COMPUTE];
  return nullptr;
}

// The empty root descriptor is not all zero bits, as its size is WHOLE_BUFFER, so it has to be
// written out. No other member is touched here.
inline void InitExplicitTracker(ExplicitTracker& t) {
  for (BindPointState& bp : t.bind_points) ClearRootDescriptors(bp);
}

// The empty state of a new record, without freeing it; both tracker kinds share these members.
template <typename Tracker>
void ResetTrackedState(Tracker& t) {
  t.render_targets.count = 0;
  t.render_targets.depth_stencil = {};
  t.render_targets.render_pass_depth = 0;
  t.index_buffer = {};
  t.vertex_buffers.valid = 0;
  t.viewports.valid = 0;
  t.scissors.valid = 0;
  t.dynamic_states.valid = 0;
  for (auto& bp : t.bind_points) {
    bp.layout = {};
    // Called directly and not through ApplyLayoutChange, which would skip a bind point whose
    // layout already compares equal.
    ForgetLayoutState(bp);
  }
  t.pipeline_valid = 0;
  t.bind_serial = 0;
}

inline void ResetExplicitTracker(ExplicitTracker& t) { ResetTrackedState(t); }

[[gnu::always_inline]] inline void BindPipeline(ExplicitTracker& t, std::uint32_t stages,
                                                reshade::api::pipeline pipeline, std::uint8_t kind) {
  // A null pipeline for all stages unbinds everything and restarts the serials. A null pipeline
  // with any other mask goes on as an ordinary bind.
  if (stages == ALL_PIPELINE_STAGES && pipeline.handle == 0) {
    t.pipeline_valid = 0;
    t.bind_serial = 0;
    return;
  }
  // The serial advances before the kind is checked, so a bind of unknown kind uses up a number
  // without filling a slot.
  const std::uint64_t serial = ++t.bind_serial;
  if (kind < 1 || kind > 3) return;
  const std::uint32_t slot = kind - 1u;  // graphics, compute, ray tracing
  // Whole words: the aggregate's zeroing came out as a `rep stos` once this is inlined.
  static_assert(std::endian::native == std::endian::little);
  BoundPipelineSlot& bound = t.pipelines[slot];
  // For example, stages 0x10 with kind 2 gives 0x0000000200000010: in little-endian order the low
  // four bytes land on `stages`, the fifth on `kind` and the last three zero `reserved`. The
  // offset assertions beside BoundPipelineSlot hold this layout in place.
  const std::uint64_t head = stages | std::uint64_t{kind} << 32;  // stages, kind, reserved 0
  std::memcpy(static_cast<void*>(&bound), &head, sizeof(head));
  bound.pipeline = pipeline;
  bound.serial = serial;
  t.pipeline_valid |= 1u << slot;
}

inline void BindDescriptorTables(ExplicitTracker& t, std::uint32_t stages, reshade::api::pipeline_layout layout,
                                 std::uint32_t first, std::uint32_t count, const reshade::api::descriptor_table* tables,
                                 bool record_tables) {
  // Checked before the layout is applied, so a call out of range changes nothing at all.
  if (first > MAX_LAYOUT_PARAMS || std::uint64_t{first} + count > MAX_LAYOUT_PARAMS) return;
  ApplyLayoutChange(t, stages, layout);
  // The layout change has already taken effect here, so stale state is forgotten even when the
  // tables themselves are not recorded.
  if (!record_tables) return;
  auto record = [&](BindPointState& bp) {
    if (bp.table_layout != layout) bp.table_valid = 0;
    bp.table_layout = layout;
    // With null tables the layout is noted, but no slot becomes valid.
    if (layout.handle == 0 || tables == nullptr) return;
    for (std::uint32_t i = 0; i < count; ++i) {
      bp.tables[first + i] = tables[i];
      // The one must be 64 bits wide, as slots run up to 63.
      bp.table_valid |= std::uint64_t{1} << (first + i);
    }
  };
  if ((stages & GRAPHICS_SHADER_STAGES) != 0) record(t.bind_points[GRAPHICS]);
  if ((stages & COMPUTE_SHADER_STAGES) != 0) record(t.bind_points[COMPUTE]);
}

// Stores `count` values at offset `first` of a parameter's constants. A parameter takes pool
// slots in the order it grows; its slots stay adjacent while nothing else took one in between.
inline void StorePushConstants(PushConstantPool& pool, std::uint32_t param, std::uint32_t first, std::uint32_t count,
                               const std::uint32_t* values) {
  if (param >= MAX_LAYOUT_PARAMS || first > PUSH_CONSTANT_POOL_SIZE || count == 0 ||
      std::uint64_t{first} + count > PUSH_CONSTANT_POOL_SIZE || values == nullptr) {
    return;
  }
  const std::uint64_t param_bit = std::uint64_t{1} << param;
  const bool present = (pool.present & param_bit) != 0;
  PushConstantParam& p = pool.params[param];
  // The entry of an absent parameter may be left over from before the pool was emptied, so its
  // size is not read.
  const std::uint32_t current = present ? p.size : 0;
  const std::uint32_t new_size = first + count;
  // Only growth takes slots: with 4 values stored, a push of 4 at offset 2 ends at 6 and needs 2
  // more. A push inside the current size needs none.
  const std::uint32_t needed = new_size > current ? new_size - current : 0;
  // A push that does not fit is dropped before anything is modified, so it is never stored in
  // part.
  if (PUSH_CONSTANT_POOL_SIZE - pool.used < needed) return;

  if (needed != 0) {
    const std::uint32_t start = pool.used;
    // Chains the new slots to each other: start 10 with 3 needed sets next[10] = 11 and next[11] =
    // 12. The last one gets a successor only if the parameter grows again.
    for (std::uint32_t i = start; i + 1 < start + needed; ++i) pool.next[i] = static_cast<std::uint8_t>(i + 1);
    if (!present) {
      // A first push at a non-zero offset also takes the slots below it. Offset 2 with 2 values
      // takes 4 slots, and only the upper two become valid.
      p = PushConstantParam{static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start + needed - 1),
                            static_cast<std::uint8_t>(new_size), static_cast<std::uint8_t>(needed)};
      pool.present |= param_bit;
    } else {
      // The run from the first slot only grows when it still covers every slot of the parameter:
      // otherwise another parameter's slots lie inside it.
      const bool adjacent_tail = p.last_slot + 1u == start && p.capacity == p.size;
      // Say A holds slots 0 to 3 and B 4 to 5. When A grows by 2 it gets 6 and 7, next[3] becomes
      // 6, and A's size is 6 while its capacity stays 4.
      pool.next[p.last_slot] = static_cast<std::uint8_t>(start);
      p.last_slot = static_cast<std::uint8_t>(start + needed - 1);
      if (adjacent_tail) p.capacity = static_cast<std::uint8_t>(p.capacity + needed);
      p.size = static_cast<std::uint8_t>(new_size);
    }
    pool.used += needed;
  }

  // The push ends inside the adjacent run, so its slots can be addressed directly without
  // following the chain.
  if (new_size <= p.capacity) {
    std::memcpy(&pool.values[p.first_slot + first], values, count * sizeof(std::uint32_t));
    // A shift by 64 is undefined, hence the full mask for 64 values, which can only start at slot
    // 0. With first_slot 6, offset 1 and 2 values, the mask is 0b11 << 7, which marks slots 7 and
    // 8.
    pool.valid |= (count >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << count) - 1)) << (p.first_slot + first);
    return;
  }
  std::uint32_t slot = p.first_slot;
  // For A above, a push of 2 values at offset 3 walks 0, 1, 2, 3, writes slot 3, then follows
  // next[3] and writes slot 6.
  for (std::uint32_t i = 0; i < first; ++i) slot = pool.next[slot];
  for (std::uint32_t i = 0; i < count; ++i) {
    pool.values[slot] = values[i];
    pool.valid |= std::uint64_t{1} << slot;
    // Not followed after the final value, because the parameter's last slot has no successor of
    // its own.
    if (i + 1 < count) slot = pool.next[slot];
  }
}

inline void PushConstants(ExplicitTracker& t, std::uint32_t stages, reshade::api::pipeline_layout layout,
                          std::uint32_t param, std::uint32_t first, std::uint32_t count, const void* values) {
  // Runs before the push is filtered, so a push whose stage mask is not recorded still makes the
  // old layout's state stale.
  ApplyLayoutChange(t, stages, layout);
  if (layout.handle == 0) return;
  BindPointState* bp = PushBindPoint(t, stages);
  if (bp == nullptr) return;
  StorePushConstants(bp->push_constants, param, first, count, static_cast<const std::uint32_t*>(values));
}

// Replaces the stored general update of `param` (may allocate: general push descriptors are
// kept in a growable list).
template <typename Updates>
void StoreGeneralUpdate(Updates& updates, std::uint32_t param, const reshade::api::descriptor_table_update& update) {
  const std::size_t bytes = std::size_t{update.count} * DescriptorSize(update.type);
  PushDescriptorUpdate* stored = nullptr;
  for (PushDescriptorUpdate& u : updates) {
    if (u.layout_param == param) stored = &u;
  }
  // There is at most one entry per parameter; both the search above and DropGeneralUpdate rely on
  // it.
  if (stored == nullptr) stored = &updates.emplace_back();
  stored->layout_param = param;
  stored->binding = update.binding;
  stored->array_offset = update.array_offset;
  stored->count = update.count;
  stored->type = update.type;
  const auto* first = static_cast<const std::uint8_t*>(update.descriptors);
  // The descriptors are copied by value, so the caller's array need not outlive the call. Three
  // 8-byte views store 24 bytes.
  stored->descriptors.assign(first, first + bytes);
}

template <typename Updates>
void DropGeneralUpdate(Updates& updates, std::uint32_t param) {
  for (auto it = updates.begin(); it != updates.end(); ++it) {
    if (it->layout_param == param) {
      updates.erase(it);
      // Stops at once: the erase invalidates `it`, and no second entry can match.
      return;
    }
  }
}

constexpr bool IsValidPushDescriptorUpdate(const reshade::api::descriptor_table_update& update) {
  return update.descriptors != nullptr && update.count != 0 && DescriptorSize(update.type) != 0;
}

inline void PushDescriptors(ExplicitTracker& t, std::uint32_t stages, reshade::api::pipeline_layout layout,
                            std::uint32_t param, const reshade::api::descriptor_table_update& update) {
  using reshade::api::descriptor_type;
  if (!IsValidPushDescriptorUpdate(update)) return;
  // A parameter no root signature has, or more descriptors than any set holds: each would be
  // one more stored update, searched at every push.
  if (param >= MAX_LAYOUT_PARAMS || update.count > MAX_PUSH_DESCRIPTORS) return;
  // The update was validated first, so a rejected one leaves the layout and its state alone,
  // unlike in PushConstants.
  ApplyLayoutChange(t, stages, layout);
  if (layout.handle == 0) return;
  BindPointState* bp = PushBindPoint(t, stages);
  if (bp == nullptr) return;
  const bool root_type = update.type == descriptor_type::buffer_shader_resource_view ||
                         update.type == descriptor_type::buffer_unordered_access_view ||
                         update.type == descriptor_type::constant_buffer ||
                         update.type == descriptor_type::acceleration_structure;
  // Only a single descriptor at the very start of the parameter fits a root slot; other shapes go
  // to the general list.
  if (update.count == 1 && update.binding == 0 && update.array_offset == 0 && root_type && param < MAX_LAYOUT_PARAMS) {
    // Starting from the empty value leaves the unused half defined: no view for a constant buffer,
    // and no buffer with a WHOLE_BUFFER size for a view.
    RootDescriptorSlot slot = EMPTY_ROOT_DESCRIPTOR;
    slot.type = update.type;
    if (update.type == descriptor_type::constant_buffer) {
      const auto& range = *static_cast<const reshade::api::buffer_range*>(update.descriptors);
      slot.buffer = range.buffer;
      slot.offset = range.offset;
      slot.size = range.size;
    } else {
      slot.view = *static_cast<const reshade::api::resource_view*>(update.descriptors);
    }
    bp->root_descriptors[param] = slot;
    bp->root_valid |= std::uint64_t{1} << param;
    // A parameter lives in one store at a time. The newest push wins, so the other store's entry
    // is removed here and, for general updates, below.
    DropGeneralUpdate(bp->push_descriptor_updates, param);
    return;
  }
  StoreGeneralUpdate(bp->push_descriptor_updates, param, update);
  if (param < MAX_LAYOUT_PARAMS) {
    bp->root_valid &= ~(std::uint64_t{1} << param);
    bp->root_descriptors[param] = EMPTY_ROOT_DESCRIPTOR;
  }
}

// The graphics slot serves every graphics shader stage, the compute slot compute; anything
// else (ray tracing, combined masks) has no single answer.
constexpr std::uint32_t ExplicitPipelineSlot(std::uint32_t stage) {
  using enum reshade::api::pipeline_stage;
  // Compares the whole mask, so two stage bits together match no case even when both belong to
  // graphics.
  switch (static_cast<reshade::api::pipeline_stage>(stage)) {
    case compute_shader: return COMPUTE_PIPELINE;
    case vertex_shader:
    case hull_shader:
    case domain_shader:
    case geometry_shader:
    case pixel_shader:
    case amplification_shader:
    case mesh_shader: return GRAPHICS_PIPELINE;
    // One past RAY_TRACING_PIPELINE, which FindBoundPipeline turns into null.
    default: return 3;
  }
}

inline const BoundPipelineSlot* FindBoundPipeline(const ExplicitTracker& t, std::uint32_t stage) {
  const std::uint32_t slot = ExplicitPipelineSlot(stage);
  // The range test must come first, as it guards both the shift and the array index.
  if (slot > RAY_TRACING_PIPELINE || ((t.pipeline_valid >> slot) & 1u) == 0) return nullptr;
  // Points into the tracker, so a later bind to the same slot changes what the caller sees. The
  // slot may hold a null pipeline.
  return &t.pipelines[slot];
}

}  // namespace brelmo::utils::state
