// SPDX-License-Identifier: MIT
#pragma once
// The host's abstract device objects. The host implements them; the add-on only calls them.
#include <cstdint>

#include "platform/reshade/api.h"
#include "platform/reshade/records.h"

namespace reshade::api {

// Every object can carry 64 bits of private data per GUID; 0 when none was set.
struct api_object {
  virtual std::uint64_t get_native() const = 0;
  virtual std::uint64_t get_private_data(const guid& key) const = 0;
  virtual void set_private_data(const guid& key, std::uint64_t data) = 0;

 protected:
  ~api_object() = default;
};

struct device : api_object {
  virtual device_api get_api() const = 0;

  virtual bool create_pipeline(pipeline_layout layout, std::uint32_t subobject_count,
                               const pipeline_subobject* subobjects, pipeline* out_pipeline) = 0;
  virtual void destroy_pipeline(pipeline handle) = 0;
  virtual bool create_pipeline_layout(std::uint32_t param_count, const pipeline_layout_param* params,
                                      pipeline_layout* out_layout) = 0;
  virtual void destroy_pipeline_layout(pipeline_layout handle) = 0;

  virtual bool allocate_descriptor_tables(std::uint32_t count, pipeline_layout layout, std::uint32_t layout_param,
                                          descriptor_table* out_tables) = 0;
  virtual void free_descriptor_tables(std::uint32_t count, const descriptor_table* tables) = 0;
  virtual void get_descriptor_heap_offset(descriptor_table table, std::uint32_t binding, std::uint32_t array_offset,
                                          descriptor_heap* out_heap, std::uint32_t* out_offset) const = 0;
  virtual void update_descriptor_tables(std::uint32_t count, const descriptor_table_update* updates) = 0;

  virtual bool create_resource(const resource_desc& desc, const void* initial_data, resource_usage initial_state,
                               resource* out_resource) = 0;
  virtual void destroy_resource(resource handle) = 0;
  virtual bool map_buffer_region(resource buffer, std::uint64_t offset, std::uint64_t size, map_access access,
                                 void** out_data) = 0;
  virtual void unmap_buffer_region(resource buffer) = 0;
  // The GPU virtual address a buffer view starts at (Direct3D 12); 0 where the API has none.
  virtual std::uint64_t get_resource_view_gpu_address(resource_view) const { return 0; }

 protected:
  ~device() = default;
};

struct device_object : api_object {
  virtual api::device* get_device() const = 0;

 protected:
  ~device_object() = default;
};

struct command_list : device_object {
  virtual void bind_pipeline(pipeline_stage stages, pipeline handle) = 0;
  virtual void push_constants(shader_stage stages, pipeline_layout layout, std::uint32_t layout_param,
                              std::uint32_t first, std::uint32_t count, const void* values) = 0;
  virtual void push_descriptors(shader_stage stages, pipeline_layout layout, std::uint32_t layout_param,
                                const descriptor_table_update& update) = 0;
  virtual void bind_descriptor_tables(shader_stage stages, pipeline_layout layout, std::uint32_t first,
                                      std::uint32_t count, const descriptor_table* tables) = 0;
  virtual void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                    std::uint32_t first_instance) = 0;
  virtual void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                            std::int32_t vertex_offset, std::uint32_t first_instance) = 0;
  virtual void dispatch(std::uint32_t group_count_x, std::uint32_t group_count_y, std::uint32_t group_count_z) = 0;
  virtual void dispatch_mesh(std::uint32_t group_count_x, std::uint32_t group_count_y,
                             std::uint32_t group_count_z) = 0;
  virtual void draw_or_dispatch_indirect(indirect_command type, resource buffer, std::uint64_t offset,
                                         std::uint32_t draw_count, std::uint32_t stride) = 0;

 protected:
  ~command_list() = default;
};

struct command_queue : device_object {
 protected:
  ~command_queue() = default;
};

struct swapchain : device_object {
 protected:
  ~swapchain() = default;
};

// The host's post-processing runtime of one swap chain.
struct effect_runtime : swapchain {
  // True when the key (a Windows virtual-key code) went down in this frame.
  virtual bool is_key_pressed(std::uint32_t keycode) const = 0;

 protected:
  ~effect_runtime() = default;
};

}  // namespace reshade::api
