// SPDX-License-Identifier: MIT
#pragma once
// Which pipelines may run the replacement programs: they read the whole constant block, so on
// Direct3D 12 and Vulkan a pipeline whose layout lacks the block (refused or shortened when it
// was widened) fails to create with them. Such a pipeline keeps the game's shader.
// - utils::shader asks through its replacement gate, at creation and before building a
//   replacement pipeline; the other APIs push into a layout of their own and are never gated.
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "mods/shader/log.h"
#include "mods/shader/registry.h"
#include "platform/reshade/device.h"
#include "utils/pipeline_layout/pipeline_layout.h"

namespace brelmo::mods::shader {

namespace detail {

// Layouts whose refusal is logged, so that it is logged once; a handle leaves at its destroy.
struct RefusedLayouts {
  std::mutex lock;
  std::unordered_set<std::uint64_t> handles;
};
inline RefusedLayouts refused_layouts;

inline void ForgetRefusedLayout(std::uint64_t layout) {
  std::lock_guard guard(refused_layouts.lock);
  refused_layouts.handles.erase(layout);
}

// True the first time `layout` is refused.
inline bool FirstRefusal(std::uint64_t layout) {
  std::lock_guard guard(refused_layouts.lock);
  try {
    return refused_layouts.handles.insert(layout).second;
  } catch (...) {
    return false;  // out of memory: the line is left out, the decision stands
  }
}

}  // namespace detail

// The values of the constant block that the record's injection slot holds (0: no slot), on the
// APIs whose layouts carry the slot themselves.
inline std::uint64_t InjectionSlotValues(const utils::pipeline_layout::PipelineLayoutData& record,
                                         reshade::api::device_api api) {
  using reshade::api::pipeline_layout_param_type;
  if (record.injection_index < 0 || static_cast<std::size_t>(record.injection_index) >= record.params.size() ||
      record.injection_layout != record.layout) {
    return 0;
  }
  const reshade::api::pipeline_layout_param& param = record.params[static_cast<std::size_t>(record.injection_index)];
  if (param.type != pipeline_layout_param_type::push_constants) return 0;
  const reshade::api::constant_range& range = param.push_constants;
  if (api != reshade::api::device_api::vulkan) return range.count;
  // Vulkan: the block sits at injection_offset within the range.
  const std::uint64_t end = std::uint64_t{range.binding} + range.count;
  if (record.injection_offset < range.binding || record.injection_offset > end) return 0;
  return end - record.injection_offset;
}

// utils::shader's replacement gate: false keeps the game's shader `crc32` in pipelines of `layout`.
inline bool CanReplaceShader(reshade::api::device* device, reshade::api::pipeline_layout layout, std::uint32_t crc32) {
  using reshade::api::device_api;
  if (shader_injection_size == 0 || device == nullptr) return true;
  const device_api api = device->get_api();
  if (api != device_api::d3d12 && api != device_api::vulkan) return true;
  std::uint64_t values = 0;
  if (utils::pipeline_layout::PipelineLayoutStore* store = utils::pipeline_layout::GetStore();
      store != nullptr && layout.handle != 0) {
    store->layouts->if_contains(layout.handle, [&](const utils::pipeline_layout::LayoutMap::value_type& kv) {
      values = InjectionSlotValues(kv.second, api);
    });
  }
  if (values >= shader_injection_size) return true;
  if (detail::FirstRefusal(layout.handle)) {
    log::Write(log::LogLevel::warning, "mods::shader::CanReplaceShader", "keeping ", log::Hash(crc32),
               " in pipelines of layout ", log::Handle(layout.handle), ": its constant slot holds ", values, " of ",
               shader_injection_size, " values");
  }
  return false;
}

}  // namespace brelmo::mods::shader
