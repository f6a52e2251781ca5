// SPDX-License-Identifier: MIT
// Generated parameter lists of every API through the host's create_pipeline_layout and
// init_pipeline_layout, with the constant injection and the layout utility attached: the widened
// list keeps the game's parameters, the record's copy owns every range and sampler it points to,
// and the injection fields name a parameter that exists.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/layout_generator.h"
#include "host/device.h"
#include "host/game.h"
#include "host/host.h"
#include "mods/shader/use.h"

namespace {

using namespace reshade::api;
using brelmo::fuzz::GeneratedLayout;
using reshade::addon_event;
namespace ms = brelmo::mods::shader;
namespace pl = brelmo::utils::pipeline_layout;

constexpr std::uint32_t GAME_PIXEL_CRC = 0x8f5737b5;
const std::uint8_t PROGRAM[] = {'P', 'R', 'O', 'G', 1, 2, 3, 4};  // no known format: every device takes it

// CheckWidening allows the added parameter 1 to 4 values, and 4 is the number of floats held here.
struct Block {
  float values[4] = {};
} block;

// Ends the process at the first broken rule, which makes the fuzzer keep the input. The text on
// stderr tells which rule it was.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The parameters the host created the layout from, as init_pipeline_layout saw them after the
// add-on's own callbacks (registered last, so it runs last).
struct Seen {
  std::uint32_t count = 0;
  // The copied parameters still hold the host's raw pointers. CheckRecord only tests them for null
  // and reads the contents from the vectors below.
  std::vector<pipeline_layout_param> params;
  std::vector<std::vector<descriptor_range>> ranges;
  std::vector<std::vector<descriptor_range_with_static_samplers>> sampled;
  std::vector<std::vector<std::vector<sampler_desc>>> samplers;
} seen;

// The arrays are copied during the callback because the host's pointers need not stay valid after
// it returns. CheckRecord later uses these copies as the reference.
void OnInitSeen(device*, std::uint32_t count, const pipeline_layout_param* params, pipeline_layout) {
  // Starts from an empty state so that no ranges of an earlier layout remain when this one has
  // fewer parameters.
  seen = {};
  seen.count = count;
  seen.params.assign(params, params + count);
  seen.ranges.resize(count);
  seen.sampled.resize(count);
  seen.samplers.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& p = params[i];
    if (p.type == pipeline_layout_param_type::descriptor_table ||
        p.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
      // A null array leaves the entry empty whatever the count says, and CheckRecord skips such a
      // parameter on the same null test.
      if (p.descriptor_table.ranges != nullptr) {
        seen.ranges[i].assign(p.descriptor_table.ranges, p.descriptor_table.ranges + p.descriptor_table.count);
      }
    } else if (p.type == pipeline_layout_param_type::descriptor_table_with_static_samplers ||
               p.type == pipeline_layout_param_type::push_descriptors_with_static_samplers) {
      const auto& t = p.descriptor_table_with_static_samplers;
      if (t.ranges == nullptr) continue;
      seen.sampled[i].assign(t.ranges, t.ranges + t.count);
      for (const auto& r : seen.sampled[i]) {
        // An unbounded count is a marker, and using it as a length would read far past the array.
        // Zero-count ranges are left out as well, although their pointer may be set.
        const bool has =
            r.static_samplers != nullptr && r.count != brelmo::fuzz::UNBOUNDED_DESCRIPTOR_COUNT && r.count != 0;
        // Each entry is built from a pointer pair, and two nulls make an empty vector. Every range
        // adds an entry, so samplers[i][r] still belongs to range r.
        seen.samplers[i].emplace_back(has ? r.static_samplers : nullptr, has ? r.static_samplers + r.count : nullptr);
      }
    }
  }
}

// Attach configurations: the mod's own (a constant block, no extra resources), and custom shaders
// that bind a constant buffer or a texture, which widen layouts with descriptors as well.
ms::CustomShaders Table(int config) {
  ms::CustomShader entry;
  entry.crc32 = GAME_PIXEL_CRC;
  entry.code = PROGRAM;
  // Config 0 takes neither branch and leaves view_bindings empty, which is why CheckWidening
  // allows it no injected sets.
  if (config == 1) entry.view_bindings.push_back({6, 2, 50, {}, {}, {}});
  // The two entries differ in their second number and both use space 50. Their callbacks return
  // fixed non-zero views, so no real resource is needed.
  if (config == 2) {
    entry.view_bindings.push_back({2, 0, 50, [](command_list*) { return resource_view{0x77}; }, {}, {}});
    entry.view_bindings.push_back({2, 1, 50, [](command_list*) { return resource_view{0x78}; }, {}, {}});
  }
  return {{entry.crc32, entry}};
}

// The attachment lasts across inputs, and -1 means that nothing has been attached yet. Consecutive
// inputs with the same config skip the detach and attach.
int attached_config = -1;
// Use is given the address of this table, so it has static storage and is reassigned only while
// detached.
ms::CustomShaders table;

void AttachConfig(int config) {
  if (config == attached_config) return;
  auto& host = brelmo::sim::Host::Get();
  // Takes things down in reverse order, the observer first and the mod after it, and the detach
  // still sees the table it was attached with.
  if (attached_config != -1) {
    host.UnregisterEvent(addon_event::init_pipeline_layout, reinterpret_cast<void*>(&OnInitSeen));
    ms::Use(brelmo::os::PROCESS_DETACH, &table, &block);
  }
  table = Table(config);
  ms::Use(brelmo::os::PROCESS_ATTACH, &table, &block);
  // Registering after Use puts OnInitSeen behind the mod's own callbacks. Attaching a new config
  // without registering again would lose that order.
  host.RegisterEvent(addon_event::init_pipeline_layout, reinterpret_cast<void*>(&OnInitSeen));
  attached_config = config;
}

// Both kinds are read through the descriptor_table member of the union, so the checks can treat
// them alike.
bool IsTable(pipeline_layout_param_type t) {
  return t == pipeline_layout_param_type::descriptor_table ||
         t == pipeline_layout_param_type::push_descriptors_with_ranges;
}
// These two share descriptor_table_with_static_samplers, whose ranges have a larger element type
// than plain ones and must not be read as such.
bool IsSampled(pipeline_layout_param_type t) {
  return t == pipeline_layout_param_type::descriptor_table_with_static_samplers ||
         t == pipeline_layout_param_type::push_descriptors_with_static_samplers;
}

// A null pointer fails this for any storage that holds elements, and empty storage contains
// nothing.
template <typename T, typename Alloc>
bool Inside(const T* p, const std::vector<T, Alloc>& storage) {
  return p >= storage.data() && p < storage.data() + storage.size();
}

// The record's copy equals what the host saw and points only into the record's own storage.
void CheckRecord(const pl::PipelineLayoutData& record, pipeline_layout layout) {
  // seen must still describe this same layout, so the check has to run before another layout is
  // created.
  Require(record.layout == layout, "the record names its layout");
  Require(record.params.size() == seen.count, "the record keeps every parameter");
  Require(record.param_ranges.size() == seen.count && record.param_samplers.size() == seen.count &&
              record.param_ranges_with_samplers.size() == seen.count,
          "one storage entry per parameter");
  for (std::size_t i = 0; i < seen.count; ++i) {
    const auto& p = record.params[i];
    Require(p.type == seen.params[i].type, "parameter types are kept in order");
    if (IsTable(p.type)) {
      const auto& t = p.descriptor_table;
      Require(t.count == seen.params[i].descriptor_table.count, "range counts are kept");
      // With no ranges, or a count without an array, there is nothing to compare and the copy's
      // pointer is left unjudged.
      if (t.count == 0 || seen.params[i].descriptor_table.ranges == nullptr) continue;
      Require(t.ranges == record.param_ranges[i].data(), "table ranges point into the record");
      Require(record.param_ranges[i].size() == t.count, "the storage holds exactly the ranges");
      Require(std::memcmp(t.ranges, seen.ranges[i].data(), t.count * sizeof(descriptor_range)) == 0,
              "copied ranges equal the host's");
    } else if (IsSampled(p.type)) {
      const auto& t = p.descriptor_table_with_static_samplers;
      if (t.count == 0 || seen.params[i].descriptor_table_with_static_samplers.ranges == nullptr) continue;
      Require(t.ranges == record.param_ranges_with_samplers[i].data(), "sampled ranges point into the record");
      std::size_t total = 0;
      for (std::uint32_t r = 0; r < t.count; ++r) {
        const auto& copy = t.ranges[r];
        // The comparison runs through the four bytes of type and stops before static_samplers,
        // whose value must differ between the host's array and the record's.
        Require(std::memcmp(&copy, &seen.sampled[i][r], offsetof(descriptor_range_with_static_samplers, type) + 4) == 0,
                "copied sampled ranges equal the host's");
        const auto& original = seen.samplers[i][r];
        if (original.empty()) {
          Require(copy.static_samplers == nullptr, "a range without samplers gets none");
          continue;
        }
        Require(Inside(copy.static_samplers, record.param_samplers[i]), "samplers point into the record");
        Require(std::memcmp(copy.static_samplers, original.data(), original.size() * sizeof(sampler_desc)) == 0,
                "copied samplers equal the host's");
        // Only contributing ranges are summed. Ranges with 6 samplers, none and 1 require a
        // storage size of exactly 7, so neither leftovers nor samplers of an unbounded range may
        // be stored.
        total += original.size();
      }
      Require(record.param_samplers[i].size() == total, "the sampler storage holds exactly the samplers");
    } else {
      Require(std::memcmp(&p, &seen.params[i], sizeof(p)) == 0, "self-contained parameters are copied bytewise");
    }
  }
  // An index of -1 means that this layout got no injection, and there is nothing more to verify.
  if (record.injection_index != -1) {
    Require(record.injection_index >= 0, "injection index is -1 or a position");
    // When the block was added to this layout itself, the index counts in the widened list the
    // host saw and not in the game's shorter one. The negative case is ruled out above, so the
    // cast to an unsigned type keeps the value.
    if (record.injection_layout == layout) {
      Require(static_cast<std::size_t>(record.injection_index) < seen.count, "the injection index names a parameter");
      Require(seen.params[static_cast<std::size_t>(record.injection_index)].type ==
                  pipeline_layout_param_type::push_constants,
              "the injection index names push constants");
    } else {
      Require(record.injection_index == 0, "a separate injection layout has the block first");
    }
  }
}

void CheckWidening(const GeneratedLayout& game, device_api api, int config) {
  // The game's parameters survive in order; at most the block and the injected descriptors are
  // added, and parameters of other kinds are never dropped.
  Require(seen.count >= game.params.size(), "a widened list never loses parameters");
  // Vulkan gives each space up to the bindings' space 50 a set of its own.
  const std::size_t injected_sets = config == 0 ? 0 : (api == device_api::vulkan ? 51 : 1);
  Require(seen.count <= game.params.size() + 1 + injected_sets, "a widened list grows by the injected parameters only");
  std::size_t kept = 0;
  // Greedy subsequence match on types alone: kept advances when the next expected type appears and
  // other entries are passed over. For a game list of table, constants and a seen list of table,
  // table, constants it goes 1, 1, 2, which is a full match.
  for (const auto& p : seen.params) {
    if (kept < game.params.size() && p.type == game.params[kept].type) ++kept;
  }
  Require(kept == game.params.size(), "the game's parameters keep their order");
  // An unchanged count is accepted too, so a layout that was not widened skips this stricter test.
  if (seen.count != game.params.size() && api == device_api::d3d12 && config == 0) {
    // Without extra resources a widened root signature gained exactly the block.
    Require(seen.count == game.params.size() + 1, "only the block is added");
    bool block_found = false;
    for (const auto& p : seen.params) {
      // Register 13 and space 50 repeat the values the entry point assigns to the
      // expected_constant_buffer variables, and both places have to change together.
      if (p.type == pipeline_layout_param_type::push_constants && p.push_constants.dx_register_space == 50 &&
          p.push_constants.dx_register_index == 13) {
        Require(p.push_constants.count >= 1 && p.push_constants.count <= 4, "the block fits the budget");
        block_found = true;
      }
    }
    Require(block_found, "the added parameter is the block at b13, space 50");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  auto& host = brelmo::sim::Host::Get();
  ms::expected_constant_buffer_index = 13;
  ms::expected_constant_buffer_space = 50;
  const int config = in.ConsumeIntegralInRange<int>(0, 2);
  AttachConfig(config);
  const device_api api = in.PickValueInArray(brelmo::fuzz::APIS);
  {
    brelmo::sim::Game game(api);
    const int layouts = in.ConsumeIntegralInRange<int>(1, 3);
    std::vector<pipeline_layout> created;
    for (int n = 0; n < layouts; ++n) {
      const GeneratedLayout generated = brelmo::fuzz::GenerateLayout(in);
      seen = {};
      const pipeline_layout layout = game.CreatePipelineLayout(generated.params);
      // Direct3D 12's driver refuses some generated layouts as the game gave them; every other
      // layout, widened or not, must be created.
      const bool driver_refuses =
          api == device_api::d3d12 &&
          !brelmo::sim::D3D12LayoutFault(static_cast<std::uint32_t>(generated.params.size()), generated.params.data())
               .empty();
      if (driver_refuses && layout.handle == 0) continue;
      Require(layout.handle != 0, "the recording device creates every layout the driver takes as the game gave it");
      CheckWidening(generated, api, config);
      const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
      Require(record != nullptr, "every initialised layout has a record");
      CheckRecord(*record, layout);
      created.push_back(layout);
    }
    // A count the host marks as wrong is refused before the array is read.
    std::uint32_t wrong = 0xFFFFFFFF;
    pipeline_layout_param* none = nullptr;
    Require(!ms::OnCreatePipelineLayout(&game.device(), wrong, none) && wrong == 0xFFFFFFFF && none == nullptr,
            "a wrong count is left alone");
    for (pipeline_layout layout : created) {
      game.DestroyPipelineLayout(layout);
      Require(pl::GetPipelineLayout(layout) == nullptr, "a destroyed layout has no record");
    }
  }
  host.ClearLog();
  return 0;
}
