// SPDX-License-Identifier: MIT
#pragma once
// Plays the game's side of device objects through the host's events, in the host's order:
// create_* events may change the description, the object is created from what they left, then
// init_* sees the final description. The host passes its own copies of the game's descriptions,
// so the game's arrays are never written.
// - Creation and destruction may run on several threads at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "host/device.h"
#include "platform/reshade/api.h"
#include "platform/reshade/records.h"

namespace brelmo::sim {

class Game {
 public:
  // Creates the device and fires init_device.
  explicit Game(reshade::api::device_api api = reshade::api::device_api::d3d12);
  // Destroys what is still alive (pipelines, then layouts) and the device, firing their events.
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  Device& device() { return *device_; }

  // Fires create_pipeline_layout, creates the layout from the parameters the callbacks left and
  // fires init_pipeline_layout with them. Handle 0 when the device fails.
  reshade::api::pipeline_layout CreatePipelineLayout(std::uint32_t param_count,
                                                     const reshade::api::pipeline_layout_param* params);
  reshade::api::pipeline_layout CreatePipelineLayout(const std::vector<reshade::api::pipeline_layout_param>& params) {
    return CreatePipelineLayout(static_cast<std::uint32_t>(params.size()), params.data());
  }
  // Fires destroy_pipeline_layout, then destroys the layout.
  void DestroyPipelineLayout(reshade::api::pipeline_layout layout);

  // Fires create_pipeline with the host's copy of the subobjects (shader descriptions copied),
  // creates the pipeline from what the callbacks left and fires init_pipeline with the same
  // array. Handle 0 when the device fails.
  reshade::api::pipeline CreatePipeline(reshade::api::pipeline_layout layout, std::uint32_t subobject_count,
                                        const reshade::api::pipeline_subobject* subobjects);
  reshade::api::pipeline CreatePipeline(reshade::api::pipeline_layout layout,
                                        const std::vector<reshade::api::pipeline_subobject>& subobjects) {
    return CreatePipeline(layout, static_cast<std::uint32_t>(subobjects.size()), subobjects.data());
  }
  // Fires destroy_pipeline, then destroys the pipeline.
  void DestroyPipeline(reshade::api::pipeline pipeline);

  // Fires destroy_device now, leaving the device's objects as a game that leaks them would; the
  // destructor then destroys nothing more.
  void DestroyDevice();

  std::size_t LivePipelineCount() const;
  std::size_t LiveLayoutCount() const;

 private:
  std::unique_ptr<Device> device_;
  bool device_destroyed_ = false;
  mutable std::mutex mutex_;
  std::set<std::uint64_t> pipelines_;
  std::set<std::uint64_t> layouts_;
};

}  // namespace brelmo::sim
