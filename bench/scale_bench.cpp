// SPDX-License-Identifier: MIT
// The built Linux add-on at a real game's scale, against the host with no add-on: binds and draws
// over 100,000 live pipelines in 20,000 layouts in random order on 1, 4 and 8 threads (and the
// same at 100 pipelines), a 10,000-draw frame, and the process-heap bytes each tracked record
// costs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "host/game.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/recording.h"

namespace {

using namespace reshade::api;
using brelmo::bench::BaselineEvent;
using brelmo::bench::EmptyCallback;
using brelmo::bench::Shader;
using reshade::addon_event;
namespace sim = brelmo::sim;

// Drives the built add-on through the simulated host: worlds of many pipelines are made once and
// kept, threads replay work against them, and the wall time of each round goes to the benchmark
// library as manual time. WorldOf loads the add-on before it creates layouts and pipelines, so the
// add-on is present for their creation. The random-bind case gives each thread a full load, so its
// total work grows with the threads, while the frame case splits a fixed amount. The memory case
// reports counters instead, from heap readings taken first with the events silenced and then with
// them live.
sim::Host& host() { return sim::Host::Get(); }

void LoadTheAddon() {
  // The static's initialiser runs once per process, so later worlds reuse the loaded add-on and do
  // not reset the host under it.
  static const bool loaded = [] {
    sim::Host::Get().Reset();
    // BRELMO_ADDON in the environment overrides the path compiled in. A failed load ends the
    // process, since without the add-on the comparison would have nothing to measure.
    const char* path = std::getenv("BRELMO_ADDON");
    const sim::LoadResult addon = sim::LoadAddon(path != nullptr ? path : BRELMO_BENCH_ADDON_PATH);
    if (addon.module == nullptr) {
      std::fprintf(stderr, "the add-on did not load: %s\n", addon.error.c_str());
      std::exit(1);
    }
    return true;
  }();
  (void)loaded;
}

// Every fifth pipeline has the mod's matched pixel shader, the others code of their own.
constexpr std::size_t MATCHED_EVERY = 5;
// Size of the unmatched shaders. The matched ones are shorter: the 13-character default prefix and
// four solved bytes, 17 in total.
constexpr std::size_t CODE_BYTES = 256;

// One device with `pipelines` live pipelines spread over `layouts` layouts.
struct ScaleWorld {
  std::unique_ptr<sim::Game> game;
  std::vector<pipeline_layout> layouts;
  // Held by pointer because each Shader contains pointers into itself; growth of the vector moves
  // the pointers and leaves the shaders in place.
  std::vector<std::unique_ptr<Shader>> shaders;
  std::vector<pipeline> pipelines;

  // layout_count must be at least 1 when there are pipelines, because the layout is picked by a
  // remainder. With 100 pipelines and 20 layouts, pipelines 0, 20, 40, 60 and 80 share layout 0,
  // and the 20 matched pipelines fall on layouts 0, 5, 10 and 15.
  ScaleWorld(std::size_t pipeline_count, std::size_t layout_count) {
    LoadTheAddon();
    game = std::make_unique<sim::Game>(device_api::d3d12);
    const auto params = brelmo::bench::GameRootSignature();
    for (std::size_t i = 0; i < layout_count; ++i) layouts.push_back(game->CreatePipelineLayout(params));
    for (std::size_t i = 0; i < pipeline_count; ++i) {
      // The index is the seed, so the unmatched code is the same in each run of the program.
      std::vector<std::uint8_t> code = i % MATCHED_EVERY == 0
                                           ? brelmo::bench::CodeWithCrc(brelmo::bench::MATCHED_PIXEL_CRC)
                                           : brelmo::bench::RandomCode(CODE_BYTES, static_cast<std::uint32_t>(i));
      shaders.push_back(std::make_unique<Shader>(std::move(code), pipeline_subobject_type::pixel_shader));
      pipelines.push_back(game->CreatePipeline(layouts[i % layouts.size()], 1, &shaders.back()->subobject));
    }
    // Drops the lines logged during creation, so that a large world does not carry their texts
    // through the measurements.
    host().ClearLog();
  }
};

// Never destroyed: the benchmarks run to the end of the process, and the add-on's statics may go
// before a world's destruction could reach them.
ScaleWorld& WorldOf(std::size_t pipelines) {
  static auto* worlds = new std::map<std::size_t, ScaleWorld*>();
  // A new key yields a null slot, filled on the next line. The pipeline count alone is the key,
  // which works because the layout count is derived from it: 100 gives 20, 100000 gives 20000. The
  // maximum with 1 covers counts below five, where the division gives 0.
  ScaleWorld*& world = (*worlds)[pipelines];
  if (world == nullptr) world = new ScaleWorld(pipelines, std::max<std::size_t>(1, pipelines / 5));
  return *world;
}

// Threads that run one round of work together. A round's wall time runs from the release of
// every thread, once all are awake, to the last one's end: the time the system takes to wake
// them one after another stays out of it (waking eight threads took longer than a round of the
// host's own loop, which then seemed to scale to 4.5x on eight threads).
class ThreadTeam {
 public:
  ThreadTeam(std::size_t threads, std::function<void(std::size_t)> work) : work_(std::move(work)), count_(threads) {
    for (std::size_t t = 0; t < threads; ++t) {
      threads_.emplace_back([this, t] {
        for (std::uint64_t seen = 0;;) {
          {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return round_ != seen; });
            seen = round_;
            if (stop_) return;
          }
          ready_.fetch_add(1, std::memory_order_acq_rel);
          while (!go_.load(std::memory_order_acquire)) std::this_thread::yield();
          work_(t);
          finished_.fetch_add(1, std::memory_order_acq_rel);
        }
      });
    }
  }
  ~ThreadTeam() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      ++round_;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  double RoundSeconds() {
    {
      std::lock_guard lock(mutex_);
      ready_.store(0, std::memory_order_relaxed);
      finished_.store(0, std::memory_order_relaxed);
      go_.store(false, std::memory_order_relaxed);
      ++round_;
    }
    wake_.notify_all();
    while (ready_.load(std::memory_order_acquire) != count_) std::this_thread::yield();
    const auto begin = std::chrono::steady_clock::now();
    go_.store(true, std::memory_order_release);
    while (finished_.load(std::memory_order_acquire) != count_) std::this_thread::yield();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }

 private:
  std::function<void(std::size_t)> work_;
  const std::size_t count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t round_ = 0;
  bool stop_ = false;
  std::atomic<std::size_t> ready_{0};
  std::atomic<std::size_t> finished_{0};
  std::atomic<bool> go_{false};
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------------------------
// Binds and draws in random order over every live pipeline: per step one bind and two draws.

constexpr std::size_t STEPS = 1 << 14;  // per thread and round; the summary shows one step

// The orders are drawn before the team starts, so random number generation stays out of the time.
// Picks are made with replacement: 16,384 steps over 100,000 pipelines leave many untouched and
// may repeat some.
void RandomBindsAndDraws(benchmark::State& state) {
  ScaleWorld& world = WorldOf(static_cast<std::size_t>(state.range(0)));
  const auto threads = static_cast<std::size_t>(state.range(1));
  std::vector<std::unique_ptr<sim::GameCommandList>> lists;
  std::vector<std::vector<pipeline>> orders(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    lists.push_back(std::make_unique<sim::GameCommandList>(world.game->device()));
    lists.back()->cmd().recording = false;
    // Seeded by thread number: threads follow different orders, while the baseline and add-on
    // cases replay the same ones.
    std::mt19937 rng(static_cast<std::uint32_t>(t + 1));
    std::uniform_int_distribution<std::size_t> pick(0, world.pipelines.size() - 1);
    for (std::size_t i = 0; i < STEPS; ++i) orders[t].push_back(world.pipelines[pick(rng)]);
  }
  ThreadTeam team(threads, [&](std::size_t t) {
    command_list* cmd = lists[t]->api();
    for (const pipeline pipe : orders[t]) {
      host().Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, pipe);
      for (int d = 0; d < 2; ++d) {
        bool skip = host().Dispatch<addon_event::draw>(cmd, 3u, 1u, 0u, 0u);
        benchmark::DoNotOptimize(skip);
      }
    }
  });
  // One iteration is a round of STEPS steps on every thread, as long as its slowest thread. The
  // summary divides by STEPS only, not by the threads: a round of 1.6384 ms reads as 100 ns per
  // step, with 8 threads as with 1.
  for (auto _ : state) state.SetIterationTime(team.RoundSeconds());
  // Throughput does count the threads: 8 of them make 131,072 steps per round, so at 1.6384 ms a
  // round this shows 80 million per second.
  state.counters["steps_per_s"] = benchmark::Counter(
      static_cast<double>(STEPS * threads) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_BaselineRandomBinds(benchmark::State& state) {
  const BaselineEvent bind(addon_event::bind_pipeline, EmptyCallback(addon_event::bind_pipeline));
  const BaselineEvent draw(addon_event::draw, EmptyCallback(addon_event::draw));
  RandomBindsAndDraws(state);
}
void BM_AddonRandomBinds(benchmark::State& state) { RandomBindsAndDraws(state); }
// One argument list for both cases, so that each add-on run has a baseline run with the same
// pipeline and thread counts.
#define BRELMO_SCALE_ARGS(b) b->ArgsProduct({{100, 100000}, {1, 4, 8}})->UseManualTime()->Unit(benchmark::kNanosecond)
BRELMO_SCALE_ARGS(BENCHMARK(BM_BaselineRandomBinds));
BRELMO_SCALE_ARGS(BENCHMARK(BM_AddonRandomBinds));

// ---------------------------------------------------------------------------------------------
// One frame of 10,000 draws: 2,500 binds with four draws each, every fifth bind the pipeline in
// the mod's table (2,000 matched draws), split evenly over the recording threads.

constexpr std::size_t FRAME_BINDS = 2500;
constexpr std::size_t FRAME_DRAWS_PER_BIND = 4;

void Frame(benchmark::State& state) {
  ScaleWorld& world = WorldOf(100);
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::vector<std::unique_ptr<sim::GameCommandList>> lists;
  for (std::size_t t = 0; t < threads; ++t) {
    lists.push_back(std::make_unique<sim::GameCommandList>(world.game->device()));
    lists.back()->cmd().recording = false;
  }
  ThreadTeam team(threads, [&](std::size_t t) {
    command_list* cmd = lists[t]->api();
    // Thread t takes binds t, t + threads and so on; four threads get 625 binds each. As 4 and 5
    // share no factor, each thread also gets 125 matched binds. A thread count divisible by five
    // would break that: with five, thread 0 would have all the matched binds.
    for (std::size_t b = t; b < FRAME_BINDS; b += threads) {
      // Pipeline 0 is matched, 1 to 4 are not.
      const pipeline pipe = world.pipelines[b % MATCHED_EVERY];
      host().Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, pipe);
      for (std::size_t d = 0; d < FRAME_DRAWS_PER_BIND; ++d) {
        bool skip = host().Dispatch<addon_event::draw>(cmd, 3u, 1u, 0u, 0u);
        benchmark::DoNotOptimize(skip);
      }
    }
  });
  for (auto _ : state) state.SetIterationTime(team.RoundSeconds());
}
void BM_BaselineFrame(benchmark::State& state) {
  const BaselineEvent bind(addon_event::bind_pipeline, EmptyCallback(addon_event::bind_pipeline));
  const BaselineEvent draw(addon_event::draw, EmptyCallback(addon_event::draw));
  Frame(state);
}
void BM_AddonFrame(benchmark::State& state) { Frame(state); }
BENCHMARK(BM_BaselineFrame)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddonFrame)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Process-heap bytes per tracked record: the heap in use after making N records with the add-on's
// callbacks, less the same with the events silenced (the host's own records), over N.

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The events stay silenced as long as the returned vector lives, so the caller has to keep it.
// List an event once only: a second entry would set aside the list that is already silenced.
std::vector<std::unique_ptr<BaselineEvent>> Silence(std::initializer_list<addon_event> events) {
  std::vector<std::unique_ptr<BaselineEvent>> silenced;
  for (addon_event ev : events) silenced.push_back(std::make_unique<BaselineEvent>(ev, nullptr));
  return silenced;
}

// What a record costs, and what of it is the simulated host's copy of the add-on's log lines
// (a real host writes them to its log file): their texts, and 48 bytes of entry each in the
// host's list.
struct RecordBytes {
  double total = 0;
  double log_lines = 0;
};

// `make(n)` makes n records and returns what keeps them alive; the bytes per record it cost.
template <typename Make>
RecordBytes BytesPerRecord(std::size_t n, std::initializer_list<addon_event> events, Make make) {
  host().ClearLog();
  // Reads the heap while the records are alive, then again after the log is cleared; the drop is
  // the size of the texts. The entries' own storage survives the clear, so it is added by count.
  // If the heap falls by 40,000 bytes and there were 500 lines of 48 bytes, the log share is
  // 64,000.
  const auto measure = [&](double* log_bytes) {
    const std::size_t before = HeapInUse();
    // Has to live past both later readings. It is released when measure returns, so records made
    // with the events silenced are also destroyed with them silenced.
    auto alive = make(n);
    const std::size_t after = HeapInUse();
    const std::size_t lines = host().LogEntries().size();
    host().ClearLog();  // frees the texts; the list keeps its room
    *log_bytes = static_cast<double>(after) - static_cast<double>(HeapInUse()) +
                 static_cast<double>(lines * sizeof(sim::LogEntry));
    return static_cast<double>(after) - static_cast<double>(before);
  };
  double baseline = 0;
  double baseline_log = 0;
  {
    // The inner scope restores the callbacks before the second measurement, which must run with
    // them live.
    const auto silenced = Silence(events);
    baseline = measure(&baseline_log);
  }
  double log_bytes = 0;
  const double total = measure(&log_bytes);
  // Subtracting the silenced run removes what the host and make itself allocate. For n = 5000, a
  // total of 6,000,000 against a baseline of 1,000,000 gives 1000 bytes per record.
  return {(total - baseline) / static_cast<double>(n), (log_bytes - baseline_log) / static_cast<double>(n)};
}

void BM_MemoryPerRecord(benchmark::State& state) {
  ScaleWorld& world = WorldOf(100);
  sim::Game& game = *world.game;
  constexpr std::size_t N = 5000;
  // Built ahead of the measurements, so the shader bytes are in neither reading. The seeds start
  // at 1,000,000, beyond the indices that seed the worlds' own shaders.
  std::vector<std::unique_ptr<Shader>> code;
  for (std::size_t i = 0; i < N; ++i) {
    code.push_back(
        std::make_unique<Shader>(brelmo::bench::RandomCode(CODE_BYTES, static_cast<std::uint32_t>(1000000 + i)),
                                 pipeline_subobject_type::pixel_shader));
  }
  for (auto _ : state) {
    const RecordBytes pipeline_bytes =
        BytesPerRecord(N, {addon_event::create_pipeline, addon_event::init_pipeline, addon_event::destroy_pipeline},
                       [&](std::size_t n) {
                         std::vector<pipeline> made;
                         for (std::size_t i = 0; i < n; ++i)
                           made.push_back(game.CreatePipeline(world.layouts[0], 1, &code[i]->subobject));
                         // A shared_ptr runs its deleter even for a null pointer, so this one
                         // serves as a scope guard that destroys the pipelines when released. Its
                         // copy of the handles is allocated in both runs and cancels out.
                         return std::shared_ptr<void>(nullptr, [&game, made](void*) {
                           for (pipeline p : made) game.DestroyPipeline(p);
                         });
                       });
    const auto params = brelmo::bench::GameRootSignature();
    const RecordBytes layout_bytes = BytesPerRecord(
        N,
        {addon_event::create_pipeline_layout, addon_event::init_pipeline_layout, addon_event::destroy_pipeline_layout},
        [&](std::size_t n) {
          std::vector<pipeline_layout> made;
          for (std::size_t i = 0; i < n; ++i) made.push_back(game.CreatePipelineLayout(params));
          return std::shared_ptr<void>(nullptr, [&game, made](void*) {
            for (pipeline_layout l : made) game.DestroyPipelineLayout(l);
          });
        });
    const RecordBytes command_list_bytes =
        BytesPerRecord(N,
                       {addon_event::init_command_list, addon_event::destroy_command_list, addon_event::bind_pipeline,
                        addon_event::draw},
                       [&](std::size_t n) {
                         auto made = std::make_shared<std::vector<std::unique_ptr<sim::GameCommandList>>>();
                         for (std::size_t i = 0; i < n; ++i) {
                           made->push_back(std::make_unique<sim::GameCommandList>(game.device()));
                           made->back()->cmd().recording = false;
                           // One bind and one draw per list, so that state the add-on sets up only
                           // on first use is counted. Pipeline 0 has the matched shader.
                           made->back()->BindPipeline(pipeline_stage::all, world.pipelines[0]);
                           host().Dispatch<addon_event::draw>(made->back()->api(), 3u, 1u, 0u, 0u);
                         }
                         return made;
                       });
    const RecordBytes descriptor_table_bytes =
        BytesPerRecord(N, {addon_event::update_descriptor_tables}, [&](std::size_t n) {
          const resource_view views[4] = {{1}, {2}, {3}, {4}};
          for (std::size_t i = 0; i < n; ++i) {
            // Each update names a different table handle, so n updates describe n tables instead
            // of rewriting one.
            const descriptor_table_update update = {
                {0x10000 + i}, 0, 0, 4, descriptor_type::texture_shader_resource_view, views};
            host().Dispatch<addon_event::update_descriptor_tables>(&game.device(), 1u, &update);
          }
          // There is nothing on the host's side to keep alive, and no destroy event is dispatched
          // for these handles.
          return std::shared_ptr<void>();
        });
    // Threads that drew once and are still alive.
    constexpr std::size_t THREADS = 16;
    // The divisor is only 16 here, so one-off allocations weigh more: 1600 bytes made once would
    // add 100 to this figure, but 0.32 to one taken over 5000 records.
    const RecordBytes drawing_thread_bytes =
        BytesPerRecord(THREADS, {addon_event::bind_pipeline, addon_event::draw}, [&](std::size_t n) {
          auto list = std::make_shared<sim::GameCommandList>(game.device());
          list->cmd().recording = false;
          auto team = std::make_shared<ThreadTeam>(n, [list, &world](std::size_t) {
            host().Dispatch<addon_event::bind_pipeline>(list->api(), pipeline_stage::all, world.pipelines[0]);
            host().Dispatch<addon_event::draw>(list->api(), 3u, 1u, 0u, 0u);
          });
          // Called for its effect, not its time: it returns once each thread has drawn. The
          // threads then wait for another round, so their per-thread storage still exists when the
          // heap is read.
          team->RoundSeconds();
          // The captures do the work: the empty deleter owns the team and the list, and releasing
          // it joins the threads.
          return std::shared_ptr<void>(nullptr, [team, list](void*) {});
        });
    const std::pair<const char*, RecordBytes> figures[] = {{"pipeline", pipeline_bytes},
                                                           {"layout", layout_bytes},
                                                           {"command_list", command_list_bytes},
                                                           {"descriptor_table", descriptor_table_bytes},
                                                           {"drawing_thread", drawing_thread_bytes}};
    for (const auto& [name, bytes] : figures) {
      // The total already includes the log share, so the two counters must not be added together.
      state.counters[std::string(name) + "_B"] = bytes.total;
      state.counters[std::string(name) + "_log_B"] = bytes.log_lines;
    }
  }
  host().ClearLog();
}
// A single pass, because the counters are overwritten, not summed, and a second pass would send
// updates for the same descriptor table handles again.
BENCHMARK(BM_MemoryPerRecord)->Iterations(1);

}  // namespace

// The game-scale targets, from the medians: the add-on's ns per step over the host's own loop.
void PrintScaleTargets(const brelmo::bench::Medians& medians) {
  const auto over = [&](const std::string& args) {
    auto a = medians.find("BM_AddonRandomBinds" + args);
    auto b = medians.find("BM_BaselineRandomBinds" + args);
    if (a == medians.end() || b == medians.end()) return -1.0;
    return (a->second.ns - b->second.ns) / static_cast<double>(STEPS);
  };
  const auto rate = [&](const std::string& name) {
    auto r = medians.find(name);
    if (r == medians.end() || r->second.counters.count("steps_per_s") == 0) return -1.0;
    return r->second.counters.at("steps_per_s");
  };
  const auto line = [](const std::string& label, double value, double limit, bool at_most) {
    if (value < 0) return;
    const bool met = at_most ? value <= limit : value >= limit;
    std::printf("%-58s %8.2fx %4s %5.2fx %s\n", label.c_str(), value, at_most ? "<=" : ">=", limit,
                met ? "met" : "MISSED");
  };
  std::printf("\n%-58s %9s %11s\n", "game-scale targets (medians)", "figure", "target");
  const double small = over("/100/1");
  const double large = over("/100000/1");
  if (small > 0 && large >= 0) line("100,000 pipelines against 100, one thread, ns over", large / small, 1.5, true);
  for (const char* pipelines : {"100", "100000"}) {
    const std::string p = std::string("/") + pipelines;
    const double one = over(p + "/1");
    const double eight = over(p + "/8");
    if (one > 0 && eight >= 0)
      line(std::string("8 threads against 1, ns over per step, ") + pipelines, eight / one, 1.25, true);
    const double base_one = rate("BM_BaselineRandomBinds" + p + "/1");
    const double base_eight = rate("BM_BaselineRandomBinds" + p + "/8");
    const double addon_one = rate("BM_AddonRandomBinds" + p + "/1");
    const double addon_eight = rate("BM_AddonRandomBinds" + p + "/8");
    if (base_one <= 0 || base_eight < 0 || addon_one <= 0 || addon_eight < 0) continue;
    const double host = base_eight / base_one;
    const std::string label = std::string("8 threads against 1, steps/s, ") + pipelines;
    if (host >= 6) {
      line(label, addon_eight / addon_one, 6, false);
    } else {
      std::printf("%-58s %8.2fx %4s %5.2fx n/a: the host's own loop reaches %.2fx\n", label.c_str(),
                  addon_eight / addon_one, ">=", 6.0, host);
    }
  }
}

int main(int argc, char** argv) {
  using brelmo::bench::Comparison;
  std::vector<Comparison> comparisons;
  for (const char* pipelines : {"100", "100000"}) {
    for (const char* threads : {"1", "4", "8"}) {
      const std::string args = std::string("/") + pipelines + "/" + threads;
      comparisons.push_back({std::string("bind + 2 draws, ") + pipelines + " pipelines, " + threads + " threads",
                             "BM_AddonRandomBinds" + args, "BM_BaselineRandomBinds" + args, 0, 0, STEPS});
    }
  }
  // 1 % of a frame at 144 Hz (6944 us), in ns.
  constexpr double FRAME_LIMIT_NS = 1e9 / 144 / 100;
  comparisons.push_back({"frame of 10,000 draws, 1 thread", "BM_AddonFrame/1", "BM_BaselineFrame/1", FRAME_LIMIT_NS});
  comparisons.push_back({"frame of 10,000 draws, 4 threads", "BM_AddonFrame/4", "BM_BaselineFrame/4", FRAME_LIMIT_NS});
  return brelmo::bench::RunAndSummarise(argc, argv, comparisons, {}, PrintScaleTargets);
}
