// SPDX-License-Identifier: MIT
#include "host/shader_code_check.h"

#include <cstring>

#include "platform/d3d12/container.h"

namespace brelmo::sim {

using namespace reshade::api;

namespace {

// Sorts shader code by its leading bytes into DXBC container, SPIR-V or neither, and holds the
// first two against the device's API. A pipeline description is walked down to each shader's
// bytes, and the first refusal ends the walk. Reasons are string literals, so the caller frees
// nothing, and no state is kept between calls.
constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;

bool IsSpirv(std::span<const std::uint8_t> code) {
  // A SPIR-V header is five 32-bit words, hence 20 bytes. Read as little-endian, the magic means
  // the code starts 03 02 23 07; a byte-swapped module counts as neither kind and passes.
  return code.size() >= 20 && code.size() % 4 == 0 && d3d12::ReadLe32(code, 0) == SPIRV_MAGIC;
}

bool IsShaderSubobject(pipeline_subobject_type type) {
  const auto t = static_cast<std::uint32_t>(type);
  return (t >= 1 && t <= 6) || t == 20 || t == 21;
}

// DXIL's program kinds, by the subobject that may carry them.
std::uint32_t DxilKindOf(pipeline_subobject_type type) {
  switch (type) {
    case pipeline_subobject_type::pixel_shader: return 0;
    case pipeline_subobject_type::vertex_shader: return 1;
    case pipeline_subobject_type::geometry_shader: return 2;
    case pipeline_subobject_type::hull_shader: return 3;
    case pipeline_subobject_type::domain_shader: return 4;
    case pipeline_subobject_type::compute_shader: return 5;
    case pipeline_subobject_type::mesh_shader: return 13;
    case pipeline_subobject_type::amplification_shader: return 14;
    // Equals none of the kinds above, so a DXIL program of such a kind is refused in any other
    // subobject.
    default: return UINT32_MAX;
  }
}

const char* ContainerRefusal(device_api api, pipeline_subobject_type type, std::span<const std::uint8_t> code) {
  if (api != device_api::d3d10 && api != device_api::d3d11 && api != device_api::d3d12) {
    return "a DXBC container, which this API cannot take";
  }
  if (!d3d12::IsWellFormedContainer(code)) return "not a well-formed DXBC container";
  if (!d3d12::DigestMatches(code)) return "the container digest is wrong";
  const bool dxil = d3d12::HasPart(code, "DXIL");
  if (!dxil && !d3d12::HasPart(code, "SHEX") && !d3d12::HasPart(code, "SHDR")) return "the container has no program";
  // Only DXIL goes on to the API and stage checks; a container with DXIL beside SHEX or SHDR is
  // judged as DXIL.
  if (!dxil) return nullptr;
  if (api != device_api::d3d12) return "DXIL, which only Direct3D 12 takes";
  const d3d12::ProgramVersion version = d3d12::ReadProgramVersion(code);
  if (!version.valid) return "the DXIL part has no program header";
  // A vertex program has kind 1, so in a pixel_shader subobject, which expects 0, it is refused.
  if (version.kind != DxilKindOf(type)) return "the program is of another stage";
  return nullptr;
}

}  // namespace

const char* ShaderCodeRefusal(device_api api, pipeline_subobject_type type, std::span<const std::uint8_t> code) {
  if (code.size() >= 4 && std::memcmp(code.data(), "DXBC", 4) == 0) return ContainerRefusal(api, type, code);
  if (IsSpirv(code) && api != device_api::vulkan) return "SPIR-V, which this API cannot take";
  return nullptr;
}

const char* PipelineCodeRefusal(device_api api, std::uint32_t subobject_count, const pipeline_subobject* subobjects) {
  // A null array passes whatever its count.
  for (std::uint32_t i = 0; subobjects != nullptr && i < subobject_count; ++i) {
    if (!IsShaderSubobject(subobjects[i].type) || subobjects[i].data == nullptr) continue;
    const auto* descs = static_cast<const shader_desc*>(subobjects[i].data);
    // One subobject may hold several descriptions; those without code are skipped, not refused.
    for (std::uint32_t k = 0; k < subobjects[i].count; ++k) {
      if (descs[k].code == nullptr || descs[k].code_size == 0) continue;
      const std::span<const std::uint8_t> code(static_cast<const std::uint8_t*>(descs[k].code), descs[k].code_size);
      if (const char* why = ShaderCodeRefusal(api, subobjects[i].type, code)) return why;
    }
  }
  return nullptr;
}

}  // namespace brelmo::sim
