// SPDX-License-Identifier: MIT
#include "host/recording.h"

#include <initializer_list>
#include <string>

#include "host/host.h"
#include "platform/reshade/events.h"

namespace brelmo::sim {

using namespace reshade::api;
using reshade::addon_event;

namespace {
// Plays a game's commands against the simulated host by pairing each one with its add-on event.
// State changes reach the command list before their event, so anything a callback records lands
// after them. Draws, dispatches and descriptor table changes ask the callbacks first and return
// true without carrying out the command when the event is answered with true. Some commands go
// through the list's own methods, while others are written as a line of text built with Numbers.
std::string Numbers(std::initializer_list<std::uint64_t> values) {
  std::string text;
  // The separator goes in only once the text has content, so {4, 2} gives "4, 2" and an empty list
  // gives an empty string. Unsigned 32-bit arguments widen to 64 bits without loss, which lets
  // callers mix both sizes in one list.
  for (std::uint64_t v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
  return text;
}
}  // namespace

// The list is created in the initializer, before the body runs, so callbacks of the init event
// already receive a usable object from api().
GameCommandList::GameCommandList(Device& device) : cmd_list_(std::make_unique<CommandList>(&device)) {
  Host::Get().Dispatch<addon_event::init_command_list>(api());
}

// The destructor body runs before the members are destroyed. Callbacks can therefore still use the
// list during this event, and the unique_ptr frees it only afterwards.
GameCommandList::~GameCommandList() { Host::Get().Dispatch<addon_event::destroy_command_list>(api()); }

void GameCommandList::Reset() {
  cmd_list_->Record("reset()");
  Host::Get().Dispatch<addon_event::reset_command_list>(api());
}

void GameCommandList::BindPipeline(pipeline_stage stages, pipeline handle) {
  cmd_list_->bind_pipeline(stages, handle);
  Host::Get().Dispatch<addon_event::bind_pipeline>(api(), stages, handle);
}

void GameCommandList::BindPipelineStates(std::uint32_t count, const dynamic_state* states,
                                         const std::uint32_t* values) {
  // Only the count goes into the text. The states and values are handed to the callbacks as
  // pointers, so a test that cares about them has to look at the event and not at the recorded
  // line.
  cmd_list_->Record("bind_pipeline_states(" + Numbers({count}) + ")");
  Host::Get().Dispatch<addon_event::bind_pipeline_states>(api(), count, states, values);
}

void GameCommandList::BindViewports(std::uint32_t first, std::uint32_t count, const viewport* viewports) {
  // The two numbers are the first slot and the count, so binding two viewports from slot 0 is
  // written as "bind_viewports(0, 2)".
  cmd_list_->Record("bind_viewports(" + Numbers({first, count}) + ")");
  Host::Get().Dispatch<addon_event::bind_viewports>(api(), first, count, viewports);
}

void GameCommandList::BindScissorRects(std::uint32_t first, std::uint32_t count, const rect* rects) {
  cmd_list_->Record("bind_scissor_rects(" + Numbers({first, count}) + ")");
  Host::Get().Dispatch<addon_event::bind_scissor_rects>(api(), first, count, rects);
}

void GameCommandList::BindRenderTargetsAndDepthStencil(std::uint32_t count, const resource_view* rtvs,
                                                       resource_view dsv) {
  // The render target views are only counted, while the depth-stencil view is written by its
  // handle. Two bindings with the same count and depth view thus leave the same line even when
  // their render targets differ.
  cmd_list_->Record("bind_render_targets_and_depth_stencil(" + Numbers({count}) + ", " + HandleText(dsv.handle) + ")");
  Host::Get().Dispatch<addon_event::bind_render_targets_and_depth_stencil>(api(), count, rtvs, dsv);
}

void GameCommandList::BeginRenderPass(std::uint32_t count, const render_pass_render_target_desc* rts,
                                      const render_pass_depth_stencil_desc* ds) {
  cmd_list_->Record("begin_render_pass(" + Numbers({count}) + ")");
  Host::Get().Dispatch<addon_event::begin_render_pass>(api(), count, rts, ds);
}

void GameCommandList::EndRenderPass() {
  cmd_list_->Record("end_render_pass()");
  Host::Get().Dispatch<addon_event::end_render_pass>(api());
}

void GameCommandList::BindVertexBuffers(std::uint32_t first, std::uint32_t count, const resource* buffers,
                                        const std::uint64_t* offsets, const std::uint32_t* strides) {
  cmd_list_->Record("bind_vertex_buffers(" + Numbers({first, count}) + ")");
  Host::Get().Dispatch<addon_event::bind_vertex_buffers>(api(), first, count, buffers, offsets, strides);
}

void GameCommandList::BindIndexBuffer(resource buffer, std::uint64_t offset, std::uint32_t index_size) {
  // The handle is formatted by HandleText and the other two values by Numbers, so an offset of 256
  // with an index size of 2 ends the line with "256, 2)".
  cmd_list_->Record("bind_index_buffer(" + HandleText(buffer.handle) + ", " + Numbers({offset, index_size}) + ")");
  Host::Get().Dispatch<addon_event::bind_index_buffer>(api(), buffer, offset, index_size);
}

void GameCommandList::PushConstants(shader_stage stages, pipeline_layout layout, std::uint32_t param,
                                    std::uint32_t first, std::uint32_t count, const void* values) {
  // The same values pointer goes to the list and then to the callbacks, so the caller's data must
  // stay valid until this method returns.
  cmd_list_->push_constants(stages, layout, param, first, count, values);
  Host::Get().Dispatch<addon_event::push_constants>(api(), stages, layout, param, first, count, values);
}

void GameCommandList::PushDescriptors(shader_stage stages, pipeline_layout layout, std::uint32_t param,
                                      const descriptor_table_update& update) {
  cmd_list_->push_descriptors(stages, layout, param, update);
  Host::Get().Dispatch<addon_event::push_descriptors>(api(), stages, layout, param, update);
}

void GameCommandList::BindDescriptorTables(shader_stage stages, pipeline_layout layout, std::uint32_t first,
                                           std::uint32_t count, const descriptor_table* tables) {
  cmd_list_->bind_descriptor_tables(stages, layout, first, count, tables);
  Host::Get().Dispatch<addon_event::bind_descriptor_tables>(api(), stages, layout, first, count, tables);
}

bool GameCommandList::Draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                           std::uint32_t first_instance) {
  // Because the event comes first, commands that a callback records on this list stand before the
  // game's draw. If the callback returns true, they stand in its place.
  if (Host::Get().Dispatch<addon_event::draw>(api(), vertex_count, instance_count, first_vertex, first_instance)) {
    return true;
  }
  cmd_list_->draw(vertex_count, instance_count, first_vertex, first_instance);
  return false;
}

bool GameCommandList::DrawIndexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                                  std::int32_t vertex_offset, std::uint32_t first_instance) {
  // The vertex offset is the one signed argument and may be negative, so it has to keep its type
  // on the way to both the event and the list.
  if (Host::Get().Dispatch<addon_event::draw_indexed>(api(), index_count, instance_count, first_index, vertex_offset,
                                                      first_instance)) {
    return true;
  }
  cmd_list_->draw_indexed(index_count, instance_count, first_index, vertex_offset, first_instance);
  return false;
}

bool GameCommandList::Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // This calls the host's Dispatch template, which fires an event, and not the method of the same
  // name that it stands in.
  if (Host::Get().Dispatch<addon_event::dispatch>(api(), x, y, z)) return true;
  cmd_list_->dispatch(x, y, z);
  return false;
}

bool GameCommandList::DispatchMesh(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (Host::Get().Dispatch<addon_event::dispatch_mesh>(api(), x, y, z)) return true;
  cmd_list_->dispatch_mesh(x, y, z);
  return false;
}

bool GameCommandList::DrawOrDispatchIndirect(indirect_command type, resource buffer, std::uint64_t offset,
                                             std::uint32_t draw_count, std::uint32_t stride) {
  // One event covers indirect draws and indirect dispatches alike, so callbacks have to look at
  // the type to tell them apart.
  if (Host::Get().Dispatch<addon_event::draw_or_dispatch_indirect>(api(), type, buffer, offset, draw_count, stride)) {
    return true;
  }
  cmd_list_->draw_or_dispatch_indirect(type, buffer, offset, draw_count, stride);
  return false;
}

bool GameUpdateDescriptorTables(Device& device, std::uint32_t count, const descriptor_table_update* updates) {
  // The cast hands callbacks the device as its API interface instead of the simulated class. They
  // run before the update is applied, and true leaves it unapplied.
  if (Host::Get().Dispatch<addon_event::update_descriptor_tables>(static_cast<reshade::api::device*>(&device), count,
                                                                  updates)) {
    return true;
  }
  device.update_descriptor_tables(count, updates);
  return false;
}

bool GameCopyDescriptorTables(Device& device, std::uint32_t count, const descriptor_table_copy* copies) {
  if (Host::Get().Dispatch<addon_event::copy_descriptor_tables>(static_cast<reshade::api::device*>(&device), count,
                                                                copies)) {
    return true;
  }
  // The copy appears in the device's record as a single line with the count, so three copies give
  // "copy_descriptor_tables(3)".
  device.Record("copy_descriptor_tables(" + std::to_string(count) + ")");
  return false;
}

}  // namespace brelmo::sim
