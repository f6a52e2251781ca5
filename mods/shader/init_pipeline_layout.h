// SPDX-License-Identifier: MIT
#pragma once
// Once a layout exists: where the draw-time push goes for it (layout, parameter index, offset,
// register, extra-resource locations), written into the layout's shared record. Direct3D 12 and
// Vulkan push into the widened layout itself; the other APIs get a separate one-parameter layout.
// - The arrays widened for a layout stay in this module's maps until the layout is destroyed,
//   since the host may refer to them for as long as the layout lives; the maps are the module's,
//   not a thread's, so a thread that ends or a destroy on another thread loses nothing.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <parallel_hashmap/phmap.h>

#include "mods/shader/create_pipeline_layout.h"
#include "mods/shader/device_data.h"
#include "mods/shader/log.h"
#include "mods/shader/registry.h"
#include "mods/shader/replacement_gate.h"
#include "utils/pipeline_layout/layout_input.h"
#include "utils/pipeline_layout/pipeline_layout.h"
#include "utils/common/per_thread.h"

namespace brelmo::mods::shader {

// Layouts initialised -> the arrays widened for them; layout events are not on the draw path.
// The parameters in a flat map (the host holds their buffer, which a rehash does not move),
// the range lists only for layouts that have any (Vulkan's merged sets).
struct SavedLayoutMaps {
  std::mutex mutex;
  phmap::flat_hash_map<std::uint64_t, ParamArray> params;
  std::unordered_map<std::uint64_t, RangeLists> ranges;
};

inline SavedLayoutMaps saved_layout_maps;

namespace detail {

inline bool SameRange(const reshade::api::descriptor_range& a, const reshade::api::descriptor_range& b) {
  return a.binding == b.binding && a.dx_register_index == b.dx_register_index &&
         a.dx_register_space == b.dx_register_space && a.count == b.count && a.type == b.type;
}

// The layout parameter that is the device's descriptor-injection parameter.
inline bool IsDescriptorInjectionParam(const reshade::api::pipeline_layout_param& param,
                                       const reshade::api::pipeline_layout_param& injected) {
  using reshade::api::pipeline_layout_param_type;
  if (param.type != injected.type) return false;
  if (param.type == pipeline_layout_param_type::push_descriptors) {
    const auto& a = param.push_descriptors;
    const auto& b = injected.push_descriptors;
    return a.type == b.type && a.dx_register_index == b.dx_register_index &&
           a.dx_register_space == b.dx_register_space && a.count == b.count;
  }
  if (param.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
    const auto& a = param.descriptor_table;
    const auto& b = injected.descriptor_table;
    if (a.count != b.count || (a.count != 0 && (a.ranges == nullptr || b.ranges == nullptr))) return false;
    for (std::uint32_t i = 0; i < a.count; ++i) {
      if (!SameRange(a.ranges[i], b.ranges[i])) return false;
    }
    return true;
  }
  return false;
}

}  // namespace detail

inline void OnInitPipelineLayout(reshade::api::device* device, std::uint32_t param_count,
                                 const reshade::api::pipeline_layout_param* params,
                                 reshade::api::pipeline_layout layout) {
  using namespace reshade::api;
  // The arrays widened for this layout leave the stacks before anything can fail: a later layout
  // of this thread must never receive them.
  SavedLayoutStacks& stacks = ThreadLayoutStacks();
  const bool widened = !stacks.params.empty() && !stacks.ranges.empty();
  ParamArray widened_params;
  RangeLists widened_ranges;
  if (widened) {
    widened_params = std::move(stacks.params.back());
    widened_ranges = std::move(stacks.ranges.back());
    stacks.params.pop_back();
    stacks.ranges.pop_back();
  }
  constexpr char FUNCTION[] = "mods::shader::OnInitPipelineLayout";
  const DeviceData* data = AcquireDeviceData(device);  // attaches what init_device lost
  if (data == nullptr) return;

  const device_api api = device->get_api();
  const bool is_d3d12 = api == device_api::d3d12;
  const bool is_vulkan = api == device_api::vulkan;
  const bool is_d3d9 = api == device_api::d3d9;

  if (widened) {
    SavedLayoutMaps& maps = saved_layout_maps;
    std::lock_guard lock(maps.mutex);
    maps.params[layout.handle] = std::move(widened_params);
    if (widened_ranges.empty()) {
      maps.ranges.erase(layout.handle);
    } else {
      maps.ranges[layout.handle] = std::move(widened_ranges);
    }
  } else if (is_d3d12 || is_vulkan) {
    log::Write(log::LogLevel::warning, FUNCTION, "Params not created for: ", log::Handle(layout.handle));
    return;
  }
  // PipelineLayoutUtil logs what it refused; nothing of it is read here either.
  if (utils::pipeline_layout::CheckLayoutInput(param_count, params) != nullptr) return;

  const bool inject = shader_injection_size != 0;
  const auto expected_space = static_cast<std::uint32_t>(data->expected_constant_buffer_space);
  pipeline_layout injection_layout = layout;
  std::int32_t injection_index = -1;
  std::int32_t descriptor_injection_index = -1;
  std::uint32_t injection_offset = 0;

  // The first free register of the expected space over the given parameters.
  std::uint64_t cbv_index = 0;
  auto raise = [&](std::uint32_t reg, std::uint32_t count, std::uint32_t space) {
    if (space != expected_space) return;
    const std::uint64_t end =
        count == UNBOUNDED_COUNT ? UINT32_MAX : std::min<std::uint64_t>(std::uint64_t{reg} + count, UINT32_MAX);
    cbv_index = std::max(cbv_index, end);
  };
  auto raise_from_ranges = [&](const auto* ranges, std::uint32_t count) {
    for (std::uint32_t r = 0; ranges != nullptr && r < count; ++r) {
      if (ranges[r].type == descriptor_type::constant_buffer) {
        raise(ranges[r].dx_register_index, ranges[r].count, ranges[r].dx_register_space);
      }
    }
  };
  for (std::uint32_t i = 0; i < param_count; ++i) {
    const pipeline_layout_param& param = params[i];
    switch (param.type) {
      case pipeline_layout_param_type::push_constants:
        raise(param.push_constants.dx_register_index, param.push_constants.count,
              param.push_constants.dx_register_space);
        break;
      case pipeline_layout_param_type::descriptor_table:
        raise_from_ranges(param.descriptor_table.ranges, param.descriptor_table.count);
        break;
      case pipeline_layout_param_type::push_descriptors:
        if (param.push_descriptors.type == descriptor_type::constant_buffer) {
          raise(param.push_descriptors.dx_register_index, param.push_descriptors.count,
                param.push_descriptors.dx_register_space);
        }
        break;
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
        raise_from_ranges(param.descriptor_table_with_static_samplers.ranges,
                          param.descriptor_table_with_static_samplers.count);
        break;
      case pipeline_layout_param_type::push_descriptors_with_static_samplers:
        raise_from_ranges(param.descriptor_table_with_static_samplers.ranges,
                          param.descriptor_table_with_static_samplers.count);
        break;
      default:
        break;
    }
  }

  auto create_injection_layout = [&](std::uint32_t reg, std::uint32_t count) {
    pipeline_layout_param constants = {};
    constants.type = pipeline_layout_param_type::push_constants;
    constants.push_constants = {0, reg, 0, count, shader_stage::all};
    pipeline_layout created = {};
    const bool ok = device->create_pipeline_layout(1, &constants, &created);
    injection_layout = created;
    injection_index = 0;
    return ok;
  };

  if (inject) {
    if (is_d3d9) {
      const bool ok = create_injection_layout(0, shader_injection_size);
      log::Write(log::LogLevel::info, FUNCTION, "Creating D3D9 Injection Layout ", log::Handle(injection_layout.handle),
                 ": ", ok ? "1" : "0", " ");
    } else if (is_d3d12) {
      cbv_index = 0;
      // A parameter shortened for want of budget cannot take the block: the push would write past
      // it, and a program reading the whole block fails pipeline creation.
      for (std::uint32_t i = 0; i < param_count; ++i) {
        if (params[i].type == pipeline_layout_param_type::push_constants &&
            params[i].push_constants.dx_register_space == expected_space &&
            params[i].push_constants.count >= shader_injection_size) {
          injection_index = static_cast<std::int32_t>(i);
          cbv_index = params[i].push_constants.dx_register_index;
        }
      }
    } else if (is_vulkan) {
      std::uint64_t end = 0;
      for (std::uint32_t i = 0; i < param_count; ++i) {
        if (params[i].type == pipeline_layout_param_type::push_constants) {
          end = std::max(end, std::uint64_t{params[i].push_constants.binding} + params[i].push_constants.count);
        }
      }
      for (std::uint32_t i = 0; i < param_count; ++i) {
        const constant_range& pc = params[i].push_constants;
        if (params[i].type == pipeline_layout_param_type::push_constants &&
            std::uint64_t{pc.binding} + pc.count == end && end * 4 <= PushConstantLimitBytes(device) &&
            pc.count >= shader_injection_size && (+pc.visibility & INJECTION_STAGES) != 0) {
          injection_index = static_cast<std::int32_t>(i);
          // The block sits at the end of the range.
          injection_offset =
              pc.count > shader_injection_size ? pc.binding + pc.count - shader_injection_size : pc.binding;
          break;
        }
      }
    } else {
      std::int64_t reg = static_cast<std::int64_t>(cbv_index);
      const std::int64_t expected = data->expected_constant_buffer_index;
      if (expected != -1 && expected != reg) {
        log::Write(log::LogLevel::warning, FUNCTION, "Forcing cbuffer index ", log::Handle(layout.handle), ": ",
                   expected, " ");
        reg = expected;
      }
      // Register 14 is reserved on these APIs; the block takes the last slot before it.
      if (reg == 14) {
        reg = 13;
        log::Write(log::LogLevel::warning, FUNCTION, "Using last slot for buffer injection ",
                   log::Handle(layout.handle), ": ", 13, " ");
      }
      cbv_index = static_cast<std::uint64_t>(reg);
      const bool ok = create_injection_layout(static_cast<std::uint32_t>(reg), 1);
      log::Write(log::LogLevel::info, FUNCTION, "Creating D3D11 Layout ", log::Handle(injection_layout.handle), ": ",
                 ok ? "1" : "0", " ");
    }
    if ((is_d3d12 || is_vulkan) && injection_index == -1) {
      log::Write(log::LogLevel::warning, FUNCTION, "Injection index not found for ", log::Handle(layout.handle), " ");
      return;
    }
  }

  const bool descriptors = !data->descriptor_params.empty();
  if ((is_d3d12 || is_vulkan) && descriptors) {
    std::int32_t position = 0;
    for (std::uint32_t i = 0; i < param_count; ++i) {
      if (is_vulkan && params[i].type == pipeline_layout_param_type::push_constants) continue;
      if (detail::IsDescriptorInjectionParam(params[i], data->descriptor_params.front())) {
        descriptor_injection_index = position;
        break;
      }
      ++position;
    }
  }

  const std::int32_t cbv = static_cast<std::int32_t>(cbv_index);
  // After a hand-over of the registrations, PipelineLayoutUtil's handler runs after this one.
  if (!utils::pipeline_layout::EnsurePipelineLayout(device, param_count, params, layout)) return;
  utils::pipeline_layout::UpdatePipelineLayoutData(layout, [&](utils::pipeline_layout::PipelineLayoutData& record) {
    record.layout = layout;
    record.injection_layout = injection_layout;
    record.injection_layout_alt = injection_layout;
    record.injection_index = injection_index;
    record.cbv_index = cbv;
    record.injection_offset = injection_offset;
    record.reserved = 0;
    record.view_binding_locations.clear();
    if (!descriptors) return;
    auto map_ranges = [&](const auto& ranges, std::uint32_t index) {
      for (const descriptor_range& range : ranges) {
        for (std::uint32_t r = 0; r < range.count; ++r) {
          record.view_binding_locations[{static_cast<std::uint32_t>(range.type), range.dx_register_index + r,
                                         range.dx_register_space}] = {index, range.binding + r};
        }
      }
    };
    if (is_vulkan) {
      for (std::size_t set = 0; set < data->descriptor_ranges.size(); ++set) {
        map_ranges(data->descriptor_ranges[set], static_cast<std::uint32_t>(set));
      }
    } else if (descriptor_injection_index != -1) {
      map_ranges(data->descriptor_ranges.front(), static_cast<std::uint32_t>(descriptor_injection_index));
    }
  });

  log::Line line(FUNCTION);
  line << log::Handle(layout.handle) << ", injection index: " << injection_index
       << ", descriptor injection index: " << descriptor_injection_index
       << ", descriptor injection count: " << (descriptors ? DescriptorInjectionCount(*data) : 0)
       << ", injection layout: " << log::Handle(injection_layout.handle);
  if (is_vulkan) line << ", injection offset: " << injection_offset;
  if (is_d3d12 || is_d3d9 || api == device_api::d3d11) line << ", cbvIndex:" << cbv;
  line << " ";
  line.Write(log::LogLevel::info);
}

inline void OnDestroyPipelineLayout(reshade::api::device*, reshade::api::pipeline_layout layout) {
  detail::ForgetRefusedLayout(layout.handle);
  {
    SavedLayoutMaps& maps = saved_layout_maps;
    std::lock_guard lock(maps.mutex);
    if (maps.params.erase(layout.handle) == 0) return;
    maps.ranges.erase(layout.handle);
  }
  log::Write(log::LogLevel::info, "mods::shader::OnDestroyPipelineLayout", log::Handle(layout.handle));
}

}  // namespace brelmo::mods::shader
