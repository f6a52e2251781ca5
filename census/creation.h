// SPDX-License-Identifier: MIT
#pragma once
// The census at pipeline creation: a copy of each vertex, pixel and compute shader's code as the
// game submitted it (once per CRC-32, before any add-on's swap: the framework's create handler
// publishes the submitted code for every callback), and the number of live pipelines holding
// each shader.
#include <cstdint>
#include <mutex>

#include "census/model.h"
#include "platform/reshade/api.h"
#include "platform/reshade/records.h"
#include "utils/common/crc32.h"
#include "utils/pipeline/pipeline.h"
#include "utils/pipeline/submitted_hashes.h"

namespace brelmo::census {

namespace detail {

inline std::uint32_t ListedStageOf(reshade::api::pipeline_subobject_type type) {
  using reshade::api::pipeline_subobject_type;
  switch (type) {
    case pipeline_subobject_type::vertex_shader: return VERTEX;
    case pipeline_subobject_type::pixel_shader: return PIXEL;
    case pipeline_subobject_type::compute_shader: return COMPUTE;
    default: return 0;
  }
}

inline void Keep(Census& census, std::uint32_t crc32, std::uint32_t stage, const void* code, std::uint64_t size) {
  const std::lock_guard lock(census.code_lock);
  if (census.code.count(crc32) != 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(code);
  census.code.emplace(crc32, GameCode{stage, {bytes, bytes + size}});
}

}  // namespace detail

// A create callback that changes nothing: it only copies what the game submitted.
inline bool OnCreatePipeline(reshade::api::device* device, reshade::api::pipeline_layout, std::uint32_t count,
                             const reshade::api::pipeline_subobject* subobjects) {
  if (subobjects == nullptr) return false;
  Census& census = TheCensus();
  try {
    std::uint64_t seen = 0;  // subobject indices (below 64) whose submitted code was published
    utils::pipeline::ForEachSubmittedShader(
        device, subobjects, count, [&](const utils::pipeline::SubmittedShader& shader) {
          const std::uint32_t i = shader.subobject_index;
          if (i >= count || i >= 64 || ((seen >> i) & 1u) != 0) return;  // later entries: swapped code
          seen |= std::uint64_t{1} << i;
          const std::uint32_t stage = detail::ListedStageOf(subobjects[i].type);
          if (stage != 0 && shader.code != nullptr && shader.code_size != 0) {
            detail::Keep(census, shader.crc32, stage, shader.code, shader.code_size);
          }
        });
    // Shaders nobody published (a peer built without the publication): the code as received.
    for (std::uint32_t i = 0; i < count && i < 64; ++i) {
      const std::uint32_t stage = detail::ListedStageOf(subobjects[i].type);
      const auto* desc = static_cast<const reshade::api::shader_desc*>(subobjects[i].data);
      if (stage == 0 || ((seen >> i) & 1u) != 0 || desc == nullptr || desc->code == nullptr || desc->code_size == 0) {
        continue;
      }
      detail::Keep(census, utils::ComputeCrc32(desc->code, desc->code_size), stage, desc->code, desc->code_size);
    }
  } catch (...) {
    // Without its copy the shader's code cannot be saved; the page says so.
  }
  return false;
}

inline void OnInitPipeline(utils::pipeline::PipelineDetails* details, std::uint32_t,
                           const reshade::api::pipeline_subobject*) {
  if (details == nullptr) return;
  Census& census = TheCensus();
  try {
    const std::lock_guard lock(census.code_lock);
    for (const utils::pipeline::ShaderHashEntry& entry : details->shader_hashes) ++census.pipelines[entry.crc32];
  } catch (...) {
  }
}

inline void OnDestroyPipeline(const utils::pipeline::PipelineDetails* copy) {
  if (copy == nullptr) return;
  Census& census = TheCensus();
  const std::lock_guard lock(census.code_lock);
  for (const utils::pipeline::ShaderHashEntry& entry : copy->shader_hashes) {
    auto it = census.pipelines.find(entry.crc32);
    if (it == census.pipelines.end()) continue;
    if (--it->second == 0) census.pipelines.erase(it);
  }
}

}  // namespace brelmo::census
