// SPDX-License-Identifier: MIT
// The built Linux add-on loaded into the simulated host, against the host with no add-on: binds,
// draws and dispatches of a Direct3D 12 game, pipeline and layout creation, and one draw loop
// recorded from several threads at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <time.h>

#include "bench/bench_support.h"
#include "host/game.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/recording.h"
#include "platform/os/os.h"
#include "utils/cross_addon/registry.h"
#include "utils/common/crc32.h"

namespace {

using namespace reshade::api;
using brelmo::bench::AllocationsPerIteration;
using brelmo::bench::BaselineEvent;
using brelmo::bench::EmptyCallback;
using brelmo::bench::GameRootSignature;
using brelmo::bench::Shader;
using reshade::addon_event;
namespace sim = brelmo::sim;

using brelmo::bench::MATCHED_PIXEL_CRC;

// With BRELMO_BENCH_PEER_WITHOUT_COUNTS set: what an add-on of the framework that keeps no change
// counts leaves in the registries when it attaches (its instance nodes). The add-on's draw and
// bind paths then read the shared stores at every command: the cost of the fallback.
void AttachPeerWithoutCounts() {
  struct Opaque {
    unsigned char byte;
  };  // the add-on made the stores already
  // Each node stores the address of this object as its token, so it has to outlive the function,
  // which the static gives it. All three nodes carry the same address and so read as one peer.
  static const std::uint32_t token = 0;
  const reshade::api::guid guids[] = {
      {0xA23EF49C, 0x44E1, 0x4581, {0xBF, 0x5B, 0xBE, 0xC9, 0x64, 0x23, 0x7B, 0x80}},   // State
      {0xA92DFF63, 0xBB92, 0x4543, {0x80, 0xAA, 0x39, 0x48, 0xB0, 0x89, 0xF9, 0x64}},   // PipelineUtil
      {0x542D9CAB, 0x784B, 0x496A, {0x8A, 0x8D, 0xF2, 0x2E, 0x6B, 0x5D, 0xFC, 0xA0}}};  // command actions
  for (const reshade::api::guid& guid : guids) {
    // One vector serves every turn of the loop and lives until the process ends, which keeps the
    // opened registries alive behind the nodes linked into them.
    static std::vector<std::unique_ptr<brelmo::utils::cross_addon::CrossAddonRegistry<Opaque>>> registries;
    registries.push_back(std::make_unique<brelmo::utils::cross_addon::CrossAddonRegistry<Opaque>>(guid));
    brelmo::utils::cross_addon::CrossAddonHeader* header = registries.back()->OpenRegistry();
    // A run that silently lacked the peer would report the wrong cost, so a registry that cannot
    // be opened ends the process.
    if (header == nullptr) std::exit(1);
    // The node is never freed here, because the registry's list goes on pointing at it after the
    // function returns.
    auto* node = static_cast<brelmo::utils::cross_addon::CrossAddonInstance*>(
        brelmo::os::HeapAlloc(sizeof(brelmo::utils::cross_addon::CrossAddonInstance), true));
    node->token = &token;
    node->id = header->next_id;
    node->use_count = 1;
    node->active = 1;
    // The node is pushed at the head of the list: it takes over the old head before the header
    // points to it, so the instances already there stay reachable. The node got the current
    // next_id, and the header moves on to the following one afterwards. These are plain writes,
    // made while World is being constructed and before the benchmarks start their worker threads.
    node->next = header->instances;
    header->instances = node;
    ++header->next_id;
  }
  std::printf("a peer without change counts is attached\n");
}

// The add-on, a Direct3D 12 device and the game's pipelines, made once per process.
struct World {
  sim::LoadResult addon;
  sim::LoadResult census;
  std::unique_ptr<sim::Game> game;
  pipeline_layout layout = {};
  // Holding each Shader through a pointer keeps its address when the vector grows; Create hands
  // the game the address of the subobject inside it.
  std::vector<std::unique_ptr<Shader>> shaders;
  pipeline unmatched[3] = {};
  pipeline matched = {};
  pipeline compute = {};

  World() {
    // The reset belongs before the first LoadAddon, so that what the add-on registers while
    // loading is still there when the benchmarks dispatch events.
    sim::Host::Get().Reset();
    const char* path = std::getenv("BRELMO_ADDON");
    addon = sim::LoadAddon(path != nullptr ? path : BRELMO_BENCH_ADDON_PATH);
    if (addon.module == nullptr) {
      std::fprintf(stderr, "the add-on did not load: %s\n", addon.error.c_str());
      std::exit(1);
    }
    // The peer attaches after the add-on has made its stores and before the game exists, so
    // device, layout and pipeline creation already run with the peer present.
    if (std::getenv("BRELMO_BENCH_PEER_WITHOUT_COUNTS") != nullptr) AttachPeerWithoutCounts();
    // With BRELMO_BENCH_WITH_CENSUS set: the shader census loaded beside the add-on, its page
    // closed. Its cost is what these figures add to those of the add-on alone.
    if (std::getenv("BRELMO_BENCH_WITH_CENSUS") != nullptr) {
      census = sim::LoadAddon(BRELMO_BENCH_CENSUS_PATH);
      if (census.module == nullptr) {
        std::fprintf(stderr, "the census did not load: %s\n", census.error.c_str());
        std::exit(1);
      }
      std::printf("the shader census is loaded beside the add-on, its page closed\n");
    }
    // The device, the layout and the pipelines come after the add-ons, whose callbacks thus see
    // each of them being created. The layout comes before the pipelines because Create passes it
    // on.
    game = std::make_unique<sim::Game>(device_api::d3d12);
    layout = game->CreatePipelineLayout(GameRootSignature());
    for (std::uint32_t i = 0; i < 3; ++i) {
      // The seeds 7, 8 and 9 give three different pieces of 2048 bytes, the same in every run, so
      // the threaded loop can switch between distinct pipelines.
      unmatched[i] = Create(brelmo::bench::RandomCode(2048, 7 + i), pipeline_subobject_type::pixel_shader);
    }
    matched = Create(brelmo::bench::CodeWithCrc(MATCHED_PIXEL_CRC), pipeline_subobject_type::pixel_shader);
    compute = Create(brelmo::bench::RandomCode(2048, 3), pipeline_subobject_type::compute_shader);
  }
  // The code is moved into a Shader owned by the world, and the pipeline is then made from that
  // Shader's single subobject. Calls go through the world's layout, so layout must be set before
  // the first one.
  pipeline Create(std::vector<std::uint8_t> code, pipeline_subobject_type type) {
    shaders.push_back(std::make_unique<Shader>(std::move(code), type));
    return game->CreatePipeline(layout, 1, &shaders.back()->subobject);
  }
  std::unique_ptr<sim::GameCommandList> NewList() {
    auto list = std::make_unique<sim::GameCommandList>(game->device());
    // The benchmark loops send huge numbers of commands through one list, so it starts with its
    // recording flag off.
    list->cmd().recording = false;
    return list;
  }
};

// The static is initialised on first use, so a run whose filter selects only BM_Crc32Pass never
// loads the add-on. Failures in the constructor end the process, so callers always get a complete
// world.
World& TheWorld() {
  static World* world = new World();  // never unloaded: benchmarks run to the end of the process
  return *world;
}

sim::Host& host() { return sim::Host::Get(); }

// ---------------------------------------------------------------------------------------------
// Binds.

void Bind(benchmark::State& state, pipeline pipe) {
  auto list = TheWorld().NewList();
  command_list* cmd = list->api();
  // The counter is made after the list, which leaves the list's own allocations out of the figure
  // per bind.
  const AllocationsPerIteration allocations;
  // The event is dispatched directly instead of through the list's BindPipeline, so the loop times
  // the host's dispatch and the callbacks without the simulated game's own bind.
  for (auto _ : state) host().Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, pipe);
  allocations.Report(state);
}

void BM_BaselineBind(benchmark::State& state) {
  const BaselineEvent baseline(addon_event::bind_pipeline, EmptyCallback(addon_event::bind_pipeline));
  Bind(state, TheWorld().unmatched[0]);
}
void BM_AddonBindGraphics(benchmark::State& state) { Bind(state, TheWorld().unmatched[0]); }
void BM_AddonBindGraphicsMatched(benchmark::State& state) { Bind(state, TheWorld().matched); }
void BM_AddonBindCompute(benchmark::State& state) { Bind(state, TheWorld().compute); }
BENCHMARK(BM_BaselineBind);
BENCHMARK(BM_AddonBindGraphics);
BENCHMARK(BM_AddonBindGraphicsMatched);
BENCHMARK(BM_AddonBindCompute);

// ---------------------------------------------------------------------------------------------
// Draws and dispatches, with the pipeline bound once.

template <addon_event ev, typename... Args>
void Command(benchmark::State& state, pipeline pipe, Args... args) {
  auto list = TheWorld().NewList();
  // The bind goes through the list before the timed loop: the add-on has then seen which pipeline
  // is current when the draws arrive, and the bind's cost stays out of the figure.
  list->BindPipeline(pipeline_stage::all, pipe);
  command_list* cmd = list->api();
  const AllocationsPerIteration allocations;
  for (auto _ : state) {
    // The dispatch returns whether a callback asked for the command to be skipped. Handing that
    // result to DoNotOptimize keeps the compiler from dropping it as unused.
    bool skip = host().Dispatch<ev>(cmd, args...);
    benchmark::DoNotOptimize(skip);
  }
  allocations.Report(state);
}

template <addon_event ev, typename... Args>
void Baseline(benchmark::State& state, pipeline pipe, Args... args) {
  // Only the callbacks of ev are replaced, so the add-on still handles the single bind in Command,
  // which is not timed. The callers take pipe from TheWorld(), so the add-on is loaded before its
  // callbacks are set aside here. They return when baseline leaves scope.
  const BaselineEvent baseline(ev, EmptyCallback(ev));
  Command<ev>(state, pipe, args...);
}

void BM_BaselineDraw(benchmark::State& state) {
  Baseline<addon_event::draw>(state, TheWorld().unmatched[0], 3u, 1u, 0u, 0u);
}
void BM_AddonDrawUnmatched(benchmark::State& state) {
  Command<addon_event::draw>(state, TheWorld().unmatched[0], 3u, 1u, 0u, 0u);
}
void BM_AddonDrawMatched(benchmark::State& state) {
  Command<addon_event::draw>(state, TheWorld().matched, 3u, 1u, 0u, 0u);
}
void BM_BaselineDrawIndexed(benchmark::State& state) {
  // The fifth argument is a plain 0 and not 0u because the vertex offset is signed. The argument
  // types are deduced from these literals, so they should agree with the event's parameters.
  Baseline<addon_event::draw_indexed>(state, TheWorld().unmatched[0], 6u, 1u, 0u, 0, 0u);
}
void BM_AddonDrawIndexedUnmatched(benchmark::State& state) {
  Command<addon_event::draw_indexed>(state, TheWorld().unmatched[0], 6u, 1u, 0u, 0, 0u);
}
void BM_AddonDrawIndexedMatched(benchmark::State& state) {
  Command<addon_event::draw_indexed>(state, TheWorld().matched, 6u, 1u, 0u, 0, 0u);
}
void BM_BaselineDispatch(benchmark::State& state) {
  Baseline<addon_event::dispatch>(state, TheWorld().compute, 8u, 8u, 1u);
}
void BM_AddonDispatch(benchmark::State& state) {
  Command<addon_event::dispatch>(state, TheWorld().compute, 8u, 8u, 1u);
}
BENCHMARK(BM_BaselineDraw);
BENCHMARK(BM_AddonDrawUnmatched);
BENCHMARK(BM_AddonDrawMatched);
BENCHMARK(BM_BaselineDrawIndexed);
BENCHMARK(BM_AddonDrawIndexedUnmatched);
BENCHMARK(BM_AddonDrawIndexedMatched);
BENCHMARK(BM_BaselineDispatch);
BENCHMARK(BM_AddonDispatch);

// ---------------------------------------------------------------------------------------------
// Creation: create_pipeline + init_pipeline with shader hashing (and the destroy that keeps the
// device from filling up), layout creation with widening.

constexpr addon_event PIPELINE_EVENTS[] = {addon_event::create_pipeline, addon_event::init_pipeline,
                                           addon_event::destroy_pipeline};
// All three events are listed because each turn of CreateLayouts both creates and destroys a
// layout; leaving one out would charge the add-on's work for it to the baseline.
constexpr addon_event LAYOUT_EVENTS[] = {addon_event::create_pipeline_layout, addon_event::init_pipeline_layout,
                                         addon_event::destroy_pipeline_layout};

// Registers nothing in place of the removed callbacks, as the null argument tells BaselineEvent.
// The caller must keep the returned vector in a named variable while it measures, since destroying
// the elements puts the callbacks back. The array is taken by reference so that its length N is
// deduced.
template <std::size_t N>
std::vector<std::unique_ptr<BaselineEvent>> WithoutCallbacks(const addon_event (&events)[N]) {
  std::vector<std::unique_ptr<BaselineEvent>> silenced;
  for (addon_event ev : events) silenced.push_back(std::make_unique<BaselineEvent>(ev, nullptr));
  return silenced;
}

void CreatePipelines(benchmark::State& state) {
  World& world = TheWorld();
  const auto size = static_cast<std::size_t>(state.range(0));
  // One piece of code serves every iteration, so the figures are for creating a pipeline from the
  // same bytes again and again. Seed 11 is also used in BM_Crc32Pass, which therefore hashes
  // identical bytes at equal sizes.
  Shader shader(brelmo::bench::RandomCode(size, 11), pipeline_subobject_type::pixel_shader);
  for (auto _ : state) {
    const pipeline pipe = world.game->CreatePipeline(world.layout, 1, &shader.subobject);
    world.game->DestroyPipeline(pipe);
  }
  // The code size is counted once per iteration, however often the callbacks read it: 1000
  // iterations at 4096 bytes report 4,096,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * size));
  // Clearing the host's log after the loop keeps the entries of this case from piling up over the
  // following ones, and keeps the clearing itself out of the timing.
  host().ClearLog();
}
void BM_BaselineCreatePipeline(benchmark::State& state) {
  const auto silenced = WithoutCallbacks(PIPELINE_EVENTS);
  CreatePipelines(state);
}
void BM_AddonCreatePipeline(benchmark::State& state) { CreatePipelines(state); }
// A second copy of the add-on loaded for the case's run and unloaded after it: the same
// create_pipeline runs both copies' create callbacks.
void BM_AddonCreatePipelineTwoAddons(benchmark::State& state) {
  namespace fs = std::filesystem;
  // Called only for its effect: the world's constructor resets the host, so it has to run before
  // the second copy is loaded and not after it.
  TheWorld();
  const char* path = std::getenv("BRELMO_ADDON");
  const fs::path source(path != nullptr ? path : BRELMO_BENCH_ADDON_PATH);
  // The copy needs a file of its own, because loading the same library file twice yields the
  // module already loaded, with the same globals. The process id keeps benchmark programs running
  // side by side apart: a source "a.so" in process 42 becomes "a-second-42.so".
  const fs::path copy =
      fs::temp_directory_path() / (source.stem().string() + "-second-" +
                                   std::to_string(brelmo::os::GetCurrentProcessId()) + source.extension().string());
  std::error_code ignored;
  // A file left by an earlier run under the same name would make copy_file throw, so it is removed
  // first. That there is usually nothing to remove is no error.
  fs::remove(copy, ignored);
  fs::copy_file(source, copy);
  const sim::LoadResult second = sim::LoadAddon(copy.string());
  if (second.module == nullptr) {
    // After SkipWithError the timed loop must not be entered, hence the return. The file is
    // removed on this path too.
    state.SkipWithError(("the second copy did not load: " + second.error).c_str());
    fs::remove(copy, ignored);
    return;
  }
  CreatePipelines(state);
  // The second copy is unloaded before its file is deleted and before the function returns, so the
  // cases that follow run with one copy again. Loading and unloading both lie outside the timed
  // loop.
  sim::UnloadAddon(second.module);
  fs::remove(copy, ignored);
}
// One CRC-32 pass over code of the same size, the unit of the creation target.
void BM_Crc32Pass(benchmark::State& state) {
  const auto code = brelmo::bench::RandomCode(static_cast<std::size_t>(state.range(0)), 11);
  for (auto _ : state) {
    std::uint32_t crc = brelmo::utils::ComputeCrc32(code.data(), code.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * code.size()));
}
// The arguments become part of the case names: 4 << 10 is 4096, giving
// "BM_BaselineCreatePipeline/4096". The table in main looks the results up by these names, so a
// size changed here has to change there as well.
BENCHMARK(BM_BaselineCreatePipeline)->Arg(4 << 10)->Arg(32 << 10)->Arg(256 << 10);
BENCHMARK(BM_AddonCreatePipeline)->Arg(4 << 10)->Arg(32 << 10)->Arg(256 << 10);
BENCHMARK(BM_AddonCreatePipelineTwoAddons)->Arg(4 << 10)->Arg(256 << 10);
BENCHMARK(BM_Crc32Pass)->Arg(4 << 10)->Arg(256 << 10);

void CreateLayouts(benchmark::State& state) {
  World& world = TheWorld();
  // The parameters are built once, outside the loop, so that only creating and destroying the
  // layout is timed.
  const auto params = GameRootSignature();
  for (auto _ : state) {
    const pipeline_layout layout = world.game->CreatePipelineLayout(params);
    world.game->DestroyPipelineLayout(layout);
  }
  host().ClearLog();
}
void BM_BaselineCreateLayout(benchmark::State& state) {
  const auto silenced = WithoutCallbacks(LAYOUT_EVENTS);
  CreateLayouts(state);
}
void BM_AddonCreateLayoutWidened(benchmark::State& state) { CreateLayouts(state); }
BENCHMARK(BM_BaselineCreateLayout);
BENCHMARK(BM_AddonCreateLayoutWidened);

// ---------------------------------------------------------------------------------------------
// The same draw loop on 1, 2, 4 and 8 threads, each on its own command list, for one fixed time
// window, with the same four pipelines (one matches the mod's table): either each thread binds
// them in turn and draws four times with each, or it binds the one in the mod's table once and
// only draws. Every thread does the same work, so the thread counts compare like with like.

constexpr auto WINDOW = std::chrono::milliseconds(250);

// CPU time of the calling thread: unlike the window, it does not grow while other processes of
// a loaded machine hold the cores, so CPU time per draw shows what sharing costs.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds and nanoseconds are joined into one number: 2 s and 500,000,000 ns give 2.5.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

enum class Loop { BIND_AND_DRAW, DRAW_ONLY };

// Each run starts the workers, waits until all are ready, opens the window with go, closes it with
// stop and joins them before reading their figures. The lists are made beforehand on the calling
// thread, and each is then used by one worker only.
void DrawLoopThreads(benchmark::State& state, Loop loop) {
  World& world = TheWorld();
  const auto threads = static_cast<std::size_t>(state.range(0));
  const pipeline pipes[4] = {world.unmatched[0], world.unmatched[1], world.matched, world.unmatched[2]};
  std::vector<std::unique_ptr<sim::GameCommandList>> lists;
  for (std::size_t t = 0; t < threads; ++t) lists.push_back(world.NewList());

  for (auto _ : state) {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> ready{0};
    std::vector<std::uint64_t> draws(threads, 0);
    std::vector<double> cpu(threads, 0);
    std::vector<std::thread> workers;
    // The count is taken before the threads start, so their start-up is part of allocs_per_draw.
    const std::uint64_t allocations_before = brelmo::support::OperatorNewCount();
    for (std::size_t t = 0; t < threads; ++t) {
      // The index is captured by value because the loop changes t while the workers run.
      // Everything else is captured by reference and stays valid, since the workers are joined
      // before the iteration ends.
      workers.emplace_back([&, t] {
        command_list* cmd = lists[t]->api();
        // In the draw-only loop each list still needs a pipeline before its first draw. Binding
        // before the worker reports ready keeps this one bind out of the window.
        if (loop == Loop::DRAW_ONLY)
          host().Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, world.matched);
        ready.fetch_add(1);
        // Spinning lets the workers start almost together once go is set, without the delay of
        // being woken. The CPU clock is read only afterwards, so the spinning is not charged to
        // the draws.
        while (!go.load(std::memory_order_acquire)) {
        }
        std::uint64_t n = 0;
        const double cpu_start = ThreadCpuSeconds();
        // The flag is looked at once per pass over the four pipelines, that is every 16 draws, so
        // a worker can finish a pass after the window has closed. Relaxed order is enough, as stop
        // carries no other data; join makes the results visible.
        while (!stop.load(std::memory_order_relaxed)) {
          for (const pipeline pipe : pipes) {
            if (loop == Loop::BIND_AND_DRAW)
              host().Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, pipe);
            for (int d = 0; d < 4; ++d) {
              bool skip = host().Dispatch<addon_event::draw>(cmd, 3u, 1u, 0u, 0u);
              benchmark::DoNotOptimize(skip);
            }
            n += 4;
          }
        }
        // The worker counts in a local variable and writes the shared vectors once at the end.
        // Neighbouring elements can lie on one cache line, and writing them in the loop would make
        // the threads slow each other down.
        draws[t] = n;
        cpu[t] = ThreadCpuSeconds() - cpu_start;
      });
    }
    while (ready.load() != threads) {
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(WINDOW);
    stop.store(true);
    // The end is taken right after stop is set and before the joins, so the time the workers need
    // to finish is not part of the window.
    const auto end = std::chrono::steady_clock::now();
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(end - start).count();
    // The benchmarks are registered with UseManualTime, which requires each iteration to report
    // its own time. Thread start-up and joining are thus left out.
    state.SetIterationTime(seconds);
    std::uint64_t total = 0;
    for (std::uint64_t n : draws) total += n;
    double cpu_total = 0;
    for (double c : cpu) cpu_total += c;
    state.counters["cpu_ns_per_draw"] = cpu_total * 1e9 / static_cast<double>(total);
    const auto [low, high] = std::minmax_element(draws.begin(), draws.end());
    state.counters["draws_per_s"] = static_cast<double>(total) / seconds;
    // The wall time available to all threads is divided by all draws: 4 threads making 10,000,000
    // draws in 0.25 s give 100 ns. With perfect scaling the figure stays the same as threads are
    // added.
    state.counters["ns_per_draw_per_thread"] =
        seconds * 1e9 * static_cast<double>(threads) / static_cast<double>(total);
    // The slowest worker's draws over the fastest one's: 1 means equal shares, and 900 against
    // 1000 draws gives 0.9. The test avoids dividing by zero when no worker drew.
    state.counters["fairness"] = *high == 0 ? 0.0 : static_cast<double>(*low) / static_cast<double>(*high);
    // Thread start-up allocates; per draw that is far below one in a thousand.
    state.counters["allocs_per_draw"] =
        static_cast<double>(brelmo::support::OperatorNewCount() - allocations_before) / static_cast<double>(total);
  }
}
void BM_BaselineDrawThreads(benchmark::State& state) {
  const BaselineEvent bind(addon_event::bind_pipeline, EmptyCallback(addon_event::bind_pipeline));
  const BaselineEvent draw(addon_event::draw, EmptyCallback(addon_event::draw));
  DrawLoopThreads(state, Loop::BIND_AND_DRAW);
}
void BM_AddonDrawThreads(benchmark::State& state) { DrawLoopThreads(state, Loop::BIND_AND_DRAW); }
void BM_BaselineDrawOnlyThreads(benchmark::State& state) {
  // The bind callbacks are replaced as well, although this loop only draws: every worker binds
  // once before the window, and the add-on would otherwise prepare its state for a baseline that
  // is meant to be without it.
  const BaselineEvent bind(addon_event::bind_pipeline, EmptyCallback(addon_event::bind_pipeline));
  const BaselineEvent draw(addon_event::draw, EmptyCallback(addon_event::draw));
  DrawLoopThreads(state, Loop::DRAW_ONLY);
}
void BM_AddonDrawOnlyThreads(benchmark::State& state) { DrawLoopThreads(state, Loop::DRAW_ONLY); }
// One iteration is one whole window, so the count is fixed at 1; otherwise the library would
// repeat windows to reach its minimum time. The argument is the number of threads that
// DrawLoopThreads reads with range(0).
#define BRELMO_THREAD_COUNTS(b) \
  b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
BRELMO_THREAD_COUNTS(BENCHMARK(BM_BaselineDrawThreads));
BRELMO_THREAD_COUNTS(BENCHMARK(BM_AddonDrawThreads));
BRELMO_THREAD_COUNTS(BENCHMARK(BM_BaselineDrawOnlyThreads));
BRELMO_THREAD_COUNTS(BENCHMARK(BM_AddonDrawOnlyThreads));

}  // namespace

int main(int argc, char** argv) {
  using brelmo::bench::Comparison;
  // Each entry gives the printed label, the measured case, its baseline and the nanoseconds it may
  // take beyond that baseline. A limit of 0 prints no verdict, and an empty baseline prints the
  // case alone. The two-copy cases use the baseline without any add-on, so their difference is the
  // cost of both copies together.
  const std::vector<Comparison> comparisons = {
      {"bind_pipeline graphics (bind-time replacer)", "BM_AddonBindGraphics", "BM_BaselineBind", 15},
      {"bind_pipeline graphics, shader in the table", "BM_AddonBindGraphicsMatched", "BM_BaselineBind", 15},
      {"bind_pipeline compute (bind-time replacer)", "BM_AddonBindCompute", "BM_BaselineBind", 15},
      {"draw, unmatched", "BM_AddonDrawUnmatched", "BM_BaselineDraw", 15},
      {"draw, matched, with the push", "BM_AddonDrawMatched", "BM_BaselineDraw", 30},
      {"draw_indexed, unmatched", "BM_AddonDrawIndexedUnmatched", "BM_BaselineDrawIndexed", 0},
      {"draw_indexed, matched, with the push", "BM_AddonDrawIndexedMatched", "BM_BaselineDrawIndexed", 0},
      {"dispatch, unmatched", "BM_AddonDispatch", "BM_BaselineDispatch", 0},
      {"create+init+destroy pipeline, 4 KiB", "BM_AddonCreatePipeline/4096", "BM_BaselineCreatePipeline/4096", 0},
      {"create+init+destroy pipeline, 32 KiB", "BM_AddonCreatePipeline/32768", "BM_BaselineCreatePipeline/32768", 0},
      {"create+init+destroy pipeline, 256 KiB", "BM_AddonCreatePipeline/262144", "BM_BaselineCreatePipeline/262144", 0},
      {"create+init+destroy pipeline, 4 KiB, two add-ons", "BM_AddonCreatePipelineTwoAddons/4096",
       "BM_BaselineCreatePipeline/4096", 0},
      {"create+init+destroy pipeline, 256 KiB, two add-ons", "BM_AddonCreatePipelineTwoAddons/262144",
       "BM_BaselineCreatePipeline/262144", 0},
      {"one CRC-32 pass, 4 KiB", "BM_Crc32Pass/4096", "", 0},
      {"one CRC-32 pass, 256 KiB", "BM_Crc32Pass/262144", "", 0},
      {"create+init+destroy layout, widened", "BM_AddonCreateLayoutWidened", "BM_BaselineCreateLayout", 0},
  };
  // These cases are left out of the comparison table and named by prefix instead; the summary
  // appends "/1", "/2" and so on to find their thread counts.
  return brelmo::bench::RunAndSummarise(
      argc, argv, comparisons,
      {"BM_BaselineDrawThreads", "BM_AddonDrawThreads", "BM_BaselineDrawOnlyThreads", "BM_AddonDrawOnlyThreads"});
}
