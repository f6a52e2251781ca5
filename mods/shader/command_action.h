// SPDX-License-Identifier: MIT
#pragma once
// Draw-time injection: at every draw or dispatch whose pipeline holds a custom shader, push the
// constant block into the slot prepared for the pipeline's layout, bind the replacement pipeline
// when the bound one still runs the game's code, bind the shader's extra resources and run its
// per-draw callables.
// - On the draw path: no allocation in the common case, no lock but the pipeline record's
//   shared lock when the replacement state is not decided yet; scratch lists are per thread.
// - The constant block is read without a lock: a command sees each value old or new.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mods/shader/create_pipeline_layout.h"
#include "mods/shader/custom_shader.h"
#include "mods/shader/device_data.h"
#include "mods/shader/log.h"
#include "mods/shader/registry.h"
#include "platform/d3d12/native.h"
#include "platform/reshade/device.h"
#include "utils/command_action/records.h"
#include "utils/descriptor_table/descriptor_table.h"
#include "utils/pipeline/pipeline.h"
#include "utils/shader/runtime_replacement.h"
#include "utils/common/per_thread.h"

namespace brelmo::mods::shader {

using PostDrawFn = std::function<void(reshade::api::command_list*)>;

struct InjectionResult {
  bool skip = false;
  const PostDrawFn* post_draw = nullptr;
};

// One extra resource resolved for the current command.
struct ResolvedViewBinding {
  std::uint32_t location = 0;  // layout parameter, or descriptor set on Vulkan
  std::uint32_t binding = 0;
  std::uint32_t type = 0;
  std::uint32_t reserved = 0;
  reshade::api::buffer_range range = {};  // constant buffers
  reshade::api::resource_view view = {};  // every other type
};
static_assert(sizeof(ResolvedViewBinding) == 48);

// Reused between commands of one kind on one thread.
struct ViewBindingScratch {
  std::vector<ResolvedViewBinding> resolved;
  std::vector<std::uint64_t> handles;  // views, and samplers as their handle values
  std::vector<reshade::api::buffer_range> ranges;
  std::vector<reshade::api::sampler_with_resource_view> pairs;
};

namespace detail {

inline constexpr std::uint32_t COMPUTE_STAGE = +reshade::api::pipeline_stage::compute_shader;
inline constexpr reshade::api::shader_stage D3D9_PUSH_STAGES = reshade::api::shader_stage::pixel;

// The descriptor array of one run, in the host's layout for the descriptor type.
inline const void* FillDescriptors(ViewBindingScratch& scratch, const ResolvedViewBinding* run, std::uint32_t count) {
  using reshade::api::descriptor_type;
  const auto type = static_cast<descriptor_type>(run[0].type);
  if (type == descriptor_type::constant_buffer || type == descriptor_type::shader_storage_buffer) {
    scratch.ranges.clear();
    for (std::uint32_t i = 0; i < count; ++i) scratch.ranges.push_back(run[i].range);
    return scratch.ranges.data();
  }
  if (type == descriptor_type::sampler_with_resource_view) {
    scratch.pairs.clear();
    for (std::uint32_t i = 0; i < count; ++i) scratch.pairs.push_back({{0}, run[i].view});
    return scratch.pairs.data();
  }
  scratch.handles.clear();
  for (std::uint32_t i = 0; i < count; ++i) scratch.handles.push_back(run[i].view.handle);
  return scratch.handles.data();
}

// A text only where a line is logged: the views are bound at every draw of the shader.
inline constexpr char BIND_VIEWS_FUNCTION[] = "mods::shader::OnCommandAction";

// The record's descriptor-push locations, or null (logged) when the pipeline has none.
inline const utils::pipeline::ViewBindingMap* ViewLocations(const utils::command_action::MatchContext& match,
                                                            const CustomShader& shader) {
  const utils::pipeline::PipelineShaderDetails& details = *match.shader_details;
  if (details.injection_layout.handle == 0) {
    log::Write(log::LogLevel::warning, BIND_VIEWS_FUNCTION, "descriptor push unavailable for shader ",
               log::Hash(shader.crc32), ": injection layout missing, pipeline: ", log::Handle(match.pipeline.handle),
               ", original layout: ", log::Handle(details.layout.handle));
    return nullptr;
  }
  const auto& locations = *details.view_binding_locations;
  if (locations.empty()) {
    log::Write(log::LogLevel::warning, BIND_VIEWS_FUNCTION, "descriptor push unavailable for shader ",
               log::Hash(shader.crc32),
               ": descriptor push locations missing, pipeline: ", log::Handle(match.pipeline.handle),
               ", injection layout: ", log::Handle(details.injection_layout.handle));
    return nullptr;
  }
  return &locations;
}

// The shader's views for this command at their locations, sorted into runs of consecutive
// bindings. False (logged): a location or a view is missing, and nothing is bound.
inline bool ResolveViews(reshade::api::command_list* cmd_list, const utils::pipeline::ViewBindingMap& locations,
                         const CustomShader& shader, ViewBindingScratch& scratch) {
  scratch.resolved.clear();
  for (const ViewBinding& binding : shader.view_bindings) {
    auto location = locations.find({binding.type, binding.slot, binding.space});
    if (location == locations.end()) {
      log::Write(log::LogLevel::warning, BIND_VIEWS_FUNCTION, "view binding location missing for shader ",
                 log::Hash(shader.crc32), ": type=", log::DescriptorTypeName(binding.type), ", slot=", binding.slot,
                 ", space=", binding.space);
      return false;
    }
    ResolvedViewBinding resolved = {location->second.index, location->second.binding, binding.type};
    bool null = true;
    if (binding.type == CONSTANT_BUFFER_TYPE) {
      if (binding.on_get_buffer_range) resolved.range = binding.on_get_buffer_range(cmd_list);
      null = resolved.range.buffer.handle == 0;
    } else {
      if (binding.on_get_view) resolved.view = binding.on_get_view(cmd_list);
      null = resolved.view.handle == 0;
    }
    if (null) {
      log::Write(log::LogLevel::warning, BIND_VIEWS_FUNCTION, "view binding returned null for shader ",
                 log::Hash(shader.crc32), ", slot=", binding.slot, ", space=", binding.space);
      return false;
    }
    scratch.resolved.push_back(resolved);
  }
  std::sort(scratch.resolved.begin(), scratch.resolved.end(), [](const auto& a, const auto& b) {
    if (a.location != b.location) return a.location < b.location;
    if (a.type != b.type) return a.type < b.type;
    return a.binding < b.binding;
  });
  return true;
}

// Where one command's views go: asked of the host once per command, not per run.
struct BindTarget {
  reshade::api::command_list* cmd_list;
  reshade::api::device* dev;
  reshade::api::device_api api;
  bool compute;
};

// Binds one run of consecutive bindings of one type at one location. False (logged): Vulkan had
// no descriptor table for it, and the views after it stay unbound.
inline bool BindRun(const BindTarget& target, const utils::command_action::MatchContext& match,
                    const CustomShader& shader, ViewBindingScratch& scratch, const ResolvedViewBinding* run,
                    std::uint32_t count) {
  using namespace reshade::api;
  const utils::pipeline::PipelineShaderDetails& details = *match.shader_details;
  command_list* cmd_list = target.cmd_list;
  device* dev = target.dev;
  const device_api api = target.api;
  const bool compute = target.compute;
  const shader_stage stages = compute ? shader_stage::compute : shader_stage::all_graphics;
  const auto type = static_cast<descriptor_type>(run->type);
  if (api == device_api::vulkan) {
    const std::uint32_t set = run->location;
    descriptor_table table = {};
    if (set < details.injection_descriptor_tables.size()) table = details.injection_descriptor_tables[set];
    // The shared cache decides races between recording threads; the record's own list is
    // only read here, never grown from several threads at once.
    if (table.handle == 0 && !utils::descriptor_table::GetOrAllocateDescriptorTable(
                                 dev, details.injection_layout, details.injection_layout, set, &table)) {
      log::Write(log::LogLevel::warning, BIND_VIEWS_FUNCTION, "descriptor table allocation failed for shader ",
                 log::Hash(shader.crc32), ": set=", set, ", pipeline: ", log::Handle(match.pipeline.handle),
                 ", injection layout: ", log::Handle(details.injection_layout.handle));
      return false;
    }
    const descriptor_table_update update = {table, run->binding, 0, count, type, FillDescriptors(scratch, run, count)};
    dev->update_descriptor_tables(1, &update);
    cmd_list->bind_descriptor_tables(stages, details.injection_layout, set, 1, &table);
  } else if (api == device_api::d3d12 && !compute && count == 1 &&
             type == descriptor_type::buffer_unordered_access_view && run->binding == 0) {
    d3d12::SetGraphicsRootUnorderedAccessView(cmd_list->get_native(), run->location,
                                              dev->get_resource_view_gpu_address(run->view));
  } else {
    const descriptor_table_update update = {{0}, run->binding, 0, count, type, FillDescriptors(scratch, run, count)};
    cmd_list->push_descriptors(stages, details.injection_layout, run->location, update);
  }
  return true;
}

inline void BindViews(reshade::api::command_list* cmd_list, const utils::command_action::MatchContext& match,
                      std::uint32_t matched_stage, const CustomShader& shader, ViewBindingScratch& scratch) {
  const utils::pipeline::ViewBindingMap* locations = ViewLocations(match, shader);
  if (locations == nullptr || !ResolveViews(cmd_list, *locations, shader, scratch)) return;
  reshade::api::device* dev = cmd_list->get_device();
  const BindTarget target = {cmd_list, dev, dev->get_api(), matched_stage == COMPUTE_STAGE};
  const std::size_t total = scratch.resolved.size();
  for (std::size_t start = 0; start < total;) {
    std::size_t end = start + 1;
    while (end < total && scratch.resolved[end].location == scratch.resolved[start].location &&
           scratch.resolved[end].type == scratch.resolved[start].type &&
           scratch.resolved[end].binding == scratch.resolved[end - 1].binding + 1) {
      ++end;
    }
    const ResolvedViewBinding* run = &scratch.resolved[start];
    const auto count = static_cast<std::uint32_t>(end - start);
    start = end;
    if (!BindRun(target, match, shader, scratch, run, count)) return;
  }
}

// Where a pipeline's block goes: its layout's slot, as the record or the hot record holds it.
struct PushSlot {
  reshade::api::pipeline_layout layout;
  std::int32_t index;
  std::uint32_t offset;
  std::uint32_t push_stages;  // Vulkan
};
[[gnu::always_inline]] inline PushSlot PushSlotOf(const utils::pipeline::PipelineShaderDetails& details) {
  return {details.injection_layout, details.injection_index, details.injection_offset, details.injection_push_stages};
}

// Pushes the constant block into the pipeline's slot; false (nothing pushed) when its layout has
// none.
[[gnu::always_inline]] inline bool PushBlock(reshade::api::command_list* cmd_list, const PushSlot& slot,
                                             std::uint32_t matched_stage, reshade::api::device_api api) {
  using namespace reshade::api;
  if (slot.layout.handle == 0 || slot.index == -1) return false;
  shader_stage stages = matched_stage == COMPUTE_STAGE ? shader_stage::compute : shader_stage::all_graphics;
  if (api == device_api::d3d9) stages = D3D9_PUSH_STAGES;
  if (api == device_api::vulkan) stages = static_cast<shader_stage>(slot.push_stages);
  // The present thread may be writing the block: copy it one relaxed 32-bit load at a time (a
  // block longer than any layout's budget is passed as it is).
  std::uint32_t block[ROOT_SIGNATURE_DWORD_LIMIT];
  const void* values = shader_injection;
  if (shader_injection_size <= ROOT_SIGNATURE_DWORD_LIMIT) {
    const auto* words = static_cast<const std::uint32_t*>(shader_injection);
    const std::uint32_t size = shader_injection_size;
    std::uint32_t i = 0;
    // Four values (the usual block) without the loop's bookkeeping.
    if (size == 4) {
      block[0] = std::atomic_ref<const std::uint32_t>(words[0]).load(std::memory_order_relaxed);
      block[1] = std::atomic_ref<const std::uint32_t>(words[1]).load(std::memory_order_relaxed);
      block[2] = std::atomic_ref<const std::uint32_t>(words[2]).load(std::memory_order_relaxed);
      block[3] = std::atomic_ref<const std::uint32_t>(words[3]).load(std::memory_order_relaxed);
      i = 4;
    }
    for (; i + 4 <= size; i += 4) {
      block[i] = std::atomic_ref<const std::uint32_t>(words[i]).load(std::memory_order_relaxed);
      block[i + 1] = std::atomic_ref<const std::uint32_t>(words[i + 1]).load(std::memory_order_relaxed);
      block[i + 2] = std::atomic_ref<const std::uint32_t>(words[i + 2]).load(std::memory_order_relaxed);
      block[i + 3] = std::atomic_ref<const std::uint32_t>(words[i + 3]).load(std::memory_order_relaxed);
    }
    for (; i < size; ++i) block[i] = std::atomic_ref<const std::uint32_t>(words[i]).load(std::memory_order_relaxed);
    values = block;
  }
  cmd_list->push_constants(stages, slot.layout, static_cast<std::uint32_t>(slot.index), slot.offset,
                           shader_injection_size, values);
  return true;
}

// The pipeline's replacement once it is decided for good: built, not destroyed, not reserved.
[[gnu::always_inline]] inline std::optional<utils::shader::RuntimeReplacement> DecidedReplacement(
    const utils::pipeline::PipelineShaderDetails& details) {
  const utils::pipeline::ReplacementDecision decision = utils::pipeline::ReadReplacement(details);
  if (!decision.built || utils::pipeline::IsDestroyed(details) || details.reserved_flag) return std::nullopt;
  return utils::shader::RuntimeReplacement{decision.pipeline, decision.replaced_stages};
}

// Binds the replacement in the game pipeline's place when it replaces the matched stage.
[[gnu::always_inline]] inline void BindReplacement(reshade::api::command_list* cmd_list,
                                                   const utils::command_action::MatchContext& match,
                                                   std::uint32_t matched_stage,
                                                   const utils::shader::RuntimeReplacement& replacement) {
  if (replacement.pipeline.handle != 0 && (matched_stage & replacement.replaced_stages) != 0) {
    cmd_list->bind_pipeline(static_cast<reshade::api::pipeline_stage>(match.bind_stages), replacement.pipeline);
  }
}

}  // namespace detail

using ScratchSource = ViewBindingScratch& (*)();

// The body shared by the five command kinds. `match` is the action record's match context, whose
// replacement-state pointer is filled in on first use; `api` is the device's. The scratch lists
// are fetched only for a shader with view bindings.
[[gnu::always_inline]] inline InjectionResult OnCommandAction(reshade::api::command_list* cmd_list,
                                                              utils::command_action::MatchContext& match,
                                                              std::uint32_t matched_stage, const CustomShader& shader,
                                                              reshade::api::device_api api, ScratchSource scratch) {
  using namespace reshade::api;
  InjectionResult result;
  if (match.pipeline.handle == 0) return result;
  if (match.shader_details == nullptr) {
    utils::pipeline::ReadPipeline(match.pipeline.handle, [&](const utils::pipeline::PipelineDetails& record) {
      match.shader_details = const_cast<utils::pipeline::PipelineShaderDetails*>(&record.shader_details);
    });
    if (match.shader_details == nullptr) return result;
  }
  utils::pipeline::PipelineShaderDetails& details = *match.shader_details;

  if (shader.on_draw && !shader.on_draw(cmd_list)) {
    result.skip = true;
    return result;
  }
  if (shader.on_drawn) result.post_draw = &shader.on_drawn;
  if (shader.on_replace && !shader.on_replace(cmd_list)) return result;
  const bool push = !shader.on_inject || shader.on_inject(cmd_list);

  pipeline override_pipeline = {};
  if (shader.on_resolve_pipeline) override_pipeline.handle = shader.on_resolve_pipeline(cmd_list);
  std::optional<utils::shader::RuntimeReplacement> replacement;
  if (override_pipeline.handle == 0) {
    // Decided once per pipeline: read from the state, built (and cached there) only once.
    replacement = detail::DecidedReplacement(details);
    if (!replacement) {
      replacement =
          utils::shader::ResolveReplacementPipeline(match.pipeline, static_cast<pipeline_stage>(match.bind_stages));
    }
  }

  if (shader_injection_size != 0 && push &&
      !detail::PushBlock(cmd_list, detail::PushSlotOf(details), matched_stage, api)) {
    return result;
  }

  if (override_pipeline.handle != 0) {
    cmd_list->bind_pipeline(static_cast<pipeline_stage>(match.bind_stages), override_pipeline);
  } else if (replacement) {
    detail::BindReplacement(cmd_list, match, matched_stage, *replacement);
  }

  if (!shader.view_bindings.empty()) detail::BindViews(cmd_list, match, matched_stage, shader, scratch());
  return result;
}

namespace detail {

// The post-draw calls of the command this thread is serving, one per subscriber that needs one.
struct PostDrawQueue {
  std::uint64_t serial = 0;
  std::vector<const PostDrawFn*> entries;  // null: released
};

inline utils::PerThread<PostDrawQueue> post_draw_queues;

inline PostDrawQueue& ThreadPostDrawQueue() { return post_draw_queues.Get(); }

template <std::uint32_t KIND>
struct ScratchOfKind {};
// One per kind and thread.
template <std::uint32_t KIND>
inline utils::PerThread<ViewBindingScratch, ScratchOfKind<KIND>> scratches;

template <typename Args>
void RunPostDraw(void* record, std::uint64_t entry) {
  PostDrawQueue& queue = ThreadPostDrawQueue();
  if (entry >= queue.entries.size() || queue.entries[entry] == nullptr) return;
  (*queue.entries[entry])(static_cast<utils::command_action::CommandActionRecord<Args>*>(record)->cmd_list);
}

inline void ReleasePostDraw(void*, std::uint64_t entry) {
  PostDrawQueue& queue = ThreadPostDrawQueue();
  if (entry < queue.entries.size()) queue.entries[entry] = nullptr;
  while (!queue.entries.empty() && queue.entries.back() == nullptr) queue.entries.pop_back();
}

// A shader with nothing to run or bind at a draw but the block and the replacement.
inline bool OnlyPushes(const CustomShader& shader) {
  return !shader.on_draw && !shader.on_drawn && !shader.on_replace && !shader.on_inject &&
         !shader.on_resolve_pipeline && shader.view_bindings.empty();
}

// Every case of one command kind; the record holds a match.
template <typename Args, std::uint32_t KIND>
[[gnu::noinline]] void OnCommandActionFull(utils::command_action::CommandActionRecord<Args>* record,
                                           std::uintptr_t user_data,
                                           utils::command_action::CommandActionResult* result) {
  auto& common = record->common;
  const ScratchSource scratch = []() -> ViewBindingScratch& { return detail::scratches<KIND>.Get(); };
  // The command list's record knows the device's API: no calls into the host for it.
  const reshade::api::device_api api = common.state.has_value() && *common.state != nullptr
                                           ? (*common.state)->api
                                           : record->cmd_list->get_device()->get_api();
  const InjectionResult injected = OnCommandAction(record->cmd_list, *common.match, *common.stage,
                                                   *reinterpret_cast<const CustomShader*>(user_data), api, scratch);
  if (injected.skip) {
    result->skip = 1;
    return;
  }
  if (injected.post_draw == nullptr) return;
  // Only a command with a post-draw call touches the queue; what an earlier command left is
  // dropped here, before its first entry.
  detail::PostDrawQueue& queue = detail::ThreadPostDrawQueue();
  if (common.serial != queue.serial) {
    queue.entries.clear();
    queue.serial = common.serial;
  }
  queue.entries.push_back(injected.post_draw);
  result->after = &detail::RunPostDraw<Args>;
  result->argument = queue.entries.size() - 1;
  result->undo = &detail::ReleasePostDraw;
}

}  // namespace detail

namespace detail {

// The common draw, from what the dispatch passed: the command list's record, the pipeline's
// decided replacement and a shader without callables or extra views. It does what the full path
// does for it: the push, then the replacement's bind. For a pipeline whose record is `cold` (this
// thread knew it from its hot record only) the hot record answers while it holds the decision
// (the bind of the pipeline just read it), else the record. False: the full path must serve it.
[[gnu::always_inline]] inline bool ServeDecided(reshade::api::command_list* cmd_list,
                                                const utils::state::CommandListState* state,
                                                const utils::command_action::MatchContext& match, std::uint32_t stage,
                                                bool cold = false) {
  utils::pipeline::PipelineShaderDetails* details = match.shader_details;
  if (details == nullptr || match.pipeline.handle == 0 || state == nullptr) return false;
  PushSlot slot;
  utils::shader::RuntimeReplacement replacement;
  if (utils::pipeline::DrawDetails hot; cold && utils::pipeline::ReadDrawDetails(match.pipeline.handle, hot)) {
    slot = {hot.injection_layout, hot.injection_index, hot.injection_offset, hot.injection_push_stages};
    replacement = {hot.replacement, hot.replaced_stages};
  } else {
    const std::optional<utils::shader::RuntimeReplacement> decided = DecidedReplacement(*details);
    if (!decided) return false;
    slot = PushSlotOf(*details);
    replacement = *decided;
  }
  if (shader_injection_size != 0 && !PushBlock(cmd_list, slot, stage, state->api)) return true;
  BindReplacement(cmd_list, match, stage, replacement);
  return true;
}

template <typename Args>
[[gnu::always_inline]] inline bool ServeDecided(utils::command_action::CommandActionRecord<Args>* record) {
  auto& common = record->common;
  if (!common.state.has_value()) return false;
  return ServeDecided(record->cmd_list, *common.state, *common.match, *common.stage);
}

}  // namespace detail

// The command-action handler of one command kind; user_data is the registry's CustomShader.
template <typename Args, std::uint32_t KIND>
void OnCommandActionHandler(utils::command_action::CommandActionRecord<Args>* record, std::uintptr_t user_data,
                            utils::command_action::CommandActionResult* result) {
  auto& common = record->common;
  if (common.shader_hash == 0 || !common.stage || !common.match) return;
  if (detail::OnlyPushes(*reinterpret_cast<const CustomShader*>(user_data)) && detail::ServeDecided(record)) return;
  detail::OnCommandActionFull<Args, KIND>(record, user_data, result);
}

namespace detail {

template <typename Args, std::uint32_t KIND>
[[gnu::always_inline]] inline void ServePushing(utils::command_action::CommandActionRecord<Args>* record,
                                                std::uintptr_t user_data,
                                                utils::command_action::CommandActionResult* result) {
  auto& common = record->common;
  if (common.shader_hash == 0 || !common.stage || !common.match) return;
  if (ServeDecided(record)) return;
  OnCommandActionFull<Args, KIND>(record, user_data, result);
}

}  // namespace detail

// The same for a shader that OnlyPushes, chosen when it is subscribed (the registry is written
// only at attach): the check is not made at every draw.
template <typename Args, std::uint32_t KIND>
void OnPushingHandler(utils::command_action::CommandActionRecord<Args>* record, std::uintptr_t user_data,
                      utils::command_action::CommandActionResult* result) {
  detail::ServePushing<Args, KIND>(record, user_data, result);
}

// The pushing handler as the command-action utility serves it directly (SetOwnHandlers): the
// handler this module subscribes for most shaders, inlined into the steady draw without its
// record.
struct OwnCommandHandlers {
  static constexpr bool NAMES_ANY = true;
  template <typename Args, std::uint32_t KIND>
  static constexpr utils::command_action::CommandHandler<Args> HANDLER = &OnPushingHandler<Args, KIND>;
  template <typename Args, std::uint32_t KIND>
  [[gnu::always_inline]] static bool Serve(reshade::api::command_list* cmd_list,
                                           const utils::state::CommandListState* state,
                                           const utils::command_action::MatchContext& match, std::uintptr_t,
                                           bool cold) {
    return detail::ServeDecided(cmd_list, state, match, match.stage, cold);
  }
};

}  // namespace brelmo::mods::shader
