// SPDX-License-Identifier: MIT
#pragma once
// State's handlers and attach entry; included by state.h.
#include <cstdint>
#include <new>
#include <string>

#include "utils/common/host.h"
#include "platform/os/entry_reason.h"
#include "utils/common/log.h"
#include "platform/os/os.h"

namespace brelmo::utils::state {

namespace detail {

// Keeps one record per command list of what is bound on it, and updates it from the host's events.
// Use declares the handlers with the shared registry and attaches the utilities they depend on.
// The init handler creates the record and hangs it on the command list; the destroy handler takes
// it off and frees it. The handlers in between reach the record through the thread's last lookup,
// which holds only while the shared change count stays, so whatever replaces or frees a record
// must also raise that count. The API tag at the start of the record selects the tracker type they
// write.
inline cross_addon::CrossAddonRegistry<StateStore> registry{REGISTRY_GUID};
// Set by an attach and cleared by a detach, so that a detach without an attach, or a second one,
// does nothing.
inline bool attached = false;
inline bool attached_layouts = false;  // the options made this module attach PipelineLayoutUtil
inline bool host_is_not_d3d9 = false;  // set at attach; buffer handlers are declared only then

// Pushes and tables are recorded against a pipeline layout and a parameter of it, so any of these
// options brings in the layout utility. The other options leave it unattached.
inline bool LayoutsNeeded() {
  return track_all || track_push_constants || track_push_descriptors || track_descriptor_tables;
}
// Decides both whether compute shader hashes are enabled and whether the bind listener is
// declared. Use reads it at attach, so an option set later has no effect on either.
inline bool PipelinesNeeded() { return track_all || track_pipelines; }

// Runs f(tracker) or f(tracker, api) on the record's tracker.
template <typename F>
void VisitTracker(CommandListState* state, F&& f) {
  using reshade::api::device_api;
  // The six record types share two tracker types, so f is instantiated for ExplicitTracker and for
  // StageTracker and must compile for both; callers whose helpers differ branch with if constexpr.
  // The tag must match the type the record was created with, since the casts are unchecked. With a
  // tag outside these cases f is not run.
  switch (state->api) {
    case device_api::d3d12: f(static_cast<D3D12CommandListState*>(state)->tracker, state->api); break;
    case device_api::vulkan: f(static_cast<VulkanCommandListState*>(state)->tracker, state->api); break;
    case device_api::d3d9: f(static_cast<D3D9CommandListState*>(state)->tracker, state->api); break;
    case device_api::d3d10: f(static_cast<D3D10CommandListState*>(state)->tracker, state->api); break;
    case device_api::d3d11: f(static_cast<D3D11CommandListState*>(state)->tracker, state->api); break;
    case device_api::opengl: f(static_cast<OpenGLCommandListState*>(state)->tracker, state->api); break;
  }
}

// Builds the record in memory from os::HeapAlloc, so it must be released through DestroyRecord and
// not with delete. Running out of memory becomes std::bad_alloc, which OnInitCommandList catches.
template <typename Record>
CommandListState* CreateRecord(reshade::api::device_api api) {
  void* memory = os::HeapAlloc(sizeof(Record), false);
  if (memory == nullptr) throw std::bad_alloc();
  // The empty braces zero the plain fields, so every valid mask starts with no slot bound and the
  // containers start empty.
  auto* record = new (memory) Record{};
  // Must be written before the record is used: VisitTracker and DestroyRecord find the concrete
  // type by this tag alone.
  record->api = api;
  return record;
}

// Gives null for an API without a tracker, and OnInitCommandList then leaves the command list
// without a record. A new API needs a case here, in VisitTracker and in DestroyRecord alike.
inline CommandListState* CreateRecord(reshade::api::device_api api) {
  using reshade::api::device_api;
  CommandListState* record = nullptr;
  switch (api) {
    case device_api::d3d9: record = CreateRecord<D3D9CommandListState>(api); break;
    case device_api::d3d10: record = CreateRecord<D3D10CommandListState>(api); break;
    case device_api::d3d11: record = CreateRecord<D3D11CommandListState>(api); break;
    case device_api::d3d12: record = CreateRecord<D3D12CommandListState>(api); break;
    case device_api::opengl: record = CreateRecord<OpenGLCommandListState>(api); break;
    case device_api::vulkan: record = CreateRecord<VulkanCommandListState>(api); break;
    default: return nullptr;
  }
  // The explicit trackers need this step on top of the zeroing; the per-stage ones are used as
  // constructed.
  if (api == device_api::d3d12) InitExplicitTracker(static_cast<D3D12CommandListState*>(record)->tracker);
  if (api == device_api::vulkan) InitExplicitTracker(static_cast<VulkanCommandListState*>(record)->tracker);
  return record;
}

// The record types have no virtual destructor, so the tag selects the one to run. It has to run
// before the memory is freed, because the trackers' vectors own allocations of their own. The
// caller must already have made sure that no lookup can still return this record.
inline void DestroyRecord(CommandListState* state) {
  using reshade::api::device_api;
  switch (state->api) {
    case device_api::d3d9: static_cast<D3D9CommandListState*>(state)->~D3D9CommandListState(); break;
    case device_api::d3d10: static_cast<D3D10CommandListState*>(state)->~D3D10CommandListState(); break;
    case device_api::d3d11: static_cast<D3D11CommandListState*>(state)->~D3D11CommandListState(); break;
    case device_api::d3d12: static_cast<D3D12CommandListState*>(state)->~D3D12CommandListState(); break;
    case device_api::opengl: static_cast<OpenGLCommandListState*>(state)->~OpenGLCommandListState(); break;
    case device_api::vulkan: static_cast<VulkanCommandListState*>(state)->~VulkanCommandListState(); break;
  }
  os::HeapFree(state);
}

// Runs f(tracker, api) on the command list's record, if it has one. Handlers that may allocate
// swallow the failure: nothing is thrown into the host, and the earlier values stay.
template <typename F>
void WithRecord(reshade::api::command_list* cmd_list, F&& f) {
  // Without a record the event is dropped. f runs before this returns, so the handlers' lambdas
  // may capture their arguments by reference.
  if (CommandListState* state = CachedCommandListState(cmd_list)) VisitTracker(state, f);
}
template <typename F>
void WithRecordNoThrow(const char* function, reshade::api::command_list* cmd_list, F&& f) {
  // Whatever is thrown inside, by the lookup or by f, ends here and is logged as out of memory
  // under the handler's name.
  try {
    WithRecord(cmd_list, f);
  } catch (...) {
    log::OutOfMemory(function);
  }
}

}  // namespace detail

inline reshade::api::pipeline GetBoundPipeline(const CommandListState* state, std::uint32_t stage,
                                               BoundPipelineSlot* out) {
  // A missing record reads as nothing bound, so callers may pass the result of GetCommandListState
  // without a check.
  if (state == nullptr) return {};
  if (state->api == reshade::api::device_api::d3d12 || state->api == reshade::api::device_api::vulkan) {
    return GetExplicitBoundPipeline(state, stage, out);
  }
  const BoundPipelineSlot* slot = nullptr;
  // Only the per-stage APIs get here. The const_cast is there because VisitTracker takes a mutable
  // record; the lambda only reads. Its explicit branch never runs but must exist, as VisitTracker
  // instantiates the lambda for both tracker types.
  detail::VisitTracker(const_cast<CommandListState*>(state), [&](auto& tracker, reshade::api::device_api api) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(tracker)>, ExplicitTracker>) {
      (void)tracker;
      (void)api;
    } else {
      slot = FindBoundPipeline(tracker, api, stage);
    }
  });
  // When nothing is found, out keeps what the caller had in it, so the caller should test the
  // returned pipeline before reading out.
  if (slot == nullptr) return {};
  if (out != nullptr) *out = *slot;
  return slot->pipeline;
}

// Compares only what follows the last slash or backslash. For "C:\Games\D3D9.DLL" that is
// "D3D9.DLL", which matches after lowering A to Z. A path that ends in a separator leaves an empty
// name and gives false.
inline bool IsD3d9ModuleName(const char* path) {
  if (path == nullptr) return false;
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  constexpr char D3D9[] = "d3d9.dll";
  std::size_t i = 0;
  for (; name[i] != '\0' && D3D9[i] != '\0'; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != D3D9[i]) return false;
  }
  // Both strings must end together. "d3d9" runs out after 4 characters and "d3d9.dll.bak" still
  // has ".bak" left after 8, so neither matches.
  return name[i] == '\0' && D3D9[i] == '\0';
}

inline void OnInitCommandList(reshade::api::command_list* cmd_list) {
  if (cmd_list == nullptr) return;
  reshade::api::device* device = cmd_list->get_device();
  if (device == nullptr) return;
  try {
    // The new record is made before the old one is touched: if the allocation throws, the command
    // list keeps the record it had.
    CommandListState* record = detail::CreateRecord(device->get_api());
    if (record == nullptr) return;
    // A second init of the same command list replaces its record.
    if (CommandListState* old = GetCommandListState(cmd_list)) detail::DestroyRecord(old);
    cmd_list->set_private_pointer(RECORD_GUID, record);
    // Counted after the pointer is set, so that a lookup made under the new count finds the new
    // record. It also ends cached misses: a thread may have remembered that this command list had
    // no record.
    CountRecordChange();
  } catch (...) {
    // No record: every query on this command list gives 0.
    log::OutOfMemory("utils::state::OnInitCommandList");
  }
}

// Looks the record up on the host rather than in the thread's cache. The pointer is cleared and
// the change counted before the memory is freed, so that a later command finds its cached lookup
// out of date instead of using the freed record.
inline void OnDestroyCommandList(reshade::api::command_list* cmd_list) {
  CommandListState* state = GetCommandListState(cmd_list);
  if (state == nullptr) return;
  cmd_list->set_private_pointer(RECORD_GUID, nullptr);
  CountRecordChange();
  detail::DestroyRecord(state);
}

// Empties the tracker in place. The command list keeps the same record, so cached lookups stay
// valid and no change is counted.
inline void OnResetCommandList(reshade::api::command_list* cmd_list) {
  detail::WithRecord(cmd_list, [](auto& t, reshade::api::device_api) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(t)>, ExplicitTracker>) {
      ResetExplicitTracker(t);
    } else {
      ResetStageTracker(t);
    }
  });
}

namespace detail {
// Every case but a Direct3D 12 or Vulkan command list that this thread's last lookup holds.
[[gnu::noinline]] inline void BindPipelineLookingUp(reshade::api::command_list* cmd_list,
                                                    reshade::api::pipeline_stage stages,
                                                    reshade::api::pipeline pipeline, std::uint8_t kind,
                                                    utils::detail::ThreadBlock* thread_block) {
  // Refreshes the thread's last lookup, so the next bind on the same Direct3D 12 or Vulkan command
  // list takes the short path. The per-stage APIs come through here on every bind, because no
  // explicit tracker is cached for them.
  CommandListState* state = CachedCommandListState(cmd_list, thread_block);
  if (state == nullptr) return;
  VisitTracker(state, [&](auto& t, reshade::api::device_api api) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(t)>, ExplicitTracker>) {
      (void)api;
      BindPipeline(t, +stages, pipeline, kind);
    } else {
      BindPipeline(t, api, +stages, pipeline, kind);
    }
  });
}

// OnBindPipelineInThread, for the bind handler that calls it directly (utils::shader's).
[[gnu::always_inline]] inline void BindPipelineInThread(reshade::api::command_list* cmd_list,
                                                        reshade::api::pipeline_stage stages,
                                                        reshade::api::pipeline pipeline, std::uint8_t kind,
                                                        utils::detail::ThreadBlock* thread_block) {
  // The steady case without a call or the visit over every API's tracker.
  const LastRecord* last = last_records.Find(thread_block);
  // The kept tracker pointer is good only under the count it was stored with. If it was stored at
  // 7 and a command list is then created or destroyed, the count reads 8 and the bind goes through
  // the full lookup.
  const std::uint64_t changes = RecordChanges();
  // A tracker is kept only under a count, so the count that still stands is not the missing one.
  if (last != nullptr && cmd_list == last->cmd_list && changes == last->changes && last->explicit_tracker != nullptr)
      [[likely]] {
    return BindPipeline(*last->explicit_tracker, +stages, pipeline, kind);
  }
  BindPipelineLookingUp(cmd_list, stages, pipeline, kind, thread_block);
}
}  // namespace detail

// An ordinary function around the inlined body, so that its address can be given to the pipeline
// utility in Use.
inline void OnBindPipelineInThread(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                   reshade::api::pipeline pipeline, std::uint8_t kind,
                                   utils::detail::ThreadBlock* thread_block) {
  detail::BindPipelineInThread(cmd_list, stages, pipeline, kind, thread_block);
}

// The form for callers that have no per-thread block at hand. It writes the same slots as
// OnBindPipelineInThread, so a change to one path must be made in the other too.
inline void OnBindPipeline(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                           reshade::api::pipeline pipeline, std::uint8_t kind) {
  detail::WithRecord(cmd_list, [&](auto& t, reshade::api::device_api api) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(t)>, ExplicitTracker>) {
      (void)api;
      BindPipeline(t, +stages, pipeline, kind);
    } else {
      BindPipeline(t, api, +stages, pipeline, kind);
    }
  });
}

// Both trackers hold the same fixed-size RenderTargetState, so one generic lambda serves every
// API.
inline void OnBindRenderTargetsAndDepthStencil(reshade::api::command_list* cmd_list, std::uint32_t count,
                                               const reshade::api::resource_view* rtvs,
                                               reshade::api::resource_view dsv) {
  detail::WithRecord(cmd_list, [&](auto& t, reshade::api::device_api) { BindRenderTargets(t, count, rtvs, dsv); });
}

// Declared under the same option as OnEndRenderPass and the render target bind, so the nesting
// depth in the record is never fed by only one of the pair.
inline void OnBeginRenderPass(reshade::api::command_list* cmd_list, std::uint32_t count,
                              const reshade::api::render_pass_render_target_desc* rts,
                              const reshade::api::render_pass_depth_stencil_desc* ds) {
  detail::WithRecord(cmd_list, [&](auto& t, reshade::api::device_api) { BeginRenderPass(t, count, rts, ds); });
}

inline void OnEndRenderPass(reshade::api::command_list* cmd_list) {
  detail::WithRecord(cmd_list, [&](auto& t, reshade::api::device_api) { EndRenderPass(t); });
}

// The record has slots only for the seven states in TRACKED_DYNAMIC_STATES.
inline void OnBindPipelineStates(reshade::api::command_list* cmd_list, std::uint32_t count,
                                 const reshade::api::dynamic_state* states, const std::uint32_t* values) {
  detail::WithRecord(cmd_list,
                     [&](auto& t, reshade::api::device_api) { BindPipelineStates(t, count, states, values); });
}

// Hands over the viewport array instead of the whole tracker. ViewportState and ScissorState have
// the same shape, 16 items and a valid mask, which lets one helper fill both.
inline void OnBindViewports(reshade::api::command_list* cmd_list, std::uint32_t first, std::uint32_t count,
                            const reshade::api::viewport* viewports) {
  detail::WithRecord(
      cmd_list, [&](auto& t, reshade::api::device_api) { BindFromFirstSlot(t.viewports, first, count, viewports); });
}

inline void OnBindScissorRects(reshade::api::command_list* cmd_list, std::uint32_t first, std::uint32_t count,
                               const reshade::api::rect* rects) {
  detail::WithRecord(cmd_list,
                     [&](auto& t, reshade::api::device_api) { BindFromFirstSlot(t.scissors, first, count, rects); });
}

// Use declares this handler and OnBindIndexBuffer only when the host module is not d3d9.dll, so in
// a Direct3D 9 record these slots stay empty.
inline void OnBindVertexBuffers(reshade::api::command_list* cmd_list, std::uint32_t first, std::uint32_t count,
                                const reshade::api::resource* buffers, const std::uint64_t* offsets,
                                const std::uint32_t* strides) {
  detail::WithRecord(cmd_list, [&](auto& t, reshade::api::device_api) {
    BindVertexBuffers(t, first, count, buffers, offsets, strides);
  });
}

inline void OnBindIndexBuffer(reshade::api::command_list* cmd_list, reshade::api::resource buffer, std::uint64_t offset,
                              std::uint32_t index_size) {
  detail::WithRecord(cmd_list,
                     [&](auto& t, reshade::api::device_api) { BindIndexBuffer(t, buffer, offset, index_size); });
}

// The per-stage trackers keep pushed values in vectors that may have to grow, hence the variant
// that catches.
inline void OnPushConstants(reshade::api::command_list* cmd_list, reshade::api::shader_stage stages,
                            reshade::api::pipeline_layout layout, std::uint32_t layout_param, std::uint32_t first,
                            std::uint32_t count, const void* values) {
  detail::WithRecordNoThrow("utils::state::OnPushConstants", cmd_list, [&](auto& t, reshade::api::device_api) {
    PushConstants(t, +stages, layout, layout_param, first, count, values);
  });
}

// Updates can be stored in vectors on every API, the explicit trackers included, so this may
// allocate on Direct3D 12 and Vulkan too.
inline void OnPushDescriptors(reshade::api::command_list* cmd_list, reshade::api::shader_stage stages,
                              reshade::api::pipeline_layout layout, std::uint32_t layout_param,
                              const reshade::api::descriptor_table_update& update) {
  detail::WithRecordNoThrow("utils::state::OnPushDescriptors", cmd_list, [&](auto& t, reshade::api::device_api) {
    PushDescriptors(t, +stages, layout, layout_param, update);
  });
}

inline void OnBindDescriptorTables(reshade::api::command_list* cmd_list, reshade::api::shader_stage stages,
                                   reshade::api::pipeline_layout layout, std::uint32_t first, std::uint32_t count,
                                   const reshade::api::descriptor_table* tables) {
  // Also registered for push tracking, which only needs the layout change.
  const StateStore* store = detail::registry.store();
  // Reads the shared store, not this module's options, because the owner's handler records for
  // every add-on. If this add-on wants only push constants but another has set
  // track_descriptor_tables, the tables are still recorded. Without a store they are recorded as
  // well.
  const bool record_tables = store == nullptr || store->track_all != 0 || store->track_descriptor_tables != 0;
  detail::WithRecordNoThrow("utils::state::OnBindDescriptorTables", cmd_list, [&](auto& t, reshade::api::device_api) {
    BindDescriptorTables(t, +stages, layout, first, count, tables, record_tables);
  });
}

namespace detail {
// The bind listener, declared as a handler of the registry for an event number the host never
// sends: the registry's owner puts its own listener into PipelineUtil's list.
inline constexpr std::uint32_t BIND_LISTENER_EVENT = 0x42524C00;
// The registry passes handlers as untyped pointers, so the cast must name the exact type of the
// function declared in Use, which is OnBindPipeline.
inline void ListBindListener(void* callback) {
  pipeline::AddBindPipelineCallback(reinterpret_cast<pipeline::BindPipelineCallback>(callback), true);
}
// Must receive the same pointer that was listed.
inline void UnlistBindListener(void* callback) {
  pipeline::AddBindPipelineCallback(reinterpret_cast<pipeline::BindPipelineCallback>(callback), false);
}
}  // namespace detail

// Attaches the utilities first, then this module's instance, then its handlers; the detach goes
// the other way. Options are read during the attach.
inline void Use(std::uint32_t reason) {
  using reshade::addon_event;
  auto& registry = detail::registry;
  if (reason == os::PROCESS_ATTACH) {
    detail::attached = true;
    if (detail::PipelinesNeeded()) pipeline::EnableComputeShaderHashes();
    pipeline::Use(os::PROCESS_ATTACH);
    // The flag records what was really attached, so the detach releases the layout utility only if
    // this module took it, even if the options have changed since.
    if (detail::LayoutsNeeded() && !detail::attached_layouts) {
      pipeline_layout::Use(os::PROCESS_ATTACH);
      detail::attached_layouts = true;
    }
    detail::record_changes.Open();  // this module counts, before its instance appears
    detail::record_changes.Guard(registry);
    const bool activated = registry.AttachInstance();
    // No record has changed here, but the extra count makes every lookup cached before this attach
    // be done again.
    CountRecordChange();
    // Options are OR-ed in, so an add-on that leaves one off does not turn it off for the others.
    // The handlers below are declared even when there is no store.
    if (StateStore* store = registry.store()) {
      store->track_all |= track_all;
      store->track_pipelines |= track_pipelines;
      store->track_render_targets |= track_render_targets;
      store->track_pipeline_states |= track_pipeline_states;
      store->track_viewports |= track_viewports;
      store->track_buffers |= track_buffers;
      store->track_push_constants |= track_push_constants;
      store->track_push_descriptors |= track_push_descriptors;
      store->track_descriptor_tables |= track_descriptor_tables;
      if (activated) log::Message(log::LogLevel::info, "State attached.");
    }
    // What a handler is declared with comes from this module's own options, not from the combined
    // ones in the store.
    const bool render_targets = track_all || track_render_targets;
    const bool viewports = track_all || track_viewports;
    // Init, destroy and reset do not depend on any option: without them there would be no record
    // for the other handlers to write, or a stale one.
    registry.SetHandler<addon_event::init_command_list>(&OnInitCommandList, true);
    registry.SetHandler<addon_event::destroy_command_list>(&OnDestroyCommandList, true);
    registry.SetHandler<addon_event::bind_render_targets_and_depth_stencil>(&OnBindRenderTargetsAndDepthStencil,
                                                                            render_targets);
    registry.SetHandler<addon_event::begin_render_pass>(&OnBeginRenderPass, render_targets);
    registry.SetHandler<addon_event::end_render_pass>(&OnEndRenderPass, render_targets);
    registry.SetHandler<addon_event::bind_pipeline_states>(&OnBindPipelineStates, track_all || track_pipeline_states);
    registry.SetHandler<addon_event::bind_viewports>(&OnBindViewports, viewports);
    registry.SetHandler<addon_event::bind_scissor_rects>(&OnBindScissorRects, viewports);
    // Vertex and index buffers are never tracked under a Direct3D 9 host.
    detail::host_is_not_d3d9 = !IsD3d9ModuleName(os::ModuleFileName(host::FindHostModule()).c_str());
    // The result is kept because the detach must withdraw exactly the handlers declared here.
    if (detail::host_is_not_d3d9) {
      registry.SetHandler<addon_event::bind_vertex_buffers>(&OnBindVertexBuffers, track_all || track_buffers);
      registry.SetHandler<addon_event::bind_index_buffer>(&OnBindIndexBuffer, track_all || track_buffers);
    }
    registry.SetHandler<addon_event::push_constants>(&OnPushConstants, track_all || track_push_constants);
    registry.SetHandler<addon_event::push_descriptors>(&OnPushDescriptors, track_all || track_push_descriptors);
    registry.SetHandler<addon_event::bind_descriptor_tables>(
        &OnBindDescriptorTables,
        track_all || track_descriptor_tables || track_push_constants || track_push_descriptors);
    registry.SetHandler<addon_event::reset_command_list>(&OnResetCommandList, true);
    // Gives the pipeline utility both forms of the one listener before the plain form is declared
    // below.
    pipeline::SetOwnBindListener(&OnBindPipeline, &OnBindPipelineInThread);
    // Every add-on's listener writes the same record: only the owner's is in the list, handed
    // over with the other handlers when the owner leaves.
    registry.SetHandler(detail::BIND_LISTENER_EVENT, reinterpret_cast<void*>(&OnBindPipeline),
                        detail::PipelinesNeeded(), &detail::ListBindListener, &detail::UnlistBindListener);
    return;
  }
  // Any other reason ends here, as does a detach when nothing is attached.
  if (reason != os::PROCESS_DETACH || !detail::attached) return;
  detail::attached = false;
  // Withdrawn while the pipeline utility is still attached, since taking the listener out goes
  // through that utility's list.
  registry.WithdrawHandler(detail::BIND_LISTENER_EVENT, reinterpret_cast<void*>(&OnBindPipeline));
  registry.WithdrawHandler<addon_event::init_command_list>(&OnInitCommandList);
  registry.WithdrawHandler<addon_event::destroy_command_list>(&OnDestroyCommandList);
  registry.WithdrawHandler<addon_event::bind_render_targets_and_depth_stencil>(&OnBindRenderTargetsAndDepthStencil);
  registry.WithdrawHandler<addon_event::begin_render_pass>(&OnBeginRenderPass);
  registry.WithdrawHandler<addon_event::end_render_pass>(&OnEndRenderPass);
  registry.WithdrawHandler<addon_event::bind_pipeline_states>(&OnBindPipelineStates);
  registry.WithdrawHandler<addon_event::bind_viewports>(&OnBindViewports);
  registry.WithdrawHandler<addon_event::bind_scissor_rects>(&OnBindScissorRects);
  if (detail::host_is_not_d3d9) {
    registry.WithdrawHandler<addon_event::bind_vertex_buffers>(&OnBindVertexBuffers);
    registry.WithdrawHandler<addon_event::bind_index_buffer>(&OnBindIndexBuffer);
    detail::host_is_not_d3d9 = false;
  }
  registry.WithdrawHandler<addon_event::push_constants>(&OnPushConstants);
  registry.WithdrawHandler<addon_event::push_descriptors>(&OnPushDescriptors);
  registry.WithdrawHandler<addon_event::bind_descriptor_tables>(&OnBindDescriptorTables);
  registry.WithdrawHandler<addon_event::reset_command_list>(&OnResetCommandList);
  // Comes after every handler has been withdrawn, and before the utilities that the handlers rely
  // on are released.
  registry.DetachInstance();
  if (detail::attached_layouts) {
    pipeline_layout::Use(os::PROCESS_DETACH);
    detail::attached_layouts = false;
  }
  // Attached first, so released last.
  pipeline::Use(os::PROCESS_DETACH);
}

}  // namespace brelmo::utils::state
