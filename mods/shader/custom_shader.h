// SPDX-License-Identifier: MIT
#pragma once
// What a mod says about one replacement shader, and the extra resources its program reads.
// - Both are value types: the registry keeps its own copies, each owning its callables.
// - An empty callable counts as "not set": the draw goes on as if it had said yes (or 0).
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/reshade/device.h"
#include "platform/reshade/records.h"

namespace brelmo::mods::shader {

// Read-only bytes of a replacement program, kept where the mod keeps them.
using CodeSpan = std::span<const std::uint8_t>;

struct ViewBinding {
  std::uint32_t type = 0;  // a descriptor_type value; 6 (constant buffer) takes the constants path
  std::uint32_t slot = 0;  // register number
  std::uint32_t space = 0;
  std::function<reshade::api::resource_view(reshade::api::command_list*)> on_get_view;
  // The initial content of a constant buffer. Asked once with a null command list when a device
  // is initialised, and with the recording command list at draws.
  std::function<std::span<const std::uint32_t>(reshade::api::command_list*)> on_get_constants;
  // Filled in at device initialisation when empty and on_get_constants is set.
  std::function<reshade::api::buffer_range(reshade::api::command_list*)> on_get_buffer_range;
};

struct CustomShader {
  std::uint32_t crc32 = 0;                                      // of the game shader this entry replaces
  CodeSpan code;                                                // used on every graphics API
  std::int32_t index = -1;                                      // not -1: never swapped in at pipeline creation
  std::function<bool(reshade::api::command_list*)> on_replace;  // false: the draw stays the game's
  std::function<bool(reshade::api::command_list*)> on_inject;   // false: no constant push
  std::function<bool(reshade::api::command_list*)> on_draw;     // false: the draw is skipped
  std::function<void(reshade::api::command_list*)> on_drawn;    // after the draw was recorded
  std::unordered_map<std::uint32_t, CodeSpan> code_by_device;   // device_api value -> code
  std::vector<ViewBinding> view_bindings;
  // Non-zero: bound instead of the replacement pipeline.
  std::function<std::uint64_t(reshade::api::command_list*)> on_resolve_pipeline;
};

// A mod's table: the game shader's CRC-32 -> its entry.
using CustomShaders = std::unordered_map<std::uint32_t, CustomShader>;

}  // namespace brelmo::mods::shader
