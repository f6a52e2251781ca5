// SPDX-License-Identifier: MIT
#pragma once
// census::Use: attaches the tracking the census reads (pipelines with their shader hashes, the
// command-list state, command actions) and its creation listeners, and detaches them again.
// - Use runs on the loader's thread only. The draw path sees nothing of the census until its
//   page opens (draws.h).
#include <cstdint>

#include "census/creation.h"
#include "census/draws.h"
#include "census/hide.h"
#include "census/model.h"
#include "platform/os/entry_reason.h"
#include "utils/command_action/command_action.h"
#include "utils/common/log.h"
#include "utils/pipeline/pipeline.h"
#include "utils/shader/store.h"

namespace brelmo::census {

namespace detail {
inline bool attached = false;

inline void Attach() {
  attached = true;
  utils::pipeline::EnableComputeShaderHashes();
  utils::pipeline::Use(os::PROCESS_ATTACH);
  utils::shader::OpenStore();  // read only: what the other add-ons replace
  // The page subscribes at run time: the events must be delivered from then on.
  utils::command_action::later_kinds = utils::command_action::ALL_KINDS;
  utils::command_action::Use(os::PROCESS_ATTACH);
  utils::pipeline::AddCreatePipelineCallback(&OnCreatePipeline, true);
  utils::pipeline::AddInitPipelineCallback(&OnInitPipeline, true);
  utils::pipeline::AddDestroyPipelineCallback(&OnDestroyPipeline, true);
  utils::log::Message(utils::log::LogLevel::info, "census attached.");
}

inline void Detach() {
  attached = false;
  ShowAll();
  KeepSubscription(false);
  TheCensus().counting.store(false);
  utils::pipeline::AddCreatePipelineCallback(&OnCreatePipeline, false);
  utils::pipeline::AddInitPipelineCallback(&OnInitPipeline, false);
  utils::pipeline::AddDestroyPipelineCallback(&OnDestroyPipeline, false);
  utils::command_action::Use(os::PROCESS_DETACH);
  utils::pipeline::Use(os::PROCESS_DETACH);
}
}  // namespace detail

// 1 attaches, 0 detaches (only when attached), anything else is ignored.
inline void Use(std::uint32_t reason) {
  if (reason == os::PROCESS_ATTACH && !detail::attached) {
    detail::Attach();
  } else if (reason == os::PROCESS_DETACH && detail::attached) {
    detail::Detach();
  }
}

}  // namespace brelmo::census
