// SPDX-License-Identifier: MIT
#pragma once
// Constant injection writes its log lines with utils/common/log.h (reached here as log::); this
// file adds the texts only its lines use.
#include <cstdint>

#include "utils/common/log.h"

namespace brelmo::mods::shader::log {

using namespace utils::log;

inline const char* DescriptorTypeName(std::uint32_t type) {
  switch (type) {
    case 0:
      return "sampler";
    case 1:
      return "sampler_with_resource_view";
    case 2:
      return "texture_shader_resource_view";
    case 3:
      return "texture_unordered_access_view";
    case 4:
      return "buffer_shader_resource_view";
    case 5:
      return "buffer_unordered_access_view";
    case 6:
      return "constant_buffer";
    case 7:
      return "shader_storage_buffer";
    case 10:
      return "acceleration_structure";
    default:
      return "unknown";
  }
}

}  // namespace brelmo::mods::shader::log
