// SPDX-License-Identifier: MIT
#pragma once
// The host add-on API's version, device kinds, handles and private-data keys.
#include <cstddef>
#include <cstdint>

namespace reshade {

inline constexpr std::uint32_t API_VERSION = 18;

namespace api {

enum class device_api : std::uint32_t {
  d3d9 = 0x9000,
  d3d10 = 0xa000,
  d3d11 = 0xb000,
  d3d12 = 0xc000,
  opengl = 0x10000,
  vulkan = 0x20000,
};

// Opaque 64-bit handles of device objects; 0 is none.
#define RESHADE_DEFINE_HANDLE(name)                         \
  struct name {                                             \
    std::uint64_t handle = 0;                               \
    friend constexpr bool operator==(name, name) = default; \
  };                                                        \
  static_assert(sizeof(name) == 8)
RESHADE_DEFINE_HANDLE(sampler);
RESHADE_DEFINE_HANDLE(resource);
RESHADE_DEFINE_HANDLE(resource_view);
RESHADE_DEFINE_HANDLE(pipeline);
RESHADE_DEFINE_HANDLE(pipeline_layout);
RESHADE_DEFINE_HANDLE(descriptor_table);
RESHADE_DEFINE_HANDLE(descriptor_heap);
RESHADE_DEFINE_HANDLE(query_heap);
RESHADE_DEFINE_HANDLE(fence);
RESHADE_DEFINE_HANDLE(effect_technique);
RESHADE_DEFINE_HANDLE(effect_texture_variable);
RESHADE_DEFINE_HANDLE(effect_uniform_variable);
#undef RESHADE_DEFINE_HANDLE

// A 128-bit identifier in the Windows layout (Data1, Data2, Data3, Data4[8]). The host compares
// private-data keys as these 16 bytes in memory order, as a GUID's address would pass them.
struct guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend constexpr bool operator==(const guid&, const guid&) = default;
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
};
static_assert(sizeof(guid) == 16 && offsetof(guid, data2) == 4 && offsetof(guid, data3) == 6 &&
              offsetof(guid, data4) == 8);

}  // namespace api
}  // namespace reshade
