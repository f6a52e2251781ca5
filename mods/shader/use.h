// SPDX-License-Identifier: MIT
#pragma once
// Placeholder until the injection machinery lands: same signature, only keeps its attached flag.
#include <cstdint>
#include <vector>

namespace brelmo::mods::shader {

struct CustomShader {
  std::uint32_t crc32 = 0;
};
using CustomShaders = std::vector<CustomShader>;

inline std::int32_t expected_constant_buffer_space = 0;
inline std::int32_t expected_constant_buffer_index = -1;

namespace detail {
inline bool attached = false;
}

template <typename InjectData>
void Use(std::uint32_t reason, CustomShaders* /*shaders*/, InjectData* /*data*/) {
  if (reason == 1) detail::attached = true;
  if (reason == 0) detail::attached = false;
}

}  // namespace brelmo::mods::shader
