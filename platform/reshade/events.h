// SPDX-License-Identifier: MIT
#pragma once
// Event numbers and the callback type of each event.
#include <cstdint>

#include "platform/reshade/device.h"

namespace reshade {

enum class addon_event : std::uint32_t {
  init_device = 0,
  destroy_device = 1,
  init_command_list = 2,
  destroy_command_list = 3,
  init_pipeline = 26,
  create_pipeline = 27,
  destroy_pipeline = 28,
  init_pipeline_layout = 29,
  create_pipeline_layout = 30,
  destroy_pipeline_layout = 31,
  copy_descriptor_tables = 32,
  update_descriptor_tables = 33,
  begin_render_pass = 39,
  end_render_pass = 40,
  bind_render_targets_and_depth_stencil = 41,
  bind_pipeline = 42,
  bind_pipeline_states = 43,
  bind_viewports = 44,
  bind_scissor_rects = 45,
  push_constants = 46,
  push_descriptors = 47,
  bind_descriptor_tables = 48,
  bind_index_buffer = 49,
  bind_vertex_buffers = 50,
  draw = 52,
  draw_indexed = 53,
  dispatch = 54,
  draw_or_dispatch_indirect = 55,
  reset_command_list = 70,
  reshade_present = 75,
  dispatch_mesh = 89,
};

// addon_event_traits<ev>::decl is the function type the host calls for `ev`.
template <addon_event ev>
struct addon_event_traits;

#define RESHADE_DEFINE_EVENT(ev, ...) \
  template <>                         \
  struct addon_event_traits<addon_event::ev> { using decl = __VA_ARGS__; }

RESHADE_DEFINE_EVENT(reshade_present, void (*)(api::effect_runtime* runtime));

}  // namespace reshade
