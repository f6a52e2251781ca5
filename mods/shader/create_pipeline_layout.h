// SPDX-License-Identifier: MIT
#pragma once
// Widening of the game's pipeline layouts before the host creates them: the game's parameters
// plus one push-constants parameter for the constant block (and the descriptor parameters of
// custom shaders' extra resources), within the Direct3D 12 root-signature budget.
// In steps, measured before anything is built: a scan of the game's parameters (shared with
// init_pipeline_layout.h), one cost rule, a plan (a refusal with its message, or the positions),
// the build, and the description that is the info line.
// - The widened array is handed to the host from per-thread stacks; it must stay where it is
//   until init_pipeline_layout takes it over (init_pipeline_layout.h).
//
// Index of this file:
//   [SECTION] The cost rule
//   [SECTION] The scan
//   [SECTION] The plan
//   [SECTION] The build
//   [SECTION] The description
//   [SECTION] The handler
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mods/shader/device_data.h"
#include "mods/shader/log.h"
#include "mods/shader/registry.h"
#include "platform/reshade/device.h"
#include "utils/pipeline_layout/layout_input.h"
#include "platform/reshade/records.h"
#include "utils/common/per_thread.h"
#include "utils/pipeline_layout/layout_input.h"

namespace brelmo::mods::shader {

inline constexpr std::uint32_t ROOT_SIGNATURE_DWORD_LIMIT = 64;
// The stages the constant block must reach on Vulkan: pixel and compute.
inline constexpr std::uint32_t INJECTION_STAGES =
    +reshade::api::shader_stage::pixel | +reshade::api::shader_stage::compute;
// Alignment, in 32-bit values, of an injected push-constant offset on Vulkan.
inline constexpr std::uint32_t PUSH_CONSTANT_OFFSET_ALIGNMENT = 4;
inline constexpr std::uint32_t WRONG_PARAM_COUNT = 0xFFFFFFFF;
// Vulkan's guaranteed maxPushConstantsSize. The host reports no device limit, and every device
// takes at least this much.
inline constexpr std::uint64_t VULKAN_PUSH_CONSTANT_BYTES = 128;

// The most push-constant bytes a layout of `device` may span.
inline std::uint64_t PushConstantLimitBytes(const reshade::api::device*) { return VULKAN_PUSH_CONSTANT_BYTES; }

using ParamArray = std::vector<reshade::api::pipeline_layout_param>;
using RangeLists = std::vector<std::vector<reshade::api::descriptor_range>>;  // one list per parameter

// One widened layout: the array handed to the host and the range lists its parameters point into.
struct WidenedLayout {
  ParamArray params;
  RangeLists ranges;
};
// Layout handle -> its widened arrays. Each node is made with its arrays at creation, so that
// taking it over at init_pipeline_layout allocates nothing and cannot fail.
using SavedLayouts = std::map<std::uint64_t, WidenedLayout>;

// What this thread widened and the host has not yet initialised, newest on top. A module that
// unloads between a creation and its init_pipeline_layout leaves these to the process: the other
// add-ons' handlers of that init still read them.
struct SavedLayoutStacks {
  union {
    std::vector<SavedLayouts::node_type> pending;
  };
  SavedLayoutStacks() : pending() {}
  SavedLayoutStacks(const SavedLayoutStacks&) = delete;
  SavedLayoutStacks& operator=(const SavedLayoutStacks&) = delete;
  ~SavedLayoutStacks() {
    if (!utils::ModuleEnding()) pending.~vector();
  }
};

inline utils::PerThread<SavedLayoutStacks> saved_layout_stacks;

namespace detail {

using reshade::api::descriptor_range;
using reshade::api::descriptor_range_with_static_samplers;
using reshade::api::descriptor_type;
using reshade::api::pipeline_layout_param;
using reshade::api::pipeline_layout_param_type;

// -------------------------------------------------------------------------------------------------
// [SECTION] The cost rule
// -------------------------------------------------------------------------------------------------

// Direct3D 12's root-signature costs, in 32-bit values (constants cost their count).
inline constexpr std::uint32_t ROOT_DESCRIPTOR_DWORDS = 2;
inline constexpr std::uint32_t ROOT_TABLE_DWORDS = 1;

// How the budget counts on a device's API.
enum class LayoutApi { d3d12, d3d9_or_11, vulkan, other };

inline LayoutApi ClassifyApi(reshade::api::device_api api) {
  using reshade::api::device_api;
  if (api == device_api::d3d12) return LayoutApi::d3d12;
  if (api == device_api::d3d9 || api == device_api::d3d11) return LayoutApi::d3d9_or_11;
  if (api == device_api::vulkan) return LayoutApi::vulkan;
  return LayoutApi::other;
}

inline bool IsD3D(LayoutApi api) { return api == LayoutApi::d3d12 || api == LayoutApi::d3d9_or_11; }

inline bool IsRootDescriptorType(descriptor_type type) {
  return type == descriptor_type::buffer_shader_resource_view ||
         type == descriptor_type::buffer_unordered_access_view || type == descriptor_type::constant_buffer ||
         type == descriptor_type::acceleration_structure;
}

// A range that costs a table slot: not only static samplers.
inline bool IsTableRange(const descriptor_range& range) { return range.count != 0; }
inline bool IsTableRange(const descriptor_range_with_static_samplers& range) {
  return range.count != 0 && (range.type != descriptor_type::sampler || range.static_samplers == nullptr);
}

// Direct3D 12's cost of a descriptor parameter over `ranges`: nothing when its first range is
// empty; outside a table, one descriptor of a buffer type at binding 0 is a root descriptor;
// else a table, unless every range is static samplers.
template <typename Range>
std::uint32_t D3D12DescriptorCost(const Range* ranges, std::uint32_t count, bool in_table) {
  if (count == 0 || ranges == nullptr || ranges[0].count == 0) return 0;
  const Range& first = ranges[0];
  if (!in_table && count == 1 && first.count == 1 && first.binding == 0 && IsRootDescriptorType(first.type)) {
    return ROOT_DESCRIPTOR_DWORDS;
  }
  const bool table = std::any_of(ranges, ranges + count, [](const Range& range) { return IsTableRange(range); });
  return table ? ROOT_TABLE_DWORDS : 0;
}

// A push-descriptor parameter whose first range holds static samplers: those go into the root
// signature itself, and the added parameters go before it.
inline bool HoldsStaticSamplers(const pipeline_layout_param& param) {
  const auto& t = param.descriptor_table_with_static_samplers;
  return param.type == pipeline_layout_param_type::push_descriptors_with_static_samplers && t.count != 0 &&
         t.ranges != nullptr && t.ranges[0].static_samplers != nullptr;
}

// The budget one parameter of the game's takes on `api`, as the driver counts it: every type,
// push descriptors over ranges too. Direct3D 9 and 11 count a push descriptor 2 and a table with
// static samplers 1; Vulkan's push constants are not counted.
inline std::uint32_t GameParamCost(LayoutApi api, const pipeline_layout_param& param) {
  const bool d3d12 = api == LayoutApi::d3d12;
  const bool d3d9_or_11 = api == LayoutApi::d3d9_or_11;
  switch (param.type) {
    case pipeline_layout_param_type::push_constants: return api == LayoutApi::vulkan ? 0 : param.push_constants.count;
    case pipeline_layout_param_type::descriptor_table:
      return d3d12 ? D3D12DescriptorCost(param.descriptor_table.ranges, param.descriptor_table.count, true) : 0;
    case pipeline_layout_param_type::push_descriptors:
      if (d3d12) return D3D12DescriptorCost(&param.push_descriptors, 1, false);
      return d3d9_or_11 ? ROOT_DESCRIPTOR_DWORDS : 0;
    case pipeline_layout_param_type::push_descriptors_with_ranges:
      if (d3d12) return D3D12DescriptorCost(param.descriptor_table.ranges, param.descriptor_table.count, false);
      return d3d9_or_11 ? ROOT_DESCRIPTOR_DWORDS : 0;
    case pipeline_layout_param_type::descriptor_table_with_static_samplers: {
      const auto& t = param.descriptor_table_with_static_samplers;
      if (d3d12) return D3D12DescriptorCost(t.ranges, t.count, true);
      return d3d9_or_11 ? ROOT_TABLE_DWORDS : 0;
    }
    case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
      const auto& t = param.descriptor_table_with_static_samplers;
      if (HoldsStaticSamplers(param)) return 0;
      if (d3d12) return D3D12DescriptorCost(t.ranges, t.count, false);
      return d3d9_or_11 ? ROOT_DESCRIPTOR_DWORDS : 0;
    }
    default: return 0;
  }
}

// The budget the added descriptor parameter takes (none on Vulkan, whose sets are no parameters
// of a root signature).
inline std::uint32_t InjectedParamCost(LayoutApi api, const pipeline_layout_param& param) {
  if (api == LayoutApi::vulkan) return 0;
  if (api == LayoutApi::d3d9_or_11) return ROOT_DESCRIPTOR_DWORDS;
  if (param.type == pipeline_layout_param_type::push_descriptors) {
    return D3D12DescriptorCost(&param.push_descriptors, 1, false);
  }
  if (param.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
    return D3D12DescriptorCost(param.descriptor_table.ranges, param.descriptor_table.count, false);
  }
  return 0;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] The scan
// -------------------------------------------------------------------------------------------------

// What the game's parameters hold, read in one pass; also read when the layout exists.
struct LayoutScan {
  std::uint64_t root_dwords = 0;          // 64 bits: the game's counts are summed as given
  std::uint64_t first_free_register = 0;  // past the constant buffers of the expected space
  std::uint32_t push_constant_count = 0;
  std::int64_t first_static_sampler_param = -1;
  // Vulkan's push constants: where the game's end, and the first that reaches a stage the
  // block must reach (covering all of them or not).
  std::uint64_t push_constant_end = 0;
  std::int64_t covering_param = -1;
  bool full_cover = false;
  std::uint32_t free_stages = INJECTION_STAGES;  // of those, the ones no earlier range reaches
};

// Raises the first free register past `count` registers from `reg`.
inline void RaiseFreeRegister(LayoutScan& scan, std::uint32_t reg, std::uint32_t count) {
  // An unbounded range occupies every register from its first one.
  const std::uint64_t end = count == utils::pipeline_layout::UNBOUNDED_DESCRIPTOR_COUNT
                                ? UINT32_MAX
                                : std::min<std::uint64_t>(std::uint64_t{reg} + count, UINT32_MAX);
  scan.first_free_register = std::max(scan.first_free_register, end);
}

template <typename Range>
void RaiseFromRanges(LayoutScan& scan, const Range* ranges, std::uint32_t count, std::uint32_t space) {
  for (std::uint32_t r = 0; ranges != nullptr && r < count; ++r) {
    if (ranges[r].type == descriptor_type::constant_buffer && ranges[r].dx_register_space == space) {
      RaiseFreeRegister(scan, ranges[r].dx_register_index, ranges[r].count);
    }
  }
}

inline void ScanPushConstants(LayoutScan& scan, const reshade::api::constant_range& pc, std::uint32_t index,
                              std::uint32_t space) {
  ++scan.push_constant_count;
  if (pc.dx_register_space == space) RaiseFreeRegister(scan, pc.dx_register_index, pc.count);
  scan.push_constant_end = std::max(scan.push_constant_end, std::uint64_t{pc.binding} + pc.count);
  if (scan.full_cover) return;
  scan.free_stages &= ~+pc.visibility;
  const std::uint32_t reach = +pc.visibility & INJECTION_STAGES;
  if (reach != 0) {
    scan.covering_param = index;
    scan.full_cover = reach == INJECTION_STAGES;
  }
}

inline LayoutScan ScanLayout(LayoutApi api, std::uint32_t param_count, const pipeline_layout_param* params,
                             std::uint32_t space) {
  LayoutScan scan;
  for (std::uint32_t i = 0; i < param_count; ++i) {
    const pipeline_layout_param& param = params[i];
    scan.root_dwords += GameParamCost(api, param);
    switch (param.type) {
      case pipeline_layout_param_type::push_constants: ScanPushConstants(scan, param.push_constants, i, space); break;
      case pipeline_layout_param_type::descriptor_table:
      case pipeline_layout_param_type::push_descriptors_with_ranges:
        RaiseFromRanges(scan, param.descriptor_table.ranges, param.descriptor_table.count, space);
        break;
      case pipeline_layout_param_type::push_descriptors:
        RaiseFromRanges(scan, &param.push_descriptors, 1, space);
        break;
      case pipeline_layout_param_type::push_descriptors_with_static_samplers:
        if (HoldsStaticSamplers(param) && scan.first_static_sampler_param == -1) {
          scan.first_static_sampler_param = i;
        }
        [[fallthrough]];
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
        RaiseFromRanges(scan, param.descriptor_table_with_static_samplers.ranges,
                        param.descriptor_table_with_static_samplers.count, space);
        break;
      default: break;
    }
  }
  return scan;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] The plan
// -------------------------------------------------------------------------------------------------

inline constexpr char CREATE_FUNCTION[] = "mods::shader::OnCreatePipelineLayout";

// Why a layout stays as the game gave it: the text within the handler's line; an empty message
// is not logged.
struct Refusal {
  log::LogLevel level = log::LogLevel::debug;
  log::Text<log::LINE_CAPACITY> message;
};

// Where the widened layout puts what it adds, and what the block costs.
struct LayoutPlan {
  LayoutApi api = LayoutApi::other;
  bool inject = false;         // the constant block goes in
  bool descriptors = false;    // the extra resources' parameters go in
  bool extend = false;         // Vulkan: a game's push-constant range is lengthened for the block
  bool add_constants = false;  // a parameter of its own for the block
  std::uint32_t game_count = 0;
  std::uint32_t added = 0;
  std::uint32_t added_descriptors = 0;
  std::uint32_t new_count = 0;
  std::uint32_t insert_at = 0;  // the first added parameter; the game's from there move up
  std::uint32_t constant_index = 0;
  std::uint32_t first_descriptor_index = 0;
  std::uint32_t cbv_register = 0;  // Direct3D
  std::uint32_t descriptor_injection_cost = 0;
  std::uint64_t root_dwords = 0;
  std::uint64_t budget = 0;
  std::uint32_t slots = 0;               // the block's length in the layout
  std::uint64_t binding_offset = 0;      // Vulkan: the block's first push-constant value
  std::vector<std::uint32_t> game_sets;  // Vulkan: the game's parameters that are descriptor sets
  RangeLists lists;                      // Vulkan: the game's sets merged with the injected ones
};

// The block's register on Direct3D: the expected one, unless the game already holds it, or else
// the first free one.
inline std::optional<Refusal> PlanRegister(const DeviceData& data, const LayoutScan& scan, LayoutPlan& plan) {
  const std::int64_t expected = data.expected_constant_buffer_index;
  if (expected == -1) {
    plan.cbv_register = static_cast<std::uint32_t>(scan.first_free_register);
    return std::nullopt;
  }
  if (expected < static_cast<std::int64_t>(scan.first_free_register)) {
    return Refusal{
        log::LogLevel::debug,
        log::Compose("Pipeline layout index mismatch, actual: ", scan.first_free_register, ", expected: ", expected)};
  }
  plan.cbv_register = static_cast<std::uint32_t>(expected);
  return std::nullopt;
}

// How many parameters go in and where. Refused silently when nothing would.
inline std::optional<Refusal> PlanPositions(const DeviceData& data, const LayoutScan& scan,
                                            const pipeline_layout_param* params, LayoutPlan& plan) {
  const bool vulkan = plan.api == LayoutApi::vulkan;
  if (plan.descriptors) {
    if (vulkan) {
      for (std::uint32_t i = 0; i < plan.game_count; ++i) {
        if (params[i].type != pipeline_layout_param_type::push_constants) plan.game_sets.push_back(i);
      }
      const auto sets = static_cast<std::uint32_t>(data.descriptor_params.size());
      const auto game_sets = static_cast<std::uint32_t>(plan.game_sets.size());
      plan.added_descriptors = sets > game_sets ? sets - game_sets : 0;
    } else {
      plan.added_descriptors = 1;
    }
  }
  plan.add_constants = plan.inject && !plan.extend;
  plan.added = plan.added_descriptors + (plan.add_constants ? 1 : 0);
  if (plan.added == 0 && !plan.extend) return Refusal{};
  if (plan.descriptors) plan.descriptor_injection_cost = InjectedParamCost(plan.api, data.descriptor_params.front());
  plan.new_count = plan.game_count + plan.added;
  plan.insert_at = IsD3D(plan.api) && scan.first_static_sampler_param != -1
                       ? static_cast<std::uint32_t>(scan.first_static_sampler_param)
                       : plan.game_count;
  plan.constant_index = plan.extend ? static_cast<std::uint32_t>(scan.covering_param) : plan.insert_at;
  plan.first_descriptor_index = plan.insert_at + (plan.add_constants ? 1 : 0);
  return std::nullopt;
}

// Merges the injected Vulkan sets into the game's tables, into lists indexed like the game's
// parameters. False: a range that cannot be merged.
inline bool MergeVulkanSets(const DeviceData& data, const std::vector<std::uint32_t>& game_sets,
                            const pipeline_layout_param* params, RangeLists& lists) {
  const std::size_t common = std::min(game_sets.size(), data.descriptor_params.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto& injected = data.descriptor_params[i].descriptor_table;
    const pipeline_layout_param& game = params[game_sets[i]];
    if (injected.count == 0 || game.type != pipeline_layout_param_type::descriptor_table) continue;
    auto& list = lists[game_sets[i]];
    if (game.descriptor_table.ranges != nullptr) {
      list.assign(game.descriptor_table.ranges, game.descriptor_table.ranges + game.descriptor_table.count);
    }
    for (std::uint32_t r = 0; r < injected.count; ++r) {
      const descriptor_range& range = injected.ranges[r];
      if (range.count != 1 || range.array_size != 1) return false;
      auto neighbour = std::find_if(list.begin(), list.end(), [&](const descriptor_range& existing) {
        if (range.binding < existing.binding) return false;
        if (existing.count == utils::pipeline_layout::UNBOUNDED_DESCRIPTOR_COUNT) return true;
        return static_cast<std::int64_t>(range.binding) <=
               static_cast<std::int64_t>(existing.binding) + existing.count - existing.array_size;
      });
      if (neighbour == list.end()) {
        list.push_back(range);
      } else if (neighbour->type == range.type) {
        neighbour->visibility = static_cast<reshade::api::shader_stage>(+neighbour->visibility | +range.visibility);
      } else {
        list.clear();  // the game's set stays as it was
        break;
      }
    }
    if (!list.empty()) {
      std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.binding < b.binding; });
    }
  }
  return true;
}

// The block's length within the budget, and on Vulkan its offset within the push-constant limit.
inline std::optional<Refusal> PlanBlock(const reshade::api::device* device, LayoutPlan& plan) {
  if (plan.root_dwords + plan.descriptor_injection_cost >= ROOT_SIGNATURE_DWORD_LIMIT) {
    return Refusal{log::LogLevel::warning,
                   log::Compose("no dword budget left for constant injection, root_dwords: ", plan.root_dwords,
                                ", descriptor_injection_cost: ", plan.descriptor_injection_cost)};
  }
  const bool vulkan = plan.api == LayoutApi::vulkan;
  if (vulkan) {
    plan.binding_offset = (plan.binding_offset + PUSH_CONSTANT_OFFSET_ALIGNMENT - 1) / PUSH_CONSTANT_OFFSET_ALIGNMENT *
                          PUSH_CONSTANT_OFFSET_ALIGNMENT;
  }
  plan.budget = ROOT_SIGNATURE_DWORD_LIMIT - plan.root_dwords - plan.descriptor_injection_cost;
  // A shortened block could never take the push of the whole block: the game's layout stays.
  if (plan.budget < shader_injection_size) {
    return Refusal{log::LogLevel::warning,
                   log::Compose("shader injection oversized: ", shader_injection_size, "/", plan.budget,
                                ", root_dwords: ", plan.root_dwords,
                                ", descriptor_injection_cost: ", plan.descriptor_injection_cost, " ")};
  }
  plan.slots = shader_injection_size;
  if (!vulkan) return std::nullopt;
  // The block ends the push-constant range; a range past the device's limit fails the game's call.
  const std::uint64_t bytes = (plan.binding_offset + plan.slots) * 4;
  const std::uint64_t limit = PushConstantLimitBytes(device);
  if (bytes > limit) {
    return Refusal{log::LogLevel::warning,
                   log::Compose("no push constant space left for constant injection, push_constant_bytes: ", bytes,
                                ", max_push_constants_size: ", limit)};
  }
  return std::nullopt;
}

// The whole plan, measured before anything is built; the first refusal wins.
inline std::optional<Refusal> PlanLayout(const reshade::api::device* device, const DeviceData& data, LayoutApi api,
                                         const LayoutScan& scan, std::uint32_t param_count,
                                         const pipeline_layout_param* params, LayoutPlan& plan) {
  plan.api = api;
  plan.game_count = param_count;
  plan.root_dwords = scan.root_dwords;
  plan.binding_offset = scan.push_constant_end;
  if (IsD3D(api)) {
    if (auto refusal = PlanRegister(data, scan, plan)) return refusal;
  }
  plan.extend = api == LayoutApi::vulkan && scan.covering_param != -1 && scan.full_cover;
  if (scan.push_constant_count != 0 && !plan.extend) {
    Refusal refusal{log::LogLevel::warning,
                    log::Compose("Pipeline layout already has push constants: ", scan.push_constant_count)};
    if (IsD3D(api)) refusal.message.Append(log::Compose(" with cbv_index: ", plan.cbv_register).view());
    return refusal;
  }
  plan.inject = shader_injection_size != 0;
  plan.descriptors = !data.descriptor_params.empty();
  if (auto refusal = PlanPositions(data, scan, params, plan)) return refusal;
  if (api == LayoutApi::vulkan && plan.descriptors) {
    // Only Vulkan's merged sets need storage of their own; elsewhere the widened parameters
    // point into the game's range arrays, and an empty list costs no allocation.
    plan.lists.resize(plan.new_count);
    if (!MergeVulkanSets(data, plan.game_sets, params, plan.lists)) {
      return Refusal{log::LogLevel::error, log::Compose("Vulkan descriptor binding conflict")};
    }
  }
  if (plan.inject) return PlanBlock(device, plan);
  return std::nullopt;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] The build
// -------------------------------------------------------------------------------------------------

inline pipeline_layout_param DefaultParam() {
  pipeline_layout_param param = {};
  param.type = pipeline_layout_param_type::push_descriptors;
  param.push_descriptors = {0, 0, 0, 0, reshade::api::shader_stage::all, 1, descriptor_type::sampler};
  return param;
}

// The block's parameter, or the game's range lengthened to hold it.
inline void PlaceBlock(const LayoutPlan& plan, std::uint32_t space, const LayoutScan& scan, ParamArray& params) {
  if (plan.extend) {
    reshade::api::constant_range& covering = params[plan.constant_index].push_constants;
    covering.count = static_cast<std::uint32_t>(plan.slots + plan.binding_offset - covering.binding);
    return;
  }
  const bool vulkan = plan.api == LayoutApi::vulkan;
  pipeline_layout_param& constants = params[plan.constant_index];
  constants.type = pipeline_layout_param_type::push_constants;
  constants.push_constants = {};
  constants.push_constants.binding = vulkan ? static_cast<std::uint32_t>(plan.binding_offset) : 0;
  constants.push_constants.dx_register_index = IsD3D(plan.api) ? plan.cbv_register : 0;
  constants.push_constants.dx_register_space = space;
  constants.push_constants.count = plan.slots;
  constants.push_constants.visibility =
      vulkan ? static_cast<reshade::api::shader_stage>(scan.free_stages) : reshade::api::shader_stage::all;
}

inline ParamArray BuildLayout(const DeviceData& data, const LayoutScan& scan, LayoutPlan& plan,
                              const pipeline_layout_param* game) {
  ParamArray params(plan.new_count, DefaultParam());
  for (std::uint32_t i = 0; i < plan.game_count; ++i) {
    const std::uint32_t at = i < plan.insert_at ? i : i + plan.added;
    params[at] = game[i];
    if (i < plan.lists.size() && !plan.lists[i].empty()) {
      params[at].descriptor_table.count = static_cast<std::uint32_t>(plan.lists[i].size());
      params[at].descriptor_table.ranges = plan.lists[i].data();
    }
  }
  if (plan.inject) PlaceBlock(plan, static_cast<std::uint32_t>(data.expected_constant_buffer_space), scan, params);
  if (plan.descriptors) {
    if (plan.api == LayoutApi::vulkan) {
      for (std::uint32_t k = 0; k < plan.added_descriptors; ++k) {
        params[plan.first_descriptor_index + k] = data.descriptor_params[plan.game_sets.size() + k];
      }
    } else {
      params[plan.first_descriptor_index] = data.descriptor_params.front();
    }
  }
  return params;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] The description
// -------------------------------------------------------------------------------------------------

inline void DescribeDescriptors(const DeviceData& data, const LayoutPlan& plan, log::Line& line) {
  if (plan.api == LayoutApi::vulkan) {
    line << "will insert vulkan descriptor sets from " << plan.first_descriptor_index << " count "
         << plan.added_descriptors << " creating new size of " << plan.new_count;
    return;
  }
  const pipeline_layout_param& param = data.descriptor_params.front();
  descriptor_range first = param.push_descriptors;
  std::uint32_t count = first.count;
  if (param.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
    first = param.descriptor_table.ranges[0];
    count = DescriptorInjectionCount(data);
  }
  line << "will insert descriptor type " << log::DescriptorTypeName(static_cast<std::uint32_t>(first.type))
       << " at root_index " << plan.first_descriptor_index << " mapped to register " << first.dx_register_index
       << " space " << first.dx_register_space << " count " << count;
}

// The info line of a widened layout.
inline void DescribeLayout(const DeviceData& data, const LayoutPlan& plan, const void* new_params, log::Line& line) {
  const bool vulkan = plan.api == LayoutApi::vulkan;
  if (plan.inject) {
    if (IsD3D(plan.api)) {
      line << "will insert cbuffer " << plan.cbv_register;
    } else {
      line << "will insert push constants ";
    }
    line << " at root_index " << plan.constant_index << " with slot count " << shader_injection_size;
  }
  if (plan.descriptors) {
    if (plan.inject) line << ", ";
    DescribeDescriptors(data, plan, line);
  }
  if (!(plan.descriptors && vulkan)) line << " creating new size of " << plan.new_count;
  if (plan.api == LayoutApi::d3d12) {
    line << ", root_dwords: " << plan.root_dwords << " => "
         << plan.slots + plan.descriptor_injection_cost + plan.root_dwords
         << ", constant_injection_cost: " << plan.slots
         << ", descriptor_injection_cost: " << plan.descriptor_injection_cost;
  }
  if (vulkan && (plan.inject || plan.descriptors)) {
    line << ", vulkan_binding_offset: " << plan.binding_offset;
    if (plan.descriptors) line << ", descriptor_sets: " << data.descriptor_params.size();
  }
  line << ", newParams: " << log::Address(new_params) << " ";
}

// -------------------------------------------------------------------------------------------------
// [SECTION] The handler
// -------------------------------------------------------------------------------------------------

// The device's data when the game's parameters can be read and widened; else logs why not.
inline const DeviceData* AcceptLayoutInput(reshade::api::device* device, std::uint32_t param_count,
                                           const pipeline_layout_param* params) {
  if (param_count == 0) {
    log::Write(log::LogLevel::debug, CREATE_FUNCTION, "Skipping empty pipeline layout creation");
    return nullptr;
  }
  if (param_count == WRONG_PARAM_COUNT) {
    log::Write(log::LogLevel::debug, CREATE_FUNCTION, "Wrong param count: ", param_count);
    return nullptr;
  }
  if (const char* reason = utils::pipeline_layout::CheckLayoutInput(param_count, params)) {
    log::Write(log::LogLevel::warning, CREATE_FUNCTION, "Ignoring parameters: ", reason, ", count: ", param_count);
    return nullptr;
  }
  const DeviceData* data = AcquireDeviceData(device);  // attaches what init_device lost
  if (data == nullptr) {
    log::Write(log::LogLevel::error, CREATE_FUNCTION, "Device data not found on ",
               log::Handle(reinterpret_cast<std::uintptr_t>(device)));
  }
  return data;
}

}  // namespace detail

inline bool OnCreatePipelineLayout(reshade::api::device* device, std::uint32_t& param_count,
                                   reshade::api::pipeline_layout_param*& params) {
  const DeviceData* data = detail::AcceptLayoutInput(device, param_count, params);
  if (data == nullptr) return false;
  const detail::LayoutApi api = detail::ClassifyApi(device->get_api());
  const detail::LayoutScan scan =
      detail::ScanLayout(api, param_count, params, static_cast<std::uint32_t>(data->expected_constant_buffer_space));
  detail::LayoutPlan plan;
  if (const std::optional<detail::Refusal> refusal =
          detail::PlanLayout(device, *data, api, scan, param_count, params, plan)) {
    if (!refusal->message.view().empty()) log::Write(refusal->level, detail::CREATE_FUNCTION, refusal->message);
    return false;
  }
  ParamArray new_params = detail::BuildLayout(*data, scan, plan, params);

  // Everything that can fail comes before the host's arrays change: the node and the room on the
  // stack. The line is described now, while the plan is whole (the moved array keeps its storage).
  std::vector<SavedLayouts::node_type>& pending = saved_layout_stacks.Get().pending;
  pending.reserve(pending.size() + 1);
  SavedLayouts made;
  made.emplace(0, WidenedLayout{std::move(new_params), std::move(plan.lists)});
  SavedLayouts::node_type node = made.extract(made.begin());
  log::Line line(detail::CREATE_FUNCTION);
  detail::DescribeLayout(*data, plan, node.mapped().params.data(), line);
  params = node.mapped().params.data();
  param_count = plan.new_count;
  pending.push_back(std::move(node));
  line.Write(log::LogLevel::info);
  return true;
}

}  // namespace brelmo::mods::shader
