// SPDX-License-Identifier: MIT
#pragma once
// utils::shader: swaps replacement code for game shaders, recognised by the CRC-32 of their
// bytecode, into pipelines at creation (compile-time) or into a second pipeline bound in the
// game's place (runtime).
// - Set the options and fill the replacement lists of store.h while attaching, before devices
//   exist; the lists are registered on each device at its init_device.
#include <cstdint>

#include "utils/common/host.h"
#include "platform/os/entry_reason.h"
#include "platform/reshade/events.h"
#include "utils/common/log.h"
#include "utils/pipeline/pipeline.h"
#include "utils/pipeline_layout/pipeline_layout.h"
#include "utils/common/crc32.h"
#include "utils/shader/device_replacements.h"
#include "utils/shader/runtime_replacement.h"
#include "utils/shader/store.h"
#include "utils/state/state.h"

namespace brelmo::utils::shader {

// 1 attaches, 0 detaches, anything else is ignored.
void Use(std::uint32_t reason);

// ---------------------------------------------------------------------------------------------

namespace detail {

// Reads this module's own options, so it can be asked before the store is open. What other add-ons
// want shows only in the merged store bytes, which Use checks separately.
inline bool ModuleClones() { return suspend_replacement || clone_pipelines || track_pipelines_by_shader; }

// Can run twice in one attach, once for this module's options and once for the merged ones, so
// both switches must tolerate being set again.
inline void EnablePipelineClones() {
  pipeline::EnableCloneSubobjects();
  pipeline::EnableRetainDestroyedClones();
}

// Each byte moves in one direction only, so the result doesn't depend on the order in which
// add-ons attach. If one add-on clears use_compile_time, the byte goes from 1 to 0, and a later
// add-on with the default true leaves it at 0. Suspending also turns tracking on, even when the
// module's own tracking option is false.
inline void MergeOptions(Store& store) {
  if (!use_compile_time) store.use_compile_time = 0;
  if (!bind_time_replacement) store.bind_time_replacement = 0;
  if (suspend_replacement) store.suspend_replacement = 1;
  if (clone_pipelines) store.clone_pipelines = 1;
  if (track_pipelines_by_shader || suspend_replacement) store.track_pipelines_by_shader = 1;
}

// This module's bind replacer and State's bind listener, called directly by the bind handler.
struct OwnBindFunctions {
  static constexpr bool NAMES_REPLACER = true;
  static constexpr bool NAMES_LISTENER = true;
  // The same function that Use registers as bind replacer; keep the two in step.
  static constexpr pipeline::BindPipelineReplacer replacer = &OnBindPipeline;
  static constexpr pipeline::BindPipelineCallback listener = &state::OnBindPipeline;
  [[gnu::always_inline]] static std::optional<reshade::api::pipeline> Replace(reshade::api::command_list*,
                                                                              reshade::api::pipeline_stage stages,
                                                                              reshade::api::pipeline pipeline,
                                                                              std::uint8_t kind,
                                                                              const PipelineDetails* details) {
    // The command list is dropped here: the choice of replacement depends on the stages, pipeline,
    // kind and details alone.
    return ReplaceAtBind(stages, pipeline, kind, details);
  }
  [[gnu::always_inline]] static void Listen(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                            reshade::api::pipeline pipeline, std::uint8_t kind,
                                            utils::detail::ThreadBlock* thread_block) {
    // Hands on the thread block the caller already holds, which the plain listener signature above
    // is not shown to need.
    state::detail::BindPipelineInThread(cmd_list, stages, pipeline, kind, thread_block);
  }
};

}  // namespace detail

// Options are merged once per attach, so a change made afterwards does not reach the store through
// this call.
inline void Use(std::uint32_t reason) {
  using reshade::addon_event;
  auto& registry = detail::registry;
  if (reason == os::PROCESS_ATTACH) {
    pipeline::EnableComputeShaderHashes();
    // The store is not open yet, so only this module's wishes can count at this point.
    if (detail::ModuleClones()) detail::EnablePipelineClones();
    pipeline::Use(os::PROCESS_ATTACH);
    pipeline_layout::Use(os::PROCESS_ATTACH);
    // Set ahead of the attach call below, so that State already sees it there.
    state::track_pipelines = true;
    state::Use(os::PROCESS_ATTACH);

    registry.AttachInstance();
    detail::code_pool.OpenRegistry();  // here, not on the game's first init_device
    Store* store = registry.store();
    // With a null store no replacement callbacks are added, yet the module still becomes attached
    // and listens for init_device.
    if (store != nullptr) {
      // Must come before the tests below, which read the merged bytes rather than this module's
      // options.
      detail::MergeOptions(*store);
      if (registry.header() != nullptr) cross_addon::SyncRegistrations(registry.header());
      if (store->suspend_replacement != 0 || store->clone_pipelines != 0 || store->track_pipelines_by_shader != 0) {
        detail::EnablePipelineClones();
      }
      registry.SetHandler<addon_event::destroy_device>(&OnDestroyDevice, true);
      // The flag adds the callback when true and removes it when false. With use_compile_time at 1
      // but suspend_replacement set to 1 by any add-on, it is false.
      pipeline::AddCreatePipelineCallback(&OnCreatePipeline,
                                          store->use_compile_time == 1 && store->suspend_replacement == 0);
      pipeline::AddInitPipelineCallback(&OnInitPipeline, true);
      if (store->bind_time_replacement == 1) pipeline::AddBindPipelineReplacer(&OnBindPipeline, true);
      pipeline::SetBindHandlerBody(&pipeline::OnBindPipelineWith<detail::OwnBindFunctions>);
      pipeline::AddDestroyPipelineCallback(&OnDestroyPipeline, true);
    }
    // Keeps a repeated attach from registering init_device twice.
    if (!detail::attached) {
      detail::attached = true;
      log::Message(log::LogLevel::info, "utils::shader attached.");
      // Registered with the host directly, not through the shared registry, since each module has
      // its own lists to put into the shared maps.
      host::RegisterEvent<addon_event::init_device>(&OnInitDevice);
    }
  } else if (reason == os::PROCESS_DETACH) {
    registry.WithdrawHandler<addon_event::destroy_device>(&OnDestroyDevice);
    // Removal is unconditional, whichever callbacks the merged options let in at attach.
    pipeline::AddCreatePipelineCallback(&OnCreatePipeline, false);
    pipeline::AddInitPipelineCallback(&OnInitPipeline, false);
    pipeline::AddBindPipelineReplacer(&OnBindPipeline, false);
    pipeline::AddDestroyPipelineCallback(&OnDestroyPipeline, false);
    registry.DetachInstance();
    // Utilities detach in the reverse of their attach order, after this module's callbacks are
    // withdrawn.
    state::Use(os::PROCESS_DETACH);
    pipeline_layout::Use(os::PROCESS_DETACH);
    pipeline::Use(os::PROCESS_DETACH);
    // A detach without an earlier attach has no init_device registration to undo.
    if (detail::attached) {
      detail::attached = false;
      host::UnregisterEvent<addon_event::init_device>(&OnInitDevice);
    }
  }
}

}  // namespace brelmo::utils::shader
