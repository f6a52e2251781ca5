// SPDX-License-Identifier: MIT
#pragma once
// The shared store of utils::shader: replacement code per (device, CRC-32) for every add-on of
// the process, the option bytes every add-on merges into, and the pipelines-by-shader index.
// Also the module-local lists and options that the add-on fills before devices exist.
// - Map access only under the sub-map lock: shared for lookups, exclusive for changes.
// - The lists and options below are written only while attaching (loader thread), and read at
//   init_device and attach.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "utils/cross_addon/process_heap_allocator.h"
#include "utils/cross_addon/registry.h"
#include "utils/cross_addon/shared_map.h"
#include "utils/shader/code_format.h"

namespace brelmo::utils::shader {

// Replacement bytes stay where the registering module keeps them; maps hold only this view.
using CodeSpan = std::span<const std::uint8_t>;
static_assert(sizeof(CodeSpan) == 16);

struct ReplacementKey {
  reshade::api::device* device = nullptr;
  std::uint32_t crc32 = 0;
  std::uint32_t padding = 0;

  friend bool operator==(const ReplacementKey& a, const ReplacementKey& b) {
    return a.device == b.device && a.crc32 == b.crc32;
  }
};
static_assert(sizeof(ReplacementKey) == 16);
static_assert(offsetof(ReplacementKey, device) == 0 && offsetof(ReplacementKey, crc32) == 8);

// Every add-on of the process must compute exactly this: the maps are shared.
inline std::uint64_t HashReplacementKey(const ReplacementKey& key) {
  constexpr std::uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ull;
  constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;
  constexpr std::uint64_t MIX = 0xc6a4a7935bd1e995ull;
  constexpr std::uint64_t MIX_ADD = 0xe6546b64ull;
  unsigned char bytes[sizeof(key.device)];
  std::memcpy(bytes, &key.device, sizeof(bytes));
  std::uint64_t h = FNV_OFFSET_BASIS;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= FNV_PRIME;
  }
  std::uint64_t k = key.crc32;
  k *= MIX;
  k ^= k >> 47;
  k *= MIX;
  h ^= k;
  h *= MIX;
  h += MIX_ADD;
  return h;
}

struct ReplacementKeyHash {
  std::size_t operator()(const ReplacementKey& key) const { return static_cast<std::size_t>(HashReplacementKey(key)); }
};

using ReplacementMap = cross_addon::SharedFlatMap<ReplacementKey, CodeSpan, ReplacementKeyHash>;

using PipelineHandleSet = std::unordered_set<std::uint64_t, std::hash<std::uint64_t>, std::equal_to<std::uint64_t>,
                                             cross_addon::ProcessHeapAllocator<std::uint64_t>>;
// The set keeps its 64-byte slot so that the map's slots are 80 bytes on every build.
using PaddedPipelineHandleSet = cross_addon::Padded<PipelineHandleSet, 64>;
using PipelinesByShaderMap = cross_addon::SharedFlatMap<ReplacementKey, PaddedPipelineHandleSet, ReplacementKeyHash>;
static_assert(sizeof(ReplacementMap::value_type) == 32);
static_assert(sizeof(PipelinesByShaderMap::value_type) == 80);

inline constexpr std::size_t MAP_SLOT = 1024;

struct Store {
  cross_addon::Padded<ReplacementMap, MAP_SLOT> compile_time_map;
  cross_addon::Padded<ReplacementMap, MAP_SLOT> runtime_map;
  std::uint8_t use_compile_time = 1;
  std::uint8_t bind_time_replacement = 1;
  std::uint8_t suspend_replacement = 0;
  std::uint8_t clone_pipelines = 0;
  std::uint8_t track_pipelines_by_shader = 0;
  std::uint8_t reserved[59] = {};
  cross_addon::Padded<PipelinesByShaderMap, MAP_SLOT> pipelines_by_shader;
};
static_assert(sizeof(Store) == 3136);
// The containers make the store non-standard-layout; g++ and mingw lay it out as written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Store, compile_time_map) == 0 && offsetof(Store, runtime_map) == 1024 &&
              offsetof(Store, use_compile_time) == 2048 && offsetof(Store, bind_time_replacement) == 2049 &&
              offsetof(Store, suspend_replacement) == 2050 && offsetof(Store, clone_pipelines) == 2051 &&
              offsetof(Store, track_pipelines_by_shader) == 2052 && offsetof(Store, pipelines_by_shader) == 2112);
#pragma GCC diagnostic pop

inline constexpr reshade::api::guid REGISTRY_GUID = {
    0x5034968B, 0x31F6, 0x401D, {0xA4, 0x3B, 0x68, 0x84, 0x1A, 0xA5, 0x5D, 0xEC}};

// CRC-32 of a game shader -> the code that replaces it.
using ReplacementList = std::unordered_map<std::uint32_t, CodeSpan>;
// device_api value -> list for devices of that API only.
using ReplacementListsByApi = std::unordered_map<std::uint32_t, ReplacementList>;

// This module's replacement code, registered on every device it sees initialised.
inline ReplacementList compile_time_replacements;
inline ReplacementList runtime_replacements;
inline ReplacementListsByApi compile_time_replacements_by_api;
inline ReplacementListsByApi runtime_replacements_by_api;

// This module's options, merged into the store when it attaches. Clearing use_compile_time or
// bind_time_replacement, or setting one of the others, holds for every add-on of the process.
inline bool use_compile_time = true;
inline bool bind_time_replacement = true;
inline bool suspend_replacement = false;
inline bool clone_pipelines = false;
inline bool track_pipelines_by_shader = false;

// Asked before this module's handlers put replacement code for `crc32` into a pipeline of
// `layout`; false keeps the game's shader. Set while attaching by whoever knows what the
// replacement programs need of the layout (constant injection); null lets every swap through.
using ReplacementGate = bool (*)(reshade::api::device* device, reshade::api::pipeline_layout layout,
                                 std::uint32_t crc32);
inline ReplacementGate replacement_gate = nullptr;

// Whether `code` may replace the game's shader `crc32` in a pipeline of `layout` on `device`:
// the device must take the code's format, and the gate must let it through.
inline bool MayReplace(reshade::api::device* device, reshade::api::pipeline_layout layout, std::uint32_t crc32,
                       CodeSpan code) {
  if (device == nullptr || !CodeFitsApi(code, device->get_api())) return false;
  const ReplacementGate gate = replacement_gate;
  return gate == nullptr || gate(device, layout, crc32);
}

namespace detail {
inline cross_addon::CrossAddonRegistry<Store> registry{REGISTRY_GUID};
inline bool attached = false;
}  // namespace detail

// The shared store once this module has opened the registry; null before.
inline Store* GetStore() { return detail::registry.store(); }
// Opens the store for a reader that does not attach this utility (it only asks what other
// add-ons replace); null when it cannot be opened.
inline Store* OpenStore() {
  detail::registry.OpenRegistry();
  return detail::registry.store();
}

// True while this module's handlers are the ones registered with the host.
// Reads only what a detach or another add-on's election writes atomically (not the module's
// cached instance, which the detach clears).
inline bool IsRegistryOwner() { return cross_addon::IsOwner(detail::registry.header(), cross_addon::ModuleToken()); }

// Lookups for other utilities, under the key's sub-map shared lock. An entry with empty code
// counts as found: callers decide whether empty code means anything to them.
inline bool FindReplacement(const ReplacementMap& map, reshade::api::device* device, std::uint32_t crc32,
                            CodeSpan* code) {
  return map.if_contains(ReplacementKey{device, crc32}, [&](const ReplacementMap::value_type& kv) {
    if (code != nullptr) *code = kv.second;
  });
}
inline bool FindCompileTimeReplacement(reshade::api::device* device, std::uint32_t crc32, CodeSpan* code) {
  Store* store = GetStore();
  return store != nullptr && FindReplacement(*store->compile_time_map, device, crc32, code);
}
inline bool FindRuntimeReplacement(reshade::api::device* device, std::uint32_t crc32, CodeSpan* code) {
  Store* store = GetStore();
  return store != nullptr && FindReplacement(*store->runtime_map, device, crc32, code);
}

}  // namespace brelmo::utils::shader
