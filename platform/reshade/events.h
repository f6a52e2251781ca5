// SPDX-License-Identifier: MIT
#pragma once
// Event numbers and the callback type of each event.
#include <cstdint>

#include "platform/reshade/device.h"
#include "platform/reshade/records.h"

namespace reshade {

// Numbers the events the host can raise and ties each one to the exact signature of its callback.
// Registration takes the callback as void* together with one of these values, so the compiler has
// no signature to check there; addon_event_traits<ev>::decl supplies that type before the cast.
// The values are explicit and leave gaps because they cross a module boundary as plain 32-bit
// numbers, so renumbering one would attach a callback to another event with other arguments. The
// traits template is only declared, so naming decl for max, which has no specialisation, does not
// compile.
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
  max = 101,  // one past the last event number
};

// addon_event_traits<ev>::decl is the function type the host calls for `ev`.
template <addon_event ev>
struct addon_event_traits;

// The event name is pasted after addon_event::, so a misspelt event fails to compile. __VA_ARGS__
// keeps the signature whole even if it had a comma outside parentheses. The closing semicolon is
// left out, so each use supplies its own.
#define RESHADE_DEFINE_EVENT(ev, ...)          \
  template <>                                  \
  struct addon_event_traits<addon_event::ev> { \
    using decl = __VA_ARGS__;                  \
  }

// Devices and command lists.
RESHADE_DEFINE_EVENT(init_device, void (*)(api::device* device));
RESHADE_DEFINE_EVENT(destroy_device, void (*)(api::device* device));
RESHADE_DEFINE_EVENT(init_command_list, void (*)(api::command_list* cmd_list));
RESHADE_DEFINE_EVENT(destroy_command_list, void (*)(api::command_list* cmd_list));
// The command list object outlives a reset, so state that a callback tracks per list starts over
// here, while destroy_command_list ends the use of the pointer itself.
RESHADE_DEFINE_EVENT(reset_command_list, void (*)(api::command_list* cmd_list));

// Pipelines and layouts. `create_*` may change the description (returning true when it did);
// `init_*` sees the description the object was created with.
RESHADE_DEFINE_EVENT(init_pipeline,
                     void (*)(api::device* device, api::pipeline_layout layout, std::uint32_t subobject_count,
                              const api::pipeline_subobject* subobjects, api::pipeline pipeline));
// The count is passed by value and the array is const, so a callback cannot add or replace
// subobjects. It can change what a subobject's `data` points to, since that pointer is not const.
RESHADE_DEFINE_EVENT(create_pipeline,
                     bool (*)(api::device* device, api::pipeline_layout layout, std::uint32_t subobject_count,
                              const api::pipeline_subobject* subobjects));
// Only the handle arrives here, so anything a callback needs to know about the pipeline has to be
// kept from init_pipeline.
RESHADE_DEFINE_EVENT(destroy_pipeline, void (*)(api::device* device, api::pipeline pipeline));
RESHADE_DEFINE_EVENT(init_pipeline_layout,
                     void (*)(api::device* device, std::uint32_t param_count, const api::pipeline_layout_param* params,
                              api::pipeline_layout layout));
// Both arguments are references, so a callback can edit entries or point `params` at a longer
// array and raise the count, for example from 3 to 4. Replacement storage has to stay valid after
// the callback returns, because the pointer is handed back to the host.
RESHADE_DEFINE_EVENT(create_pipeline_layout,
                     bool (*)(api::device* device, std::uint32_t& param_count, api::pipeline_layout_param*& params));
RESHADE_DEFINE_EVENT(destroy_pipeline_layout, void (*)(api::device* device, api::pipeline_layout layout));
RESHADE_DEFINE_EVENT(copy_descriptor_tables,
                     bool (*)(api::device* device, std::uint32_t count, const api::descriptor_table_copy* copies));
RESHADE_DEFINE_EVENT(update_descriptor_tables,
                     bool (*)(api::device* device, std::uint32_t count, const api::descriptor_table_update* updates));

// Recording.
RESHADE_DEFINE_EVENT(begin_render_pass, void (*)(api::command_list* cmd_list, std::uint32_t count,
                                                 const api::render_pass_render_target_desc* rts,
                                                 const api::render_pass_depth_stencil_desc* ds));
RESHADE_DEFINE_EVENT(end_render_pass, void (*)(api::command_list* cmd_list));
// The depth-stencil view is outside `count`: a count of 2 describes two render targets, with `dsv`
// in addition.
RESHADE_DEFINE_EVENT(bind_render_targets_and_depth_stencil,
                     void (*)(api::command_list* cmd_list, std::uint32_t count, const api::resource_view* rtvs,
                              api::resource_view dsv));
// `stages` is a mask, so test bits rather than equality: all_graphics (0x7fe) contains
// pixel_shader (0x80) without being equal to it.
RESHADE_DEFINE_EVENT(bind_pipeline,
                     void (*)(api::command_list* cmd_list, api::pipeline_stage stages, api::pipeline pipeline));
// Parallel arrays: values[i] belongs to states[i], for i below `count`.
RESHADE_DEFINE_EVENT(bind_pipeline_states, void (*)(api::command_list* cmd_list, std::uint32_t count,
                                                    const api::dynamic_state* states, const std::uint32_t* values));
// viewports[0] goes to slot `first`, so first = 1 with count = 2 covers slots 1 and 2.
RESHADE_DEFINE_EVENT(bind_viewports, void (*)(api::command_list* cmd_list, std::uint32_t first, std::uint32_t count,
                                              const api::viewport* viewports));
RESHADE_DEFINE_EVENT(bind_scissor_rects, void (*)(api::command_list* cmd_list, std::uint32_t first, std::uint32_t count,
                                                  const api::rect* rects));
RESHADE_DEFINE_EVENT(push_constants, void (*)(api::command_list* cmd_list, api::shader_stage stages,
                                              api::pipeline_layout layout, std::uint32_t layout_param,
                                              std::uint32_t first, std::uint32_t count, const void* values));
// Takes one update by reference, not an array; the number of descriptors is the count inside the
// record.
RESHADE_DEFINE_EVENT(push_descriptors,
                     void (*)(api::command_list* cmd_list, api::shader_stage stages, api::pipeline_layout layout,
                              std::uint32_t layout_param, const api::descriptor_table_update& update));
RESHADE_DEFINE_EVENT(bind_descriptor_tables,
                     void (*)(api::command_list* cmd_list, api::shader_stage stages, api::pipeline_layout layout,
                              std::uint32_t first, std::uint32_t count, const api::descriptor_table* tables));
RESHADE_DEFINE_EVENT(bind_index_buffer, void (*)(api::command_list* cmd_list, api::resource buffer,
                                                 std::uint64_t offset, std::uint32_t index_size));
// The three arrays run in parallel, and entry i describes vertex buffer slot first + i.
RESHADE_DEFINE_EVENT(bind_vertex_buffers, void (*)(api::command_list* cmd_list, std::uint32_t first,
                                                   std::uint32_t count, const api::resource* buffers,
                                                   const std::uint64_t* offsets, const std::uint32_t* strides));

// Commands: a callback returning true makes the host drop the game's own recording of it.
RESHADE_DEFINE_EVENT(draw,
                     bool (*)(api::command_list* cmd_list, std::uint32_t vertex_count, std::uint32_t instance_count,
                              std::uint32_t first_vertex, std::uint32_t first_instance));
// `vertex_offset` is signed because it is added to each index read: index 5 with offset -2 fetches
// vertex 3.
RESHADE_DEFINE_EVENT(draw_indexed,
                     bool (*)(api::command_list* cmd_list, std::uint32_t index_count, std::uint32_t instance_count,
                              std::uint32_t first_index, std::int32_t vertex_offset, std::uint32_t first_instance));
RESHADE_DEFINE_EVENT(dispatch, bool (*)(api::command_list* cmd_list, std::uint32_t group_count_x,
                                        std::uint32_t group_count_y, std::uint32_t group_count_z));
// The signature equals that of dispatch, but the event is a separate one, so a callback registered
// for dispatch alone is not called for mesh dispatches.
RESHADE_DEFINE_EVENT(dispatch_mesh, bool (*)(api::command_list* cmd_list, std::uint32_t group_count_x,
                                             std::uint32_t group_count_y, std::uint32_t group_count_z));
// One call stands for the whole batch, so returning true drops every command in it. Arguments of
// command i start at offset + i * stride: with offset 64, stride 20 and three commands, at bytes
// 64, 84 and 104.
RESHADE_DEFINE_EVENT(draw_or_dispatch_indirect,
                     bool (*)(api::command_list* cmd_list, api::indirect_command type, api::resource buffer,
                              std::uint64_t offset, std::uint32_t draw_count, std::uint32_t stride));

RESHADE_DEFINE_EVENT(reshade_present, void (*)(api::effect_runtime* runtime));

}  // namespace reshade
