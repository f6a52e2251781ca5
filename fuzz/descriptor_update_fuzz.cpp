// SPDX-License-Identifier: MIT
// Descriptor updates and copies through the host, with DescriptorTableUtil recording the shadow:
// any table, binding and array offset (up to offsets near 2^32), any count the descriptor array
// holds, zero counts, null arrays, unknown types, overlapping copies and copies from what was
// never written; table-cache requests and layout destroys in between. Checked after every call:
// the shadow holds exactly what a plain model of it holds, and no heap grows past the limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz/layout_generator.h"
#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "utils/descriptor_table/descriptor_table.h"

namespace {

using namespace reshade::api;
namespace dt = brelmo::utils::descriptor_table;

// Each input drives one simulated device through descriptor updates, copies and table-cache
// requests, while a model made of plain vectors follows along. For updates and copies the loop
// works out the expected effect first, with HeapOffset, Fits and Entry, and then sends the same
// data through the host. CheckShadow compares model and shadow in full after each step, so a
// mismatch shows at the step that caused it. Recording is switched on and the utility attached
// before the device is created, because the shadow is set up when the device is initialised.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Both the length of the three source arrays and the upper bound of a generated count, so reading
// count descriptors never runs past an array.
constexpr std::uint32_t MAX_COUNT = 64;

// Where the simulated device puts (table, binding, array offset).
void HeapOffset(descriptor_table table, std::uint32_t binding, std::uint32_t array_offset, std::uint64_t* heap,
                std::uint32_t* offset) {
  *heap = table.handle == 0 ? 0 : 1;
  *offset = static_cast<std::uint32_t>((table.handle / 0x100) * 4096 + binding * 64 + array_offset);
}

// The shadow as plain vectors: what each heap offset last received.
using Model = std::map<std::uint64_t, std::vector<dt::DescriptorShadow>>;

// What one descriptor should leave in the shadow. A buffer range fills three words; a view fills
// the first; of a sampler with a view only the view is kept. Types without a case, unknown ones
// included, keep just the type and zero words, and descriptors is not read for them.
dt::DescriptorShadow Entry(descriptor_type type, const void* descriptors, std::uint32_t j) {
  // Every field is given a value because CheckShadow compares entries as raw bytes.
  dt::DescriptorShadow e{type, 0, {0, 0, 0}};
  switch (type) {
    case descriptor_type::constant_buffer:
    case descriptor_type::shader_storage_buffer: {
      const auto& r = static_cast<const buffer_range*>(descriptors)[j];
      e.words[0] = r.buffer.handle;
      e.words[1] = r.offset;
      e.words[2] = r.size;
      break;
    }
    case descriptor_type::sampler_with_resource_view:
      e.words[0] = static_cast<const sampler_with_resource_view*>(descriptors)[j].view.handle;
      break;
    case descriptor_type::texture_shader_resource_view:
    case descriptor_type::texture_unordered_access_view:
    case descriptor_type::buffer_shader_resource_view:
    case descriptor_type::buffer_unordered_access_view:
    case descriptor_type::acceleration_structure:
      e.words[0] = static_cast<const resource_view*>(descriptors)[j].handle;
      break;
    default: break;
  }
  return e;
}

// Adds in 64 bits: in 32 bits, offset 0xFFFFFFFF with count 64 would wrap to 63 and seem to fit. A
// range that ends exactly at the limit fits.
bool Fits(std::uint32_t offset, std::uint32_t count) {
  return std::uint64_t{offset} + count <= dt::detail::SHADOW_ENTRY_LIMIT;
}

// Equal heap counts, with each shadow heap found in the model, mean that both hold the same heaps.
// The sizes are compared before memcmp so that it stays inside both vectors.
void CheckShadow(const Model& model, const dt::DeviceDescriptorShadow& shadow) {
  Require(shadow.heaps.size() == model.size(), "the shadow has the model's heaps");
  for (const auto& [heap, entries] : shadow.heaps) {
    const auto found = model.find(heap);
    Require(found != model.end(), "every heap of the shadow was written");
    Require(entries.size() <= dt::detail::SHADOW_ENTRY_LIMIT, "no heap grows past the limit");
    Require(entries.size() == found->second.size(), "a heap covers what was written, no more");
    Require(entries.empty() ||
                std::memcmp(entries.data(), found->second.data(), entries.size() * sizeof(dt::DescriptorShadow)) == 0,
            "the shadow holds what was written and copied");
  }
}

descriptor_type Type(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange<int>(0, 9) == 0 ? static_cast<descriptor_type>(in.ConsumeIntegral<std::uint32_t>())
                                                   : in.PickValueInArray(brelmo::fuzz::DESCRIPTOR_TYPES);
}
// Handle 0 lies on heap 0; the other four share heap 1, 4096 entries apart. A binding of 64 or
// more reaches into the next table's entries, so tables can overwrite each other.
descriptor_table Table(FuzzedDataProvider& in) { return {in.ConsumeIntegralInRange<std::uint64_t>(0, 4) * 0x100}; }
// Table and binding add at most 16384 + 4480 entries, so the offsets near the limit can land on
// either side of it. Those near 2^32 can wrap in HeapOffset: table 0x100, binding 0 and array
// offset 0xFFFFFFFF give 4095.
std::uint32_t ArrayOffset(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return 1u << 26;
    case 1: return 0xFFFFFFFFu - in.ConsumeIntegralInRange<std::uint32_t>(0, 8192);
    case 2: return dt::detail::SHADOW_ENTRY_LIMIT - in.ConsumeIntegralInRange<std::uint32_t>(0, 8192);
    default: return in.ConsumeIntegralInRange<std::uint32_t>(0, 200);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  dt::track_descriptor_updates = true;
  dt::Use(brelmo::os::PROCESS_ATTACH);
  {
    brelmo::sim::Game game(in.ConsumeBool() ? device_api::vulkan : device_api::d3d12);
    const dt::DeviceDescriptorShadow* shadow = dt::GetDeviceShadow(&game.device());
    Require(shadow != nullptr, "a device initialised while recording has a shadow");
    Model model;
    // Descriptors of every kind, enough for the largest count.
    std::vector<buffer_range> ranges(MAX_COUNT);
    std::vector<sampler_with_resource_view> pairs(MAX_COUNT);
    std::vector<resource_view> views(MAX_COUNT);
    // Each array has its own handle range and each element its own handle, so an entry taken from
    // the wrong array or index differs from the model.
    for (std::uint32_t j = 0; j < MAX_COUNT; ++j) {
      ranges[j] = {{0x1000 + j}, j, 16};
      pairs[j] = {{0}, {0x2000 + j}};
      views[j] = {0x3000 + j};
    }
    std::vector<pipeline_layout> layouts;
    int steps = 0;
    while (in.remaining_bytes() > 0 && steps++ < 64) {
      const int op = in.ConsumeIntegralInRange<int>(0, 5);
      if (op <= 2) {
        const std::uint32_t count = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
        std::vector<descriptor_table_update> updates(count);
        for (auto& u : updates) {
          u.table = Table(in);
          u.binding = in.ConsumeIntegralInRange<std::uint32_t>(0, 70);
          u.array_offset = ArrayOffset(in);
          u.count = in.ConsumeIntegralInRange<std::uint32_t>(0, MAX_COUNT);
          u.type = Type(in);
          const void* arrays[] = {ranges.data(), pairs.data(), views.data()};
          const auto t = static_cast<std::uint32_t>(u.type);
          // The array must match the type that Entry casts to. Unknown types get the views, which
          // Entry then leaves unread.
          u.descriptors = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr
                          : (t == 6 || t == 7)                      ? arrays[0]
                          : t == 1                                  ? arrays[1]
                                                                    : arrays[2];
          // The model, applied in order as the host hands them over.
          if (u.count == 0 || u.descriptors == nullptr) continue;
          std::uint64_t heap = 0;
          std::uint32_t offset = 0;
          HeapOffset(u.table, u.binding, u.array_offset, &heap, &offset);
          // A range that does not fit is dropped whole. This comes before model[heap], which would
          // otherwise add an empty heap and upset the heap count.
          if (!Fits(offset, u.count)) continue;
          auto& entries = model[heap];
          // Grows to the end of the write and never shrinks; the gap is filled with zeroed
          // entries. Table 0x200, binding 3 and array offset 5 give offset 8192 + 192 + 5 = 8389,
          // so a count of 4 needs 8393 entries.
          if (entries.size() < std::size_t{offset} + u.count) entries.resize(std::size_t{offset} + u.count);
          for (std::uint32_t j = 0; j < u.count; ++j) entries[offset + j] = Entry(u.type, u.descriptors, j);
        }
        const bool handled = brelmo::sim::GameUpdateDescriptorTables(game.device(), count, updates.data());
        Require(!handled, "the host always carries out the game's update");
      } else if (op <= 4) {
        const std::uint32_t count = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        std::vector<descriptor_table_copy> copies(count);
        for (auto& c : copies) {
          c.source_table = Table(in);
          c.source_binding = in.ConsumeIntegralInRange<std::uint32_t>(0, 70);
          c.source_array_offset = ArrayOffset(in);
          c.dest_table = Table(in);
          c.dest_binding = in.ConsumeIntegralInRange<std::uint32_t>(0, 70);
          c.dest_array_offset = ArrayOffset(in);
          c.count = in.ConsumeIntegralInRange<std::uint32_t>(0, MAX_COUNT);
          if (c.count == 0) continue;
          std::uint64_t source_heap = 0, dest_heap = 0;
          std::uint32_t source_offset = 0, dest_offset = 0;
          HeapOffset(c.source_table, c.source_binding, c.source_array_offset, &source_heap, &source_offset);
          HeapOffset(c.dest_table, c.dest_binding, c.dest_array_offset, &dest_heap, &dest_offset);
          if (!Fits(dest_offset, c.count)) continue;
          const auto source = model.find(source_heap);
          // A copy needs its whole source range inside the heap, or nothing is copied. Gaps left
          // by an earlier resize count as inside and are copied as zeroed entries.
          if (source == model.end() || source->second.size() < std::size_t{source_offset} + c.count) continue;
          // Taken out first because source and destination may overlap, and because the resize
          // below can move the very vector that source refers to.
          const std::vector<dt::DescriptorShadow> taken(source->second.begin() + source_offset,
                                                        source->second.begin() + source_offset + c.count);
          auto& dest = model[dest_heap];
          if (dest.size() < std::size_t{dest_offset} + c.count) dest.resize(std::size_t{dest_offset} + c.count);
          std::copy(taken.begin(), taken.end(), dest.begin() + dest_offset);
        }
        const bool handled = brelmo::sim::GameCopyDescriptorTables(game.device(), count, copies.data());
        Require(!handled, "the host always carries out the game's copy");
      } else {
        // The table cache between the recorded calls: a layout's table, then its destroy.
        pipeline_layout_param param{};
        param.type = pipeline_layout_param_type::push_constants;
        param.push_constants = constant_range{0, 0, 0, 4, shader_stage::all};
        const pipeline_layout layout = game.CreatePipelineLayout(1, &param);
        descriptor_table table{};
        // This branch leaves the model alone, so the check below requires that neither the request
        // nor the destroy changes the shadow.
        dt::GetOrAllocateDescriptorTable(&game.device(), layout, layout, in.ConsumeIntegralInRange<std::uint32_t>(0, 7),
                                         &table);
        if (in.ConsumeBool()) {
          game.DestroyPipelineLayout(layout);
        } else {
          layouts.push_back(layout);
        }
      }
      // Also runs after steps that the model ignored, which shows that the shadow ignored them
      // too.
      CheckShadow(model, *shadow);
    }
  }
  dt::Use(brelmo::os::PROCESS_DETACH);
  // The host object outlives this call, so its log would otherwise carry over into the next input.
  brelmo::sim::Host::Get().ClearLog();
  return 0;
}
