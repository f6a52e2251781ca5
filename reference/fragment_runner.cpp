// SPDX-License-Identifier: MIT
#include "reference/fragment_runner.h"

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <stdexcept>

#include "reference/vertex_shader.h"

namespace brelmo::reference {
namespace {

// Runs a SPIR-V fragment program over off-screen float targets with Vulkan, and either returns the
// resulting texels or times the pass. Both paths share one lazily built context with its pipeline
// cache. Prepare creates a draw's images, buffers and descriptor set, then the Record functions
// fill a command buffer with uploads, the pass and the read-back, in that order, because each step
// expects the image layouts the previous one left. Per-draw objects belong to a Scope, which must
// stay alive until SubmitAndWait has seen the GPU finish. The timed variant keeps its prepared
// objects and repeats just the pass.
constexpr VkFormat TEXEL_FORMAT = VK_FORMAT_R32G32B32A32_SFLOAT;
// Must equal the size of one TEXEL_FORMAT texel, four 32-bit floats or 16 bytes, because texels
// are copied with memcpy between Image and the mapped buffers without conversion.
constexpr VkDeviceSize TEXEL_BYTES = sizeof(Float4);
// Used both for the range in the pipeline layout and for the push itself, so the two cannot
// disagree. The draw's push constants must supply at least this many bytes.
constexpr std::uint32_t PUSH_CONSTANT_BYTES = 16;

// Treats every code other than VK_SUCCESS as a failure, including positive ones such as
// VK_INCOMPLETE and VK_TIMEOUT, which Vulkan itself does not class as errors.
void Check(VkResult result, const char* call) {
  if (result != VK_SUCCESS) throw std::runtime_error(std::string(call) + " failed: " + std::to_string(result));
}
// The # operator turns the whole call expression into text, so the exception names the function
// and its arguments next to the numeric result.
#define VK_CHECK(call) Check((call), #call)

// Holds whatever gets baked into a pipeline. A new draw property that changes pipeline state must
// be added here too, or two different draws would share one cached pipeline.
struct PipelineKey {
  // Compared by address, not by content: the program's bytes must stay in place and unchanged
  // while the cache lives, and equal code at two addresses gives two pipelines.
  const std::uint8_t* code;
  std::size_t code_size;
  std::uint32_t width, height, target_count;
  // Just the presence of push constants matters, since it changes the layout. Their values are
  // pushed at record time, so draws with different values share a pipeline.
  bool push_constants, mirror_location0;
  // Binding number and type in the order Prepare adds them; the same set in another order counts
  // as a different key.
  std::vector<std::pair<std::uint32_t, VkDescriptorType>> bindings;
  // Gives the memberwise ordering std::map needs, with the vector compared element by element.
  auto operator<=>(const PipelineKey&) const = default;
};

// Plain handles owned by the context's cache and destroyed in ~Context. The set layout is kept
// beside the pipeline because each later draw allocates its descriptor set from it.
struct Pipeline {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// One instance, device and queue for the whole test process.
struct Context {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  std::string name;
  // A std::map keeps its nodes in place on insertion, so the reference from GetPipeline and the
  // pointer in PreparedDraw stay valid while further pipelines are added.
  std::map<PipelineKey, Pipeline> pipelines;

  // Builds everything in dependency order and throws if a step fails. The final 0 passed to setenv
  // keeps a thread count that the environment already sets.
  Context() {
    // The targets are a few hundred pixels: one rasteriser thread per test process keeps
    // parallel CTest runs from fighting over the cores. Read when the driver loads.
    setenv("LP_NUM_THREADS", "1", 0);
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "brelmo-gpu-test";
    // Dynamic rendering and the synchronization2 commands used below are core in Vulkan 1.3, so no
    // device extension has to be requested.
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    VK_CHECK(vkCreateInstance(&ici, nullptr, &instance));

    std::uint32_t count = 0;
    VK_CHECK(vkEnumeratePhysicalDevices(instance, &count, nullptr));
    std::vector<VkPhysicalDevice> devices(count);
    VK_CHECK(vkEnumeratePhysicalDevices(instance, &count, devices.data()));
    // The software rasteriser is the reference device of these tests: prefer it over any GPU.
    for (VkPhysicalDevice candidate : devices) {
      VkPhysicalDeviceProperties props;
      vkGetPhysicalDeviceProperties(candidate, &props);
      if (props.apiVersion < VK_API_VERSION_1_3) continue;
      // The first suitable device is taken as a fallback and a CPU device replaces it. With a GPU
      // listed before a CPU device, physical moves from the GPU to the CPU; in the reverse order
      // the GPU fails both tests and the CPU stays.
      if (physical == VK_NULL_HANDLE || props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
        physical = candidate;
        name = props.deviceName;
      }
    }
    if (physical == VK_NULL_HANDLE) throw std::runtime_error("no Vulkan 1.3 device");
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);

    vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
    // count is one past the last valid index, so it serves as the "not found" value tested after
    // the loop. A graphics family also supports transfers, so this one queue handles the copies as
    // well.
    queue_family = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        queue_family = i;
        break;
      }
    }
    if (queue_family == count) throw std::runtime_error("no graphics queue");

    float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = queue_family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkPhysicalDeviceVulkan13Features features13{};
    features13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    // Support in a 1.3 device is not enough: both features have to be enabled at device creation
    // before vkCmdBeginRendering and vkCmdPipelineBarrier2 may be used.
    features13.dynamicRendering = VK_TRUE;
    features13.synchronization2 = VK_TRUE;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.pNext = &features13;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    VK_CHECK(vkCreateDevice(physical, &dci, nullptr, &device));
    vkGetDeviceQueue(device, queue_family, 0, &queue);

    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = queue_family;
    VK_CHECK(vkCreateCommandPool(device, &pci, nullptr, &pool));
  }

  ~Context() {
    if (device) {
      // Objects may not be destroyed while the GPU still uses them, and child objects must go
      // before the device, as the device must before the instance.
      vkDeviceWaitIdle(device);
      for (auto& [key, p] : pipelines) {
        vkDestroyPipeline(device, p.pipeline, nullptr);
        vkDestroyPipelineLayout(device, p.layout, nullptr);
        vkDestroyDescriptorSetLayout(device, p.set_layout, nullptr);
      }
      vkDestroyCommandPool(device, pool, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  // Returns the first memory type that the resource allows and that has all wanted flags. With
  // allowed = 0b0110, type 0 is skipped, and type 2 is chosen if type 1 lacks a flag. With wanted
  // = 0 the first allowed type wins.
  std::uint32_t MemoryType(std::uint32_t allowed, VkMemoryPropertyFlags wanted) const {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    throw std::runtime_error("no suitable memory type");
  }
};

// The context is created on first use and lives until static destruction, which is why cleanups
// may capture it by reference. Nothing here locks the queue, command pool or pipeline map, so
// callers must not draw from several threads at once.
Context& GetContext() {
  static Context context;
  return context;
}

// Everything one draw creates, destroyed in reverse order when the draw ends.
class Scope {
 public:
  explicit Scope(VkDevice device) : device_(device) {}
  // A copy would run the same cleanups twice and destroy each handle twice. Declaring these also
  // removes the implicit moves, so a Scope stays where it was built.
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    // Reverse order destroys dependants first: an image view was deferred after its image, so it
    // goes before it.
    for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) (*it)();
  }
  // Register a cleanup right after its object is created, so that an exception in a later step
  // still releases it. The callable must not refer to locals that are gone when the scope ends.
  void Defer(std::function<void()> f) { cleanups_.push_back(std::move(f)); }
  VkDevice device() const { return device_; }

 private:
  VkDevice device_;
  std::vector<std::function<void()>> cleanups_;
};

// Non-owning: the scope passed to MakeHostBuffer releases the buffer and its memory, and mapped is
// valid only until then.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  void* mapped = nullptr;
};

// Creates a buffer the CPU can reach through a pointer that stays mapped. Host-coherent memory
// makes explicit flush and invalidate calls unnecessary. Vulkan requires size to be above zero.
Buffer MakeHostBuffer(Context& ctx, Scope& scope, VkDeviceSize size, VkBufferUsageFlags usage) {
  Buffer b;
  VkBufferCreateInfo bci{};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = size;
  bci.usage = usage;
  VK_CHECK(vkCreateBuffer(ctx.device, &bci, nullptr, &b.buffer));
  // The cleanup captures a copy of the handle, because b is a local that no longer exists when the
  // scope ends.
  VkBuffer handle = b.buffer;
  scope.Defer([&ctx, handle] { vkDestroyBuffer(ctx.device, handle, nullptr); });
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(ctx.device, b.buffer, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The required size can exceed the requested one through padding and alignment, so it is the
  // driver's figure that gets allocated.
  mai.allocationSize = req.size;
  mai.memoryTypeIndex =
      ctx.MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory memory;
  VK_CHECK(vkAllocateMemory(ctx.device, &mai, nullptr, &memory));
  scope.Defer([&ctx, memory] { vkFreeMemory(ctx.device, memory, nullptr); });
  VK_CHECK(vkBindBufferMemory(ctx.device, b.buffer, memory, 0));
  // There is no matching unmap: freeing the memory in the deferred cleanup unmaps it implicitly.
  VK_CHECK(vkMapMemory(ctx.device, memory, 0, VK_WHOLE_SIZE, 0, &b.mapped));
  return b;
}

struct Texture {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// Makes a single-level, single-layer image with a view of it. Optimal tiling has a driver-defined
// memory layout, so texels go in and out through buffer copies rather than a mapped pointer.
Texture MakeImage(Context& ctx, Scope& scope, std::uint32_t width, std::uint32_t height, VkImageUsageFlags usage) {
  Texture t;
  VkImageCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = TEXEL_FORMAT;
  ici.extent = {width, height, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = usage;
  // The contents are undefined until the first write; the first Transition of each image therefore
  // starts from this layout, except where a pass reuses targets.
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VK_CHECK(vkCreateImage(ctx.device, &ici, nullptr, &t.image));
  VkImage image = t.image;
  scope.Defer([&ctx, image] { vkDestroyImage(ctx.device, image, nullptr); });
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(ctx.device, t.image, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  // No property flags are demanded because the CPU does not map this memory; any type the image
  // allows will do.
  mai.memoryTypeIndex = ctx.MemoryType(req.memoryTypeBits, 0);
  VkDeviceMemory memory;
  VK_CHECK(vkAllocateMemory(ctx.device, &mai, nullptr, &memory));
  scope.Defer([&ctx, memory] { vkFreeMemory(ctx.device, memory, nullptr); });
  VK_CHECK(vkBindImageMemory(ctx.device, t.image, memory, 0));
  VkImageViewCreateInfo vci{};
  vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vci.image = t.image;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = TEXEL_FORMAT;
  vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VK_CHECK(vkCreateImageView(ctx.device, &vci, nullptr, &t.view));
  VkImageView view = t.view;
  scope.Defer([&ctx, view] { vkDestroyImageView(ctx.device, view, nullptr); });
  return t;
}

// Records a barrier that both orders the two stages and changes the layout of the whole image.
// from must be the image's current layout, or UNDEFINED if its contents may be discarded.
void Transition(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                VkAccessFlags2 dst_access) {
  VkImageMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
  barrier.srcStageMask = src_stage;
  barrier.srcAccessMask = src_access;
  barrier.dstStageMask = dst_stage;
  barrier.dstAccessMask = dst_access;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  // Everything runs on one queue family, so no ownership transfer takes place.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{};
  dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// The module lives as long as the given scope. It is needed only while a pipeline is being
// created, so GetPipeline passes a scope of its own rather than the draw's.
VkShaderModule MakeModule(Context& ctx, Scope& scope, std::span<const std::uint8_t> code) {
  if (code.empty() || code.size() % 4 != 0) throw std::runtime_error("SPIR-V size is not a multiple of 4");
  // Copy into 32-bit words: the span's bytes need not be aligned for the driver.
  std::vector<std::uint32_t> words(code.size() / 4);
  std::memcpy(words.data(), code.data(), code.size());
  VkShaderModuleCreateInfo smci{};
  smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // codeSize counts bytes although pCode points to 32-bit words: 400 bytes of code fill 100 words.
  smci.codeSize = code.size();
  smci.pCode = words.data();
  VkShaderModule module;
  VK_CHECK(vkCreateShaderModule(ctx.device, &smci, nullptr, &module));
  scope.Defer([&ctx, module] { vkDestroyShaderModule(ctx.device, module, nullptr); });
  return module;
}

// A pipeline per program and draw shape, kept for the whole process: creating one compiles the
// program, which costs far more than a draw of a few hundred pixels.
const Pipeline& GetPipeline(Context& ctx, const FragmentDraw& draw,
                            const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
  PipelineKey key{
      draw.fragment_spirv.data(),      draw.fragment_spirv.size(), draw.width, draw.height, draw.target_count,
      draw.push_constants.has_value(), draw.mirror_location0,      {}};
  // The bindings must be complete at this point, since they decide both the key and the descriptor
  // set layout.
  for (const auto& b : bindings) key.bindings.emplace_back(b.binding, b.descriptorType);
  if (auto it = ctx.pipelines.find(key); it != ctx.pipelines.end()) return it->second;

  Scope scope(ctx.device);  // the shader modules
  Pipeline p;
  // Kept only once complete; a failed creation leaves nothing half-made in the cache.
  scope.Defer([&ctx, &p] {
    if (p.pipeline != VK_NULL_HANDLE) return;
    vkDestroyPipelineLayout(ctx.device, p.layout, nullptr);
    vkDestroyDescriptorSetLayout(ctx.device, p.set_layout, nullptr);
  });
  VkDescriptorSetLayoutCreateInfo dslci{};
  dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  dslci.bindingCount = static_cast<std::uint32_t>(bindings.size());
  dslci.pBindings = bindings.data();
  VK_CHECK(vkCreateDescriptorSetLayout(ctx.device, &dslci, nullptr, &p.set_layout));
  VkPushConstantRange push_range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, PUSH_CONSTANT_BYTES};
  VkPipelineLayoutCreateInfo plci{};
  plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  plci.setLayoutCount = 1;
  plci.pSetLayouts = &p.set_layout;
  // With a count of 0 the range pointer is ignored. This has to match RecordPass, which pushes
  // constants under the same condition, because pushing without a range in the layout is invalid.
  plci.pushConstantRangeCount = draw.push_constants ? 1 : 0;
  plci.pPushConstantRanges = &push_range;
  VK_CHECK(vkCreatePipelineLayout(ctx.device, &plci, nullptr, &p.layout));

  VkShaderModule vs = MakeModule(ctx, scope, FullscreenVertexCode());
  VkShaderModule fs = MakeModule(ctx, scope, draw.fragment_spirv);
  // Passed to the vertex stage as specialization constant 0 and compiled into the pipeline, which
  // is why the flag is part of the key. Boolean specialization constants must be the size of a
  // VkBool32.
  VkBool32 mirror = draw.mirror_location0 ? VK_TRUE : VK_FALSE;
  VkSpecializationMapEntry entry{0, 0, sizeof(VkBool32)};
  VkSpecializationInfo spec{1, &entry, sizeof(mirror), &mirror};
  VkPipelineShaderStageCreateInfo stages[2] = {};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs;
  stages[0].pName = "main";
  stages[0].pSpecializationInfo = &spec;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs;
  stages[1].pName = "main";

  // Left empty because no vertex buffers are bound; the vertex shader has to derive its output
  // without vertex attributes.
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Viewport and scissor are fixed state, so RecordPass sets neither, and a draw of another size
  // needs another pipeline.
  VkViewport viewport{0, 0, float(draw.width), float(draw.height), 0, 1};
  VkRect2D scissor{{0, 0}, {draw.width, draw.height}};
  VkPipelineViewportStateCreateInfo viewport_state{};
  viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport_state.viewportCount = 1;
  viewport_state.pViewports = &viewport;
  viewport_state.scissorCount = 1;
  viewport_state.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling, the winding of the triangle cannot make it disappear.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  std::vector<VkPipelineColorBlendAttachmentState> blends(draw.target_count);
  // Zero initialisation leaves blending off, so the program's values are stored as written. The
  // mask must be set explicitly, as zero would block all four channels.
  for (auto& b : blends) b.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = draw.target_count;
  blend.pAttachments = blends.data();
  std::vector<VkFormat> formats(draw.target_count, TEXEL_FORMAT);
  // Takes the place of a render pass object under dynamic rendering. The count and formats must
  // match the attachments that RecordPass supplies.
  VkPipelineRenderingCreateInfo rendering{};
  rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
  rendering.colorAttachmentCount = draw.target_count;
  rendering.pColorAttachmentFormats = formats.data();
  VkGraphicsPipelineCreateInfo gpci{};
  gpci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gpci.pNext = &rendering;
  gpci.stageCount = 2;
  gpci.pStages = stages;
  gpci.pVertexInputState = &vertex_input;
  gpci.pInputAssemblyState = &assembly;
  gpci.pViewportState = &viewport_state;
  gpci.pRasterizationState = &raster;
  gpci.pMultisampleState = &multisample;
  gpci.pColorBlendState = &blend;
  gpci.layout = p.layout;
  VK_CHECK(vkCreateGraphicsPipelines(ctx.device, VK_NULL_HANDLE, 1, &gpci, nullptr, &p.pipeline));

  // Stores copies of the three handles and returns a reference to the cached entry, not to the
  // local p.
  return ctx.pipelines.emplace(std::move(key), p).first->second;
}

// What one draw needs on the device, released with the caller's scope.
struct PreparedDraw {
  // Not owned: the FragmentDraw must outlive this struct, because the Record functions read sizes,
  // images and push constants through it.
  const FragmentDraw* draw = nullptr;
  const Pipeline* pipeline = nullptr;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<Texture> textures;
  // Parallel to textures and to the draw's own texture list: index i refers to the same input in
  // all three.
  std::vector<Buffer> staging;
  std::vector<Texture> targets;
  // Parallel to targets: readbacks[i] receives the texels of targets[i].
  std::vector<Buffer> readbacks;
  VkDeviceSize target_bytes = 0;
};

// Creates all per-draw objects and fills the CPU-visible buffers, but records no GPU work. Input
// data is copied here, so later changes to the caller's data do not reach the draw.
PreparedDraw Prepare(Context& ctx, Scope& scope, const FragmentDraw& draw) {
  PreparedDraw prepared;
  prepared.draw = &draw;

  // Inputs: textures through a staging buffer each, uniform buffers mapped.
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::vector<Texture>& textures = prepared.textures;
  std::vector<Buffer>& staging = prepared.staging;
  for (const TextureInput& input : draw.textures) {
    const Image& img = *input.image;
    // Widening to size_t before multiplying avoids 32-bit wrap-around: 65536 x 65536 would give 0,
    // which an empty texel list would match. Empty images are rejected because Vulkan has no
    // zero-sized images.
    if (img.texels.size() != std::size_t{img.width} * img.height || img.texels.empty()) {
      throw std::runtime_error("texture size does not match its texels");
    }
    textures.push_back(
        MakeImage(ctx, scope, img.width, img.height, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    Buffer b = MakeHostBuffer(ctx, scope, img.texels.size() * TEXEL_BYTES, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    std::memcpy(b.mapped, img.texels.data(), img.texels.size() * TEXEL_BYTES);
    staging.push_back(b);
    bindings.push_back({input.binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  }
  std::vector<Buffer> uniforms;
  for (const BufferInput& input : draw.buffers) {
    Buffer b = MakeHostBuffer(ctx, scope, input.bytes.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    std::memcpy(b.mapped, input.bytes.data(), input.bytes.size());
    uniforms.push_back(b);
    bindings.push_back({input.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  }
  VkSampler sampler = VK_NULL_HANDLE;
  // One sampler object serves all sampler bindings, since they share the same settings.
  if (!draw.samplers.empty()) {
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Nearest filtering returns stored texels unchanged, and linear filtering of 32-bit float
    // formats is optional in Vulkan.
    sci.magFilter = VK_FILTER_NEAREST;
    sci.minFilter = VK_FILTER_NEAREST;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sci.maxLod = 0.0f;
    VK_CHECK(vkCreateSampler(ctx.device, &sci, nullptr, &sampler));
    scope.Defer([&ctx, sampler] { vkDestroySampler(ctx.device, sampler, nullptr); });
    for (std::uint32_t binding : draw.samplers) {
      bindings.push_back({binding, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
    }
  }

  // Descriptors.
  const Pipeline& pipeline = GetPipeline(ctx, draw, bindings);
  prepared.pipeline = &pipeline;
  VkDescriptorSetLayout set_layout = pipeline.set_layout;
  // Sized for up to eight descriptors of each type in the single set. A draw with more bindings of
  // one type needs larger figures here.
  const VkDescriptorPoolSize pool_sizes[] = {
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8}, {VK_DESCRIPTOR_TYPE_SAMPLER, 8}};
  VkDescriptorPoolCreateInfo dpci{};
  dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  dpci.maxSets = 1;
  dpci.poolSizeCount = 3;
  dpci.pPoolSizes = pool_sizes;
  VkDescriptorPool descriptor_pool;
  VK_CHECK(vkCreateDescriptorPool(ctx.device, &dpci, nullptr, &descriptor_pool));
  // Destroying the pool also frees the set allocated from it, so the set needs no cleanup of its
  // own.
  scope.Defer([&ctx, descriptor_pool] { vkDestroyDescriptorPool(ctx.device, descriptor_pool, nullptr); });
  VkDescriptorSetAllocateInfo dsai{};
  dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  dsai.descriptorPool = descriptor_pool;
  dsai.descriptorSetCount = 1;
  dsai.pSetLayouts = &set_layout;
  VkDescriptorSet& set = prepared.set;
  VK_CHECK(vkAllocateDescriptorSets(ctx.device, &dsai, &set));

  // Sized up front because the writes keep pointers to elements; growing these vectors inside the
  // loop could move them and leave the pointers dangling.
  std::vector<VkDescriptorImageInfo> image_infos(bindings.size());
  std::vector<VkDescriptorBufferInfo> buffer_infos(bindings.size());
  std::vector<VkWriteDescriptorSet> writes;
  // These counters rely on bindings being in the order textures, buffers, samplers, each in the
  // draw's order. With two textures, one buffer and one sampler, entries 0 and 1 take textures 0
  // and 1, entry 2 takes uniform 0 and entry 3 the shared sampler.
  std::size_t next_texture = 0, next_uniform = 0;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = bindings[i].binding;
    w.descriptorCount = 1;
    w.descriptorType = bindings[i].descriptorType;
    if (w.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
      // The layout named here must be the one the image has when the draw runs; RecordUploads
      // moves it there.
      image_infos[i] = {VK_NULL_HANDLE, textures[next_texture++].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      w.pImageInfo = &image_infos[i];
    } else if (w.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER) {
      image_infos[i] = {sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      w.pImageInfo = &image_infos[i];
    } else {
      // Read before the next line advances next_uniform, so the size and the buffer belong to the
      // same input.
      const BufferInput& input = draw.buffers[next_uniform];
      buffer_infos[i] = {uniforms[next_uniform++].buffer, 0, input.bytes.size()};
      w.pBufferInfo = &buffer_infos[i];
    }
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(ctx.device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);

  // Targets and their read-back buffers.
  const VkDeviceSize target_bytes = VkDeviceSize{draw.width} * draw.height * TEXEL_BYTES;
  prepared.target_bytes = target_bytes;
  std::vector<Texture>& targets = prepared.targets;
  std::vector<Buffer>& readbacks = prepared.readbacks;
  for (std::uint32_t i = 0; i < draw.target_count; ++i) {
    targets.push_back(MakeImage(ctx, scope, draw.width, draw.height,
                                VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
    readbacks.push_back(MakeHostBuffer(ctx, scope, target_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
  }

  return prepared;
}

// Returns a command buffer already in the recording state. The scope frees it, so that scope must
// not end before the submitted work has finished.
VkCommandBuffer BeginCommands(Context& ctx, Scope& scope) {
  VkCommandBufferAllocateInfo cbai{};
  cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cbai.commandPool = ctx.pool;
  cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cbai.commandBufferCount = 1;
  VkCommandBuffer cmd;
  VK_CHECK(vkAllocateCommandBuffers(ctx.device, &cbai, &cmd));
  scope.Defer([&ctx, cmd] { vkFreeCommandBuffers(ctx.device, ctx.pool, 1, &cmd); });
  VkCommandBufferBeginInfo cbbi{};
  cbbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  VK_CHECK(vkBeginCommandBuffer(cmd, &cbbi));
  return cmd;
}

// Blocks without a time limit until the GPU is done, which is what allows the caller's scope to
// destroy the resources afterwards. The submission also makes earlier CPU writes to the mapped
// buffers visible to the GPU, so the uploads need no host barrier.
void SubmitAndWait(Context& ctx, Scope& scope, VkCommandBuffer cmd) {
  VkFenceCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence;
  VK_CHECK(vkCreateFence(ctx.device, &fci, nullptr, &fence));
  scope.Defer([&ctx, fence] { vkDestroyFence(ctx.device, fence, nullptr); });
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  VK_CHECK(vkQueueSubmit(ctx.queue, 1, &si, fence));
  VK_CHECK(vkWaitForFences(ctx.device, 1, &fence, VK_TRUE, UINT64_MAX));
}

// The inputs' copies into their images; leaves them readable by the fragment stage.
void RecordUploads(VkCommandBuffer cmd, const PreparedDraw& p) {
  for (std::size_t i = 0; i < p.textures.size(); ++i) {
    const Image& img = *p.draw->textures[i].image;
    // UNDEFINED may discard the old contents, which is fine because the copy overwrites the whole
    // image. Nothing has used the image before, so there is no source stage to wait for.
    Transition(cmd, p.textures[i].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_PIPELINE_STAGE_2_NONE, 0, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    // The zeroed row length and image height mean tightly packed rows, as in Image::texels: at
    // width 100, row 2 starts at byte 2 * 100 * 16 = 3200.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {img.width, img.height, 1};
    vkCmdCopyBufferToImage(cmd, p.staging[i].buffer, p.textures[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &copy);
    // Makes the copied texels visible to the fragment shader; without this barrier the draw could
    // sample before the copy completes.
    Transition(cmd, p.textures[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
               VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
               VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
  }
}

// One rendering pass over the targets (cleared to a marker) with `draws` full-screen draws; the
// targets end in the colour-attachment layout.
void RecordPass(VkCommandBuffer cmd, const PreparedDraw& p, VkImageLayout targets_from, std::uint32_t draws) {
  const FragmentDraw& draw = *p.draw;
  std::vector<VkRenderingAttachmentInfo> attachments;
  for (const Texture& t : p.targets) {
    // Layout changes have to be recorded before rendering begins. The write-to-write dependency
    // also keeps a repeated pass from overlapping the previous one on the same targets.
    Transition(cmd, t.image, targets_from, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
               VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
    VkRenderingAttachmentInfo a{};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = t.view;
    a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // A pixel the program never wrote would read back as this marker.
    a.clearValue.color = {{-12345.0f, -12345.0f, -12345.0f, -12345.0f}};
    attachments.push_back(a);
  }
  VkRenderingInfo ri{};
  ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
  ri.renderArea = {{0, 0}, {draw.width, draw.height}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = draw.target_count;
  ri.pColorAttachments = attachments.data();
  vkCmdBeginRendering(cmd, &ri);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline->pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline->layout, 0, 1, &p.set, 0, nullptr);
  // Recorded anew for each command buffer, since push constant values do not carry over from one
  // to the next.
  if (draw.push_constants) {
    vkCmdPushConstants(cmd, p.pipeline->layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, PUSH_CONSTANT_BYTES,
                       draw.push_constants->data());
  }
  // Three vertices form one triangle. The draws hit the same pixels, so repeating them adds load
  // without adding targets; with draws at 0 the pass just clears.
  for (std::uint32_t i = 0; i < draws; ++i) vkCmdDraw(cmd, 3, 1, 0, 0);
  vkCmdEndRendering(cmd);
}

// Expects the targets in the layout RecordPass leaves them in, and copies each one into its mapped
// buffer.
void RecordReadBack(VkCommandBuffer cmd, const PreparedDraw& p) {
  for (std::size_t i = 0; i < p.targets.size(); ++i) {
    Transition(cmd, p.targets[i].image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
               VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
               VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {p.draw->width, p.draw->height, 1};
    vkCmdCopyImageToBuffer(cmd, p.targets[i].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, p.readbacks[i].buffer, 1,
                           &copy);
  }
  // Waiting on the fence shows that the copies are complete but does not by itself make their
  // writes visible to the CPU. This barrier does, and it covers all the read-back buffers at once.
  VkMemoryBarrier2 host_read{};
  host_read.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
  host_read.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  host_read.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  host_read.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
  host_read.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo dep{};
  dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &host_read;
  vkCmdPipelineBarrier2(cmd, &dep);
}

}  // namespace

// The first call, like any first use of the context, creates the Vulkan device and can throw.
std::string DeviceName() { return GetContext().name; }

// Performs one complete draw and returns an image per target, in target order. Each call creates
// and releases its own resources; only the context and cached pipelines carry over.
std::vector<Image> RunFragmentProgram(const FragmentDraw& draw) {
  Context& ctx = GetContext();
  Scope scope(ctx.device);
  const PreparedDraw prepared = Prepare(ctx, scope, draw);
  VkCommandBuffer cmd = BeginCommands(ctx, scope);
  RecordUploads(cmd, prepared);
  RecordPass(cmd, prepared, VK_IMAGE_LAYOUT_UNDEFINED, 1);
  RecordReadBack(cmd, prepared);
  VK_CHECK(vkEndCommandBuffer(cmd));
  SubmitAndWait(ctx, scope, cmd);

  // The results must be copied out before return, because leaving the function ends the scope and
  // unmaps the read-back memory.
  std::vector<Image> out;
  for (const Buffer& b : prepared.readbacks) {
    Image img(draw.width, draw.height);
    std::memcpy(img.texels.data(), b.mapped, prepared.target_bytes);
    out.push_back(std::move(img));
  }
  return out;
}

// Member order matters: draw comes first because prepared points to it, and scope releases the
// Vulkan objects on destruction. The state sits behind a unique_ptr, so these addresses hold even
// if the pointer changes hands.
struct TimedFragmentProgram::State {
  FragmentDraw draw;
  Scope scope;
  PreparedDraw prepared;
  VkQueryPool queries = VK_NULL_HANDLE;
  double period_ns = 1;
  explicit State(const FragmentDraw& d) : draw(d), scope(GetContext().device) {}
};

TimedFragmentProgram::TimedFragmentProgram(const FragmentDraw& draw) : state_(std::make_unique<State>(draw)) {
  Context& ctx = GetContext();
  State& st = *state_;
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(ctx.physical, &props);
  std::uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(ctx.physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(ctx.physical, &count, families.data());
  // Zero valid bits means this queue family cannot write timestamps, so the failure is raised here
  // instead of in TimePass.
  if (families.at(ctx.queue_family).timestampValidBits == 0) throw std::runtime_error("the queue has no timestamps");
  // Nanoseconds per timestamp tick, which depends on the device.
  st.period_ns = props.limits.timestampPeriod;
  VkQueryPoolCreateInfo qpci{};
  qpci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  qpci.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qpci.queryCount = 2;
  VK_CHECK(vkCreateQueryPool(ctx.device, &qpci, nullptr, &st.queries));
  VkQueryPool queries = st.queries;
  st.scope.Defer([&ctx, queries] { vkDestroyQueryPool(ctx.device, queries, nullptr); });
  // Passes the state's own copy, not the parameter: prepared keeps a pointer to it that every
  // later TimePass follows.
  st.prepared = Prepare(ctx, st.scope, st.draw);
  // Holds just the command buffer and fence of this first submission; the prepared resources live
  // on in st.scope.
  Scope scope(ctx.device);
  VkCommandBuffer cmd = BeginCommands(ctx, scope);
  RecordUploads(cmd, st.prepared);
  // This untimed pass moves the targets from UNDEFINED to the colour-attachment layout, which
  // TimePass names as their starting layout.
  RecordPass(cmd, st.prepared, VK_IMAGE_LAYOUT_UNDEFINED, 1);
  VK_CHECK(vkEndCommandBuffer(cmd));
  SubmitAndWait(ctx, scope, cmd);
}

// Defined here because unique_ptr needs the complete State type to delete it.
TimedFragmentProgram::~TimedFragmentProgram() = default;

// Returns the GPU time in nanoseconds for one pass with the given number of draws, including the
// target transition and clear. It is the total, not the time per draw. The uploads are already
// done and are not part of it.
double TimedFragmentProgram::TimePass(std::uint32_t draws) {
  Context& ctx = GetContext();
  State& st = *state_;
  Scope scope(ctx.device);
  VkCommandBuffer cmd = BeginCommands(ctx, scope);
  // Queries must be reset before each new write, and the reset has to be recorded outside a
  // rendering pass.
  vkCmdResetQueryPool(cmd, st.queries, 0, 2);
  // ALL_COMMANDS makes each stamp wait for the work recorded before it, so the second one is
  // written after the draws have finished.
  vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, st.queries, 0);
  RecordPass(cmd, st.prepared, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, draws);
  vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, st.queries, 1);
  VK_CHECK(vkEndCommandBuffer(cmd));
  SubmitAndWait(ctx, scope, cmd);
  std::uint64_t stamps[2] = {};
  VK_CHECK(vkGetQueryPoolResults(ctx.device, st.queries, 0, 2, sizeof(stamps), stamps, sizeof(std::uint64_t),
                                 VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT));
  // Subtracts as integers first, so large tick values lose no precision in the conversion. Stamps
  // of 1000 and 5000 with a period of 10 give 4000 * 10 = 40,000 ns.
  return static_cast<double>(stamps[1] - stamps[0]) * st.period_ns;
}

}  // namespace brelmo::reference

// Lavapipe's LLVM JIT never frees the code of destroyed pipelines, and its module is unloaded
// before LeakSanitizer reports, so no suppression can name it: GPU test programs built with the
// sanitizer presets run without leak detection.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
