// SPDX-License-Identifier: MIT
// The baseline every add-on figure is compared with: the simulated host with no add-on loaded,
// dispatching the same event to one empty callback.
#include <benchmark/benchmark.h>

#include "host/device.h"
#include "host/host.h"
#include "support/allocation_counter.h"

namespace {

using reshade::addon_event;
namespace api = reshade::api;

// Each case resets the one shared host, registers its empty callback, times Dispatch on a Direct3D
// 12 command list and resets the host again, so no callback leaks into the next case. The
// callbacks are registered as void pointers, so the compiler cannot check their signatures: each
// must match the parameters and result of its event exactly.
bool EmptyDraw(api::command_list*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return false; }
void EmptyBind(api::command_list*, api::pipeline_stage, api::pipeline) {}

void BM_BaselineDraw(benchmark::State& state) {
  auto& host = brelmo::sim::Host::Get();
  host.Reset();
  host.RegisterEvent(addon_event::draw, reinterpret_cast<void*>(&EmptyDraw));
  brelmo::sim::Device device(api::device_api::d3d12);
  brelmo::sim::CommandList cmd(&device);
  cmd.recording = false;
  const std::uint64_t before = brelmo::support::OperatorNewCount();
  for (auto _ : state) {
    bool skip = host.Dispatch<addon_event::draw>(static_cast<api::command_list*>(&cmd), 3u, 1u, 0u, 0u);
    benchmark::DoNotOptimize(skip);
  }
  // The count starts after the set-up, and kAvgIterations divides the difference by the
  // iterations: 500 allocations in 1000 iterations show as 0.5.
  state.counters["allocs_per_op"] = benchmark::Counter(
      static_cast<double>(brelmo::support::OperatorNewCount() - before), benchmark::Counter::kAvgIterations);
  host.Reset();
}
BENCHMARK(BM_BaselineDraw);

void BM_BaselineBind(benchmark::State& state) {
  auto& host = brelmo::sim::Host::Get();
  host.Reset();
  host.RegisterEvent(addon_event::bind_pipeline, reinterpret_cast<void*>(&EmptyBind));
  brelmo::sim::Device device(api::device_api::d3d12);
  brelmo::sim::CommandList cmd(&device);
  for (auto _ : state) {
    // The handle is an arbitrary value, as the empty callback never looks at it.
    host.Dispatch<addon_event::bind_pipeline>(static_cast<api::command_list*>(&cmd), api::pipeline_stage::all,
                                              api::pipeline{0x100});
  }
  host.Reset();
}
BENCHMARK(BM_BaselineBind);

}  // namespace

BENCHMARK_MAIN();
