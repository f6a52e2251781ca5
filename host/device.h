// SPDX-License-Identifier: MIT
#pragma once
// A recording device and command list: handles, private data and every call the add-on makes,
// one text line per call, and failures a test can switch on.
// - Slots not overridden here fail loudly (host/unserved.h).
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/object.h"
#include "host/unserved.h"
#include "platform/reshade/device.h"

namespace brelmo::sim {

// Why Direct3D 12's driver would refuse a root signature of these parameters; empty when it
// takes it.
std::string D3D12LayoutFault(std::uint32_t param_count, const reshade::api::pipeline_layout_param* params);

class Device : public UnservedDevice {
 public:
  explicit Device(reshade::api::device_api api) : api_(api) {}
  virtual ~Device() = default;

  std::uint64_t get_native() const override { return reinterpret_cast<std::uintptr_t>(this); }
  BRELMO_SIM_PRIVATE_DATA(private_data_)
  reshade::api::device_api get_api() const override { return api_; }

  // Refuses, as a driver does, shader code the device cannot take (host/shader_code_check.h).
  bool create_pipeline(reshade::api::pipeline_layout layout, std::uint32_t subobject_count,
                       const reshade::api::pipeline_subobject* subobjects, reshade::api::pipeline* out) override;
  void destroy_pipeline(reshade::api::pipeline handle) override;
  bool create_pipeline_layout(std::uint32_t param_count, const reshade::api::pipeline_layout_param* params,
                              reshade::api::pipeline_layout* out) override;
  void destroy_pipeline_layout(reshade::api::pipeline_layout handle) override;
  bool allocate_descriptor_tables(std::uint32_t count, reshade::api::pipeline_layout layout, std::uint32_t layout_param,
                                  reshade::api::descriptor_table* out_tables) override;
  void free_descriptor_tables(std::uint32_t count, const reshade::api::descriptor_table* tables) override;
  // Every table lives in heap 1 of the device; its descriptors start at (table index * 4096),
  // a binding takes 64 slots.
  void get_descriptor_heap_offset(reshade::api::descriptor_table table, std::uint32_t binding,
                                  std::uint32_t array_offset, reshade::api::descriptor_heap* out_heap,
                                  std::uint32_t* out_offset) const override;
  void update_descriptor_tables(std::uint32_t count, const reshade::api::descriptor_table_update* updates) override;
  // Buffers only keep their bytes (from the first subresource's data when given); the shared
  // handle is left as it was.
  bool create_resource(const reshade::api::resource_desc& desc, const reshade::api::subresource_data* initial_data,
                       reshade::api::resource_usage initial_state, reshade::api::resource* out,
                       void** shared_handle) override;
  void destroy_resource(reshade::api::resource handle) override;
  bool map_buffer_region(reshade::api::resource buffer, std::uint64_t offset, std::uint64_t size,
                         reshade::api::map_access access, void** out_data) override;
  void unmap_buffer_region(reshade::api::resource buffer) override;
  // GPU_ADDRESS_BASE + the view's handle value.
  std::uint64_t get_resource_view_gpu_address(reshade::api::resource_view view) const override;
  static constexpr std::uint64_t GPU_ADDRESS_BASE = 0x100000000000;

  // What a test can switch: the next calls of that kind fail.
  bool fail_create_pipeline = false;
  bool fail_create_pipeline_layout = false;
  bool fail_allocate_descriptor_tables = false;
  bool fail_create_resource = false;
  // Runs first in every create_pipeline, with its arguments: a test reads the description the
  // add-on passed, switches a failure on, or plays another thread's call at that moment.
  std::function<void(reshade::api::pipeline_layout, std::uint32_t, const reshade::api::pipeline_subobject*)>
      on_create_pipeline;

  // Layouts this Direct3D 12 device refused by the driver's rules (D3D12LayoutFault).
  std::atomic<std::uint32_t> refused_layouts{0};
  // Runs first in every create_pipeline_layout, with its arguments: a test reads the parameters
  // the host was handed, or plays what happens between the create and init events.
  std::function<void(std::uint32_t, const reshade::api::pipeline_layout_param*)> on_create_pipeline_layout;

  // A fresh, never reused, non-zero handle value.
  std::uint64_t NewHandle() { return next_handle_.fetch_add(1) * 0x100; }
  // Moves this device's handles to another range, so that two devices of one test never hand
  // out the same value (handles from then on are (first + k) * 0x100).
  void StartHandlesAt(std::uint64_t first) { next_handle_.store(first); }

  // Calls the add-on made on this device, one line each, for tests to read.
  void Record(std::string call);
  std::vector<std::string> Calls() const;
  void ClearCalls();
  std::size_t LivePipelines() const;
  std::size_t LiveResources() const;
  // Bytes of a buffer the device created (empty for unknown handles).
  std::vector<std::uint8_t> BufferContents(reshade::api::resource buffer) const;

  const PrivateData& private_data() const { return private_data_; }

 private:
  reshade::api::device_api api_;
  PrivateData private_data_;
  std::atomic<std::uint64_t> next_handle_{1};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::uint64_t, int> pipelines_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> buffers_;
};

class CommandList;

// Stands in for the ID3D12GraphicsCommandList a Direct3D 12 command list's get_native() gives:
// its function table answers the native calls the framework makes and records them on the
// owning command list; every other slot is empty.
struct NativeD3D12CommandList {
  void* const* function_table;
  CommandList* owner;
};

class CommandList : public UnservedCommandList {
 public:
  explicit CommandList(Device* device);
  virtual ~CommandList() = default;

  // The native stand-in on Direct3D 12, the object itself elsewhere.
  std::uint64_t get_native() const override;
  BRELMO_SIM_PRIVATE_DATA(private_data_)
  reshade::api::device* get_device() override { return device_; }

  void bind_pipeline(reshade::api::pipeline_stage stages, reshade::api::pipeline handle) override;
  void push_constants(reshade::api::shader_stage stages, reshade::api::pipeline_layout layout,
                      std::uint32_t layout_param, std::uint32_t first, std::uint32_t count,
                      const void* values) override;
  void push_descriptors(reshade::api::shader_stage stages, reshade::api::pipeline_layout layout,
                        std::uint32_t layout_param, const reshade::api::descriptor_table_update& update) override;
  void bind_descriptor_tables(reshade::api::shader_stage stages, reshade::api::pipeline_layout layout,
                              std::uint32_t first, std::uint32_t count,
                              const reshade::api::descriptor_table* tables) override;
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
            std::uint32_t first_instance) override;
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                    std::int32_t vertex_offset, std::uint32_t first_instance) override;
  void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  void dispatch_mesh(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  void draw_or_dispatch_indirect(reshade::api::indirect_command type, reshade::api::resource buffer,
                                 std::uint64_t offset, std::uint32_t draw_count, std::uint32_t stride) override;

  // Calls recorded on this command list, by the add-on or by the game through the host's
  // helpers; one thread records a command list at a time.
  void Record(std::string call) {
    if (recording) calls_.push_back(std::move(call));
  }
  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // Benchmarks switch the text lines off; the calls then do nothing, not even format a line.
  bool recording = true;

 private:
  Device* device_;
  PrivateData private_data_;
  std::vector<std::string> calls_;
  NativeD3D12CommandList native_;
};

// "0x" and 16 lower-case hexadecimal digits, as the add-on prints handles.
std::string HandleText(std::uint64_t handle);

}  // namespace brelmo::sim
