// SPDX-License-Identifier: MIT
#include "host/vulkan/host_calls.h"

#include "host/host.h"

namespace brelmo::sim::vk {

using namespace reshade::api;
using reshade::addon_event;

// Plays a game's Vulkan calls against VulkanDevice and VulkanCommandList and tells add-ons about
// them through Host::Get().Dispatch. No state is kept here: the device owns layouts and pipelines,
// and callers own the device and the command lists through unique_ptr. A typical run creates the
// device, layouts, pipelines and a command list, records passes and draws, then calls
// ExecuteCommandList and Present. A command list has to be destroyed before its device, since its
// destructor still uses it.
std::unique_ptr<VulkanDevice> CreateDevice() {
  auto device = std::make_unique<VulkanDevice>();
  Host::Get().Dispatch<addon_event::init_device>(static_cast<reshade::api::device*>(device.get()));
  return device;
}

void DestroyDevice(std::unique_ptr<VulkanDevice> device) {
  // No event fires for a device that does not exist.
  if (device == nullptr) return;
  // Callbacks run while the device is still alive, so they can release their own objects. The
  // unique_ptr parameter deletes it afterwards.
  Host::Get().Dispatch<addon_event::destroy_device>(static_cast<reshade::api::device*>(device.get()));
}

pipeline_layout CreatePipelineLayout(VulkanDevice& device, std::uint32_t param_count,
                                     const pipeline_layout_param* params) {
  // Callbacks may point the host at a longer list of their own; the game's list stays as it is.
  std::vector<pipeline_layout_param> game_params(params, params + param_count);
  // Count and pointer go to the callbacks as variables, so both can be changed together. A
  // callback that turns 2 parameters into 3 points final_params at its own array, which has to
  // stay valid until the second dispatch below.
  std::uint32_t count = param_count;
  pipeline_layout_param* final_params = game_params.data();
  Host::Get().Dispatch<addon_event::create_pipeline_layout>(static_cast<reshade::api::device*>(&device), count,
                                                            final_params);
  pipeline_layout layout{};
  // A refused layout gets no init event, so callbacks do not see a null handle.
  if (!device.create_pipeline_layout(count, final_params, &layout)) return {};
  Host::Get().Dispatch<addon_event::init_pipeline_layout>(static_cast<reshade::api::device*>(&device), count,
                                                          static_cast<const pipeline_layout_param*>(final_params),
                                                          layout);
  return layout;
}

void DestroyPipelineLayout(VulkanDevice& device, pipeline_layout layout) {
  // Fired while the handle is still registered, so callbacks can use it to find their own records.
  Host::Get().Dispatch<addon_event::destroy_pipeline_layout>(static_cast<reshade::api::device*>(&device), layout);
  device.destroy_pipeline_layout(layout);
}

pipeline CreatePipeline(VulkanDevice& device, pipeline_layout layout, std::uint32_t subobject_count,
                        pipeline_subobject* subobjects) {
  const pipeline_subobject* subs = subobjects;
  // The callbacks' return value is not used here: the device is asked to create the pipeline
  // either way.
  Host::Get().Dispatch<addon_event::create_pipeline>(static_cast<reshade::api::device*>(&device), layout,
                                                     subobject_count, subs);
  pipeline result{};
  if (!device.create_pipeline(layout, subobject_count, subs, &result)) return {};
  Host::Get().Dispatch<addon_event::init_pipeline>(static_cast<reshade::api::device*>(&device), layout, subobject_count,
                                                   subs, result);
  return result;
}

// Inside the body `pipeline` names the parameter and hides the type.
void DestroyPipeline(VulkanDevice& device, pipeline pipeline) {
  Host::Get().Dispatch<addon_event::destroy_pipeline>(static_cast<reshade::api::device*>(&device), pipeline);
  device.destroy_pipeline(pipeline);
}

bool UpdateDescriptorTables(VulkanDevice& device, std::uint32_t count, const descriptor_table_update* updates) {
  // The answer covers the whole batch: with count 3, one callback returning true drops all three
  // updates.
  if (Host::Get().Dispatch<addon_event::update_descriptor_tables>(static_cast<reshade::api::device*>(&device), count,
                                                                  updates)) {
    return false;
  }
  device.update_descriptor_tables(count, updates);
  return true;
}

std::unique_ptr<VulkanCommandList> CreateCommandList(VulkanDevice& device) {
  // The list comes back already recording, so an init callback can record into it.
  auto cmd_list = device.CreateCommandList();
  Host::Get().Dispatch<addon_event::init_command_list>(static_cast<reshade::api::command_list*>(cmd_list.get()));
  return cmd_list;
}

void DestroyCommandList(std::unique_ptr<VulkanCommandList> cmd_list) {
  if (cmd_list == nullptr) return;
  Host::Get().Dispatch<addon_event::destroy_command_list>(static_cast<reshade::api::command_list*>(cmd_list.get()));
}

void ResetCommandList(VulkanCommandList& cmd_list) {
  // Just the event: the Vulkan buffer was already reset and begun by CreateCommandList or by the
  // last Submit.
  Host::Get().Dispatch<addon_event::reset_command_list>(static_cast<reshade::api::command_list*>(&cmd_list));
}

// Returns once the queue is idle, with the list recording afresh. Pipelines, tables and viewports
// bound before are gone and have to be bound again.
void ExecuteCommandList(VulkanDevice& device, VulkanCommandList& cmd_list) { device.Submit(cmd_list); }

void BeginRenderPass(VulkanCommandList& cmd_list, std::uint32_t count, const render_pass_render_target_desc* rts) {
  cmd_list.begin_render_pass(count, rts, nullptr);
  // The cast gives the null depth-stencil argument its type. Commands a callback records now land
  // inside the pass.
  Host::Get().Dispatch<addon_event::begin_render_pass>(static_cast<reshade::api::command_list*>(&cmd_list), count, rts,
                                                       static_cast<const render_pass_depth_stencil_desc*>(nullptr));
}

void EndRenderPass(VulkanCommandList& cmd_list) {
  cmd_list.end_render_pass();
  // The pass is closed by now, so a callback can record copies, dispatches or a pass of its own.
  Host::Get().Dispatch<addon_event::end_render_pass>(static_cast<reshade::api::command_list*>(&cmd_list));
}

void BindViewports(VulkanCommandList& cmd_list, std::uint32_t first, std::uint32_t count, const viewport* viewports) {
  cmd_list.bind_viewports(first, count, viewports);
  Host::Get().Dispatch<addon_event::bind_viewports>(static_cast<reshade::api::command_list*>(&cmd_list), first, count,
                                                    viewports);
}

void BindScissorRects(VulkanCommandList& cmd_list, std::uint32_t first, std::uint32_t count, const rect* rects) {
  cmd_list.bind_scissor_rects(first, count, rects);
  Host::Get().Dispatch<addon_event::bind_scissor_rects>(static_cast<reshade::api::command_list*>(&cmd_list), first,
                                                        count, rects);
}

void BindPipeline(VulkanCommandList& cmd_list, pipeline_stage stages, pipeline pipeline) {
  cmd_list.bind_pipeline(stages, pipeline);
  // If the game binds pipeline A and a callback binds B here, the next draw uses B.
  Host::Get().Dispatch<addon_event::bind_pipeline>(static_cast<reshade::api::command_list*>(&cmd_list), stages,
                                                   pipeline);
}

void PushConstants(VulkanCommandList& cmd_list, shader_stage stages, pipeline_layout layout, std::uint32_t layout_param,
                   std::uint32_t first, std::uint32_t count, const void* values) {
  cmd_list.push_constants(stages, layout, layout_param, first, count, values);
  Host::Get().Dispatch<addon_event::push_constants>(static_cast<reshade::api::command_list*>(&cmd_list), stages, layout,
                                                    layout_param, first, count, values);
}

void PushDescriptors(VulkanCommandList& cmd_list, shader_stage stages, pipeline_layout layout,
                     std::uint32_t layout_param, const descriptor_table_update& update) {
  cmd_list.push_descriptors(stages, layout, layout_param, update);
  Host::Get().Dispatch<addon_event::push_descriptors>(static_cast<reshade::api::command_list*>(&cmd_list), stages,
                                                      layout, layout_param, update);
}

void BindDescriptorTables(VulkanCommandList& cmd_list, shader_stage stages, pipeline_layout layout, std::uint32_t first,
                          std::uint32_t count, const descriptor_table* tables) {
  cmd_list.bind_descriptor_tables(stages, layout, first, count, tables);
  Host::Get().Dispatch<addon_event::bind_descriptor_tables>(static_cast<reshade::api::command_list*>(&cmd_list), stages,
                                                            layout, first, count, tables);
}

bool Draw(VulkanCommandList& cmd_list, std::uint32_t vertex_count, std::uint32_t instance_count,
          std::uint32_t first_vertex, std::uint32_t first_instance) {
  // What a callback records here precedes the game's draw in the buffer.
  if (Host::Get().Dispatch<addon_event::draw>(static_cast<reshade::api::command_list*>(&cmd_list), vertex_count,
                                              instance_count, first_vertex, first_instance)) {
    return false;
  }
  cmd_list.draw(vertex_count, instance_count, first_vertex, first_instance);
  return true;
}

void Present(VulkanDevice&, EffectRuntime& runtime, const std::set<std::uint32_t>& pressed, bool overlay_open) {
  // Nothing is submitted here, so ExecuteCommandList has to run first for the frame's commands to
  // take effect.
  runtime.Present(pressed, overlay_open);
}

}  // namespace brelmo::sim::vk
