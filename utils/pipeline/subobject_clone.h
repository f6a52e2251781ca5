// SPDX-License-Identifier: MIT
#pragma once
// Deep copies of pipeline subobjects, kept in shared records.
// - Every copied block (descriptions, code, texts, state arrays) is allocated on the process
//   heap, so that any add-on may free a clone that another made. Free clones only with
//   FreeSubobjectClone / FreeSubobjectData.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/os/os.h"
#include "platform/reshade/records.h"
#include "utils/pipeline/pipeline_shader_details.h"

namespace brelmo::utils::pipeline {

// Bytes per element of a subobject's data, 0 for types whose data is not copied.
inline constexpr std::size_t SubobjectElementSize(reshade::api::pipeline_subobject_type type) {
  const auto t = static_cast<std::uint32_t>(type);
  if ((t >= 1 && t <= 6) || (t >= 20 && t <= 27)) return sizeof(reshade::api::shader_desc);
  if (t == 7) return sizeof(reshade::api::input_element);
  if (t == 8 || (t >= 12 && t <= 19) || (t >= 30 && t <= 33)) return 4;
  if (t == 9) return 268;  // blend state
  if (t == 10) return 32;  // rasterizer state
  if (t == 11) return 48;  // depth-stencil state
  if (t == 28 || t == 29) return 16;
  return 0;
}

inline constexpr bool IsShaderSubobject(reshade::api::pipeline_subobject_type type) {
  const auto t = static_cast<std::uint32_t>(type);
  return (t >= 1 && t <= 6) || (t >= 20 && t <= 27);
}

namespace detail {

inline void* DuplicateBytes(const void* data, std::size_t size) {
  void* copy = os::HeapAlloc(size, false);
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, data, size);
  return copy;
}

inline const char* DuplicateText(const char* text) {
  return static_cast<const char*>(DuplicateBytes(text, std::strlen(text) + 1));
}

inline void FreeBlock(const void* p) {
  if (p != nullptr) os::HeapFree(const_cast<void*>(p));
}

}  // namespace detail

// Releases the deep copies of `count` cloned subobjects; the array itself stays.
inline void FreeSubobjectData(reshade::api::pipeline_subobject* subobjects, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto& sub = subobjects[i];
    const std::size_t element = SubobjectElementSize(sub.type);
    if (element == 0 || sub.data == nullptr) continue;  // never copied
    if (IsShaderSubobject(sub.type)) {
      auto* desc = static_cast<reshade::api::shader_desc*>(sub.data);
      detail::FreeBlock(desc->entry_point);
      detail::FreeBlock(desc->code);
      detail::FreeBlock(desc->spec_constant_ids);
      detail::FreeBlock(desc->spec_constant_values);
    } else if (sub.type == reshade::api::pipeline_subobject_type::input_layout) {
      auto* elements = static_cast<reshade::api::input_element*>(sub.data);
      for (std::uint32_t e = 0; e < sub.count; ++e) detail::FreeBlock(elements[e].semantic);
    }
    detail::FreeBlock(sub.data);
    sub.data = nullptr;
  }
}

inline void FreeSubobjectClone(SubobjectClone& clone) {
  FreeSubobjectData(clone.data(), clone.size());
  clone.clear();
}

// A clone of `count` subobjects with deep copies of the data of types 1 to 33; other types keep
// the caller's data pointer.
inline SubobjectClone CloneSubobjects(const reshade::api::pipeline_subobject* subobjects, std::uint32_t count) {
  SubobjectClone clone;
  if (subobjects == nullptr || count == 0) return clone;
  clone.assign(subobjects, subobjects + count);
  std::size_t done = 0;
  try {
    for (; done < count; ++done) {
      auto& sub = clone[done];
      const std::size_t element = SubobjectElementSize(sub.type);
      if (element == 0 || sub.data == nullptr) continue;
      if (IsShaderSubobject(sub.type)) {
        // A shader subobject carries one description whatever its count.
        const auto* source = static_cast<const reshade::api::shader_desc*>(sub.data);
        auto* desc = static_cast<reshade::api::shader_desc*>(detail::DuplicateBytes(source, sizeof(*source)));
        desc->entry_point = nullptr;
        desc->code = nullptr;
        desc->spec_constant_ids = nullptr;
        desc->spec_constant_values = nullptr;
        sub.data = desc;
        if (source->entry_point != nullptr && source->entry_point[0] != '\0') {
          desc->entry_point = detail::DuplicateText(source->entry_point);
        }
        if (source->code_size != 0 && source->code != nullptr) {
          desc->code = detail::DuplicateBytes(source->code, source->code_size);
        }
        // Specialisation constants live in the game's memory only for the duration of its call;
        // a replacement built later from the clone reads them.
        if (source->spec_constants != 0) {
          const std::size_t bytes = sizeof(std::uint32_t) * source->spec_constants;
          if (source->spec_constant_ids != nullptr) {
            desc->spec_constant_ids =
                static_cast<const std::uint32_t*>(detail::DuplicateBytes(source->spec_constant_ids, bytes));
          }
          if (source->spec_constant_values != nullptr) {
            desc->spec_constant_values =
                static_cast<const std::uint32_t*>(detail::DuplicateBytes(source->spec_constant_values, bytes));
          }
        }
      } else if (sub.type == reshade::api::pipeline_subobject_type::input_layout) {
        const auto* source = static_cast<const reshade::api::input_element*>(sub.data);
        auto* elements =
            static_cast<reshade::api::input_element*>(detail::DuplicateBytes(source, sizeof(*source) * sub.count));
        for (std::uint32_t e = 0; e < sub.count; ++e) elements[e].semantic = nullptr;
        sub.data = elements;
        for (std::uint32_t e = 0; e < sub.count; ++e) {
          if (source[e].semantic != nullptr) elements[e].semantic = detail::DuplicateText(source[e].semantic);
        }
      } else {
        sub.data = sub.count == 0 ? nullptr : detail::DuplicateBytes(sub.data, element * sub.count);
      }
    }
  } catch (...) {
    // Entries after `done` still hold the caller's pointers; entry `done` holds a partial copy
    // (with null inner pointers) only if its data pointer was already replaced.
    const std::size_t partial = (done < count && clone[done].data != subobjects[done].data) ? 1 : 0;
    FreeSubobjectData(clone.data(), done + partial);
    throw;
  }
  return clone;
}

}  // namespace brelmo::utils::pipeline
