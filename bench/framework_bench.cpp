// SPDX-License-Identifier: MIT
// The framework compiled into the program, for what the add-on's own configuration does not
// show: binds with and without the bind-time replacer, State's push-constant and descriptor
// table tracking, and the shader hash by itself.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "utils/common/crc32.h"
#include "utils/shader/shader.h"
#include "utils/state/state.h"

namespace {

using namespace reshade::api;
using brelmo::bench::AllocationsPerIteration;
using brelmo::bench::BaselineEvent;
using brelmo::bench::EmptyCallback;
using reshade::addon_event;
namespace sim = brelmo::sim;
namespace st = brelmo::utils::state;
namespace us = brelmo::utils::shader;

// Measures what one dispatched event costs with the framework attached, next to the same loop with
// a single empty callback in its place. The dispatch cases share one process-wide World: each asks
// TheWorld for a Setup, and a change of Setup tears the old world down and builds a new one.
// Pipeline handles and the command list must therefore be read after that call, and a baseline
// case has to select its Setup before it replaces the callbacks. The CRC cases use neither the
// host nor the World.
enum class Setup { NONE, STATE, REPLACER, TRACKING };

// subobject points at desc, and desc at the bytes in code, so an instance has to stay at the
// address where it was built. World holds it through unique_ptr, which keeps that address fixed.
struct Shader {
  std::vector<std::uint8_t> code;
  shader_desc desc = {};
  pipeline_subobject subobject = {};
  Shader(std::vector<std::uint8_t> bytes, pipeline_subobject_type type) : code(std::move(bytes)) {
    desc.code = code.data();
    desc.code_size = code.size();
    subobject = {type, 1, &desc};
  }
};

// One attached configuration of the framework with a Direct3D 12 game; switching detaches the
// previous one first.
struct World {
  Setup setup = Setup::NONE;
  std::unique_ptr<sim::Game> game;
  std::unique_ptr<Shader> pixel;
  std::unique_ptr<Shader> compute_shader;
  pipeline_layout layout = {};
  pipeline graphics = {};
  pipeline compute = {};
  std::unique_ptr<sim::GameCommandList> list;

  // The order matters. The list goes before the game whose device it was made from, and the game
  // before the framework detaches, so that any destroy events it raises still find the callbacks
  // attached. The new setup is attached ahead of the new game, so that the framework is there when
  // the layout and pipelines are created.
  void Switch(Setup wanted) {
    // Consecutive cases of one setup keep the same pipelines and list. The initial NONE makes the
    // first request for another setup build the world.
    if (setup == wanted) return;
    list.reset();
    game.reset();
    if (setup == Setup::REPLACER) us::Use(brelmo::os::PROCESS_DETACH);
    if (setup == Setup::STATE || setup == Setup::TRACKING) st::Use(brelmo::os::PROCESS_DETACH);
    sim::Host::Get().Reset();
    // These flags are globals that outlive a detach, so each change writes them again: going from
    // TRACKING to STATE has to turn both trackers off, or the plain bind cases would pay for them.
    st::track_pipelines = true;
    st::track_push_constants = wanted == Setup::TRACKING;
    st::track_descriptor_tables = wanted == Setup::TRACKING;
    if (wanted == Setup::REPLACER) {
      us::bind_time_replacement = true;
      us::Use(brelmo::os::PROCESS_ATTACH);
    } else {
      st::Use(brelmo::os::PROCESS_ATTACH);
    }
    setup = wanted;
    game = std::make_unique<sim::Game>(device_api::d3d12);
    pipeline_layout_param constants = {};
    constants.type = pipeline_layout_param_type::push_constants;
    // Four constants in layout parameter 0, the range that PushConstants later writes with its
    // arguments 0, 0 and 4.
    constants.push_constants = {0, 0, 0, 4, shader_stage::all};
    layout = game->CreatePipelineLayout({constants});
    pixel = std::make_unique<Shader>(brelmo::bench::RandomCode(2048, 5), pipeline_subobject_type::pixel_shader);
    compute_shader =
        std::make_unique<Shader>(brelmo::bench::RandomCode(2048, 6), pipeline_subobject_type::compute_shader);
    graphics = game->CreatePipeline(layout, 1, &pixel->subobject);
    compute = game->CreatePipeline(layout, 1, &compute_shader->subobject);
    list = std::make_unique<sim::GameCommandList>(game->device());
    list->cmd().recording = false;
  }
};

// The one World is never deleted, so the last setup stays attached until the process ends. The
// reference stays valid across switches, but the list and pipelines behind it do not.
World& TheWorld(Setup setup) {
  static World* world = new World();
  world->Switch(setup);
  return *world;
}

sim::Host& host() { return sim::Host::Get(); }

// The world is switched and the handles are read before the allocation counter starts, so only the
// loop's allocations count. Each iteration binds the same pipeline again, so the figure is for a
// repeated bind, not for alternating pipelines.
void Bind(benchmark::State& state, Setup setup, bool compute) {
  World& world = TheWorld(setup);
  command_list* cmd = world.list->api();
  const pipeline pipe = compute ? world.compute : world.graphics;
  const AllocationsPerIteration allocations;
  for (auto _ : state) host().Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, pipe);
  allocations.Report(state);
}

void BM_BaselineBind(benchmark::State& state) {
  // Selected first so that BaselineEvent sets aside the callbacks of this setup. The same request
  // inside Bind then returns early; a rebuild there would attach callbacks while the baseline is
  // in force.
  TheWorld(Setup::STATE);
  const BaselineEvent baseline(addon_event::bind_pipeline, EmptyCallback(addon_event::bind_pipeline));
  Bind(state, Setup::STATE, false);
}
void BM_BindGraphics(benchmark::State& state) { Bind(state, Setup::STATE, false); }
void BM_BindCompute(benchmark::State& state) { Bind(state, Setup::STATE, true); }
// The replacer cases are compared with BM_BaselineBind too, although it runs under STATE: with one
// empty callback in place, the setup's own callbacks for the event are not called.
void BM_BindGraphicsReplacer(benchmark::State& state) { Bind(state, Setup::REPLACER, false); }
void BM_BindComputeReplacer(benchmark::State& state) { Bind(state, Setup::REPLACER, true); }
BENCHMARK(BM_BaselineBind);
BENCHMARK(BM_BindGraphics);
BENCHMARK(BM_BindCompute);
BENCHMARK(BM_BindGraphicsReplacer);
BENCHMARK(BM_BindComputeReplacer);

const std::uint32_t VALUES[4] = {1, 2, 3, 4};

void PushConstants(benchmark::State& state) {
  World& world = TheWorld(Setup::TRACKING);
  command_list* cmd = world.list->api();
  const AllocationsPerIteration allocations;
  for (auto _ : state) {
    host().Dispatch<addon_event::push_constants>(cmd, shader_stage::all, world.layout, 0u, 0u, 4u,
                                                 static_cast<const void*>(VALUES));
  }
  allocations.Report(state);
}
void BM_BaselinePushConstants(benchmark::State& state) {
  // As in BM_BaselineBind, the setup has to be in place before the callbacks are set aside.
  TheWorld(Setup::TRACKING);
  const BaselineEvent baseline(addon_event::push_constants, EmptyCallback(addon_event::push_constants));
  PushConstants(state);
}
void BM_StatePushConstants(benchmark::State& state) { PushConstants(state); }
BENCHMARK(BM_BaselinePushConstants);
BENCHMARK(BM_StatePushConstants);

void BindTables(benchmark::State& state) {
  World& world = TheWorld(Setup::TRACKING);
  command_list* cmd = world.list->api();
  const descriptor_table tables[2] = {{0x1000}, {0x2000}};
  const AllocationsPerIteration allocations;
  for (auto _ : state) {
    host().Dispatch<addon_event::bind_descriptor_tables>(cmd, shader_stage::all, world.layout, 0u, 2u,
                                                         static_cast<const descriptor_table*>(tables));
  }
  allocations.Report(state);
}
void BM_BaselineBindDescriptorTables(benchmark::State& state) {
  TheWorld(Setup::TRACKING);
  const BaselineEvent baseline(addon_event::bind_descriptor_tables, EmptyCallback(addon_event::bind_descriptor_tables));
  BindTables(state);
}
void BM_StateBindDescriptorTables(benchmark::State& state) { BindTables(state); }
BENCHMARK(BM_BaselineBindDescriptorTables);
BENCHMARK(BM_StateBindDescriptorTables);

// The shader hash alone, the fast path against the one-lookup-per-byte definition.
template <std::uint32_t (*Hash)(const void*, std::size_t)>
void Crc(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // The fixed seed gives both hash functions identical bytes at a given size, so their figures can
  // be compared directly.
  const std::vector<std::uint8_t> code = brelmo::bench::RandomCode(size, 1);
  for (auto _ : state) {
    std::uint32_t crc = Hash(code.data(), code.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * size));
  // kIsRate divides by the measured time. For 1,000,000 iterations over 4096 bytes the value is
  // 4.096, which over 2 s is shown as 2.048; a GB here is 1e9 bytes.
  state.counters["GB_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(size) / 1e9, benchmark::Counter::kIsRate);
}
void BM_Crc32(benchmark::State& state) { Crc<&brelmo::utils::ComputeCrc32>(state); }
void BM_Crc32Bytewise(benchmark::State& state) { Crc<&brelmo::utils::ComputeCrc32Bytewise>(state); }
BENCHMARK(BM_Crc32)->Arg(4 << 10)->Arg(32 << 10)->Arg(256 << 10);
BENCHMARK(BM_Crc32Bytewise)->Arg(4 << 10)->Arg(256 << 10);

}  // namespace

int main(int argc, char** argv) {
  using brelmo::bench::Comparison;
  // The fourth value is the limit in nanoseconds over the baseline: binds may cost 15 more, while
  // 0 gives the tracking cases no limit. A renamed benchmark has to be renamed here as well.
  const std::vector<Comparison> comparisons = {
      {"bind_pipeline graphics, no replacer", "BM_BindGraphics", "BM_BaselineBind", 15},
      {"bind_pipeline compute, no replacer", "BM_BindCompute", "BM_BaselineBind", 15},
      {"bind_pipeline graphics, bind-time replacer", "BM_BindGraphicsReplacer", "BM_BaselineBind", 15},
      {"bind_pipeline compute, bind-time replacer", "BM_BindComputeReplacer", "BM_BaselineBind", 15},
      {"push_constants tracked by State", "BM_StatePushConstants", "BM_BaselinePushConstants", 0},
      {"bind_descriptor_tables tracked by State", "BM_StateBindDescriptorTables", "BM_BaselineBindDescriptorTables", 0},
  };
  return brelmo::bench::RunAndSummarise(argc, argv, comparisons);
}
