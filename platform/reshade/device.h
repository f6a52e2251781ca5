// SPDX-License-Identifier: MIT
#pragma once
// The host's abstract device objects. The host implements them; the add-on only calls them.
// - Every virtual method sits in the host's slot order, the ones nobody calls too: they hold
//   the slots. No destructor is virtual and no virtual is overloaded, so declaration order is
//   slot order; a derived class's slots continue its base's.
// - The host is built with MSVC, which returns a class from a method through a pointer passed
//   right after `this`; g++ would return a small one in RAX and pass a big one's pointer before
//   `this`. The methods returning a class therefore take that pointer explicitly and return it
//   (the MSVC callee's contract); a non-virtual by-value wrapper of the same name sits beside them.
//
// Index of this file:
//   [SECTION] Forward declarations
//   [SECTION] Private data of every object
//   [SECTION] Device
//   [SECTION] Command lists
//   [SECTION] Queues and swap chains
//   [SECTION] Post-processing runtime
#include <cstddef>
#include <cstdint>

#include "platform/reshade/api.h"
#include "platform/reshade/records.h"

namespace reshade::api {

// -------------------------------------------------------------------------------------------------
// [SECTION] Forward declarations
// -------------------------------------------------------------------------------------------------
struct device;
struct command_list;
struct command_queue;
struct effect_runtime;

// -------------------------------------------------------------------------------------------------
// [SECTION] Private data of every object
// -------------------------------------------------------------------------------------------------
// Every object carries 64 bits of private data per 16-byte key; 0 when none was set.
// - The host keeps no lock: a set concurrent with a get on the same object is a data race.
// - Entries must be set back to 0 before the object is destroyed (its destroy event at latest).
struct api_object {
  // The 64 bits hold whatever the underlying API uses for the object, such as an interface pointer
  // under Direct3D. Find out which API is running with device::get_api before casting them.
  virtual std::uint64_t get_native() const = 0;                                               // 0
  // The array parameter decays to a plain pointer, so the compiler does not check the 16; a
  // shorter key would be read past its end. The answer comes back through `data`, not as a return
  // value.
  virtual void get_private_data(const std::uint8_t guid[16], std::uint64_t* data) const = 0;  // 1
  // Storing 0 is how an entry is cleared. A cleared key and one that was never set therefore read
  // back the same.
  virtual void set_private_data(const std::uint8_t guid[16], const std::uint64_t data) = 0;   // 2

  // Typed helpers over slots 1 and 2; they take no slot.
  std::uint64_t get_private_value(const api::guid& key) const {
    // Starting at 0 makes "not set" the result even if the call were to write nothing for this
    // key.
    std::uint64_t value = 0;
    // The key goes over as raw memory, so the integer fields appear in little-endian order on x86:
    // a data1 of 0x12345678 is compared as the bytes 78 56 34 12. A key copied from a textual GUID
    // must be split into the four fields, not pasted in as a byte string.
    get_private_data(key.bytes(), &value);
    return value;
  }
  // Takes the value by copy and returns nothing, so a caller that needs the previous value must
  // read it first.
  void set_private_value(const api::guid& key, std::uint64_t value) { set_private_data(key.bytes(), value); }
  // Null when the key was never set or was cleared. The type is not stored with the value, so T
  // must be the type whose address was passed to set_private_pointer; a base or derived class in
  // its place can give a wrong address.
  template <typename T>
  T* get_private_pointer(const api::guid& key) const {
    // Goes through uintptr_t so that the integer has pointer width before it becomes a pointer. In
    // a 32-bit build this drops the upper half, which is zero for a value stored by
    // set_private_pointer.
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(get_private_value(key)));
  }
  // Stores the address and nothing else: overwriting or clearing the entry does not free what it
  // points to. When tearing down, read the pointer, set the entry to null, then delete the object,
  // so that no later lookup finds a dangling address. The const is lost here, as
  // get_private_pointer hands back a mutable T*.
  void set_private_pointer(const api::guid& key, const void* pointer) {
    // A null pointer becomes 0, the same value as an unset entry, so passing nullptr clears the
    // key.
    set_private_value(key, reinterpret_cast<std::uintptr_t>(pointer));
  }

 protected:
  // Protected and non-virtual, so deleting a host object through this type does not compile, and
  // the table gets no destructor entry. Under g++ a virtual destructor takes two entries: here
  // they would be slots 3 and 4, and get_api would move from 3 to 5 and call the wrong host
  // method.
  ~api_object() = default;
};

// -------------------------------------------------------------------------------------------------
// [SECTION] Device
// -------------------------------------------------------------------------------------------------
struct device : api_object {
  // An enum with a fixed 32-bit type comes back in a register under both compilers, so this needs
  // no out pointer, unlike the methods that return a class. The result tells how to read
  // get_native: 0xc000, for instance, means Direct3D 12.
  virtual device_api get_api() const = 0;                                                        // 3
  // The answer holds for this device. Ask again for another device instead of keeping one global
  // result.
  virtual bool check_capability(device_caps capability) const = 0;                               // 4
  virtual bool check_format_support(api::format format, resource_usage usage) const = 0;         // 5
  // The bool reports success and the handle comes through the pointer; use the handle only after
  // true. What is created here is released with the matching destroy method, and the other create
  // and destroy pairs below work the same way.
  virtual bool create_sampler(const sampler_desc& desc, api::sampler* out_sampler) = 0;          // 6
  virtual void destroy_sampler(api::sampler sampler) = 0;                                        // 7
  // `initial_data` and `shared_handle` are pointers so that they can be left out with null.
  // `initial_state` is the state the resource starts in, and so the old state to name in its first
  // barrier.
  virtual bool create_resource(const resource_desc& desc, const subresource_data* initial_data,  // 8
                               resource_usage initial_state, api::resource* out_resource,
                               void** shared_handle = nullptr) = 0;
  virtual void destroy_resource(api::resource resource) = 0;                                       // 9
  // On x64 the arguments land as the MSVC callee expects: `this` in RCX, `out` in RDX, the
  // resource handle in R8, and `out` again in RAX on return. Moving `out` behind `resource` would
  // make the host write the description to an address taken from the handle.
  virtual resource_desc* get_resource_desc(resource_desc* out, api::resource resource) const = 0;  // 10
  // `usage_type` tells which kind of view to make, so a resource that is both rendered to and
  // sampled needs two calls and gets two handles, to be destroyed separately.
  virtual bool create_resource_view(api::resource resource, resource_usage usage_type,             // 11
                                    const resource_view_desc& desc, resource_view* out_view) = 0;
  virtual void destroy_resource_view(resource_view view) = 0;                                                 // 12
  // A lookup, not a creation: the handle names the resource the view was made from, and no
  // destroy_resource is owed for it. Even this 8-byte struct needs the explicit pointer, because
  // MSVC does not return a class from a member function in a register.
  virtual api::resource* get_resource_from_view(api::resource* out, resource_view view) const = 0;            // 13
  virtual resource_view_desc* get_resource_view_desc(resource_view_desc* out, resource_view view) const = 0;  // 14
  // The pointer received is good until unmap_buffer_region. Unmapping names just the resource, so
  // two regions of one buffer mapped at once could not be told apart.
  virtual bool map_buffer_region(api::resource resource, std::uint64_t offset, std::uint64_t size,            // 15
                                 map_access access, void** out_data) = 0;
  virtual void unmap_buffer_region(api::resource resource) = 0;                       // 16
  // Subresources are numbered mip level first, then array layer: in a texture with 10 levels,
  // level 2 of layer 1 is 2 + 1 * 10 = 12. Unmap with the same number. Step through the rows with
  // the pitch received in `out_data`, since rows may be padded.
  virtual bool map_texture_region(api::resource resource, std::uint32_t subresource,  // 17
                                  const subresource_box* box, map_access access, subresource_data* out_data) = 0;
  virtual void unmap_texture_region(api::resource resource, std::uint32_t subresource) = 0;           // 18
  // Acts on the device, outside the order of any command list. command_list has a method of the
  // same name in slot 44 for updates that must fall between other recorded commands.
  virtual void update_buffer_region(const void* data, api::resource dest, std::uint64_t dest_offset,  // 19
                                    std::uint64_t size) = 0;
  virtual void update_texture_region(const subresource_data& data, api::resource dest,  // 20
                                     std::uint32_t dest_subresource, const subresource_box* dest_box = nullptr) = 0;
  // The pipeline is described as an array of `subobject_count` typed parts, not one large record,
  // so graphics and compute pipelines share this slot.
  virtual bool create_pipeline(pipeline_layout layout, std::uint32_t subobject_count,  // 21
                               const pipeline_subobject* subobjects, api::pipeline* out_pipeline) = 0;
  virtual void destroy_pipeline(api::pipeline pipeline) = 0;                                           // 22
  // The position of an entry in `params` is its number from then on: the `param` argument of
  // allocate_descriptor_tables, push_constants and push_descriptors refers to it. Inserting an
  // entry at the front shifts those numbers at every call that uses the layout.
  virtual bool create_pipeline_layout(std::uint32_t param_count, const pipeline_layout_param* params,  // 23
                                      pipeline_layout* out_layout) = 0;
  virtual void destroy_pipeline_layout(pipeline_layout layout) = 0;                     // 24
  // `out_tables` needs room for `count` handles: 4 tables take 32 bytes. The tables are shaped by
  // entry `param` of the layout and are given back through free_descriptor_tables.
  virtual bool allocate_descriptor_tables(std::uint32_t count, pipeline_layout layout,  // 25
                                          std::uint32_t param, descriptor_table* out_tables) = 0;
  virtual void free_descriptor_tables(std::uint32_t count, const descriptor_table* tables) = 0;  // 26
  // Produces two results, the heap and the position in it, so both go through ordinary out
  // pointers and the hidden-return rule does not apply.
  virtual void get_descriptor_heap_offset(descriptor_table table, std::uint32_t binding,         // 27
                                          std::uint32_t array_offset, descriptor_heap* out_heap,
                                          std::uint32_t* out_offset) const = 0;
  // Copies descriptors that already exist from table to table; update_descriptor_tables writes new
  // ones. Both take a batch, so several changes can go in one call.
  virtual void copy_descriptor_tables(std::uint32_t count, const descriptor_table_copy* copies) = 0;       // 28
  virtual void update_descriptor_tables(std::uint32_t count, const descriptor_table_update* updates) = 0;  // 29
  // `count` fixes how many queries the heap holds. The indices used later with begin_query and
  // end_query run from 0 to count - 1.
  virtual bool create_query_heap(query_type type, std::uint32_t count, query_heap* out_heap) = 0;          // 30
  virtual void destroy_query_heap(query_heap heap) = 0;                                                    // 31
  // Reads results back to the CPU. `stride` is the distance in bytes between results, so query
  // first + i lands at i * stride: 4 results with a stride of 8 need a 32-byte buffer. Do not use
  // the buffer after false.
  virtual bool get_query_heap_results(query_heap heap, std::uint32_t first, std::uint32_t count,           // 32
                                      void* results, std::uint32_t stride) = 0;
  virtual void set_resource_name(api::resource resource, const char* name) = 0;                     // 33
  virtual void set_resource_view_name(resource_view view, const char* name) = 0;                    // 34
  virtual bool create_fence(std::uint64_t initial_value, fence_flags flags, api::fence* out_fence,  // 35
                            void** shared_handle = nullptr) = 0;
  virtual void destroy_fence(api::fence fence) = 0;                                                  // 36
  // Fence values count upwards, so compare with >= and not ==. With 7 completed, work signalled
  // with 5 or 7 is done and work signalled with 8 is still pending.
  virtual std::uint64_t get_completed_fence_value(api::fence fence) const = 0;                       // 37
  // Blocks the calling thread until the fence reaches `value` or the time runs out; false means it
  // was not reached. With the default timeout a value that nobody signals blocks for good.
  // command_queue::wait makes the GPU queue wait instead.
  virtual bool wait(api::fence fence, std::uint64_t value, std::uint64_t timeout = UINT64_MAX) = 0;  // 38
  virtual bool signal(api::fence fence, std::uint64_t value) = 0;                                    // 39
  // `data` is untyped, so nothing checks that the variable behind it has the size this property
  // needs. Look up the property's type before choosing the variable.
  virtual bool get_property(device_properties property, void* data) const = 0;                       // 40
  // The GPU virtual address a buffer view starts at (Direct3D 12); 0 where the API has none.
  virtual std::uint64_t get_resource_view_gpu_address(resource_view view) const = 0;  // 41
  // Asked before a build, with the same type, flags and inputs that the build will use. The three
  // sizes are for the structure itself, the scratch memory of a full build and that of an update;
  // they are needed to create the buffers passed to command_list::build_acceleration_structure.
  virtual void get_acceleration_structure_size(acceleration_structure_type type,      // 42
                                               acceleration_structure_build_flags flags, std::uint32_t input_count,
                                               const acceleration_structure_build_input* inputs,
                                               std::uint64_t* out_size, std::uint64_t* out_build_scratch_size,
                                               std::uint64_t* out_update_scratch_size) const = 0;
  // The handles are written back to back, so the buffer must hold `count` times the API's handle
  // size. Under Direct3D 12, with 32 bytes a handle, 3 groups need 96 bytes.
  virtual bool get_pipeline_shader_group_handles(api::pipeline pipeline, std::uint32_t first,  // 43
                                                 std::uint32_t count, void* out_handles) = 0;

  // Picked over slot 10 by its argument count. It is compiled into the add-on, so caller and
  // callee agree on how the record is returned and the host's convention no longer matters.
  resource_desc get_resource_desc(api::resource resource) const {
    resource_desc desc;
    // The returned pointer is dropped because it is &desc again. The call has to come before the
    // return, as it is what fills the record.
    get_resource_desc(&desc, resource);
    return desc;
  }
  api::resource get_resource_from_view(resource_view view) const {
    // A handle starts at 0 by its own initializer, so the result is "none" if the host writes
    // nothing.
    api::resource resource;
    get_resource_from_view(&resource, view);
    return resource;
  }
  resource_view_desc get_resource_view_desc(resource_view view) const {
    resource_view_desc desc;
    // Two arguments select the virtual method. With `view` alone this would call the wrapper
    // itself and recurse without end.
    get_resource_view_desc(&desc, view);
    return desc;
  }

 protected:
  ~device() = default;
};

// -------------------------------------------------------------------------------------------------
// [SECTION] Command lists
// -------------------------------------------------------------------------------------------------
struct device_object : api_object {
  // Slot 3 is get_api in a device and get_device here, which is why device derives from api_object
  // directly. An object cast to the wrong one of the two types would run the other method without
  // an error. The pointer is borrowed from the host.
  virtual api::device* get_device() = 0;  // 3

 protected:
  ~device_object() = default;
};

// Work for the GPU is put on the list in call order and may run much later, so resources, views
// and tables named in a call must stay alive until the GPU has finished with them, not just until
// the call returns.
struct command_list : device_object {
  // Three parallel arrays of `count` entries: resources[i] goes from old_states[i] to
  // new_states[i]. The old state must be the one the resource is really in, so code that changes a
  // state for its own use has to put it back with a second barrier, the two arrays swapped.
  virtual void barrier(std::uint32_t count, const api::resource* resources, const resource_usage* old_states,  // 4
                       const resource_usage* new_states) = 0;
  // Opens a pass that end_render_pass must close on the same list. A null `ds` means no
  // depth-stencil target.
  virtual void begin_render_pass(std::uint32_t count, const render_pass_render_target_desc* rts,  // 5
                                 const render_pass_depth_stencil_desc* ds = nullptr) = 0;
  virtual void end_render_pass() = 0;                                                                 // 6
  // Binds targets without a pass. The default view has handle 0, so leaving `dsv` out unbinds
  // depth-stencil; it does not keep the one bound before.
  virtual void bind_render_targets_and_depth_stencil(std::uint32_t count, const resource_view* rtvs,  // 7
                                                     resource_view dsv = {0}) = 0;
  virtual void bind_pipeline(pipeline_stage stages, api::pipeline pipeline) = 0;       // 8
  // states[i] receives values[i]. The values travel as 32-bit words whatever the state's own type
  // is, so both arrays must have `count` entries in the same order.
  virtual void bind_pipeline_states(std::uint32_t count, const dynamic_state* states,  // 9
                                    const std::uint32_t* values) = 0;
  // viewports[0] goes to slot `first`, not to slot 0: first 1 and count 2 fill slots 1 and 2.
  // bind_scissor_rects numbers its rectangles the same way.
  virtual void bind_viewports(std::uint32_t first, std::uint32_t count, const viewport* viewports) = 0;  // 10
  virtual void bind_scissor_rects(std::uint32_t first, std::uint32_t count, const rect* rects) = 0;      // 11
  // `first` and `count` are in 32-bit values, not bytes. A 4x4 float matrix is a count of 16;
  // passing its 64 bytes as the count would read 256 bytes from `values`.
  virtual void push_constants(shader_stage stages, pipeline_layout layout, std::uint32_t param,          // 12
                              std::uint32_t first, std::uint32_t count, const void* values) = 0;
  // Sets descriptors straight on the list, with no table to allocate or free. `param` must be an
  // entry that the layout declares for pushed descriptors.
  virtual void push_descriptors(shader_stage stages, pipeline_layout layout, std::uint32_t param,  // 13
                                const descriptor_table_update& update) = 0;
  // tables[i] is bound to layout parameter first + i: with first 2 and count 3, parameters 2, 3
  // and 4 are set.
  virtual void bind_descriptor_tables(shader_stage stages, pipeline_layout layout, std::uint32_t first,  // 14
                                      std::uint32_t count, const descriptor_table* tables) = 0;
  // `index_size` is in bytes: 2 for 16-bit indices, 4 for 32-bit ones. `offset` is in bytes too,
  // not in indices.
  virtual void bind_index_buffer(api::resource buffer, std::uint64_t offset, std::uint32_t index_size) = 0;  // 15
  // Three parallel arrays: binding first + i takes buffers[i], starting at offsets[i] with
  // strides[i] bytes from vertex to vertex.
  virtual void bind_vertex_buffers(std::uint32_t first, std::uint32_t count, const api::resource* buffers,   // 16
                                   const std::uint64_t* offsets, const std::uint32_t* strides) = 0;
  virtual void bind_stream_output_buffers(std::uint32_t first, std::uint32_t count,  // 17
                                          const api::resource* buffers, const std::uint64_t* offsets,
                                          const std::uint64_t* max_sizes, const api::resource* counter_buffers,
                                          const std::uint64_t* counter_offsets) = 0;
  // An ordinary draw passes 1 for `instance_count`; 0 draws nothing.
  virtual void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,  // 18
                    std::uint32_t first_instance) = 0;
  // `vertex_offset` is signed and is added to the index read from the buffer: index 5 with offset
  // -2 fetches vertex 3. `first_index` counts indices, not bytes.
  virtual void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,  // 19
                            std::int32_t vertex_offset, std::uint32_t first_instance) = 0;
  // Counts are thread groups, not pixels, so divide by the shader's group size and round up. With
  // 8x8 groups, 1920x1080 takes 240x135, and a width of 1366 takes (1366 + 7) / 8 = 171.
  virtual void dispatch(std::uint32_t group_count_x, std::uint32_t group_count_y,  // 20
                        std::uint32_t group_count_z) = 0;
  // The GPU reads the arguments from `buffer` when it executes the command, so they can come from
  // an earlier dispatch. Record i starts at offset + i * stride: with offset 64 and stride 20, the
  // third is at 104. `type` decides how a record is read.
  virtual void draw_or_dispatch_indirect(indirect_command type, api::resource buffer, std::uint64_t offset,  // 21
                                         std::uint32_t draw_count, std::uint32_t stride) = 0;
  // Source comes first, here and in the other copy methods, the reverse of Direct3D's
  // CopyResource. Both arguments have the same type, so swapped ones compile and overwrite the
  // wrong resource.
  virtual void copy_resource(api::resource source, api::resource dest) = 0;                               // 22
  virtual void copy_buffer_region(api::resource source, std::uint64_t source_offset, api::resource dest,  // 23
                                  std::uint64_t dest_offset, std::uint64_t size) = 0;
  // `row_length` and `slice_height` are in texels and rows, not bytes; 0 means tightly packed. A
  // 100-texel row of 4-byte texels padded to 512 bytes has a row_length of 512 / 4 = 128.
  virtual void copy_buffer_to_texture(api::resource source, std::uint64_t source_offset,  // 24
                                      std::uint32_t row_length, std::uint32_t slice_height, api::resource dest,
                                      std::uint32_t dest_subresource, const subresource_box* dest_box = nullptr) = 0;
  // A null box stands for the whole subresource. The filter matters when the two boxes differ in
  // size and the copy has to scale.
  virtual void copy_texture_region(api::resource source, std::uint32_t source_subresource,  // 25
                                   const subresource_box* source_box, api::resource dest,
                                   std::uint32_t dest_subresource, const subresource_box* dest_box,
                                   filter_mode filter = filter_mode::min_mag_mip_point) = 0;
  // The reverse of copy_buffer_to_texture, with the same units for the row and slice sizes. The
  // default zeros pack the rows tightly, which the reader of the buffer must then assume as well.
  virtual void copy_texture_to_buffer(api::resource source, std::uint32_t source_subresource,  // 26
                                      const subresource_box* source_box, api::resource dest, std::uint64_t dest_offset,
                                      std::uint32_t row_length = 0, std::uint32_t slice_height = 0) = 0;
  // Turns a multisampled source into a single-sampled destination. The destination is a corner,
  // not a box, because a resolve does not scale. `format` says how to read the samples when the
  // resources are typeless.
  virtual void resolve_texture_region(api::resource source, std::uint32_t source_subresource,  // 27
                                      const subresource_box* source_box, api::resource dest,
                                      std::uint32_t dest_subresource, std::uint32_t dest_x, std::uint32_t dest_y,
                                      std::uint32_t dest_z, api::format format) = 0;
  // Depth and stencil are pointers so that either can be left alone: null skips that part, while a
  // pointer to 0 clears it to 0. With no rectangles the whole view is cleared, as in the clear
  // methods below.
  virtual void clear_depth_stencil_view(resource_view dsv, const float* depth, const std::uint8_t* stencil,  // 28
                                        std::uint32_t rect_count = 0, const rect* rects = nullptr) = 0;
  virtual void clear_render_target_view(resource_view rtv, const float color[4], std::uint32_t rect_count = 0,  // 29
                                        const rect* rects = nullptr) = 0;
  // Writes integer values; the float variant in slot 31 converts to the view's format. Choose by
  // the format, since the integer 1 and 1.0f are different bit patterns.
  virtual void clear_unordered_access_view_uint(resource_view uav, const std::uint32_t values[4],  // 30
                                                std::uint32_t rect_count = 0, const rect* rects = nullptr) = 0;
  virtual void clear_unordered_access_view_float(resource_view uav, const float values[4],  // 31
                                                 std::uint32_t rect_count = 0, const rect* rects = nullptr) = 0;
  // Fills the smaller levels from the largest one the view covers, so call it after that level has
  // been written.
  virtual void generate_mipmaps(resource_view srv) = 0;                                        // 32
  // Must be matched by end_query with the same heap, type and index on this list. Timestamps are
  // the exception: they mark a single moment and use end_query alone.
  virtual void begin_query(query_heap heap, query_type type, std::uint32_t index) = 0;         // 33
  virtual void end_query(query_heap heap, query_type type, std::uint32_t index) = 0;           // 34
  // Has the GPU write the results to a buffer, result i at dest_offset + i * stride, with no CPU
  // wait. device::get_query_heap_results is the way to read them on the CPU.
  virtual void copy_query_heap_results(query_heap heap, query_type type, std::uint32_t first,  // 35
                                       std::uint32_t count, api::resource dest, std::uint64_t dest_offset,
                                       std::uint32_t stride) = 0;
  // Events nest, so a begin without its end_debug_event puts all later work of the list under this
  // label in a capture tool.
  virtual void begin_debug_event(const char* label, const float color[4] = nullptr) = 0;    // 36
  virtual void end_debug_event() = 0;                                                       // 37
  virtual void insert_debug_marker(const char* label, const float color[4] = nullptr) = 0;  // 38
  virtual void dispatch_mesh(std::uint32_t group_count_x, std::uint32_t group_count_y,      // 39
                             std::uint32_t group_count_z) = 0;
  // Four shader tables, given by buffer, offset and size. Ray generation has no stride because one
  // record is used per call; in the others the record count is size / stride, so 256 bytes with a
  // stride of 64 hold 4. The last three arguments give the ray grid: 1920 x 1080 x 1 starts
  // 2073600 rays.
  virtual void dispatch_rays(api::resource raygen, std::uint64_t raygen_offset, std::uint64_t raygen_size,  // 40
                             api::resource miss, std::uint64_t miss_offset, std::uint64_t miss_size,
                             std::uint64_t miss_stride, api::resource hit_group, std::uint64_t hit_group_offset,
                             std::uint64_t hit_group_size, std::uint64_t hit_group_stride, api::resource callable,
                             std::uint64_t callable_offset, std::uint64_t callable_size, std::uint64_t callable_stride,
                             std::uint32_t width, std::uint32_t height, std::uint32_t depth) = 0;
  virtual void copy_acceleration_structure(resource_view source, resource_view dest,  // 41
                                           acceleration_structure_copy_mode mode) = 0;
  // The scratch range from `scratch_offset` on must be as large as
  // device::get_acceleration_structure_size reported for the same inputs: the build size for a
  // full build, the update size for an update. `source` matters for an update, which starts from
  // an existing structure.
  virtual void build_acceleration_structure(acceleration_structure_type type,  // 42
                                            acceleration_structure_build_flags flags, std::uint32_t input_count,
                                            const acceleration_structure_build_input* inputs, api::resource scratch,
                                            std::uint64_t scratch_offset, resource_view source, resource_view dest,
                                            acceleration_structure_build_mode mode) = 0;
  // Writes one property per structure into the heap, the one for acceleration_structures[i] at
  // index first + i. The structures must have been built earlier in GPU order.
  virtual void query_acceleration_structures(std::uint32_t count, const resource_view* acceleration_structures,  // 43
                                             query_heap heap, query_type type, std::uint32_t first) = 0;
  // Same parameters as the device method in slot 19, but the write takes its place among the
  // list's other commands, so draws recorded before it still see the old contents.
  virtual void update_buffer_region(const void* data, api::resource dest, std::uint64_t dest_offset,  // 44
                                    std::uint64_t size) = 0;
  virtual void update_texture_region(const subresource_data& data, api::resource dest,  // 45
                                     std::uint32_t dest_subresource, const subresource_box* dest_box = nullptr) = 0;

 protected:
  ~command_list() = default;
};

// -------------------------------------------------------------------------------------------------
// [SECTION] Queues and swap chains
// -------------------------------------------------------------------------------------------------
struct command_queue : device_object {
  virtual command_queue_type get_type() const = 0;                                          // 4
  // Stalls the CPU until the queue has finished its submitted work. Use it before destroying
  // objects the GPU may still read, not in every frame.
  virtual void wait_idle() const = 0;                                                       // 5
  // Submits what was recorded on the immediate command list. Do this before a signal on this
  // queue, or the fence can complete ahead of that work.
  virtual void flush_immediate_command_list() const = 0;                                    // 6
  // The list belongs to the queue: record on it, but do not destroy it or keep it longer than the
  // queue.
  virtual command_list* get_immediate_command_list() = 0;                                   // 7
  virtual void begin_debug_event(const char* label, const float color[4] = nullptr) = 0;    // 8
  virtual void end_debug_event() = 0;                                                       // 9
  virtual void insert_debug_marker(const char* label, const float color[4] = nullptr) = 0;  // 10
  // The GPU queue waits, not the calling thread, so this returns at once and has no timeout. Work
  // submitted afterwards is held until the fence reaches `value`.
  virtual bool wait(api::fence fence, std::uint64_t value) = 0;                             // 11
  // The fence gets `value` once the work submitted earlier has finished, whereas device::signal
  // sets it from the CPU straight away.
  virtual bool signal(api::fence fence, std::uint64_t value) = 0;                           // 12
  // Ticks per second of this queue's timestamp queries: at 25000000, a difference of 50000 ticks
  // is 2 ms. Take it from the queue the queries ran on, as queues may differ.
  virtual std::uint64_t get_timestamp_frequency() const = 0;                                // 13

 protected:
  ~command_queue() = default;
};

// Its methods start at slot 4, as in command_list and command_queue, so the same slot number means
// something else in each of the three; the static type of the pointer has to be right.
struct swapchain : device_object {
  virtual void* get_hwnd() const = 0;                                                   // 4
  // `index` runs from 0 to get_back_buffer_count() - 1. The resource belongs to the swap chain, so
  // views made of it must be destroyed before the chain is resized or released.
  virtual api::resource* get_back_buffer(api::resource* out, std::uint32_t index) = 0;  // 5
  virtual std::uint32_t get_back_buffer_count() const = 0;                              // 6
  // With several buffers this changes from frame to frame, so fetch it again for each frame, not
  // once at start-up.
  virtual std::uint32_t get_current_back_buffer_index() const = 0;                      // 7
  virtual bool check_color_space_support(api::color_space color_space) const = 0;       // 8
  virtual api::color_space get_color_space() const = 0;                                 // 9

  api::resource get_back_buffer(std::uint32_t index) {
    api::resource resource;
    // Calls slot 5, as two arguments are given. `resource` stays at handle 0 unless the host fills
    // it in.
    get_back_buffer(&resource, index);
    return resource;
  }

 protected:
  ~swapchain() = default;
};

// -------------------------------------------------------------------------------------------------
// [SECTION] Post-processing runtime
// -------------------------------------------------------------------------------------------------
// The host's post-processing runtime of one swap chain. Not a swapchain: its own slots follow
// device_object's, with the swap-chain queries repeated at the start.
struct effect_runtime : device_object {
  using uniform_variable_callback = void (*)(effect_runtime* runtime, effect_uniform_variable variable,
                                             void* user_data);
  using texture_variable_callback = void (*)(effect_runtime* runtime, effect_texture_variable variable,
                                             void* user_data);
  using technique_callback = void (*)(effect_runtime* runtime, effect_technique technique, void* user_data);

  // Slots 4 to 7 match swapchain, but slot 8 is get_command_queue here and
  // check_color_space_support there. A runtime cast to swapchain would therefore seem to work
  // until the colour space methods are called.
  virtual void* get_hwnd() const = 0;                                                                           // 4
  virtual api::resource* get_back_buffer(api::resource* out, std::uint32_t index) = 0;                          // 5
  virtual std::uint32_t get_back_buffer_count() const = 0;                                                      // 6
  virtual std::uint32_t get_current_back_buffer_index() const = 0;                                              // 7
  virtual api::command_queue* get_command_queue() = 0;                                                          // 8
  // The two views are of one render target, the second with an sRGB format, so that passes which
  // write sRGB and passes which do not can both run.
  virtual void render_effects(command_list* cmd_list, resource_view rtv, resource_view rtv_srgb) = 0;           // 9
  // The caller provides the memory, sized from get_screenshot_width_and_height and the pixel size:
  // 1920 x 1080 at 4 bytes a pixel is 8294400 bytes. Nothing here passes the size, so a buffer
  // that is too small is overrun.
  virtual bool capture_screenshot(void* pixels) = 0;                                                            // 10
  virtual void get_screenshot_width_and_height(std::uint32_t* out_width, std::uint32_t* out_height) const = 0;  // 11
  // True for as long as the key is held. Use is_key_pressed for a toggle, or it would flip again
  // in each frame of a long press.
  virtual bool is_key_down(std::uint32_t keycode) const = 0;                                                    // 12
  // True when the key (a Windows virtual-key code) went down in this frame.
  virtual bool is_key_pressed(std::uint32_t keycode) const = 0;                       // 13
  virtual bool is_key_released(std::uint32_t keycode) const = 0;                      // 14
  virtual bool is_mouse_button_down(std::uint32_t button) const = 0;                  // 15
  virtual bool is_mouse_button_pressed(std::uint32_t button) const = 0;               // 16
  virtual bool is_mouse_button_released(std::uint32_t button) const = 0;              // 17
  // The wheel delta is signed, one direction being negative, and its pointer can be left null.
  virtual void get_mouse_cursor_position(std::uint32_t* out_x, std::uint32_t* out_y,  // 18
                                         std::int16_t* out_wheel_delta = nullptr) const = 0;
  // The callback is a plain function pointer, so a lambda that captures does not convert to it;
  // pass state through `user_data`, which comes back unchanged. A null `effect_name` covers the
  // loaded effects together.
  virtual void enumerate_uniform_variables(const char* effect_name, uniform_variable_callback callback,  // 19
                                           void* user_data) = 0;
  virtual effect_uniform_variable* find_uniform_variable(effect_uniform_variable* out, const char* effect_name,  // 20
                                                         const char* variable_name) const = 0;
  // The shape tells how many values the getters and setters need: rows times columns for one
  // element, so 16 for a float4x4. Outputs that are not wanted can be null.
  virtual void get_uniform_variable_type(effect_uniform_variable variable, api::format* out_base_type,  // 21
                                         std::uint32_t* out_rows = nullptr, std::uint32_t* out_columns = nullptr,
                                         std::uint32_t* out_array_length = nullptr) const = 0;
  // `name_size` goes both ways: the buffer's capacity on entry, the size needed with the
  // terminator on return. Call with a null `name` to learn the size, then again with a buffer;
  // "Tint" needs 5. The other string getters with a size pointer follow the same pattern.
  virtual void get_uniform_variable_name(effect_uniform_variable variable, char* name,  // 22
                                         std::size_t* name_size) const = 0;
  // False means there is no such annotation, which tells an absent one from one that is set to
  // false or 0. The same five typed getters return for textures from slot 39 and for techniques
  // from slot 50.
  virtual bool get_annotation_bool_from_uniform_variable(effect_uniform_variable variable, const char* name,  // 23
                                                         bool* values, std::size_t count,
                                                         std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_float_from_uniform_variable(effect_uniform_variable variable, const char* name,  // 24
                                                          float* values, std::size_t count,
                                                          std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_int_from_uniform_variable(effect_uniform_variable variable, const char* name,  // 25
                                                        std::int32_t* values, std::size_t count,
                                                        std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_uint_from_uniform_variable(effect_uniform_variable variable, const char* name,  // 26
                                                         std::uint32_t* values, std::size_t count,
                                                         std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_string_from_uniform_variable(effect_uniform_variable variable,  // 27
                                                           const char* name, char* value,
                                                           std::size_t* value_size) const = 0;
  // Returns nothing, so a failed read cannot be noticed; give `values` a start value first.
  // `count` is a number of values, not bytes, here and in the other value getters and setters.
  virtual void get_uniform_value_bool(effect_uniform_variable variable, bool* values, std::size_t count,  // 28
                                      std::size_t array_index = 0) const = 0;
  virtual void get_uniform_value_float(effect_uniform_variable variable, float* values, std::size_t count,  // 29
                                       std::size_t array_index = 0) const = 0;
  virtual void get_uniform_value_int(effect_uniform_variable variable, std::int32_t* values, std::size_t count,  // 30
                                     std::size_t array_index = 0) const = 0;
  virtual void get_uniform_value_uint(effect_uniform_variable variable, std::uint32_t* values,  // 31
                                      std::size_t count, std::size_t array_index = 0) const = 0;
  virtual void set_uniform_value_bool(effect_uniform_variable variable, const bool* values, std::size_t count,  // 32
                                      std::size_t array_index = 0) = 0;
  // A float4 takes a count of 4. Use the setter for the data the caller holds, as passing integer
  // bits through this one would have them read as floats.
  virtual void set_uniform_value_float(effect_uniform_variable variable, const float* values,  // 33
                                       std::size_t count, std::size_t array_index = 0) = 0;
  virtual void set_uniform_value_int(effect_uniform_variable variable, const std::int32_t* values,  // 34
                                     std::size_t count, std::size_t array_index = 0) = 0;
  virtual void set_uniform_value_uint(effect_uniform_variable variable, const std::uint32_t* values,  // 35
                                      std::size_t count, std::size_t array_index = 0) = 0;
  virtual void enumerate_texture_variables(const char* effect_name, texture_variable_callback callback,  // 36
                                           void* user_data) = 0;
  virtual effect_texture_variable* find_texture_variable(effect_texture_variable* out, const char* effect_name,  // 37
                                                         const char* variable_name) const = 0;
  virtual void get_texture_variable_name(effect_texture_variable variable, char* name,  // 38
                                         std::size_t* name_size) const = 0;
  virtual bool get_annotation_bool_from_texture_variable(effect_texture_variable variable, const char* name,  // 39
                                                         bool* values, std::size_t count,
                                                         std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_float_from_texture_variable(effect_texture_variable variable, const char* name,  // 40
                                                          float* values, std::size_t count,
                                                          std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_int_from_texture_variable(effect_texture_variable variable, const char* name,  // 41
                                                        std::int32_t* values, std::size_t count,
                                                        std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_uint_from_texture_variable(effect_texture_variable variable, const char* name,  // 42
                                                         std::uint32_t* values, std::size_t count,
                                                         std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_string_from_texture_variable(effect_texture_variable variable,  // 43
                                                           const char* name, char* value,
                                                           std::size_t* value_size) const = 0;
  // There is no row pitch argument, so the rows in `pixels` must follow one another without
  // padding. Rows from a mapped texture may be padded and have to be packed first.
  virtual void update_texture(effect_texture_variable variable, const std::uint32_t width,  // 44
                              const std::uint32_t height, const void* pixels) = 0;
  virtual void get_texture_binding(effect_texture_variable variable, resource_view* out_srv,  // 45
                                   resource_view* out_srv_srgb) const = 0;
  // Works by semantic, so it reaches the textures declared with that name in whichever effects use
  // it. The views must outlive the binding: bind others before destroying them.
  virtual void update_texture_bindings(const char* semantic, resource_view srv, resource_view srv_srgb) = 0;     // 46
  virtual void enumerate_techniques(const char* effect_name, technique_callback callback, void* user_data) = 0;  // 47
  // Not const, unlike the other two find methods, so the wrapper below cannot be const either.
  virtual effect_technique* find_technique(effect_technique* out, const char* effect_name,                       // 48
                                           const char* technique_name) = 0;
  virtual void get_technique_name(effect_technique technique, char* name, std::size_t* name_size) const = 0;   // 49
  virtual bool get_annotation_bool_from_technique(effect_technique technique, const char* name, bool* values,  // 50
                                                  std::size_t count, std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_float_from_technique(effect_technique technique, const char* name, float* values,  // 51
                                                   std::size_t count, std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_int_from_technique(effect_technique technique, const char* name,  // 52
                                                 std::int32_t* values, std::size_t count,
                                                 std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_uint_from_technique(effect_technique technique, const char* name,  // 53
                                                  std::uint32_t* values, std::size_t count,
                                                  std::size_t array_index = 0) const = 0;
  virtual bool get_annotation_string_from_technique(effect_technique technique, const char* name, char* value,  // 54
                                                    std::size_t* value_size) const = 0;
  virtual bool get_technique_state(effect_technique technique) const = 0;                                      // 55
  // Switches one technique on or off; set_effects_state is the switch over the whole runtime, and
  // a technique has to be on in both to run with the normal effects.
  virtual void set_technique_state(effect_technique technique, bool enabled) = 0;                              // 56
  virtual bool get_preprocessor_definition(const char* name, char* value, std::size_t* value_size) const = 0;  // 57
  // Definitions take part in compiling the effects, so a change makes them recompile. Set them
  // when a value changes, not in each frame.
  virtual void set_preprocessor_definition(const char* name, const char* value) = 0;                           // 58
  // Renders this one technique at the caller's chosen moment, whether or not it is enabled.
  // Without `rtv_srgb` the handle is 0, meaning no separate sRGB view.
  virtual void render_technique(effect_technique technique, command_list* cmd_list, resource_view rtv,         // 59
                                resource_view rtv_srgb = {0}) = 0;
  virtual bool get_effects_state() const = 0;                                                         // 60
  virtual void set_effects_state(bool enabled) = 0;                                                   // 61
  virtual void get_current_preset_path(char* path, std::size_t* path_size) const = 0;                 // 62
  virtual void set_current_preset_path(const char* path) = 0;                                         // 63
  // The order of the array becomes the order in which techniques run, and each one works on the
  // picture the earlier ones left.
  virtual void reorder_techniques(std::size_t count, const effect_technique* techniques) = 0;         // 64
  // Lasts for one frame, so call it again in each frame for as long as input should stay blocked.
  virtual void block_input_next_frame() = 0;                                                          // 65
  virtual std::uint32_t last_key_pressed() const = 0;                                                 // 66
  virtual std::uint32_t last_key_released() const = 0;                                                // 67
  // This and the two methods after it stand apart from the other name getters because of their
  // slots: placed beside slot 22, they would shift everything behind them.
  virtual void get_uniform_variable_effect_name(effect_uniform_variable variable, char* effect_name,  // 68
                                                std::size_t* effect_name_size) const = 0;
  virtual void get_texture_variable_effect_name(effect_texture_variable variable, char* effect_name,  // 69
                                                std::size_t* effect_name_size) const = 0;
  virtual void get_technique_effect_name(effect_technique technique, char* effect_name,  // 70
                                         std::size_t* effect_name_size) const = 0;
  virtual void save_current_preset() const = 0;                                                                // 71
  // Has its own name instead of overloading slot 57, since MSVC may group overloaded virtual
  // methods and so change the slot order.
  virtual bool get_preprocessor_definition_for_effect(const char* effect_name, const char* name, char* value,  // 72
                                                      std::size_t* value_size) const = 0;
  virtual void set_preprocessor_definition_for_effect(const char* effect_name, const char* name,  // 73
                                                      const char* value) = 0;
  virtual bool open_overlay(bool open, input_source source) = 0;           // 74
  virtual void set_color_space(api::color_space color_space) = 0;          // 75
  virtual void reset_uniform_value(effect_uniform_variable variable) = 0;  // 76
  // The reload happens in the next frame, not during this call. Variable and technique handles
  // found earlier do not survive a reload and must be looked up again.
  virtual void reload_effect_next_frame(const char* effect_name) = 0;      // 77
  virtual void export_current_preset(const char* path) const = 0;          // 78
  // On x64 this entry is read 79 * 8 = 632 bytes into the method table. A host whose table ends at
  // slot 78 has something else there, and the call would jump to it, so make sure of the host's
  // version before calling.
  virtual void save_screenshot(const char* postfix = nullptr) = 0;         // 79; absent before 2025-09

  api::resource get_back_buffer(std::uint32_t index) {
    api::resource resource;
    get_back_buffer(&resource, index);
    return resource;
  }
  // The handle is 0 when no variable has that name, so test it before passing it on to the value
  // methods.
  effect_uniform_variable find_uniform_variable(const char* effect_name, const char* variable_name) const {
    effect_uniform_variable variable;
    find_uniform_variable(&variable, effect_name, variable_name);
    return variable;
  }
  effect_texture_variable find_texture_variable(const char* effect_name, const char* variable_name) const {
    effect_texture_variable variable;
    find_texture_variable(&variable, effect_name, variable_name);
    return variable;
  }
  effect_technique find_technique(const char* effect_name, const char* technique_name) {
    effect_technique technique;
    // Reaches slot 48 through its three arguments; the handle stays 0 if nothing is found.
    find_technique(&technique, effect_name, technique_name);
    return technique;
  }

 protected:
  ~effect_runtime() = default;
};

}  // namespace reshade::api
