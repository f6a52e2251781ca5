// SPDX-License-Identifier: MIT
#pragma once
// Runtime replacement: a second pipeline, built from a copy of the game's description with the
// replacement code in place of the game's shader, bound in the game pipeline's place. Its state
// lives in the shader_details of the pipeline's shared record.
// - Only the registry owner's init and destroy callbacks act, so a pipeline gets at most one
//   replacement, destroyed once.
// - OnInitPipeline runs under the record's exclusive lock and locks only other maps. It creates
//   the replacement there, so that it exists before the first bind; the host does not call
//   add-ons back from their own device calls.
// - ResolveReplacementPipeline holds no lock while it copies and creates; the record's serial
//   and destroy count decide whether its result may still be stored.
//
// Index of this file:
//   [SECTION] Interface
//   [SECTION] Names of subobject types and stages
//   [SECTION] Helpers
//   [SECTION] Building at pipeline init
//   [SECTION] Pipeline init and destroy
//   [SECTION] Resolving at a bind
//   [SECTION] The bind replacer
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "utils/common/host.h"
#include "platform/reshade/device.h"
#include "platform/reshade/records.h"
#include "utils/common/log.h"
#include "utils/pipeline/pipeline.h"
#include "utils/pipeline/subobject_clone.h"
#include "utils/pipeline_layout/pipeline_layout.h"
#include "utils/common/crc32.h"
#include "utils/shader/device_replacements.h"
#include "utils/shader/store.h"

namespace brelmo::utils::shader {

using pipeline::CloneSubobjects;
using pipeline::FreeSubobjectClone;
using pipeline::PipelineDetails;
using pipeline::PipelineShaderDetails;
using pipeline::ShaderHashEntry;
using pipeline::SubobjectClone;

// -------------------------------------------------------------------------------------------------
// [SECTION] Interface
// -------------------------------------------------------------------------------------------------
// A runtime replacement: the pipeline to bind (0 when no shader needed replacing) and the
// pipeline_stage bits of the shaders it swaps.
struct RuntimeReplacement {
  reshade::api::pipeline pipeline = {};
  std::uint32_t replaced_stages = 0;
};

// Puts replacement code into a cloned shader description; on Vulkan the entry point becomes
// "main", elsewhere none. The description's copies are released and replaced.
void SetShaderCode(reshade::api::shader_desc& desc, CodeSpan code, reshade::api::device_api api);

// The state of a pipeline at init: injection fields from its layout's record, and a replacement
// pipeline when one of its shaders has runtime code and was not swapped at creation.
PipelineShaderDetails BuildPipelineShaderDetails(const PipelineDetails& record, std::uint32_t subobject_count,
                                                 const reshade::api::pipeline_subobject* subobjects);

// One step of that construction: swaps the entry's code into the replacement array, cloning the
// description into it first if needed. False when nothing was put in (replacement suspended, or
// no shader description at the entry's index).
bool BuildReplacementPipeline(SubobjectClone& replacement, PipelineShaderDetails& details, const ShaderHashEntry& entry,
                              CodeSpan code, std::uint32_t subobject_count,
                              const reshade::api::pipeline_subobject* subobjects);

// Init, destroy and bind entries of PipelineUtil's lists. Init and destroy act only in the
// registry owner. Every attached module's replacer answers from the shared state alike: the
// replacers' results replace one another, so an add-on that is not the owner must not answer
// "no change" over the owner's replacement.
void OnInitPipeline(PipelineDetails* record, std::uint32_t subobject_count,
                    const reshade::api::pipeline_subobject* subobjects);
void OnDestroyPipeline(const PipelineDetails* copy);
std::optional<reshade::api::pipeline> OnBindPipeline(reshade::api::command_list* cmd_list,
                                                     reshade::api::pipeline_stage stages,
                                                     reshade::api::pipeline pipeline, std::uint8_t kind,
                                                     const PipelineDetails* record);

// The get-or-build of the replacement of `pipeline`, for binds and draws: the stored state when
// decided, else built now from the record's subobject clone and stored. No value when the record
// is missing, destroyed or rebuilt meanwhile, or when creating the replacement failed (the next
// call tries again). The caller binds the replacement only for stages it swaps.
std::optional<RuntimeReplacement> ResolveReplacementPipeline(reshade::api::pipeline pipeline,
                                                             reshade::api::pipeline_stage stages);

// -------------------------------------------------------------------------------------------------
// [SECTION] Names of subobject types and stages
// -------------------------------------------------------------------------------------------------
inline constexpr std::uint32_t SHADER_STAGE_BITS = 0x1808f8;

inline const char* SubobjectTypeName(reshade::api::pipeline_subobject_type type) {
  static constexpr const char* NAMES[] = {"unknown",
                                          "vertex_shader",
                                          "hull_shader",
                                          "domain_shader",
                                          "geometry_shader",
                                          "pixel_shader",
                                          "compute_shader",
                                          "input_layout",
                                          "stream_output_state",
                                          "blend_state",
                                          "rasterizer_state",
                                          "depth_stencil_state",
                                          "primitive_topology",
                                          "depth_stencil_format",
                                          "render_target_formats",
                                          "sample_mask",
                                          "sample_count",
                                          "viewport_count",
                                          "dynamic_pipeline_states",
                                          "max_vertex_count",
                                          "amplification_shader",
                                          "mesh_shader",
                                          "raygen_shader",
                                          "any_hit_shader",
                                          "closest_hit_shader",
                                          "miss_shader",
                                          "intersection_shader",
                                          "callable_shader",
                                          "libraries",
                                          "shader_groups",
                                          "max_payload_size",
                                          "max_attribute_size",
                                          "max_recursion_depth",
                                          "flags"};
  const auto t = static_cast<std::uint32_t>(type);
  return t < std::size(NAMES) ? NAMES[t] : "unknown";
}

inline const char* PipelineStageName(std::uint32_t stage) {
  switch (stage) {
    case +reshade::api::pipeline_stage::input_assembler: return "input_assembler";
    case +reshade::api::pipeline_stage::stream_output: return "stream_output";
    case +reshade::api::pipeline_stage::vertex_shader: return "vertex_shader";
    case +reshade::api::pipeline_stage::hull_shader: return "hull_shader";
    case +reshade::api::pipeline_stage::domain_shader: return "domain_shader";
    case +reshade::api::pipeline_stage::geometry_shader: return "geometry_shader";
    case +reshade::api::pipeline_stage::pixel_shader: return "pixel_shader";
    case +reshade::api::pipeline_stage::rasterizer: return "rasterizer";
    case +reshade::api::pipeline_stage::depth_stencil: return "depth_stencil";
    case +reshade::api::pipeline_stage::output_merger: return "output_merger";
    case +reshade::api::pipeline_stage::compute_shader: return "compute_shader";
    case +reshade::api::pipeline_stage::amplification_shader: return "amplification_shader";
    case +reshade::api::pipeline_stage::mesh_shader: return "mesh_shader";
    case +reshade::api::pipeline_stage::ray_tracing_shader: return "ray_tracing";
    case +reshade::api::pipeline_stage::all: return "all";
    default: return "unknown";
  }
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Helpers
// -------------------------------------------------------------------------------------------------
namespace detail {

inline constexpr char DETAILS_FUNCTION[] = "utils::shader::PipelineShaderDetails";

inline bool IsReplaceableShader(const reshade::api::pipeline_subobject& subobject) {
  return pipeline::IsShaderSubobject(subobject.type) && subobject.data != nullptr;
}

inline bool Contains(const pipeline::SharedVector<std::uint32_t>& list, std::uint32_t value) {
  for (std::uint32_t v : list) {
    if (v == value) return true;
  }
  return false;
}

// Copies the injection fields of the layout's record, read under its sub-map's shared lock.
inline void CopyLayoutInjection(PipelineShaderDetails& details) {
  pipeline_layout::PipelineLayoutStore* store = pipeline_layout::GetStore();
  if (store == nullptr || details.layout.handle == 0) return;
  store->layouts->if_contains(details.layout.handle, [&](const pipeline_layout::LayoutMap::value_type& kv) {
    const pipeline_layout::PipelineLayoutData& data = kv.second;
    details.injection_layout = data.injection_layout;
    details.injection_layout_alt = data.injection_layout_alt;
    details.injection_index = data.injection_index;
    details.cbv_index = data.cbv_index;
    details.injection_offset = data.injection_offset;
    if (data.injection_index >= 0 && static_cast<std::size_t>(data.injection_index) < data.params.size()) {
      const reshade::api::pipeline_layout_param& param = data.params[static_cast<std::size_t>(data.injection_index)];
      if (param.type == reshade::api::pipeline_layout_param_type::push_constants) {
        details.injection_push_stages = +param.push_constants.visibility;
      }
    }
    details.view_binding_locations->clear();
    for (const auto& [key, location] : data.view_binding_locations)
      details.view_binding_locations->emplace(key, location);
  });
}

// Frees the replacement array however the construction ends.
struct CloneGuard {
  SubobjectClone& clone;
  ~CloneGuard() { FreeSubobjectClone(clone); }
};

}  // namespace detail

// -------------------------------------------------------------------------------------------------
// [SECTION] Building at pipeline init
// -------------------------------------------------------------------------------------------------
inline void SetShaderCode(reshade::api::shader_desc& desc, CodeSpan code, reshade::api::device_api api) {
  pipeline::detail::FreeBlock(desc.entry_point);
  desc.entry_point = nullptr;
  if (api == reshade::api::device_api::vulkan) desc.entry_point = pipeline::detail::DuplicateText(VULKAN_ENTRY_POINT);
  pipeline::detail::FreeBlock(desc.code);
  desc.code = nullptr;
  desc.code_size = 0;
  if (!code.empty()) {
    desc.code = pipeline::detail::DuplicateBytes(code.data(), code.size());
    desc.code_size = code.size();
  }
}

inline bool BuildReplacementPipeline(SubobjectClone& replacement, PipelineShaderDetails& details,
                                     const ShaderHashEntry& entry, CodeSpan code, std::uint32_t subobject_count,
                                     const reshade::api::pipeline_subobject* subobjects) {
  Store* store = GetStore();
  if (store == nullptr || store->suspend_replacement != 0) return false;
  if (replacement.empty()) replacement = CloneSubobjects(subobjects, subobject_count);
  log::Write(log::LogLevel::debug, "utils::shader::BuildReplacementPipeline", "Replacing ", log::Hash(entry.crc32));
  if (entry.subobject_index >= replacement.size() || !detail::IsReplaceableShader(replacement[entry.subobject_index])) {
    return false;
  }
  SetShaderCode(*static_cast<reshade::api::shader_desc*>(replacement[entry.subobject_index].data), code,
                details.device->get_api());
  details.replaced_stages |= entry.stage;
  return true;
}

inline PipelineShaderDetails BuildPipelineShaderDetails(const PipelineDetails& record, std::uint32_t subobject_count,
                                                        const reshade::api::pipeline_subobject* subobjects) {
  PipelineShaderDetails details;
  details.pipeline = record.pipeline;
  details.device = record.device;
  details.layout = record.layout;
  detail::CopyLayoutInjection(details);
  Store* store = GetStore();
  if (store == nullptr || details.device == nullptr || subobjects == nullptr) return details;
  const bool vulkan = details.device->get_api() == reshade::api::device_api::vulkan;

  SubobjectClone replacement;
  detail::CloneGuard guard{replacement};
  for (const ShaderHashEntry& entry : record.shader_hashes) {
    if (entry.subobject_index >= subobject_count) continue;
    const reshade::api::pipeline_subobject& subobject = subobjects[entry.subobject_index];
    const auto* desc = static_cast<const reshade::api::shader_desc*>(subobject.data);
    if (desc == nullptr || desc->code_size == 0) {
      log::Line text(detail::DETAILS_FUNCTION);
      text << "Pipeline: " << log::Handle(record.pipeline.handle) << ", Index: " << entry.subobject_index
           << ", Type: " << SubobjectTypeName(subobject.type) << ", Stage: " << PipelineStageName(entry.stage);
      if (vulkan) text << ", Entry Point: " << (desc != nullptr ? desc->entry_point : nullptr);
      text << ", Count: " << subobject.count << ", Code Size: " << 0 << ", Code: (empty)";
      text.Write(log::LogLevel::debug);
      continue;
    }
    if (detail::Contains(record.replaced_at_create, entry.subobject_index)) {
      details.built = true;  // the game's pipeline already runs the replacement
      continue;
    }
    CodeSpan code;
    if (!FindReplacement(*store->runtime_map, details.device, entry.crc32, &code) || code.empty()) continue;
    if (!MayReplace(details.device, details.layout, entry.crc32, code)) continue;
    if (BuildReplacementPipeline(replacement, details, entry, code, subobject_count, subobjects)) {
      log::Write(log::LogLevel::debug, detail::DETAILS_FUNCTION, "Replacing pipeline for ", log::Hash(entry.crc32),
                 ", pipeline: ", log::Handle(record.pipeline.handle), ", index: ", entry.subobject_index,
                 ", type: ", SubobjectTypeName(subobject.type), ", stage: ", PipelineStageName(entry.stage));
    }
  }

  if (!replacement.empty() && details.replaced_stages != 0) {
    reshade::api::pipeline created = {};
    if (details.device->create_pipeline(details.CreationLayout(), static_cast<std::uint32_t>(replacement.size()),
                                        replacement.data(), &created) &&
        created.handle != 0) {
      details.built = true;
      details.replacement_pipeline = created;
      return details;
    }
    log::Write(log::LogLevel::error, detail::DETAILS_FUNCTION, "Failed to replace pipeline");
  }
  details.replacement_pipeline = {};
  details.replaced_stages = 0;
  return details;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Pipeline init and destroy
// -------------------------------------------------------------------------------------------------
inline void OnInitPipeline(PipelineDetails* record, std::uint32_t subobject_count,
                           const reshade::api::pipeline_subobject* subobjects) {
  if (record == nullptr || !IsRegistryOwner() || record->pipeline.handle == 0) return;
  Store* store = GetStore();
  pipeline::PipelineStore* pipelines = pipeline::GetStore();
  if (store == nullptr) return;
  PipelineShaderDetails details;
  try {
    details = BuildPipelineShaderDetails(*record, subobject_count, subobjects);
  } catch (...) {
    // The record stays undecided and the bind path retries.
    log::OutOfMemory("utils::shader::OnInitPipeline");
    return;
  }
  if (pipelines != nullptr && pipelines->clone_subobjects && subobject_count != 0) {
    try {
      details.subobject_clone = CloneSubobjects(subobjects, subobject_count);
      details.shader_hashes_copy.assign(record->shader_hashes.begin(), record->shader_hashes.end());
    } catch (...) {
      FreeSubobjectClone(details.subobject_clone);
      details.shader_hashes_copy.clear();
      log::OutOfMemory("utils::shader::OnInitPipeline");
    }
  }
  details.destroy_count = record->shader_details.destroy_count;
  record->shader_details = std::move(details);
  if (store->track_pipelines_by_shader == 0 || record->shader_details.shader_hashes_copy.empty()) return;
  try {
    for (const ShaderHashEntry& entry : record->shader_hashes) {
      const std::uint64_t handle = record->pipeline.handle;
      store->pipelines_by_shader->lazy_emplace_l(
          ReplacementKey{record->device, entry.crc32},
          [&](PipelinesByShaderMap::value_type& kv) { kv.second->insert(handle); },
          [&](const PipelinesByShaderMap::constructor& construct) {
            PaddedPipelineHandleSet set{};
            set->insert(handle);
            construct(ReplacementKey{record->device, entry.crc32}, std::move(set));
          });
    }
  } catch (...) {
    log::OutOfMemory("utils::shader::OnInitPipeline");
  }
}

inline void OnDestroyPipeline(const PipelineDetails* copy) {
  if (copy == nullptr || !IsRegistryOwner()) return;
  Store* store = GetStore();
  if (store != nullptr && store->track_pipelines_by_shader != 0) {
    for (const ShaderHashEntry& entry : copy->shader_hashes) {
      store->pipelines_by_shader->erase_if(ReplacementKey{copy->device, entry.crc32},
                                           [&](PipelinesByShaderMap::value_type& kv) {
                                             kv.second->erase(copy->pipeline.handle);
                                             return kv.second->empty();
                                           });
    }
  }
  const reshade::api::pipeline replacement = copy->shader_details.replacement_pipeline;
  if (replacement.handle != 0 && copy->device != nullptr) copy->device->destroy_pipeline(replacement);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Resolving at a bind
// -------------------------------------------------------------------------------------------------
namespace detail {

// What a resolve copies out of the pipeline's record under its shared lock.
struct ResolveSnapshot {
  bool found = false;
  bool reserved = false;
  bool built = false;
  std::uint64_t serial = 0;
  std::uint64_t destroy_count = 0;
  RuntimeReplacement decided;  // when already built
  std::vector<ShaderHashEntry> hashes;
  reshade::api::device* device = nullptr;
  PipelineShaderDetails creation;  // only the layouts, for CreationLayout()
  SubobjectClone copy;
};

inline void ReadResolveSnapshot(pipeline::PipelineStore* pipelines, reshade::api::pipeline pipeline,
                                ResolveSnapshot& snapshot) {
  pipelines->pipelines->if_contains(pipeline.handle, [&](const pipeline::PipelineMap::value_type& kv) {
    const PipelineDetails& record = kv.second;
    const PipelineShaderDetails& state = record.shader_details;
    if (state.destroyed) return;
    snapshot.found = true;
    snapshot.serial = record.serial;
    snapshot.destroy_count = state.destroy_count;
    if (state.reserved_flag) {
      snapshot.reserved = true;
      return;
    }
    if (state.built) {
      snapshot.built = true;
      snapshot.decided = {state.replacement_pipeline, state.replaced_stages};
      return;
    }
    snapshot.hashes.assign(record.shader_hashes.begin(), record.shader_hashes.end());
    snapshot.device = record.device;
    snapshot.creation.layout = record.layout;
    snapshot.creation.injection_layout = state.injection_layout;
    snapshot.creation.injection_layout_alt = state.injection_layout_alt;
    snapshot.copy =
        CloneSubobjects(state.subobject_clone.data(), static_cast<std::uint32_t>(state.subobject_clone.size()));
  });
}

// Puts each runtime replacement the device has into the copy; returns the stages replaced.
inline std::uint32_t SwapInReplacementCode(ResolveSnapshot& snapshot) {
  std::uint32_t mask = 0;
  reshade::api::device* device = snapshot.device;
  if (device == nullptr) return mask;
  SubobjectClone& copy = snapshot.copy;
  for (const ShaderHashEntry& entry : snapshot.hashes) {
    CodeSpan code;
    if (!FindRuntimeReplacement(device, entry.crc32, &code) || code.empty()) continue;
    if (!MayReplace(device, snapshot.creation.layout, entry.crc32, code)) continue;
    if (entry.subobject_index >= copy.size() || !IsReplaceableShader(copy[entry.subobject_index])) continue;
    SetShaderCode(*static_cast<reshade::api::shader_desc*>(copy[entry.subobject_index].data), code, device->get_api());
    mask |= entry.stage;
  }
  return mask;
}

// Stores the built decision unless the record was replaced or destroyed meanwhile, or another
// resolve stored first (its decision then goes to `result`). Returns whether the record is still
// the one the snapshot was read from.
inline bool StoreResolvedReplacement(pipeline::PipelineStore* pipelines, reshade::api::pipeline pipeline,
                                     const ResolveSnapshot& snapshot, reshade::api::pipeline created,
                                     std::uint32_t mask, RuntimeReplacement& result) {
  bool stored = false;
  bool current = false;
  result = {created, mask};
  pipelines->pipelines->modify_if(pipeline.handle, [&](pipeline::PipelineMap::value_type& kv) {
    PipelineDetails& record = kv.second;
    PipelineShaderDetails& state = record.shader_details;
    if (state.destroyed || record.serial != snapshot.serial || state.destroy_count != snapshot.destroy_count) return;
    current = true;
    if (state.built) {
      // A concurrent build stored first; it wins.
      result = {state.replacement_pipeline, state.replaced_stages};
      return;
    }
    pipeline::PublishReplacement(state, created, mask);
    stored = true;
  });
  if (stored) pipeline::CountRecordChange();
  if (!stored && created.handle != 0) snapshot.device->destroy_pipeline(created);
  return current;
}

}  // namespace detail

inline std::optional<RuntimeReplacement> ResolveReplacementPipeline(reshade::api::pipeline pipeline,
                                                                    reshade::api::pipeline_stage /*stages*/) {
  pipeline::PipelineStore* pipelines = pipeline::GetStore();
  if (pipelines == nullptr || pipeline.handle == 0) return std::nullopt;
  try {
    detail::ResolveSnapshot snapshot;
    detail::CloneGuard guard{snapshot.copy};
    detail::ReadResolveSnapshot(pipelines, pipeline, snapshot);
    if (!snapshot.found || snapshot.reserved) return std::nullopt;
    if (snapshot.built) return snapshot.decided;

    const std::uint32_t mask = detail::SwapInReplacementCode(snapshot);
    reshade::api::pipeline created = {};
    if (mask != 0) {
      if (!snapshot.device->create_pipeline(snapshot.creation.CreationLayout(),
                                            static_cast<std::uint32_t>(snapshot.copy.size()), snapshot.copy.data(),
                                            &created) ||
          created.handle == 0) {
        return std::nullopt;  // silent: the next bind tries again
      }
    }
    FreeSubobjectClone(snapshot.copy);

    RuntimeReplacement result;
    if (!detail::StoreResolvedReplacement(pipelines, pipeline, snapshot, created, mask, result)) return std::nullopt;
    if (result.replaced_stages != 0 && result.pipeline.handle == 0) return std::nullopt;
    return result;
  } catch (...) {
    // The game's pipeline stays bound; the next bind tries again.
    log::OutOfMemory("utils::shader::ResolveReplacementPipeline");
    return std::nullopt;
  }
}

// -------------------------------------------------------------------------------------------------
// [SECTION] The bind replacer
// -------------------------------------------------------------------------------------------------
namespace detail {
// The second pass, without a record: resolves the replacement, building it if need be.
[[gnu::noinline]] inline std::optional<reshade::api::pipeline> ReplacementResolvedAtBind(
    reshade::api::pipeline_stage stages, reshade::api::pipeline pipeline, std::uint32_t bound) {
  const std::optional<RuntimeReplacement> resolved = ResolveReplacementPipeline(pipeline, stages);
  if (!resolved || (resolved->replaced_stages & bound) == 0) return pipeline::ReplacerResult(true);
  return pipeline::ReplacerResult(true, resolved->pipeline);
}

// OnBindPipeline, for the bind handler that calls it directly (see shader.h).
[[gnu::always_inline]] inline std::optional<reshade::api::pipeline> ReplaceAtBind(reshade::api::pipeline_stage stages,
                                                                                  reshade::api::pipeline pipeline,
                                                                                  std::uint8_t kind,
                                                                                  const PipelineDetails* record) {
  const auto NO_CHANGE = [] { return pipeline::ReplacerResult(true); };
  Store* store = GetStore();
  if (store == nullptr || store->bind_time_replacement != 1 || pipeline.handle == 0) return NO_CHANGE();
  std::uint32_t bound = +stages;
  if (bound == +reshade::api::pipeline_stage::all) {
    if (kind == pipeline::KIND_GRAPHICS) {
      bound = pipeline::GRAPHICS_STAGE_BITS;
    } else if (kind == pipeline::KIND_COMPUTE) {
      bound = +reshade::api::pipeline_stage::compute_shader;
    } else {
      return NO_CHANGE();
    }
  } else if ((bound & SHADER_STAGE_BITS) == 0) {
    return NO_CHANGE();
  }
  if (record == nullptr) return ReplacementResolvedAtBind(stages, pipeline, bound);
  const PipelineShaderDetails& state = record->shader_details;
  if (pipeline::IsDestroyed(state) || state.reserved_flag) return NO_CHANGE();
  const pipeline::ReplacementDecision decision = pipeline::ReadReplacement(state);
  if (!decision.built || (decision.replaced_stages != 0 && decision.pipeline.handle == 0)) {
    return pipeline::ReplacerResult(false);
  }
  if ((decision.replaced_stages & bound) == 0) return NO_CHANGE();
  return pipeline::ReplacerResult(true, decision.pipeline);
}
}  // namespace detail

inline std::optional<reshade::api::pipeline> OnBindPipeline(reshade::api::command_list* /*cmd_list*/,
                                                            reshade::api::pipeline_stage stages,
                                                            reshade::api::pipeline pipeline, std::uint8_t kind,
                                                            const PipelineDetails* record) {
  return detail::ReplaceAtBind(stages, pipeline, kind, record);
}

}  // namespace brelmo::utils::shader
