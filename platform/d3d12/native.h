// SPDX-License-Identifier: MIT
#pragma once
// The native Direct3D 12 calls the framework makes on what a command list's get_native() returns
// (an ID3D12GraphicsCommandList). Called through the interface's function table by slot, so the
// same code runs against the system's interface and against a stand-in on any build.
#include <cstddef>
#include <cstdint>

namespace brelmo::d3d12 {

// Position in ID3D12GraphicsCommandList's function table (IUnknown, ID3D12Object,
// ID3D12DeviceChild and ID3D12CommandList methods come first).
inline constexpr std::size_t SET_GRAPHICS_ROOT_UNORDERED_ACCESS_VIEW_SLOT = 42;

// x64 COM methods take the interface pointer as their first argument.
using SetGraphicsRootUnorderedAccessViewFn = void (*)(void* self, std::uint32_t root_parameter_index,
                                                      std::uint64_t buffer_location);

inline void SetGraphicsRootUnorderedAccessView(std::uint64_t native_command_list, std::uint32_t root_parameter_index,
                                               std::uint64_t buffer_location) {
  void* self = reinterpret_cast<void*>(static_cast<std::uintptr_t>(native_command_list));
  if (self == nullptr) return;
  void* const* table = *static_cast<void* const* const*>(self);
  reinterpret_cast<SetGraphicsRootUnorderedAccessViewFn>(table[SET_GRAPHICS_ROOT_UNORDERED_ACCESS_VIEW_SLOT])(
      self, root_parameter_index, buffer_location);
}

}  // namespace brelmo::d3d12
