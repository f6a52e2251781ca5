// SPDX-License-Identifier: MIT
#pragma once
// The stand-in game: creates its layouts, pipelines and resources on the simulated host's Vulkan
// device through the host's calls (so add-ons see every event a real host fires), and renders
// its frame in three passes: tone map (one curve or two), effect-layer blend, HDR output.
// - Load add-ons before creating the device: they attach their device data at `init_device` and
//   rewrite layouts and pipelines as the game creates them, in the constructor.
// - The game's pixel shaders carry the entry point "main", as the host expects on Vulkan.
#include <cstdint>
#include <memory>

#include "host/vulkan/host_calls.h"
#include "standin_game/frame_constants.h"
#include "standin_game/scene.h"

namespace brelmo::standin_game {

struct GameOptions {
  std::uint32_t width = 320;
  std::uint32_t height = 180;
  // Tone-mapped pictures (alpha holds exposed luminance, so a float format).
  reshade::api::format picture_format = reshade::api::format::r16g16b16a16_float;
  // The output pass's two targets.
  reshade::api::format output_format = reshade::api::format::r32g32b32a32_float;
  bool user_interface = true;
};

// Pipeline layouts of the game on Vulkan, all in set 0 (parameter 0):
// - tone map: a descriptor table of t0, t1, b3, b12;
// - overlay blend: a descriptor table of t0, t1, s0, s1, b3;
// - HDR output: push descriptors of t0 to t2, s1, b3, b12.
class StandinGame {
 public:
  // Throws sim::vk::VulkanError when the device refuses one of the game's objects.
  StandinGame(sim::vk::VulkanDevice& device, const GameOptions& options = {});
  ~StandinGame();
  StandinGame(const StandinGame&) = delete;
  StandinGame& operator=(const StandinGame&) = delete;

  // Records the frame on the game's command list and executes it; the GPU is idle on return.
  void RenderFrame(const FrameConstants& constants);

  sim::vk::TextureData ReadToneMapped() { return device_.ReadTexture(tone_mapped_); }
  sim::vk::TextureData ReadBlended() { return device_.ReadTexture(blended_); }
  // PQ-encoded BT.2020 (first target) and the SDR composite (second target).
  sim::vk::TextureData ReadHdrOutput() { return device_.ReadTexture(hdr_output_); }
  sim::vk::TextureData ReadSdrOutput() { return device_.ReadTexture(sdr_output_); }

  const Scene& scene() const { return scene_; }
  const GameOptions& options() const { return options_; }
  sim::vk::VulkanCommandList& command_list() { return *cmd_list_; }

  struct Pass {
    reshade::api::pipeline_layout layout;
    reshade::api::pipeline pipeline;
  };
  const Pass& tone_map_one_curve() const { return tone_map_one_; }
  const Pass& tone_map_two_curves() const { return tone_map_two_; }
  const Pass& overlay_blend() const { return overlay_; }
  const Pass& hdr_output() const { return output_; }

 private:
  reshade::api::resource Texture(const Layer& layer);
  reshade::api::resource Target(reshade::api::format format);
  reshade::api::resource Buffer(std::size_t bytes);
  reshade::api::resource_view View(reshade::api::resource texture);
  void Write(reshade::api::resource buffer, const void* data, std::size_t bytes);
  void BeginPass(reshade::api::resource_view target0, reshade::api::resource_view target1 = {});

  sim::vk::VulkanDevice& device_;
  GameOptions options_;
  Scene scene_;
  std::unique_ptr<sim::vk::VulkanCommandList> cmd_list_;

  reshade::api::pipeline_layout tone_map_layout_{}, overlay_layout_{}, output_layout_{};
  Pass tone_map_one_{}, tone_map_two_{}, overlay_{}, output_{};

  reshade::api::resource scene_colour_{}, adapted_{}, user_interface_{}, effect_{}, rectangle_{};
  reshade::api::resource tone_mapped_{}, blended_{}, hdr_output_{}, sdr_output_{};
  reshade::api::resource tone_map_consts_{}, overlay_consts_{}, output_consts_{}, shared_consts_{};
  std::vector<reshade::api::resource> resources_;
  std::vector<reshade::api::resource_view> views_;
  reshade::api::resource_view scene_view_{}, adapted_view_{}, ui_view_{}, effect_view_{}, rectangle_view_{};
  reshade::api::resource_view tone_mapped_view_{}, blended_view_{}, hdr_view_{}, sdr_view_{};
  reshade::api::sampler linear_sampler_{}, point_sampler_{};
  reshade::api::descriptor_table tone_map_table_{}, overlay_table_{};
};

}  // namespace brelmo::standin_game
