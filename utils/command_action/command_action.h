// SPDX-License-Identifier: MIT
#pragma once
// utils::command_action: the host's draw and dispatch events turned into calls of subscribers,
// registered for a shader (by the CRC-32 of its code) or, under hash 0, for every command. When a
// subscriber changed something, the utility records the command itself, runs the after
// functions, then the undo functions in reverse order, and the host drops the game's recording.
// - Subscribe before the attach: it declares exactly the events some subscription asks for.
// - Matches are fixed when a pipeline is created: a later subscription never matches it.
// - `subscriptions` changes only from attach entries and is read without a lock; the
//   per-pipeline lists are read under their sub-map's shared lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "platform/reshade/events.h"
#include "utils/command_action/records.h"
#include "utils/cross_addon/process_heap_allocator.h"
#include "utils/cross_addon/registry.h"
#include "utils/cross_addon/shared_map.h"
#include "utils/pipeline/pipeline.h"
#include "utils/state/state.h"

namespace brelmo::utils::command_action {

template <typename T>
using SharedVector = std::vector<T, cross_addon::ProcessHeapAllocator<T>>;

using SubscriptionVector = SharedVector<CommandActionSubscription>;
using SubscriptionMap =
    std::unordered_map<std::uint32_t, SubscriptionVector, std::hash<std::uint32_t>, std::equal_to<std::uint32_t>,
                       cross_addon::ProcessHeapAllocator<std::pair<const std::uint32_t, SubscriptionVector>>>;
using PipelineSubscriptionVector = SharedVector<PipelineSubscription>;
using PipelineSubscriptionMap = cross_addon::SharedNodeMap<std::uint64_t, PipelineSubscriptionVector>;

inline constexpr std::size_t SUBSCRIPTION_MAP_SLOT = 64;
inline constexpr std::size_t PIPELINE_SUBSCRIPTION_MAP_SLOT = 1024;

struct CommandActionStore {
  cross_addon::Padded<SubscriptionMap, SUBSCRIPTION_MAP_SLOT> subscriptions;  // hash 0: every command
  cross_addon::Padded<PipelineSubscriptionMap, PIPELINE_SUBSCRIPTION_MAP_SLOT> pipeline_subscriptions;
};
static_assert(sizeof(CommandActionStore) == 1088);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(CommandActionStore, pipeline_subscriptions) == 64);
#pragma GCC diagnostic pop

inline constexpr reshade::api::guid REGISTRY_GUID = {
    0x542D9CAB, 0x784B, 0x496A, {0x8A, 0x8D, 0xF2, 0x2E, 0x6B, 0x5D, 0xFC, 0xA0}};

// The store of this process (opened on first use), or null when it could not be opened.
CommandActionStore* GetStore();

// Adds `subscription` under `hash`, after removing the hash's entries with the same owner,
// user_data and kinds. False when the store is missing.
bool Subscribe(std::uint32_t hash, const CommandActionSubscription& subscription);
// Removes every subscription of `owner`; a hash left without subscriptions is erased.
void RemoveSubscriptions(const void* owner);

// Kinds this module may subscribe under hash 0 only after its attach (a subscriber that comes and
// goes at run time): the attach declares their events as if a subscription asked for them, so the
// host delivers them once the subscription is made. Set before the attach.
inline std::uint32_t later_kinds = 0;

// 1 attaches (and attaches State), 0 detaches, anything else is ignored.
void Use(std::uint32_t reason);

// Event handlers: true tells the host to drop the game's own recording of the command.
bool OnDraw(reshade::api::command_list* cmd_list, std::uint32_t vertex_count, std::uint32_t instance_count,
            std::uint32_t first_vertex, std::uint32_t first_instance);
bool OnDrawIndexed(reshade::api::command_list* cmd_list, std::uint32_t index_count, std::uint32_t instance_count,
                   std::uint32_t first_index, std::int32_t vertex_offset, std::uint32_t first_instance);
bool OnDispatch(reshade::api::command_list* cmd_list, std::uint32_t group_count_x, std::uint32_t group_count_y,
                std::uint32_t group_count_z);
bool OnDrawOrDispatchIndirect(reshade::api::command_list* cmd_list, reshade::api::indirect_command type,
                              reshade::api::resource buffer, std::uint64_t offset, std::uint32_t draw_count,
                              std::uint32_t stride);
bool OnDispatchMesh(reshade::api::command_list* cmd_list, std::uint32_t group_count_x, std::uint32_t group_count_y,
                    std::uint32_t group_count_z);

// Pipeline listeners added to PipelineUtil.
void OnInitPipeline(pipeline::PipelineDetails* details, std::uint32_t subobject_count,
                    const reshade::api::pipeline_subobject* subobjects);
void OnDestroyPipeline(const pipeline::PipelineDetails* copy);

}  // namespace brelmo::utils::command_action

#include "utils/command_action/dispatch.h"
