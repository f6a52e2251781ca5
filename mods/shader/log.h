// SPDX-License-Identifier: MIT
#pragma once
// Constant injection writes its log lines with utils/common/log.h (reached here as log::); this
// file adds the texts only its lines use.
#include <cstdint>

#include "utils/common/host.h"
#include "platform/reshade/records.h"
#include "utils/common/log.h"

namespace brelmo::mods::shader::log {

using namespace utils::log;

inline const char* DescriptorTypeName(std::uint32_t type) {
  using enum reshade::api::descriptor_type;
  switch (static_cast<reshade::api::descriptor_type>(type)) {
    case sampler: return "sampler";
    case sampler_with_resource_view: return "sampler_with_resource_view";
    case texture_shader_resource_view: return "texture_shader_resource_view";
    case texture_unordered_access_view: return "texture_unordered_access_view";
    case buffer_shader_resource_view: return "buffer_shader_resource_view";
    case buffer_unordered_access_view: return "buffer_unordered_access_view";
    case constant_buffer: return "constant_buffer";
    case shader_storage_buffer: return "shader_storage_buffer";
    case acceleration_structure: return "acceleration_structure";
    default: return "unknown";
  }
}

}  // namespace brelmo::mods::shader::log
