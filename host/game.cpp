// SPDX-License-Identifier: MIT
#include "host/game.h"

#include "host/host.h"
#include "platform/reshade/events.h"

namespace brelmo::sim {

using namespace reshade::api;
using reshade::addon_event;

namespace {
// Drives a device through its life and reports each step to the host's callbacks. Creation copies
// the caller's description, dispatches the create event, asks the device for the object, records
// its handle and dispatches the init event; destruction forgets the handle, dispatches and then
// destroys. The handle sets are shared between threads under one mutex, which is never held during
// a dispatch, so a callback may call back into the game.
bool IsShaderType(pipeline_subobject_type type) {
  const auto t = static_cast<std::uint32_t>(type);
  return (t >= 1 && t <= 6) || (t >= 20 && t <= 27);
}
}  // namespace

Game::Game(device_api api) : device_(std::make_unique<Device>(api)) {
  Host::Get().Dispatch<addon_event::init_device>(static_cast<reshade::api::device*>(device_.get()));
}

Game::~Game() {
  if (device_destroyed_) return;
  std::set<std::uint64_t> pipelines;
  std::set<std::uint64_t> layouts;
  {
    // The destroy calls below lock the same mutex and erase from these sets, so the loops run over
    // copies.
    std::lock_guard lock(mutex_);
    pipelines = pipelines_;
    layouts = layouts_;
  }
  for (std::uint64_t p : pipelines) DestroyPipeline({p});
  for (std::uint64_t l : layouts) DestroyPipelineLayout({l});
  DestroyDevice();
}

pipeline_layout Game::CreatePipelineLayout(std::uint32_t param_count, const pipeline_layout_param* params) {
  std::vector<pipeline_layout_param> copy(params, params + (params != nullptr ? param_count : 0));
  std::uint32_t count = static_cast<std::uint32_t>(copy.size());
  // The count and this pointer go to the callbacks as variables: if a callback replaces them, the
  // device and the init event use the replacement.
  pipeline_layout_param* current = copy.data();
  Host::Get().Dispatch<addon_event::create_pipeline_layout>(static_cast<reshade::api::device*>(device_.get()), count,
                                                            current);
  pipeline_layout layout = {};
  // On failure no handle is recorded and no init event follows.
  if (!device_->create_pipeline_layout(count, current, &layout)) return {};
  {
    std::lock_guard lock(mutex_);
    layouts_.insert(layout.handle);
  }
  Host::Get().Dispatch<addon_event::init_pipeline_layout>(static_cast<reshade::api::device*>(device_.get()), count,
                                                          static_cast<const pipeline_layout_param*>(current), layout);
  return layout;
}

void Game::DestroyPipelineLayout(pipeline_layout layout) {
  {
    std::lock_guard lock(mutex_);
    layouts_.erase(layout.handle);
  }
  Host::Get().Dispatch<addon_event::destroy_pipeline_layout>(static_cast<reshade::api::device*>(device_.get()), layout);
  device_->destroy_pipeline_layout(layout);
}

pipeline Game::CreatePipeline(pipeline_layout layout, std::uint32_t subobject_count,
                              const pipeline_subobject* subobjects) {
  if (subobjects == nullptr) subobject_count = 0;
  std::vector<pipeline_subobject> copy(subobjects, subobjects + subobject_count);
  std::vector<shader_desc> shaders;
  // The subobjects point into this vector. Each adds at most one entry, so the reserve rules out a
  // reallocation that would leave those pointers dangling.
  shaders.reserve(subobject_count);
  for (auto& sub : copy) {
    if (!IsShaderType(sub.type) || sub.data == nullptr) continue;
    shaders.push_back(*static_cast<const shader_desc*>(sub.data));
    sub.data = &shaders.back();
  }
  auto* dev = static_cast<reshade::api::device*>(device_.get());
  Host::Get().Dispatch<addon_event::create_pipeline>(dev, layout, subobject_count,
                                                     static_cast<const pipeline_subobject*>(copy.data()));
  pipeline result = {};
  if (!device_->create_pipeline(layout, subobject_count, copy.data(), &result)) return {};
  {
    std::lock_guard lock(mutex_);
    pipelines_.insert(result.handle);
  }
  Host::Get().Dispatch<addon_event::init_pipeline>(dev, layout, subobject_count,
                                                   static_cast<const pipeline_subobject*>(copy.data()), result);
  return result;
}

void Game::DestroyPipeline(pipeline handle) {
  {
    std::lock_guard lock(mutex_);
    pipelines_.erase(handle.handle);
  }
  // The event comes before the destruction, so callbacks still see a handle the device knows.
  Host::Get().Dispatch<addon_event::destroy_pipeline>(static_cast<reshade::api::device*>(device_.get()), handle);
  device_->destroy_pipeline(handle);
}

void Game::DestroyDevice() {
  if (device_destroyed_) return;
  // Set before the dispatch, so a nested call from a callback returns at once.
  device_destroyed_ = true;
  Host::Get().Dispatch<addon_event::destroy_device>(static_cast<reshade::api::device*>(device_.get()));
}

std::size_t Game::LivePipelineCount() const {
  std::lock_guard lock(mutex_);
  return pipelines_.size();
}

std::size_t Game::LiveLayoutCount() const {
  std::lock_guard lock(mutex_);
  return layouts_.size();
}

}  // namespace brelmo::sim
