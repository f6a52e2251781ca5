// SPDX-License-Identifier: MIT
#pragma once
// What a command-action subscriber receives and returns, and the shared subscription records.
// Subscriptions live in a store that every add-on of the process reads, so their layouts and
// the record offsets below are binding.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "platform/reshade/records.h"
#include "utils/pipeline/pipeline_shader_details.h"
#include "utils/state/records.h"

namespace brelmo::utils::command_action {

// Bits of the kinds mask, one per host command event.
enum CommandKind : std::uint32_t {
  KIND_DRAW = 0x01,
  KIND_DRAW_INDEXED = 0x02,
  KIND_DISPATCH = 0x04,
  KIND_DRAW_OR_DISPATCH_INDIRECT = 0x08,
  KIND_DISPATCH_MESH = 0x10,
};
inline constexpr std::uint32_t ALL_KINDS = 0x1f;

// Arguments as the host passes them; each block keeps the common part at its fixed offset.
struct DrawArgs {
  std::uint32_t vertex_count;
  std::uint32_t instance_count;
  std::uint32_t first_vertex;
  std::uint32_t first_instance;
  std::uint8_t reserved[8];
};
struct DrawIndexedArgs {
  std::uint32_t index_count;
  std::uint32_t instance_count;
  std::uint32_t first_index;
  std::int32_t vertex_offset;
  std::uint32_t first_instance;
  std::uint8_t reserved[4];
};
// dispatch and dispatch_mesh.
struct DispatchArgs {
  std::uint32_t group_count_x;
  std::uint32_t group_count_y;
  std::uint32_t group_count_z;
  std::uint8_t reserved[12];
};
struct IndirectArgs {
  reshade::api::indirect_command type;
  std::uint32_t reserved;
  reshade::api::resource buffer;
  std::uint64_t offset;
  std::uint32_t draw_count;
  std::uint32_t stride;
  std::uint8_t compute_bound;  // only for the unknown type: a compute pipeline is bound
  std::uint8_t reserved2[15];
};
static_assert(sizeof(DrawArgs) == 24 && sizeof(DrawIndexedArgs) == 24 && sizeof(DispatchArgs) == 24);
static_assert(sizeof(IndirectArgs) == 48 && offsetof(IndirectArgs, buffer) == 8 &&
              offsetof(IndirectArgs, offset) == 16 && offsetof(IndirectArgs, draw_count) == 24 &&
              offsetof(IndirectArgs, stride) == 28 && offsetof(IndirectArgs, compute_bound) == 32);

// The pipeline shader that made a subscriber match.
struct MatchContext {
  std::uint32_t stage;        // the pipeline_stage bit examined
  std::uint32_t bind_stages;  // the bind's stage bits; `pipeline_stage::all` when unknown
  reshade::api::pipeline pipeline;
  pipeline::PipelineShaderDetails* shader_details;
};
static_assert(sizeof(MatchContext) == 24);

struct CommandActionCommon {
  std::uint8_t reserved;
  std::uint8_t reserved2[7];
  std::uint32_t shader_hash;           // of the matching shader; 0 outside a per-shader call
  std::optional<std::uint32_t> stage;  // pipeline_stage bit of the matching shader
  std::uint8_t reserved3[4];
  std::uintptr_t user_data;                       // of the subscriber whose after or undo function runs
  std::uint64_t serial;                           // per-thread command counter
  std::optional<state::CommandListState*> state;  // the command list's record, once looked up
  std::optional<MatchContext> match;
};
static_assert(sizeof(CommandActionCommon) == 88);
static_assert(offsetof(CommandActionCommon, shader_hash) == 8 && offsetof(CommandActionCommon, stage) == 12 &&
              offsetof(CommandActionCommon, user_data) == 24 && offsetof(CommandActionCommon, serial) == 32 &&
              offsetof(CommandActionCommon, state) == 40 && offsetof(CommandActionCommon, match) == 56);
static_assert(sizeof(std::optional<std::uint32_t>) == 8 && sizeof(std::optional<state::CommandListState*>) == 16 &&
              sizeof(std::optional<MatchContext>) == 32);

// One recorded command, as its subscribers see it: the command list, the command's arguments,
// then the common part (at 32, or 56 for indirect commands).
template <typename Args>
struct CommandActionRecord {
  reshade::api::command_list* cmd_list;
  Args args;
  CommandActionCommon common;
};
using DrawRecord = CommandActionRecord<DrawArgs>;
using DrawIndexedRecord = CommandActionRecord<DrawIndexedArgs>;
using DispatchRecord = CommandActionRecord<DispatchArgs>;  // also dispatch_mesh
using IndirectRecord = CommandActionRecord<IndirectArgs>;
static_assert(sizeof(DrawRecord) == 120 && offsetof(DrawRecord, common) == 32 && offsetof(DrawRecord, args) == 8);
static_assert(sizeof(DrawIndexedRecord) == 120 && offsetof(DrawIndexedRecord, common) == 32);
static_assert(sizeof(DispatchRecord) == 120 && offsetof(DispatchRecord, common) == 32);
static_assert(sizeof(IndirectRecord) == 144 && offsetof(IndirectRecord, common) == 56 &&
              offsetof(IndirectRecord, args) + offsetof(IndirectArgs, compute_bound) == 40);

// Runs after the command (after) or when the changes are taken back (undo), with the record
// (its actual type is the command's CommandActionRecord) and the result's argument.
using FollowUpFn = void (*)(void* record, std::uint64_t argument);

// Zeroed before each subscriber call.
struct CommandActionResult {
  FollowUpFn after;
  std::uint64_t argument;
  std::uint8_t skip;     // drop the command
  std::uint8_t changed;  // the subscriber changed command-list state
  std::uint8_t reserved[6];
  FollowUpFn undo;
};
static_assert(sizeof(CommandActionResult) == 32);
static_assert(offsetof(CommandActionResult, argument) == 8 && offsetof(CommandActionResult, skip) == 16 &&
              offsetof(CommandActionResult, changed) == 17 && offsetof(CommandActionResult, undo) == 24);

template <typename Args>
using CommandHandler = void (*)(CommandActionRecord<Args>* record, std::uintptr_t user_data,
                                CommandActionResult* result);

struct CommandActionSubscription {
  std::uint32_t kinds;  // CommandKind bits
  std::uint32_t reserved;
  CommandHandler<DrawArgs> on_draw;
  CommandHandler<DrawIndexedArgs> on_draw_indexed;
  CommandHandler<DispatchArgs> on_dispatch;
  CommandHandler<IndirectArgs> on_draw_or_dispatch_indirect;
  CommandHandler<DispatchArgs> on_dispatch_mesh;
  const void* owner;  // unique to the subscribing module: the address of a constant in its image
  std::uintptr_t user_data;
};
static_assert(sizeof(CommandActionSubscription) == 64);
static_assert(offsetof(CommandActionSubscription, on_draw) == 8 &&
              offsetof(CommandActionSubscription, on_draw_indexed) == 16 &&
              offsetof(CommandActionSubscription, on_dispatch) == 24 &&
              offsetof(CommandActionSubscription, on_draw_or_dispatch_indirect) == 32 &&
              offsetof(CommandActionSubscription, on_dispatch_mesh) == 40 &&
              offsetof(CommandActionSubscription, owner) == 48 && offsetof(CommandActionSubscription, user_data) == 56);

// A subscription matched by one shader of a pipeline, fixed when the pipeline was created.
struct PipelineSubscription {
  std::uint32_t shader_hash;
  std::uint32_t stage;  // pipeline_stage bit of that shader
  CommandActionSubscription subscription;
  pipeline::PipelineShaderDetails* shader_details;
  std::uint64_t serial;  // the pipeline record's serial
};
static_assert(sizeof(PipelineSubscription) == 88);
static_assert(offsetof(PipelineSubscription, stage) == 4 && offsetof(PipelineSubscription, subscription) == 8 &&
              offsetof(PipelineSubscription, shader_details) == 72 && offsetof(PipelineSubscription, serial) == 80);

}  // namespace brelmo::utils::command_action
