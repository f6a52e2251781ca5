// SPDX-License-Identifier: MIT
#pragma once
// The game shaders this mod replaces: the CRC-32 of each game pixel shader and the program that
// takes its place. Built by a static initialiser before the entry point runs; the entry point
// hands it to mods::shader, which copies it, and nothing reads it afterwards.
#include <cstddef>
#include <utility>

#include "mods/shader/custom_shader.h"
#include "shaders/embedded.h"

namespace brelmo::mod {

inline mods::shader::CustomShaders MakeCustomShaders() {
  // Every entry sets only its hash and code; everything else keeps its default.
  std::pair<std::uint32_t, mods::shader::CustomShader> entries[std::size(shaders::REPLACEMENT_PROGRAMS)];
  for (std::size_t i = 0; i < std::size(shaders::REPLACEMENT_PROGRAMS); ++i) {
    const shaders::ReplacementProgram& program = shaders::REPLACEMENT_PROGRAMS[i];
    entries[i].first = program.crc32;
    entries[i].second.crc32 = program.crc32;
    entries[i].second.code = program.code();
  }
  return mods::shader::CustomShaders(std::begin(entries), std::end(entries));
}

inline const mods::shader::CustomShaders custom_shaders = MakeCustomShaders();

}  // namespace brelmo::mod
