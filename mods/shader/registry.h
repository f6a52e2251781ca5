// SPDX-License-Identifier: MIT
#pragma once
// The module settings a mod sets before attaching, and the state attach leaves behind.
// - Written only by the attach and detach routine on the loader's thread, before any device
//   exists and after the last one is gone; render threads read it without locks.
#include <parallel_hashmap/phmap.h>

#include <cstdint>
#include <memory>

#include "mods/shader/custom_shader.h"

namespace brelmo::mods::shader {

// Register (b13 style) of the constant block on Direct3D 9, 11 and 12; -1: the first free one.
inline std::int32_t expected_constant_buffer_index = -1;
// Register space of the constant block on Direct3D 12 and Vulkan.
inline std::int32_t expected_constant_buffer_space = 0;

// The mod's constant block and its length in 32-bit values; null and 0 while injection is off.
inline const void* shader_injection = nullptr;
inline std::uint32_t shader_injection_size = 0;

// Node storage: command-action subscriptions point at the entries, which must not move.
using CustomShaderRegistry =
    phmap::parallel_node_hash_map<std::uint32_t, CustomShader, phmap::priv::hash_default_hash<std::uint32_t>,
                                  phmap::priv::hash_default_eq<std::uint32_t>,
                                  std::allocator<std::pair<const std::uint32_t, CustomShader>>, 4, phmap::NullMutex>;
inline CustomShaderRegistry custom_shader_registry;

// True when some entry is kept out of compile-time replacement by its index.
inline bool any_indexed = false;

namespace detail {
inline bool attached = false;
// Its address tags this module's command-action subscriptions.
inline const std::uint32_t owner_tag = 0;
}  // namespace detail

}  // namespace brelmo::mods::shader
