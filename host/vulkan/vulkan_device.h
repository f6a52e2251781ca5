// SPDX-License-Identifier: MIT
#pragma once
// A device of the simulated host that executes on Vulkan (Mesa's lavapipe, headless) and
// presents itself to add-ons as a Vulkan device. Handles are the native Vulkan handles.
// - Calls on these objects run directly, as an add-on's calls do; host_calls.h plays the game's
//   calls with the add-on events around them.
// - Every image lives in VK_IMAGE_LAYOUT_GENERAL; render passes are fenced by full memory
//   barriers, so the game needs no barrier calls.
// - One thread records a command list at a time; the device's tables are guarded by its mutex.
// - Slots not overridden here fail loudly (host/unserved.h).
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/object.h"
#include "host/unserved.h"
#include "platform/reshade/device.h"

namespace brelmo::sim::vk {

class VulkanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Load operations of a render-pass target.
inline constexpr std::uint32_t LOAD_OP_LOAD = 0;
inline constexpr std::uint32_t LOAD_OP_CLEAR = 1;
inline constexpr std::uint32_t LOAD_OP_DISCARD = 2;

// Sampler filters and address modes, in the Direct3D numbering the host API uses.
inline constexpr std::uint32_t FILTER_POINT = 0x00;
inline constexpr std::uint32_t FILTER_LINEAR = 0x15;
inline constexpr std::uint32_t ADDRESS_WRAP = 1;
inline constexpr std::uint32_t ADDRESS_CLAMP = 3;

// RGBA texels of a read-back texture as 32-bit floats, row-major, y = 0 at the top.
struct TextureData {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> rgba;
  const float* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t{y} * width + x) * 4]; }
};

class VulkanCommandList;

class VulkanDevice final : public UnservedDevice {
 public:
  // Creates an instance and a device on the first physical device; throws VulkanError.
  VulkanDevice();
  ~VulkanDevice();
  VulkanDevice(const VulkanDevice&) = delete;
  VulkanDevice& operator=(const VulkanDevice&) = delete;

  std::uint64_t get_native() const override { return reinterpret_cast<std::uintptr_t>(device_); }
  BRELMO_SIM_PRIVATE_DATA(private_data_)
  reshade::api::device_api get_api() const override { return reshade::api::device_api::vulkan; }

  // Shader subobjects carry SPIR-V; render_target_formats gives the colour attachments;
  // viewport and scissor are always dynamic. Other subobjects are accepted and ignored.
  bool create_pipeline(reshade::api::pipeline_layout layout, std::uint32_t subobject_count,
                       const reshade::api::pipeline_subobject* subobjects, reshade::api::pipeline* out) override;
  void destroy_pipeline(reshade::api::pipeline handle) override;
  // Push-constant parameters become push-constant ranges (offsets and counts in 32-bit values);
  // every other parameter becomes one descriptor set, numbered in parameter order without the
  // push constants. Push-descriptor parameters give push-descriptor sets (at most one).
  bool create_pipeline_layout(std::uint32_t param_count, const reshade::api::pipeline_layout_param* params,
                              reshade::api::pipeline_layout* out) override;
  void destroy_pipeline_layout(reshade::api::pipeline_layout handle) override;
  bool allocate_descriptor_tables(std::uint32_t count, reshade::api::pipeline_layout layout, std::uint32_t layout_param,
                                  reshade::api::descriptor_table* out_tables) override;
  void free_descriptor_tables(std::uint32_t count, const reshade::api::descriptor_table* tables) override;
  // Vulkan has no descriptor heaps: the heap is 0 and the offset the binding.
  void get_descriptor_heap_offset(reshade::api::descriptor_table table, std::uint32_t binding,
                                  std::uint32_t array_offset, reshade::api::descriptor_heap* out_heap,
                                  std::uint32_t* out_offset) const override;
  void update_descriptor_tables(std::uint32_t count, const reshade::api::descriptor_table_update* updates) override;
  // Buffers live in host-visible memory and stay mapped. Textures are two-dimensional with one
  // level; initial data is tightly packed rows.
  bool create_resource(const reshade::api::resource_desc& desc, const reshade::api::subresource_data* initial_data,
                       reshade::api::resource_usage initial_state, reshade::api::resource* out,
                       void** shared_handle) override;
  void destroy_resource(reshade::api::resource handle) override;
  bool map_buffer_region(reshade::api::resource buffer, std::uint64_t offset, std::uint64_t size,
                         reshade::api::map_access access, void** out_data) override;
  void unmap_buffer_region(reshade::api::resource buffer) override;
  // Vulkan has no GPU addresses of views: always 0.
  std::uint64_t get_resource_view_gpu_address(reshade::api::resource_view) const override { return 0; }

  // What the game needs beyond the add-on's calls.
  bool create_sampler(const reshade::api::sampler_desc& desc, reshade::api::sampler* out) override;
  void destroy_sampler(reshade::api::sampler handle) override;
  // Two-dimensional views of level 0 only; an unknown format takes the texture's.
  bool create_resource_view(reshade::api::resource texture, reshade::api::resource_usage usage_type,
                            const reshade::api::resource_view_desc& desc, reshade::api::resource_view* out) override;
  void destroy_resource_view(reshade::api::resource_view handle) override;
  using UnservedDevice::get_resource_desc;
  reshade::api::resource_desc* get_resource_desc(reshade::api::resource_desc* out,
                                                 reshade::api::resource handle) const override;

  // A command list in the recording state.
  std::unique_ptr<VulkanCommandList> CreateCommandList();
  // Ends the recording, executes it, waits for it, and starts a new recording.
  void Submit(VulkanCommandList& cmd_list);
  // Copies a texture back (formats r32g32b32a32_float, r16g16b16a16_float, r8g8b8a8_unorm).
  TextureData ReadTexture(reshade::api::resource texture);

  std::string DeviceName() const { return device_name_; }
  std::size_t LivePipelines() const;
  std::size_t LivePipelineLayouts() const;
  std::size_t LiveResources() const;
  const PrivateData& private_data() const { return private_data_; }

  // What the command lists need of the device.
  struct ParamInfo {
    reshade::api::pipeline_layout_param_type type;
    std::uint32_t set = 0;  // descriptor parameters
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    std::vector<reshade::api::descriptor_range> ranges;
    reshade::api::constant_range push{};  // push-constant parameters
  };
  struct LayoutInfo {
    std::vector<ParamInfo> params;
    std::vector<VkPushConstantRange> push_ranges;
    std::vector<VkSampler> static_samplers;
  };
  bool FindLayoutParam(reshade::api::pipeline_layout layout, std::uint32_t param, ParamInfo* out) const;
  // Union of the stages of the layout's push-constant ranges that overlap [offset, offset + size).
  VkShaderStageFlags PushStages(reshade::api::pipeline_layout layout, std::uint32_t offset, std::uint32_t size) const;
  // Descriptor writes for one update; `storage` keeps the infos they point at.
  struct WriteStorage {
    std::vector<VkDescriptorImageInfo> images;
    std::vector<VkDescriptorBufferInfo> buffers;
  };
  bool BuildWrite(VkDescriptorSet set, const reshade::api::descriptor_table_update& update, WriteStorage& storage,
                  VkWriteDescriptorSet* out) const;
  bool ImageExtent(reshade::api::resource_view view, VkExtent2D* out) const;
  VkDevice vk_device() const { return device_; }
  PFN_vkCmdPushDescriptorSetKHR push_descriptor_set() const { return push_descriptor_set_; }

 private:
  struct Resource {
    reshade::api::resource_desc desc{};
    VkBuffer buffer = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
  };
  struct View {
    reshade::api::resource texture;
    VkExtent2D extent;
  };

  std::uint32_t MemoryType(std::uint32_t type_bits, VkMemoryPropertyFlags wanted) const;
  void OneShot(const std::function<void(VkCommandBuffer)>& record);
  bool CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, Resource* out);
  void DestroyLayoutInfo(LayoutInfo& info);

  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::uint32_t queue_family_ = 0;
  VkCommandPool transfer_pool_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  PFN_vkCmdPushDescriptorSetKHR push_descriptor_set_ = nullptr;
  std::string device_name_;
  PrivateData private_data_;

  mutable std::mutex mutex_;
  std::map<std::uint64_t, LayoutInfo> layouts_;
  std::map<std::uint64_t, VkPipeline> pipelines_;
  std::map<std::uint64_t, Resource> resources_;
  std::map<std::uint64_t, View> views_;
  std::map<std::uint64_t, VkSampler> samplers_;
  std::map<std::uint64_t, VkDescriptorSet> tables_;
};

class VulkanCommandList final : public UnservedCommandList {
 public:
  VulkanCommandList(VulkanDevice* device, VkCommandPool pool, VkCommandBuffer buffer);
  ~VulkanCommandList();

  std::uint64_t get_native() const override { return reinterpret_cast<std::uintptr_t>(buffer_); }
  BRELMO_SIM_PRIVATE_DATA(private_data_)
  reshade::api::device* get_device() override { return device_; }

  void bind_pipeline(reshade::api::pipeline_stage stages, reshade::api::pipeline handle) override;
  // `first` is the offset of the first value in the layout's push-constant space; the stages are
  // those of the layout's ranges that the values overlap, as Vulkan requires.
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
  // No index buffers on this device (the game draws full-screen triangles): recorded as nothing.
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                    std::int32_t vertex_offset, std::uint32_t first_instance) override;
  void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  // No mesh shaders on this device: recorded as nothing.
  void dispatch_mesh(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  // Indirect draws only; indirect dispatches of other kinds are recorded as nothing.
  void draw_or_dispatch_indirect(reshade::api::indirect_command type, reshade::api::resource buffer,
                                 std::uint64_t offset, std::uint32_t draw_count, std::uint32_t stride) override;

  // What the game needs beyond the add-on's calls.
  // Dynamic rendering into the views; the render area is the first view's extent. No depth
  // target: `ds` is ignored.
  void begin_render_pass(std::uint32_t count, const reshade::api::render_pass_render_target_desc* rts,
                         const reshade::api::render_pass_depth_stencil_desc* ds) override;
  void end_render_pass() override;
  void bind_viewports(std::uint32_t first, std::uint32_t count, const reshade::api::viewport* viewports) override;
  void bind_scissor_rects(std::uint32_t first, std::uint32_t count, const reshade::api::rect* rects) override;

  // Commands recorded since the last submit (every call above that reached Vulkan).
  std::size_t CommandCount() const { return commands_; }

 private:
  friend class VulkanDevice;
  void Begin();
  VkCommandBuffer End();

  VulkanDevice* device_;
  VkCommandPool pool_;
  VkCommandBuffer buffer_;
  bool in_render_pass_ = false;
  std::size_t commands_ = 0;
  PrivateData private_data_;
};

}  // namespace brelmo::sim::vk
