// SPDX-License-Identifier: MIT
#include "host/device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/d3d12/native.h"

namespace brelmo::sim {

using namespace reshade::api;

void Unserved(const char* method, int slot) {
  std::fprintf(stderr, "unserved slot %s (%d)\n", method, slot);
  std::fflush(stderr);
  std::abort();
}

std::string HandleText(std::uint64_t handle) {
  char text[19];
  std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(handle));
  return text;
}

namespace {
std::string Args(std::initializer_list<std::uint64_t> values) {
  std::ostringstream out;
  bool first = true;
  for (std::uint64_t v : values) {
    if (!first) out << ", ";
    first = false;
    out << v;
  }
  return out.str();
}
}  // namespace

void Device::Record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> Device::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void Device::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::size_t Device::LivePipelines() const {
  std::lock_guard lock(mutex_);
  return pipelines_.size();
}

std::size_t Device::LiveResources() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

bool Device::create_pipeline(pipeline_layout layout, std::uint32_t subobject_count,
                             const pipeline_subobject* subobjects, pipeline* out) {
  if (on_create_pipeline) on_create_pipeline(layout, subobject_count, subobjects);
  if (fail_create_pipeline || out == nullptr) {
    Record("create_pipeline(" + HandleText(layout.handle) + ", " + std::to_string(subobject_count) + ") failed");
    if (out != nullptr) *out = {};
    return false;
  }
  out->handle = NewHandle();
  {
    std::lock_guard lock(mutex_);
    pipelines_[out->handle] = 1;
  }
  Record("create_pipeline(" + HandleText(layout.handle) + ", " + std::to_string(subobject_count) + ") -> " +
         HandleText(out->handle));
  return true;
}

void Device::destroy_pipeline(pipeline handle) {
  {
    std::lock_guard lock(mutex_);
    pipelines_.erase(handle.handle);
  }
  Record("destroy_pipeline(" + HandleText(handle.handle) + ")");
}

bool Device::create_pipeline_layout(std::uint32_t param_count, const pipeline_layout_param* params,
                                    pipeline_layout* out) {
  if (on_create_pipeline_layout) on_create_pipeline_layout(param_count, params);
  if (fail_create_pipeline_layout || out == nullptr) {
    Record("create_pipeline_layout(" + std::to_string(param_count) + ") failed");
    if (out != nullptr) *out = {};
    return false;
  }
  out->handle = NewHandle();
  Record("create_pipeline_layout(" + std::to_string(param_count) + ") -> " + HandleText(out->handle));
  return true;
}

void Device::destroy_pipeline_layout(pipeline_layout handle) {
  Record("destroy_pipeline_layout(" + HandleText(handle.handle) + ")");
}

bool Device::allocate_descriptor_tables(std::uint32_t count, pipeline_layout layout, std::uint32_t layout_param,
                                        descriptor_table* out_tables) {
  if (fail_allocate_descriptor_tables || out_tables == nullptr) {
    Record("allocate_descriptor_tables(" + std::to_string(count) + ", " + HandleText(layout.handle) + ", " +
           std::to_string(layout_param) + ") failed");
    for (std::uint32_t i = 0; out_tables != nullptr && i < count; ++i) out_tables[i] = {};
    return false;
  }
  std::string handles;
  for (std::uint32_t i = 0; i < count; ++i) {
    out_tables[i].handle = NewHandle();
    handles += (i ? ", " : "") + HandleText(out_tables[i].handle);
  }
  Record("allocate_descriptor_tables(" + std::to_string(count) + ", " + HandleText(layout.handle) + ", " +
         std::to_string(layout_param) + ") -> " + handles);
  return true;
}

void Device::free_descriptor_tables(std::uint32_t count, const descriptor_table* tables) {
  std::string handles;
  for (std::uint32_t i = 0; tables != nullptr && i < count; ++i)
    handles += (i ? ", " : "") + HandleText(tables[i].handle);
  Record("free_descriptor_tables(" + std::to_string(count) + ", " + handles + ")");
}

void Device::get_descriptor_heap_offset(descriptor_table table, std::uint32_t binding, std::uint32_t array_offset,
                                        descriptor_heap* out_heap, std::uint32_t* out_offset) const {
  if (out_heap != nullptr) out_heap->handle = table.handle == 0 ? 0 : 1;
  if (out_offset != nullptr) {
    *out_offset = static_cast<std::uint32_t>((table.handle / 0x100) * 4096 + binding * 64 + array_offset);
  }
}

void Device::update_descriptor_tables(std::uint32_t count, const descriptor_table_update* updates) {
  std::string text = "update_descriptor_tables(" + std::to_string(count);
  for (std::uint32_t i = 0; updates != nullptr && i < count; ++i) {
    text += ", {" + HandleText(updates[i].table.handle) + ", " +
            Args({updates[i].binding, updates[i].array_offset, updates[i].count,
                  static_cast<std::uint64_t>(updates[i].type)}) +
            "}";
  }
  Record(text + ")");
}

bool Device::create_resource(const resource_desc& desc, const subresource_data* initial_data, resource_usage,
                             resource* out, void**) {
  const std::uint64_t size = desc.type == resource_type::buffer ? desc.buffer.size : 0;
  if (fail_create_resource || out == nullptr) {
    Record("create_resource(" + std::to_string(size) + ") failed");
    if (out != nullptr) *out = {};
    return false;
  }
  out->handle = NewHandle();
  std::vector<std::uint8_t> bytes(size);
  if (initial_data != nullptr && initial_data->data != nullptr && !bytes.empty()) {
    std::memcpy(bytes.data(), initial_data->data, bytes.size());
  }
  {
    std::lock_guard lock(mutex_);
    buffers_[out->handle] = std::move(bytes);
  }
  Record("create_resource(" + std::to_string(size) + ") -> " + HandleText(out->handle));
  return true;
}

void Device::destroy_resource(resource handle) {
  {
    std::lock_guard lock(mutex_);
    buffers_.erase(handle.handle);
  }
  Record("destroy_resource(" + HandleText(handle.handle) + ")");
}

bool Device::map_buffer_region(resource buffer, std::uint64_t offset, std::uint64_t size, map_access, void** out_data) {
  std::lock_guard lock(mutex_);
  auto it = buffers_.find(buffer.handle);
  if (it == buffers_.end() || out_data == nullptr || offset > it->second.size() ||
      (size != UINT64_MAX && offset + size > it->second.size())) {
    if (out_data != nullptr) *out_data = nullptr;
    return false;
  }
  *out_data = it->second.data() + offset;
  return true;
}

void Device::unmap_buffer_region(resource) {}

std::uint64_t Device::get_resource_view_gpu_address(resource_view view) const {
  return view.handle == 0 ? 0 : GPU_ADDRESS_BASE + view.handle;
}

std::vector<std::uint8_t> Device::BufferContents(resource buffer) const {
  std::lock_guard lock(mutex_);
  auto it = buffers_.find(buffer.handle);
  return it == buffers_.end() ? std::vector<std::uint8_t>{} : it->second;
}

namespace {
void NativeSetGraphicsRootUnorderedAccessView(void* self, std::uint32_t root_parameter_index,
                                              std::uint64_t buffer_location) {
  if (!static_cast<NativeD3D12CommandList*>(self)->owner->recording) return;
  static_cast<NativeD3D12CommandList*>(self)->owner->Record("SetGraphicsRootUnorderedAccessView(" +
                                                            std::to_string(root_parameter_index) + ", " +
                                                            HandleText(buffer_location) + ")");
}

struct NativeFunctionTable {
  void* slots[d3d12::SET_GRAPHICS_ROOT_UNORDERED_ACCESS_VIEW_SLOT + 1] = {};
  NativeFunctionTable() {
    slots[d3d12::SET_GRAPHICS_ROOT_UNORDERED_ACCESS_VIEW_SLOT] =
        reinterpret_cast<void*>(&NativeSetGraphicsRootUnorderedAccessView);
  }
};
const NativeFunctionTable NATIVE_FUNCTION_TABLE;
}  // namespace

CommandList::CommandList(Device* device) : device_(device), native_{NATIVE_FUNCTION_TABLE.slots, this} {}

std::uint64_t CommandList::get_native() const {
  if (device_ != nullptr && device_->get_api() == device_api::d3d12) return reinterpret_cast<std::uintptr_t>(&native_);
  return reinterpret_cast<std::uintptr_t>(this);
}

void CommandList::bind_pipeline(pipeline_stage stages, pipeline handle) {
  if (!recording) return;
  Record("bind_pipeline(" + Args({+stages}) + ", " + HandleText(handle.handle) + ")");
}

void CommandList::push_constants(shader_stage stages, pipeline_layout layout, std::uint32_t layout_param,
                                 std::uint32_t first, std::uint32_t count, const void* values) {
  if (!recording) return;
  std::string text = "push_constants(" + Args({+stages}) + ", " + HandleText(layout.handle) + ", " +
                     Args({layout_param, first, count}) + ", [";
  const auto* words = static_cast<const std::uint32_t*>(values);
  for (std::uint32_t i = 0; words != nullptr && i < count; ++i) {
    char word[12];
    std::snprintf(word, sizeof(word), "%s%08x", i ? " " : "", words[i]);
    text += word;
  }
  Record(text + "])");
}

void CommandList::push_descriptors(shader_stage stages, pipeline_layout layout, std::uint32_t layout_param,
                                   const descriptor_table_update& update) {
  if (!recording) return;
  Record(
      "push_descriptors(" + Args({+stages}) + ", " + HandleText(layout.handle) + ", " +
      Args({layout_param, update.binding, update.array_offset, update.count, static_cast<std::uint64_t>(update.type)}) +
      ")");
}

void CommandList::bind_descriptor_tables(shader_stage stages, pipeline_layout layout, std::uint32_t first,
                                         std::uint32_t count, const descriptor_table* tables) {
  if (!recording) return;
  std::string text =
      "bind_descriptor_tables(" + Args({+stages}) + ", " + HandleText(layout.handle) + ", " + Args({first, count});
  for (std::uint32_t i = 0; tables != nullptr && i < count; ++i) text += ", " + HandleText(tables[i].handle);
  Record(text + ")");
}

void CommandList::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                       std::uint32_t first_instance) {
  if (!recording) return;
  Record("draw(" + Args({vertex_count, instance_count, first_vertex, first_instance}) + ")");
}

void CommandList::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                               std::int32_t vertex_offset, std::uint32_t first_instance) {
  if (!recording) return;
  Record("draw_indexed(" + Args({index_count, instance_count, first_index}) + ", " + std::to_string(vertex_offset) +
         ", " + std::to_string(first_instance) + ")");
}

void CommandList::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (!recording) return;
  Record("dispatch(" + Args({x, y, z}) + ")");
}

void CommandList::dispatch_mesh(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (!recording) return;
  Record("dispatch_mesh(" + Args({x, y, z}) + ")");
}

void CommandList::draw_or_dispatch_indirect(indirect_command type, resource buffer, std::uint64_t offset,
                                            std::uint32_t draw_count, std::uint32_t stride) {
  if (!recording) return;
  Record("draw_or_dispatch_indirect(" + Args({static_cast<std::uint64_t>(type)}) + ", " + HandleText(buffer.handle) +
         ", " + Args({offset, draw_count, stride}) + ")");
}

}  // namespace brelmo::sim
