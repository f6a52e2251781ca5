// SPDX-License-Identifier: MIT
#pragma once
// Dispatch of one command to its subscribers, the handlers, listeners and attach entry; included
// by command_action.h.
// - The draw path allocates nothing once a thread's lists have grown to their working size.
// - No lock is held while a subscriber runs: a pipeline's matches are copied out of the map
//   under its sub-map's shared lock.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "addon/host.h"
#include "utils/common/per_thread.h"

namespace brelmo::utils::command_action {

namespace detail {

inline cross_addon::CrossAddonRegistry<CommandActionStore> registry{REGISTRY_GUID};

// What Calling saves of a subscriber that asked for an after or undo function.
struct FollowUp {
  FollowUpFn after;
  std::uint64_t argument;
  std::uint8_t skip;
  std::uint8_t changed;
  FollowUpFn undo;
  std::uintptr_t user_data;
  std::uint32_t shader_hash;
  std::optional<std::uint32_t> stage;
  std::optional<MatchContext> match;
};

struct CalledPair {
  const void* owner;
  std::uintptr_t user_data;
};

// Per thread: lists are emptied per command but keep their capacity.
struct ThreadData {
  std::uint64_t command_counter = 0;
  std::vector<FollowUp> follow_ups;
  std::vector<CalledPair> called;
  std::vector<PipelineSubscription> matches;  // of the pipeline looked up last
};
inline utils::PerThread<ThreadData> thread_data;

inline constexpr std::uint32_t DRAW_STAGES[] = {0x8, 0x10, 0x20, 0x40, 0x80};
inline constexpr std::uint32_t COMPUTE_STAGES[] = {0x800};
inline constexpr std::uint32_t MESH_STAGES[] = {0x80000, 0x100000, 0x80};

struct StageList {
  const std::uint32_t* stages;
  std::uint32_t count;
};
template <std::size_t N>
constexpr StageList Stages(const std::uint32_t (&stages)[N]) {
  return {stages, static_cast<std::uint32_t>(N)};
}

template <typename Args>
CommandHandler<Args> HandlerOf(const CommandActionSubscription& s, std::uint32_t kind) {
  if constexpr (std::is_same_v<Args, DrawArgs>) {
    return s.on_draw;
  } else if constexpr (std::is_same_v<Args, DrawIndexedArgs>) {
    return s.on_draw_indexed;
  } else if constexpr (std::is_same_v<Args, IndirectArgs>) {
    return s.on_draw_or_dispatch_indirect;
  } else {
    return kind == KIND_DISPATCH_MESH ? s.on_dispatch_mesh : s.on_dispatch;
  }
}

template <typename Args>
void Restore(CommandActionRecord<Args>& record, const FollowUp& f) {
  record.common.user_data = f.user_data;
  record.common.shader_hash = f.shader_hash;
  record.common.stage = f.stage;
  record.common.match = f.match;
}

template <typename Args>
void UndoPass(CommandActionRecord<Args>& record, ThreadData& td) {
  for (auto it = td.follow_ups.rbegin(); it != td.follow_ups.rend(); ++it) {
    if (it->undo == nullptr) continue;
    Restore(record, *it);
    it->undo(&record, it->argument);
  }
}

struct Outcome {
  bool called = false;
  bool changed = false;
};

// Calls one subscriber; true when it asked to drop the command (its undo pass has run).
template <typename Args>
bool Call(CommandActionRecord<Args>& record, CommandHandler<Args> handler, std::uintptr_t user_data, ThreadData& td,
          Outcome& outcome) {
  outcome.called = true;
  CommandActionResult result{};
  handler(&record, user_data, &result);
  const bool follow_up = result.after != nullptr || result.undo != nullptr;
  if (result.changed != 0 || follow_up) outcome.changed = true;
  if (follow_up) {
    td.follow_ups.push_back(FollowUp{result.after, result.argument, result.skip, result.changed, result.undo, user_data,
                                     record.common.shader_hash, record.common.stage, record.common.match});
  }
  if (result.skip != 0) {
    UndoPass(record, td);
    return true;
  }
  return false;
}

inline void Rerecord(CommandActionRecord<DrawArgs>& r, std::uint32_t) {
  r.cmd_list->draw(r.args.vertex_count, r.args.instance_count, r.args.first_vertex, r.args.first_instance);
}
inline void Rerecord(CommandActionRecord<DrawIndexedArgs>& r, std::uint32_t) {
  r.cmd_list->draw_indexed(r.args.index_count, r.args.instance_count, r.args.first_index, r.args.vertex_offset,
                           r.args.first_instance);
}
inline void Rerecord(CommandActionRecord<DispatchArgs>& r, std::uint32_t kind) {
  if (kind == KIND_DISPATCH_MESH) {
    r.cmd_list->dispatch_mesh(r.args.group_count_x, r.args.group_count_y, r.args.group_count_z);
  } else {
    r.cmd_list->dispatch(r.args.group_count_x, r.args.group_count_y, r.args.group_count_z);
  }
}
inline void Rerecord(CommandActionRecord<IndirectArgs>& r, std::uint32_t) {
  r.cmd_list->draw_or_dispatch_indirect(r.args.type, r.args.buffer, r.args.offset, r.args.draw_count, r.args.stride);
}

inline bool HasSubscriptions(const CommandActionStore* store) {
  return store != nullptr && !store->subscriptions->empty();
}

inline bool WasCalled(const ThreadData& td, const void* owner, std::uintptr_t user_data) {
  for (const CalledPair& p : td.called) {
    if (p.owner == owner && p.user_data == user_data) return true;
  }
  return false;
}

// True: the host must not record the game's command (the utility recorded it, or a subscriber
// dropped it).
template <typename Args>
bool Dispatch(CommandActionRecord<Args>& record, std::uint32_t kind, StageList stages) {
  CommandActionStore* store = registry.store();
  if (!HasSubscriptions(store)) return false;
  const SubscriptionMap& subscriptions = *store->subscriptions;
  const SubscriptionVector* global = nullptr;
  if (auto it = subscriptions.find(0); it != subscriptions.end() && !it->second.empty()) global = &it->second;
  const bool per_shader = global == nullptr || subscriptions.size() > 1;

  ThreadData& td = thread_data.Get();
  record.common.serial = ++td.command_counter;
  td.follow_ups.clear();
  td.called.clear();
  Outcome outcome;

  if (global != nullptr) {
    for (const CommandActionSubscription& s : *global) {
      if ((s.kinds & kind) == 0) continue;
      CommandHandler<Args> handler = HandlerOf<Args>(s, kind);
      if (handler != nullptr && Call(record, handler, s.user_data, td, outcome)) return true;
    }
  }

  if (per_shader) {
    std::uint64_t looked_up = 0;
    for (std::uint32_t i = 0; i < stages.count; ++i) {
      const std::uint32_t stage = stages.stages[i];
      if (!record.common.state.has_value()) record.common.state = state::GetCommandListState(record.cmd_list);
      state::BoundPipelineSlot slot{};
      const reshade::api::pipeline bound = state::GetBoundPipeline(*record.common.state, stage, &slot);
      if (bound.handle == 0) continue;
      if (bound.handle != looked_up) {
        looked_up = bound.handle;
        td.matches.clear();
        store->pipeline_subscriptions->if_contains(bound.handle, [&](const auto& kv) {
          td.matches.assign(kv.second.begin(), kv.second.end());
        });
      }
      for (const PipelineSubscription& match : td.matches) {
        const CommandActionSubscription& s = match.subscription;
        if (match.stage != stage || (s.kinds & kind) == 0) continue;
        CommandHandler<Args> handler = HandlerOf<Args>(s, kind);
        if (handler == nullptr || WasCalled(td, s.owner, s.user_data)) continue;
        td.called.push_back(CalledPair{s.owner, s.user_data});
        record.common.shader_hash = match.shader_hash;
        record.common.stage = stage;
        record.common.match = MatchContext{stage, slot.stages, bound, match.shader_details};
        const bool skip = Call(record, handler, s.user_data, td, outcome);
        record.common.shader_hash = 0;
        record.common.stage.reset();
        record.common.match.reset();
        if (skip) return true;
      }
    }
  }

  if (!outcome.called || !outcome.changed) return false;
  Rerecord(record, kind);
  for (const FollowUp& f : td.follow_ups) {
    if (f.after == nullptr) continue;
    Restore(record, f);
    f.after(&record, f.argument);
  }
  UndoPass(record, td);
  return true;
}

// Nothing is thrown into the host: a failure leaves the game's command to the host.
template <typename Args>
bool DispatchNoThrow(CommandActionRecord<Args>& record, std::uint32_t kind, StageList stages) {
  try {
    return Dispatch(record, kind, stages);
  } catch (...) {
    host::LogMessage(host::LogLevel::error, "utils::command_action::Dispatch(out of memory)");
    return false;
  }
}

inline std::uint32_t SubscribedKinds(const CommandActionStore* store) {
  std::uint32_t kinds = 0;
  if (store == nullptr) return 0;
  for (const auto& [hash, list] : *store->subscriptions) {
    for (const CommandActionSubscription& s : list) kinds |= s.kinds;
  }
  return kinds;
}

}  // namespace detail

inline CommandActionStore* GetStore() {
  detail::registry.OpenRegistry();
  return detail::registry.store();
}

inline bool Subscribe(std::uint32_t hash, const CommandActionSubscription& subscription) {
  CommandActionStore* store = GetStore();
  if (store == nullptr) return false;
  SubscriptionVector& list = (*store->subscriptions)[hash];
  std::erase_if(list, [&](const CommandActionSubscription& s) {
    return s.owner == subscription.owner && s.user_data == subscription.user_data && s.kinds == subscription.kinds;
  });
  list.push_back(subscription);
  return true;
}

inline void RemoveSubscriptions(const void* owner) {
  CommandActionStore* store = GetStore();
  if (store == nullptr) return;
  SubscriptionMap& subscriptions = *store->subscriptions;
  for (auto it = subscriptions.begin(); it != subscriptions.end();) {
    std::erase_if(it->second, [&](const CommandActionSubscription& s) { return s.owner == owner; });
    it = it->second.empty() ? subscriptions.erase(it) : std::next(it);
  }
  // The matches fixed when pipelines were created hold the owner's handlers too: they leave with
  // the owner, or a later draw of such a pipeline would call into a module that is unloaded.
  PipelineSubscriptionMap& matches = *store->pipeline_subscriptions;
  for (std::size_t i = 0; i < PipelineSubscriptionMap::subcnt(); ++i) {
    matches.with_submap_m(i, [&](PipelineSubscriptionMap::EmbeddedSet& set) {
      for (auto it = set.begin(); it != set.end();) {
        std::erase_if(it->second, [&](const PipelineSubscription& m) { return m.subscription.owner == owner; });
        if (it->second.empty()) {
          set.erase(it++);
        } else {
          ++it;
        }
      }
    });
  }
}

inline bool OnDraw(reshade::api::command_list* cmd_list, std::uint32_t vertex_count, std::uint32_t instance_count,
                   std::uint32_t first_vertex, std::uint32_t first_instance) {
  DrawRecord record{};
  record.cmd_list = cmd_list;
  record.args = DrawArgs{vertex_count, instance_count, first_vertex, first_instance, {}};
  return detail::DispatchNoThrow(record, KIND_DRAW, detail::Stages(detail::DRAW_STAGES));
}

inline bool OnDrawIndexed(reshade::api::command_list* cmd_list, std::uint32_t index_count,
                          std::uint32_t instance_count, std::uint32_t first_index, std::int32_t vertex_offset,
                          std::uint32_t first_instance) {
  DrawIndexedRecord record{};
  record.cmd_list = cmd_list;
  record.args = DrawIndexedArgs{index_count, instance_count, first_index, vertex_offset, first_instance, {}};
  return detail::DispatchNoThrow(record, KIND_DRAW_INDEXED, detail::Stages(detail::DRAW_STAGES));
}

inline bool OnDispatch(reshade::api::command_list* cmd_list, std::uint32_t group_count_x, std::uint32_t group_count_y,
                       std::uint32_t group_count_z) {
  DispatchRecord record{};
  record.cmd_list = cmd_list;
  record.args = DispatchArgs{group_count_x, group_count_y, group_count_z, {}};
  return detail::DispatchNoThrow(record, KIND_DISPATCH, detail::Stages(detail::COMPUTE_STAGES));
}

inline bool OnDispatchMesh(reshade::api::command_list* cmd_list, std::uint32_t group_count_x,
                           std::uint32_t group_count_y, std::uint32_t group_count_z) {
  DispatchRecord record{};
  record.cmd_list = cmd_list;
  record.args = DispatchArgs{group_count_x, group_count_y, group_count_z, {}};
  return detail::DispatchNoThrow(record, KIND_DISPATCH_MESH, detail::Stages(detail::MESH_STAGES));
}

inline bool OnDrawOrDispatchIndirect(reshade::api::command_list* cmd_list, reshade::api::indirect_command type,
                                     reshade::api::resource buffer, std::uint64_t offset, std::uint32_t draw_count,
                                     std::uint32_t stride) {
  using reshade::api::indirect_command;
  if (!detail::HasSubscriptions(detail::registry.store())) return false;
  IndirectRecord record{};
  record.cmd_list = cmd_list;
  record.args.type = type;
  record.args.buffer = buffer;
  record.args.offset = offset;
  record.args.draw_count = draw_count;
  record.args.stride = stride;
  detail::StageList stages = detail::Stages(detail::DRAW_STAGES);
  switch (type) {
    case indirect_command::dispatch:
    case indirect_command::dispatch_rays: stages = detail::Stages(detail::COMPUTE_STAGES); break;
    case indirect_command::dispatch_mesh: stages = detail::Stages(detail::MESH_STAGES); break;
    case indirect_command::draw:
    case indirect_command::draw_indexed: break;
    default: {
      // Unknown: what is bound decides.
      state::CommandListState* state = state::GetCommandListState(cmd_list);
      record.common.state = state;
      record.args.compute_bound = state::GetBoundPipeline(state, 0x800).handle != 0 ? 1 : 0;
      if (record.args.compute_bound != 0) stages = detail::Stages(detail::COMPUTE_STAGES);
      break;
    }
  }
  return detail::DispatchNoThrow(record, KIND_DRAW_OR_DISPATCH_INDIRECT, stages);
}

inline void OnInitPipeline(pipeline::PipelineDetails* details, std::uint32_t, const reshade::api::pipeline_subobject*) {
  CommandActionStore* store = detail::registry.store();
  if (store == nullptr || details == nullptr) return;
  try {
    const SubscriptionMap& subscriptions = *store->subscriptions;
    PipelineSubscriptionVector list;
    for (const pipeline::ShaderHashEntry& entry : details->shader_hashes) {
      auto it = subscriptions.find(entry.crc32);
      if (it == subscriptions.end()) continue;
      for (const CommandActionSubscription& s : it->second) {
        list.push_back(PipelineSubscription{entry.crc32, entry.stage, s, &details->shader_details, details->serial});
      }
    }
    const std::uint64_t key = details->pipeline.handle;
    if (list.empty()) {
      store->pipeline_subscriptions->erase_if(key, [](const auto&) { return true; });
      return;
    }
    store->pipeline_subscriptions->try_emplace_l(
        key, [&](auto& kv) { kv.second = std::move(list); }, std::move(list));
  } catch (...) {
    // Without its list the pipeline matches nothing.
    host::LogMessage(host::LogLevel::error, "utils::command_action::OnInitPipeline(out of memory)");
  }
}

inline void OnDestroyPipeline(const pipeline::PipelineDetails* copy) {
  CommandActionStore* store = detail::registry.store();
  if (store == nullptr || copy == nullptr) return;
  store->pipeline_subscriptions->erase_if(copy->pipeline.handle, [](const auto&) { return true; });
}

inline void Use(std::uint32_t reason) {
  using reshade::addon_event;
  auto& registry = detail::registry;
  if (reason == 1) {
    state::track_pipelines = true;
    state::Use(1);
    if (registry.AttachInstance()) host::LogMessage(host::LogLevel::info, "utils::command_action attached...");
    pipeline::AddInitPipelineCallback(&OnInitPipeline, true);
    pipeline::AddDestroyPipelineCallback(&OnDestroyPipeline, true);
    const std::uint32_t kinds = detail::SubscribedKinds(registry.store());
    registry.SetHandler<addon_event::draw>(&OnDraw, (kinds & KIND_DRAW) != 0);
    registry.SetHandler<addon_event::draw_indexed>(&OnDrawIndexed, (kinds & KIND_DRAW_INDEXED) != 0);
    registry.SetHandler<addon_event::dispatch>(&OnDispatch, (kinds & KIND_DISPATCH) != 0);
    registry.SetHandler<addon_event::draw_or_dispatch_indirect>(&OnDrawOrDispatchIndirect,
                                                                (kinds & KIND_DRAW_OR_DISPATCH_INDIRECT) != 0);
    registry.SetHandler<addon_event::dispatch_mesh>(&OnDispatchMesh, (kinds & KIND_DISPATCH_MESH) != 0);
    return;
  }
  if (reason != 0) return;
  state::Use(0);
  pipeline::AddInitPipelineCallback(&OnInitPipeline, false);
  pipeline::AddDestroyPipelineCallback(&OnDestroyPipeline, false);
  registry.WithdrawHandler<addon_event::draw>(&OnDraw);
  registry.WithdrawHandler<addon_event::draw_indexed>(&OnDrawIndexed);
  registry.WithdrawHandler<addon_event::dispatch>(&OnDispatch);
  registry.WithdrawHandler<addon_event::draw_or_dispatch_indirect>(&OnDrawOrDispatchIndirect);
  registry.WithdrawHandler<addon_event::dispatch_mesh>(&OnDispatchMesh);
  registry.DetachInstance();
}

}  // namespace brelmo::utils::command_action
