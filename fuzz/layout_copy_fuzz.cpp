// SPDX-License-Identifier: MIT
// The layout utility's deep copy on generated parameter lists, copied into one record again and
// again as a re-initialised handle is: after each copy the caller's arrays are overwritten and
// freed, and the record must still hold equal ranges and samplers in its own storage.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/layout_generator.h"
#include "utils/pipeline_layout/pipeline_layout.h"

namespace {

using namespace reshade::api;
using brelmo::fuzz::GeneratedLayout;
namespace pl = brelmo::utils::pipeline_layout;

// Aborting is what libFuzzer records as a failing input, so there is no error path to unwind. The
// test works the same in builds that compile assert out.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Half-open test: one past the end is outside, and empty storage contains no pointer at all, null
// included.
template <typename T, typename Alloc>
bool Inside(const T* p, const std::vector<T, Alloc>& storage) {
  return p >= storage.data() && p < storage.data() + storage.size();
}

// What the copy must hold, taken from the generated list before its arrays are destroyed.
struct Expected {
  std::vector<pipeline_layout_param> params;
  // The outer index is the parameter here and in the two lists below. Parameters of another kind
  // keep an empty entry, so index i means the same parameter everywhere.
  std::vector<std::vector<descriptor_range>> ranges;
  std::vector<std::vector<descriptor_range_with_static_samplers>> sampled;
  std::vector<std::vector<std::vector<sampler_desc>>> samplers;
};

// The vectors are deep copies, but the pointers inside params and sampled still name the generated
// arrays and dangle after Scribble. Check may therefore read counts and plain fields from them and
// must not follow those pointers.
Expected Expect(const GeneratedLayout& g) {
  Expected e{g.params, g.ranges, g.sampled_ranges, {}};
  e.samplers.resize(g.params.size());
  for (std::size_t i = 0; i < g.params.size(); ++i) {
    for (std::size_t r = 0; r < g.sampled_ranges[i].size(); ++r) {
      const auto& range = g.sampled_ranges[i][r];
      // The generator gives zero-count and unbounded ranges a non-null pointer too, so the pointer
      // alone does not decide. An unbounded count is no array length, and such a range must come
      // out of the copy without samplers.
      const bool contributes = range.static_samplers != nullptr &&
                               range.count != brelmo::fuzz::UNBOUNDED_DESCRIPTOR_COUNT && range.count != 0;
      // An empty list is pushed for a range without samplers so that samplers[i][r] stays aligned
      // with range r.
      e.samplers[i].push_back(contributes ? g.samplers[i][r] : std::vector<sampler_desc>{});
    }
  }
  return e;
}

void Check(const pl::PipelineLayoutData& data, const Expected& e) {
  const std::size_t n = e.params.size();
  Require(data.params.size() == n, "one parameter per parameter");
  Require(
      data.param_ranges.size() == n && data.param_samplers.size() == n && data.param_ranges_with_samplers.size() == n,
      "one storage entry per parameter");
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = data.params[i];
    Require(p.type == e.params[i].type, "types are kept");
    switch (p.type) {
      case pipeline_layout_param_type::descriptor_table:
      case pipeline_layout_param_type::push_descriptors_with_ranges: {
        Require(p.descriptor_table.count == e.params[i].descriptor_table.count, "counts are kept");
        // With a zero count the pointer is left unchecked, since nothing may be read through it.
        if (p.descriptor_table.count == 0) break;
        Require(p.descriptor_table.ranges == data.param_ranges[i].data(), "ranges point into the record");
        Require(data.param_ranges[i].size() == e.ranges[i].size(), "every range is copied");
        Require(std::memcmp(p.descriptor_table.ranges, e.ranges[i].data(),
                            e.ranges[i].size() * sizeof(descriptor_range)) == 0,
                "ranges are equal");
        break;
      }
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
      case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
        const auto& t = p.descriptor_table_with_static_samplers;
        Require(t.count == e.params[i].descriptor_table_with_static_samplers.count, "counts are kept");
        if (t.count == 0) break;
        Require(t.ranges == data.param_ranges_with_samplers[i].data(), "sampled ranges point into the record");
        std::size_t total = 0;
        for (std::uint32_t r = 0; r < t.count; ++r) {
          // The comparison stops before static_samplers because that pointer has to differ: the
          // copy's points into the record, the expected one at freed memory.
          Require(std::memcmp(&t.ranges[r], &e.sampled[i][r],
                              offsetof(descriptor_range_with_static_samplers, static_samplers)) == 0,
                  "sampled ranges are equal");
          const auto& samplers = e.samplers[i][r];
          if (samplers.empty()) {
            Require(t.ranges[r].static_samplers == nullptr, "no samplers, no pointer");
            continue;
          }
          Require(Inside(t.ranges[r].static_samplers, data.param_samplers[i]), "samplers point into the record");
          // All samplers of a parameter share one array, and total is the offset of the next
          // contributing range. Ranges with 2, 0 and 3 samplers must give offset 0, a null pointer
          // and offset 2, with a final size of 5.
          Require(t.ranges[r].static_samplers == data.param_samplers[i].data() + total,
                  "samplers follow in range order");
          Require(
              std::memcmp(t.ranges[r].static_samplers, samplers.data(), samplers.size() * sizeof(sampler_desc)) == 0,
              "samplers are equal");
          total += samplers.size();
        }
        Require(data.param_samplers[i].size() == total, "exactly the contributed samplers");
        break;
      }
      // The remaining kinds hold no pointers, so the whole struct can be compared, unused union
      // bytes included.
      default: Require(std::memcmp(&p, &e.params[i], sizeof(p)) == 0, "self-contained parameters are copied bytewise");
    }
  }
}

// The caller frees its arrays once the layout exists: poison them first so that a pointer left
// into them reads garbage even where the allocator keeps the memory.
void Scribble(GeneratedLayout& g) {
  // The empty check keeps memset away from the possibly null data() of an empty vector.
  auto poison = [](auto& list) {
    if (!list.empty()) std::memset(static_cast<void*>(list.data()), 0xA5, list.size() * sizeof(list[0]));
  };
  for (auto& list : g.ranges) poison(list);
  for (auto& list : g.sampled_ranges) poison(list);
  for (auto& per_param : g.samplers) {
    for (auto& list : per_param) poison(list);
  }
  g = {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The record outlives the rounds, so a list of 12 parameters may be followed by one of 2, and
  // Check then requires every storage vector to have shrunk to match.
  pl::PipelineLayoutData record;
  record.injection_index = 3;
  const int rounds = in.ConsumeIntegralInRange<int>(1, 4);
  for (int round = 0; round < rounds; ++round) {
    GeneratedLayout generated = brelmo::fuzz::GenerateLayout(in);
    // Expect has to run before Scribble, which destroys its source, and Check has to run after it,
    // or a pointer left into the generated arrays would still compare equal.
    const Expected expected = Expect(generated);
    pl::CopyParams(record, static_cast<std::uint32_t>(generated.params.size()), generated.params.data());
    Scribble(generated);
    Check(record, expected);
    Require(record.injection_index == 3, "a copy leaves the injection fields alone");
    // A record moved into the store's node keeps pointing at the storage it carries along.
    pl::PipelineLayoutData moved = std::move(record);
    Check(moved, expected);
    record = std::move(moved);
  }
  return 0;
}
