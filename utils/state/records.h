// SPDX-License-Identifier: MIT
#pragma once
// The per-command-list record and its trackers. Every add-on of the process reads the records
// that the owning add-on's handlers wrote, so these layouts are shared like a file format.
// - One thread records a command list at a time: nothing here takes a lock.
// - The Direct3D 12 and Vulkan trackers have fixed slots and a fixed pool: no allocation after
//   the record is created, except for general push descriptor updates.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/reshade/api.h"
#include "platform/reshade/records.h"
#include "utils/cross_addon/process_heap_allocator.h"

namespace brelmo::utils::state {

template <typename T>
using SharedVector = std::vector<T, cross_addon::ProcessHeapAllocator<T>>;

inline constexpr std::uint32_t MAX_RENDER_TARGETS = 8;
inline constexpr std::uint32_t MAX_VERTEX_BUFFERS = 32;
inline constexpr std::uint32_t MAX_VIEWPORTS = 16;
inline constexpr std::uint32_t MAX_LAYOUT_PARAMS = 64;  // table slots, root descriptors, push-constant parameters
inline constexpr std::uint32_t PUSH_CONSTANT_POOL_SIZE = 64;
inline constexpr std::uint64_t WHOLE_BUFFER = UINT64_MAX;

// The dynamic states a tracker keeps, in slot order.
inline constexpr reshade::api::dynamic_state TRACKED_DYNAMIC_STATES[] = {
    reshade::api::dynamic_state::primitive_topology,
    reshade::api::dynamic_state::blend_constant,
    reshade::api::dynamic_state::front_stencil_reference_value,
    reshade::api::dynamic_state::back_stencil_reference_value,
    reshade::api::dynamic_state::depth_bias,
    reshade::api::dynamic_state::depth_bias_clamp,
    reshade::api::dynamic_state::depth_bias_slope_scaled,
};
inline constexpr std::uint32_t DYNAMIC_STATE_COUNT = std::size(TRACKED_DYNAMIC_STATES);

struct RenderTargetState {
  reshade::api::resource_view views[MAX_RENDER_TARGETS];
  reshade::api::resource_view depth_stencil;
  std::uint32_t count;
  std::uint32_t render_pass_depth;  // nesting of begin_render_pass
};
static_assert(sizeof(RenderTargetState) == 80);

struct IndexBufferState {
  reshade::api::resource buffer;
  std::uint64_t offset;
  std::uint32_t index_size;
  std::uint32_t reserved;
};
static_assert(sizeof(IndexBufferState) == 24);

struct VertexBufferSlot {
  reshade::api::resource buffer;
  std::uint64_t offset;
  std::uint32_t stride;
  std::uint32_t reserved;
};

struct VertexBufferState {
  VertexBufferSlot slots[MAX_VERTEX_BUFFERS];
  std::uint32_t valid;  // bit per slot
  std::uint32_t reserved;
};
static_assert(sizeof(VertexBufferState) == 776);

struct ViewportState {
  reshade::api::viewport items[MAX_VIEWPORTS];
  std::uint32_t valid;  // bit per slot
  std::uint32_t reserved;
};
static_assert(sizeof(ViewportState) == 392);

struct ScissorState {
  reshade::api::rect items[MAX_VIEWPORTS];
  std::uint32_t valid;  // bit per slot
  std::uint32_t reserved;
};
static_assert(sizeof(ScissorState) == 264);

struct DynamicStateValues {
  std::uint32_t values[DYNAMIC_STATE_COUNT];
  std::uint32_t valid;  // bit per slot of TRACKED_DYNAMIC_STATES
};
static_assert(sizeof(DynamicStateValues) == 32);

// A root descriptor: a buffer range for constant buffers, a view for the other types.
struct RootDescriptorSlot {
  reshade::api::descriptor_type type;
  std::uint32_t reserved;
  reshade::api::resource buffer;
  std::uint64_t offset;
  std::uint64_t size;
  reshade::api::resource_view view;
};
static_assert(sizeof(RootDescriptorSlot) == 40);

// What an empty root descriptor slot reads as.
inline constexpr RootDescriptorSlot EMPTY_ROOT_DESCRIPTOR = {
    reshade::api::descriptor_type::constant_buffer, 0, {}, 0, WHOLE_BUFFER, {}};

// The last general push descriptor update of one layout parameter, with its descriptors' bytes.
struct PushDescriptorUpdate {
  std::uint32_t layout_param;
  std::uint32_t binding;
  std::uint32_t array_offset;
  std::uint32_t count;
  reshade::api::descriptor_type type;
  std::uint32_t reserved;
  SharedVector<std::uint8_t> descriptors;
};

// Where one layout parameter's values live in the pool. Its slots are chained in offset order
// through the pool's successor array; the first `capacity` of them are also adjacent.
struct PushConstantParam {
  std::uint8_t first_slot;
  std::uint8_t last_slot;
  std::uint8_t size;      // in values
  std::uint8_t capacity;  // adjacent slots from first_slot
};

struct PushConstantPool {
  std::uint32_t values[PUSH_CONSTANT_POOL_SIZE];
  std::uint64_t valid;  // bit per pool slot
  PushConstantParam params[MAX_LAYOUT_PARAMS];
  std::uint64_t present;  // bit per layout parameter
  std::uint8_t next[PUSH_CONSTANT_POOL_SIZE];
  std::uint32_t used;  // pool slots handed out, in order
  std::uint32_t reserved;
};
static_assert(sizeof(PushConstantPool) == 600);

// Graphics, or compute (which also serves ray tracing).
struct BindPointState {
  reshade::api::pipeline_layout layout;
  reshade::api::descriptor_table tables[MAX_LAYOUT_PARAMS];
  std::uint64_t table_valid;
  reshade::api::pipeline_layout table_layout;  // the layout the tables were bound with
  RootDescriptorSlot root_descriptors[MAX_LAYOUT_PARAMS];
  std::uint64_t root_valid;
  SharedVector<PushDescriptorUpdate> push_descriptor_updates;
  PushConstantPool push_constants;
};

// A pipeline bound for a slot: the stage bits of the bind, the pipeline, its bind kind (0 unknown,
// 1 graphics, 2 compute, 3 ray tracing) and the bind serial.
struct BoundPipelineSlot {
  std::uint32_t stages;
  std::uint8_t kind;
  std::uint8_t reserved[3];
  reshade::api::pipeline pipeline;
  std::uint64_t serial;
};
static_assert(sizeof(BoundPipelineSlot) == 24);
static_assert(offsetof(BoundPipelineSlot, kind) == 4 && offsetof(BoundPipelineSlot, pipeline) == 8 &&
              offsetof(BoundPipelineSlot, serial) == 16);

enum BindPoint : std::uint32_t { GRAPHICS = 0, COMPUTE = 1 };
enum PipelineSlot : std::uint32_t { GRAPHICS_PIPELINE = 0, COMPUTE_PIPELINE = 1, RAY_TRACING_PIPELINE = 2 };

// Direct3D 12 and Vulkan: three bound-pipeline slots and two bind points.
struct ExplicitTracker {
  RenderTargetState render_targets;
  IndexBufferState index_buffer;
  VertexBufferState vertex_buffers;
  ViewportState viewports;
  ScissorState scissors;
  DynamicStateValues dynamic_states;
  BindPointState bind_points[2];
  BoundPipelineSlot pipelines[3];
  std::uint32_t pipeline_valid;  // bit per pipeline slot
  std::uint32_t reserved;
  std::uint64_t bind_serial;
};

// The OR of stage bits (of `pipeline_stage` or of `shader_stage`), for masks the host does not name.
template <typename... Stage>
constexpr std::uint32_t StageBits(Stage... stages) {
  return (0u | ... | +stages);
}

// The per-stage APIs (Direct3D 9 to 11, OpenGL): one slot per pipeline stage, in this order.
inline constexpr std::uint32_t STAGE_SLOT_BITS[] = {
    +reshade::api::pipeline_stage::vertex_shader,   +reshade::api::pipeline_stage::hull_shader,
    +reshade::api::pipeline_stage::domain_shader,   +reshade::api::pipeline_stage::geometry_shader,
    +reshade::api::pipeline_stage::pixel_shader,    +reshade::api::pipeline_stage::compute_shader,
    +reshade::api::pipeline_stage::input_assembler, +reshade::api::pipeline_stage::rasterizer,
    +reshade::api::pipeline_stage::depth_stencil,   +reshade::api::pipeline_stage::output_merger,
};
inline constexpr std::uint32_t STAGE_SLOT_COUNT = std::size(STAGE_SLOT_BITS);

struct PushConstantValues {
  std::uint32_t layout_param;
  std::uint32_t reserved;
  SharedVector<std::uint32_t> values;
};

// The per-stage APIs keep layouts, tables and pushes in growable containers.
struct GrowableBindPoint {
  reshade::api::pipeline_layout layout;
  reshade::api::pipeline_layout table_layout;
  SharedVector<reshade::api::descriptor_table> tables;  // 0: not bound
  SharedVector<PushConstantValues> push_constants;
  SharedVector<PushDescriptorUpdate> push_descriptor_updates;
};

struct StageTracker {
  RenderTargetState render_targets;
  IndexBufferState index_buffer;
  VertexBufferState vertex_buffers;
  ViewportState viewports;
  ScissorState scissors;
  DynamicStateValues dynamic_states;
  GrowableBindPoint bind_points[2];
  BoundPipelineSlot pipelines[STAGE_SLOT_COUNT];
  std::uint32_t pipeline_valid;  // bit per stage slot
  std::uint32_t reserved;
  std::uint64_t bind_serial;
};

// The record starts with the device's API tag; the tracker of that API follows.
struct CommandListState {
  reshade::api::device_api api;
  std::uint32_t reserved;
};
static_assert(sizeof(CommandListState) == 8);

template <typename Tracker, std::size_t SIZE>
struct ApiCommandListState : CommandListState {
  Tracker tracker;
  unsigned char padding[SIZE - sizeof(CommandListState) - sizeof(Tracker)];
};

using D3D9CommandListState = ApiCommandListState<StageTracker, 8480>;
using D3D10CommandListState = ApiCommandListState<StageTracker, 8784>;
using D3D11CommandListState = ApiCommandListState<StageTracker, 9408>;
using D3D12CommandListState = ApiCommandListState<ExplicitTracker, 9704>;
using OpenGLCommandListState = ApiCommandListState<StageTracker, 9408>;
using VulkanCommandListState = ApiCommandListState<ExplicitTracker, 10592>;
static_assert(sizeof(D3D9CommandListState) == 8480 && sizeof(D3D10CommandListState) == 8784 &&
              sizeof(D3D11CommandListState) == 9408 && sizeof(D3D12CommandListState) == 9704 &&
              sizeof(OpenGLCommandListState) == 9408 && sizeof(VulkanCommandListState) == 10592);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(D3D12CommandListState, tracker) == 8 && offsetof(D3D9CommandListState, tracker) == 8);
#pragma GCC diagnostic pop

}  // namespace brelmo::utils::state
