// SPDX-License-Identifier: MIT
#pragma once
// Which graphics API a block of shader code can be handed to. A device given code of another
// API fails the game's pipeline creation, so replacement code goes only where it fits.
// - Only well-formed containers are recognised; anything else is left to the caller (and
//   counts as fitting every API).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/reshade/api.h"

namespace brelmo::utils::shader {

enum class CodeFormat : std::uint8_t {
  UNKNOWN,
  DXBC,   // a "DXBC" container without a DXIL part: Direct3D 10 to 12
  DXIL,   // a "DXBC" container with a DXIL part: Direct3D 12 only
  SPIRV,  // a SPIR-V module: Vulkan
};

inline const char* CodeFormatName(CodeFormat format) {
  switch (format) {
    case CodeFormat::DXBC: return "DXBC";
    case CodeFormat::DXIL: return "DXIL";
    case CodeFormat::SPIRV: return "SPIR-V";
    case CodeFormat::UNKNOWN: break;
  }
  return "unknown";
}

namespace detail {

inline std::uint32_t ReadWord(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;  // both containers are little-endian, as every host of this add-on
}

inline constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
inline constexpr std::size_t SPIRV_HEADER_BYTES = 20;
inline constexpr std::size_t DXBC_HEADER_BYTES = 32;      // magic, digest, version, size, part count
inline constexpr std::size_t DXBC_PART_HEADER_BYTES = 8;  // fourcc, size

}  // namespace detail

inline CodeFormat ClassifyCode(std::span<const std::uint8_t> code) {
  const std::uint8_t* bytes = code.data();
  const std::size_t size = code.size();
  if (bytes == nullptr) return CodeFormat::UNKNOWN;
  if (size >= detail::SPIRV_HEADER_BYTES && size % 4 == 0 && detail::ReadWord(bytes) == detail::SPIRV_MAGIC) {
    return CodeFormat::SPIRV;
  }
  if (size < detail::DXBC_HEADER_BYTES || std::memcmp(bytes, "DXBC", 4) != 0) return CodeFormat::UNKNOWN;
  if (detail::ReadWord(bytes + 24) != size) return CodeFormat::UNKNOWN;
  const std::uint64_t parts = detail::ReadWord(bytes + 28);
  if (detail::DXBC_HEADER_BYTES + parts * 4 > size) return CodeFormat::UNKNOWN;
  bool dxil = false;
  for (std::uint64_t i = 0; i < parts; ++i) {
    const std::uint64_t offset = detail::ReadWord(bytes + detail::DXBC_HEADER_BYTES + i * 4);
    if (offset + detail::DXBC_PART_HEADER_BYTES > size) return CodeFormat::UNKNOWN;
    const std::uint64_t part_size = detail::ReadWord(bytes + offset + 4);
    if (offset + detail::DXBC_PART_HEADER_BYTES + part_size > size) return CodeFormat::UNKNOWN;
    if (std::memcmp(bytes + offset, "DXIL", 4) == 0) dxil = true;
  }
  return dxil ? CodeFormat::DXIL : CodeFormat::DXBC;
}

// Whether a device of `api` takes code of `format`.
inline bool FormatFitsApi(CodeFormat format, reshade::api::device_api api) {
  using reshade::api::device_api;
  switch (format) {
    case CodeFormat::DXIL: return api == device_api::d3d12;
    case CodeFormat::DXBC: return api == device_api::d3d10 || api == device_api::d3d11 || api == device_api::d3d12;
    case CodeFormat::SPIRV: return api == device_api::vulkan;
    case CodeFormat::UNKNOWN: break;
  }
  return true;
}

inline bool CodeFitsApi(std::span<const std::uint8_t> code, reshade::api::device_api api) {
  return FormatFitsApi(ClassifyCode(code), api);
}

}  // namespace brelmo::utils::shader
