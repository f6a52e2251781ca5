// SPDX-License-Identifier: MIT
#pragma once
// Pipeline-layout parameters as a game hands them over, for the test and benchmark programs: the
// parameter kinds one at a time, and the game's root signature they drive through the add-on.
#include <cstdint>
#include <vector>

#include "platform/reshade/records.h"

namespace brelmo::support {

// Four shader resource views, t0 to t3 of space 0, seen by every stage.
inline constexpr reshade::api::descriptor_range GAME_SRV_RANGE = {
    0, 0, 0, 4, reshade::api::shader_stage::all, 1, reshade::api::descriptor_type::texture_shader_resource_view};

// Four more, t8 to t11: a second table of the game's binds other registers than the first
// (Direct3D 12 refuses a root signature that binds one register twice for the same stages).
inline constexpr reshade::api::descriptor_range GAME_SRV_RANGE_2 = {
    0, 8, 0, 4, reshade::api::shader_stage::all, 1, reshade::api::descriptor_type::texture_shader_resource_view};

// A descriptor table over `count` ranges (which must outlive the parameter).
inline reshade::api::pipeline_layout_param Table(const reshade::api::descriptor_range* ranges, std::uint32_t count) {
  reshade::api::pipeline_layout_param p = {};
  p.type = reshade::api::pipeline_layout_param_type::descriptor_table;
  p.descriptor_table = {count, ranges};
  return p;
}

// A root descriptor of one `type` descriptor at register `reg` of `space`, seen by every stage.
inline reshade::api::pipeline_layout_param RootDescriptor(reshade::api::descriptor_type type, std::uint32_t reg,
                                                          std::uint32_t space = 0) {
  reshade::api::pipeline_layout_param p = {};
  p.type = reshade::api::pipeline_layout_param_type::push_descriptors;
  p.push_descriptors = {0, reg, space, 1, reshade::api::shader_stage::all, 1, type};
  return p;
}

// `count` root constants (32-bit values) from `offset`, at register `reg` of `space`.
inline reshade::api::pipeline_layout_param Constants(std::uint32_t offset, std::uint32_t count, std::uint32_t reg = 0,
                                                     std::uint32_t space = 0,
                                                     std::uint32_t visibility = +reshade::api::shader_stage::all) {
  reshade::api::pipeline_layout_param p = {};
  p.type = reshade::api::pipeline_layout_param_type::push_constants;
  p.push_constants = {offset, reg, space, count, static_cast<reshade::api::shader_stage>(visibility)};
  return p;
}

// The game's root signature: tables of GAME_SRV_RANGE and GAME_SRV_RANGE_2 and a root constant
// buffer at b0 (1 + 1 + 2 = 4 of the 64 DWORDs), which the add-on widens with its block.
inline std::vector<reshade::api::pipeline_layout_param> GameRootSignature() {
  return {Table(&GAME_SRV_RANGE, 1), Table(&GAME_SRV_RANGE_2, 1),
          RootDescriptor(reshade::api::descriptor_type::constant_buffer, 0)};
}

}  // namespace brelmo::support
