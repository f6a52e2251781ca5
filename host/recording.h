// SPDX-License-Identifier: MIT
#pragma once
// Plays the game's recording on one command list in the host's order: a bind or push is
// recorded first and its event fires after it; a draw or dispatch fires its event first and the
// game's own command is recorded only when no callback returned true. Also the game's
// descriptor updates and copies on a device.
// - One thread records a command list at a time, as in a game.
#include <cstdint>
#include <memory>

#include "host/device.h"
#include "platform/reshade/api.h"
#include "platform/reshade/records.h"

namespace brelmo::sim {

class GameCommandList {
 public:
  // Creates the command list on `device` and fires init_command_list.
  explicit GameCommandList(Device& device);
  // Fires destroy_command_list.
  ~GameCommandList();
  GameCommandList(const GameCommandList&) = delete;
  GameCommandList& operator=(const GameCommandList&) = delete;

  CommandList& cmd() { return *cmd_list_; }
  reshade::api::command_list* api() { return cmd_list_.get(); }

  void Reset();  // fires reset_command_list

  void BindPipeline(reshade::api::pipeline_stage stages, reshade::api::pipeline pipeline);
  void BindPipelineStates(std::uint32_t count, const reshade::api::dynamic_state* states, const std::uint32_t* values);
  void BindViewports(std::uint32_t first, std::uint32_t count, const reshade::api::viewport* viewports);
  void BindScissorRects(std::uint32_t first, std::uint32_t count, const reshade::api::rect* rects);
  void BindRenderTargetsAndDepthStencil(std::uint32_t count, const reshade::api::resource_view* rtvs,
                                        reshade::api::resource_view dsv);
  void BeginRenderPass(std::uint32_t count, const reshade::api::render_pass_render_target_desc* rts,
                       const reshade::api::render_pass_depth_stencil_desc* ds);
  void EndRenderPass();
  void BindVertexBuffers(std::uint32_t first, std::uint32_t count, const reshade::api::resource* buffers,
                         const std::uint64_t* offsets, const std::uint32_t* strides);
  void BindIndexBuffer(reshade::api::resource buffer, std::uint64_t offset, std::uint32_t index_size);
  void PushConstants(reshade::api::shader_stage stages, reshade::api::pipeline_layout layout, std::uint32_t param,
                     std::uint32_t first, std::uint32_t count, const void* values);
  void PushDescriptors(reshade::api::shader_stage stages, reshade::api::pipeline_layout layout, std::uint32_t param,
                       const reshade::api::descriptor_table_update& update);
  void BindDescriptorTables(reshade::api::shader_stage stages, reshade::api::pipeline_layout layout,
                            std::uint32_t first, std::uint32_t count, const reshade::api::descriptor_table* tables);

  // Each returns true when a callback made the host drop the game's own command.
  bool Draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
            std::uint32_t first_instance);
  bool DrawIndexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                   std::int32_t vertex_offset, std::uint32_t first_instance);
  bool Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z);
  bool DispatchMesh(std::uint32_t x, std::uint32_t y, std::uint32_t z);
  bool DrawOrDispatchIndirect(reshade::api::indirect_command type, reshade::api::resource buffer, std::uint64_t offset,
                              std::uint32_t draw_count, std::uint32_t stride);

 private:
  std::unique_ptr<CommandList> cmd_list_;
};

// Fire update_descriptor_tables / copy_descriptor_tables, then carry out the game's call unless
// a callback returned true; true when it was dropped.
bool GameUpdateDescriptorTables(Device& device, std::uint32_t count,
                                const reshade::api::descriptor_table_update* updates);
bool GameCopyDescriptorTables(Device& device, std::uint32_t count, const reshade::api::descriptor_table_copy* copies);

}  // namespace brelmo::sim
