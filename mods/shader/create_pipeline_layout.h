// SPDX-License-Identifier: MIT
#pragma once
// Widening of the game's pipeline layouts before the host creates them: the game's parameters
// plus one push-constants parameter for the constant block (and the descriptor parameters of
// custom shaders' extra resources), within the Direct3D 12 root-signature budget.
// - The widened array is handed to the host from per-thread stacks; it must stay where it is
//   until init_pipeline_layout takes it over (init_pipeline_layout.h).
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "mods/shader/device_data.h"
#include "mods/shader/log.h"
#include "mods/shader/registry.h"
#include "platform/reshade/device.h"
#include "platform/reshade/records.h"
#include "utils/common/per_thread.h"
#include "utils/pipeline_layout/layout_input.h"

namespace brelmo::mods::shader {

inline constexpr std::uint32_t ROOT_SIGNATURE_DWORD_LIMIT = 64;
// The stages the constant block must reach on Vulkan: pixel and compute.
inline constexpr std::uint32_t INJECTION_STAGES = 0x30;
// Alignment, in 32-bit values, of an injected push-constant offset on Vulkan.
inline constexpr std::uint32_t PUSH_CONSTANT_OFFSET_ALIGNMENT = 4;
inline constexpr std::uint32_t WRONG_PARAM_COUNT = 0xFFFFFFFF;
// Vulkan's guaranteed maxPushConstantsSize. The host reports no device limit, and every device
// takes at least this much.
inline constexpr std::uint64_t VULKAN_PUSH_CONSTANT_BYTES = 128;

// The most push-constant bytes a layout of `device` may span.
inline std::uint64_t PushConstantLimitBytes(const reshade::api::device*) { return VULKAN_PUSH_CONSTANT_BYTES; }
inline constexpr std::uint32_t UNBOUNDED_COUNT = 0xFFFFFFFF;

using ParamArray = std::vector<reshade::api::pipeline_layout_param>;
using RangeLists = std::vector<std::vector<reshade::api::descriptor_range>>;  // one list per parameter

// What this thread widened and the host has not yet initialised, newest on top.
struct SavedLayoutStacks {
  std::vector<ParamArray> params;
  std::vector<RangeLists> ranges;
};

inline utils::PerThread<SavedLayoutStacks> saved_layout_stacks;

inline SavedLayoutStacks& ThreadLayoutStacks() { return saved_layout_stacks.Get(); }

namespace detail {

using reshade::api::descriptor_type;
using reshade::api::pipeline_layout_param;
using reshade::api::pipeline_layout_param_type;

inline bool IsRootDescriptorType(descriptor_type type) {
  return type == descriptor_type::buffer_shader_resource_view ||
         type == descriptor_type::buffer_unordered_access_view || type == descriptor_type::constant_buffer ||
         type == descriptor_type::acceleration_structure;
}

// A range that costs a table slot: not only static samplers.
template <typename Range>
bool IsTableRange(const Range& range) {
  return range.count != 0 && (range.type != descriptor_type::sampler || range.static_samplers == nullptr);
}

// The root-signature cost of one descriptor parameter injected on Direct3D 12.
inline std::uint32_t DescriptorParamCost(const pipeline_layout_param& param) {
  if (param.type == pipeline_layout_param_type::push_descriptors) {
    const auto& d = param.push_descriptors;
    if (d.count == 0) return 0;
    return d.count == 1 && d.binding == 0 && IsRootDescriptorType(d.type) ? 2 : 1;
  }
  if (param.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
    const auto& t = param.descriptor_table;
    if (t.count == 0 || t.ranges == nullptr || t.ranges[0].count == 0) return 0;
    return t.count == 1 && t.ranges[0].count == 1 && t.ranges[0].binding == 0 && IsRootDescriptorType(t.ranges[0].type)
               ? 2
               : 1;
  }
  return 0;
}

inline pipeline_layout_param DefaultParam() {
  pipeline_layout_param param = {};
  param.type = pipeline_layout_param_type::push_descriptors;
  param.push_descriptors = {0, 0, 0, 0, reshade::api::shader_stage::all, 1, descriptor_type::sampler};
  return param;
}

// Merges the injected Vulkan sets into the game's tables. False: a range that cannot be merged.
inline bool MergeVulkanSets(const DeviceData& data, const std::vector<std::uint32_t>& game_sets, ParamArray& params,
                            RangeLists& lists) {
  const std::size_t common = std::min(game_sets.size(), data.descriptor_params.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto& injected = data.descriptor_params[i].descriptor_table;
    pipeline_layout_param& game = params[game_sets[i]];
    if (injected.count == 0 || game.type != pipeline_layout_param_type::descriptor_table) continue;
    auto& list = lists[game_sets[i]];
    if (game.descriptor_table.ranges != nullptr) {
      list.assign(game.descriptor_table.ranges, game.descriptor_table.ranges + game.descriptor_table.count);
    }
    for (std::uint32_t r = 0; r < injected.count; ++r) {
      const reshade::api::descriptor_range& range = injected.ranges[r];
      if (range.count != 1 || range.array_size != 1) return false;
      auto neighbour = std::find_if(list.begin(), list.end(), [&](const reshade::api::descriptor_range& existing) {
        if (range.binding < existing.binding) return false;
        if (existing.count == UNBOUNDED_COUNT) return true;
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
      game.descriptor_table.count = static_cast<std::uint32_t>(list.size());
      game.descriptor_table.ranges = list.data();
    }
  }
  return true;
}

}  // namespace detail

inline bool OnCreatePipelineLayout(reshade::api::device* device, std::uint32_t& param_count,
                                   reshade::api::pipeline_layout_param*& params) {
  using namespace reshade::api;
  using detail::IsRootDescriptorType;
  using detail::IsTableRange;
  constexpr char FUNCTION[] = "mods::shader::OnCreatePipelineLayout";

  if (param_count == 0) {
    log::Write(log::LogLevel::debug, FUNCTION, "Skipping empty pipeline layout creation");
    return false;
  }
  if (param_count == WRONG_PARAM_COUNT) {
    log::Write(log::LogLevel::debug, FUNCTION, "Wrong param count: ", param_count);
    return false;
  }
  if (const char* reason = utils::pipeline_layout::CheckLayoutInput(param_count, params)) {
    log::Write(log::LogLevel::warning, FUNCTION, "Ignoring parameters: ", reason, ", count: ", param_count);
    return false;
  }
  const DeviceData* data = AcquireDeviceData(device);  // attaches what init_device lost
  if (data == nullptr) {
    log::Write(log::LogLevel::error, FUNCTION, "Device data not found on ",
               log::Handle(reinterpret_cast<std::uintptr_t>(device)));
    return false;
  }

  const device_api api = device->get_api();
  const bool is_d3d12 = api == device_api::d3d12;
  const bool is_d3d9_or_11 = api == device_api::d3d9 || api == device_api::d3d11;
  const bool is_d3d = is_d3d12 || is_d3d9_or_11;
  const bool is_vulkan = api == device_api::vulkan;
  const auto expected_space = static_cast<std::uint32_t>(data->expected_constant_buffer_space);

  // 64 bits: the game's counts are summed as given.
  std::uint64_t root_dwords = 0;
  std::uint64_t first_free_register = 0;
  std::uint32_t push_constant_count = 0;
  std::int64_t first_static_sampler_param = -1;
  std::uint64_t binding_offset = 0;
  std::int64_t covering_param = -1;
  bool full_cover = false;
  std::uint32_t free_stages = INJECTION_STAGES;

  auto raise = [&](std::uint32_t reg, std::uint32_t count) {
    // An unbounded range occupies every register from its first one.
    const std::uint64_t end =
        count == UNBOUNDED_COUNT ? UINT32_MAX : std::min<std::uint64_t>(std::uint64_t{reg} + count, UINT32_MAX);
    first_free_register = std::max(first_free_register, end);
  };
  auto raise_from_ranges = [&](const auto* ranges, std::uint32_t count) {
    for (std::uint32_t r = 0; ranges != nullptr && r < count; ++r) {
      if (ranges[r].type == descriptor_type::constant_buffer && ranges[r].dx_register_space == expected_space) {
        raise(ranges[r].dx_register_index, ranges[r].count);
      }
    }
  };

  for (std::uint32_t i = 0; i < param_count; ++i) {
    const pipeline_layout_param& param = params[i];
    switch (param.type) {
      case pipeline_layout_param_type::push_constants: {
        const constant_range& pc = param.push_constants;
        ++push_constant_count;
        if (is_d3d) {
          if (pc.dx_register_space == expected_space) raise(pc.dx_register_index, pc.count);
          root_dwords += pc.count;
        } else if (is_vulkan) {
          binding_offset = std::max(binding_offset, std::uint64_t{pc.binding} + pc.count);
          if (!full_cover) {
            free_stages &= ~+pc.visibility;
            const std::uint32_t reach = +pc.visibility & INJECTION_STAGES;
            if (reach != 0) {
              covering_param = i;
              full_cover = reach == INJECTION_STAGES;
            }
          }
        } else {
          root_dwords += pc.count;
        }
        break;
      }
      case pipeline_layout_param_type::descriptor_table: {
        if (!is_d3d) break;
        const auto& t = param.descriptor_table;
        const bool has_ranges = t.count != 0 && t.ranges != nullptr;
        if (is_d3d12 && has_ranges && t.ranges[0].count != 0) root_dwords += 1;
        raise_from_ranges(t.ranges, t.count);
        break;
      }
      case pipeline_layout_param_type::push_descriptors: {
        if (!is_d3d) break;
        const descriptor_range& d = param.push_descriptors;
        if (is_d3d12) {
          if (d.count != 0) root_dwords += d.count == 1 && d.binding == 0 && IsRootDescriptorType(d.type) ? 2 : 1;
        } else {
          root_dwords += 2;
        }
        if (d.type == descriptor_type::constant_buffer && d.dx_register_space == expected_space) {
          raise(d.dx_register_index, d.count);
        }
        break;
      }
      case pipeline_layout_param_type::descriptor_table_with_static_samplers: {
        if (!is_d3d) break;
        const auto& t = param.descriptor_table_with_static_samplers;
        const bool has_ranges = t.count != 0 && t.ranges != nullptr;
        if (is_d3d12) {
          if (has_ranges && t.ranges[0].count != 0 &&
              std::any_of(t.ranges, t.ranges + t.count, IsTableRange<descriptor_range_with_static_samplers>)) {
            root_dwords += 1;
          }
        } else {
          root_dwords += 1;
        }
        raise_from_ranges(t.ranges, t.count);
        break;
      }
      case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
        if (!is_d3d) break;
        const auto& t = param.descriptor_table_with_static_samplers;
        const bool has_ranges = t.count != 0 && t.ranges != nullptr;
        if (has_ranges && t.ranges[0].static_samplers != nullptr) {
          if (first_static_sampler_param == -1) first_static_sampler_param = i;
        } else if (is_d3d12) {
          if (has_ranges && t.ranges[0].count != 0) {
            const auto& first = t.ranges[0];
            if (t.count == 1 && first.count == 1 && first.binding == 0 && IsRootDescriptorType(first.type)) {
              root_dwords += 2;
            } else if (std::any_of(t.ranges, t.ranges + t.count, IsTableRange<descriptor_range_with_static_samplers>)) {
              root_dwords += 1;
            }
          }
        } else {
          root_dwords += 2;
        }
        raise_from_ranges(t.ranges, t.count);
        break;
      }
      default:
        break;
    }
  }

  std::uint32_t cbv_register = 0;
  if (is_d3d) {
    const std::int64_t expected = data->expected_constant_buffer_index;
    if (expected != -1) {
      if (expected < static_cast<std::int64_t>(first_free_register)) {
        log::Write(log::LogLevel::debug, FUNCTION, "Pipeline layout index mismatch, actual: ", first_free_register,
                   ", expected: ", expected);
        return false;
      }
      cbv_register = static_cast<std::uint32_t>(expected);
    } else {
      cbv_register = static_cast<std::uint32_t>(first_free_register);
    }
  }

  const bool extend = is_vulkan && covering_param != -1 && full_cover;
  if (push_constant_count != 0 && !extend) {
    log::Line text(FUNCTION);
    text << "Pipeline layout already has push constants: " << push_constant_count;
    if (is_d3d) text << " with cbv_index: " << cbv_register;
    text.Write(log::LogLevel::warning);
    return false;
  }

  const bool inject = shader_injection_size != 0;
  const bool descriptors = !data->descriptor_params.empty();
  const std::uint32_t game_count = param_count;
  std::vector<std::uint32_t> game_sets;  // Vulkan: the game's parameters that are descriptor sets
  std::uint32_t added_descriptors = 0;
  if (descriptors) {
    if (is_vulkan) {
      for (std::uint32_t i = 0; i < game_count; ++i) {
        if (params[i].type != pipeline_layout_param_type::push_constants) game_sets.push_back(i);
      }
      const auto sets = static_cast<std::uint32_t>(data->descriptor_params.size());
      added_descriptors = sets > game_sets.size() ? sets - static_cast<std::uint32_t>(game_sets.size()) : 0;
    } else {
      added_descriptors = 1;
    }
  }
  const bool add_constants = inject && !extend;
  const std::uint32_t added = added_descriptors + (add_constants ? 1 : 0);
  if (added == 0 && !extend) return false;

  std::uint32_t descriptor_injection_cost = 0;
  if (descriptors && !is_vulkan) {
    descriptor_injection_cost = is_d3d9_or_11 ? 2 : detail::DescriptorParamCost(data->descriptor_params.front());
  }

  const std::uint32_t new_count = game_count + added;
  ParamArray new_params(new_count, detail::DefaultParam());
  // Only Vulkan's merged sets need storage of their own; elsewhere the widened parameters point
  // into the game's range arrays, and an empty list costs no allocation.
  RangeLists lists;
  if (is_vulkan && descriptors) lists.resize(new_count);
  const std::uint32_t insert_at =
      is_d3d && first_static_sampler_param != -1 ? static_cast<std::uint32_t>(first_static_sampler_param) : game_count;
  for (std::uint32_t i = 0; i < game_count; ++i) new_params[i < insert_at ? i : i + added] = params[i];
  const std::uint32_t constant_index = extend ? static_cast<std::uint32_t>(covering_param) : insert_at;
  const std::uint32_t first_descriptor_index = insert_at + (add_constants ? 1 : 0);

  if (is_vulkan && descriptors && !detail::MergeVulkanSets(*data, game_sets, new_params, lists)) {
    log::Write(log::LogLevel::error, FUNCTION, "Vulkan descriptor binding conflict");
    return false;
  }

  std::uint32_t slots = 0;
  std::uint64_t budget = 0;
  if (inject) {
    if (root_dwords + descriptor_injection_cost >= ROOT_SIGNATURE_DWORD_LIMIT) {
      log::Write(log::LogLevel::warning, FUNCTION, "no dword budget left for constant injection", ", root_dwords: ",
                 root_dwords, ", descriptor_injection_cost: ", descriptor_injection_cost);
      return false;
    }
    if (is_vulkan) {
      binding_offset = (binding_offset + PUSH_CONSTANT_OFFSET_ALIGNMENT - 1) / PUSH_CONSTANT_OFFSET_ALIGNMENT *
                       PUSH_CONSTANT_OFFSET_ALIGNMENT;
    }
    budget = ROOT_SIGNATURE_DWORD_LIMIT - root_dwords - descriptor_injection_cost;
    slots = static_cast<std::uint32_t>(std::min<std::uint64_t>(budget, shader_injection_size));
    if (is_vulkan) {
      // The block ends the push-constant range; a range past the device's limit fails the game's call.
      const std::uint64_t bytes = (binding_offset + slots) * 4;
      const std::uint64_t limit = PushConstantLimitBytes(device);
      if (bytes > limit) {
        log::Write(log::LogLevel::warning, FUNCTION,
                   "no push constant space left for constant injection, push_constant_bytes: ", bytes,
                   ", max_push_constants_size: ", limit);
        return false;
      }
    }
    if (extend) {
      constant_range& covering = new_params[constant_index].push_constants;
      covering.count = static_cast<std::uint32_t>(slots + binding_offset - covering.binding);
    } else {
      pipeline_layout_param& constants = new_params[constant_index];
      constants.type = pipeline_layout_param_type::push_constants;
      constants.push_constants = {};
      constants.push_constants.binding = is_vulkan ? static_cast<std::uint32_t>(binding_offset) : 0;
      constants.push_constants.dx_register_index = is_d3d ? cbv_register : 0;
      constants.push_constants.dx_register_space = expected_space;
      constants.push_constants.count = slots;
      constants.push_constants.visibility = is_vulkan ? static_cast<shader_stage>(free_stages) : shader_stage::all;
    }
    if (budget < shader_injection_size) {
      log::Write(log::LogLevel::warning, FUNCTION, "shader injection oversized: ", shader_injection_size, "/", budget,
                 ", root_dwords: ", root_dwords, ", descriptor_injection_cost: ", descriptor_injection_cost, " ");
    }
  }

  if (descriptors) {
    if (is_vulkan) {
      for (std::uint32_t k = 0; k < added_descriptors; ++k) {
        new_params[first_descriptor_index + k] = data->descriptor_params[game_sets.size() + k];
      }
    } else {
      new_params[first_descriptor_index] = data->descriptor_params.front();
    }
  }

  // Everything that can fail comes before the host's arrays change: the room on the stacks and the
  // log line (the moved array keeps its storage, so its address is known now).
  SavedLayoutStacks& stacks = ThreadLayoutStacks();
  stacks.params.reserve(stacks.params.size() + 1);
  stacks.ranges.reserve(stacks.ranges.size() + 1);
  log::Line line(FUNCTION);
  if (inject) {
    if (is_d3d) {
      line << "will insert cbuffer " << cbv_register;
    } else {
      line << "will insert push constants ";
    }
    line << " at root_index " << constant_index << " with slot count " << shader_injection_size;
  }
  if (descriptors) {
    if (inject) line << ", ";
    if (is_vulkan) {
      line << "will insert vulkan descriptor sets from " << first_descriptor_index << " count " << added_descriptors
           << " creating new size of " << new_count;
    } else {
      const pipeline_layout_param& param = data->descriptor_params.front();
      descriptor_range first = param.push_descriptors;
      std::uint32_t count = first.count;
      if (param.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
        first = param.descriptor_table.ranges[0];
        count = DescriptorInjectionCount(*data);
      }
      line << "will insert descriptor type " << log::DescriptorTypeName(static_cast<std::uint32_t>(first.type))
           << " at root_index " << first_descriptor_index << " mapped to register " << first.dx_register_index
           << " space " << first.dx_register_space << " count " << count;
    }
  }
  if (!(descriptors && is_vulkan)) line << " creating new size of " << new_count;
  if (is_d3d12) {
    line << ", root_dwords: " << root_dwords << " => " << slots + descriptor_injection_cost + root_dwords
         << ", constant_injection_cost: " << slots << ", descriptor_injection_cost: " << descriptor_injection_cost;
  }
  if (is_vulkan && (inject || descriptors)) {
    line << ", vulkan_binding_offset: " << binding_offset;
    if (descriptors) line << ", descriptor_sets: " << data->descriptor_params.size();
  }
  line << ", newParams: " << log::Address(new_params.data()) << " ";
  stacks.params.push_back(std::move(new_params));
  stacks.ranges.push_back(std::move(lists));
  params = stacks.params.back().data();
  param_count = new_count;
  line.Write(log::LogLevel::info);
  return true;
}

}  // namespace brelmo::mods::shader
