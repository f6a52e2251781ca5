// SPDX-License-Identifier: MIT
#pragma once
// State: what the game has bound on each command list, above all the pipeline bound for graphics
// and for compute. The record lives on the command list as host private data and is shared by
// every add-on of the process; only the owning add-on's handlers write it.
// - A command list is recorded by one thread at a time and all its events arrive on that thread:
//   the record takes no lock.
// - Set the options before the attach; the store keeps the OR of every add-on's options.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/common/host.h"
#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "platform/reshade/events.h"
#include "utils/common/per_thread.h"
#include "utils/cross_addon/change_count.h"
#include "utils/cross_addon/registry.h"
#include "utils/pipeline/pipeline.h"
#include "utils/pipeline_layout/pipeline_layout.h"
#include "utils/state/explicit_tracker.h"
#include "utils/state/records.h"
#include "utils/state/stage_tracker.h"

namespace brelmo::utils::state {

// Module options, all off at load; a utility sets those it needs before attaching State.
inline bool track_all = false;
inline bool track_pipelines = false;
inline bool track_render_targets = false;
inline bool track_pipeline_states = false;
inline bool track_viewports = false;
inline bool track_buffers = false;
inline bool track_push_constants = false;
inline bool track_push_descriptors = false;
inline bool track_descriptor_tables = false;

// One byte per option, OR-ed in by every add-on at attach; never cleared.
struct StateStore {
  std::uint8_t track_all;
  std::uint8_t track_pipelines;
  std::uint8_t track_render_targets;
  std::uint8_t track_pipeline_states;
  std::uint8_t track_viewports;
  std::uint8_t track_buffers;
  std::uint8_t track_push_constants;
  std::uint8_t track_push_descriptors;
  std::uint8_t track_descriptor_tables;
};
static_assert(sizeof(StateStore) == 9);
static_assert(offsetof(StateStore, track_pipelines) == 1 && offsetof(StateStore, track_descriptor_tables) == 8);

inline constexpr reshade::api::guid REGISTRY_GUID = {
    0xA23EF49C, 0x44E1, 0x4581, {0xBF, 0x5B, 0xBE, 0xC9, 0x64, 0x23, 0x7B, 0x80}};
// The command list's private data that holds its CommandListState; the record holds containers,
// so add-ons of another container layout keep theirs under another key.
inline constexpr reshade::api::guid RECORD_GUID =
    cross_addon::KeyForThisLayout({0x69CC992C, 0x1DE8, 0x424C, {0x82, 0xA6, 0x72, 0x3F, 0x25, 0x16, 0x5A, 0x7B}});

// Which record a command list has changes only at its init and destroy. State's handlers count
// those changes here, after making them, so that a reader may keep a command list's record from
// one command to the next while the count stays. A store of its own, so that no existing store's
// layout changes.
inline constexpr reshade::api::guid RECORD_CHANGE_GUID = {
    0x3E8B6F21, 0xC4D7, 0x4A95, {0x9F, 0x12, 0x6B, 0xE0, 0x47, 0xA3, 0xD8, 0x5C}};
inline constexpr std::uint64_t NO_RECORD_CHANGE_COUNT = ~std::uint64_t{0};  // never a count

namespace detail {
inline cross_addon::ChangeCount record_changes{RECORD_CHANGE_GUID};
}  // namespace detail

inline void CountRecordChange() { detail::record_changes.Count(); }

// The count, or NO_RECORD_CHANGE_COUNT while its store is not open in this module.
[[gnu::always_inline]] inline std::uint64_t RecordChanges() {
  std::uint64_t changes = NO_RECORD_CHANGE_COUNT;
  return detail::record_changes.Read(&changes) ? changes : NO_RECORD_CHANGE_COUNT;
}

// The record of a command list, or null when it has none (created before State's handlers were
// registered, or of an API without a tracker).
inline CommandListState* GetCommandListState(const reshade::api::command_list* cmd_list) {
  if (cmd_list == nullptr) return nullptr;
  return cmd_list->get_private_pointer<CommandListState>(RECORD_GUID);
}

namespace detail {
// The record of the command list this thread recorded last, while the change count stays.
struct LastRecord {
  const reshade::api::command_list* cmd_list = nullptr;
  CommandListState* record = nullptr;
  std::uint64_t changes = NO_RECORD_CHANGE_COUNT;
  // The record's tracker on Direct3D 12 and Vulkan, else null, and null without the count: binds
  // write it without the API switch.
  ExplicitTracker* explicit_tracker = nullptr;
};
inline utils::PerThread<LastRecord> last_records;

[[gnu::noinline]] inline CommandListState* LookUpRecord(LastRecord& last, const reshade::api::command_list* cmd_list,
                                                        std::uint64_t changes) {
  CommandListState* record = GetCommandListState(cmd_list);
  ExplicitTracker* tracker = nullptr;  // none without the count: binds then look the record up
  if (record != nullptr && changes != NO_RECORD_CHANGE_COUNT) {
    if (record->api == reshade::api::device_api::d3d12) {
      tracker = &static_cast<D3D12CommandListState*>(record)->tracker;
    } else if (record->api == reshade::api::device_api::vulkan) {
      tracker = &static_cast<VulkanCommandListState*>(record)->tracker;
    }
  }
  last = {cmd_list, record, changes, tracker};
  return record;
}
}  // namespace detail

// The same as GetCommandListState, from the thread's last lookup when it was of the same command
// list and no command list was made or destroyed since: commands need no host lookup.
// `block`: this thread's per-thread block, when the caller has looked it up already.
[[gnu::always_inline]] inline CommandListState* CachedCommandListState(const reshade::api::command_list* cmd_list,
                                                                       utils::detail::ThreadBlock* block) {
  detail::LastRecord& last = detail::last_records.Get(block);
  const std::uint64_t changes = RecordChanges();
  if (cmd_list == last.cmd_list && changes == last.changes && changes != NO_RECORD_CHANGE_COUNT) return last.record;
  return detail::LookUpRecord(last, cmd_list, changes);
}
[[gnu::always_inline]] inline CommandListState* CachedCommandListState(const reshade::api::command_list* cmd_list) {
  return CachedCommandListState(cmd_list, utils::ThisThreadBlock());
}
// The same without making the thread's last lookup (null when it has none yet; never throws),
// with the record's tracker on Direct3D 12 and Vulkan (null on other APIs and without the count)
// as the lookup keeps it: the draw path needs no API switch.
[[gnu::always_inline]] inline CommandListState* FindCommandListTracker(const reshade::api::command_list* cmd_list,
                                                                       utils::detail::ThreadBlock* block,
                                                                       const ExplicitTracker*& tracker) {
  tracker = nullptr;
  detail::LastRecord* last = detail::last_records.Find(block);
  if (last == nullptr) return nullptr;
  const std::uint64_t changes = RecordChanges();
  CommandListState* record = nullptr;
  if (cmd_list == last->cmd_list && changes == last->changes && changes != NO_RECORD_CHANGE_COUNT) [[likely]] {
    record = last->record;
  } else {
    record = detail::LookUpRecord(*last, cmd_list, changes);
  }
  tracker = last->explicit_tracker;
  return record;
}

// The pipeline bound for one pipeline_stage bit, or 0; with `out`, a found slot is copied out.
// On Direct3D 12 and Vulkan compute reads the compute slot and every graphics shader stage the
// graphics slot; combined masks and ray tracing give 0.
reshade::api::pipeline GetBoundPipeline(const CommandListState* state, std::uint32_t stage,
                                        BoundPipelineSlot* out = nullptr);
// The tracker of a record of Direct3D 12 or Vulkan (and only those).
[[gnu::always_inline]] inline const ExplicitTracker& ExplicitTrackerOf(const CommandListState* state) {
  return state->api == reshade::api::device_api::d3d12 ? static_cast<const D3D12CommandListState*>(state)->tracker
                                                       : static_cast<const VulkanCommandListState*>(state)->tracker;
}
// The same for a record of Direct3D 12 or Vulkan (and only those), without the API switch of the
// draw path's other callers.
[[gnu::always_inline]] inline reshade::api::pipeline GetExplicitBoundPipeline(const CommandListState* state,
                                                                              std::uint32_t stage,
                                                                              BoundPipelineSlot* out) {
  const ExplicitTracker& tracker = ExplicitTrackerOf(state);
  const BoundPipelineSlot* slot = FindBoundPipeline(tracker, stage);
  if (slot == nullptr) return {};
  if (out != nullptr) *out = *slot;
  return slot->pipeline;
}
inline reshade::api::pipeline GetBoundPipeline(const reshade::api::command_list* cmd_list, std::uint32_t stage,
                                               BoundPipelineSlot* out = nullptr) {
  return GetBoundPipeline(GetCommandListState(cmd_list), stage, out);
}
inline reshade::api::pipeline GetBoundPipeline(const reshade::api::command_list* cmd_list,
                                               reshade::api::pipeline_stage stage, BoundPipelineSlot* out = nullptr) {
  return GetBoundPipeline(cmd_list, +stage, out);
}

// The host module's file name (any folder) is d3d9.dll, in any letter case.
bool IsD3d9ModuleName(const char* path);

// 1 attaches, 0 detaches (only when attached), anything else is ignored.
void Use(std::uint32_t reason);

// Event handlers, declared through the registry.
void OnInitCommandList(reshade::api::command_list* cmd_list);
void OnDestroyCommandList(reshade::api::command_list* cmd_list);
void OnResetCommandList(reshade::api::command_list* cmd_list);
void OnBindRenderTargetsAndDepthStencil(reshade::api::command_list* cmd_list, std::uint32_t count,
                                        const reshade::api::resource_view* rtvs, reshade::api::resource_view dsv);
void OnBeginRenderPass(reshade::api::command_list* cmd_list, std::uint32_t count,
                       const reshade::api::render_pass_render_target_desc* rts,
                       const reshade::api::render_pass_depth_stencil_desc* ds);
void OnEndRenderPass(reshade::api::command_list* cmd_list);
void OnBindPipelineStates(reshade::api::command_list* cmd_list, std::uint32_t count,
                          const reshade::api::dynamic_state* states, const std::uint32_t* values);
void OnBindViewports(reshade::api::command_list* cmd_list, std::uint32_t first, std::uint32_t count,
                     const reshade::api::viewport* viewports);
void OnBindScissorRects(reshade::api::command_list* cmd_list, std::uint32_t first, std::uint32_t count,
                        const reshade::api::rect* rects);
void OnBindVertexBuffers(reshade::api::command_list* cmd_list, std::uint32_t first, std::uint32_t count,
                         const reshade::api::resource* buffers, const std::uint64_t* offsets,
                         const std::uint32_t* strides);
void OnBindIndexBuffer(reshade::api::command_list* cmd_list, reshade::api::resource buffer, std::uint64_t offset,
                       std::uint32_t index_size);
void OnPushConstants(reshade::api::command_list* cmd_list, reshade::api::shader_stage stages,
                     reshade::api::pipeline_layout layout, std::uint32_t layout_param, std::uint32_t first,
                     std::uint32_t count, const void* values);
void OnPushDescriptors(reshade::api::command_list* cmd_list, reshade::api::shader_stage stages,
                       reshade::api::pipeline_layout layout, std::uint32_t layout_param,
                       const reshade::api::descriptor_table_update& update);
void OnBindDescriptorTables(reshade::api::command_list* cmd_list, reshade::api::shader_stage stages,
                            reshade::api::pipeline_layout layout, std::uint32_t first, std::uint32_t count,
                            const reshade::api::descriptor_table* tables);
// The pipeline utility's bind listener.
void OnBindPipeline(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                    reshade::api::pipeline pipeline, std::uint8_t kind);
// The same with the bind's per-thread block, as this module's bind handler calls it.
void OnBindPipelineInThread(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                            reshade::api::pipeline pipeline, std::uint8_t kind,
                            utils::detail::ThreadBlock* thread_block);

}  // namespace brelmo::utils::state

#include "utils/state/state_impl.h"
