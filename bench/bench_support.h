// SPDX-License-Identifier: MIT
#pragma once
// What the benchmark programs share: the baseline's empty callbacks, shader code of a chosen
// CRC-32 or size, allocation counters, and the summary that sets every add-on case against its
// baseline case of the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/reshade/events.h"
#include "platform/reshade/records.h"
#include "support/allocation_counter.h"
#include "support/game_layout.h"

namespace brelmo::bench {

// While alive, `ev` is dispatched to one empty callback only (the host with no add-on), or to
// none when `empty_callback` is null; the add-on's callbacks come back in their order afterwards.
class BaselineEvent {
 public:
  BaselineEvent(reshade::addon_event ev, void* empty_callback);
  ~BaselineEvent();
  BaselineEvent(const BaselineEvent&) = delete;
  BaselineEvent& operator=(const BaselineEvent&) = delete;

 private:
  reshade::addon_event ev_;
  void* empty_;
  std::vector<void*> saved_;
};

// Empty callbacks of the events the benchmarks dispatch.
void* EmptyCallback(reshade::addon_event ev);

// One shader subobject owning its code.
struct Shader {
  std::vector<std::uint8_t> code;
  reshade::api::shader_desc desc = {};
  reshade::api::pipeline_subobject subobject = {};
  Shader(std::vector<std::uint8_t> bytes, reshade::api::pipeline_subobject_type type) : code(std::move(bytes)) {
    desc.code = code.data();
    desc.code_size = code.size();
    subobject = {type, 1, &desc};
  }
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;
};

using support::GameRootSignature;

// A pixel shader of the mod's shader table (the game's HDR output shader).
inline constexpr std::uint32_t MATCHED_PIXEL_CRC = 0x8f5737b5;

// Bytes whose CRC-32 is `crc`: the prefix, then four bytes solved for over GF(2).
std::vector<std::uint8_t> CodeWithCrc(std::uint32_t crc, const std::string& prefix = "bench shader ");
// `size` pseudo-random bytes (deterministic per seed).
std::vector<std::uint8_t> RandomCode(std::size_t size, std::uint32_t seed);

// Allocations per iteration while a benchmark's loop ran, as a counter.
class AllocationsPerIteration {
 public:
  AllocationsPerIteration() : before_(support::OperatorNewCount()) {}
  void Report(benchmark::State& state) const {
    state.counters["allocs_per_op"] = benchmark::Counter(static_cast<double>(support::OperatorNewCount() - before_),
                                                         benchmark::Counter::kAvgIterations);
  }

 private:
  std::uint64_t before_;
};

// One line of the summary: an add-on case and the baseline case it is measured against.
struct Comparison {
  std::string label;
  std::string addon;       // benchmark name
  std::string baseline;    // benchmark name; empty: printed without a baseline
  double limit_ns = 0;     // the figure to reach over the baseline, 0: none
  double limit_ratio = 0;  // the ratio to the baseline to stay within, 0: none
  double per = 1;          // the cases' time covers this many operations; the summary shows one
};

// One case's median (or single run): its time in ns and its counters.
struct Median {
  double ns = 0;
  std::map<std::string, double> counters;
};
using Medians = std::map<std::string, Median>;

// Runs the registered benchmarks with the console reporter and prints the summary table of the
// medians (or of the single run without repetitions); `after` then prints what a program sets
// against targets of its own. Returns the process exit code.
int RunAndSummarise(int argc, char** argv, const std::vector<Comparison>& comparisons,
                    const std::vector<std::string>& scaling_prefixes = {},
                    const std::function<void(const Medians&)>& after = {});

}  // namespace brelmo::bench
