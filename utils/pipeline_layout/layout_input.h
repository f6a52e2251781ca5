// SPDX-License-Identifier: MIT
#pragma once
// Bounds on what a game may hand over as pipeline-layout parameters. The array and its ranges
// come straight from the game: a count that no graphics API allows, or a null array behind a
// count, is refused before anything reads it.
#include <cstdint>

#include "platform/reshade/records.h"

namespace brelmo::utils::pipeline_layout {

// Far above every API's own limit (Direct3D 12 root signatures hold at most 64 parameters).
inline constexpr std::uint32_t LAYOUT_PARAM_LIMIT = 256;
inline constexpr std::uint32_t LAYOUT_RANGE_LIMIT = 1024;  // ranges of one parameter
// Static samplers of one layout (Direct3D 12 allows 2032 per root signature).
inline constexpr std::uint64_t LAYOUT_STATIC_SAMPLER_LIMIT = 4096;
// A range's descriptor count for "up to the end of its space".
inline constexpr std::uint32_t UNBOUNDED_DESCRIPTOR_COUNT = 0xFFFFFFFFu;

// Null when the parameters can be read as given, else why not (for a log line).
inline const char* CheckLayoutInput(std::uint32_t param_count, const reshade::api::pipeline_layout_param* params) {
  using reshade::api::pipeline_layout_param_type;
  if (param_count == 0) return nullptr;
  if (param_count > LAYOUT_PARAM_LIMIT) return "too many parameters";
  if (params == nullptr) return "no parameter array";
  std::uint64_t samplers = 0;
  for (std::uint32_t i = 0; i < param_count; ++i) {
    const reshade::api::pipeline_layout_param& param = params[i];
    switch (param.type) {
      case pipeline_layout_param_type::descriptor_table:
      case pipeline_layout_param_type::push_descriptors_with_ranges: {
        const auto& table = param.descriptor_table;
        if (table.count > LAYOUT_RANGE_LIMIT) return "too many ranges";
        if (table.count != 0 && table.ranges == nullptr) return "no range array";
        break;
      }
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
      case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
        const auto& table = param.descriptor_table_with_static_samplers;
        if (table.count > LAYOUT_RANGE_LIMIT) return "too many ranges";
        if (table.count == 0) break;
        if (table.ranges == nullptr) return "no range array";
        for (std::uint32_t r = 0; r < table.count; ++r) {
          const auto& range = table.ranges[r];
          // An unbounded range carries no static samplers.
          if (range.static_samplers == nullptr || range.count == UNBOUNDED_DESCRIPTOR_COUNT) continue;
          samplers += range.count;
          if (samplers > LAYOUT_STATIC_SAMPLER_LIMIT) return "too many static samplers";
        }
        break;
      }
      default: break;
    }
  }
  return nullptr;
}

}  // namespace brelmo::utils::pipeline_layout
