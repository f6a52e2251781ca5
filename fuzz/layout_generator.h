// SPDX-License-Identifier: MIT
#pragma once
// Pipeline-layout parameter lists made from fuzzer bytes, within what a host would hand over:
// every pointer valid for its count, registers and counts that do not wrap, static samplers one
// per descriptor of a bounded range.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/reshade/api.h"
#include "platform/reshade/records.h"
#include "utils/pipeline_layout/layout_input.h"

namespace brelmo::fuzz {

using namespace reshade::api;

using utils::pipeline_layout::UNBOUNDED_DESCRIPTOR_COUNT;
inline constexpr std::size_t MAX_PARAMS = 12;
inline constexpr std::size_t MAX_RANGES = 5;
// Caps the sampler array of one range: a drawn count of 8 is cut to 6 when samplers are attached.
inline constexpr std::uint32_t MAX_SAMPLED_COUNT = 6;

inline constexpr device_api APIS[] = {device_api::d3d9,  device_api::d3d10,  device_api::d3d11,
                                      device_api::d3d12, device_api::opengl, device_api::vulkan};
inline constexpr descriptor_type DESCRIPTOR_TYPES[] = {
    descriptor_type::sampler,
    descriptor_type::sampler_with_resource_view,
    descriptor_type::texture_shader_resource_view,
    descriptor_type::texture_unordered_access_view,
    descriptor_type::buffer_shader_resource_view,
    descriptor_type::buffer_unordered_access_view,
    descriptor_type::constant_buffer,
    descriptor_type::shader_storage_buffer,
    descriptor_type::acceleration_structure,
};
// Spaces around the injected block's space, where the interesting comparisons are.
inline constexpr std::uint32_t SPACES[] = {0, 1, 49, 50, 51};

// A uniform draw from 0 to 1024 would seldom land on the few listed spaces, so about half of the
// draws pick from the list directly.
inline std::uint32_t Space(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.PickValueInArray(SPACES) : in.ConsumeIntegralInRange<std::uint32_t>(0, 1024);
}
// The mask keeps the low 14 bits, and a result with no stage set is possible.
inline shader_stage Visibility(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? shader_stage::all : static_cast<shader_stage>(in.ConsumeIntegral<std::uint16_t>() & 0x3fff);
}

// Owns the arrays the parameters point to; the parameters stay valid while it lives.
struct GeneratedLayout {
  // Elements point into the sibling vectors below. Moving the struct keeps those buffers and so
  // the pointers, while a copy's parameters would still point into the source.
  std::vector<pipeline_layout_param> params;
  std::vector<std::vector<descriptor_range>> ranges;
  // The static_samplers pointers in here lead into samplers at the same parameter and range index.
  std::vector<std::vector<descriptor_range_with_static_samplers>> sampled_ranges;
  std::vector<std::vector<std::vector<sampler_desc>>> samplers;  // per parameter, per range
};

inline descriptor_range Range(FuzzedDataProvider& in) {
  descriptor_range r{};
  r.binding = in.ConsumeIntegralInRange<std::uint32_t>(0, 31);
  r.dx_register_index = in.ConsumeIntegralInRange<std::uint32_t>(0, 31);
  r.dx_register_space = Space(in);
  // About half of the counts lie in 0 to 8, a quarter are unbounded and a quarter are 1. Once the
  // input is used up ConsumeBool gives false, so the count is 1.
  r.count = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 8)
                             : (in.ConsumeBool() ? UNBOUNDED_DESCRIPTOR_COUNT : 1);
  r.visibility = Visibility(in);
  r.array_size = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
  r.type = in.PickValueInArray(DESCRIPTOR_TYPES);
  return r;
}

// Fields that are not drawn keep their defaults. The tests compare samplers bytewise, so unusual
// float values are no obstacle.
inline sampler_desc Sampler(FuzzedDataProvider& in) {
  sampler_desc s{};
  s.filter = in.ConsumeIntegral<std::uint8_t>();
  s.address_u = in.ConsumeIntegralInRange<std::uint32_t>(1, 5);
  s.max_anisotropy = in.ConsumeFloatingPoint<float>();
  s.max_lod = in.ConsumeFloatingPoint<float>();
  return s;
}

// Exhausted input gives a count of 0 and so an empty layout, which callers have to accept as a
// normal case.
inline GeneratedLayout GenerateLayout(FuzzedDataProvider& in) {
  GeneratedLayout g;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, MAX_PARAMS);
  // Every outer vector gets one entry per parameter up front, so index i is valid in all of them
  // whatever kind is drawn.
  g.params.resize(count);
  g.ranges.resize(count);
  g.sampled_ranges.resize(count);
  g.samplers.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    pipeline_layout_param& p = g.params[i];
    // Clears the whole union and any padding, because the tests compare parameters without
    // pointers over their full size.
    std::memset(&p, 0, sizeof(p));
    p.type = static_cast<pipeline_layout_param_type>(in.ConsumeIntegralInRange<std::uint32_t>(0, 5));
    switch (p.type) {
      case pipeline_layout_param_type::push_constants:
        p.push_constants.binding = in.ConsumeIntegralInRange<std::uint32_t>(0, 64);
        p.push_constants.dx_register_index = in.ConsumeIntegralInRange<std::uint32_t>(0, 31);
        p.push_constants.dx_register_space = Space(in);
        p.push_constants.count = in.ConsumeIntegralInRange<std::uint32_t>(0, 64);
        p.push_constants.visibility = Visibility(in);
        break;
      case pipeline_layout_param_type::push_descriptors: p.push_descriptors = Range(in); break;
      case pipeline_layout_param_type::descriptor_table:
      case pipeline_layout_param_type::push_descriptors_with_ranges: {
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, MAX_RANGES);
        for (std::size_t r = 0; r < n; ++r) g.ranges[i].push_back(Range(in));
        // The pointer is taken only after the last push_back, since growth may move the elements.
        p.descriptor_table.count = static_cast<std::uint32_t>(n);
        // A host hands over no array for an empty table, or an array it does not read.
        p.descriptor_table.ranges = n == 0 ? nullptr : g.ranges[i].data();
        break;
      }
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
      case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, MAX_RANGES);
        g.samplers[i].resize(n);
        for (std::size_t r = 0; r < n; ++r) {
          const descriptor_range base = Range(in);
          descriptor_range_with_static_samplers s{};
          // The sampled range starts with the same fields as the plain one, so the shared part is
          // copied as bytes and static_samplers stays null from the initialiser.
          std::memcpy(&s, &base, sizeof(base));
          if (in.ConsumeBool()) {
            // One sampler per descriptor; an unbounded range still points at something.
            const std::uint32_t samplers =
                base.count == UNBOUNDED_DESCRIPTOR_COUNT ? 1 : std::min(base.count, MAX_SAMPLED_COUNT);
            // The count is lowered to match the array so that the host never reads past it: 8
            // becomes 6 with six samplers. An unbounded range keeps its count and gets one
            // sampler.
            s.count = base.count == UNBOUNDED_DESCRIPTOR_COUNT ? UNBOUNDED_DESCRIPTOR_COUNT : samplers;
            // At least one sampler is made, so a range with count 0 carries a non-null pointer
            // that must not be read.
            for (std::uint32_t k = 0; k < std::max(samplers, 1u); ++k) g.samplers[i][r].push_back(Sampler(in));
          }
          g.sampled_ranges[i].push_back(s);
        }
        // Pointers are set in a second pass, when the sampler arrays have stopped growing. Ranges
        // that drew no samplers keep null and may still have a count of up to 8.
        for (std::size_t r = 0; r < n; ++r) {
          if (!g.samplers[i][r].empty()) g.sampled_ranges[i][r].static_samplers = g.samplers[i][r].data();
        }
        p.descriptor_table_with_static_samplers.count = static_cast<std::uint32_t>(n);
        p.descriptor_table_with_static_samplers.ranges = n == 0 ? nullptr : g.sampled_ranges[i].data();
        break;
      }
    }
  }
  // Whether the result is moved or built in place, the inner buffers stay where they are and the
  // parameters remain valid for the caller.
  return g;
}

}  // namespace brelmo::fuzz
