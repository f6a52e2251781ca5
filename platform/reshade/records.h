// SPDX-License-Identifier: MIT
#pragma once
// The host API's enumerations and description records, with the numbers and sizes the host uses.
//
// Index of this file:
//   [SECTION] Pipeline and shader stages
//   [SECTION] Enumerations of pipeline descriptions
//   [SECTION] Pipeline description records
//   [SECTION] Descriptor tables
//   [SECTION] Viewports, rectangles and render passes
//   [SECTION] Resources
//   [SECTION] Types only named
#include <cstddef>
#include <cstdint>

#include "platform/reshade/api.h"

namespace reshade::api {

// -------------------------------------------------------------------------------------------------
// [SECTION] Pipeline and shader stages
// -------------------------------------------------------------------------------------------------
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
  ray_tracing_shader = 0x200000,
  // Sets the low 31 bits, including ones without a name here, so comparing a mask with the union
  // of the named stages does not detect it.
  all = 0x7fffffff,
  all_compute = 0x800,
  // The ten bits from input_assembler (0x2) to output_merger (0x400). Amplification and mesh
  // shaders lie outside this mask, so a test against it alone misses a bind of only those stages.
  all_graphics = 0x7fe,
  all_ray_tracing = 0x200000,
  // Vertex to pixel (0xf8) plus compute (0x800); amplification, mesh and ray tracing shaders are
  // not included.
  all_shader_stages = 0x8f8,
};

// Bits of shader stages, as in layout visibilities and in push calls.
enum class shader_stage : std::uint32_t {
  vertex = 0x1,
  hull = 0x2,
  domain = 0x4,
  geometry = 0x8,
  // The bits differ from those of pipeline_stage: 0x10 is the pixel stage here but hull_shader
  // there, so a mask cannot be cast from one enumeration to the other.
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
  // 0x1f for vertex to pixel plus 0x40 and 0x80 for amplification and mesh, leaving out only
  // compute (0x20) among the low eight bits. Unlike pipeline_stage::all_graphics, it includes the
  // mesh stages.
  all_graphics = 0xdf,
  all_ray_tracing = 0x3f00,
};

// Scoped enumerations have no bitwise operators, so masks are tested on the plain numbers:
// +all_graphics & +pixel_shader is 0x7fe & 0x80, which is 0x80 and so set.
constexpr std::uint32_t operator+(pipeline_stage s) { return static_cast<std::uint32_t>(s); }
// The result is an ordinary integer, so the compiler no longer notices when a shader_stage is
// mixed with a pipeline_stage.
constexpr std::uint32_t operator+(shader_stage s) { return static_cast<std::uint32_t>(s); }

// -------------------------------------------------------------------------------------------------
// [SECTION] Enumerations of pipeline descriptions
// -------------------------------------------------------------------------------------------------
enum class pipeline_subobject_type : std::uint32_t {
  unknown = 0,
  // Consecutive numbers rather than bits: vertex_shader is 1 here and 0x8 in pipeline_stage, so
  // converting between the two needs an explicit mapping.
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
  // These two names repeat the values 2 and 3 of the texture views above. A switch that lists both
  // names of one value does not compile, and a printed value cannot tell which name was used.
  shader_resource_view = 2,
  unordered_access_view = 3,
};

// Selects the live member of the union in pipeline_layout_param. The values are tags, not bits: 3
// is push_descriptors_with_ranges, not a combination of 1 and 2.
enum class pipeline_layout_param_type : std::uint32_t {
  descriptor_table = 0,
  push_constants = 1,
  push_descriptors = 2,
  push_descriptors_with_ranges = 3,
  descriptor_table_with_static_samplers = 4,
  push_descriptors_with_static_samplers = 5,
};

// The numbers are sparse, up to 1008, so match them by value; an array indexed by state would need
// 1009 entries. They are also unrelated to pipeline_subobject_type, where primitive_topology is 12
// instead of 1000.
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

// Tells how to read the argument buffer of an indirect call: a draw takes four 32-bit values (16
// bytes), an indexed draw five (20 bytes) and a dispatch three (12 bytes).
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

// -------------------------------------------------------------------------------------------------
// [SECTION] Pipeline description records
// -------------------------------------------------------------------------------------------------
struct shader_desc {
  const void* code;
  std::size_t code_size;
  const char* entry_point;
  // The number of entries in both arrays below, which run in parallel: spec_constant_values[i] is
  // the value for spec_constant_ids[i].
  std::uint32_t spec_constants;
  const std::uint32_t* spec_constant_ids;
  const std::uint32_t* spec_constant_values;
};
// The host is compiled separately and reads these bytes directly, so a reordered or resized field
// would be misread without any error. The numbers assume 8-byte pointers: spec_constants ends at
// 28 and four bytes of padding bring the next pointer to 32.
static_assert(sizeof(shader_desc) == 48 && offsetof(shader_desc, code_size) == 8 &&
              offsetof(shader_desc, entry_point) == 16 && offsetof(shader_desc, spec_constants) == 24 &&
              offsetof(shader_desc, spec_constant_ids) == 32 && offsetof(shader_desc, spec_constant_values) == 40);

// `type` says what `data` points to and `count` how many elements are there. Since `data` is
// void*, nothing checks the cast, so read `type` first.
struct pipeline_subobject {
  pipeline_subobject_type type;
  std::uint32_t count;
  void* data;
};
static_assert(sizeof(pipeline_subobject) == 16 && offsetof(pipeline_subobject, count) == 4 &&
              offsetof(pipeline_subobject, data) == 8);

struct input_element {
  std::uint32_t location;
  const char* semantic;
  std::uint32_t semantic_index;
  // Written as api::format because the member has the same name as the type; the unqualified name
  // would change its meaning inside the struct.
  api::format format;
  std::uint32_t buffer_binding;
  std::uint32_t offset;
  std::uint32_t stride;
  // Zero for per-vertex data; otherwise the number of instances drawn before the element advances.
  std::uint32_t instance_step_rate;
};
static_assert(sizeof(input_element) == 40 && offsetof(input_element, semantic) == 8 &&
              offsetof(input_element, semantic_index) == 16 && offsetof(input_element, format) == 20 &&
              offsetof(input_element, buffer_binding) == 24 && offsetof(input_element, offset) == 28 &&
              offsetof(input_element, stride) == 32 && offsetof(input_element, instance_step_rate) == 36);

// The host types filter, address_* and compare_op as 4-byte enums; the same layout.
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
// Thirteen 4-byte fields with no padding give 52 bytes, which is also the step between entries of
// a static sampler array.
static_assert(sizeof(sampler_desc) == 52 && offsetof(sampler_desc, address_w) == 12 &&
              offsetof(sampler_desc, mip_lod_bias) == 16 && offsetof(sampler_desc, compare_op) == 24 &&
              offsetof(sampler_desc, border_color) == 28 && offsetof(sampler_desc, min_lod) == 44 &&
              offsetof(sampler_desc, max_lod) == 48);

struct descriptor_range {
  std::uint32_t binding;
  // The register a Direct3D shader declares, kept apart from `binding`, which addresses the
  // descriptor within the layout. The two may differ, as with binding 3 for register 0 in space 1.
  std::uint32_t dx_register_index;
  std::uint32_t dx_register_space;
  std::uint32_t count;
  // Uses shader_stage bits, not the pipeline_stage bits of a pipeline bind.
  shader_stage visibility;
  std::uint32_t array_size;
  descriptor_type type;
};
static_assert(sizeof(descriptor_range) == 28 && offsetof(descriptor_range, dx_register_index) == 4 &&
              offsetof(descriptor_range, dx_register_space) == 8 && offsetof(descriptor_range, count) == 12 &&
              offsetof(descriptor_range, visibility) == 16 && offsetof(descriptor_range, array_size) == 20 &&
              offsetof(descriptor_range, type) == 24);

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
// The first 28 bytes match descriptor_range, but the pointer needs 8-byte alignment and makes each
// entry 40 bytes long. An array of these cannot be walked through a descriptor_range pointer:
// entry 1 would be read at byte 28 instead of 40.
static_assert(sizeof(descriptor_range_with_static_samplers) == 40 &&
              offsetof(descriptor_range_with_static_samplers, count) == 12 &&
              offsetof(descriptor_range_with_static_samplers, type) == 24 &&
              offsetof(descriptor_range_with_static_samplers, static_samplers) == 32);

struct constant_range {
  std::uint32_t binding;  // the offset in 32-bit values
  std::uint32_t dx_register_index;
  std::uint32_t dx_register_space;
  // A count of 16 therefore covers 64 bytes, the size of a 4x4 float matrix.
  std::uint32_t count;  // in 32-bit values
  shader_stage visibility;
};
static_assert(sizeof(constant_range) == 20 && offsetof(constant_range, count) == 12 &&
              offsetof(constant_range, visibility) == 16);

// push_descriptors_with_ranges reads descriptor_table, push_descriptors_with_static_samplers
// reads descriptor_table_with_static_samplers.
struct pipeline_layout_param {
  pipeline_layout_param_type type;
  union {
    constant_range push_constants;
    // One range stored inline, while the two table members hold a count and a pointer to ranges
    // stored elsewhere. Reading the wrong member would take the binding number for a count.
    descriptor_range push_descriptors;
    struct {
      // Counts ranges, not descriptors; each range has its own descriptor count.
      std::uint32_t count;
      const descriptor_range* ranges;
    } descriptor_table;
    struct {
      std::uint32_t count;
      const descriptor_range_with_static_samplers* ranges;
    } descriptor_table_with_static_samplers;
  };
};
// The union starts at 8 because its pointers need that alignment. Its largest member,
// descriptor_range, has 28 bytes, which round up to 32 and give 40 in total.
static_assert(sizeof(pipeline_layout_param) == 40 && offsetof(pipeline_layout_param, push_constants) == 8 &&
              offsetof(pipeline_layout_param, push_descriptors) == 8 &&
              offsetof(pipeline_layout_param, descriptor_table.count) == 8 &&
              offsetof(pipeline_layout_param, descriptor_table.ranges) == 16 &&
              offsetof(pipeline_layout_param, descriptor_table_with_static_samplers.ranges) == 16);

// -------------------------------------------------------------------------------------------------
// [SECTION] Descriptor tables
// -------------------------------------------------------------------------------------------------
struct buffer_range {
  resource buffer;
  std::uint64_t offset;
  std::uint64_t size;  // UINT64_MAX: to the end of the buffer
};
static_assert(sizeof(buffer_range) == 24 && offsetof(buffer_range, offset) == 8 && offsetof(buffer_range, size) == 16);

// The 16-byte element of a descriptor update whose type is sampler_with_resource_view: the two
// handles are written together.
struct sampler_with_resource_view {
  api::sampler sampler;
  resource_view view;
};
static_assert(sizeof(sampler_with_resource_view) == 16 && offsetof(sampler_with_resource_view, view) == 8);

struct descriptor_table_update {
  descriptor_table table;
  std::uint32_t binding;
  // The first array element written within the binding: array_offset 2 with count 3 covers
  // elements 2, 3 and 4.
  std::uint32_t array_offset;
  std::uint32_t count;
  descriptor_type type;
  // The element type follows from `type`, and so does the step between elements. Entry 2 lies at
  // byte 48 for constant buffers (buffer_range, 24 bytes) but at byte 32 for combined samplers
  // (sampler_with_resource_view, 16 bytes).
  const void* descriptors;
};
static_assert(sizeof(descriptor_table_update) == 32 && offsetof(descriptor_table_update, binding) == 8 &&
              offsetof(descriptor_table_update, array_offset) == 12 && offsetof(descriptor_table_update, count) == 16 &&
              offsetof(descriptor_table_update, type) == 20 && offsetof(descriptor_table_update, descriptors) == 24);

// One `count` serves both sides, so source and destination ranges have the same length. The record
// carries no descriptor type; code that needs it has to get it from what it knows about the
// tables.
struct descriptor_table_copy {
  descriptor_table source_table;
  std::uint32_t source_binding;
  std::uint32_t source_array_offset;
  descriptor_table dest_table;
  std::uint32_t dest_binding;
  std::uint32_t dest_array_offset;
  std::uint32_t count;
};
// `count` ends at byte 36 and four bytes of tail padding make 40, the step from one copy record to
// the next in an array.
static_assert(sizeof(descriptor_table_copy) == 40 && offsetof(descriptor_table_copy, source_binding) == 8 &&
              offsetof(descriptor_table_copy, source_array_offset) == 12 &&
              offsetof(descriptor_table_copy, dest_table) == 16 &&
              offsetof(descriptor_table_copy, dest_binding) == 24 &&
              offsetof(descriptor_table_copy, dest_array_offset) == 28 && offsetof(descriptor_table_copy, count) == 32);

// -------------------------------------------------------------------------------------------------
// [SECTION] Viewports, rectangles and render passes
// -------------------------------------------------------------------------------------------------
struct viewport {
  // An origin and an extent, unlike the corners in rect: x = 100 with width = 200 ends at 300.
  float x, y, width, height, min_depth, max_depth;
};
static_assert(sizeof(viewport) == 24 && offsetof(viewport, width) == 8 && offsetof(viewport, max_depth) == 20);

// Edges, not sizes: left = 100 and right = 300 give a width of 200. Passing a width as `right`
// works only when `left` is 0.
struct rect {
  std::int32_t left, top, right, bottom;
};
static_assert(sizeof(rect) == 16 && offsetof(rect, right) == 8 && offsetof(rect, bottom) == 12);

// load_op and store_op are 4-byte enums in the host; the same layout.
struct render_pass_render_target_desc {
  resource_view view;
  std::uint32_t load_op;
  std::uint32_t store_op;
  float clear_color[4];
};
static_assert(sizeof(render_pass_render_target_desc) == 32 && offsetof(render_pass_render_target_desc, load_op) == 8 &&
              offsetof(render_pass_render_target_desc, store_op) == 12 &&
              offsetof(render_pass_render_target_desc, clear_color) == 16);

// Depth and stencil have separate load and store operations, so one can be cleared while the other
// is kept.
struct render_pass_depth_stencil_desc {
  resource_view view;
  std::uint32_t depth_load_op;
  std::uint32_t depth_store_op;
  std::uint32_t stencil_load_op;
  std::uint32_t stencil_store_op;
  float clear_depth;
  std::uint8_t clear_stencil;
};
// clear_stencil is a single byte at 28; three bytes of padding after it complete the 32.
static_assert(sizeof(render_pass_depth_stencil_desc) == 32 &&
              offsetof(render_pass_depth_stencil_desc, depth_load_op) == 8 &&
              offsetof(render_pass_depth_stencil_desc, stencil_store_op) == 20 &&
              offsetof(render_pass_depth_stencil_desc, clear_depth) == 24 &&
              offsetof(render_pass_depth_stencil_desc, clear_stencil) == 28);

// -------------------------------------------------------------------------------------------------
// [SECTION] Resources
// -------------------------------------------------------------------------------------------------
// Resources and their views.
enum class memory_heap : std::uint32_t {
  unknown = 0,
  // The trailing underscore is needed because `default` is a C++ keyword.
  default_ = 1,
  upload = 2,
  readback = 3,
  custom = 5,
  scratch = 4,
  gpu_upload = 6,  // hosts from 2026-03 on
  // The last four names repeat the values 1 to 4 above, so a switch can list only one name for
  // each value.
  gpu_only = 1,
  cpu_to_gpu = 2,
  gpu_to_cpu = 3,
  cpu_only = 4,
};
enum class resource_usage : std::uint32_t {
  undefined = 0,
  index_buffer = 0x2,
  vertex_buffer = 0x1,
  constant_buffer = 0x8000,
  stream_output = 0x100,
  indirect_argument = 0x200,
  // Both 0x20 and 0x10: a nonzero AND with this mask also holds for read-only use, so test
  // depth_stencil_write to find writes.
  depth_stencil = 0x30,
  depth_stencil_read = 0x20,
  depth_stencil_write = 0x10,
  render_target = 0x4,
  shader_resource = 0xc0,
  shader_resource_pixel = 0x80,
  shader_resource_non_pixel = 0x40,
  unordered_access = 0x8,
  copy_dest = 0x400,
  copy_source = 0x800,
  resolve_dest = 0x1000,
  resolve_source = 0x2000,
  acceleration_structure = 0x400000,
  general = 0x80000000,
  // Combines general (0x80000000), copy_source (0x800) and render_target (0x4), so testing it for
  // render_target succeeds.
  present = 0x80000804,
  // The union of copy_source, indirect_argument, both shader_resource bits, index_buffer and
  // vertex_buffer: 0x800 + 0x200 + 0xc0 + 0x2 + 0x1.
  cpu_access = 0xac3,
};
enum class resource_flags : std::uint32_t {
  none = 0,
  dynamic = 0x8,
  immutable = 0x10,
  cube_compatible = 0x4,
  generate_mipmaps = 0x1,
  shared = 0x2,
  shared_nt_handle = 0x800,
  sparse_binding = 0x40000,
};
enum class resource_type : std::uint32_t {
  unknown = 0,
  buffer = 1,
  texture_1d = 2,
  texture_2d = 3,
  texture_3d = 4,
  surface = 5,
};
// Numbered apart from resource_type: a 2D texture is 3 there, but 3 here is texture_1d_array, so a
// resource's type cannot be cast to a view type.
enum class resource_view_type : std::uint32_t {
  unknown = 0,
  buffer = 1,
  texture_1d = 2,
  texture_1d_array = 3,
  texture_2d = 4,
  texture_2d_array = 5,
  texture_2d_multisample = 6,
  texture_2d_multisample_array = 7,
  texture_3d = 8,
  texture_cube = 9,
  texture_cube_array = 0xa,
  acceleration_structure = 0xb,
};
// Not purely bits: read_write is 1 | 2, but write_discard is 4, so testing bit 2 for write access
// misses it.
enum class map_access : std::uint32_t { read_only = 1, write_only = 2, read_write = 3, write_discard = 4 };

// `buffer` and `texture` overlay the same bytes; `type` says which one holds.
struct resource_desc {
  // A default-constructed record has the unknown type and a zeroed `texture` as the live union
  // member. For a buffer, set this field as well as `buffer`, since readers choose the member by
  // it.
  resource_type type = resource_type::unknown;
  union {
    struct {
      std::uint64_t size;    // in bytes
      std::uint32_t stride;  // structured buffers; 0 otherwise
    } buffer;
    struct {
      std::uint32_t width;
      std::uint32_t height;
      // One field with two meanings: the depth of a texture_3d, or the number of array layers of
      // other textures.
      std::uint16_t depth_or_layers;
      std::uint16_t levels;
      api::format format;
      std::uint16_t samples;
    } texture = {};
  };
  memory_heap heap = memory_heap::unknown;
  resource_usage usage = resource_usage::undefined;
  resource_flags flags = resource_flags::none;
};
// The union occupies bytes 8 to 31: `texture` needs 20 bytes, rounded up to 24 for the 8-byte
// alignment of buffer.size. The three enumerations follow from 32 to 44, and tail padding gives
// 48.
static_assert(sizeof(resource_desc) == 48 && alignof(resource_desc) == 8 && offsetof(resource_desc, buffer) == 8 &&
              offsetof(resource_desc, buffer.size) == 8 && offsetof(resource_desc, buffer.stride) == 16 &&
              offsetof(resource_desc, texture.width) == 8 && offsetof(resource_desc, texture.height) == 12 &&
              offsetof(resource_desc, texture.depth_or_layers) == 16 && offsetof(resource_desc, texture.levels) == 18 &&
              offsetof(resource_desc, texture.format) == 20 && offsetof(resource_desc, texture.samples) == 24 &&
              offsetof(resource_desc, heap) == 32 && offsetof(resource_desc, usage) == 36 &&
              offsetof(resource_desc, flags) == 40);

// Initial data of one subresource; for a buffer only `data` counts.
struct subresource_data {
  const void* data;
  // The bytes from the start of one row to the next, which may exceed the pixel data: a row of 100
  // four-byte pixels has 400 bytes, but with a pitch of 512 row 2 starts at byte 1024.
  std::uint32_t row_pitch;
  std::uint32_t slice_pitch;
};
static_assert(sizeof(subresource_data) == 16 && alignof(subresource_data) == 8 &&
              offsetof(subresource_data, row_pitch) == 8 && offsetof(subresource_data, slice_pitch) == 12);

// Holds the near corner and then the far one, so right comes fourth, not third as in rect. Extents
// are differences, for example back - front for the depth.
struct subresource_box {
  std::uint32_t left, top, front, right, bottom, back;
};
static_assert(sizeof(subresource_box) == 24 && alignof(subresource_box) == 4 && offsetof(subresource_box, top) == 4 &&
              offsetof(subresource_box, front) == 8 && offsetof(subresource_box, right) == 12 &&
              offsetof(subresource_box, bottom) == 16 && offsetof(subresource_box, back) == 20);

struct resource_view_desc {
  resource_view_type type = resource_view_type::unknown;
  api::format format = api::format::unknown;
  union {
    struct {
      std::uint64_t offset;
      std::uint64_t size;
    } buffer;
    struct {
      std::uint32_t first_level;
      std::uint32_t level_count;
      std::uint32_t first_layer;
      std::uint32_t layer_count;
    } texture = {};
  };
};
// Both union members fill the same 16 bytes: buffer.offset covers first_level and level_count, and
// buffer.size covers first_layer and layer_count. Reading the wrong one yields plausible numbers
// rather than an error.
static_assert(sizeof(resource_view_desc) == 24 && alignof(resource_view_desc) == 8 &&
              offsetof(resource_view_desc, format) == 4 && offsetof(resource_view_desc, buffer.offset) == 8 &&
              offsetof(resource_view_desc, buffer.size) == 16 &&
              offsetof(resource_view_desc, texture.first_level) == 8 &&
              offsetof(resource_view_desc, texture.level_count) == 12 &&
              offsetof(resource_view_desc, texture.first_layer) == 16 &&
              offsetof(resource_view_desc, texture.layer_count) == 20);

// -------------------------------------------------------------------------------------------------
// [SECTION] Types only named
// -------------------------------------------------------------------------------------------------
// Filters in the Direct3D numbering.
enum class filter_mode : std::uint32_t { min_mag_mip_point = 0, min_mag_mip_linear = 0x15 };

// Types of methods the add-on never calls: only their size (4-byte enums) or their incomplete
// declaration matters.
enum class device_caps : std::uint32_t {};
// Even without enumerators, the fixed underlying type lets these hold any 32-bit value, so one can
// be passed through unchanged.
enum class device_properties : std::uint32_t {};
enum class query_type : std::uint32_t {};
enum class fence_flags : std::uint32_t { none = 0 };
enum class command_queue_type : std::uint32_t {};
enum class color_space : std::uint32_t { unknown = 0 };
enum class input_source : std::uint32_t {};
enum class acceleration_structure_type : std::uint32_t {};
enum class acceleration_structure_build_flags : std::uint32_t {};
enum class acceleration_structure_copy_mode : std::uint32_t {};
enum class acceleration_structure_build_mode : std::uint32_t {};
// Being incomplete, it can be named through pointers and references, but sizeof, member access and
// array indexing do not compile.
struct acceleration_structure_build_input;

}  // namespace reshade::api
