// SPDX-License-Identifier: MIT
#pragma once
// mods::shader: turns a mod's table of replacement shaders into running behaviour. Attaching
// starts the tracking utilities, hands the replacement code to utils::shader, widens the game's
// pipeline layouts for the constant block and pushes it at every draw with a listed shader.
// - Set expected_constant_buffer_index and _space (registry.h) before the first attach.
// - Use runs on the loader's thread only, before devices exist and after they are gone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/common/host.h"
#include "mods/shader/command_action.h"
#include "mods/shader/create_pipeline_layout.h"
#include "mods/shader/custom_shader.h"
#include "mods/shader/device_data.h"
#include "mods/shader/init_pipeline_layout.h"
#include "mods/shader/log.h"
#include "mods/shader/registry.h"
#include "mods/shader/replacement_gate.h"
#include "platform/os/entry_reason.h"
#include "platform/reshade/events.h"
#include "utils/command_action/command_action.h"
#include "utils/common/log.h"
#include "utils/descriptor_table/descriptor_table.h"
#include "utils/pipeline_layout/pipeline_layout.h"
#include "utils/shader/shader.h"
#include "utils/state/state.h"

namespace brelmo::mods::shader {

// False when some entry gates its draws (on_replace or on_inject): replacement pipelines are then
// bound at draws, not at bind_pipeline. utils::shader reads it when it attaches.
inline bool& bind_time_replacement = utils::shader::bind_time_replacement;

namespace detail {

// The handlers as the host calls them: an allocation failure stops at their boundary.
inline constexpr char ON_INIT_DEVICE[] = "mods::shader::OnInitDevice";
inline constexpr char ON_DESTROY_DEVICE[] = "mods::shader::OnDestroyDevice";
inline constexpr char ON_CREATE_PIPELINE_LAYOUT[] = "mods::shader::OnCreatePipelineLayout";
inline constexpr char ON_INIT_PIPELINE_LAYOUT[] = "mods::shader::OnInitPipelineLayout";
inline constexpr char ON_DESTROY_PIPELINE_LAYOUT[] = "mods::shader::OnDestroyPipelineLayout";
inline constexpr auto INIT_DEVICE = utils::NO_THROW<ON_INIT_DEVICE, &OnInitDevice>;
inline constexpr auto DESTROY_DEVICE = utils::NO_THROW<ON_DESTROY_DEVICE, &OnDestroyDevice>;
inline constexpr auto CREATE_PIPELINE_LAYOUT = utils::NO_THROW<ON_CREATE_PIPELINE_LAYOUT, &OnCreatePipelineLayout>;
inline constexpr auto INIT_PIPELINE_LAYOUT = utils::NO_THROW<ON_INIT_PIPELINE_LAYOUT, &OnInitPipelineLayout>;
inline constexpr auto DESTROY_PIPELINE_LAYOUT = utils::NO_THROW<ON_DESTROY_PIPELINE_LAYOUT, &OnDestroyPipelineLayout>;

inline utils::command_action::CommandActionSubscription MakeSubscription(const CustomShader& entry) {
  using namespace utils::command_action;
  CommandActionSubscription subscription = {};
  subscription.kinds = ALL_KINDS;
  if (OnlyPushes(entry)) {
    subscription.on_draw = &OnPushingHandler<DrawArgs, KIND_DRAW>;
    subscription.on_draw_indexed = &OnPushingHandler<DrawIndexedArgs, KIND_DRAW_INDEXED>;
    subscription.on_dispatch = &OnPushingHandler<DispatchArgs, KIND_DISPATCH>;
    subscription.on_draw_or_dispatch_indirect = &OnPushingHandler<IndirectArgs, KIND_DRAW_OR_DISPATCH_INDIRECT>;
    subscription.on_dispatch_mesh = &OnPushingHandler<DispatchArgs, KIND_DISPATCH_MESH>;
  } else {
    subscription.on_draw = &OnCommandActionHandler<DrawArgs, KIND_DRAW>;
    subscription.on_draw_indexed = &OnCommandActionHandler<DrawIndexedArgs, KIND_DRAW_INDEXED>;
    subscription.on_dispatch = &OnCommandActionHandler<DispatchArgs, KIND_DISPATCH>;
    subscription.on_draw_or_dispatch_indirect = &OnCommandActionHandler<IndirectArgs, KIND_DRAW_OR_DISPATCH_INDIRECT>;
    subscription.on_dispatch_mesh = &OnCommandActionHandler<DispatchArgs, KIND_DISPATCH_MESH>;
  }
  subscription.owner = &owner_tag;
  subscription.user_data = reinterpret_cast<std::uintptr_t>(&entry);
  return subscription;
}

inline void RegisterReplacementCode() {
  for (const auto& [hash, entry] : custom_shader_registry) {
    const bool compile_time = !entry.on_replace && entry.index == -1;
    for (const auto& [api, code] : entry.code_by_device) {
      utils::shader::runtime_replacements_by_api[api][entry.crc32] = code;
      if (compile_time) utils::shader::compile_time_replacements_by_api[api][entry.crc32] = code;
    }
    if (!entry.code.empty()) {
      utils::shader::runtime_replacements[entry.crc32] = entry.code;
      if (compile_time) utils::shader::compile_time_replacements[entry.crc32] = entry.code;
    }
  }
}

inline void Attach(const std::vector<CustomShader>& list, const void* injection, std::uint32_t injection_size) {
  using reshade::addon_event;
  attached = true;
  utils::cross_addon::OpenPrivateDataLock();
  log::Message(log::LogLevel::info, "mods::shader attached.");
  host::RegisterEvent<addon_event::init_device>(INIT_DEVICE);
  host::RegisterEvent<addon_event::destroy_device>(DESTROY_DEVICE);

  custom_shader_registry.clear();
  installed_buffer_ranges.clear();
  for (const CustomShader& entry : list) custom_shader_registry.try_emplace(entry.crc32, entry);
  RegisterReplacementCode();
  for (const auto& [hash, entry] : custom_shader_registry) {
    if (entry.crc32 != 0) utils::command_action::Subscribe(entry.crc32, MakeSubscription(entry));
  }
  utils::command_action::SetOwnHandlers<OwnCommandHandlers>();
  utils::command_action::Use(os::PROCESS_ATTACH);
  log::Write(log::LogLevel::info, "mods::shader", "Attached Custom Shaders: ", custom_shader_registry.size(), " from ",
             log::Address(&list), " to ", log::Address(&custom_shader_registry));

  if (injection == nullptr) {
    // Injection is off: nothing may push a block an earlier attach left behind.
    shader_injection = nullptr;
    shader_injection_size = 0;
    utils::shader::replacement_gate = nullptr;
    return;
  }
  shader_injection_size = injection_size;
  shader_injection = injection;
  utils::shader::replacement_gate = &CanReplaceShader;
  host::RegisterEvent<addon_event::create_pipeline_layout>(CREATE_PIPELINE_LAYOUT);
  host::RegisterEvent<addon_event::init_pipeline_layout>(INIT_PIPELINE_LAYOUT);
  host::RegisterEvent<addon_event::destroy_pipeline_layout>(DESTROY_PIPELINE_LAYOUT);
  log::Write(log::LogLevel::info, "mods::shader", "Attached Injections: ", shader_injection_size, " at ",
             log::Address(shader_injection));
}

inline void Detach() {
  using reshade::addon_event;
  attached = false;
  host::UnregisterEvent<addon_event::init_device>(INIT_DEVICE);
  host::UnregisterEvent<addon_event::destroy_device>(DESTROY_DEVICE);
  utils::shader::replacement_gate = nullptr;
  utils::command_action::RemoveSubscriptions(&owner_tag);
  utils::command_action::Use(os::PROCESS_DETACH);
  utils::state::Use(os::PROCESS_DETACH);
  host::UnregisterEvent<addon_event::create_pipeline_layout>(CREATE_PIPELINE_LAYOUT);
  host::UnregisterEvent<addon_event::init_pipeline_layout>(INIT_PIPELINE_LAYOUT);
  host::UnregisterEvent<addon_event::destroy_pipeline_layout>(DESTROY_PIPELINE_LAYOUT);
  // Last: the handlers above read the data until their unregistration returns.
  ReleaseAllDeviceData();
}

inline void AttachOrDetach(std::uint32_t reason, const std::vector<CustomShader>& list, const void* injection,
                           std::uint32_t injection_size) {
  if (reason == os::PROCESS_ATTACH) {
    any_indexed = false;
    bind_time_replacement = true;
    for (const CustomShader& entry : list) {
      if (entry.index != -1) any_indexed = true;
      if (entry.on_replace || entry.on_inject) bind_time_replacement = false;
    }
    utils::state::track_pipelines = true;
    utils::state::Use(os::PROCESS_ATTACH);
  }
  // The utilities act on attach and detach only, and guard repeated attaches themselves.
  utils::shader::Use(reason);
  utils::pipeline_layout::Use(reason);
  utils::descriptor_table::Use(reason);
  if (reason == os::PROCESS_ATTACH && !attached) {
    Attach(list, injection, injection_size);
  } else if (reason == os::PROCESS_DETACH && attached) {
    Detach();
  }
}

inline void Use(std::uint32_t reason, const CustomShaders* shaders, const void* injection,
                std::uint32_t injection_size) {
  // Only an attach reads the table: a thread notification or a detach allocates nothing, so
  // none can fail for want of memory.
  std::vector<CustomShader> list;
  if (reason == os::PROCESS_ATTACH && !attached && shaders != nullptr) {
    list.reserve(shaders->size());
    for (const auto& [hash, entry] : *shaders) list.push_back(entry);
  }
  AttachOrDetach(reason, list, injection, injection_size);
}

}  // namespace detail

// The loader's reason (os::PROCESS_ATTACH, os::PROCESS_DETACH, others ignored), the mod's table and
// its constant block (null: no injection). The table is copied; nothing reads it afterwards.
template <typename InjectData>
void Use(std::uint32_t reason, const CustomShaders* shaders, const InjectData* injection) {
  static_assert(sizeof(InjectData) % sizeof(std::uint32_t) == 0, "the block is a whole number of 32-bit values");
  detail::Use(reason, shaders, injection,
              injection == nullptr ? 0 : static_cast<std::uint32_t>(sizeof(InjectData) / sizeof(std::uint32_t)));
}
inline void Use(std::uint32_t reason, const CustomShaders* shaders, std::nullptr_t) {
  detail::Use(reason, shaders, nullptr, 0);
}

}  // namespace brelmo::mods::shader
