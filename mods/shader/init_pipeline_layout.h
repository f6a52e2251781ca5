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
#include <utility>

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
struct SavedLayoutMaps {
  std::mutex mutex;
  SavedLayouts layouts;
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

namespace detail {

inline constexpr char INIT_FUNCTION[] = "mods::shader::OnInitPipelineLayout";

// Where the draw-time push of the block goes for one layout.
struct InjectionSlot {
  reshade::api::pipeline_layout layout = {};
  std::int32_t index = -1;
  std::uint32_t offset = 0;
  std::uint64_t cbv_index = 0;
};

// The arrays this thread widened for the layout being initialised, off the stack and into the
// module's map under `layout`; allocates nothing. False: this thread widened none.
inline bool KeepWidenedArrays(std::uint64_t layout) {
  SavedLayoutStacks* stacks = saved_layout_stacks.Find();
  if (stacks == nullptr || stacks->pending.empty()) return false;
  SavedLayouts::node_type node = std::move(stacks->pending.back());
  stacks->pending.pop_back();
  node.key() = layout;
  SavedLayoutMaps& maps = saved_layout_maps;
  std::lock_guard lock(maps.mutex);
  auto kept = maps.layouts.insert(std::move(node));
  // A handle seen again: its newer arrays replace the older ones.
  if (!kept.inserted) kept.position->second = std::move(kept.node.mapped());
  return true;
}

// A one-parameter layout of its own for the block, on the APIs that push into a separate one.
inline bool CreateInjectionLayout(reshade::api::device* device, std::uint32_t reg, std::uint32_t count,
                                  InjectionSlot& slot) {
  using namespace reshade::api;
  pipeline_layout_param constants = {};
  constants.type = pipeline_layout_param_type::push_constants;
  constants.push_constants = {0, reg, 0, count, shader_stage::all};
  pipeline_layout created = {};
  const bool ok = device->create_pipeline_layout(1, &constants, &created);
  slot.layout = created;
  slot.index = 0;
  return ok;
}

// Direct3D 12: the last push-constant parameter of the expected space that holds the whole
// block. A parameter shortened for want of budget cannot take the block: the push would write
// past it, and a program reading the whole block fails pipeline creation.
inline void FindD3D12Slot(std::uint32_t param_count, const reshade::api::pipeline_layout_param* params,
                          std::uint32_t space, InjectionSlot& slot) {
  slot.cbv_index = 0;
  for (std::uint32_t i = 0; i < param_count; ++i) {
    const reshade::api::constant_range& pc = params[i].push_constants;
    if (params[i].type == reshade::api::pipeline_layout_param_type::push_constants && pc.dx_register_space == space &&
        pc.count >= shader_injection_size) {
      slot.index = static_cast<std::int32_t>(i);
      slot.cbv_index = pc.dx_register_index;
    }
  }
}

// Vulkan: the first push-constant range that ends the layout's push constants, within the
// device's limit, holds the whole block and reaches a stage the block must reach.
inline void FindVulkanSlot(const reshade::api::device* device, std::uint32_t param_count,
                           const reshade::api::pipeline_layout_param* params, std::uint64_t end, InjectionSlot& slot) {
  for (std::uint32_t i = 0; i < param_count; ++i) {
    const reshade::api::constant_range& pc = params[i].push_constants;
    if (params[i].type == reshade::api::pipeline_layout_param_type::push_constants &&
        std::uint64_t{pc.binding} + pc.count == end && end * 4 <= PushConstantLimitBytes(device) &&
        pc.count >= shader_injection_size && (+pc.visibility & INJECTION_STAGES) != 0) {
      slot.index = static_cast<std::int32_t>(i);
      // The block sits at the end of the range.
      slot.offset = pc.count > shader_injection_size ? pc.binding + pc.count - shader_injection_size : pc.binding;
      return;
    }
  }
}

// Direct3D 11 and the rest: a layout of its own at the expected register, or the first free one.
inline void CreateRegisterSlot(reshade::api::device* device, const DeviceData& data,
                               reshade::api::pipeline_layout layout, InjectionSlot& slot) {
  std::int64_t reg = static_cast<std::int64_t>(slot.cbv_index);
  const std::int64_t expected = data.expected_constant_buffer_index;
  if (expected != -1 && expected != reg) {
    log::Write(log::LogLevel::warning, INIT_FUNCTION, "Forcing cbuffer index ", log::Handle(layout.handle), ": ",
               expected, " ");
    reg = expected;
  }
  // Register 14 is reserved on these APIs; the block takes the last slot before it.
  if (reg == 14) {
    reg = 13;
    log::Write(log::LogLevel::warning, INIT_FUNCTION, "Using last slot for buffer injection ",
               log::Handle(layout.handle), ": ", reg, " ");
  }
  slot.cbv_index = static_cast<std::uint64_t>(reg);
  const bool ok = CreateInjectionLayout(device, static_cast<std::uint32_t>(reg), 1, slot);
  log::Write(log::LogLevel::info, INIT_FUNCTION, "Creating D3D11 Layout ", log::Handle(slot.layout.handle), ": ",
             ok ? "1" : "0", " ");
}

// Where the block goes for `layout`. False: Direct3D 12 or Vulkan without a parameter for it.
inline bool FindInjectionSlot(reshade::api::device* device, const DeviceData& data, std::uint32_t param_count,
                              const reshade::api::pipeline_layout_param* params, reshade::api::pipeline_layout layout,
                              const LayoutScan& scan, InjectionSlot& slot) {
  using reshade::api::device_api;
  const device_api api = device->get_api();
  const auto space = static_cast<std::uint32_t>(data.expected_constant_buffer_space);
  if (api == device_api::d3d9) {
    const bool ok = CreateInjectionLayout(device, 0, shader_injection_size, slot);
    log::Write(log::LogLevel::info, INIT_FUNCTION, "Creating D3D9 Injection Layout ", log::Handle(slot.layout.handle),
               ": ", ok ? "1" : "0", " ");
  } else if (api == device_api::d3d12) {
    FindD3D12Slot(param_count, params, space, slot);
  } else if (api == device_api::vulkan) {
    FindVulkanSlot(device, param_count, params, scan.push_constant_end, slot);
  } else {
    CreateRegisterSlot(device, data, layout, slot);
  }
  if ((api == device_api::d3d12 || api == device_api::vulkan) && slot.index == -1) {
    log::Write(log::LogLevel::warning, INIT_FUNCTION, "Injection index not found for ", log::Handle(layout.handle),
               " ");
    return false;
  }
  return true;
}

// The position of the extra resources' parameter among the layout's descriptor parameters (on
// Vulkan, its sets: push constants are no set), or -1.
inline std::int32_t FindDescriptorInjection(const DeviceData& data, bool vulkan, std::uint32_t param_count,
                                            const reshade::api::pipeline_layout_param* params) {
  std::int32_t position = 0;
  for (std::uint32_t i = 0; i < param_count; ++i) {
    if (vulkan && params[i].type == reshade::api::pipeline_layout_param_type::push_constants) continue;
    if (IsDescriptorInjectionParam(params[i], data.descriptor_params.front())) return position;
    ++position;
  }
  return -1;
}

// The layout's shared record: the push's place and the extra resources' locations.
inline void RecordInjection(const DeviceData& data, bool vulkan, reshade::api::pipeline_layout layout,
                            const InjectionSlot& slot, std::int32_t descriptor_injection_index) {
  using reshade::api::descriptor_range;
  const bool descriptors = !data.descriptor_params.empty();
  utils::pipeline_layout::UpdatePipelineLayoutData(layout, [&](utils::pipeline_layout::PipelineLayoutData& record) {
    record.layout = layout;
    record.injection_layout = slot.layout;
    record.injection_layout_alt = slot.layout;
    record.injection_index = slot.index;
    record.cbv_index = static_cast<std::int32_t>(slot.cbv_index);
    record.injection_offset = slot.offset;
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
    if (vulkan) {
      for (std::size_t set = 0; set < data.descriptor_ranges.size(); ++set) {
        map_ranges(data.descriptor_ranges[set], static_cast<std::uint32_t>(set));
      }
    } else if (descriptor_injection_index != -1) {
      map_ranges(data.descriptor_ranges.front(), static_cast<std::uint32_t>(descriptor_injection_index));
    }
  });
}

// The info line of an initialised layout.
inline void DescribeInjection(const DeviceData& data, reshade::api::device_api api,
                              reshade::api::pipeline_layout layout, const InjectionSlot& slot,
                              std::int32_t descriptor_injection_index, log::Line& line) {
  using reshade::api::device_api;
  const bool descriptors = !data.descriptor_params.empty();
  line << log::Handle(layout.handle) << ", injection index: " << slot.index
       << ", descriptor injection index: " << descriptor_injection_index
       << ", descriptor injection count: " << (descriptors ? DescriptorInjectionCount(data) : 0)
       << ", injection layout: " << log::Handle(slot.layout.handle);
  if (api == device_api::vulkan) line << ", injection offset: " << slot.offset;
  if (api == device_api::d3d12 || api == device_api::d3d9 || api == device_api::d3d11) {
    line << ", cbvIndex:" << static_cast<std::int32_t>(slot.cbv_index);
  }
  line << " ";
}

}  // namespace detail

inline void OnInitPipelineLayout(reshade::api::device* device, std::uint32_t param_count,
                                 const reshade::api::pipeline_layout_param* params,
                                 reshade::api::pipeline_layout layout) {
  using namespace reshade::api;
  // The arrays widened for this layout leave the stack before anything can fail: a later layout
  // of this thread must never receive them, and the handlers after this one still read them.
  const bool widened = detail::KeepWidenedArrays(layout.handle);
  const DeviceData* data = AcquireDeviceData(device);  // attaches what init_device lost
  if (data == nullptr) return;

  const device_api api = device->get_api();
  const bool is_vulkan = api == device_api::vulkan;
  if (!widened && (api == device_api::d3d12 || is_vulkan)) {
    log::Write(log::LogLevel::warning, detail::INIT_FUNCTION, "Params not created for: ", log::Handle(layout.handle));
    return;
  }
  // PipelineLayoutUtil logs what it refused; nothing of it is read here either.
  if (utils::pipeline_layout::CheckLayoutInput(param_count, params) != nullptr) return;

  const detail::LayoutScan scan = detail::ScanLayout(detail::ClassifyApi(api), param_count, params,
                                                     static_cast<std::uint32_t>(data->expected_constant_buffer_space));
  detail::InjectionSlot slot;
  slot.layout = layout;
  slot.cbv_index = scan.first_free_register;
  if (shader_injection_size != 0 &&
      !detail::FindInjectionSlot(device, *data, param_count, params, layout, scan, slot)) {
    return;
  }
  std::int32_t descriptor_injection_index = -1;
  if ((api == device_api::d3d12 || is_vulkan) && !data->descriptor_params.empty()) {
    descriptor_injection_index = detail::FindDescriptorInjection(*data, is_vulkan, param_count, params);
  }

  // After a hand-over of the registrations, PipelineLayoutUtil's handler runs after this one.
  if (!utils::pipeline_layout::EnsurePipelineLayout(device, param_count, params, layout)) return;
  detail::RecordInjection(*data, is_vulkan, layout, slot, descriptor_injection_index);
  log::Line line(detail::INIT_FUNCTION);
  detail::DescribeInjection(*data, api, layout, slot, descriptor_injection_index, line);
  line.Write(log::LogLevel::info);
}

inline void OnDestroyPipelineLayout(reshade::api::device*, reshade::api::pipeline_layout layout) {
  detail::ForgetRefusedLayout(layout.handle);
  {
    SavedLayoutMaps& maps = saved_layout_maps;
    std::lock_guard lock(maps.mutex);
    if (maps.layouts.erase(layout.handle) == 0) return;
  }
  log::Write(log::LogLevel::info, "mods::shader::OnDestroyPipelineLayout", log::Handle(layout.handle));
}

}  // namespace brelmo::mods::shader
