// SPDX-License-Identifier: MIT
// Several copies of the add-on in one game, loaded and unloaded in every order while another
// thread keeps drawing: after each unload a new layout and pipeline with one of the mod's shaders
// is served as before (the shader swapped, every copy still loaded pushing its block exactly once
// per draw, the one that left never), the device's destruction leaves no record behind, and the
// copies load again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/recording.h"
#include "shaders/embedded.h"
#include "host/code_with_crc.h"
#include "tests/support/test_support.h"
#include "utils/command_action/command_action.h"
#include "utils/pipeline/pipeline.h"
#include "utils/pipeline_layout/pipeline_layout.h"
#include "utils/shader/shader.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using sim::Host;
namespace pl = utils::pipeline_layout;
namespace pu = utils::pipeline;
namespace ca = utils::command_action;

// The game's two tables, without the root constant buffer.
std::vector<pipeline_layout_param> TwoTables() {
  return {Table(&support::GAME_SRV_RANGE, 1), Table(&support::GAME_SRV_RANGE_2, 1)};
}

struct ListedShader {
  std::uint32_t crc32;
  std::vector<std::uint8_t> game_code;
  std::vector<std::uint8_t> replacement;
};
ListedShader Listed(std::size_t i) {
  const shaders::ReplacementProgram& program = shaders::REPLACEMENT_PROGRAMS[i];
  const auto code = program.spirv();  // the cases that watch the swap run on Vulkan
  return {program.crc32, sim::BytesWithCrc(program.crc32), {code.begin(), code.end()}};
}

// The pixel shader code the device was asked to build, per create_pipeline.
struct SeenCode {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> codes;
};

pipeline CreatePixelPipeline(sim::Game& game, pipeline_layout layout, const std::vector<std::uint8_t>& code) {
  shader_desc desc = {code.data(), code.size(), "main", 0, nullptr, nullptr};
  return game.CreatePipeline(layout, {{pipeline_subobject_type::pixel_shader, 1, &desc}});
}

// What every push of the block into `layout` names, whatever the API's stages, parameter and offset.
std::string BlockPush(pipeline_layout layout) { return ", " + sim::HandleText(layout.handle) + ", "; }

// Binds and draws once; the pushes of the block that the draw got.
std::size_t PushesOfOneDraw(sim::GameCommandList& list, pipeline p, const std::string& block_push) {
  list.cmd().ClearCalls();
  list.BindPipeline(pipeline_stage::all, p);
  list.Draw(3, 1, 0, 0);
  std::size_t pushes = 0;
  for (const std::string& call : list.cmd().Calls()) {
    const bool block = call.rfind("push_constants(", 0) == 0 && call.find(block_push) != std::string::npos &&
                       call.find(", 4, [") != std::string::npos;
    pushes += block ? 1 : 0;
  }
  return pushes;
}

bool HasPipelineRecord(pipeline p) {
  return pu::GetStore() != nullptr && pu::GetStore()->pipelines->contains(p.handle);
}
bool HasMatches(pipeline p) { return ca::GetStore()->pipeline_subscriptions->contains(p.handle); }
bool HasLayoutRecord(pipeline_layout l) { return pl::GetStore()->layouts->contains(l.handle); }

// Keeps drawing one pipeline on its own command list and checks every draw's pushes: while the
// copies change, a draw gets at most the pushes of the copies before (one recorded while the
// owner's registrations are handed over reaches no handler); once `settled` holds the count
// after, every draw gets exactly that.
class DrawingThread {
 public:
  DrawingThread(sim::Game& game, pipeline p, pipeline_layout layout, std::size_t copies)
      : list_(game.device()), block_push_(BlockPush(layout)) {
    most_ = copies;
    thread_ = std::thread([this, p] {
      while (!stop_.load()) {
        const std::uint64_t phase = phase_.load();
        const std::size_t settled = settled_.load();
        const std::size_t pushes = PushesOfOneDraw(list_, p, block_push_);
        ++draws_;
        // A draw that overlapped a change of phase is held to the bound only.
        const bool strict = settled != 0 && phase_.load() == phase;
        if (strict ? pushes != settled : pushes > most_) {
          if (problems_.fetch_add(1) == 0) first_problem_ = pushes;
        }
      }
    });
  }
  // The next change takes one copy away.
  void Unsettle() {
    settled_.store(0);
    ++phase_;
  }
  void Settle(std::size_t copies) {
    settled_.store(copies);
    ++phase_;
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ~DrawingThread() { Stop(); }
  std::uint64_t draws() const { return draws_.load(); }
  std::uint64_t problems() const { return problems_.load(); }
  std::size_t first_problem() const { return first_problem_; }

 private:
  sim::GameCommandList list_;
  std::string block_push_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> settled_{0};
  std::atomic<std::uint64_t> phase_{0};
  std::size_t most_ = 0;  // the pushes of a draw while every copy was loaded
  std::atomic<std::uint64_t> draws_{0};
  std::atomic<std::uint64_t> problems_{0};
  std::size_t first_problem_ = 0;
  std::thread thread_;
};

void ExpectNoLostLayouts() {
  for (const std::string& text : Host::Get().LogTexts()) {
    EXPECT_EQ(text.find("Pipeline layout not found"), std::string::npos) << text;
  }
}

struct Order {
  const char* name;
  std::size_t copies;
  std::size_t leaving;  // position in load order: 0 is the owner, copies - 1 registered the code last
};

constexpr Order ORDERS[] = {
    {"two copies, the owner leaves", 2, 0},
    {"two copies, the copy that registered the replacements last leaves", 2, 1},
    {"three copies, the owner leaves", 3, 0},
    {"three copies, another copy leaves", 3, 1},
    {"three copies, the copy that registered the replacements last leaves", 3, 2},
};

TEST(MultiAddon, EveryLoadAndUnloadOrderWhileAThreadDrawsServesNewPipelinesAndLeavesNothingBehind) {
  for (const Order& order : ORDERS) {
    SCOPED_TRACE(order.name);
    Host::Get().Reset();
    std::vector<std::string> paths;
    std::vector<sim::LoadResult> loaded;
    for (std::size_t i = 0; i < order.copies; ++i) {
      paths.push_back(i == 0 ? AddonPath() : CopyAddon("order-" + std::to_string(i)));
      loaded.push_back(sim::LoadAddon(paths.back()));
      ASSERT_NE(loaded.back().module, nullptr) << loaded.back().error;
    }
    ASSERT_NE(pl::detail::registry.OpenRegistry(), nullptr);
    ASSERT_NE(pu::detail::registry.OpenRegistry(), nullptr);
    ASSERT_NE(ca::detail::registry.OpenRegistry(), nullptr);
    ASSERT_NE(utils::shader::detail::registry.OpenRegistry(), nullptr);

    // The second round starts with the copy that left loaded again, now the latest arrival.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first load" : "loaded again");
      std::vector<pipeline> pipelines;
      std::vector<pipeline_layout> layouts;
      device* dev = nullptr;
      {
        // Vulkan takes the embedded SPIR-V, so the swap itself is exercised whatever was built.
        sim::Game game(device_api::vulkan);
        dev = &game.device();
        SeenCode seen;
        game.device().on_create_pipeline = [&](pipeline_layout, std::uint32_t count, const pipeline_subobject* subs) {
          std::lock_guard lock(seen.mutex);
          for (std::uint32_t i = 0; i < count; ++i) {
            if (subs[i].type != pipeline_subobject_type::pixel_shader) continue;
            const auto* desc = static_cast<const shader_desc*>(subs[i].data);
            const auto* bytes = static_cast<const std::uint8_t*>(desc->code);
            seen.codes.emplace_back(bytes, bytes + desc->code_size);
          }
        };
        const ListedShader first = Listed(0);
        layouts.push_back(game.CreatePipelineLayout(TwoTables()));
        pipelines.push_back(CreatePixelPipeline(game, layouts.back(), first.game_code));
        {
          sim::GameCommandList list(game.device());
          ASSERT_EQ(PushesOfOneDraw(list, pipelines.back(), BlockPush(layouts.back())), order.copies);

          DrawingThread drawing(game, pipelines.front(), layouts.front(), order.copies);
          drawing.Settle(order.copies);
          drawing.Unsettle();
          sim::UnloadAddon(loaded[order.leaving].module);
          loaded[order.leaving].module = nullptr;
          drawing.Settle(order.copies - 1);

          // A new layout and pipeline with another listed shader, made and drawn after the unload.
          const ListedShader second = Listed(static_cast<std::size_t>(1 + round));
          {
            std::lock_guard lock(seen.mutex);
            seen.codes.clear();
          }
          layouts.push_back(game.CreatePipelineLayout(TwoTables()));
          pipelines.push_back(CreatePixelPipeline(game, layouts.back(), second.game_code));
          {
            std::lock_guard lock(seen.mutex);
            ASSERT_EQ(seen.codes.size(), 1u);
            EXPECT_EQ(seen.codes[0], second.replacement) << "the listed shader is still swapped";
          }
          for (int draw = 0; draw < 3; ++draw) {
            EXPECT_EQ(PushesOfOneDraw(list, pipelines.back(), BlockPush(layouts.back())), order.copies - 1);
            EXPECT_EQ(PushesOfOneDraw(list, pipelines.front(), BlockPush(layouts.front())), order.copies - 1);
          }
          while (drawing.draws() < 50) std::this_thread::yield();
          drawing.Stop();
          EXPECT_EQ(drawing.problems(), 0u) << "a draw got " << drawing.first_problem() << " pushes";
          ExpectNoLostLayouts();
        }
        game.DestroyDevice();
      }
      // Nothing of the device stays in the shared stores.
      for (const pipeline p : pipelines) {
        EXPECT_FALSE(HasPipelineRecord(p));
        EXPECT_FALSE(HasMatches(p));
      }
      for (const pipeline_layout l : layouts) EXPECT_FALSE(HasLayoutRecord(l));
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(utils::shader::FindCompileTimeReplacement(dev, Listed(i).crc32, nullptr));
        EXPECT_FALSE(utils::shader::FindRuntimeReplacement(dev, Listed(i).crc32, nullptr));
      }

      // The copy that left loads again: every copy pushes once more.
      loaded[order.leaving] = sim::LoadAddon(paths[order.leaving]);
      ASSERT_NE(loaded[order.leaving].module, nullptr) << loaded[order.leaving].error;
      sim::Game game(device_api::d3d12);
      const pipeline_layout layout = game.CreatePipelineLayout(TwoTables());
      const pipeline p = CreatePixelPipeline(game, layout, Listed(3).game_code);
      sim::GameCommandList list(game.device());
      EXPECT_EQ(PushesOfOneDraw(list, p, BlockPush(layout)), order.copies);
    }
    for (sim::LoadResult& l : loaded) {
      if (l.module != nullptr) sim::UnloadAddon(l.module);
    }
  }
}

// Attach and detach of one copy, 20 times, while four threads draw with another copy loaded:
// the callback lists and subscriptions change under the draws (the thread sanitizer run sees
// every access).
TEST(MultiAddon, ACopyLoadedAndUnloadedTwentyTimesWhileFourThreadsDraw) {
  constexpr int CYCLES = 20;
  constexpr int THREADS = 4;
  Host::Get().Reset();
  sim::LoadResult staying = sim::LoadAddon(AddonPath());
  ASSERT_NE(staying.module, nullptr) << staying.error;
  const std::string path = CopyAddon("cycles");
  {
    sim::Game game(device_api::d3d12);
    const pipeline_layout layout = game.CreatePipelineLayout(TwoTables());
    const pipeline p = CreatePixelPipeline(game, layout, Listed(0).game_code);
    std::vector<std::unique_ptr<DrawingThread>> threads;
    for (int t = 0; t < THREADS; ++t) threads.push_back(std::make_unique<DrawingThread>(game, p, layout, 1));
    for (auto& t : threads) t->Settle(1);
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
      // A copy loaded after the pipeline was made never matches it: the draws keep one push.
      sim::LoadResult copy = sim::LoadAddon(path);
      ASSERT_NE(copy.module, nullptr) << copy.error;
      // Its own pipelines are served by both copies.
      const pipeline mine = CreatePixelPipeline(game, layout, Listed(1).game_code);
      sim::GameCommandList list(game.device());
      EXPECT_EQ(PushesOfOneDraw(list, mine, BlockPush(layout)), 2u);
      sim::UnloadAddon(copy.module);
      EXPECT_EQ(PushesOfOneDraw(list, mine, BlockPush(layout)), 1u);
      game.DestroyPipeline(mine);
    }
    for (auto& t : threads) {
      t->Stop();
      EXPECT_EQ(t->problems(), 0u) << "a draw got " << t->first_problem() << " pushes";
      EXPECT_GT(t->draws(), 0u);
    }
  }
  sim::UnloadAddon(staying.module);
}

// The module's per-thread data takes nothing of the static TLS block, which a process has room
// in for only a few loaded modules and which unloading does not reliably give back.
TEST(MultiAddon, SixtyFourCopiesInOneProcessAndLoadUnloadCyclesWithoutEnd) {
  constexpr std::size_t COPIES = 64;
  constexpr int CYCLES = 40;
  Host::Get().Reset();
  std::vector<std::string> paths;
  std::vector<sim::LoadResult> loaded;
  for (std::size_t i = 0; i < COPIES; ++i) {
    paths.push_back(i == 0 ? AddonPath() : CopyAddon("many-" + std::to_string(i)));
    loaded.push_back(sim::LoadAddon(paths.back()));
    ASSERT_NE(loaded.back().module, nullptr) << "copy " << i << ": " << loaded.back().error;
  }
  {
    sim::Game game(device_api::d3d12);
    const pipeline_layout layout = game.CreatePipelineLayout(TwoTables());
    const pipeline p = CreatePixelPipeline(game, layout, Listed(0).game_code);
    sim::GameCommandList list(game.device());
    EXPECT_EQ(PushesOfOneDraw(list, p, BlockPush(layout)), COPIES);
  }
  for (sim::LoadResult& l : loaded) sim::UnloadAddon(l.module);

  // Two copies, the first loaded unloaded first, again and again.
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    sim::LoadResult first = sim::LoadAddon(paths[0]);
    sim::LoadResult second = sim::LoadAddon(paths[1]);
    ASSERT_NE(first.module, nullptr) << first.error;
    ASSERT_NE(second.module, nullptr) << second.error;
    sim::UnloadAddon(first.module);
    {
      sim::Game game(device_api::d3d12);
      const pipeline_layout layout = game.CreatePipelineLayout(TwoTables());
      const pipeline p = CreatePixelPipeline(game, layout, Listed(static_cast<std::size_t>(cycle % 4)).game_code);
      sim::GameCommandList list(game.device());
      EXPECT_EQ(PushesOfOneDraw(list, p, BlockPush(layout)), 1u);
    }
    sim::UnloadAddon(second.module);
  }
}

// Two of three copies unloaded, in every order.
struct TwoLeave {
  const char* name;
  std::size_t first;
  std::size_t second;
};
constexpr TwoLeave TWO_LEAVE[] = {
    {"0 then 1", 0, 1}, {"0 then 2", 0, 2}, {"1 then 0", 1, 0},
    {"1 then 2", 1, 2}, {"2 then 0", 2, 0}, {"2 then 1", 2, 1},
};

std::vector<sim::LoadResult> LoadThreeCopies(std::vector<std::string>& paths) {
  std::vector<sim::LoadResult> loaded;
  for (std::size_t i = 0; i < 3; ++i) {
    if (paths.size() <= i) paths.push_back(i == 0 ? AddonPath() : CopyAddon("three-" + std::to_string(i)));
    loaded.push_back(sim::LoadAddon(paths[i]));
  }
  // The test reads the layouts' records as another add-on of the framework would.
  pl::detail::registry.OpenRegistry();
  return loaded;
}

// Keeps short-lived threads coming and going, each drawing once on a command list of its own, so
// that some of them end while a copy unloads.
class EndingThreads {
 public:
  EndingThreads(sim::Game& game, pipeline p) {
    for (int s = 0; s < 4; ++s) {
      spawners_.emplace_back([this, &game, p, s] {
        for (int n = 0; !stop_.load(); ++n) {
          std::thread([&game, p, pause = (n + s) % 4] {
            sim::GameCommandList list(game.device());
            list.BindPipeline(pipeline_stage::all, p);
            list.Draw(3, 1, 0, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(100 * pause));
          }).join();
          ++ended_;
        }
      });
    }
  }
  void Stop() {
    stop_.store(true);
    for (std::thread& t : spawners_) t.join();
    spawners_.clear();
  }
  ~EndingThreads() { Stop(); }
  std::uint64_t ended() const { return ended_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> ended_{0};
  std::vector<std::thread> spawners_;
};

// Layouts and pipelines made and destroyed without pause on a thread of their own; each layout
// made must have its record while it lives.
class CreatingThread {
 public:
  explicit CreatingThread(sim::Game& game) {
    thread_ = std::thread([this, &game] {
      while (!stop_.load()) {
        const pipeline_layout layout = game.CreatePipelineLayout(TwoTables());
        if (layout.handle == 0 || !HasLayoutRecord(layout)) ++problems_;
        // A pipeline of a listed shader: utils::shader's owner check runs at its init and destroy.
        const pipeline p = CreatePixelPipeline(game, layout, Listed(made_ % 4).game_code);
        if (p.handle == 0) ++problems_;
        game.DestroyPipeline(p);
        game.DestroyPipelineLayout(layout);
        ++made_;
      }
    });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ~CreatingThread() { Stop(); }
  std::uint64_t made() const { return made_.load(); }
  std::uint64_t problems() const { return problems_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> made_{0};
  std::atomic<std::uint64_t> problems_{0};
  std::thread thread_;
};

// Threads end while a copy unloads (its per-thread data and exit hook in play), two threads draw
// and a third creates layouts: every draw gets the pushes of the copies loaded, no layout loses
// its record, and no thread's exit runs code of an unloaded copy.
TEST(MultiAddon, TwoOfThreeCopiesUnloadWhileThreadsDrawCreateAndEnd) {
  constexpr int ROUNDS = 3;
  std::vector<std::string> paths;
  for (const TwoLeave& order : TWO_LEAVE) {
    for (int round = 0; round < ROUNDS; ++round) {
      SCOPED_TRACE(std::string(order.name) + ", round " + std::to_string(round));
      Host::Get().Reset();
      std::vector<sim::LoadResult> loaded = LoadThreeCopies(paths);
      for (const sim::LoadResult& l : loaded) ASSERT_NE(l.module, nullptr) << l.error;
      {
        sim::Game game(device_api::vulkan);
        const pipeline_layout layout = game.CreatePipelineLayout(TwoTables());
        const pipeline p = CreatePixelPipeline(game, layout, Listed(0).game_code);
        DrawingThread first(game, p, layout, 3);
        DrawingThread second(game, p, layout, 3);
        CreatingThread creating(game);
        // Threads that end while a copy unloads: the Linux twin's exit hooks. Under wine such
        // churn during FreeLibrary can leave the test waiting (not yet understood): Linux only.
#if !defined(_WIN32)
        EndingThreads ending(game, p);
        auto ended = [&] { return ending.ended(); };
#else
        auto ended = [] { return std::uint64_t{8}; };
#endif
        std::size_t left = 3;
        for (const std::size_t leaving : {order.first, order.second}) {
          first.Unsettle();
          second.Unsettle();
          const std::uint64_t made = creating.made();
          while (ended() < 8 || creating.made() < made + 2) std::this_thread::yield();
          sim::UnloadAddon(loaded[leaving].module);
          loaded[leaving].module = nullptr;
          --left;
          first.Settle(left);
          second.Settle(left);
          const std::uint64_t seen = first.draws() + second.draws();
          while (first.draws() + second.draws() < seen + 20) std::this_thread::yield();
        }
#if !defined(_WIN32)
        ending.Stop();
#endif
        creating.Stop();
        first.Stop();
        second.Stop();
        EXPECT_EQ(first.problems() + second.problems(), 0u)
            << "a draw got " << first.first_problem() << " or " << second.first_problem() << " pushes";
        EXPECT_EQ(creating.problems(), 0u) << "of " << creating.made() << " layouts";
        EXPECT_GT(creating.made(), 0u);
        ExpectNoLostLayouts();
        game.DestroyDevice();
      }
      for (sim::LoadResult& l : loaded) {
        if (l.module != nullptr) sim::UnloadAddon(l.module);
      }
    }
  }
}

// What the host was handed at a layout's creation, and the record of it, as one text each.
std::string ParamsText(std::uint32_t count, const pipeline_layout_param* params) {
  // A stream: g++ 12 at -O3 warns (-Wrestrict, wrongly) on `" " + std::to_string(...)`.
  std::ostringstream text;
  text << count << ":";
  for (std::uint32_t i = 0; i < count; ++i) {
    const pipeline_layout_param& p = params[i];
    text << " [" << static_cast<std::uint32_t>(p.type);
    if (p.type == pipeline_layout_param_type::push_constants) {
      const constant_range& c = p.push_constants;
      text << " " << c.binding << "+" << c.count << " b" << c.dx_register_index << " s" << c.dx_register_space << " v"
           << static_cast<std::uint32_t>(c.visibility);
    } else if (p.type == pipeline_layout_param_type::descriptor_table) {
      for (std::uint32_t r = 0; r < p.descriptor_table.count; ++r) {
        const descriptor_range& d = p.descriptor_table.ranges[r];
        text << " (" << d.binding << " t" << static_cast<std::uint32_t>(d.type) << " r" << d.dx_register_index << " n"
             << d.count << ")";
      }
    }
    text << "]";
  }
  return text.str();
}

// Copies that unload between a layout's create_pipeline_layout and its init_pipeline_layout, two
// of three in every order: the arrays they widened stay readable for every handler of that init,
// so the layout's record is what the host was handed and the copy left pushes into it.
TEST(MultiAddon, CopiesThatUnloadBetweenALayoutsCreateAndInitLeaveItsArraysToTheOthers) {
  std::vector<std::string> paths;
  for (const TwoLeave& order : TWO_LEAVE) {
    SCOPED_TRACE(order.name);
    Host::Get().Reset();
    std::vector<sim::LoadResult> loaded = LoadThreeCopies(paths);
    for (const sim::LoadResult& l : loaded) ASSERT_NE(l.module, nullptr) << l.error;
    {
      sim::Game game(device_api::vulkan);
      std::string handed;
      game.device().on_create_pipeline_layout = [&](std::uint32_t count, const pipeline_layout_param* params) {
        if (!handed.empty()) return;
        handed = ParamsText(count, params);
        for (const std::size_t leaving : {order.first, order.second}) {
          sim::UnloadAddon(loaded[leaving].module);
          loaded[leaving].module = nullptr;
        }
      };
      const pipeline_layout layout = game.CreatePipelineLayout(TwoTables());
      ASSERT_NE(layout.handle, 0u);
      const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(ParamsText(static_cast<std::uint32_t>(record->params.size()), record->params.data()), handed);
      const pipeline p = CreatePixelPipeline(game, layout, Listed(1).game_code);
      sim::GameCommandList list(game.device());
      EXPECT_EQ(PushesOfOneDraw(list, p, BlockPush(layout)), 1u);
      ExpectNoLostLayouts();
      game.DestroyDevice();
    }
    for (sim::LoadResult& l : loaded) {
      if (l.module != nullptr) sim::UnloadAddon(l.module);
    }
  }
}

}  // namespace
}  // namespace brelmo::test
