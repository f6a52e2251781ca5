// SPDX-License-Identifier: MIT
#pragma once
// How constant injection writes its host log lines: handles as "0x" and 16 digits, shader
// hashes as "0x" and 8, addresses and devices as unsigned decimals.
#include <cstdint>
#include <cstdio>
#include <string>

#include "utils/common/host.h"
#include "platform/reshade/records.h"

namespace brelmo::mods::shader::log {

inline std::string Handle(std::uint64_t handle) {
  char text[19];
  std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(handle));
  return text;
}

inline std::string Hash(std::uint32_t hash) {
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(hash));
  return text;
}

inline std::string Address(const void* address) { return std::to_string(reinterpret_cast<std::uintptr_t>(address)); }

inline std::string Number(std::uint64_t value) { return std::to_string(value); }
inline std::string Signed(std::int64_t value) { return std::to_string(value); }

inline const char* DescriptorTypeName(std::uint32_t type) {
  using enum reshade::api::descriptor_type;
  switch (static_cast<reshade::api::descriptor_type>(type)) {
    case sampler:
      return "sampler";
    case sampler_with_resource_view:
      return "sampler_with_resource_view";
    case texture_shader_resource_view:
      return "texture_shader_resource_view";
    case texture_unordered_access_view:
      return "texture_unordered_access_view";
    case buffer_shader_resource_view:
      return "buffer_shader_resource_view";
    case buffer_unordered_access_view:
      return "buffer_unordered_access_view";
    case constant_buffer:
      return "constant_buffer";
    case shader_storage_buffer:
      return "shader_storage_buffer";
    case acceleration_structure:
      return "acceleration_structure";
    default:
      return "unknown";
  }
}

inline void Write(host::LogLevel level, const std::string& text) { host::LogMessage(level, text.c_str()); }

}  // namespace brelmo::mods::shader::log
