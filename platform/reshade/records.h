// SPDX-License-Identifier: MIT
#pragma once
// The host API's enumerations and description records, with the numbers and sizes the host uses.
#include <cstddef>
#include <cstdint>

#include "platform/reshade/api.h"

namespace reshade::api {

// Bits of pipeline stages, as in binds and in the pipeline records.
enum class pipeline_stage : std::uint32_t {
  input_assembler = 0x2,
  stream_output = 0x4,
  vertex_shader = 0x8,
  hull_shader = 0x10,
  domain_shader = 0x20,
  geometry_shader = 0x40,
  pixel_shader = 0x80,
  rasterizer = 0x100,
  depth_stencil = 0x200,
  output_merger = 0x400,
  compute_shader = 0x800,
  amplification_shader = 0x80000,
  mesh_shader = 0x100000,
  ray_tracing = 0x200000,
  all = 0x7fffffff,
};

// Bits of shader stages, as in layout visibilities and in push calls.
enum class shader_stage : std::uint32_t {
  vertex = 0x1,
  hull = 0x2,
  domain = 0x4,
  geometry = 0x8,
  pixel = 0x10,
  compute = 0x20,
  amplification = 0x40,
  mesh = 0x80,
  raygen = 0x100,
  any_hit = 0x200,
  closest_hit = 0x400,
  miss = 0x800,
  intersection = 0x1000,
  callable = 0x2000,
  all = 0x7fffffff,
  all_graphics = 0xdf,
  all_ray_tracing = 0x3f00,
};

constexpr std::uint32_t operator+(pipeline_stage s) { return static_cast<std::uint32_t>(s); }
constexpr std::uint32_t operator+(shader_stage s) { return static_cast<std::uint32_t>(s); }

enum class pipeline_subobject_type : std::uint32_t {
  unknown = 0,
  vertex_shader = 1,
  hull_shader = 2,
  domain_shader = 3,
  geometry_shader = 4,
  pixel_shader = 5,
  compute_shader = 6,
  input_layout = 7,
  stream_output_state = 8,
  blend_state = 9,
  rasterizer_state = 10,
  depth_stencil_state = 11,
  primitive_topology = 12,
  depth_stencil_format = 13,
  render_target_formats = 14,
  sample_mask = 15,
  sample_count = 16,
  viewport_count = 17,
  dynamic_pipeline_states = 18,
  max_vertex_count = 19,
  amplification_shader = 20,
  mesh_shader = 21,
  raygen_shader = 22,
  any_hit_shader = 23,
  closest_hit_shader = 24,
  miss_shader = 25,
  intersection_shader = 26,
  callable_shader = 27,
  libraries = 28,
  shader_groups = 29,
  max_payload_size = 30,
  max_attribute_size = 31,
  max_recursion_depth = 32,
  flags = 33,
};

enum class descriptor_type : std::uint32_t {
  sampler = 0,
  sampler_with_resource_view = 1,
  texture_shader_resource_view = 2,
  texture_unordered_access_view = 3,
  buffer_shader_resource_view = 4,
  buffer_unordered_access_view = 5,
  constant_buffer = 6,
  shader_storage_buffer = 7,
  acceleration_structure = 10,
};

enum class pipeline_layout_param_type : std::uint32_t {
  descriptor_table = 0,
  push_constants = 1,
  push_descriptors = 2,
  push_descriptors_with_ranges = 3,
  descriptor_table_with_static_samplers = 4,
  push_descriptors_with_static_samplers = 5,
};

enum class dynamic_state : std::uint32_t {
  unknown = 0,
  front_stencil_reference_value = 57,
  depth_bias_slope_scaled = 175,
  blend_constant = 193,
  depth_bias = 195,
  primitive_topology = 1000,
  depth_bias_clamp = 1002,
  back_stencil_reference_value = 1008,
};

enum class indirect_command : std::uint32_t {
  unknown = 0,
  draw = 1,
  draw_indexed = 2,
  dispatch = 3,
  dispatch_mesh = 4,
  dispatch_rays = 5,
};

// DXGI numbering.
enum class format : std::uint32_t {
  unknown = 0,
  r32g32b32a32_float = 2,
  r32g32b32_float = 6,
  r16g16b16a16_float = 10,
  r32g32_float = 16,
  r10g10b10a2_unorm = 24,
  r8g8b8a8_unorm = 28,
  r32_float = 41,
  b8g8r8a8_unorm = 87,
};

struct shader_desc {
  const void* code;
  std::size_t code_size;
  const char* entry_point;
  std::uint32_t spec_constants;
  const std::uint32_t* spec_constant_ids;
  const std::uint32_t* spec_constant_values;
};
static_assert(sizeof(shader_desc) == 48);
static_assert(offsetof(shader_desc, code_size) == 8 && offsetof(shader_desc, entry_point) == 16);

struct pipeline_subobject {
  pipeline_subobject_type type;
  std::uint32_t count;
  void* data;
};
static_assert(sizeof(pipeline_subobject) == 16 && offsetof(pipeline_subobject, data) == 8);

struct input_element {
  std::uint32_t location;
  const char* semantic;
  std::uint32_t semantic_index;
  api::format format;
  std::uint32_t buffer_binding;
  std::uint32_t offset;
  std::uint32_t stride;
  std::uint32_t instance_step_rate;
};
static_assert(sizeof(input_element) == 40 && offsetof(input_element, semantic) == 8);

struct sampler_desc {
  std::uint32_t filter;
  std::uint32_t address_u;
  std::uint32_t address_v;
  std::uint32_t address_w;
  float mip_lod_bias;
  float max_anisotropy;
  std::uint32_t compare_op;
  float border_color[4];
  float min_lod;
  float max_lod;
};
static_assert(sizeof(sampler_desc) == 52);

struct descriptor_range {
  std::uint32_t binding;
  std::uint32_t dx_register_index;
  std::uint32_t dx_register_space;
  std::uint32_t count;
  shader_stage visibility;
  std::uint32_t array_size;
  descriptor_type type;
};
static_assert(sizeof(descriptor_range) == 28);

// The fields of descriptor_range, then the static samplers (one per descriptor, or null).
struct descriptor_range_with_static_samplers {
  std::uint32_t binding;
  std::uint32_t dx_register_index;
  std::uint32_t dx_register_space;
  std::uint32_t count;
  shader_stage visibility;
  std::uint32_t array_size;
  descriptor_type type;
  const sampler_desc* static_samplers;
};
static_assert(sizeof(descriptor_range_with_static_samplers) == 40 &&
              offsetof(descriptor_range_with_static_samplers, static_samplers) == 32);

struct constant_range {
  std::uint32_t offset;  // in 32-bit values
  std::uint32_t dx_register_index;
  std::uint32_t dx_register_space;
  std::uint32_t count;  // in 32-bit values
  shader_stage visibility;
};
static_assert(sizeof(constant_range) == 20);

struct pipeline_layout_param {
  pipeline_layout_param_type type;
  union {
    constant_range push_constants;
    descriptor_range push_descriptors;
    struct {
      std::uint32_t count;
      const descriptor_range* ranges;
    } descriptor_table;
    struct {
      std::uint32_t count;
      const descriptor_range* ranges;
    } push_descriptors_with_ranges;
    struct {
      std::uint32_t count;
      const descriptor_range_with_static_samplers* ranges;
    } descriptor_table_with_static_samplers;
    struct {
      std::uint32_t count;
      const descriptor_range_with_static_samplers* ranges;
    } push_descriptors_with_static_samplers;
  };
};
static_assert(sizeof(pipeline_layout_param) == 40 && offsetof(pipeline_layout_param, push_constants) == 8);

struct buffer_range {
  resource buffer;
  std::uint64_t offset;
  std::uint64_t size;  // UINT64_MAX: to the end of the buffer
};
static_assert(sizeof(buffer_range) == 24);

struct sampler_with_resource_view {
  api::sampler sampler;
  resource_view view;
};
static_assert(sizeof(sampler_with_resource_view) == 16);

struct descriptor_table_update {
  descriptor_table table;
  std::uint32_t binding;
  std::uint32_t array_offset;
  std::uint32_t count;
  descriptor_type type;
  const void* descriptors;
};
static_assert(sizeof(descriptor_table_update) == 32);

struct descriptor_table_copy {
  descriptor_table source_table;
  std::uint32_t source_binding;
  std::uint32_t source_array_offset;
  descriptor_table dest_table;
  std::uint32_t dest_binding;
  std::uint32_t dest_array_offset;
  std::uint32_t count;
};
static_assert(sizeof(descriptor_table_copy) == 40);

struct viewport {
  float x, y, width, height, min_depth, max_depth;
};
static_assert(sizeof(viewport) == 24);

struct rect {
  std::int32_t left, top, right, bottom;
};
static_assert(sizeof(rect) == 16);

struct render_pass_render_target_desc {
  resource_view view;
  std::uint32_t load_op;
  std::uint32_t store_op;
  float clear_color[4];
};

struct render_pass_depth_stencil_desc {
  resource_view view;
  std::uint32_t depth_load_op;
  std::uint32_t depth_store_op;
  std::uint32_t stencil_load_op;
  std::uint32_t stencil_store_op;
  float clear_depth;
  std::uint8_t clear_stencil;
};

// Resource creation, as far as the add-on creates resources (buffers for constants).
enum class memory_heap : std::uint32_t { unknown = 0, gpu_only = 1, cpu_to_gpu = 2, gpu_to_cpu = 3, cpu_only = 4 };
enum class resource_usage : std::uint32_t {
  undefined = 0,
  constant_buffer = 0x8000,
  shader_resource = 0xc0,
  render_target = 0x4,
  copy_dest = 0x400,
  copy_source = 0x800,
  general = 0x80000000,
};
enum class resource_type : std::uint32_t { unknown = 0, buffer = 1, texture_1d = 2, texture_2d = 3, texture_3d = 4 };
enum class map_access : std::uint32_t { read_only = 1, write_only = 2, read_write = 3, write_discard = 4 };

struct resource_desc {
  resource_type type;
  std::uint64_t size;    // buffers: size in bytes
  std::uint32_t width;   // textures
  std::uint32_t height;  // textures
  format texture_format;
  memory_heap heap;
  resource_usage usage;
};

}  // namespace reshade::api
