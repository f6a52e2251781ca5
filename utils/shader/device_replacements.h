// SPDX-License-Identifier: MIT
#pragma once
// Replacement code per device: registered when a device is initialised, swapped into pipeline
// descriptions at creation, dropped with the device.
// - Handlers never throw into the host: a failure leaves the game's objects as they were.
// - No host call (logging included) while a sub-map lock is held.
#include <cstdint>
#include <vector>

#include "utils/common/host.h"
#include "platform/reshade/device.h"
#include "platform/reshade/records.h"
#include "utils/pipeline/submitted_hashes.h"
#include "utils/shader/code_pool.h"
#include "utils/common/crc32.h"
#include "utils/common/log.h"
#include "utils/shader/store.h"

namespace brelmo::utils::shader {

inline const char* ApiName(reshade::api::device_api api) {
  switch (api) {
    case reshade::api::device_api::d3d9: return "d3d9";
    case reshade::api::device_api::d3d10: return "d3d10";
    case reshade::api::device_api::d3d11: return "d3d11";
    case reshade::api::device_api::d3d12: return "d3d12";
    case reshade::api::device_api::opengl: return "opengl";
    case reshade::api::device_api::vulkan: return "vulkan";
  }
  return "unknown";
}

inline constexpr char VULKAN_ENTRY_POINT[] = "main";

// The eight shader subobject types whose code is hashed and may be swapped.
inline bool IsHashedShaderSubobject(reshade::api::pipeline_subobject_type type) {
  const auto t = static_cast<std::uint32_t>(type);
  return (t >= 1 && t <= 6) || t == 20 || t == 21;
}

namespace detail {

// Inserts or overwrites (device, CRC) for every entry; the later registration wins. The maps
// get the code pool's copy, never a span into this module's image.
inline void RegisterList(ReplacementMap& map, reshade::api::device* device, const ReplacementList& list,
                         const char* kind) {
  for (const auto& entry : list) {
    // Named copies: clang 14 (the fuzz build) cannot capture structured bindings in lambdas.
    const auto crc32 = entry.first;
    CodeSpan code;
    if (!InternCode(entry.second, &code)) {
      log::Write(log::LogLevel::error, "utils::shader::OnInitDevice", "out of memory: ", kind, " replacement ",
                 log::Hash(crc32), " not registered");
      continue;
    }
    bool overwritten = false;
    map.try_emplace_l(
        ReplacementKey{device, crc32},
        [&](ReplacementMap::value_type& kv) {
          kv.second = code;
          overwritten = true;
        },
        code);
    log::Write(overwritten ? log::LogLevel::warning : log::LogLevel::debug, "utils::shader::OnInitDevice",
               overwritten ? "Overwriting " : "Registered ", kind, " replacement: ", log::Hash(crc32));
  }
}

// Devices may be initialised on several threads at once: the module's lists are only read here,
// so an API without entries gets an empty list instead of a new entry.
inline const ReplacementList& ListForApi(const ReplacementListsByApi& lists, std::uint32_t api) {
  static const ReplacementList EMPTY;
  const auto it = lists.find(api);
  return it == lists.end() ? EMPTY : it->second;
}

// Erases in place, one sub-map under its lock at a time: nothing is allocated, so a destroyed
// device cannot keep entries for want of memory.
template <typename Map>
void EraseDeviceKeys(Map& map, reshade::api::device* device) {
  for (std::size_t i = 0; i < map.subcnt(); ++i) {
    map.with_submap_m(i, [&](auto& set) {
      for (auto it = set.begin(); it != set.end();) {
        if (it->first.device == device) {
          set.erase(it++);
        } else {
          ++it;
        }
      }
    });
  }
}

}  // namespace detail

// init_device, registered with the host by every add-on for its own lists.
inline void OnInitDevice(reshade::api::device* device) {
  try {
    if (device == nullptr) return;
    const reshade::api::device_api api = device->get_api();
    log::Write(log::LogLevel::debug, "utils::shader::OnInitDevice", "Hooking device: ", log::Address(device),
               ", api: ", ApiName(api));
    Store* store = GetStore();
    if (store == nullptr) return;
    const auto api_value = static_cast<std::uint32_t>(api);
    detail::RegisterList(*store->compile_time_map, device, compile_time_replacements, "compile-time");
    detail::RegisterList(*store->runtime_map, device, runtime_replacements, "runtime");
    detail::RegisterList(*store->compile_time_map, device,
                         detail::ListForApi(compile_time_replacements_by_api, api_value), "API-based compile-time");
    detail::RegisterList(*store->runtime_map, device, detail::ListForApi(runtime_replacements_by_api, api_value),
                         "API-based runtime");
  } catch (...) {
    // The lists registered so far stay: a pipeline is then swapped only where a list got in.
    log::OutOfMemory("utils::shader::OnInitDevice");
  }
}

// destroy_device, run by the registry owner once for all add-ons.
// Allocates nothing, the log line included.
inline void OnDestroyDevice(reshade::api::device* device) {
  log::Write(log::LogLevel::info, "utils::shader::OnDestroyDevice", log::Address(device));
  Store* store = GetStore();
  if (store == nullptr) return;
  detail::EraseDeviceKeys(*store->compile_time_map, device);
  detail::EraseDeviceKeys(*store->runtime_map, device);
  detail::EraseDeviceKeys(*store->pipelines_by_shader, device);
}

// The compile-time swap: the game's own pipeline is created with the replacement code.
// Returns whether any description was changed.
inline bool OnCreatePipeline(reshade::api::device* device, reshade::api::pipeline_layout layout,
                             std::uint32_t subobject_count, const reshade::api::pipeline_subobject* subobjects) {
  bool changed = false;
  try {
    Store* store = GetStore();
    if (store == nullptr || device == nullptr || subobjects == nullptr) return false;
    if (store->use_compile_time == 0 || store->suspend_replacement != 0) return false;
    const bool vulkan = device->get_api() == reshade::api::device_api::vulkan;
    for (std::uint32_t i = 0; i < subobject_count; ++i) {
      if (!IsHashedShaderSubobject(subobjects[i].type) || subobjects[i].data == nullptr) continue;
      auto& desc = *static_cast<reshade::api::shader_desc*>(subobjects[i].data);
      if (desc.code_size == 0 || desc.code == nullptr) continue;
      // Hashed once per creation by PipelineUtil's handler, for every add-on's callback.
      std::uint32_t crc32 = 0;
      if (!pipeline::FindSubmittedHash(device, subobjects, subobject_count, i, desc.code, desc.code_size, &crc32)) {
        crc32 = ComputeCrc32(desc.code, desc.code_size);
      }
      CodeSpan code;
      if (!FindReplacement(*store->compile_time_map, device, crc32, &code) || code.empty()) continue;
      if (!MayReplace(device, layout, crc32, code)) continue;
      desc.code_size = code.size();
      desc.entry_point = vulkan ? VULKAN_ENTRY_POINT : nullptr;
      desc.code = code.data();
      changed = true;
      // The maps hold pool copies, hashed when they were made: neither the create callbacks
      // after this one nor init_pipeline hash the swapped-in code.
      std::uint32_t swapped_crc32 = 0;
      if (FindPooledCrc(code.data(), code.size(), &swapped_crc32)) {
        pipeline::PublishSwappedHash(device, subobjects, subobject_count, i, code.data(), code.size(), swapped_crc32);
      }
      log::Write(log::LogLevel::info, "utils::shader::OnCreatePipeline", "replacing ", log::Hash(crc32), " with ",
                 code.size(), " bytes ", " at ", log::Pointer(code.data()));
    }
  } catch (...) {
    // What was swapped stays swapped and must be reported.
    log::OutOfMemory("utils::shader::OnCreatePipeline");
  }
  return changed;
}

}  // namespace brelmo::utils::shader
