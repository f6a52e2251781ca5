// SPDX-License-Identifier: MIT
#pragma once
// The shared record of one pipeline: device, layout, kind, the CRC-32 of each of its shaders as
// the game submitted them, and the replacement state of utils::shader. Other add-ons read it,
// so its layout is binding.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "platform/reshade/records.h"
#include "utils/pipeline/pipeline_shader_details.h"

namespace brelmo::utils::pipeline {

// Kinds of pipelines and of binds.
enum PipelineKind : std::uint8_t {
  KIND_UNKNOWN = 0,  // or mixed
  KIND_GRAPHICS = 1,
  KIND_COMPUTE = 2,
  KIND_RAY_TRACING = 3,
};

// The fixed order of PipelineDetails::shader_index_by_stage.
inline constexpr std::uint32_t STAGE_TABLE[] = {
    +reshade::api::pipeline_stage::vertex_shader,        +reshade::api::pipeline_stage::hull_shader,
    +reshade::api::pipeline_stage::domain_shader,        +reshade::api::pipeline_stage::geometry_shader,
    +reshade::api::pipeline_stage::pixel_shader,         +reshade::api::pipeline_stage::compute_shader,
    +reshade::api::pipeline_stage::amplification_shader, +reshade::api::pipeline_stage::mesh_shader,
};
inline constexpr std::size_t STAGE_COUNT = sizeof(STAGE_TABLE) / sizeof(STAGE_TABLE[0]);

// Position of a stage bit in STAGE_TABLE, or -1.
inline constexpr int StageSlot(std::uint32_t stage) {
  for (std::size_t i = 0; i < STAGE_COUNT; ++i) {
    if (STAGE_TABLE[i] == stage) return static_cast<int>(i);
  }
  return -1;
}

// The pipeline_stage bit of a hashed shader subobject type, 0 for types that are not hashed.
inline constexpr std::uint32_t HashedShaderStage(reshade::api::pipeline_subobject_type type) {
  using T = reshade::api::pipeline_subobject_type;
  switch (type) {
    case T::vertex_shader: return +reshade::api::pipeline_stage::vertex_shader;
    case T::hull_shader: return +reshade::api::pipeline_stage::hull_shader;
    case T::domain_shader: return +reshade::api::pipeline_stage::domain_shader;
    case T::geometry_shader: return +reshade::api::pipeline_stage::geometry_shader;
    case T::pixel_shader: return +reshade::api::pipeline_stage::pixel_shader;
    case T::compute_shader: return +reshade::api::pipeline_stage::compute_shader;
    case T::amplification_shader: return +reshade::api::pipeline_stage::amplification_shader;
    case T::mesh_shader: return +reshade::api::pipeline_stage::mesh_shader;
    default: return 0;
  }
}

// The kind a subobject type speaks for; KIND_UNKNOWN for types that do not count.
inline constexpr std::uint8_t SubobjectKind(reshade::api::pipeline_subobject_type type) {
  const auto t = static_cast<std::uint32_t>(type);
  if ((t >= 1 && t <= 5) || (t >= 7 && t <= 17) || (t >= 19 && t <= 21)) return KIND_GRAPHICS;
  if (t == 6) return KIND_COMPUTE;
  if (t >= 22 && t <= 29) return KIND_RAY_TRACING;
  return KIND_UNKNOWN;
}

// The first classified subobject sets the kind; one of another class makes it unknown.
inline std::uint8_t PipelineKindOf(std::uint32_t count, const reshade::api::pipeline_subobject* subobjects) {
  std::uint8_t kind = KIND_UNKNOWN;
  for (std::uint32_t i = 0; subobjects != nullptr && i < count; ++i) {
    const std::uint8_t k = SubobjectKind(subobjects[i].type);
    if (k == KIND_UNKNOWN) continue;
    if (kind == KIND_UNKNOWN) {
      kind = k;
    } else if (kind != k) {
      return KIND_UNKNOWN;
    }
  }
  return kind;
}

inline constexpr std::uint32_t GRAPHICS_STAGE_BITS = 0x1807fe;

// The kind of a bind from its stage bits, for every value but `all` (0x7fffffff), whose kind is
// the pipeline record's.
inline constexpr std::uint8_t BindKindOf(std::uint32_t stages) {
  if ((stages & +reshade::api::pipeline_stage::ray_tracing_shader) != 0) return KIND_RAY_TRACING;
  if ((stages & +reshade::api::pipeline_stage::compute_shader) != 0) return KIND_COMPUTE;
  if ((stages & GRAPHICS_STAGE_BITS) != 0) return KIND_GRAPHICS;
  return KIND_UNKNOWN;
}

struct PipelineDetails {
  reshade::api::pipeline pipeline = {};  // equal to the key
  reshade::api::device* device = nullptr;
  reshade::api::pipeline_layout layout = {};
  std::uint8_t kind = KIND_UNKNOWN;
  SharedVector<ShaderHashEntry> shader_hashes;     // in subobject order
  SharedVector<std::uint32_t> replaced_at_create;  // subobject indices swapped by a create callback
  PipelineShaderDetails shader_details;
  std::uint64_t serial = 0;
  std::optional<std::uint64_t> shader_index_by_stage[STAGE_COUNT];  // positions in shader_hashes
  bool stage_index_built = false;

  // The hash entry of the shader for a stage bit, or null.
  const ShaderHashEntry* ShaderForStage(std::uint32_t stage) const {
    const int slot = StageSlot(stage);
    if (slot < 0 || !shader_index_by_stage[slot].has_value()) return nullptr;
    const std::uint64_t i = *shader_index_by_stage[slot];
    return i < shader_hashes.size() ? &shader_hashes[i] : nullptr;
  }
};
static_assert(sizeof(std::optional<std::uint64_t>) == 16);
static_assert(sizeof(PipelineDetails) == 488);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(PipelineDetails, device) == 8 && offsetof(PipelineDetails, layout) == 16 &&
              offsetof(PipelineDetails, kind) == 24 && offsetof(PipelineDetails, shader_hashes) == 32 &&
              offsetof(PipelineDetails, replaced_at_create) == 56 && offsetof(PipelineDetails, shader_details) == 80 &&
              offsetof(PipelineDetails, serial) == 344 && offsetof(PipelineDetails, shader_index_by_stage) == 352 &&
              offsetof(PipelineDetails, stage_index_built) == 480);
#pragma GCC diagnostic pop
static_assert(sizeof(std::pair<const std::uint64_t, PipelineDetails>) == 496);

}  // namespace brelmo::utils::pipeline
