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
//
// Index of this file:
//   [SECTION] The store and the change count
//   [SECTION] Call plans and the per-thread copies
//   [SECTION] Reading the subscriptions
//   [SECTION] Stage tables and handlers
//   [SECTION] Calling one subscriber
//   [SECTION] Looking up what a command's stages bound
//   [SECTION] Calling the subscribers of one command
//   [SECTION] Subscribing and leaving
//   [SECTION] Command events
//   [SECTION] Pipeline events
//   [SECTION] Attach and detach
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/common/host.h"
#include "platform/os/entry_reason.h"
#include "utils/common/hash_slot.h"
#include "utils/common/hot_table.h"
#include "utils/common/log.h"
#include "utils/common/per_thread.h"
#include "utils/cross_addon/change_count.h"
#include "utils/cross_addon/store_readers.h"

namespace brelmo::utils::command_action {

namespace detail {

// -------------------------------------------------------------------------------------------------
// [SECTION] The store and the change count
// -------------------------------------------------------------------------------------------------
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
// detach removes its matches too).
inline constexpr reshade::api::guid EPOCH_REGISTRY_GUID = {
    0x7C41E2D5, 0x9B3A, 0x4F06, {0xA1, 0x8E, 0x52, 0xD7, 0x3C, 0x90, 0x6B, 0x14}};
inline cross_addon::ChangeCount subscription_changes{EPOCH_REGISTRY_GUID};

inline void CountSubscriptionChange() { subscription_changes.Count(); }

// -------------------------------------------------------------------------------------------------
// [SECTION] Call plans and the per-thread copies
// -------------------------------------------------------------------------------------------------
// One call of a command on Direct3D 12 or Vulkan, where all stages read the same pipeline.
struct PlannedCall {
  std::uint32_t match;        // index into the pipeline's matches
  std::uint32_t stage_index;  // into the command's stage list
};
// The calls of one command kind, in order, each subscriber once: fixed by the pipeline's
// matches, the kind and its stage list.
struct CallPlan {
  const std::uint32_t* stages = nullptr;  // the stage list it was made for; null: not made
  std::vector<PlannedCall> calls;
};
inline constexpr std::uint32_t KIND_COUNT = 5;

// A pipeline's matches as copied from `pipeline_subscriptions`; pipeline 0 marks a free entry.
struct CachedMatches {
  std::uint64_t pipeline = 0;
  std::uint32_t kinds = 0;  // the kinds some match has a handler for
  std::vector<PipelineSubscription> matches;
  CallPlan plans[KIND_COUNT];  // per kind bit

  void Clear() {
    pipeline = 0;
    kinds = 0;
    matches.clear();
    for (CallPlan& plan : plans) plan.stages = nullptr;
  }
};
inline constexpr std::size_t MATCH_CACHE_ENTRIES = 64;  // a power of two (HashSlot)

inline constexpr std::uint32_t MAX_STAGES = 5;

// What every command needs from `subscriptions`, read again only after a counted change.
struct SubscriptionPlan {
  bool any = false;                            // `subscriptions` is not empty
  bool per_shader = false;                     // per-shader matching runs
  const SubscriptionVector* global = nullptr;  // hash 0, when present and not empty
};

inline constexpr std::uint64_t NO_CHANGE_COUNT = ~std::uint64_t{0};  // never a count

// Per thread: lists are emptied per command but keep their capacity. Aligned so that no two
// threads' data share a cache line.
struct alignas(64) ThreadData {
  std::uint64_t command_counter = 0;
  std::uint64_t cached_changes = NO_CHANGE_COUNT;  // the change count plan and cache were made under
  std::uint64_t filled = 0;                        // bit per cache entry in use
  SubscriptionPlan plan;
  // What this thread last answered for a few pipelines of each kind (8, by the pipeline's hash):
  // nobody to call, one call, or the planned calls of the pipeline's cache entry. A frame that
  // binds several pipelines in turn answers each one's draws from here; the hot records answer
  // the first draw after a bind of any other.
  struct LastLookup {
    std::uint64_t pipeline = 0;  // 0: none
    const std::uint32_t* stages = nullptr;
    const std::vector<PipelineSubscription>* matches = nullptr;  // the cache entry's; null: from a hot record
    const std::vector<PlannedCall>* calls = nullptr;             // several calls
    bool single = false;                                         // one call, the one below
    bool from_hot = false;       // answered from the pipeline's hot record: its full record is likely cold
    std::uintptr_t handler = 0;  // for the kind
    std::uintptr_t user_data = 0;
    std::uint32_t shader_hash = 0;
    std::uint32_t stage = 0;
    pipeline::PipelineShaderDetails* shader_details = nullptr;
  };
  static constexpr std::size_t LAST_WAYS = 8;
  LastLookup last_of_kind[KIND_COUNT][LAST_WAYS];
  LastLookup& Last(std::uint32_t kind, std::uint64_t pipeline) {
    return last_of_kind[std::countr_zero(kind)][HashSlot<LAST_WAYS>(pipeline)];
  }
  void ForgetLast() {
    for (auto& ways : last_of_kind) {
      for (LastLookup& last : ways) last.pipeline = 0;
    }
  }
  // Before `entry` is refilled: a last lookup points only into the cache entry of its pipeline.
  void ForgetLastOf(const CachedMatches& entry) {
    if (entry.pipeline == 0) return;
    for (auto& ways : last_of_kind) {
      LastLookup& last = ways[HashSlot<LAST_WAYS>(entry.pipeline)];
      if (last.matches == &entry.matches) last.pipeline = 0;
    }
  }
  std::vector<FollowUp> follow_ups;
  std::vector<CalledPair> called;
  CachedMatches cache[MATCH_CACHE_ENTRIES];
  // Per stage of one command: copies of pipelines whose cache entry another stage of the same
  // command still reads (two pipelines of one command that share an entry).
  CachedMatches overflow[MAX_STAGES];
};
inline utils::PerThread<ThreadData> thread_data;

// -------------------------------------------------------------------------------------------------
// [SECTION] Reading the subscriptions
// -------------------------------------------------------------------------------------------------
inline bool HasHandler(const CommandActionSubscription& s, std::uint32_t kind) {
  switch (kind) {
    case KIND_DRAW: return s.on_draw != nullptr;
    case KIND_DRAW_INDEXED: return s.on_draw_indexed != nullptr;
    case KIND_DISPATCH: return s.on_dispatch != nullptr;
    case KIND_DRAW_OR_DISPATCH_INDIRECT: return s.on_draw_or_dispatch_indirect != nullptr;
    case KIND_DISPATCH_MESH: return s.on_dispatch_mesh != nullptr;
    default: return false;
  }
}

inline std::uint32_t CallableKinds(const std::vector<PipelineSubscription>& matches) {
  std::uint32_t kinds = 0;
  for (const PipelineSubscription& m : matches) {
    for (std::uint32_t pending = m.subscription.kinds & ALL_KINDS; pending != 0; pending &= pending - 1) {
      const std::uint32_t kind = pending & (0u - pending);
      if (HasHandler(m.subscription, kind)) kinds |= kind;
    }
  }
  return kinds;
}

inline SubscriptionPlan PlanOf(const SubscriptionMap& subscriptions) {
  SubscriptionPlan plan;
  plan.any = !subscriptions.empty();
  if (auto it = subscriptions.find(0); it != subscriptions.end() && !it->second.empty()) plan.global = &it->second;
  plan.per_shader = plan.global == nullptr || subscriptions.size() > 1;
  return plan;
}

// Plan and copies stay while the process-wide change count has not moved. Without the count
// (its store could not be opened) nothing is kept from one command to the next.
inline void ValidateCache(const CommandActionStore* store, ThreadData& td) {
  std::uint64_t changes = NO_CHANGE_COUNT;
  if (!subscription_changes.Read(&changes)) changes = NO_CHANGE_COUNT;
  if (changes == td.cached_changes && changes != NO_CHANGE_COUNT) return;
  for (std::uint64_t pending = td.filled; pending != 0; pending &= pending - 1) {
    td.cache[std::countr_zero(pending)].Clear();
  }
  td.filled = 0;
  td.ForgetLast();
  td.plan = PlanOf(*store->subscriptions);
  td.cached_changes = changes;
}

// A pipeline's count of matches (most have none) in this layer's section of the pipeline's hot
// record, read by a draw right after the bind brought it in; for a pipeline with one match
// (matched pipelines have one) the section also holds what a steady draw calls, and a table of
// its own the whole match. Both are valid under the subscription count they were filled under.
inline constexpr std::uint32_t HOT_MATCHES = 1;  // the count in bits 8-15, the one match's callable kinds above
inline constexpr std::uint32_t HOT_MAX_COUNT = 0xFF;
inline constexpr std::size_t HOT_MATCH_WORDS = sizeof(PipelineSubscription) / 8;
static_assert(sizeof(PipelineSubscription) % 8 == 0 && std::is_trivially_copyable_v<PipelineSubscription>);
inline utils::HotTable<HOT_MATCH_WORDS, std::size_t{1} << 15> single_matches;

// A pipeline's hot section for this layer: its count of matches and, for one match, what a
// steady draw calls.
struct HotMatch {
  std::uint32_t count = 0;  // of the pipeline's matches, up to HOT_MAX_COUNT
  std::uint32_t kinds = 0;  // the one match's kinds with a handler
  std::uint64_t words[pipeline::UPPER_HOT_WORDS] = {};
  std::uint32_t shader_hash() const { return static_cast<std::uint32_t>(words[0]); }
  std::uint32_t stage() const { return static_cast<std::uint32_t>(words[0] >> 32); }
};

[[gnu::always_inline]] inline bool ReadHotMatch(std::uint64_t pipeline, std::uint64_t changes, HotMatch& out) {
  std::uint32_t flags = 0;
  if (!pipeline::ReadUpperHot(pipeline, changes, flags, out.words) || (flags & HOT_MATCHES) == 0) return false;
  out.count = (flags >> 8) & HOT_MAX_COUNT;
  out.kinds = flags >> 16;
  return true;
}

inline void WriteHotMatches(std::uint64_t pipeline, std::uint64_t changes,
                            const std::vector<PipelineSubscription>& matches) {
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(matches.size(), HOT_MAX_COUNT));
  std::uint32_t flags = HOT_MATCHES | (count << 8);
  std::uint64_t words[pipeline::UPPER_HOT_WORDS] = {};
  if (matches.size() == 1) {
    const PipelineSubscription& match = matches[0];
    flags |= CallableKinds(matches) << 16;
    words[0] = match.shader_hash | (std::uint64_t{match.stage} << 32);
    words[1] = match.subscription.user_data;
    words[2] = reinterpret_cast<std::uintptr_t>(match.shader_details);
    words[3] = reinterpret_cast<std::uintptr_t>(match.subscription.on_draw);
    words[4] = reinterpret_cast<std::uintptr_t>(match.subscription.on_draw_indexed);
  }
  pipeline::WriteUpperHot(pipeline, changes, flags, words);
}

// The pipeline's hot records, when they answer for `changes`: true with `matches` (empty) filled.
inline bool ReadHotMatches(std::uint64_t changes, std::uint64_t pipeline, std::vector<PipelineSubscription>& matches) {
  HotMatch hot;
  if (!ReadHotMatch(pipeline, changes, hot)) return false;
  if (hot.count == 0) return true;
  std::uint32_t flags = 0;
  std::uint64_t words[HOT_MATCH_WORDS] = {};
  if (hot.count != 1 || !single_matches.Read(pipeline, changes, flags, words)) return false;
  PipelineSubscription& match = matches.emplace_back();
  std::memcpy(static_cast<void*>(&match), words, sizeof(words));
  return true;
}

// The pipeline's matches into `matches` (cleared): from its hot records when they are valid under
// `changes` (the count this command read, before the map), else from the map under its sub-map's
// shared lock, filling the hot records. A shared lock writes its lock word: the hot records keep
// threads that bind the same pipelines from passing that line between them.
inline void ReadMatches(CommandActionStore* store, std::uint64_t changes, std::uint64_t pipeline,
                        std::vector<PipelineSubscription>& matches) {
  const bool counted = changes != NO_CHANGE_COUNT;
  if (counted && ReadHotMatches(changes, pipeline, matches)) return;
  store->pipeline_subscriptions->if_contains(
      pipeline, [&](const auto& kv) { matches.assign(kv.second.begin(), kv.second.end()); });
  if (!counted) return;
  if (matches.size() == 1) {
    std::uint64_t words[HOT_MATCH_WORDS] = {};
    std::memcpy(words, static_cast<const void*>(&matches[0]), sizeof(words));
    single_matches.Write(pipeline, changes, HOT_MATCHES, words);
  }
  WriteHotMatches(pipeline, changes, matches);
}

// Fills entry `index` (or this stage's overflow copy) with the pipeline's matches, under the
// sub-map's shared lock.
[[gnu::noinline]] inline CachedMatches& FillMatches(CommandActionStore* store, ThreadData& td, std::uint64_t pipeline,
                                                    std::size_t index, std::uint32_t stage_index,
                                                    const std::vector<PipelineSubscription>* const* in_use,
                                                    std::uint32_t in_use_count) {
  CachedMatches* entry = &td.cache[index];
  for (std::uint32_t k = 0; k < in_use_count; ++k) {
    if (in_use[k] == &entry->matches) entry = &td.overflow[stage_index];
  }
  td.ForgetLastOf(*entry);  // they point into the entry refilled here
  entry->Clear();
  ReadMatches(store, td.cached_changes, pipeline, entry->matches);
  entry->kinds = CallableKinds(entry->matches);
  // An overflow copy serves this command only.
  if (entry != &td.overflow[stage_index]) {
    entry->pipeline = pipeline;
    td.filled |= std::uint64_t{1} << index;
  }
  return *entry;
}

// The pipeline's matches: this thread's copy, looked up only when it has no valid one. `in_use`
// lists the copies the earlier stages of this command read: those are never overwritten, stage
// `stage_index` then gets a copy of its own.
inline CachedMatches& MatchesOf(CommandActionStore* store, ThreadData& td, std::uint64_t pipeline,
                                std::uint32_t stage_index, const std::vector<PipelineSubscription>* const* in_use,
                                std::uint32_t in_use_count) {
  const std::size_t index = HashSlot<MATCH_CACHE_ENTRIES>(pipeline);
  CachedMatches& entry = td.cache[index];
  if (entry.pipeline == pipeline) [[likely]]
    return entry;
  return FillMatches(store, td, pipeline, index, stage_index, in_use, in_use_count);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Stage tables and handlers
// -------------------------------------------------------------------------------------------------
inline constexpr std::uint32_t DRAW_STAGES[] = {
    +reshade::api::pipeline_stage::vertex_shader, +reshade::api::pipeline_stage::hull_shader,
    +reshade::api::pipeline_stage::domain_shader, +reshade::api::pipeline_stage::geometry_shader,
    +reshade::api::pipeline_stage::pixel_shader};
inline constexpr std::uint32_t COMPUTE_STAGES[] = {+reshade::api::pipeline_stage::compute_shader};
inline constexpr std::uint32_t MESH_STAGES[] = {+reshade::api::pipeline_stage::amplification_shader,
                                                +reshade::api::pipeline_stage::mesh_shader,
                                                +reshade::api::pipeline_stage::pixel_shader};

struct StageList {
  const std::uint32_t* stages;
  std::uint32_t count;
  std::uint32_t mask;  // the stages' bits
};
template <std::size_t N>
constexpr StageList Stages(const std::uint32_t (&stages)[N]) {
  std::uint32_t mask = 0;
  for (const std::uint32_t stage : stages) mask |= stage;
  return {stages, static_cast<std::uint32_t>(N), mask};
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

// The handler a match calls for a command of `kind` at `stage`, or null.
template <typename Args>
CommandHandler<Args> MatchHandler(const PipelineSubscription& match, std::uint32_t stage, std::uint32_t kind) {
  if (match.stage != stage || (match.subscription.kinds & kind) == 0) return nullptr;
  return HandlerOf<Args>(match.subscription, kind);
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

// -------------------------------------------------------------------------------------------------
// [SECTION] Calling one subscriber
// -------------------------------------------------------------------------------------------------
struct Outcome {
  bool called = false;
  bool changed = false;
};

inline bool AsksNothing(const CommandActionResult& result) {
  return result.after == nullptr && result.undo == nullptr && result.changed == 0 && result.skip == 0;
}

// What one subscriber's result asks for; true when it dropped the command (its undo pass has run).
template <typename Args>
[[gnu::always_inline]] inline bool TakeResult(CommandActionRecord<Args>& record, const CommandActionResult& result,
                                              std::uintptr_t user_data, ThreadData& td, Outcome& outcome) {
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

// Calls one subscriber; true when it asked to drop the command.
template <typename Args>
[[gnu::always_inline]] inline bool Call(CommandActionRecord<Args>& record, CommandHandler<Args> handler,
                                        std::uintptr_t user_data, ThreadData& td, Outcome& outcome) {
  outcome.called = true;
  CommandActionResult result{};
  handler(&record, user_data, &result);
  return TakeResult(record, result, user_data, td, outcome);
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

// -------------------------------------------------------------------------------------------------
// [SECTION] Looking up what a command's stages bound
// -------------------------------------------------------------------------------------------------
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

// Field by field: zeroing the whole record compiles to a string store, slow to start for 120
// bytes. The optional members start empty.
template <typename Args>
void PrepareRecord(CommandActionRecord<Args>& record, reshade::api::command_list* cmd_list, const Args& args,
                   std::uint64_t serial) {
  record.cmd_list = cmd_list;
  record.args = args;
  CommandActionCommon& common = record.common;
  common.reserved = 0;
  std::memset(common.reserved2, 0, sizeof(common.reserved2));
  common.shader_hash = 0;
  std::memset(common.reserved3, 0, sizeof(common.reserved3));
  common.user_data = 0;
  common.serial = serial;
}

// The calls of `kind` for a pipeline whose matches all stages of the command read: stages in
// the table's order, matches in their order, a subscriber already called for an earlier stage
// skipped.
template <typename Args>
[[gnu::noinline]] const std::vector<PlannedCall>& MakePlan(CachedMatches& entry, std::uint32_t kind, StageList stages,
                                                           CallPlan& plan) {
  plan.stages = nullptr;
  plan.calls.clear();
  for (std::uint32_t k = 0; k < stages.count; ++k) {
    for (std::uint32_t j = 0; j < entry.matches.size(); ++j) {
      const PipelineSubscription& match = entry.matches[j];
      if (MatchHandler<Args>(match, stages.stages[k], kind) == nullptr) continue;
      const CommandActionSubscription& s = match.subscription;
      const bool called = std::any_of(plan.calls.begin(), plan.calls.end(), [&](const PlannedCall& c) {
        const CommandActionSubscription& earlier = entry.matches[c.match].subscription;
        return earlier.owner == s.owner && earlier.user_data == s.user_data;
      });
      if (!called) plan.calls.push_back(PlannedCall{j, k});
    }
  }
  plan.stages = stages.stages;
  return plan.calls;
}

// The stages of a command on Direct3D 12 and Vulkan, where all of them read one slot: the calls
// to make, or null when nobody is to be called.
template <typename Args>
const std::vector<PlannedCall>* LookUpOneSlot(CommandActionStore* store, ThreadData& td,
                                              const state::CommandListState* list_state, std::uint32_t kind,
                                              StageList stages, StageLookup& lookup) {
  lookup.stage = stages.stages[0];
  lookup.bound = state::GetExplicitBoundPipeline(list_state, lookup.stage, &lookup.slot);
  lookup.matches = nullptr;
  if (lookup.bound.handle == 0) return nullptr;
  ThreadData::LastLookup& last = td.Last(kind, lookup.bound.handle);
  if (lookup.bound.handle == last.pipeline && stages.stages == last.stages) {
    lookup.matches = last.matches;
    return last.calls;
  }
  CachedMatches& entry = MatchesOf(store, td, lookup.bound.handle, 0, nullptr, 0);
  lookup.matches = &entry.matches;
  const std::vector<PlannedCall>* calls = nullptr;
  if ((entry.kinds & kind) != 0) {
    CallPlan& plan = entry.plans[std::countr_zero(kind)];
    calls = plan.stages == stages.stages ? &plan.calls : &MakePlan<Args>(entry, kind, stages, plan);
    if (calls->empty()) calls = nullptr;
  }
  last.stages = stages.stages;
  last.matches = &entry.matches;
  last.calls = calls;
  last.single = calls != nullptr && calls->size() == 1;
  last.from_hot = false;
  if (last.single) {
    const PipelineSubscription& match = entry.matches[calls->front().match];
    last.handler = reinterpret_cast<std::uintptr_t>(HandlerOf<Args>(match.subscription, kind));
    last.user_data = match.subscription.user_data;
    last.shader_hash = match.shader_hash;
    last.stage = stages.stages[calls->front().stage_index];
    last.shader_details = match.shader_details;
  }
  last.pipeline = lookup.bound.handle;
  return calls;
}

// The same for the per-stage APIs, one lookup per stage.
template <typename Args>
std::uint32_t LookUpPerStage(CommandActionStore* store, ThreadData& td, const state::CommandListState* list_state,
                             std::uint32_t kind, StageList stages, StageLookup* lookups) {
  const std::vector<PipelineSubscription>* in_use[MAX_STAGES] = {};
  std::uint32_t candidate_stages = 0;
  const std::uint32_t count = std::min(stages.count, MAX_STAGES);
  for (std::uint32_t i = 0; i < count; ++i) {
    StageLookup& lookup = lookups[i];
    lookup.stage = stages.stages[i];
    lookup.slot = {};
    lookup.bound = state::GetBoundPipeline(list_state, lookup.stage, &lookup.slot);
    lookup.matches = nullptr;
    if (lookup.bound.handle == 0) continue;
    for (std::uint32_t k = 0; k < i && lookup.matches == nullptr; ++k) {
      if (lookups[k].bound.handle == lookup.bound.handle) lookup.matches = lookups[k].matches;
    }
    std::uint32_t kinds = ALL_KINDS;
    if (lookup.matches == nullptr) {
      const CachedMatches& entry = MatchesOf(store, td, lookup.bound.handle, i, in_use, i);
      lookup.matches = &entry.matches;
      kinds = entry.kinds;
    }
    in_use[i] = lookup.matches;
    if ((kinds & kind) == 0) continue;
    for (const PipelineSubscription& match : *lookup.matches) {
      if (MatchHandler<Args>(match, stages.stages[i], kind) != nullptr) candidate_stages |= 1u << i;
    }
  }
  return candidate_stages;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Calling the subscribers of one command
// -------------------------------------------------------------------------------------------------
// What Dispatch found for one command, for the calls.
struct CommandLookup {
  const SubscriptionVector* global;
  state::CommandListState* list_state;
  std::uint32_t candidate_stages;  // bit i: stage i has a subscriber to call
  bool per_shader;
  bool one_slot;  // every stage reads lookups[0], the calls are `plan`
  bool has_preset_state;
  const StageLookup* lookups;
  const std::vector<PlannedCall>* plan;
};

// Calls one matched subscriber with the match in the record; true when it dropped the command.
template <typename Args>
[[gnu::always_inline]] inline bool CallMatch(CommandActionRecord<Args>& record, const StageLookup& lookup,
                                             const PipelineSubscription& match, std::uint32_t stage,
                                             CommandHandler<Args> handler, ThreadData& td, Outcome& outcome) {
  record.common.shader_hash = match.shader_hash;
  record.common.stage = stage;
  record.common.match = MatchContext{stage, lookup.slot.stages, lookup.bound, match.shader_details};
  const bool skip = Call(record, handler, match.subscription.user_data, td, outcome);
  record.common.shader_hash = 0;
  record.common.stage.reset();
  record.common.match.reset();
  return skip;
}

// After the calls: a command that a subscriber changed is recorded anew, then the after
// functions and the undo pass run.
template <typename Args>
bool Finish(CommandActionRecord<Args>& record, std::uint32_t kind, ThreadData& td, const Outcome& outcome) {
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

// Calls the subscribers of one command; kept out of line so that the draws nobody is called for
// run through a short function.
template <typename Args>
[[gnu::noinline]] bool CallSubscribers(ThreadData& td, reshade::api::command_list* cmd_list, const Args& args,
                                       std::uint32_t kind, StageList stages, std::uint64_t serial,
                                       const CommandLookup& found) {
  CommandActionRecord<Args> record;
  PrepareRecord(record, cmd_list, args, serial);
  if (found.has_preset_state) record.common.state = found.list_state;
  td.follow_ups.clear();
  td.called.clear();
  Outcome outcome;

  if (found.global != nullptr) {
    for (const CommandActionSubscription& s : *found.global) {
      if ((s.kinds & kind) == 0) continue;
      CommandHandler<Args> handler = HandlerOf<Args>(s, kind);
      if (handler != nullptr && Call(record, handler, s.user_data, td, outcome)) return true;
    }
  }

  if (found.one_slot) {
    record.common.state = record.common.state.value_or(found.list_state);
    const StageLookup& lookup = found.lookups[0];
    for (const PlannedCall& call : *found.plan) {
      const PipelineSubscription& match = (*lookup.matches)[call.match];
      if (CallMatch(record, lookup, match, stages.stages[call.stage_index], HandlerOf<Args>(match.subscription, kind),
                    td, outcome)) {
        return true;
      }
    }
  } else if (found.per_shader) {
    record.common.state = record.common.state.value_or(found.list_state);
    // Stages in the table's order, only those with a subscriber to call.
    for (std::uint32_t pending = found.candidate_stages; pending != 0; pending &= pending - 1) {
      const auto i = static_cast<std::uint32_t>(std::countr_zero(pending));
      const StageLookup& lookup = found.lookups[i];
      const std::uint32_t stage = stages.stages[i];
      for (const PipelineSubscription& match : *lookup.matches) {
        const CommandActionSubscription& s = match.subscription;
        CommandHandler<Args> handler = MatchHandler<Args>(match, stage, kind);
        if (handler == nullptr || WasCalled(td, s.owner, s.user_data)) continue;
        td.called.push_back(CalledPair{s.owner, s.user_data});
        if (CallMatch(record, lookup, match, stage, handler, td, outcome)) return true;
      }
    }
  }

  return Finish(record, kind, td, outcome);
}

template <typename Args>
[[gnu::noinline]] bool DispatchPerStage(ThreadData& td, CommandActionStore* store, reshade::api::command_list* cmd_list,
                                        const Args& args, std::uint32_t kind, StageList stages, std::uint64_t serial,
                                        CommandLookup& found) {
  StageLookup lookups[MAX_STAGES];
  found.lookups = lookups;
  found.candidate_stages = LookUpPerStage<Args>(store, td, found.list_state, kind, stages, lookups);
  if (found.global == nullptr && found.candidate_stages == 0) return false;
  return CallSubscribers(td, cmd_list, args, kind, stages, serial, found);
}

// True: the host must not record the game's command (the utility recorded it, or a subscriber
// dropped it). With `has_preset_state`, `preset_state` is the record the caller looked up.
// `serial`: the command's serial when the steady lookup took it, else 0.
template <typename Args>
bool Dispatch(reshade::api::command_list* cmd_list, const Args& args, std::uint32_t kind, StageList stages,
              bool has_preset_state, state::CommandListState* preset_state, utils::detail::ThreadBlock* block,
              std::uint64_t serial) {
  CommandActionStore* store = registry.store();
  if (store == nullptr) return false;
  ThreadData& td = thread_data.Get(block);
  ValidateCache(store, td);
  if (!td.plan.any) return false;
  if (serial == 0) serial = ++td.command_counter;
  CommandLookup found{td.plan.global, nullptr, 0, td.plan.per_shader, false, has_preset_state, nullptr, nullptr};
  if (!found.per_shader) return CallSubscribers(td, cmd_list, args, kind, stages, serial, found);

  found.list_state = has_preset_state ? preset_state : state::CachedCommandListState(cmd_list, block);
  if (found.list_state == nullptr || !IsExplicitApi(found.list_state)) {
    return DispatchPerStage(td, store, cmd_list, args, kind, stages, serial, found);
  }
  // Direct3D 12 and Vulkan: every stage of one command reads the same slot (graphics, or
  // compute), so one query answers them all.
  StageLookup lookup;
  found.one_slot = true;
  found.lookups = &lookup;
  found.plan = LookUpOneSlot<Args>(store, td, found.list_state, kind, stages, lookup);
  // Nobody to call: the host records the command unchanged.
  if (found.global == nullptr && found.plan == nullptr) return false;
  if (found.plan == nullptr) found.one_slot = false;  // the global subscribers only
  return CallSubscribers(td, cmd_list, args, kind, stages, serial, found);
}

// What the steady lookup answered for a command: nobody to call, the calls of this thread's last
// lookup, or the full path (inside the reader section) to find out.
enum class Steady : std::uint8_t { NOBODY, CALLS, FULL };
// Filled as far as the answer needs: `serial` always, the rest for CALLS.
struct SteadyLookup {
  ThreadData* td;
  std::uint64_t changes;  // the subscription count it answered under
  std::uint64_t serial;   // the command's, once taken; else 0
  state::CommandListState* list_state;
  const state::BoundPipelineSlot* bound;  // the tracker's slot of the command's stages
  const ThreadData::LastLookup* last;     // the lookup whose calls these are
};

// The answer for a pipeline this thread has no last lookup of, from the pipeline's hot section,
// kept as the last lookup: nobody to call, or its one match's call when the section carries the
// handler (the draws' kinds). FULL when the section does not answer.
template <std::uint32_t KIND>
[[gnu::always_inline]] inline Steady FromHotMatch(std::uint64_t pipeline, std::uint64_t changes, StageList stages,
                                                  ThreadData::LastLookup& last) {
  HotMatch hot;
  if (!ReadHotMatch(pipeline, changes, hot) || hot.count > 1) return Steady::FULL;
  bool single = hot.count == 1 && (hot.kinds & KIND) != 0;
  if (single) {
    if constexpr (KIND != KIND_DRAW && KIND != KIND_DRAW_INDEXED) return Steady::FULL;
    single = (hot.stage() & stages.mask) != 0;
  }
  last.stages = stages.stages;
  last.matches = nullptr;
  last.calls = nullptr;
  last.single = single;
  last.from_hot = true;
  if (single) {
    last.handler = static_cast<std::uintptr_t>(hot.words[KIND == KIND_DRAW ? 3 : 4]);
    last.user_data = static_cast<std::uintptr_t>(hot.words[1]);
    last.shader_hash = hot.shader_hash();
    last.stage = hot.stage();
    last.shader_details = reinterpret_cast<pipeline::PipelineShaderDetails*>(static_cast<std::uintptr_t>(hot.words[2]));
  }
  last.pipeline = pipeline;
  return single ? Steady::CALLS : Steady::NOBODY;
}

// A steady loop of commands answers from this thread's last lookups, or the pipeline's hot
// section, alone while the subscription count holds: no lock is taken and nothing shared is
// written, so a command nobody is called for never enters the reader section. With calls to
// make, the caller enters it and reads the count once more before calling (a change that began
// since moved it, or waits for the section). Never allocates, never throws.
template <std::uint32_t KIND>
[[gnu::always_inline]] inline Steady LookUpSteady(reshade::api::command_list* cmd_list, StageList stages,
                                                  utils::detail::ThreadBlock* block, SteadyLookup& out) {
  ThreadData* td = thread_data.Find(block);
  if (td == nullptr || !subscription_changes.Read(&out.changes) || out.changes != td->cached_changes) {
    return Steady::FULL;
  }
  if (!td->plan.any) return Steady::NOBODY;
  if (td->plan.global != nullptr || !td->plan.per_shader) return Steady::FULL;
  const state::ExplicitTracker* found_tracker = nullptr;
  state::CommandListState* list_state = state::FindCommandListTracker(cmd_list, block, found_tracker);
  if (list_state == nullptr || found_tracker == nullptr) return Steady::FULL;
  const state::ExplicitTracker& tracker = *found_tracker;
  out.serial = ++td->command_counter;
  // Every stage of a command reads one slot here (graphics, or compute).
  const std::uint32_t slot = state::ExplicitPipelineSlot(stages.stages[0]);
  if (((tracker.pipeline_valid >> slot) & 1u) == 0) return Steady::NOBODY;
  const state::BoundPipelineSlot& bound = tracker.pipelines[slot];
  if (bound.pipeline.handle == 0) return Steady::NOBODY;
  ThreadData::LastLookup& last = td->Last(KIND, bound.pipeline.handle);
  Steady answer;
  if (bound.pipeline.handle == last.pipeline && stages.stages == last.stages) [[likely]] {
    if (last.calls == nullptr && !last.single) return Steady::NOBODY;
    answer = Steady::CALLS;
  } else {
    answer = FromHotMatch<KIND>(bound.pipeline.handle, out.changes, stages, last);
  }
  out.td = td;
  out.list_state = list_state;
  out.bound = &bound;
  out.last = &last;
  return answer;
}

// The full way, inside the reader section. Nothing is thrown into the host: a failure leaves the
// game's command to the host.
template <typename Args>
[[gnu::noinline]] bool DispatchInSection(reshade::api::command_list* cmd_list, const Args& args, std::uint32_t kind,
                                         StageList stages, bool has_preset_state, state::CommandListState* preset_state,
                                         utils::detail::ThreadBlock* block, std::uint64_t serial) {
  const cross_addon::StoreReadSection reading(block);  // the subscriptions
  try {
    return Dispatch(cmd_list, args, kind, stages, has_preset_state, preset_state, block, serial);
  } catch (...) {
    log::OutOfMemory("utils::command_action::Dispatch");
    return false;
  }
}

// A subscriber's result that asks for more than nothing: its follow-up, the drop or the command
// recorded anew.
template <typename Args>
[[gnu::noinline]] bool FinishOne(CommandActionRecord<Args>& record, const CommandActionResult& result,
                                 std::uintptr_t user_data, std::uint32_t kind, ThreadData& td) {
  td.follow_ups.clear();
  Outcome outcome{true, false};
  if (TakeResult(record, result, user_data, td, outcome)) return true;
  return Finish(record, kind, td, outcome);
}

// No handler of this module named at compile time (see SetOwnHandlers).
struct NoOwnHandlers {
  static constexpr bool NAMES_ANY = false;
};

// The calls of the steady lookup, inside the reader section once the count is seen unmoved. One
// call (one subscriber matched the pipeline: the common matched draw) fills the record for it
// alone and hands over to the general end only when its result asks for something; when that
// subscriber's handler is the one `Own` names, `Own` serves it without the record where it can.
template <typename Args, std::uint32_t KIND, typename Own>
[[gnu::noinline]] bool CallSteady(reshade::api::command_list* cmd_list, const Args& args, StageList stages,
                                  utils::detail::ThreadBlock* block, const SteadyLookup& steady) {
  const cross_addon::StoreReadSection reading(block);  // the subscriptions
  try {
    if (!subscription_changes.Still(steady.changes)) [[unlikely]] {
      return Dispatch(cmd_list, args, KIND, stages, false, nullptr, block, steady.serial);
    }
    ThreadData& td = *steady.td;
    const state::BoundPipelineSlot& bound = *steady.bound;
    const ThreadData::LastLookup& last = *steady.last;
    if (!last.single) {
      const StageLookup lookup{stages.stages[0], bound, bound.pipeline, last.matches};
      const CommandLookup found{nullptr, steady.list_state, 0, true, true, false, &lookup, last.calls};
      return CallSubscribers(td, cmd_list, args, KIND, stages, steady.serial, found);
    }
    const auto handler = reinterpret_cast<CommandHandler<Args>>(last.handler);
    const MatchContext match{last.stage, bound.stages, bound.pipeline, last.shader_details};
    if constexpr (Own::NAMES_ANY) {
      if (handler == Own::template HANDLER<Args, KIND> && last.shader_hash != 0 &&
          Own::template Serve<Args, KIND>(cmd_list, steady.list_state, match, last.user_data, last.from_hot)) {
        return false;
      }
    }
    CommandActionRecord<Args> record;
    PrepareRecord(record, cmd_list, args, steady.serial);
    record.common.state = steady.list_state;
    record.common.shader_hash = last.shader_hash;
    record.common.stage = last.stage;
    record.common.match = match;
    CommandActionResult result{};
    handler(&record, last.user_data, &result);
    if (AsksNothing(result)) [[likely]]
      return false;
    return FinishOne(record, result, last.user_data, KIND, td);
  } catch (...) {
    log::OutOfMemory("utils::command_action::Dispatch");
    return false;
  }
}

// The steady calls of each kind; a utility above that subscribes handlers of this module puts in
// the form that names them (SetOwnHandlers).
template <typename Args, std::uint32_t KIND>
using SteadyCall = bool (*)(reshade::api::command_list* cmd_list, const Args& args, StageList stages,
                            utils::detail::ThreadBlock* block, const SteadyLookup& steady);
template <typename Args, std::uint32_t KIND>
inline SteadyCall<Args, KIND> steady_call = &CallSteady<Args, KIND, NoOwnHandlers>;

// One thread-local lookup for the whole command (the block is made by the first command); the
// steady answers go out of line only with calls to make.
template <typename Args, std::uint32_t KIND>
[[gnu::always_inline]] inline bool DispatchNoThrow(reshade::api::command_list* cmd_list, const Args& args,
                                                   StageList stages, bool has_preset_state = false,
                                                   state::CommandListState* preset_state = nullptr) {
  utils::detail::ThreadBlock* block = utils::ThisThreadBlock();
  SteadyLookup steady;
  steady.serial = 0;
  const Steady answer = has_preset_state ? Steady::FULL : LookUpSteady<KIND>(cmd_list, stages, block, steady);
  if (answer == Steady::NOBODY) return false;
  if (answer == Steady::CALLS) [[likely]]
    return steady_call<Args, KIND>(cmd_list, args, stages, block, steady);
  return DispatchInSection(cmd_list, args, KIND, stages, has_preset_state, preset_state, block, steady.serial);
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

// -------------------------------------------------------------------------------------------------
// [SECTION] Subscribing and leaving
// -------------------------------------------------------------------------------------------------
inline CommandActionStore* GetStore() {
  detail::registry.OpenRegistry();
  return detail::registry.store();
}

inline bool Subscribe(std::uint32_t hash, const CommandActionSubscription& subscription) {
  CommandActionStore* store = GetStore();
  if (store == nullptr) return false;
  const cross_addon::StoreChange change;  // draws walk the subscriptions on the game's threads
  SubscriptionVector& list = (*store->subscriptions)[hash];
  std::erase_if(list, [&](const CommandActionSubscription& s) {
    return s.owner == subscription.owner && s.user_data == subscription.user_data && s.kinds == subscription.kinds;
  });
  list.push_back(subscription);
  detail::CountSubscriptionChange();
  return true;
}

inline void RemoveSubscriptions(const void* owner) {
  CommandActionStore* store = GetStore();
  if (store == nullptr) return;
  const cross_addon::StoreChange change;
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

// For a utility above that subscribes handlers of this module and knows them at compile time:
// the steady calls then call them directly (and can inline them) when the one subscriber of a
// command is one of them; any other goes through its pointer as before. `Own` has `NAMES_ANY`
// (true) and, for each command's record type and kind, `HANDLER<Args, KIND>` (the handler's
// address) and `Serve<Args, KIND>(cmd_list, state, match, user_data, cold)`: true when it did all
// that handler does for that match and the handler's result would ask for nothing; false, and it
// did nothing, when the handler must be called with the record. `cold`: this thread knew the
// pipeline from its hot record only, so its full record is likely not in the cache.
template <typename Own>
void SetOwnHandlers() {
  detail::steady_call<DrawArgs, KIND_DRAW> = &detail::CallSteady<DrawArgs, KIND_DRAW, Own>;
  detail::steady_call<DrawIndexedArgs, KIND_DRAW_INDEXED> =
      &detail::CallSteady<DrawIndexedArgs, KIND_DRAW_INDEXED, Own>;
  detail::steady_call<DispatchArgs, KIND_DISPATCH> = &detail::CallSteady<DispatchArgs, KIND_DISPATCH, Own>;
  detail::steady_call<DispatchArgs, KIND_DISPATCH_MESH> = &detail::CallSteady<DispatchArgs, KIND_DISPATCH_MESH, Own>;
  detail::steady_call<IndirectArgs, KIND_DRAW_OR_DISPATCH_INDIRECT> =
      &detail::CallSteady<IndirectArgs, KIND_DRAW_OR_DISPATCH_INDIRECT, Own>;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Command events
// -------------------------------------------------------------------------------------------------
inline bool OnDraw(reshade::api::command_list* cmd_list, std::uint32_t vertex_count, std::uint32_t instance_count,
                   std::uint32_t first_vertex, std::uint32_t first_instance) {
  const DrawArgs args{vertex_count, instance_count, first_vertex, first_instance, {}};
  return detail::DispatchNoThrow<DrawArgs, KIND_DRAW>(cmd_list, args, detail::Stages(detail::DRAW_STAGES));
}

inline bool OnDrawIndexed(reshade::api::command_list* cmd_list, std::uint32_t index_count, std::uint32_t instance_count,
                          std::uint32_t first_index, std::int32_t vertex_offset, std::uint32_t first_instance) {
  const DrawIndexedArgs args{index_count, instance_count, first_index, vertex_offset, first_instance, {}};
  return detail::DispatchNoThrow<DrawIndexedArgs, KIND_DRAW_INDEXED>(cmd_list, args,
                                                                     detail::Stages(detail::DRAW_STAGES));
}

inline bool OnDispatch(reshade::api::command_list* cmd_list, std::uint32_t group_count_x, std::uint32_t group_count_y,
                       std::uint32_t group_count_z) {
  const DispatchArgs args{group_count_x, group_count_y, group_count_z, {}};
  return detail::DispatchNoThrow<DispatchArgs, KIND_DISPATCH>(cmd_list, args, detail::Stages(detail::COMPUTE_STAGES));
}

inline bool OnDispatchMesh(reshade::api::command_list* cmd_list, std::uint32_t group_count_x,
                           std::uint32_t group_count_y, std::uint32_t group_count_z) {
  const DispatchArgs args{group_count_x, group_count_y, group_count_z, {}};
  return detail::DispatchNoThrow<DispatchArgs, KIND_DISPATCH_MESH>(cmd_list, args, detail::Stages(detail::MESH_STAGES));
}

inline bool OnDrawOrDispatchIndirect(reshade::api::command_list* cmd_list, reshade::api::indirect_command type,
                                     reshade::api::resource buffer, std::uint64_t offset, std::uint32_t draw_count,
                                     std::uint32_t stride) {
  using reshade::api::indirect_command;
  const cross_addon::StoreReadSection reading;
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
      args.compute_bound =
          state::GetBoundPipeline(state, +reshade::api::pipeline_stage::compute_shader).handle != 0 ? 1 : 0;
      if (args.compute_bound != 0) stages = detail::Stages(detail::COMPUTE_STAGES);
      break;
    }
  }
  return detail::DispatchNoThrow<IndirectArgs, KIND_DRAW_OR_DISPATCH_INDIRECT>(cmd_list, args, stages, has_preset_state,
                                                                               preset_state);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Pipeline events
// -------------------------------------------------------------------------------------------------
inline void OnInitPipeline(pipeline::PipelineDetails* details, std::uint32_t, const reshade::api::pipeline_subobject*) {
  const cross_addon::StoreReadSection reading;  // the subscriptions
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
    log::OutOfMemory("utils::command_action::OnInitPipeline");
  }
}

inline void OnDestroyPipeline(const pipeline::PipelineDetails* copy) {
  CommandActionStore* store = detail::registry.store();
  if (store == nullptr || copy == nullptr) return;
  store->pipeline_subscriptions->erase_if(copy->pipeline.handle, [](const auto&) { return true; });
  detail::CountSubscriptionChange();
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Attach and detach
// -------------------------------------------------------------------------------------------------
inline void Use(std::uint32_t reason) {
  using reshade::addon_event;
  auto& registry = detail::registry;
  if (reason == os::PROCESS_ATTACH) {
    cross_addon::OpenStoreReaders();
    state::track_pipelines = true;
    state::Use(os::PROCESS_ATTACH);
    detail::subscription_changes.Open();  // this module counts, before its instance appears
    detail::single_matches.Open();
    detail::subscription_changes.Guard(registry);
    if (registry.AttachInstance()) log::Message(log::LogLevel::info, "utils::command_action attached...");
    detail::CountSubscriptionChange();
    pipeline::AddInitPipelineCallback(&OnInitPipeline, true);
    pipeline::AddDestroyPipelineCallback(&OnDestroyPipeline, true);
    const std::uint32_t kinds = detail::SubscribedKinds(registry.store()) | later_kinds;
    registry.SetHandler<addon_event::draw>(&OnDraw, (kinds & KIND_DRAW) != 0);
    registry.SetHandler<addon_event::draw_indexed>(&OnDrawIndexed, (kinds & KIND_DRAW_INDEXED) != 0);
    registry.SetHandler<addon_event::dispatch>(&OnDispatch, (kinds & KIND_DISPATCH) != 0);
    registry.SetHandler<addon_event::draw_or_dispatch_indirect>(&OnDrawOrDispatchIndirect,
                                                                (kinds & KIND_DRAW_OR_DISPATCH_INDIRECT) != 0);
    registry.SetHandler<addon_event::dispatch_mesh>(&OnDispatchMesh, (kinds & KIND_DISPATCH_MESH) != 0);
    return;
  }
  if (reason != os::PROCESS_DETACH) return;
  state::Use(os::PROCESS_DETACH);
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
