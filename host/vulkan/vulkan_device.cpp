// SPDX-License-Identifier: MIT
#include "host/vulkan/vulkan_device.h"

#include <algorithm>
#include <cstring>

namespace brelmo::sim::vk {

using namespace reshade::api;

namespace {

// Implements the add-on device and command-list interfaces on Vulkan 1.3 objects. Create calls
// make the Vulkan object, use its handle bits as the add-on handle and register it in a map under
// mutex_; the device destructor frees what is still registered. Images stay in the GENERAL layout
// once created, and full barriers around passes and transfers order the work. VulkanCommandList
// records into one buffer, which Submit ends, runs, waits for and begins again. Failed setup or
// submission throws VulkanError, while a refused description returns false.
void Check(VkResult result, const char* call) {
  if (result != VK_SUCCESS) throw VulkanError(std::string(call) + " failed: " + std::to_string(result));
}

// A Vulkan structure with its type set and every other member zero.
template <typename T>
T Make(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// Host handles are the Vulkan handle's own bits, not an index. A command list can therefore turn
// one back with Native without asking the device, and handle 0 equals VK_NULL_HANDLE.
template <typename T>
std::uint64_t Handle(T vk_handle) {
  return reinterpret_cast<std::uint64_t>(vk_handle);
}

// Reverses Handle. Nothing checks the type, so T has to be the kind of object the handle was made
// from.
template <typename T>
T Native(std::uint64_t handle) {
  return reinterpret_cast<T>(handle);
}

// The host's shader_stage bits are Vulkan's stage bits; the task and mesh bits are dropped, as
// this device has no such stages.
VkShaderStageFlags StageFlags(shader_stage stages) {
  // Tested first because the mask below would cut `all` down to the graphics and compute bits.
  if (stages == shader_stage::all) return VK_SHADER_STAGE_ALL;
  return static_cast<VkShaderStageFlags>(+stages) & (VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT);
}

// VK_FORMAT_UNDEFINED marks a format this device does not take; create_pipeline and
// create_resource refuse it. A new entry also needs its size in BytesPerTexel, which sets the size
// of texture uploads.
VkFormat VkFormatOf(format f) {
  switch (f) {
    case format::r32g32b32a32_float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case format::r32g32b32_float: return VK_FORMAT_R32G32B32_SFLOAT;
    case format::r16g16b16a16_float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case format::r32g32_float: return VK_FORMAT_R32G32_SFLOAT;
    // The two names run in opposite directions: the host lists channels from the lowest bit up,
    // Vulkan's packed formats from the highest bit down. Both put red in the low ten bits.
    case format::r10g10b10a2_unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case format::r8g8b8a8_unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case format::r32_float: return VK_FORMAT_R32_SFLOAT;
    case format::b8g8r8a8_unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    default: return VK_FORMAT_UNDEFINED;
  }
}

// Size of one tightly packed texel, or 0 for an unknown format. A 4 x 2 texture of
// r16g16b16a16_float takes 4 * 2 * 8 = 64 bytes.
std::uint32_t BytesPerTexel(format f) {
  switch (f) {
    case format::r32g32b32a32_float: return 16;
    case format::r32g32b32_float: return 12;
    case format::r16g16b16a16_float:
    case format::r32g32_float: return 8;
    case format::r10g10b10a2_unorm:
    case format::r8g8b8a8_unorm:
    case format::b8g8r8a8_unorm:
    case format::r32_float: return 4;
    default: return 0;
  }
}

// VK_DESCRIPTOR_TYPE_MAX_ENUM is the refusal value that create_pipeline_layout and BuildWrite test
// for.
VkDescriptorType VkDescriptorTypeOf(descriptor_type type) {
  switch (type) {
    case descriptor_type::sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case descriptor_type::sampler_with_resource_view: return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    case descriptor_type::texture_shader_resource_view: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case descriptor_type::texture_unordered_access_view: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case descriptor_type::buffer_shader_resource_view: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case descriptor_type::buffer_unordered_access_view: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case descriptor_type::constant_buffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case descriptor_type::shader_storage_buffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    default: return VK_DESCRIPTOR_TYPE_MAX_ENUM;
  }
}

// Parameters of these kinds have their descriptors written into the command buffer, not into an
// allocated set. allocate_descriptor_tables and bind_descriptor_tables turn them away, and
// push_descriptors takes nothing else.
bool IsPushDescriptors(pipeline_layout_param_type type) {
  return type == pipeline_layout_param_type::push_descriptors ||
         type == pipeline_layout_param_type::push_descriptors_with_ranges ||
         type == pipeline_layout_param_type::push_descriptors_with_static_samplers;
}

// Shared by create_sampler and the static samplers of a layout, so both read a description the
// same way. Comparison and anisotropy stay off because Make leaves those members zero.
VkSamplerCreateInfo SamplerInfo(const sampler_desc& desc) {
  // Direct3D numbering: 1 wraps, 2 mirrors, 4 uses the border and 5 mirrors once. Clamp, which is
  // 3, and unknown values take the default.
  auto address = [](std::uint32_t mode) {
    switch (mode) {
      case 1: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
      case 2: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
      case 4: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
      case 5: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
      default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
  };
  auto info = Make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  // Direct3D filter bits: 0x10 linear minification, 0x4 linear magnification, 0x1 linear mip.
  info.minFilter = (desc.filter & 0x10) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.magFilter = (desc.filter & 0x4) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  // Filter 0x14 has the bits 0x10 and 0x4 but not 0x1, which gives linear filtering within a mip
  // level and nearest between levels.
  info.mipmapMode = (desc.filter & 0x1) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address(desc.address_u);
  info.addressModeV = address(desc.address_v);
  info.addressModeW = address(desc.address_w);
  info.mipLodBias = desc.mip_lod_bias;
  info.minLod = desc.min_lod;
  info.maxLod = desc.max_lod;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  return info;
}

// Rebuilds a 16-bit float as the 32-bit float of the same value. The sign moves from bit 15 to bit
// 31, the 10-bit mantissa shifts up by 13 to fill 23 bits, and the exponent changes its bias. No
// rounding is needed, as the wider type can hold each half value.
float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  std::uint32_t exponent = (h >> 10) & 0x1f;
  std::uint32_t mantissa = h & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1f) {
    // Exponent 31 means infinity or NaN. Keeping the mantissa keeps the two apart: 0x7c00 becomes
    // infinity, while a nonzero mantissa stays a NaN.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the float bias 127 minus the half bias 15. For 0x3c00 the exponent 15 becomes 127 and
    // the mantissa is 0, which is 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    // Keeps the sign, so 0x8000 becomes negative zero.
    bits = sign;
  } else {
    // Subnormal half: normalise into a float.
    exponent = 113;
    // Shifts until the leading one reaches 0x400, where a normal number implies it. 0x0200 takes
    // one shift and ends at exponent 112, which is 2^-15; 0x0001 takes ten and ends at 103, which
    // is 2^-24. The loop ends because a zero mantissa was handled above.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  // Copying the bytes avoids reading an integer through a float pointer, which the aliasing rules
  // forbid.
  std::memcpy(&f, &bits, 4);
  return f;
}

constexpr VkMemoryBarrier FULL_BARRIER{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_MEMORY_WRITE_BIT,
                                       VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};

// Makes writes recorded or submitted earlier visible to everything later, on all stages, so no
// caller has to track how a resource was last used. It belongs outside a pass opened with
// vkCmdBeginRendering, which is why the pass methods record it before beginning and after ending.
void FullBarrier(VkCommandBuffer cmd) {
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &FULL_BARRIER,
                       0, nullptr, 0, nullptr);
}

}  // namespace

VulkanDevice::VulkanDevice() {
  auto app = Make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "brelmo simulated host";
  // Dynamic rendering is core from 1.3 on, so vkCmdBeginRendering can be called without an
  // extension.
  app.apiVersion = VK_API_VERSION_1_3;
  auto instance_info = Make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instance_info.pApplicationInfo = &app;
  Check(vkCreateInstance(&instance_info, nullptr, &instance_), "vkCreateInstance");

  std::uint32_t count = 0;
  // The usual two calls: a null array asks for the count, the second call fills the array. The
  // zero check between them guarantees that physicals[0] exists.
  vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  if (count == 0) throw VulkanError("no Vulkan physical device");
  std::vector<VkPhysicalDevice> physicals(count);
  vkEnumeratePhysicalDevices(instance_, &count, physicals.data());
  physical_ = physicals[0];
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physical_, &properties);
  device_name_ = properties.deviceName;
  vkGetPhysicalDeviceMemoryProperties(physical_, &memory_properties_);

  std::uint32_t family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical_, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical_, &family_count, families.data());
  // One past the last index stands for "not found" until the loop meets a family with graphics
  // support.
  queue_family_ = family_count;
  for (std::uint32_t i = 0; i < family_count; ++i) {
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      queue_family_ = i;
      break;
    }
  }
  if (queue_family_ == family_count) throw VulkanError("no graphics queue");

  const float priority = 1.0f;
  auto queue_info = Make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = queue_family_;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  auto features13 = Make<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  // Both halves of drawing rest on this feature: create_pipeline names no render pass object, and
  // begin_render_pass starts a pass without one.
  features13.dynamicRendering = VK_TRUE;
  // Needed for sets whose descriptors are pushed into the command buffer. On a device without it
  // vkCreateDevice fails and Check throws.
  const char* extensions[] = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
  auto device_info = Make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  device_info.pNext = &features13;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = 1;
  device_info.ppEnabledExtensionNames = extensions;
  Check(vkCreateDevice(physical_, &device_info, nullptr, &device_), "vkCreateDevice");
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  // An extension command is fetched from the device by name. Command lists call it through
  // push_descriptor_set().
  push_descriptor_set_ =
      reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(device_, "vkCmdPushDescriptorSetKHR"));

  auto pool_info = Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Tells the driver that buffers from this pool are short-lived: OneShot frees each one after a
  // single submission.
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = queue_family_;
  Check(vkCreateCommandPool(device_, &pool_info, nullptr, &transfer_pool_), "vkCreateCommandPool");

  // Shared by the tables of all layouts. Once the pool is exhausted, allocation fails and
  // allocate_descriptor_tables returns false.
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_SAMPLER, 1024},        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1024},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1024},  {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 256},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1024}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 256},
  };
  auto descriptor_info = Make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // Without this flag vkFreeDescriptorSets is not allowed on the pool, and free_descriptor_tables
  // gives sets back one at a time.
  descriptor_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  descriptor_info.maxSets = 1024;
  descriptor_info.poolSizeCount = static_cast<std::uint32_t>(std::size(sizes));
  descriptor_info.pPoolSizes = sizes;
  Check(vkCreateDescriptorPool(device_, &descriptor_info, nullptr, &descriptor_pool_), "vkCreateDescriptorPool");
}

// Frees what is still registered, users before what they use: views before images, images and
// buffers before their memory. Descriptor sets go with their pool, so tables_ needs no loop.
// Command lists hold a plain pointer to this object and must be gone by now.
VulkanDevice::~VulkanDevice() {
  if (device_ != VK_NULL_HANDLE) {
    // Objects may not be destroyed while submitted work still uses them.
    vkDeviceWaitIdle(device_);
    for (auto& [handle, pipeline] : pipelines_) vkDestroyPipeline(device_, pipeline, nullptr);
    for (auto& [handle, info] : layouts_) {
      DestroyLayoutInfo(info);
      vkDestroyPipelineLayout(device_, Native<VkPipelineLayout>(handle), nullptr);
    }
    for (auto& [handle, view] : views_) vkDestroyImageView(device_, Native<VkImageView>(handle), nullptr);
    for (auto& [handle, sampler] : samplers_) vkDestroySampler(device_, sampler, nullptr);
    for (auto& [handle, r] : resources_) {
      // An entry has either a buffer or an image; the other handle is null.
      if (r.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device_, r.buffer, nullptr);
      if (r.image != VK_NULL_HANDLE) vkDestroyImage(device_, r.image, nullptr);
      vkFreeMemory(device_, r.memory, nullptr);
    }
    vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);
    vkDestroyCommandPool(device_, transfer_pool_, nullptr);
    vkDestroyDevice(device_, nullptr);
  }
  if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
}

// Returns the first type that the requirement bits allow and that has at least the `wanted` flags.
// For type_bits 0b0110 it tries types 1 and 2, in that order. With `wanted` 0 the first allowed
// type matches. UINT32_MAX means there was none.
std::uint32_t VulkanDevice::MemoryType(std::uint32_t type_bits, VkMemoryPropertyFlags wanted) const {
  for (std::uint32_t i = 0; i < memory_properties_.memoryTypeCount; ++i) {
    if ((type_bits & (1u << i)) && (memory_properties_.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return UINT32_MAX;
}

// Records, submits and waits for a short command buffer. When it returns, the GPU is done with
// what `record` used: create_resource then frees its staging buffer and ReadTexture reads the
// copied texels.
void VulkanDevice::OneShot(const std::function<void(VkCommandBuffer)>& record) {
  auto alloc = Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  alloc.commandPool = transfer_pool_;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd;
  Check(vkAllocateCommandBuffers(device_, &alloc, &cmd), "vkAllocateCommandBuffers");
  auto begin = Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &begin);
  // Submission order alone does not make writes visible. The barrier on each side ties this work
  // to what was submitted before it and to what comes after.
  FullBarrier(cmd);
  record(cmd);
  FullBarrier(cmd);
  vkEndCommandBuffer(cmd);
  auto submit = Make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  Check(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit");
  // The buffer may be freed only when it is no longer executing, so the wait has to come first.
  Check(vkQueueWaitIdle(queue_), "vkQueueWaitIdle");
  vkFreeCommandBuffers(device_, transfer_pool_, 1, &cmd);
}

// Makes a buffer with memory of its own that stays mapped for the buffer's life. `out` has to
// arrive with null handles, because the cleanup looks at out->memory to see how far creation got.
bool VulkanDevice::CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, Resource* out) {
  auto info = Make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  // Vulkan forbids a buffer of size 0, so an empty request gets 4 bytes. The size in the caller's
  // description stays as it is.
  info.size = std::max<VkDeviceSize>(size, 4);
  info.usage = usage;
  if (vkCreateBuffer(device_, &info, nullptr, &out->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device_, out->buffer, &req);
  auto alloc = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = req.size;
  // Coherent memory needs no flush or invalidate, so a plain memcpy through `mapped` is enough and
  // unmap_buffer_region has nothing to do.
  alloc.memoryTypeIndex =
      MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // The steps build on each other and the chain stops at the first that fails, so one cleanup
  // serves them all.
  if (alloc.memoryTypeIndex == UINT32_MAX || vkAllocateMemory(device_, &alloc, nullptr, &out->memory) != VK_SUCCESS ||
      vkBindBufferMemory(device_, out->buffer, out->memory, 0) != VK_SUCCESS ||
      vkMapMemory(device_, out->memory, 0, VK_WHOLE_SIZE, 0, &out->mapped) != VK_SUCCESS) {
    vkDestroyBuffer(device_, out->buffer, nullptr);
    if (out->memory != VK_NULL_HANDLE) vkFreeMemory(device_, out->memory, nullptr);
    *out = {};
    return false;
  }
  return true;
}

// Works in two stages: collect shader modules and target formats from the subobjects, then build a
// compute or a graphics pipeline. Subobject types without a case in the switch are skipped, and
// the fixed state below applies. Without a shader that has code the call fails. On failure `out`
// holds a null handle and nothing is registered.
bool VulkanDevice::create_pipeline(pipeline_layout layout, std::uint32_t subobject_count,
                                   const pipeline_subobject* subobjects, pipeline* out) {
  if (out == nullptr) return false;
  *out = {};
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<VkShaderModule> modules;
  std::vector<VkFormat> colour_formats;
  bool compute = false;
  // Once false, it ends the loop and blocks pipeline creation, yet control still reaches the
  // module cleanup. A plain return in between would leak the modules.
  bool ok = true;
  for (std::uint32_t i = 0; ok && subobjects != nullptr && i < subobject_count; ++i) {
    const pipeline_subobject& sub = subobjects[i];
    VkShaderStageFlagBits stage = VK_SHADER_STAGE_FLAG_BITS_MAX_ENUM;
    switch (sub.type) {
      case pipeline_subobject_type::vertex_shader: stage = VK_SHADER_STAGE_VERTEX_BIT; break;
      case pipeline_subobject_type::pixel_shader: stage = VK_SHADER_STAGE_FRAGMENT_BIT; break;
      case pipeline_subobject_type::compute_shader: stage = VK_SHADER_STAGE_COMPUTE_BIT; break;
      case pipeline_subobject_type::render_target_formats: {
        const auto* formats = static_cast<const format*>(sub.data);
        for (std::uint32_t f = 0; formats != nullptr && f < sub.count; ++f) {
          colour_formats.push_back(VkFormatOf(formats[f]));
          // An unknown format fails the whole pipeline. Leaving it out would move the later
          // formats to the wrong attachment index.
          ok &= colour_formats.back() != VK_FORMAT_UNDEFINED;
        }
        // Goes on to the next subobject. A `break` would leave only the switch and read the format
        // list as a shader_desc.
        continue;
      }
      default: continue;
    }
    const auto* desc = static_cast<const shader_desc*>(sub.data);
    // A stage without code counts as absent, not as an error.
    if (sub.count == 0 || desc == nullptr || desc->code == nullptr || desc->code_size == 0) continue;
    auto module_info = Make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    module_info.codeSize = desc->code_size;
    module_info.pCode = static_cast<const std::uint32_t*>(desc->code);
    VkShaderModule module;
    // SPIR-V comes in 4-byte words and Vulkan requires codeSize to be a multiple of 4. The size
    // test runs first, so a 10-byte blob is refused without reaching the driver.
    if (desc->code_size % 4 != 0 || vkCreateShaderModule(device_, &module_info, nullptr, &module) != VK_SUCCESS) {
      ok = false;
      break;
    }
    // Noted at once, so that the module is destroyed even if a later subobject fails.
    modules.push_back(module);
    auto stage_info = Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stage_info.stage = stage;
    stage_info.module = module;
    // The name is not copied, so the caller's string has to live until the pipeline has been
    // created.
    stage_info.pName = desc->entry_point != nullptr ? desc->entry_point : "main";
    stages.push_back(stage_info);
    compute |= stage == VK_SHADER_STAGE_COMPUTE_BIT;
  }

  VkPipeline vk_pipeline = VK_NULL_HANDLE;
  if (ok && !stages.empty() && compute) {
    auto info = Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    // The first stage is the one used, so a compute description should carry no other shader.
    info.stage = stages[0];
    info.layout = Native<VkPipelineLayout>(layout.handle);
    ok = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &vk_pipeline) == VK_SUCCESS;
  } else if (ok && !stages.empty()) {
    // Left empty: no vertex buffers or attributes exist, so the vertex shader has to get its data
    // from the vertex index or from descriptors.
    auto vertex_input =
        Make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly =
        Make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport = Make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster =
        Make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    // Make left this at 0, but Vulkan demands 1.0 unless wide lines are enabled.
    raster.lineWidth = 1.0f;
    auto multisample =
        Make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // One entry for each colour format, as the attachment counts have to agree. Blending stays
    // off, but the write mask has to be set, since zero would write no channel.
    std::vector<VkPipelineColorBlendAttachmentState> attachments(colour_formats.size());
    for (auto& a : attachments) {
      a.colorWriteMask =
          VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    }
    auto blend = Make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    blend.pAttachments = attachments.data();
    // The viewport and scissor values are not part of the pipeline. A list has to record
    // bind_viewports and bind_scissor_rects before it draws with it.
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic = Make<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    // Takes the place of a render pass object, so these formats have to match the views later
    // given to begin_render_pass. No depth or stencil format is set.
    auto rendering = Make<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = static_cast<std::uint32_t>(colour_formats.size());
    rendering.pColorAttachmentFormats = colour_formats.data();

    auto info = Make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.pNext = &rendering;
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = Native<VkPipelineLayout>(layout.handle);
    ok = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &vk_pipeline) == VK_SUCCESS;
  } else {
    ok = false;
  }
  // Runs after success and failure alike; a finished pipeline no longer needs its modules.
  for (VkShaderModule module : modules) vkDestroyShaderModule(device_, module, nullptr);
  if (!ok) return false;
  out->handle = Handle(vk_pipeline);
  // Taken only for the map, so a slow compile does not hold up lookups on other threads.
  std::lock_guard lock(mutex_);
  pipelines_[out->handle] = vk_pipeline;
  return true;
}

// An unknown or already destroyed handle is ignored. Work that uses the pipeline must have
// finished; Submit's wait gives that for submitted lists.
void VulkanDevice::destroy_pipeline(pipeline handle) {
  std::lock_guard lock(mutex_);
  auto it = pipelines_.find(handle.handle);
  if (it == pipelines_.end()) return;
  vkDestroyPipeline(device_, it->second, nullptr);
  pipelines_.erase(it);
}

// Frees the objects the info owns and empties it. It serves finished layouts as well as ones that
// failed half-way, and passes over parameters without a set, such as push constants. Set layouts
// go before the static samplers they refer to.
void VulkanDevice::DestroyLayoutInfo(LayoutInfo& info) {
  for (auto& param : info.params) {
    if (param.set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device_, param.set_layout, nullptr);
  }
  for (VkSampler s : info.static_samplers) vkDestroySampler(device_, s, nullptr);
  info = {};
}

// Builds one descriptor set layout for each parameter other than push constants, then joins them
// into the pipeline layout. Parameter index and set number can differ: for push constants, a table
// and push descriptors at indices 0, 1 and 2, the last two get sets 0 and 1. info.params keeps an
// entry for push constants too, so FindLayoutParam can use the index directly.
bool VulkanDevice::create_pipeline_layout(std::uint32_t param_count, const pipeline_layout_param* params,
                                          pipeline_layout* out) {
  if (out == nullptr || (param_count != 0 && params == nullptr)) return false;
  *out = {};
  LayoutInfo info;
  std::vector<VkDescriptorSetLayout> set_layouts;
  bool ok = true;
  bool has_push_set = false;
  // Errors in the body clear `ok` and continue, so the loop condition ends the loop and the shared
  // cleanup below runs.
  for (std::uint32_t i = 0; ok && i < param_count; ++i) {
    const pipeline_layout_param& p = params[i];
    ParamInfo param;
    param.type = p.type;
    if (p.type == pipeline_layout_param_type::push_constants) {
      param.push = p.push_constants;
      if (p.push_constants.count != 0) {
        // The host counts 32-bit values and Vulkan counts bytes. Binding 4 with count 8 covers
        // bytes 16 up to 48. An empty range is left out, since Vulkan refuses size 0, but the
        // parameter keeps its index.
        info.push_ranges.push_back(
            {StageFlags(p.push_constants.visibility), p.push_constants.binding * 4, p.push_constants.count * 4});
      }
      info.params.push_back(std::move(param));
      continue;
    }
    // Gather the ranges (and static samplers) of this parameter.
    std::vector<const sampler_desc*> statics;
    switch (p.type) {
      case pipeline_layout_param_type::push_descriptors:
        param.ranges.push_back(p.push_descriptors);
        // `statics` runs parallel to param.ranges, with null for a range without static samplers,
        // so index r means the same range in both.
        statics.push_back(nullptr);
        break;
      case pipeline_layout_param_type::descriptor_table:
      case pipeline_layout_param_type::push_descriptors_with_ranges:
        // Both kinds keep their ranges in this member. A null list gives a set without bindings,
        // which still takes a set number.
        for (std::uint32_t r = 0; p.descriptor_table.ranges != nullptr && r < p.descriptor_table.count; ++r) {
          param.ranges.push_back(p.descriptor_table.ranges[r]);
          statics.push_back(nullptr);
        }
        break;
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
      case pipeline_layout_param_type::push_descriptors_with_static_samplers:
        for (std::uint32_t r = 0; p.descriptor_table_with_static_samplers.ranges != nullptr &&
                                  r < p.descriptor_table_with_static_samplers.count;
             ++r) {
          const descriptor_range_with_static_samplers& range = p.descriptor_table_with_static_samplers.ranges[r];
          // Copied into the plain range type, so the code below treats the kinds alike.
          param.ranges.push_back({range.binding, range.dx_register_index, range.dx_register_space, range.count,
                                  range.visibility, range.array_size, range.type});
          statics.push_back(range.static_samplers);
        }
        break;
      default: ok = false; continue;
    }
    const bool push_set = IsPushDescriptors(p.type);
    if (push_set && has_push_set) {
      ok = false;  // Vulkan allows one push-descriptor set per layout
      continue;
    }
    has_push_set |= push_set;

    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // Sized up front, one sampler array per range, so the pointers taken further down stay valid.
    std::vector<std::vector<VkSampler>> immutable(param.ranges.size());
    for (std::size_t r = 0; ok && r < param.ranges.size(); ++r) {
      const descriptor_range& range = param.ranges[r];
      const VkDescriptorType type = VkDescriptorTypeOf(range.type);
      if (type == VK_DESCRIPTOR_TYPE_MAX_ENUM) {
        ok = false;
        break;
      }
      // An array_size of 0 is treated as 1, a single descriptor.
      const std::uint32_t array_size = std::max(range.array_size, 1u);
      // A range spans consecutive bindings: binding 2 with count 3 makes bindings 2, 3 and 4, each
      // with array_size descriptors.
      for (std::uint32_t b = 0; b < range.count; ++b) {
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = range.binding + b;
        binding.descriptorType = type;
        binding.descriptorCount = array_size;
        binding.stageFlags = StageFlags(range.visibility);
        // Applies to plain sampler ranges only. The source array is flat: with array_size 3,
        // element 1 of the range's binding 1 is entry 1 * 3 + 1 = 4.
        if (statics[r] != nullptr && range.type == descriptor_type::sampler) {
          for (std::uint32_t s = 0; s < array_size; ++s) {
            VkSamplerCreateInfo sampler_info = SamplerInfo(statics[r][b * array_size + s]);
            VkSampler sampler;
            ok &= vkCreateSampler(device_, &sampler_info, nullptr, &sampler) == VK_SUCCESS;
            if (!ok) break;
            immutable[r].push_back(sampler);
            // The layout owns the sampler from here on, because an immutable sampler has to
            // outlive the set layout. `immutable` only lends its addresses to the create call.
            info.static_samplers.push_back(sampler);
          }
        }
        bindings.push_back(binding);
      }
    }
    // The immutable sampler arrays are complete now, so their addresses are stable.
    for (std::size_t r = 0, at = 0; ok && r < param.ranges.size(); ++r) {
      const std::uint32_t array_size = std::max(param.ranges[r].array_size, 1u);
      for (std::uint32_t b = 0; b < param.ranges[r].count; ++b, ++at) {
        if (!immutable[r].empty()) bindings[at].pImmutableSamplers = immutable[r].data() + b * array_size;
      }
    }
    if (!ok) continue;
    auto set_info = Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    // A set layout with this flag can only be pushed, not allocated from a pool.
    set_info.flags = push_set ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR : 0;
    set_info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    set_info.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &param.set_layout) != VK_SUCCESS) {
      ok = false;
      continue;
    }
    // Taken before the push_back, so it is this set's own position.
    param.set = static_cast<std::uint32_t>(set_layouts.size());
    set_layouts.push_back(param.set_layout);
    // Stored once its set layout exists, so that DestroyLayoutInfo finds it if a later parameter
    // fails.
    info.params.push_back(std::move(param));
  }

  VkPipelineLayout vk_layout = VK_NULL_HANDLE;
  if (ok) {
    auto layout_info = Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layout_info.setLayoutCount = static_cast<std::uint32_t>(set_layouts.size());
    layout_info.pSetLayouts = set_layouts.data();
    layout_info.pushConstantRangeCount = static_cast<std::uint32_t>(info.push_ranges.size());
    layout_info.pPushConstantRanges = info.push_ranges.data();
    ok = vkCreatePipelineLayout(device_, &layout_info, nullptr, &vk_layout) == VK_SUCCESS;
  }
  if (!ok) {
    DestroyLayoutInfo(info);
    return false;
  }
  out->handle = Handle(vk_layout);
  std::lock_guard lock(mutex_);
  layouts_[out->handle] = std::move(info);
  return true;
}

// The set layouts and static samplers go too. From then on allocate_descriptor_tables and the
// command lists no longer find the layout and do nothing with it.
void VulkanDevice::destroy_pipeline_layout(pipeline_layout handle) {
  std::lock_guard lock(mutex_);
  auto it = layouts_.find(handle.handle);
  if (it == layouts_.end()) return;
  DestroyLayoutInfo(it->second);
  vkDestroyPipelineLayout(device_, Native<VkPipelineLayout>(handle.handle), nullptr);
  layouts_.erase(it);
}

// Copies the entry out under the lock, because a pointer into the map could dangle once another
// thread destroys the layout. False means an unknown layout or an index past the last parameter. A
// null `out` just tests for existence.
bool VulkanDevice::FindLayoutParam(pipeline_layout layout, std::uint32_t param, ParamInfo* out) const {
  std::lock_guard lock(mutex_);
  auto it = layouts_.find(layout.handle);
  if (it == layouts_.end() || param >= it->second.params.size()) return false;
  if (out != nullptr) *out = it->second.params[param];
  return true;
}

// Joins the stages of the push ranges that overlap the bytes from offset up to offset + size. With
// vertex bytes 0 to 16 and fragment bytes 16 to 32, pushing 16 bytes at 8 gives both stages, while
// 16 bytes at 16 give only fragment, since spans that merely touch do not overlap.
VkShaderStageFlags VulkanDevice::PushStages(pipeline_layout layout, std::uint32_t offset, std::uint32_t size) const {
  std::lock_guard lock(mutex_);
  auto it = layouts_.find(layout.handle);
  if (it == layouts_.end()) return 0;
  VkShaderStageFlags stages = 0;
  for (const VkPushConstantRange& r : it->second.push_ranges) {
    if (r.offset < offset + size && offset < r.offset + r.size) stages |= r.stageFlags;
  }
  return stages;
}

// All or nothing: the outputs are cleared at the start and again after a failure, so the caller is
// not left with freed handles. Push-descriptor parameters are refused because their sets cannot
// come from a pool, and push constants because they have no set.
bool VulkanDevice::allocate_descriptor_tables(std::uint32_t count, pipeline_layout layout, std::uint32_t layout_param,
                                              descriptor_table* out_tables) {
  if (out_tables == nullptr) return false;
  for (std::uint32_t i = 0; i < count; ++i) out_tables[i] = {};
  ParamInfo param;
  if (!FindLayoutParam(layout, layout_param, &param) || param.set_layout == VK_NULL_HANDLE ||
      IsPushDescriptors(param.type)) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    auto alloc = Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = descriptor_pool_;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &param.set_layout;
    VkDescriptorSet set;
    if (vkAllocateDescriptorSets(device_, &alloc, &set) != VK_SUCCESS) {
      // So far the sets at 0 to i - 1 exist: a failure at i = 2 frees tables 0 and 1. The lock
      // further down is not held yet, and must not be, since free_descriptor_tables takes mutex_
      // itself.
      free_descriptor_tables(i, out_tables);
      for (std::uint32_t j = 0; j < count; ++j) out_tables[j] = {};
      return false;
    }
    out_tables[i].handle = Handle(set);
    std::lock_guard lock(mutex_);
    tables_[out_tables[i].handle] = set;
  }
  return true;
}

void VulkanDevice::free_descriptor_tables(std::uint32_t count, const descriptor_table* tables) {
  std::lock_guard lock(mutex_);
  for (std::uint32_t i = 0; tables != nullptr && i < count; ++i) {
    auto it = tables_.find(tables[i].handle);
    // Null handles and handles listed twice end up here and change nothing.
    if (it == tables_.end()) continue;
    vkFreeDescriptorSets(device_, descriptor_pool_, 1, &it->second);
    tables_.erase(it);
  }
}

// No heap is exposed: the heap is null and the binding number serves as the offset, whatever the
// table or array element.
void VulkanDevice::get_descriptor_heap_offset(descriptor_table, std::uint32_t binding, std::uint32_t,
                                              descriptor_heap* out_heap, std::uint32_t* out_offset) const {
  if (out_heap != nullptr) *out_heap = {};
  if (out_offset != nullptr) *out_offset = binding;
}

// Checks an update and fills a Vulkan write for it, apart from the info pointer.
// update_descriptor_tables passes a real set; push_descriptors passes VK_NULL_HANDLE, since Vulkan
// ignores dstSet in a pushed write. One unknown handle rejects the whole update and leaves `out`
// untouched.
bool VulkanDevice::BuildWrite(VkDescriptorSet set, const descriptor_table_update& update, WriteStorage& storage,
                              VkWriteDescriptorSet* out) const {
  const VkDescriptorType type = VkDescriptorTypeOf(update.type);
  if (type == VK_DESCRIPTOR_TYPE_MAX_ENUM || update.count == 0 || update.descriptors == nullptr) return false;
  auto write = Make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = set;
  write.dstBinding = update.binding;
  write.dstArrayElement = update.array_offset;
  write.descriptorCount = update.count;
  write.descriptorType = type;
  std::lock_guard lock(mutex_);
  for (std::uint32_t i = 0; i < update.count; ++i) {
    switch (update.type) {
      case descriptor_type::sampler: {
        auto it = samplers_.find(static_cast<const sampler*>(update.descriptors)[i].handle);
        if (it == samplers_.end()) return false;
        // For a plain sampler Vulkan ignores the view and the layout.
        storage.images.push_back({it->second, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
        break;
      }
      case descriptor_type::texture_shader_resource_view:
      case descriptor_type::texture_unordered_access_view: {
        const std::uint64_t view = static_cast<const resource_view*>(update.descriptors)[i].handle;
        if (views_.count(view) == 0) return false;
        // The layout images are given at creation and keep, so it suits sampled and storage use
        // alike.
        storage.images.push_back({VK_NULL_HANDLE, Native<VkImageView>(view), VK_IMAGE_LAYOUT_GENERAL});
        break;
      }
      case descriptor_type::sampler_with_resource_view: {
        const auto& pair = static_cast<const sampler_with_resource_view*>(update.descriptors)[i];
        auto it = samplers_.find(pair.sampler.handle);
        if (it == samplers_.end() || views_.count(pair.view.handle) == 0) return false;
        storage.images.push_back({it->second, Native<VkImageView>(pair.view.handle), VK_IMAGE_LAYOUT_GENERAL});
        break;
      }
      case descriptor_type::constant_buffer:
      case descriptor_type::shader_storage_buffer: {
        const auto& range = static_cast<const buffer_range*>(update.descriptors)[i];
        auto it = resources_.find(range.buffer.handle);
        // Textures are registered in the same map, so the null check is what turns them away here.
        if (it == resources_.end() || it->second.buffer == VK_NULL_HANDLE) return false;
        // UINT64_MAX stands for the rest of the buffer: with offset 256 the range runs from byte
        // 256 to the end.
        storage.buffers.push_back(
            {it->second.buffer, range.offset, range.size == UINT64_MAX ? VK_WHOLE_SIZE : range.size});
        break;
      }
      default: return false;
    }
  }
  *out = write;  // the info pointers are set by the caller once the storage stops growing
  return true;
}

// Applies each update immediately on the CPU, so the set must not be in use by running work. An
// unknown table or a rejected update is skipped, and the others still apply.
void VulkanDevice::update_descriptor_tables(std::uint32_t count, const descriptor_table_update* updates) {
  for (std::uint32_t i = 0; updates != nullptr && i < count; ++i) {
    VkDescriptorSet set;
    {
      // This scope ends before BuildWrite is called, which locks mutex_ itself.
      std::lock_guard lock(mutex_);
      auto it = tables_.find(updates[i].table.handle);
      if (it == tables_.end()) continue;
      set = it->second;
    }
    WriteStorage storage;
    VkWriteDescriptorSet write;
    if (!BuildWrite(set, updates[i], storage, &write)) continue;
    // One update has one type, so after a successful BuildWrite exactly one of the two vectors has
    // entries.
    if (storage.buffers.empty()) {
      write.pImageInfo = storage.images.data();
    } else {
      write.pBufferInfo = storage.buffers.data();
    }
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
  }
}

// Makes a mapped buffer or a 2D colour texture with one mip level and one layer; other types
// return false. Initial texels have to be tightly packed, since only initial->data is read. The
// returned handle is the VkBuffer or VkImage itself.
bool VulkanDevice::create_resource(const resource_desc& desc, const subresource_data* initial, resource_usage,
                                   resource* out, void**) {
  if (out == nullptr) return false;
  const void* initial_data = initial != nullptr ? initial->data : nullptr;
  *out = {};
  Resource r;
  // map_buffer_region, create_resource_view and ReadTexture later take size and format from this
  // copy.
  r.desc = desc;
  if (desc.type == resource_type::buffer) {
    // The usage flags cover many roles at once, because the requested resource_usage is not
    // consulted.
    if (!CreateBuffer(desc.buffer.size,
                      VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                          VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                          VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                          VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                      &r)) {
      return false;
    }
    // The memory is already mapped, so the data needs no staging buffer.
    if (initial_data != nullptr) std::memcpy(r.mapped, initial_data, desc.buffer.size);
    out->handle = Handle(r.buffer);
  } else if (desc.type == resource_type::texture_2d) {
    const VkFormat vk_format = VkFormatOf(desc.texture.format);
    if (vk_format == VK_FORMAT_UNDEFINED || desc.texture.width == 0 || desc.texture.height == 0) return false;
    VkFormatProperties props;
    vkGetPhysicalDeviceFormatProperties(physical_, vk_format, &props);
    auto info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = vk_format;
    info.extent = {desc.texture.width, desc.texture.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Rendering and storage depend on the format. Asking first keeps a format usable for sampling
    // even if it supports neither.
    if (props.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) {
      info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    if (props.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device_, &info, nullptr, &r.image) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device_, r.image, &req);
    auto alloc = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local memory is only preferred; failing that, the first type the image allows is
    // used.
    if (alloc.memoryTypeIndex == UINT32_MAX) alloc.memoryTypeIndex = MemoryType(req.memoryTypeBits, 0);
    if (vkAllocateMemory(device_, &alloc, nullptr, &r.memory) != VK_SUCCESS) {
      vkDestroyImage(device_, r.image, nullptr);
      return false;
    }
    vkBindImageMemory(device_, r.image, r.memory, 0);

    Resource staging;
    // The width is widened first, so the product is computed in 64 bits. 1920 x 1080 at 8 bytes
    // per texel gives 16,588,800 bytes.
    const VkDeviceSize bytes =
        VkDeviceSize{desc.texture.width} * desc.texture.height * BytesPerTexel(desc.texture.format);
    if (initial_data != nullptr) {
      if (!CreateBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &staging)) {
        // The image is not in resources_ yet, so nothing else would free it or its memory.
        vkDestroyImage(device_, r.image, nullptr);
        vkFreeMemory(device_, r.memory, nullptr);
        return false;
      }
      std::memcpy(staging.mapped, initial_data, bytes);
    }
    const VkImage image = r.image;
    // Moves the new image to GENERAL and gives it its first contents in one submission. Later
    // passes, copies and descriptors all name GENERAL, so no further layout change is needed.
    OneShot([&](VkCommandBuffer cmd) {
      auto to_general = Make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
      to_general.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
      // UNDEFINED lets the driver discard the old contents, of which a new image has none.
      to_general.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      to_general.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      to_general.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      to_general.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      to_general.image = image;
      to_general.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &to_general);
      if (staging.buffer != VK_NULL_HANDLE) {
        FullBarrier(cmd);
        // The zero row length and image height mean tightly packed rows, which is how `bytes` was
        // computed.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {desc.texture.width, desc.texture.height, 1};
        vkCmdCopyBufferToImage(cmd, staging.buffer, image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
      } else {
        // Resources start out cleared, as on the other devices of the simulated host.
        const VkClearColorValue zero{};
        const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
      }
    });
    if (staging.buffer != VK_NULL_HANDLE) {
      vkDestroyBuffer(device_, staging.buffer, nullptr);
      vkFreeMemory(device_, staging.memory, nullptr);
    }
    out->handle = Handle(r.image);
  } else {
    return false;
  }
  // Registered last, so other threads cannot look up a half-made resource.
  std::lock_guard lock(mutex_);
  resources_[out->handle] = r;
  return true;
}

void VulkanDevice::destroy_resource(resource handle) {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(handle.handle);
  if (it == resources_.end()) return;
  // Work already submitted may still use the resource. Views of a texture are not removed here;
  // they stay registered until destroy_resource_view.
  vkDeviceWaitIdle(device_);
  if (it->second.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device_, it->second.buffer, nullptr);
  if (it->second.image != VK_NULL_HANDLE) vkDestroyImage(device_, it->second.image, nullptr);
  vkFreeMemory(device_, it->second.memory, nullptr);
  resources_.erase(it);
}

// Hands out a pointer into the permanent mapping, whatever the access mode. A size of UINT64_MAX
// means up to the end. In a 256-byte buffer, offset 64 with size 192 passes and with 193 fails;
// offset 256 with size 0 passes too.
bool VulkanDevice::map_buffer_region(resource buffer, std::uint64_t offset, std::uint64_t size, map_access,
                                     void** out_data) {
  if (out_data == nullptr) return false;
  *out_data = nullptr;
  std::lock_guard lock(mutex_);
  auto it = resources_.find(buffer.handle);
  // Textures have no mapping, so testing `mapped` first keeps desc.buffer from being read for
  // them.
  if (it == resources_.end() || it->second.mapped == nullptr || offset > it->second.desc.buffer.size ||
      (size != UINT64_MAX && offset + size > it->second.desc.buffer.size)) {
    return false;
  }
  *out_data = static_cast<std::uint8_t*>(it->second.mapped) + offset;
  return true;
}

void VulkanDevice::unmap_buffer_region(resource) {}  // host-coherent memory that stays mapped

// Returns the `out` pointer it was given, which must not be null. An unknown handle gives a
// default description.
resource_desc* VulkanDevice::get_resource_desc(resource_desc* out, resource handle) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(handle.handle);
  *out = it == resources_.end() ? resource_desc{} : it->second.desc;
  return out;
}

bool VulkanDevice::create_sampler(const sampler_desc& desc, sampler* out) {
  if (out == nullptr) return false;
  *out = {};
  VkSamplerCreateInfo info = SamplerInfo(desc);
  VkSampler vk_sampler;
  if (vkCreateSampler(device_, &info, nullptr, &vk_sampler) != VK_SUCCESS) return false;
  out->handle = Handle(vk_sampler);
  std::lock_guard lock(mutex_);
  samplers_[out->handle] = vk_sampler;
  return true;
}

// Reaches only samplers from create_sampler. Static samplers are not in this map and go with their
// layout.
void VulkanDevice::destroy_sampler(sampler handle) {
  std::lock_guard lock(mutex_);
  auto it = samplers_.find(handle.handle);
  if (it == samplers_.end()) return;
  vkDestroySampler(device_, it->second, nullptr);
  samplers_.erase(it);
}

// Views mip 0 and layer 0, the only ones create_resource makes. A type of `unknown` is taken as
// 2D, and buffers are refused because they have no image.
bool VulkanDevice::create_resource_view(resource texture, resource_usage, const resource_view_desc& desc,
                                        resource_view* out) {
  if (out == nullptr) return false;
  *out = {};
  if (desc.type != resource_view_type::unknown && desc.type != resource_view_type::texture_2d) return false;
  std::lock_guard lock(mutex_);
  auto it = resources_.find(texture.handle);
  if (it == resources_.end() || it->second.image == VK_NULL_HANDLE) return false;
  auto info = Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  info.image = it->second.image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = VkFormatOf(desc.format != format::unknown ? desc.format : it->second.desc.texture.format);
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view;
  if (vkCreateImageView(device_, &info, nullptr, &view) != VK_SUCCESS) return false;
  out->handle = Handle(view);
  // Keeping the extent with the view lets begin_render_pass find its render area without looking
  // up the texture.
  views_[out->handle] = {texture, {it->second.desc.texture.width, it->second.desc.texture.height}};
  return true;
}

void VulkanDevice::destroy_resource_view(resource_view handle) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(handle.handle);
  if (it == views_.end()) return;
  vkDestroyImageView(device_, Native<VkImageView>(handle.handle), nullptr);
  views_.erase(it);
}

bool VulkanDevice::ImageExtent(resource_view view, VkExtent2D* out) const {
  std::lock_guard lock(mutex_);
  auto it = views_.find(view.handle);
  if (it == views_.end()) return false;
  *out = it->second.extent;
  return true;
}

// Gives each list a pool of its own, so destroying that pool is all the list's destructor has to
// free. The list is returned already recording.
std::unique_ptr<VulkanCommandList> VulkanDevice::CreateCommandList() {
  auto pool_info = Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Begin resets the single buffer on its own, which is only allowed with this flag.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = queue_family_;
  VkCommandPool pool;
  Check(vkCreateCommandPool(device_, &pool_info, nullptr, &pool), "vkCreateCommandPool");
  auto alloc = Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  alloc.commandPool = pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer buffer;
  if (vkAllocateCommandBuffers(device_, &alloc, &buffer) != VK_SUCCESS) {
    // No list owns the pool yet, so it has to be released before throwing.
    vkDestroyCommandPool(device_, pool, nullptr);
    throw VulkanError("vkAllocateCommandBuffers failed");
  }
  auto cmd_list = std::make_unique<VulkanCommandList>(this, pool, buffer);
  cmd_list->Begin();
  return cmd_list;
}

// Ends the list, runs it and begins it again. The wait has to come before Begin, since a buffer
// that is still executing may not be reset.
void VulkanDevice::Submit(VulkanCommandList& cmd_list) {
  VkCommandBuffer buffer = cmd_list.End();
  auto submit = Make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &buffer;
  Check(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit");
  Check(vkQueueWaitIdle(queue_), "vkQueueWaitIdle");
  cmd_list.Begin();
}

// Copies a texture into RGBA floats, row by row without padding; a 2 x 2 texture gives 16 of them.
// It sees only submitted work, not commands still waiting in a list. An unknown handle, a buffer
// or another format throws VulkanError.
TextureData VulkanDevice::ReadTexture(resource texture) {
  Resource r;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(texture.handle);
    if (it == resources_.end() || it->second.image == VK_NULL_HANDLE) throw VulkanError("ReadTexture: no texture");
    // A copy lets the lock go before the GPU work. The texture itself has to stay alive until the
    // call returns.
    r = it->second;
  }
  const format f = r.desc.texture.format;
  // The accepted formats all have four channels in RGBA order, which the texels * 4 below relies
  // on.
  if (f != format::r32g32b32a32_float && f != format::r16g16b16a16_float && f != format::r8g8b8a8_unorm) {
    throw VulkanError("ReadTexture: unsupported format");
  }
  const std::size_t texels = std::size_t{r.desc.texture.width} * r.desc.texture.height;
  Resource staging;
  if (!CreateBuffer(texels * BytesPerTexel(f), VK_BUFFER_USAGE_TRANSFER_DST_BIT, &staging)) {
    throw VulkanError("ReadTexture: no staging buffer");
  }
  OneShot([&](VkCommandBuffer cmd) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {r.desc.texture.width, r.desc.texture.height, 1};
    vkCmdCopyImageToBuffer(cmd, r.image, VK_IMAGE_LAYOUT_GENERAL, staging.buffer, 1, &region);
  });
  TextureData data;
  data.width = r.desc.texture.width;
  data.height = r.desc.texture.height;
  data.rgba.resize(texels * 4);
  if (f == format::r32g32b32a32_float) {
    std::memcpy(data.rgba.data(), staging.mapped, texels * 16);
  } else if (f == format::r16g16b16a16_float) {
    const auto* halves = static_cast<const std::uint16_t*>(staging.mapped);
    for (std::size_t i = 0; i < texels * 4; ++i) data.rgba[i] = HalfToFloat(halves[i]);
  } else {
    const auto* bytes = static_cast<const std::uint8_t*>(staging.mapped);
    // UNORM bytes divide by the largest value: 0 gives 0.0, 51 gives 0.2 and 255 gives 1.0.
    for (std::size_t i = 0; i < texels * 4; ++i) data.rgba[i] = bytes[i] / 255.0f;
  }
  vkDestroyBuffer(device_, staging.buffer, nullptr);
  vkFreeMemory(device_, staging.memory, nullptr);
  return data;
}

// Counts registered pipelines, so a failed create does not add one and destroying an unknown
// handle does not remove one.
std::size_t VulkanDevice::LivePipelines() const {
  std::lock_guard lock(mutex_);
  return pipelines_.size();
}

std::size_t VulkanDevice::LivePipelineLayouts() const {
  std::lock_guard lock(mutex_);
  return layouts_.size();
}

// The staging buffers of create_resource and ReadTexture are not counted, as they are never
// registered.
std::size_t VulkanDevice::LiveResources() const {
  std::lock_guard lock(mutex_);
  return resources_.size();
}

// Command lists.

VulkanCommandList::VulkanCommandList(VulkanDevice* device, VkCommandPool pool, VkCommandBuffer buffer)
    : device_(device), pool_(pool), buffer_(buffer) {}

// Destroying the pool frees buffer_ as well. The wait comes first because the buffer may still be
// executing, and the device must still be alive for both calls.
VulkanCommandList::~VulkanCommandList() {
  vkDeviceWaitIdle(device_->vk_device());
  vkDestroyCommandPool(device_->vk_device(), pool_, nullptr);
}

// Starts an empty recording, on a buffer that must not be running. The constructor does not do
// this, so CreateCommandList calls it before handing the list out.
void VulkanCommandList::Begin() {
  vkResetCommandBuffer(buffer_, 0);
  auto begin = Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  Check(vkBeginCommandBuffer(buffer_, &begin), "vkBeginCommandBuffer");
  in_render_pass_ = false;
  commands_ = 0;
}

VkCommandBuffer VulkanCommandList::End() {
  // A command buffer may not end while rendering is open, so a pass left open is closed here.
  if (in_render_pass_) end_render_pass();
  Check(vkEndCommandBuffer(buffer_), "vkEndCommandBuffer");
  return buffer_;
}

void VulkanCommandList::bind_pipeline(pipeline_stage stages, pipeline handle) {
  if (handle.handle == 0) return;
  // Only the exact value compute_shader selects compute; a mix of stages goes to the graphics bind
  // point.
  const VkPipelineBindPoint point =
      stages == pipeline_stage::compute_shader ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
  vkCmdBindPipeline(buffer_, point, Native<VkPipeline>(handle.handle));
  ++commands_;
}

// The stages argument is not used, as the layout's ranges decide. `first` counts 32-bit values
// from the start of the layout's push-constant space, not of the parameter: first 4 with count 2
// writes bytes 16 up to 24. A parameter of another kind records nothing.
void VulkanCommandList::push_constants(shader_stage, pipeline_layout layout, std::uint32_t layout_param,
                                       std::uint32_t first, std::uint32_t count, const void* values) {
  VulkanDevice::ParamInfo param;
  if (values == nullptr || count == 0 || !device_->FindLayoutParam(layout, layout_param, &param) ||
      param.type != pipeline_layout_param_type::push_constants) {
    return;
  }
  // Vulkan wants exactly the stages of every range the bytes overlap.
  const VkShaderStageFlags stages = device_->PushStages(layout, first * 4, count * 4);
  // No range covers these bytes, and Vulkan does not accept an empty stage mask.
  if (stages == 0) return;
  vkCmdPushConstants(buffer_, Native<VkPipelineLayout>(layout.handle), stages, first * 4, count * 4, values);
  ++commands_;
}

// The descriptors become part of the command buffer, so no table changes and the caller's array is
// not needed after the call. An unknown layout, a parameter of another kind or a rejected update
// records nothing.
void VulkanCommandList::push_descriptors(shader_stage stages, pipeline_layout layout, std::uint32_t layout_param,
                                         const descriptor_table_update& update) {
  VulkanDevice::ParamInfo param;
  if (!device_->FindLayoutParam(layout, layout_param, &param) || !IsPushDescriptors(param.type)) return;
  VulkanDevice::WriteStorage storage;
  VkWriteDescriptorSet write;
  if (!device_->BuildWrite(VK_NULL_HANDLE, update, storage, &write)) return;
  if (storage.buffers.empty()) {
    write.pImageInfo = storage.images.data();
  } else {
    write.pBufferInfo = storage.buffers.data();
  }
  // param.set is the set number from create_pipeline_layout, not the parameter index. Graphics and
  // compute keep separate bindings, so stages of both kinds need two calls.
  const auto bind = [&](VkPipelineBindPoint point) {
    device_->push_descriptor_set()(buffer_, point, Native<VkPipelineLayout>(layout.handle), param.set, 1, &write);
  };
  if (+stages & +shader_stage::all_graphics) bind(VK_PIPELINE_BIND_POINT_GRAPHICS);
  if (+stages & +shader_stage::compute) bind(VK_PIPELINE_BIND_POINT_COMPUTE);
  ++commands_;
}

// Table i goes to parameter first + i. Each gets a call of its own because set numbers do not
// follow parameter indices: with a table, push constants and a table, the third parameter is set
// 1. Null tables and parameters that take none are skipped.
void VulkanCommandList::bind_descriptor_tables(shader_stage stages, pipeline_layout layout, std::uint32_t first,
                                               std::uint32_t count, const descriptor_table* tables) {
  for (std::uint32_t i = 0; tables != nullptr && i < count; ++i) {
    VulkanDevice::ParamInfo param;
    if (tables[i].handle == 0 || !device_->FindLayoutParam(layout, first + i, &param) ||
        param.set_layout == VK_NULL_HANDLE || IsPushDescriptors(param.type)) {
      continue;
    }
    VkDescriptorSet set = Native<VkDescriptorSet>(tables[i].handle);
    if (+stages & +shader_stage::all_graphics) {
      vkCmdBindDescriptorSets(buffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, Native<VkPipelineLayout>(layout.handle),
                              param.set, 1, &set, 0, nullptr);
    }
    if (+stages & +shader_stage::compute) {
      vkCmdBindDescriptorSets(buffer_, VK_PIPELINE_BIND_POINT_COMPUTE, Native<VkPipelineLayout>(layout.handle),
                              param.set, 1, &set, 0, nullptr);
    }
    ++commands_;
  }
}

// Needs an open pass, a bound graphics pipeline, and a viewport and scissor recorded since the
// last Begin.
void VulkanCommandList::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                             std::uint32_t first_instance) {
  vkCmdDraw(buffer_, vertex_count, instance_count, first_vertex, first_instance);
  ++commands_;
}

void VulkanCommandList::draw_indexed(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) {}

// Vulkan forbids a dispatch inside a pass, so none may be open. The barrier in begin_render_pass
// makes its writes visible to a following pass.
void VulkanCommandList::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  vkCmdDispatch(buffer_, x, y, z);
  ++commands_;
}

void VulkanCommandList::dispatch_mesh(std::uint32_t, std::uint32_t, std::uint32_t) {}

void VulkanCommandList::draw_or_dispatch_indirect(indirect_command type, resource buffer, std::uint64_t offset,
                                                  std::uint32_t draw_count, std::uint32_t stride) {
  if (type != indirect_command::draw || buffer.handle == 0) return;
  // A buffer's handle is the VkBuffer itself and is used without a lookup, so a texture handle
  // must not be passed.
  vkCmdDrawIndirect(buffer_, Native<VkBuffer>(buffer.handle), offset, draw_count, stride);
  ++commands_;
}

// Opens dynamic rendering on the given views, first ending a pass that is still open, since passes
// cannot nest. An unknown view returns before anything begins; in_render_pass_ stays false and the
// matching end_render_pass does nothing. The depth-stencil argument is not used.
void VulkanCommandList::begin_render_pass(std::uint32_t count, const render_pass_render_target_desc* rts,
                                          const render_pass_depth_stencil_desc*) {
  if (in_render_pass_) end_render_pass();
  VkExtent2D extent{};
  std::vector<VkRenderingAttachmentInfo> attachments;
  for (std::uint32_t i = 0; rts != nullptr && i < count; ++i) {
    VkExtent2D view_extent;
    if (!device_->ImageExtent(rts[i].view, &view_extent)) return;
    // The first target sets the render area, so the others have to be at least as large.
    if (i == 0) extent = view_extent;
    auto a = Make<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    a.imageView = Native<VkImageView>(rts[i].view.handle);
    a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Anything other than clear or discard keeps the existing contents.
    a.loadOp = rts[i].load_op == LOAD_OP_CLEAR     ? VK_ATTACHMENT_LOAD_OP_CLEAR
               : rts[i].load_op == LOAD_OP_DISCARD ? VK_ATTACHMENT_LOAD_OP_DONT_CARE
                                                   : VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // Copied in each case, though Vulkan reads it only when the load operation is a clear.
    std::memcpy(a.clearValue.color.float32, rts[i].clear_color, sizeof(float) * 4);
    attachments.push_back(a);
  }
  // Everything before may be read or written by this pass.
  FullBarrier(buffer_);
  auto info = Make<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, extent};
  info.layerCount = 1;
  info.colorAttachmentCount = static_cast<std::uint32_t>(attachments.size());
  info.pColorAttachments = attachments.data();
  vkCmdBeginRendering(buffer_, &info);
  in_render_pass_ = true;
  ++commands_;
}

// Does nothing without an open pass, so an extra call is harmless. The barrier has to follow
// vkCmdEndRendering; it makes the targets' new contents visible to later sampling and copies.
void VulkanCommandList::end_render_pass() {
  if (!in_render_pass_) return;
  vkCmdEndRendering(buffer_);
  FullBarrier(buffer_);
  in_render_pass_ = false;
  ++commands_;
}

// Values pass through unchanged, with no flip of the y axis. A null array or a count of 0 records
// nothing and leaves the earlier viewports in place.
void VulkanCommandList::bind_viewports(std::uint32_t first, std::uint32_t count, const viewport* viewports) {
  std::vector<VkViewport> vk_viewports;
  for (std::uint32_t i = 0; viewports != nullptr && i < count; ++i) {
    const viewport& v = viewports[i];
    vk_viewports.push_back({v.x, v.y, v.width, v.height, v.min_depth, v.max_depth});
  }
  if (vk_viewports.empty()) return;
  vkCmdSetViewport(buffer_, first, count, vk_viewports.data());
  ++commands_;
}

void VulkanCommandList::bind_scissor_rects(std::uint32_t first, std::uint32_t count, const rect* rects) {
  std::vector<VkRect2D> vk_rects;
  for (std::uint32_t i = 0; rects != nullptr && i < count; ++i) {
    const rect& r = rects[i];
    // The host stores edges and Vulkan wants an offset and a size: left 10, top 20, right 110 and
    // bottom 70 become offset (10, 20) and extent 100 x 50. Right and bottom must not be less than
    // left and top, because the differences are cast to unsigned.
    vk_rects.push_back({{r.left, r.top},
                        {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)}});
  }
  if (vk_rects.empty()) return;
  vkCmdSetScissor(buffer_, first, count, vk_rects.data());
  ++commands_;
}

}  // namespace brelmo::sim::vk
