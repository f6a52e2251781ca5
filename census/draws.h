// SPDX-License-Identifier: MIT
#pragma once
// The census on the draw path: one subscription under hash 0 (every draw and dispatch), made
// only while the page is open or something is hidden, so that a closed page costs the game
// nothing beyond the framework's tracking. It counts each command for the pipelines bound for
// its stages and skips the command when the user hid one of their shaders.
#include <cstdint>
#include <mutex>

#include "census/model.h"
#include "platform/reshade/api.h"
#include "utils/command_action/command_action.h"
#include "utils/pipeline/pipeline.h"
#include "utils/state/state.h"

namespace brelmo::census {

namespace detail {

inline constexpr std::uint32_t owner_tag = 0;  // tags this module's subscription

// The pipelines a command runs with (at most one per listed stage, no repeats) and whether it
// counts as a dispatch.
struct CommandPipelines {
  std::uint64_t handles[2] = {};
  std::uint32_t count = 0;
  bool dispatch = false;
};

inline void AddBound(CommandPipelines& out, const utils::state::CommandListState* state, std::uint32_t stage) {
  const std::uint64_t handle = utils::state::GetBoundPipeline(state, stage).handle;
  if (handle == 0) return;
  for (std::uint32_t i = 0; i < out.count; ++i) {
    if (out.handles[i] == handle) return;
  }
  if (out.count < 2) out.handles[out.count++] = handle;
}

template <typename Args>
bool IsDispatch(const utils::command_action::CommandActionRecord<Args>&, std::uint32_t kind) {
  using namespace utils::command_action;
  return kind == KIND_DISPATCH;
}
inline bool IsDispatch(const utils::command_action::IndirectRecord& record, std::uint32_t) {
  using reshade::api::indirect_command;
  const indirect_command type = record.args.type;
  if (type == indirect_command::dispatch || type == indirect_command::dispatch_rays) return true;
  return type == indirect_command::unknown && record.args.compute_bound != 0;
}

template <typename Args>
CommandPipelines PipelinesOf(utils::command_action::CommandActionRecord<Args>& record, std::uint32_t kind) {
  CommandPipelines out;
  if (!record.common.state.has_value()) record.common.state = utils::state::GetCommandListState(record.cmd_list);
  const utils::state::CommandListState* state = *record.common.state;
  if (state == nullptr) return out;
  out.dispatch = IsDispatch(record, kind);
  if (out.dispatch) {
    AddBound(out, state, COMPUTE);
  } else {
    AddBound(out, state, VERTEX);
    AddBound(out, state, PIXEL);
  }
  return out;
}

inline void Count(Census& census, const CommandPipelines& pipelines) {
  const std::lock_guard lock(census.count_lock);
  for (std::uint32_t i = 0; i < pipelines.count; ++i) {
    Counts& counts = census.frame_counts[pipelines.handles[i]];
    ++(pipelines.dispatch ? counts.dispatches : counts.draws);
  }
}

// True when the user's choice drops this command.
inline bool DropsCommand(Census& census, const CommandPipelines& pipelines) {
  const std::lock_guard lock(census.hide_lock);
  bool has_only = false, has_hidden = false;
  for (std::uint32_t i = 0; i < pipelines.count; ++i) {
    utils::pipeline::ReadPipeline(pipelines.handles[i], [&](const utils::pipeline::PipelineDetails& details) {
      for (const utils::pipeline::ShaderHashEntry& entry : details.shader_hashes) {
        if (entry.crc32 == census.only) has_only = true;
        if (census.hidden.count(entry.crc32) != 0) has_hidden = true;
      }
    });
  }
  return has_hidden || (census.only != 0 && !has_only);
}

template <typename Args, std::uint32_t KIND>
void OnCommand(utils::command_action::CommandActionRecord<Args>* record, std::uintptr_t,
               utils::command_action::CommandActionResult* result) {
  Census& census = TheCensus();
  try {
    const CommandPipelines pipelines = PipelinesOf(*record, KIND);
    if (census.counting.load(std::memory_order_relaxed)) Count(census, pipelines);
    if (census.hiding.load(std::memory_order_acquire) != 0 && DropsCommand(census, pipelines)) result->skip = 1;
  } catch (...) {
    // A count lost to a failed allocation; the command goes on as the game recorded it.
  }
}

inline utils::command_action::CommandActionSubscription Subscription() {
  using namespace utils::command_action;
  CommandActionSubscription s = {};
  s.kinds = ALL_KINDS;
  s.on_draw = &OnCommand<DrawArgs, KIND_DRAW>;
  s.on_draw_indexed = &OnCommand<DrawIndexedArgs, KIND_DRAW_INDEXED>;
  s.on_dispatch = &OnCommand<DispatchArgs, KIND_DISPATCH>;
  s.on_draw_or_dispatch_indirect = &OnCommand<IndirectArgs, KIND_DRAW_OR_DISPATCH_INDIRECT>;
  s.on_dispatch_mesh = &OnCommand<DispatchArgs, KIND_DISPATCH_MESH>;
  s.owner = &owner_tag;
  return s;
}

}  // namespace detail

// Makes or drops the subscription so that it exists exactly while `wanted`; from the present and
// overlay threads (never inside a draw).
inline void KeepSubscription(bool wanted) {
  Census& census = TheCensus();
  if (wanted == census.subscribed) return;
  if (wanted) {
    census.subscribed = utils::command_action::Subscribe(0, detail::Subscription());
  } else {
    utils::command_action::RemoveSubscriptions(&detail::owner_tag);
    census.subscribed = false;
  }
}

}  // namespace brelmo::census
