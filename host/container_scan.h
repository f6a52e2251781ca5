// SPDX-License-Identifier: MIT
#pragma once
// Finds the shader containers a file carries (an add-on's image, say): "DXBC" containers by their
// header and part table, SPIR-V modules by their header and instruction stream. Both formats are
// embedded 4-byte aligned, so only aligned offsets are tried.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brelmo::sim {

struct FoundContainer {
  enum class Format : std::uint8_t { SPIRV, DXBC } format;
  std::size_t offset = 0;
  std::span<const std::uint8_t> bytes;
  std::string description;  // one line: stage, entry point or shader model, parts, digest
  bool digest_ok = false;   // DXBC only
  bool compiled = false;    // DXIL with LLVM bitcode, or DXBC with a program; SPIR-V always
  // The bytes of an earlier container again (a debugger's copy of a constant, say): not counted.
  bool repeat = false;
};

std::vector<FoundContainer> ScanForContainers(std::span<const std::uint8_t> file);

// What a list of containers means for the games that load the add-on, in one line.
std::string DescribeContainers(const std::vector<FoundContainer>& found);

}  // namespace brelmo::sim
