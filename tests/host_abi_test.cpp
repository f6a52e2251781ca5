// SPDX-License-Identifier: MIT
// The binary interface against the host's numbers: every virtual slot of the interfaces and the
// size and offsets of every record the add-on passes or reads. The expected numbers are the
// host's, measured on its headers; they are typed here, not taken from our declarations.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/reshade/device.h"
#include "platform/reshade/records.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;

// Both targets (g++ on Linux, mingw-w64 g++) follow the Itanium C++ ABI: a pointer to a virtual
// member function holds 1 + the slot's byte offset in the vtable, then a zero this-adjustment.
template <typename F>
std::ptrdiff_t SlotOf(F method) {
  // An Itanium member pointer is two machine words, the function word and the this-adjustment.
  // With an ABI that stores a single word, as Microsoft's does for a class with single
  // inheritance, the copy below would read past the pointer, so such a build stops here instead of
  // giving made-up slots.
  static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
  // words[0] receives the function word and words[1] the this-adjustment, in the order in which
  // the ABI stores them.
  std::uintptr_t words[2];
  // The language has no cast from a member pointer to an integer, so the bytes are copied out. The
  // source is the parameter itself, hence no object of the class and no call of the method is
  // needed to learn its slot.
  std::memcpy(words, &method, sizeof(words));
  // A non-virtual function's word is its address, which is even on these targets, and a null
  // member pointer holds 0, so a clear low bit rules out both. A non-zero adjustment means that
  // the method belongs to a base placed further into the object, whose slots count from another
  // vtable. The expected slots start at 0, so -1 can't match one and shows up as a failed row.
  if ((words[0] & 1) == 0 || words[1] != 0) return -1;  // not a virtual of the primary base
  // Taking off the 1 leaves the byte offset, and each entry of the table is one pointer wide. On a
  // 64-bit target the method in slot 3 lies 24 bytes in and is stored as 25, so (25 - 1) / 8 gives
  // 3 again.
  return static_cast<std::ptrdiff_t>((words[0] - 1) / sizeof(void*));
}

// One row of the slot table. The SLOT macros fill it by position, and the two numbers have the
// same type, so the compiler would not notice if they changed places.
struct SlotCase {
  // Points to a string literal built by the macro, such as "device::get_api", so it needs no
  // owner.
  const char* method;
  // What SlotOf found in our declaration. It is signed to keep the -1 of a method without a usable
  // slot apart from a real index.
  std::ptrdiff_t slot;
  // The number typed by hand in the table. It must not be computed from our headers, or the
  // comparison would agree with itself whatever they declare.
  std::ptrdiff_t host_slot;
};

// SLOT(device, get_api, 3) becomes the row { "device::get_api", SlotOf(&device::get_api), 3 }, so
// the label and the measured method can't drift apart. It works for names that stand for one
// function only: with an overloaded name the template can't deduce which member is meant, and
// SLOT_AS has to choose it by a cast.
#define SLOT(cls, name, host) \
  { #cls "::" #name, SlotOf(&cls::name), host }
// For the slots with a by-value wrapper of the same name beside them.
#define SLOT_AS(cls, name, host, ...) \
  { #cls "::" #name, SlotOf(static_cast <__VA_ARGS__>(&cls::name)), host }

// A virtual call is compiled to a slot number, not to a name. If one declaration were missing or
// moved, calls would still compile and link but would land in a different method of the host's
// object. A method dropped from the middle of an interface moves each later one of that interface
// down by one, so the first failing row of an interface is the one nearest to the cause.
TEST(HostAbi, EveryVirtualMethodSitsInTheHostsSlot) {
  // The numbers go on from the base class. api_object takes slots 0 to 2, so device begins at 3;
  // device_object adds get_device at 3, so command_list, command_queue, swapchain and
  // effect_runtime each begin at 4. The SLOT_AS rows choose the overload that takes the address of
  // the result as its first parameter and returns that address, since this is the virtual one and
  // the by-value wrapper has no slot.
  const SlotCase cases[] = {
      SLOT(api_object, get_native, 0),
      SLOT(api_object, get_private_data, 1),
      SLOT(api_object, set_private_data, 2),
      SLOT(device, get_api, 3),
      SLOT(device, check_capability, 4),
      SLOT(device, check_format_support, 5),
      SLOT(device, create_sampler, 6),
      SLOT(device, destroy_sampler, 7),
      SLOT(device, create_resource, 8),
      SLOT(device, destroy_resource, 9),
      SLOT_AS(device, get_resource_desc, 10, resource_desc * (device::*)(resource_desc*, resource) const),
      SLOT(device, create_resource_view, 11),
      SLOT(device, destroy_resource_view, 12),
      SLOT_AS(device, get_resource_from_view, 13, resource * (device::*)(resource*, resource_view) const),
      SLOT_AS(device, get_resource_view_desc, 14,
              resource_view_desc * (device::*)(resource_view_desc*, resource_view) const),
      SLOT(device, map_buffer_region, 15),
      SLOT(device, unmap_buffer_region, 16),
      SLOT(device, map_texture_region, 17),
      SLOT(device, unmap_texture_region, 18),
      SLOT(device, update_buffer_region, 19),
      SLOT(device, update_texture_region, 20),
      SLOT(device, create_pipeline, 21),
      SLOT(device, destroy_pipeline, 22),
      SLOT(device, create_pipeline_layout, 23),
      SLOT(device, destroy_pipeline_layout, 24),
      SLOT(device, allocate_descriptor_tables, 25),
      SLOT(device, free_descriptor_tables, 26),
      SLOT(device, get_descriptor_heap_offset, 27),
      SLOT(device, copy_descriptor_tables, 28),
      SLOT(device, update_descriptor_tables, 29),
      SLOT(device, create_query_heap, 30),
      SLOT(device, destroy_query_heap, 31),
      SLOT(device, get_query_heap_results, 32),
      SLOT(device, set_resource_name, 33),
      SLOT(device, set_resource_view_name, 34),
      SLOT(device, create_fence, 35),
      SLOT(device, destroy_fence, 36),
      SLOT(device, get_completed_fence_value, 37),
      SLOT(device, wait, 38),
      SLOT(device, signal, 39),
      SLOT(device, get_property, 40),
      SLOT(device, get_resource_view_gpu_address, 41),
      SLOT(device, get_acceleration_structure_size, 42),
      SLOT(device, get_pipeline_shader_group_handles, 43),
      SLOT(device_object, get_device, 3),
      SLOT(command_list, barrier, 4),
      SLOT(command_list, begin_render_pass, 5),
      SLOT(command_list, end_render_pass, 6),
      SLOT(command_list, bind_render_targets_and_depth_stencil, 7),
      SLOT(command_list, bind_pipeline, 8),
      SLOT(command_list, bind_pipeline_states, 9),
      SLOT(command_list, bind_viewports, 10),
      SLOT(command_list, bind_scissor_rects, 11),
      SLOT(command_list, push_constants, 12),
      SLOT(command_list, push_descriptors, 13),
      SLOT(command_list, bind_descriptor_tables, 14),
      SLOT(command_list, bind_index_buffer, 15),
      SLOT(command_list, bind_vertex_buffers, 16),
      SLOT(command_list, bind_stream_output_buffers, 17),
      SLOT(command_list, draw, 18),
      SLOT(command_list, draw_indexed, 19),
      SLOT(command_list, dispatch, 20),
      SLOT(command_list, draw_or_dispatch_indirect, 21),
      SLOT(command_list, copy_resource, 22),
      SLOT(command_list, copy_buffer_region, 23),
      SLOT(command_list, copy_buffer_to_texture, 24),
      SLOT(command_list, copy_texture_region, 25),
      SLOT(command_list, copy_texture_to_buffer, 26),
      SLOT(command_list, resolve_texture_region, 27),
      SLOT(command_list, clear_depth_stencil_view, 28),
      SLOT(command_list, clear_render_target_view, 29),
      SLOT(command_list, clear_unordered_access_view_uint, 30),
      SLOT(command_list, clear_unordered_access_view_float, 31),
      SLOT(command_list, generate_mipmaps, 32),
      SLOT(command_list, begin_query, 33),
      SLOT(command_list, end_query, 34),
      SLOT(command_list, copy_query_heap_results, 35),
      SLOT(command_list, begin_debug_event, 36),
      SLOT(command_list, end_debug_event, 37),
      SLOT(command_list, insert_debug_marker, 38),
      SLOT(command_list, dispatch_mesh, 39),
      SLOT(command_list, dispatch_rays, 40),
      SLOT(command_list, copy_acceleration_structure, 41),
      SLOT(command_list, build_acceleration_structure, 42),
      SLOT(command_list, query_acceleration_structures, 43),
      SLOT(command_list, update_buffer_region, 44),
      SLOT(command_list, update_texture_region, 45),
      SLOT(command_queue, get_type, 4),
      SLOT(command_queue, wait_idle, 5),
      SLOT(command_queue, flush_immediate_command_list, 6),
      SLOT(command_queue, get_immediate_command_list, 7),
      SLOT(command_queue, begin_debug_event, 8),
      SLOT(command_queue, end_debug_event, 9),
      SLOT(command_queue, insert_debug_marker, 10),
      SLOT(command_queue, wait, 11),
      SLOT(command_queue, signal, 12),
      SLOT(command_queue, get_timestamp_frequency, 13),
      SLOT(swapchain, get_hwnd, 4),
      SLOT_AS(swapchain, get_back_buffer, 5, resource * (swapchain::*)(resource*, std::uint32_t)),
      SLOT(swapchain, get_back_buffer_count, 6),
      SLOT(swapchain, get_current_back_buffer_index, 7),
      SLOT(swapchain, check_color_space_support, 8),
      SLOT(swapchain, get_color_space, 9),
      SLOT(effect_runtime, get_hwnd, 4),
      SLOT_AS(effect_runtime, get_back_buffer, 5, resource * (effect_runtime::*)(resource*, std::uint32_t)),
      SLOT(effect_runtime, get_back_buffer_count, 6),
      SLOT(effect_runtime, get_current_back_buffer_index, 7),
      SLOT(effect_runtime, get_command_queue, 8),
      SLOT(effect_runtime, render_effects, 9),
      SLOT(effect_runtime, capture_screenshot, 10),
      SLOT(effect_runtime, get_screenshot_width_and_height, 11),
      SLOT(effect_runtime, is_key_down, 12),
      SLOT(effect_runtime, is_key_pressed, 13),
      SLOT(effect_runtime, is_key_released, 14),
      SLOT(effect_runtime, is_mouse_button_down, 15),
      SLOT(effect_runtime, is_mouse_button_pressed, 16),
      SLOT(effect_runtime, is_mouse_button_released, 17),
      SLOT(effect_runtime, get_mouse_cursor_position, 18),
      SLOT(effect_runtime, enumerate_uniform_variables, 19),
      SLOT_AS(effect_runtime, find_uniform_variable, 20,
              effect_uniform_variable * (effect_runtime::*)(effect_uniform_variable*, const char*, const char*) const),
      SLOT(effect_runtime, get_uniform_variable_type, 21),
      SLOT(effect_runtime, get_uniform_variable_name, 22),
      SLOT(effect_runtime, get_annotation_bool_from_uniform_variable, 23),
      SLOT(effect_runtime, get_annotation_float_from_uniform_variable, 24),
      SLOT(effect_runtime, get_annotation_int_from_uniform_variable, 25),
      SLOT(effect_runtime, get_annotation_uint_from_uniform_variable, 26),
      SLOT(effect_runtime, get_annotation_string_from_uniform_variable, 27),
      SLOT(effect_runtime, get_uniform_value_bool, 28),
      SLOT(effect_runtime, get_uniform_value_float, 29),
      SLOT(effect_runtime, get_uniform_value_int, 30),
      SLOT(effect_runtime, get_uniform_value_uint, 31),
      SLOT(effect_runtime, set_uniform_value_bool, 32),
      SLOT(effect_runtime, set_uniform_value_float, 33),
      SLOT(effect_runtime, set_uniform_value_int, 34),
      SLOT(effect_runtime, set_uniform_value_uint, 35),
      SLOT(effect_runtime, enumerate_texture_variables, 36),
      SLOT_AS(effect_runtime, find_texture_variable, 37,
              effect_texture_variable * (effect_runtime::*)(effect_texture_variable*, const char*, const char*) const),
      SLOT(effect_runtime, get_texture_variable_name, 38),
      SLOT(effect_runtime, get_annotation_bool_from_texture_variable, 39),
      SLOT(effect_runtime, get_annotation_float_from_texture_variable, 40),
      SLOT(effect_runtime, get_annotation_int_from_texture_variable, 41),
      SLOT(effect_runtime, get_annotation_uint_from_texture_variable, 42),
      SLOT(effect_runtime, get_annotation_string_from_texture_variable, 43),
      SLOT(effect_runtime, update_texture, 44),
      SLOT(effect_runtime, get_texture_binding, 45),
      SLOT(effect_runtime, update_texture_bindings, 46),
      SLOT(effect_runtime, enumerate_techniques, 47),
      SLOT_AS(effect_runtime, find_technique, 48,
              effect_technique * (effect_runtime::*)(effect_technique*, const char*, const char*)),
      SLOT(effect_runtime, get_technique_name, 49),
      SLOT(effect_runtime, get_annotation_bool_from_technique, 50),
      SLOT(effect_runtime, get_annotation_float_from_technique, 51),
      SLOT(effect_runtime, get_annotation_int_from_technique, 52),
      SLOT(effect_runtime, get_annotation_uint_from_technique, 53),
      SLOT(effect_runtime, get_annotation_string_from_technique, 54),
      SLOT(effect_runtime, get_technique_state, 55),
      SLOT(effect_runtime, set_technique_state, 56),
      SLOT(effect_runtime, get_preprocessor_definition, 57),
      SLOT(effect_runtime, set_preprocessor_definition, 58),
      SLOT(effect_runtime, render_technique, 59),
      SLOT(effect_runtime, get_effects_state, 60),
      SLOT(effect_runtime, set_effects_state, 61),
      SLOT(effect_runtime, get_current_preset_path, 62),
      SLOT(effect_runtime, set_current_preset_path, 63),
      SLOT(effect_runtime, reorder_techniques, 64),
      SLOT(effect_runtime, block_input_next_frame, 65),
      SLOT(effect_runtime, last_key_pressed, 66),
      SLOT(effect_runtime, last_key_released, 67),
      SLOT(effect_runtime, get_uniform_variable_effect_name, 68),
      SLOT(effect_runtime, get_texture_variable_effect_name, 69),
      SLOT(effect_runtime, get_technique_effect_name, 70),
      SLOT(effect_runtime, save_current_preset, 71),
      SLOT(effect_runtime, get_preprocessor_definition_for_effect, 72),
      SLOT(effect_runtime, set_preprocessor_definition_for_effect, 73),
      SLOT(effect_runtime, open_overlay, 74),
      SLOT(effect_runtime, set_color_space, 75),
      SLOT(effect_runtime, reset_uniform_value, 76),
      SLOT(effect_runtime, reload_effect_next_frame, 77),
      SLOT(effect_runtime, export_current_preset, 78),
      SLOT(effect_runtime, save_screenshot, 79),
  };
  // The loop below can't notice a row that was left out, but this count can. It is the sum of 3
  // for api_object, 41 for device, 1 for device_object, 42 for command_list, 10 for command_queue,
  // 6 for swapchain and 76 for effect_runtime. A method added to an interface needs both its row
  // and a higher number here.
  EXPECT_EQ(std::size(cases), 179u) << "every method of the seven interfaces";
  // The rows are independent of each other, so their order matters only for reading the failures.
  for (const SlotCase& c : cases) {
    // Each failure of the loop comes from the same source line and prints just two numbers. The
    // trace adds the method's name to it, and it ends with the iteration, so a name does not stick
    // to the next row.
    SCOPED_TRACE(c.method);
    // EXPECT rather than ASSERT lets the loop run on, so one run lists each slot that is off. A
    // left side of -1 means that the method is not virtual in our declaration or sits in a
    // secondary base, not that it has moved.
    EXPECT_EQ(c.slot, c.host_slot);
  }
}

#undef SLOT
#undef SLOT_AS

// A label with a measured and an expected number. The same row serves sizes, alignments and
// offsets, and in the last test the values of enumerators.
struct LayoutCase {
  // The text that identifies the row in a failure, since the numbers alone don't tell a size from
  // an offset.
  const char* what;
  // sizeof, alignof and offsetof yield std::size_t, and the 32-bit enumerator values of the last
  // test fit into it without narrowing, which the braces of the rows would refuse for a value not
  // known to fit.
  std::size_t value;
  // Typed by hand like the slots, and for the same reason never derived from our records.
  std::size_t host_value;
};

// The size is also the distance between neighbours in an array, so a record that is passed by
// pointer and count goes wrong from its second element on if only its tail padding differs.
// Offsets alone would not show that.
#define SIZE(record, host) \
  { "sizeof(" #record ")", sizeof(record), host }
// Alignment is a separate fact from size: subresource_box and resource_view_desc both take 24
// bytes, but the first is aligned to 4 and the second to 8. It decides where a record lands inside
// another one and how much padding goes before it.
#define ALIGN(record, host) \
  { "alignof(" #record ")", alignof(record), host }
// The field may be a path into a nested member, as in texture.width, and the label then reads
// "resource_desc::texture.width". This way the alternatives that share storage can each be
// checked: buffer.size and texture.width both start at byte 8 of resource_desc.
#define OFFSET(record, field, host) \
  { #record "::" #field, offsetof(record, field), host }

// The host and the add-on read the same bytes through separately compiled declarations, so a
// disagreement gives wrong values without any error. Two fields of equal width that changed places
// leave the size as it was, which is why the offsets are checked field by field.
TEST(HostAbi, RecordsHaveTheHostsSizesAndOffsets) {
  // The numbers hold for 64-bit targets. pipeline_subobject is two 4-byte fields and a pointer, 4
  // + 4 + 8 = 16, and would be 12 with 4-byte pointers. Padding counts too: in
  // descriptor_range_with_static_samplers the plain fields end at 28, the pointer needs a multiple
  // of 8 and so starts at 32, and the record ends at 40. A new record needs its size row and a row
  // for each field.
  const LayoutCase cases[] = {
      SIZE(resource_desc, 48),
      ALIGN(resource_desc, 8),
      OFFSET(resource_desc, type, 0),
      OFFSET(resource_desc, buffer.size, 8),
      OFFSET(resource_desc, buffer.stride, 16),
      OFFSET(resource_desc, texture.width, 8),
      OFFSET(resource_desc, texture.height, 12),
      OFFSET(resource_desc, texture.depth_or_layers, 16),
      OFFSET(resource_desc, texture.levels, 18),
      OFFSET(resource_desc, texture.format, 20),
      OFFSET(resource_desc, texture.samples, 24),
      OFFSET(resource_desc, heap, 32),
      OFFSET(resource_desc, usage, 36),
      OFFSET(resource_desc, flags, 40),
      SIZE(subresource_data, 16),
      ALIGN(subresource_data, 8),
      OFFSET(subresource_data, data, 0),
      OFFSET(subresource_data, row_pitch, 8),
      OFFSET(subresource_data, slice_pitch, 12),
      SIZE(subresource_box, 24),
      ALIGN(subresource_box, 4),
      OFFSET(subresource_box, left, 0),
      OFFSET(subresource_box, top, 4),
      OFFSET(subresource_box, front, 8),
      OFFSET(subresource_box, right, 12),
      OFFSET(subresource_box, bottom, 16),
      OFFSET(subresource_box, back, 20),
      SIZE(resource_view_desc, 24),
      ALIGN(resource_view_desc, 8),
      OFFSET(resource_view_desc, type, 0),
      OFFSET(resource_view_desc, format, 4),
      OFFSET(resource_view_desc, buffer.offset, 8),
      OFFSET(resource_view_desc, buffer.size, 16),
      OFFSET(resource_view_desc, texture.first_level, 8),
      OFFSET(resource_view_desc, texture.level_count, 12),
      OFFSET(resource_view_desc, texture.first_layer, 16),
      OFFSET(resource_view_desc, texture.layer_count, 20),
      SIZE(shader_desc, 48),
      OFFSET(shader_desc, code, 0),
      OFFSET(shader_desc, code_size, 8),
      OFFSET(shader_desc, entry_point, 16),
      OFFSET(shader_desc, spec_constants, 24),
      OFFSET(shader_desc, spec_constant_ids, 32),
      OFFSET(shader_desc, spec_constant_values, 40),
      SIZE(pipeline_subobject, 16),
      OFFSET(pipeline_subobject, type, 0),
      OFFSET(pipeline_subobject, count, 4),
      OFFSET(pipeline_subobject, data, 8),
      SIZE(input_element, 40),
      OFFSET(input_element, location, 0),
      OFFSET(input_element, semantic, 8),
      OFFSET(input_element, semantic_index, 16),
      OFFSET(input_element, format, 20),
      OFFSET(input_element, buffer_binding, 24),
      OFFSET(input_element, offset, 28),
      OFFSET(input_element, stride, 32),
      OFFSET(input_element, instance_step_rate, 36),
      SIZE(sampler_desc, 52),
      OFFSET(sampler_desc, filter, 0),
      OFFSET(sampler_desc, address_u, 4),
      OFFSET(sampler_desc, address_v, 8),
      OFFSET(sampler_desc, address_w, 12),
      OFFSET(sampler_desc, mip_lod_bias, 16),
      OFFSET(sampler_desc, max_anisotropy, 20),
      OFFSET(sampler_desc, compare_op, 24),
      OFFSET(sampler_desc, border_color, 28),
      OFFSET(sampler_desc, min_lod, 44),
      OFFSET(sampler_desc, max_lod, 48),
      SIZE(descriptor_range, 28),
      OFFSET(descriptor_range, binding, 0),
      OFFSET(descriptor_range, dx_register_index, 4),
      OFFSET(descriptor_range, dx_register_space, 8),
      OFFSET(descriptor_range, count, 12),
      OFFSET(descriptor_range, visibility, 16),
      OFFSET(descriptor_range, array_size, 20),
      OFFSET(descriptor_range, type, 24),
      SIZE(descriptor_range_with_static_samplers, 40),
      OFFSET(descriptor_range_with_static_samplers, binding, 0),
      OFFSET(descriptor_range_with_static_samplers, dx_register_index, 4),
      OFFSET(descriptor_range_with_static_samplers, dx_register_space, 8),
      OFFSET(descriptor_range_with_static_samplers, count, 12),
      OFFSET(descriptor_range_with_static_samplers, visibility, 16),
      OFFSET(descriptor_range_with_static_samplers, array_size, 20),
      OFFSET(descriptor_range_with_static_samplers, type, 24),
      OFFSET(descriptor_range_with_static_samplers, static_samplers, 32),
      SIZE(constant_range, 20),
      OFFSET(constant_range, binding, 0),
      OFFSET(constant_range, dx_register_index, 4),
      OFFSET(constant_range, dx_register_space, 8),
      OFFSET(constant_range, count, 12),
      OFFSET(constant_range, visibility, 16),
      SIZE(pipeline_layout_param, 40),
      OFFSET(pipeline_layout_param, type, 0),
      OFFSET(pipeline_layout_param, push_constants, 8),
      OFFSET(pipeline_layout_param, push_descriptors, 8),
      OFFSET(pipeline_layout_param, descriptor_table.count, 8),
      OFFSET(pipeline_layout_param, descriptor_table.ranges, 16),
      OFFSET(pipeline_layout_param, descriptor_table_with_static_samplers.count, 8),
      OFFSET(pipeline_layout_param, descriptor_table_with_static_samplers.ranges, 16),
      SIZE(buffer_range, 24),
      OFFSET(buffer_range, buffer, 0),
      OFFSET(buffer_range, offset, 8),
      OFFSET(buffer_range, size, 16),
      SIZE(sampler_with_resource_view, 16),
      OFFSET(sampler_with_resource_view, sampler, 0),
      OFFSET(sampler_with_resource_view, view, 8),
      SIZE(descriptor_table_update, 32),
      OFFSET(descriptor_table_update, table, 0),
      OFFSET(descriptor_table_update, binding, 8),
      OFFSET(descriptor_table_update, array_offset, 12),
      OFFSET(descriptor_table_update, count, 16),
      OFFSET(descriptor_table_update, type, 20),
      OFFSET(descriptor_table_update, descriptors, 24),
      SIZE(descriptor_table_copy, 40),
      OFFSET(descriptor_table_copy, source_table, 0),
      OFFSET(descriptor_table_copy, source_binding, 8),
      OFFSET(descriptor_table_copy, source_array_offset, 12),
      OFFSET(descriptor_table_copy, dest_table, 16),
      OFFSET(descriptor_table_copy, dest_binding, 24),
      OFFSET(descriptor_table_copy, dest_array_offset, 28),
      OFFSET(descriptor_table_copy, count, 32),
      SIZE(viewport, 24),
      OFFSET(viewport, x, 0),
      OFFSET(viewport, y, 4),
      OFFSET(viewport, width, 8),
      OFFSET(viewport, height, 12),
      OFFSET(viewport, min_depth, 16),
      OFFSET(viewport, max_depth, 20),
      SIZE(rect, 16),
      OFFSET(rect, left, 0),
      OFFSET(rect, top, 4),
      OFFSET(rect, right, 8),
      OFFSET(rect, bottom, 12),
      SIZE(render_pass_render_target_desc, 32),
      OFFSET(render_pass_render_target_desc, view, 0),
      OFFSET(render_pass_render_target_desc, load_op, 8),
      OFFSET(render_pass_render_target_desc, store_op, 12),
      OFFSET(render_pass_render_target_desc, clear_color, 16),
      SIZE(render_pass_depth_stencil_desc, 32),
      OFFSET(render_pass_depth_stencil_desc, view, 0),
      OFFSET(render_pass_depth_stencil_desc, depth_load_op, 8),
      OFFSET(render_pass_depth_stencil_desc, depth_store_op, 12),
      OFFSET(render_pass_depth_stencil_desc, stencil_load_op, 16),
      OFFSET(render_pass_depth_stencil_desc, stencil_store_op, 20),
      OFFSET(render_pass_depth_stencil_desc, clear_depth, 24),
      OFFSET(render_pass_depth_stencil_desc, clear_stencil, 28),
      // Handles: one 64-bit value.
      SIZE(resource, 8),
      SIZE(resource_view, 8),
      SIZE(pipeline, 8),
      SIZE(pipeline_layout, 8),
      SIZE(descriptor_table, 8),
      SIZE(descriptor_heap, 8),
      SIZE(sampler, 8),
      SIZE(query_heap, 8),
      SIZE(fence, 8),
      SIZE(effect_technique, 8),
      SIZE(effect_texture_variable, 8),
      SIZE(effect_uniform_variable, 8),
      // Enums in records and signatures: 4 bytes.
      SIZE(resource_type, 4),
      SIZE(memory_heap, 4),
      SIZE(resource_usage, 4),
      SIZE(resource_flags, 4),
      SIZE(resource_view_type, 4),
      SIZE(map_access, 4),
      SIZE(format, 4),
      SIZE(filter_mode, 4),
      SIZE(device_api, 4),
  };
  // Unlike the slot table, this list has no count to guard it, so a record without rows goes
  // unchecked and the test still passes.
  for (const LayoutCase& c : cases) {
    // Names the record and field, as the comparison is shared by all the rows.
    SCOPED_TRACE(c.what);
    // A field that grows or disappears usually shifts the ones after it and the size as well. One
    // mistake can thus fail several rows of a record, and the lowest offset that differs points to
    // it.
    EXPECT_EQ(c.value, c.host_value);
  }
}

#undef SIZE
#undef ALIGN
#undef OFFSET

// An enumerator crosses the interface as a bare number. The size rows above still pass when one is
// renumbered, and the host would then take it for another choice or another set of flags.
TEST(HostAbi, EnumeratorsTheAddOnPassesHaveTheHostsValues) {
  // Scoped enumerators don't convert to integers by themselves, hence the casts; for
  // pipeline_stage the unary plus gives the number. Some rows are sets of bits: 0x7fe has bits 1
  // to 10 set, so one stage missing from the combination changes it. cpu_to_gpu and upload are two
  // names that must both be 2. An enumerator that the add-on starts to pass needs a row of its
  // own.
  const LayoutCase cases[] = {
      {"resource_type::buffer", static_cast<std::uint32_t>(resource_type::buffer), 1},
      {"resource_type::texture_2d", static_cast<std::uint32_t>(resource_type::texture_2d), 3},
      {"memory_heap::cpu_to_gpu", static_cast<std::uint32_t>(memory_heap::cpu_to_gpu), 2},
      {"memory_heap::upload", static_cast<std::uint32_t>(memory_heap::upload), 2},
      {"memory_heap::gpu_only", static_cast<std::uint32_t>(memory_heap::gpu_only), 1},
      {"resource_usage::constant_buffer", static_cast<std::uint32_t>(resource_usage::constant_buffer), 0x8000},
      {"resource_usage::shader_resource", static_cast<std::uint32_t>(resource_usage::shader_resource), 0xc0},
      {"resource_usage::render_target", static_cast<std::uint32_t>(resource_usage::render_target), 4},
      {"resource_flags::none", static_cast<std::uint32_t>(resource_flags::none), 0},
      {"map_access::write_only", static_cast<std::uint32_t>(map_access::write_only), 2},
      {"resource_view_type::texture_2d", static_cast<std::uint32_t>(resource_view_type::texture_2d), 4},
      {"pipeline_stage::ray_tracing_shader", +pipeline_stage::ray_tracing_shader, 0x200000},
      {"pipeline_stage::all_graphics", +pipeline_stage::all_graphics, 0x7fe},
      {"pipeline_stage::all_shader_stages", +pipeline_stage::all_shader_stages, 0x8f8},
      {"descriptor_type::shader_resource_view", static_cast<std::uint32_t>(descriptor_type::shader_resource_view), 2},
      {"device_api::d3d12", static_cast<std::uint32_t>(device_api::d3d12), 0xc000},
      {"device_api::vulkan", static_cast<std::uint32_t>(device_api::vulkan), 0x20000},
  };
  // The same comparison as for the records, with the enumerator's qualified name as the label.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The values are typed in hexadecimal but a failure prints them in decimal: 0x8000 appears as
    // 32768 and 0x20000 as 131072.
    EXPECT_EQ(c.value, c.host_value);
  }
}

}  // namespace
}  // namespace brelmo::test
