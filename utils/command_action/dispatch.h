// SPDX-License-Identifier: MIT
#pragma once
// Dispatch of one command to its subscribers, the handlers, listeners and attach entry; included
// by command_action.h.
// - The draw path allocates nothing once a thread's lists have grown to their working size.
// - No lock is held while a subscriber runs: a pipeline's matches are copied out of the map
//   under its sub-map's shared lock.
// - Each thread keeps the copies it made, so a steady draw loop neither locks nor writes shared
//   memory: the copies are dropped whenever the process-wide change count moved since they were
//   made. Every add-on's listeners and RemoveSubscriptions count their changes to the map after
//   making them, attach and detach count too; a reader takes the count before copying.
#include <algorithm>
#include <atomic>
#include <bit>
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

// Changes to what the draw path copies, counted by every add-on of the process (a non-owner's
// detach removes its matches too). A store of its own, so that no existing store's layout changes.
struct DispatchEpochStore {
  std::uint64_t changes;  // incremented atomically
};
static_assert(sizeof(DispatchEpochStore) == 8);

inline constexpr reshade::api::guid EPOCH_REGISTRY_GUID = {
    0x7C41E2D5, 0x9B3A, 0x4F06, {0xA1, 0x8E, 0x52, 0xD7, 0x3C, 0x90, 0x6B, 0x14}};
inline cross_addon::CrossAddonRegistry<DispatchEpochStore> epoch_registry{EPOCH_REGISTRY_GUID};

inline void CountSubscriptionChange() {
  if (epoch_registry.OpenRegistry() == nullptr) return;
  if (DispatchEpochStore* epoch = epoch_registry.store()) {
    std::atomic_ref<std::uint64_t>(epoch->changes).fetch_add(1, std::memory_order_release);
  }
}

// A pipeline's matches as copied from `pipeline_subscriptions`; pipeline 0 marks a free entry.
struct CachedMatches {
  std::uint64_t pipeline = 0;
  std::vector<PipelineSubscription> matches;
};
inline constexpr std::size_t MATCH_CACHE_ENTRIES = 64;  // a power of two

inline constexpr std::uint32_t MAX_STAGES = 5;

// Per thread: lists are emptied per command but keep their capacity.
struct ThreadData {
  std::uint64_t command_counter = 0;
  std::vector<FollowUp> follow_ups;
  std::vector<CalledPair> called;
  std::uint64_t cached_changes = 0;  // the change count the cache was filled under
  CachedMatches cache[MATCH_CACHE_ENTRIES];
  // Per stage of one command: copies of pipelines whose cache entry another stage of the same
  // command still reads (two pipelines of one command that share an entry).
  CachedMatches overflow[MAX_STAGES];
};
inline utils::PerThread<ThreadData> thread_data;

// Without the count (its store could not be opened) nothing is kept from one command to the next.
inline void ValidateCache(ThreadData& td) {
  DispatchEpochStore* epoch = epoch_registry.store();
  const std::uint64_t changes =
      epoch != nullptr ? std::atomic_ref<std::uint64_t>(epoch->changes).load(std::memory_order_acquire)
                       : td.cached_changes + 1;
  if (changes == td.cached_changes) return;
  for (CachedMatches& entry : td.cache) {
    entry.pipeline = 0;
    entry.matches.clear();
  }
  td.cached_changes = changes;
}

// The pipeline's matches, looked up under the sub-map's shared lock only when this thread has
// no valid copy. `in_use` lists the copies the earlier stages of this command read: those are
// never overwritten, stage `stage_index` then gets a copy of its own.
inline const std::vector<PipelineSubscription>& MatchesOf(CommandActionStore* store, ThreadData& td,
                                                         std::uint64_t pipeline, std::uint32_t stage_index,
                                                         const std::vector<PipelineSubscription>* const* in_use,
                                                         std::uint32_t in_use_count) {
  const std::size_t index =
      static_cast<std::size_t>((pipeline * 0x9E3779B97F4A7C15ull) >> 58) & (MATCH_CACHE_ENTRIES - 1);
  CachedMatches* entry = &td.cache[index];
  if (entry->pipeline == pipeline) return entry->matches;
  for (std::uint32_t k = 0; k < in_use_count; ++k) {
    if (in_use[k] == &entry->matches) entry = &td.overflow[stage_index];
  }
  entry->pipeline = 0;
  entry->matches.clear();
  store->pipeline_subscriptions->if_contains(pipeline, [&](const auto& kv) {
    entry->matches.assign(kv.second.begin(), kv.second.end());
  });
  // An overflow copy serves this command only.
  if (entry != &td.overflow[stage_index]) entry->pipeline = pipeline;
  return entry->matches;
}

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

// What the stages of one command have bound, looked up once per command.
struct StageLookup {
  std::uint32_t stage;
  state::BoundPipelineSlot slot;
  reshade::api::pipeline bound;
  const std::vector<PipelineSubscription>* matches;
};
inline bool IsExplicitApi(const state::CommandListState* state) {
  return state->api == reshade::api::device_api::d3d12 || state->api == reshade::api::device_api::vulkan;
}

// Copied rather than value-initialised in place: the copy is a few vector moves.
template <typename Args>
inline constexpr CommandActionRecord<Args> EMPTY_RECORD{};

// True: the host must not record the game's command (the utility recorded it, or a subscriber
// dropped it). With `has_preset_state`, `preset_state` is the record the caller looked up.
template <typename Args>
bool Dispatch(reshade::api::command_list* cmd_list, const Args& args, std::uint32_t kind, StageList stages,
              bool has_preset_state = false, state::CommandListState* preset_state = nullptr) {
  CommandActionStore* store = registry.store();
  if (!HasSubscriptions(store)) return false;
  const SubscriptionMap& subscriptions = *store->subscriptions;
  const SubscriptionVector* global = nullptr;
  if (auto it = subscriptions.find(0); it != subscriptions.end() && !it->second.empty()) global = &it->second;
  const bool per_shader = global == nullptr || subscriptions.size() > 1;

  ThreadData& td = thread_data.Get();
  const std::uint64_t serial = ++td.command_counter;

  // What each stage has bound. On Direct3D 12 and Vulkan every stage of one command reads the
  // same slot (graphics, or compute), so one query answers them all.
  StageLookup lookups[MAX_STAGES];
  const std::vector<PipelineSubscription>* in_use[MAX_STAGES] = {};
  std::uint32_t lookup_count = 0;
  bool one_slot = false;
  state::CommandListState* list_state = nullptr;
  std::uint32_t candidate_stages = 0;  // bit i: stage i has a subscriber to call
  if (per_shader) {
    ValidateCache(td);
    list_state = has_preset_state ? preset_state : state::GetCommandListState(cmd_list);
    one_slot = list_state != nullptr && IsExplicitApi(list_state);
    const std::uint32_t count = std::min(stages.count, one_slot ? 1u : MAX_STAGES);
    for (std::uint32_t i = 0; i < count; ++i) {
      StageLookup& lookup = lookups[lookup_count++];
      lookup.stage = stages.stages[i];
      lookup.slot = {};
      lookup.bound = state::GetBoundPipeline(list_state, lookup.stage, &lookup.slot);
      lookup.matches = nullptr;
      if (lookup.bound.handle == 0) continue;
      for (std::uint32_t k = 0; k < i && lookup.matches == nullptr; ++k) {
        if (lookups[k].bound.handle == lookup.bound.handle) lookup.matches = lookups[k].matches;
      }
      if (lookup.matches == nullptr) lookup.matches = &MatchesOf(store, td, lookup.bound.handle, i, in_use, i);
      in_use[i] = lookup.matches;
      for (const PipelineSubscription& match : *lookup.matches) {
        if ((match.subscription.kinds & kind) == 0 || HandlerOf<Args>(match.subscription, kind) == nullptr) continue;
        for (std::uint32_t k = one_slot ? 0 : i; k < (one_slot ? stages.count : i + 1); ++k) {
          if (match.stage == stages.stages[k]) candidate_stages |= 1u << k;
        }
      }
    }
  }
  // Nobody to call: the host records the command unchanged.
  if (global == nullptr && candidate_stages == 0) return false;

  CommandActionRecord<Args> record = EMPTY_RECORD<Args>;
  record.cmd_list = cmd_list;
  record.args = args;
  record.common.serial = serial;
  if (has_preset_state) record.common.state = preset_state;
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
    record.common.state = record.common.state.value_or(list_state);
    // Stages in the table's order, only those with a subscriber to call.
    for (std::uint32_t pending = candidate_stages; pending != 0; pending &= pending - 1) {
      const auto i = static_cast<std::uint32_t>(std::countr_zero(pending));
      const StageLookup& lookup = lookups[one_slot ? 0 : i];
      const std::uint32_t stage = stages.stages[i];
      for (const PipelineSubscription& match : *lookup.matches) {
        const CommandActionSubscription& s = match.subscription;
        if (match.stage != stage || (s.kinds & kind) == 0) continue;
        CommandHandler<Args> handler = HandlerOf<Args>(s, kind);
        if (handler == nullptr || WasCalled(td, s.owner, s.user_data)) continue;
        td.called.push_back(CalledPair{s.owner, s.user_data});
        record.common.shader_hash = match.shader_hash;
        record.common.stage = stage;
        record.common.match = MatchContext{stage, lookup.slot.stages, lookup.bound, match.shader_details};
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
bool DispatchNoThrow(reshade::api::command_list* cmd_list, const Args& args, std::uint32_t kind, StageList stages,
                     bool has_preset_state = false, state::CommandListState* preset_state = nullptr) {
  try {
    return Dispatch(cmd_list, args, kind, stages, has_preset_state, preset_state);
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
  detail::CountSubscriptionChange();
}

inline bool OnDraw(reshade::api::command_list* cmd_list, std::uint32_t vertex_count, std::uint32_t instance_count,
                   std::uint32_t first_vertex, std::uint32_t first_instance) {
  const DrawArgs args{vertex_count, instance_count, first_vertex, first_instance, {}};
  return detail::DispatchNoThrow(cmd_list, args, KIND_DRAW, detail::Stages(detail::DRAW_STAGES));
}

inline bool OnDrawIndexed(reshade::api::command_list* cmd_list, std::uint32_t index_count,
                          std::uint32_t instance_count, std::uint32_t first_index, std::int32_t vertex_offset,
                          std::uint32_t first_instance) {
  const DrawIndexedArgs args{index_count, instance_count, first_index, vertex_offset, first_instance, {}};
  return detail::DispatchNoThrow(cmd_list, args, KIND_DRAW_INDEXED, detail::Stages(detail::DRAW_STAGES));
}

inline bool OnDispatch(reshade::api::command_list* cmd_list, std::uint32_t group_count_x, std::uint32_t group_count_y,
                       std::uint32_t group_count_z) {
  const DispatchArgs args{group_count_x, group_count_y, group_count_z, {}};
  return detail::DispatchNoThrow(cmd_list, args, KIND_DISPATCH, detail::Stages(detail::COMPUTE_STAGES));
}

inline bool OnDispatchMesh(reshade::api::command_list* cmd_list, std::uint32_t group_count_x,
                           std::uint32_t group_count_y, std::uint32_t group_count_z) {
  const DispatchArgs args{group_count_x, group_count_y, group_count_z, {}};
  return detail::DispatchNoThrow(cmd_list, args, KIND_DISPATCH_MESH, detail::Stages(detail::MESH_STAGES));
}

inline bool OnDrawOrDispatchIndirect(reshade::api::command_list* cmd_list, reshade::api::indirect_command type,
                                     reshade::api::resource buffer, std::uint64_t offset, std::uint32_t draw_count,
                                     std::uint32_t stride) {
  using reshade::api::indirect_command;
  if (!detail::HasSubscriptions(detail::registry.store())) return false;
  IndirectArgs args{};
  args.type = type;
  args.buffer = buffer;
  args.offset = offset;
  args.draw_count = draw_count;
  args.stride = stride;
  bool has_preset_state = false;
  state::CommandListState* preset_state = nullptr;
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
      has_preset_state = true;
      preset_state = state;
      args.compute_bound = state::GetBoundPipeline(state, 0x800).handle != 0 ? 1 : 0;
      if (args.compute_bound != 0) stages = detail::Stages(detail::COMPUTE_STAGES);
      break;
    }
  }
  return detail::DispatchNoThrow(cmd_list, args, KIND_DRAW_OR_DISPATCH_INDIRECT, stages, has_preset_state,
                                 preset_state);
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
      detail::CountSubscriptionChange();
      return;
    }
    store->pipeline_subscriptions->try_emplace_l(
        key, [&](auto& kv) { kv.second = std::move(list); }, std::move(list));
    detail::CountSubscriptionChange();
  } catch (...) {
    // Without its list the pipeline matches nothing.
    detail::CountSubscriptionChange();
    host::LogMessage(host::LogLevel::error, "utils::command_action::OnInitPipeline(out of memory)");
  }
}

inline void OnDestroyPipeline(const pipeline::PipelineDetails* copy) {
  CommandActionStore* store = detail::registry.store();
  if (store == nullptr || copy == nullptr) return;
  store->pipeline_subscriptions->erase_if(copy->pipeline.handle, [](const auto&) { return true; });
  detail::CountSubscriptionChange();
}

inline void Use(std::uint32_t reason) {
  using reshade::addon_event;
  auto& registry = detail::registry;
  if (reason == 1) {
    state::track_pipelines = true;
    state::Use(1);
    if (registry.AttachInstance()) host::LogMessage(host::LogLevel::info, "utils::command_action attached...");
    detail::CountSubscriptionChange();  // opens the count's store before any draw reads it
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
