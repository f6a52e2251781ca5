// SPDX-License-Identifier: MIT
#pragma once
// The game's calls on the Vulkan device as the host plays them: each fires the add-on events a
// host fires around that call, in the host's order, through sim::Host::Get().Dispatch.
// - Creation: `create_*` (callbacks may replace the description), the call, then `init_*` with
//   the description the object was created with. Destruction: `destroy_*`, then the call.
// - Binds and pushes: the call, then its event, so that a callback's own bind wins.
// - Draws and descriptor updates: the event first; the game's call is dropped when a callback
//   returned true.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "host/effect_runtime.h"
#include "host/vulkan/vulkan_device.h"

namespace brelmo::sim::vk {

// A new device, announced with `init_device`.
std::unique_ptr<VulkanDevice> CreateDevice();
// `destroy_device`, then the device is gone.
void DestroyDevice(std::unique_ptr<VulkanDevice> device);

// A null handle when the device refused the (possibly replaced) description.
reshade::api::pipeline_layout CreatePipelineLayout(VulkanDevice& device, std::uint32_t param_count,
                                                   const reshade::api::pipeline_layout_param* params);
void DestroyPipelineLayout(VulkanDevice& device, reshade::api::pipeline_layout layout);
// The subobjects' shader descriptions may be rewritten in place by `create_pipeline` callbacks.
reshade::api::pipeline CreatePipeline(VulkanDevice& device, reshade::api::pipeline_layout layout,
                                      std::uint32_t subobject_count, reshade::api::pipeline_subobject* subobjects);
void DestroyPipeline(VulkanDevice& device, reshade::api::pipeline pipeline);
// False when a callback took the update over.
bool UpdateDescriptorTables(VulkanDevice& device, std::uint32_t count,
                            const reshade::api::descriptor_table_update* updates);

// A new command list, announced with `init_command_list`; `destroy_command_list` ends it.
std::unique_ptr<VulkanCommandList> CreateCommandList(VulkanDevice& device);
void DestroyCommandList(std::unique_ptr<VulkanCommandList> cmd_list);
// The start of a frame's recording: `reset_command_list`.
void ResetCommandList(VulkanCommandList& cmd_list);
// Executes what was recorded and waits for it.
void ExecuteCommandList(VulkanDevice& device, VulkanCommandList& cmd_list);

void BeginRenderPass(VulkanCommandList& cmd_list, std::uint32_t count,
                     const reshade::api::render_pass_render_target_desc* rts);
void EndRenderPass(VulkanCommandList& cmd_list);
void BindViewports(VulkanCommandList& cmd_list, std::uint32_t first, std::uint32_t count,
                   const reshade::api::viewport* viewports);
void BindScissorRects(VulkanCommandList& cmd_list, std::uint32_t first, std::uint32_t count,
                      const reshade::api::rect* rects);
void BindPipeline(VulkanCommandList& cmd_list, reshade::api::pipeline_stage stages, reshade::api::pipeline pipeline);
void PushConstants(VulkanCommandList& cmd_list, reshade::api::shader_stage stages, reshade::api::pipeline_layout layout,
                   std::uint32_t layout_param, std::uint32_t first, std::uint32_t count, const void* values);
void PushDescriptors(VulkanCommandList& cmd_list, reshade::api::shader_stage stages,
                     reshade::api::pipeline_layout layout, std::uint32_t layout_param,
                     const reshade::api::descriptor_table_update& update);
void BindDescriptorTables(VulkanCommandList& cmd_list, reshade::api::shader_stage stages,
                          reshade::api::pipeline_layout layout, std::uint32_t first, std::uint32_t count,
                          const reshade::api::descriptor_table* tables);
// True when the game's draw was recorded, false when a callback skipped it.
bool Draw(VulkanCommandList& cmd_list, std::uint32_t vertex_count, std::uint32_t instance_count,
          std::uint32_t first_vertex, std::uint32_t first_instance);

// One presented frame of the swap chain: `reshade_present` with the keys pressed in it, then the
// overlay pages when the overlay is open. The GPU is idle by then.
void Present(VulkanDevice& device, EffectRuntime& runtime, const std::set<std::uint32_t>& pressed = {},
             bool overlay_open = false);

}  // namespace brelmo::sim::vk
