// SPDX-License-Identifier: MIT
#pragma once
// Deep copies of a pipeline description, kept past the game's create call so that a replacement
// pipeline can be built from it later.
// - Every block a clone owns is on the process heap: a clone in a shared record may be freed by
//   whichever add-on's handler retires the record.
// - Subobjects of types outside 1..33 keep the game's data pointer and own nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "platform/reshade/records.h"
#include "utils/cross_addon/process_heap_allocator.h"
#include "utils/shader/store.h"

namespace brelmo::utils::shader {

using SubobjectClone = std::vector<reshade::api::pipeline_subobject,
                                   cross_addon::ProcessHeapAllocator<reshade::api::pipeline_subobject>>;

inline constexpr std::size_t BLEND_STATE_SIZE = 268;
inline constexpr std::size_t RASTERIZER_STATE_SIZE = 32;
inline constexpr std::size_t DEPTH_STENCIL_STATE_SIZE = 48;
inline constexpr std::size_t LIBRARY_ENTRY_SIZE = 16;
inline constexpr std::size_t VALUE_SIZE = 4;
inline constexpr char VULKAN_ENTRY_POINT[] = "main";

inline bool IsClonedShaderType(std::uint32_t type) { return (type >= 1 && type <= 6) || (type >= 20 && type <= 27); }
inline bool IsOwnedType(std::uint32_t type) { return type >= 1 && type <= 33; }

namespace detail {

inline void* HeapCopy(const void* source, std::size_t size) {
  if (source == nullptr || size == 0) return nullptr;
  void* copy = os::HeapAlloc(size, false);
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, source, size);
  return copy;
}

inline char* HeapCopyText(const char* text) {
  if (text == nullptr) return nullptr;
  return static_cast<char*>(HeapCopy(text, std::strlen(text) + 1));
}

inline void HeapRelease(const void* p) {
  if (p != nullptr) os::HeapFree(const_cast<void*>(p));
}

// Size of the data block of a subobject of an owned type other than the shaders and the input
// layout; 0 for none.
inline std::size_t PlainDataSize(std::uint32_t type, std::uint32_t count) {
  switch (type) {
    case 9: return BLEND_STATE_SIZE * count;
    case 10: return RASTERIZER_STATE_SIZE * count;
    case 11: return DEPTH_STENCIL_STATE_SIZE * count;
    case 28:
    case 29: return LIBRARY_ENTRY_SIZE * count;
    case 8:
    case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
    case 30: case 31: case 32: case 33: return VALUE_SIZE * count;
    default: return 0;
  }
}

inline void FreeShaderCopy(reshade::api::shader_desc& desc) {
  HeapRelease(desc.entry_point);
  HeapRelease(desc.code);
  HeapRelease(desc.spec_constant_ids);
  HeapRelease(desc.spec_constant_values);
  desc.entry_point = nullptr;
  desc.code = nullptr;
  desc.spec_constant_ids = nullptr;
  desc.spec_constant_values = nullptr;
}

inline void FreeSubobjectData(reshade::api::pipeline_subobject& subobject) {
  const auto type = static_cast<std::uint32_t>(subobject.type);
  if (!IsOwnedType(type) || subobject.data == nullptr) return;
  if (IsClonedShaderType(type)) {
    FreeShaderCopy(*static_cast<reshade::api::shader_desc*>(subobject.data));
  } else if (type == 7) {
    auto* elements = static_cast<reshade::api::input_element*>(subobject.data);
    for (std::uint32_t i = 0; i < subobject.count; ++i) HeapRelease(elements[i].semantic);
  }
  HeapRelease(subobject.data);
  subobject.data = nullptr;
}

inline void CopySubobjectData(reshade::api::pipeline_subobject& subobject) {
  using namespace reshade::api;
  const auto type = static_cast<std::uint32_t>(subobject.type);
  const void* source = subobject.data;
  if (!IsOwnedType(type)) return;
  subobject.data = nullptr;
  if (source == nullptr) return;
  if (IsClonedShaderType(type)) {
    auto* desc = static_cast<shader_desc*>(HeapCopy(source, sizeof(shader_desc)));
    desc->entry_point = nullptr;
    desc->code = nullptr;
    desc->spec_constant_ids = nullptr;
    desc->spec_constant_values = nullptr;
    subobject.data = desc;
    const auto& in = *static_cast<const shader_desc*>(source);
    if (in.entry_point != nullptr && in.entry_point[0] != '\0') desc->entry_point = HeapCopyText(in.entry_point);
    if (in.code_size != 0 && in.code != nullptr) {
      desc->code = HeapCopy(in.code, in.code_size);
    } else {
      desc->code_size = 0;
    }
    // The game's specialisation arrays die with its create call; a later build reads them.
    if (in.spec_constants != 0) {
      const std::size_t bytes = sizeof(std::uint32_t) * in.spec_constants;
      desc->spec_constant_ids = static_cast<const std::uint32_t*>(HeapCopy(in.spec_constant_ids, bytes));
      desc->spec_constant_values = static_cast<const std::uint32_t*>(HeapCopy(in.spec_constant_values, bytes));
    }
    return;
  }
  if (type == 7) {
    auto* elements = static_cast<input_element*>(HeapCopy(source, sizeof(input_element) * subobject.count));
    if (elements == nullptr) return;
    for (std::uint32_t i = 0; i < subobject.count; ++i) elements[i].semantic = nullptr;
    subobject.data = elements;
    const auto* in = static_cast<const input_element*>(source);
    for (std::uint32_t i = 0; i < subobject.count; ++i) elements[i].semantic = HeapCopyText(in[i].semantic);
    return;
  }
  subobject.data = HeapCopy(source, PlainDataSize(type, subobject.count));
}

}  // namespace detail

// Releases what a clone owns and empties it.
inline void FreeSubobjectClone(SubobjectClone& clone) noexcept {
  for (reshade::api::pipeline_subobject& subobject : clone) detail::FreeSubobjectData(subobject);
  clone.clear();
}

// A deep copy of `count` subobjects. Throws std::bad_alloc; nothing is leaked when it does.
inline SubobjectClone CloneSubobjects(const reshade::api::pipeline_subobject* subobjects, std::uint32_t count) {
  SubobjectClone clone;
  if (subobjects == nullptr || count == 0) return clone;
  clone.assign(subobjects, subobjects + count);
  std::uint32_t copied = 0;
  try {
    for (; copied < count; ++copied) detail::CopySubobjectData(clone[copied]);
  } catch (...) {
    // The failing subobject freed nothing it had not finished; later ones still hold the game's
    // pointers and must not be freed.
    for (std::uint32_t i = copied + 1; i < count; ++i) clone[i].data = nullptr;
    FreeSubobjectClone(clone);
    throw;
  }
  return clone;
}

inline SubobjectClone CloneSubobjects(const SubobjectClone& source) {
  return CloneSubobjects(source.data(), static_cast<std::uint32_t>(source.size()));
}

// Puts replacement code into a cloned shader description; on Vulkan the entry point becomes
// "main", elsewhere none.
inline void SetShaderCode(reshade::api::shader_desc& desc, CodeSpan code, reshade::api::device_api api) {
  detail::HeapRelease(desc.entry_point);
  desc.entry_point = nullptr;
  if (api == reshade::api::device_api::vulkan) desc.entry_point = detail::HeapCopyText(VULKAN_ENTRY_POINT);
  detail::HeapRelease(desc.code);
  desc.code = nullptr;
  desc.code_size = 0;
  if (!code.empty()) {
    desc.code = detail::HeapCopy(code.data(), code.size());
    desc.code_size = code.size();
  }
}

}  // namespace brelmo::utils::shader
