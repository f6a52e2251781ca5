// SPDX-License-Identifier: MIT
#pragma once
// The game shaders this mod replaces: the CRC-32 of each game pixel shader and the program that
// takes its place. Built by a static initialiser before the entry point runs; the entry point
// hands it to mods::shader, which copies it, and nothing reads it afterwards.
#include <cstddef>
#include <utility>

#include "mods/shader/custom_shader.h"
#include "platform/reshade/api.h"
#include "shaders/embedded.h"

namespace brelmo::mod {

// A build with DXIL hands it to every device and the SPIR-V to Vulkan devices, whose own entry
// wins there; a build without DXIL hands the SPIR-V to every device. A device that takes neither
// keeps the game's shaders (utils::shader checks each swap).
inline mods::shader::CustomShader MakeCustomShader(const shaders::ReplacementProgram& program) {
  mods::shader::CustomShader entry;
  entry.crc32 = program.crc32;
  const std::span<const std::uint8_t> dxil = program.dxil();
  entry.code = dxil.empty() ? program.spirv() : dxil;
  if (!dxil.empty()) {
    entry.code_by_device.emplace(static_cast<std::uint32_t>(reshade::api::device_api::vulkan), program.spirv());
  }
  return entry;
}

inline mods::shader::CustomShaders MakeCustomShaders() {
  std::pair<std::uint32_t, mods::shader::CustomShader> entries[std::size(shaders::REPLACEMENT_PROGRAMS)];
  for (std::size_t i = 0; i < std::size(shaders::REPLACEMENT_PROGRAMS); ++i) {
    entries[i] = {shaders::REPLACEMENT_PROGRAMS[i].crc32, MakeCustomShader(shaders::REPLACEMENT_PROGRAMS[i])};
  }
  return mods::shader::CustomShaders(std::begin(entries), std::end(entries));
}

inline const mods::shader::CustomShaders custom_shaders = MakeCustomShaders();

}  // namespace brelmo::mod
