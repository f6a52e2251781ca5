// SPDX-License-Identifier: MIT
#pragma once
// The per-stage trackers of Direct3D 9, 10, 11 and OpenGL: one bound-pipeline slot per stage and
// growable containers for layouts, tables and pushes.
#include <cstdint>

#include "platform/reshade/api.h"
#include "utils/pipeline_layout/pipeline_layout.h"
#include "utils/state/explicit_tracker.h"
#include "utils/state/records.h"

namespace brelmo::utils::state {

// Keeps the state bound on APIs that bind shaders stage by stage. BindPipeline writes and
// FindBoundPipeline reads the same slots, both through StageSlotsOf, so a stage without a slot on
// the API is neither stored nor found. Tables and pushes share the graphics and compute bind
// points: their functions first run ApplyLayoutChange, which empties a bind point whose layout
// changes, and store only afterwards. The containers grow on demand, so storing can throw.
inline constexpr std::uint32_t STREAM_OUTPUT_STAGE = +reshade::api::pipeline_stage::stream_output;
inline constexpr std::uint32_t GEOMETRY_STAGE = +reshade::api::pipeline_stage::geometry_shader;

// The stage bits that have a slot on an API; stream output shares the geometry slot where the
// API has one for it.
struct StageSlotMap {
  std::uint32_t stages;
  bool stream_output_is_geometry;
};

constexpr StageSlotMap StageSlotsOf(reshade::api::device_api api) {
  using enum reshade::api::pipeline_stage;
  switch (api) {
    case reshade::api::device_api::d3d9: return {StageBits(vertex_shader, pixel_shader, input_assembler), false};
    case reshade::api::device_api::d3d10:
      return {StageBits(vertex_shader, geometry_shader, pixel_shader, input_assembler, rasterizer, depth_stencil,
                        output_merger),
              true};
    case reshade::api::device_api::d3d11: return {StageBits(all_graphics, compute_shader), true};
    case reshade::api::device_api::opengl: return {StageBits(all_graphics, compute_shader), false};
    default: return {0, false};
  }
}

// Compares for equality, so a mask of several bits matches no slot. The result is then
// STAGE_SLOT_COUNT, one past the last index, and must be tested before it is used.
constexpr std::uint32_t StageSlotIndex(std::uint32_t stage_bit) {
  for (std::uint32_t i = 0; i < STAGE_SLOT_COUNT; ++i) {
    if (STAGE_SLOT_BITS[i] == stage_bit) return i;
  }
  return STAGE_SLOT_COUNT;
}

inline void BindPipeline(StageTracker& t, reshade::api::device_api api, std::uint32_t stages,
                         reshade::api::pipeline pipeline, std::uint8_t kind) {
  // Unbinding everything only clears the valid bits: the old slots keep their contents but are no
  // longer found, and the next bind has serial 1 again. A null pipeline for fewer stages goes on
  // below and is stored as a valid slot with handle 0.
  if (stages == ALL_PIPELINE_STAGES && pipeline.handle == 0) {
    t.pipeline_valid = 0;
    t.bind_serial = 0;
    return;
  }
  const std::uint64_t serial = ++t.bind_serial;
  const StageSlotMap map = StageSlotsOf(api);
  std::uint32_t bits = stages;
  // Must come before the mask: the Direct3D 10 stages lack the stream output bit, so a bind of
  // that bit alone becomes both bits here and geometry only after the next line.
  if (map.stream_output_is_geometry && (bits & STREAM_OUTPUT_STAGE) != 0) bits |= GEOMETRY_STAGE;
  bits &= map.stages;
  for (std::uint32_t i = 0; i < STAGE_SLOT_COUNT; ++i) {
    if ((bits & STAGE_SLOT_BITS[i]) == 0) continue;
    // The slot keeps the mask as passed, not the trimmed one; all slots of one bind share its
    // serial.
    t.pipelines[i] = BoundPipelineSlot{stages, kind, {}, pipeline, serial};
    t.pipeline_valid |= 1u << i;
  }
}

// The result points into the tracker, so a later bind can overwrite it; copy the slot to keep it.
inline const BoundPipelineSlot* FindBoundPipeline(const StageTracker& t, reshade::api::device_api api,
                                                  std::uint32_t stage) {
  const StageSlotMap map = StageSlotsOf(api);
  if (map.stream_output_is_geometry && stage == STREAM_OUTPUT_STAGE) stage = GEOMETRY_STAGE;
  if ((stage & map.stages) == 0) return nullptr;
  const std::uint32_t slot = StageSlotIndex(stage);  // single bits only
  if (slot == STAGE_SLOT_COUNT || ((t.pipeline_valid >> slot) & 1u) == 0) return nullptr;
  return &t.pipelines[slot];
}

inline void ForgetLayoutState(GrowableBindPoint& bp) {
  bp.table_layout = {};
  bp.tables.clear();
  bp.push_constants.clear();
  bp.push_descriptor_updates.clear();
}

// Each bind point is judged by itself: a mask with graphics and compute bits may empty one and
// keep the other. Going to the null layout is a change too.
inline void ApplyLayoutChange(StageTracker& t, std::uint32_t stages, reshade::api::pipeline_layout layout) {
  if ((stages & GRAPHICS_SHADER_STAGES) != 0 && t.bind_points[GRAPHICS].layout != layout) {
    t.bind_points[GRAPHICS].layout = layout;
    ForgetLayoutState(t.bind_points[GRAPHICS]);
  }
  if ((stages & COMPUTE_SHADER_STAGES) != 0 && t.bind_points[COMPUTE].layout != layout) {
    t.bind_points[COMPUTE].layout = layout;
    ForgetLayoutState(t.bind_points[COMPUTE]);
  }
}

// These APIs push per stage: any graphics bit goes to the graphics bind point.
inline GrowableBindPoint* PushBindPoint(StageTracker& t, std::uint32_t stages) {
  if ((stages & GRAPHICS_SHADER_STAGES) != 0) return &t.bind_points[GRAPHICS];
  if ((stages & COMPUTE_SHADER_STAGES) != 0) return &t.bind_points[COMPUTE];
  return nullptr;
}

inline void ResetStageTracker(StageTracker& t) { ResetTrackedState(t); }

inline void BindDescriptorTables(StageTracker& t, std::uint32_t stages, reshade::api::pipeline_layout layout,
                                 std::uint32_t first, std::uint32_t count, const reshade::api::descriptor_table* tables,
                                 bool record_tables) {
  ApplyLayoutChange(t, stages, layout);
  if (!record_tables) return;
  auto record = [&](GrowableBindPoint& bp) {
    if (bp.table_layout != layout) bp.tables.clear();
    bp.table_layout = layout;
    if (layout.handle == 0 || tables == nullptr || count == 0) return;
    // With first 3 and count 2 an empty list grows to 5 entries and the new tables land in 3 and
    // 4. A shorter bind later never shrinks the list.
    if (bp.tables.size() < std::size_t{first} + count) bp.tables.resize(std::size_t{first} + count);
    for (std::uint32_t i = 0; i < count; ++i) bp.tables[first + i] = tables[i];
  };
  if ((stages & GRAPHICS_SHADER_STAGES) != 0) record(t.bind_points[GRAPHICS]);
  if ((stages & COMPUTE_SHADER_STAGES) != 0) record(t.bind_points[COMPUTE]);
}

// Limits first + count, not count alone: first 16380 with count 4 still fits, count 5 is dropped.
// The sum is taken in 64 bits so that a huge first cannot wrap below the limit.
inline constexpr std::uint64_t MAX_EMULATED_PUSH_CONSTANTS = 16384;

inline void PushConstants(StageTracker& t, std::uint32_t stages, reshade::api::pipeline_layout layout,
                          std::uint32_t param, std::uint32_t first, std::uint32_t count, const void* values) {
  ApplyLayoutChange(t, stages, layout);
  GrowableBindPoint* bp = layout.handle != 0 ? PushBindPoint(t, stages) : nullptr;
  if (bp == nullptr || count == 0 || values == nullptr) return;
  // Past the largest constant buffer (4096 vectors of four values): the game's error, not kept.
  if (std::uint64_t{first} + count > MAX_EMULATED_PUSH_CONSTANTS) return;
  PushConstantValues* stored = nullptr;
  for (PushConstantValues& v : bp->push_constants) {
    if (v.layout_param == param) stored = &v;
  }
  if (stored == nullptr) {
    stored = &bp->push_constants.emplace_back();
    stored->layout_param = param;
  }
  // A push changes only its own range: after values 0 to 3, a push with first 4 and count 2 grows
  // the list to 6 and keeps the first four.
  if (stored->values.size() < std::size_t{first} + count) stored->values.resize(std::size_t{first} + count);
  const auto* words = static_cast<const std::uint32_t*>(values);
  for (std::uint32_t i = 0; i < count; ++i) stored->values[first + i] = words[i];
}

// Emulated push descriptors address a parameter of the layout; an update for a parameter the
// layout does not have is dropped.
inline void PushDescriptors(StageTracker& t, std::uint32_t stages, reshade::api::pipeline_layout layout,
                            std::uint32_t param, const reshade::api::descriptor_table_update& update) {
  // Tested before the layout is applied, so a rejected update leaves the bind point as it was.
  // PushConstants differs: it takes the new layout even when it drops the values.
  if (!IsValidPushDescriptorUpdate(update) || update.count > MAX_PUSH_DESCRIPTORS) return;
  ApplyLayoutChange(t, stages, layout);
  GrowableBindPoint* bp = layout.handle != 0 ? PushBindPoint(t, stages) : nullptr;
  if (bp == nullptr) return;
  const pipeline_layout::PipelineLayoutData* data = pipeline_layout::GetPipelineLayout(layout);
  if (data == nullptr || param >= data->params.size()) return;
  StoreGeneralUpdate(bp->push_descriptor_updates, param, update);
}

}  // namespace brelmo::utils::state
