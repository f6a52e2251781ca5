// SPDX-License-Identifier: MIT
// Process-heap allocation failure at every allocation of a game's scene (device, layouts,
// pipelines, draws, the overlay and the teardown), played against a build of the add-on whose
// heap fails on request: nothing may unwind into the host, the game's calls stay the game's, and
// no shared record is left half-made or outlives its object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/effect_runtime.h"
#include "host/game.h"
#include "host/host.h"
#include "host/imgui_scripted.h"
#include "host/loader.h"
#include "host/recording.h"
#include "platform/os/os.h"
#include "shaders/embedded.h"
#include "host/code_with_crc.h"
#include "tests/support/test_support.h"
#include "utils/command_action/command_action.h"
#include "utils/descriptor_table/descriptor_table.h"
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
namespace dt = utils::descriptor_table;
namespace heap_failure = os::heap_failure;

constexpr char BLACK_LEVEL_SLIDER[] = "##KeyBlackLevelFix/Black level fix";
constexpr int ERROR_LEVEL = 1;
// Not a kind of allocation: the scene plays on a thread of its own.
constexpr std::uint32_t NEW_THREAD = 1u << 31;

const sampler_desc SAMPLER = {};
const descriptor_range_with_static_samplers STATIC_SAMPLER_RANGE = {
    0, 0, 0, 1, shader_stage::all, 1, descriptor_type::sampler, &SAMPLER};

pipeline_layout_param StaticSamplers() {
  pipeline_layout_param p = {};
  p.type = pipeline_layout_param_type::push_descriptors_with_static_samplers;
  p.descriptor_table_with_static_samplers = {1, &STATIC_SAMPLER_RANGE};
  return p;
}

// The heap-failure build of the add-on and its two test exports.
struct FailingAddon {
  os::ModuleHandle module = nullptr;
  void (*arm)(std::uint64_t, std::uint32_t) = nullptr;
  std::uint64_t (*allocations)() = nullptr;
};

// What one play of the scene showed.
struct Outcome {
  std::string exception;              // what reached the host; empty when nothing did
  std::vector<std::string> errors;    // the add-on's error lines
  std::vector<std::string> problems;  // broken consistency rules
  std::size_t pushes = 0;             // the add-on's pushes of the constant block
  std::uint64_t allocations = 0;      // allocations of the armed kinds the add-on attempted
  std::string log;                    // the whole host log, for failure messages
};

template <typename T, typename Alloc>
bool Inside(const T* p, const std::vector<T, Alloc>& storage) {
  return p >= storage.data() && p < storage.data() + storage.size();
}

// A layout's record is absent, or complete: its copy points only into its own storage and the
// injection fields name a push-constants parameter of it.
void CheckLayout(Outcome& out, pipeline_layout layout) {
  pl::PipelineLayoutStore* store = pl::GetStore();
  if (store == nullptr || layout.handle == 0) return;
  store->layouts->if_contains(layout.handle, [&](const pl::LayoutMap::value_type& kv) {
    const pl::PipelineLayoutData& d = kv.second;
    const std::size_t n = d.params.size();
    if (d.param_ranges.size() != n || d.param_samplers.size() != n || d.param_ranges_with_samplers.size() != n) {
      out.problems.push_back("layout storages do not match its parameters");
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto& p = d.params[i];
      if (p.type == pipeline_layout_param_type::descriptor_table && p.descriptor_table.count != 0 &&
          (p.descriptor_table.ranges != d.param_ranges[i].data() ||
           d.param_ranges[i].size() != p.descriptor_table.count)) {
        out.problems.push_back("a table's ranges point outside the record");
      }
      if (p.type == pipeline_layout_param_type::push_descriptors_with_static_samplers) {
        const auto& t = p.descriptor_table_with_static_samplers;
        if (t.ranges != d.param_ranges_with_samplers[i].data() || d.param_ranges_with_samplers[i].size() != t.count ||
            !Inside(t.ranges[0].static_samplers, d.param_samplers[i])) {
          out.problems.push_back("static samplers point outside the record");
        }
      }
    }
    if (d.injection_index != -1 &&
        (d.injection_index < 0 || static_cast<std::size_t>(d.injection_index) >= n ||
         d.params[static_cast<std::size_t>(d.injection_index)].type != pipeline_layout_param_type::push_constants)) {
      out.problems.push_back("the injection index names no push constants");
    }
  });
}

// A pipeline's record and its command-action matches are absent, or those of this pipeline.
void CheckPipeline(Outcome& out, pipeline handle, std::uint32_t matched_crc) {
  if (handle.handle == 0) return;
  if (pu::PipelineStore* store = pu::detail::registry.store()) {
    store->pipelines->if_contains(handle.handle, [&](const pu::PipelineMap::value_type& kv) {
      if (kv.second.pipeline != handle || kv.second.shader_details.destroyed) {
        out.problems.push_back("a live pipeline's record is not its own");
      }
    });
  }
  if (ca::CommandActionStore* store = ca::detail::registry.store()) {
    store->pipeline_subscriptions->if_contains(handle.handle, [&](const ca::PipelineSubscriptionMap::value_type& kv) {
      if (kv.second.empty()) out.problems.push_back("an empty match list is kept");
      for (const ca::PipelineSubscription& s : kv.second) {
        if (s.shader_hash != matched_crc) out.problems.push_back("a match of another shader");
      }
    });
  }
}

// After the game destroyed them, nothing of its objects is left in any shared store.
void CheckGone(Outcome& out, const std::vector<pipeline_layout>& layouts, const std::vector<pipeline>& pipelines,
               device* dev, std::uint32_t crc) {
  for (pipeline_layout l : layouts) {
    if (pl::PipelineLayoutStore* store = pl::GetStore()) {
      if (store->layouts->contains(l.handle)) out.problems.push_back("a destroyed layout keeps its record");
    }
    if (dt::DescriptorTableStore* store = dt::detail::registry.store()) {
      if (store->layout_tables->contains(l.handle)) out.problems.push_back("a destroyed layout keeps its tables");
    }
  }
  for (pipeline p : pipelines) {
    if (pu::PipelineStore* store = pu::detail::registry.store()) {
      store->pipelines->if_contains(p.handle, [&](const pu::PipelineMap::value_type& kv) {
        if (!kv.second.shader_details.destroyed) out.problems.push_back("a destroyed pipeline is live");
      });
    }
    if (ca::CommandActionStore* store = ca::detail::registry.store()) {
      if (store->pipeline_subscriptions->contains(p.handle))
        out.problems.push_back("a destroyed pipeline keeps matches");
    }
  }
  if (utils::shader::Store* store = utils::shader::detail::registry.store()) {
    const utils::shader::ReplacementKey key{dev, crc};
    if (store->compile_time_map->contains(key) || store->runtime_map->contains(key)) {
      out.problems.push_back("a destroyed device keeps its replacements");
    }
  }
}

std::size_t CountLines(const std::vector<std::string>& calls, const std::string& line) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), line));
}

// The scene: a Direct3D 12 device, three layouts (widened, widened before a static-sampler
// parameter, refused for its root constants), three pipelines (the mod's shader twice, a compute
// shader), a command list with binds, tables, pushes, two draws, an indexed draw and a dispatch,
// two presented frames (a slider moved on the page, then F8), then everything destroyed.
void PlayScene(Outcome& out) {
  const shaders::ReplacementProgram& program = shaders::REPLACEMENT_PROGRAMS[0];
  const std::vector<std::uint8_t> game_pixel = sim::BytesWithCrc(program.crc32);
  // What a Direct3D 12 device may get in place of the game's shader.
  const std::span<const std::uint8_t> replacement = program.dxil();
  const std::string vertex = "game vertex shader";
  const std::string compute = "game compute shader";

  std::vector<pipeline_layout> layouts;
  std::vector<pipeline> pipelines;
  device* dev = nullptr;
  {
    sim::Game game(device_api::d3d12);
    dev = &game.device();
    game.device().on_create_pipeline = [&](pipeline_layout, std::uint32_t count, const pipeline_subobject* subobjects) {
      for (std::uint32_t i = 0; i < count; ++i) {
        if (subobjects[i].type != pipeline_subobject_type::pixel_shader) continue;
        const auto* desc = static_cast<const shader_desc*>(subobjects[i].data);
        const std::span<const std::uint8_t> code(static_cast<const std::uint8_t*>(desc->code), desc->code_size);
        if (!std::ranges::equal(code, game_pixel) && !std::ranges::equal(code, replacement)) {
          out.problems.push_back("the device received a pixel shader that is neither the game's nor the mod's");
        }
      }
    };

    layouts.push_back(game.CreatePipelineLayout(GameRootSignature()));
    layouts.push_back(game.CreatePipelineLayout({Table(&GAME_SRV_RANGE, 1), StaticSamplers()}));
    layouts.push_back(game.CreatePipelineLayout({Constants(0, 4)}));
    for (pipeline_layout l : layouts) {
      if (l.handle == 0) out.problems.push_back("the game lost a layout");
      CheckLayout(out, l);
    }

    shader_desc pixel_desc = {game_pixel.data(), game_pixel.size(), "main", 0, nullptr, nullptr};
    shader_desc vertex_desc = {vertex.data(), vertex.size(), "main", 0, nullptr, nullptr};
    shader_desc compute_desc = {compute.data(), compute.size(), "main", 0, nullptr, nullptr};
    pipelines.push_back(game.CreatePipeline(layouts[0], {{pipeline_subobject_type::pixel_shader, 1, &pixel_desc}}));
    pipelines.push_back(game.CreatePipeline(layouts[1], {{pipeline_subobject_type::vertex_shader, 1, &vertex_desc},
                                                         {pipeline_subobject_type::pixel_shader, 1, &pixel_desc}}));
    pipelines.push_back(game.CreatePipeline(layouts[2], {{pipeline_subobject_type::compute_shader, 1, &compute_desc}}));
    for (std::size_t i = 0; i < pipelines.size(); ++i) {
      if (pipelines[i].handle == 0) out.problems.push_back("the game lost a pipeline");
      CheckPipeline(out, pipelines[i], program.crc32);
    }

    {
      sim::GameCommandList list(game.device());
      const descriptor_table tables[2] = {{0x7100}, {0x7200}};
      const std::uint32_t values[4] = {1, 2, 3, 4};
      list.BindPipeline(pipeline_stage::all, pipelines[0]);
      list.BindDescriptorTables(shader_stage::all_graphics, layouts[0], 0, 2, tables);
      list.Draw(3, 1, 0, 0);
      list.Draw(3, 1, 0, 0);
      list.BindPipeline(pipeline_stage::all, pipelines[1]);
      list.DrawIndexed(6, 1, 0, 0, 0);
      list.BindPipeline(pipeline_stage::all, pipelines[2]);
      list.PushConstants(shader_stage::compute, layouts[2], 0, 0, 4, values);
      list.Dispatch(1, 1, 1);

      // Each of the game's commands is recorded once, by the game or by the add-on.
      const auto& calls = list.cmd().Calls();
      if (CountLines(calls, "draw(3, 1, 0, 0)") != 2 || CountLines(calls, "draw_indexed(6, 1, 0, 0, 0)") != 1 ||
          CountLines(calls, "dispatch(1, 1, 1)") != 1) {
        out.problems.push_back("a game command was lost or recorded twice");
      }
      // A matching draw gets at most one push of the block, right before it.
      std::size_t pushes_since_command = 0;
      for (const std::string& call : calls) {
        const bool block_push = call.rfind("push_constants(", 0) == 0 &&
                                (call.find(sim::HandleText(layouts[0].handle)) != std::string::npos ||
                                 call.find(sim::HandleText(layouts[1].handle)) != std::string::npos);
        if (block_push) {
          ++out.pushes;
          ++pushes_since_command;
        } else if (call.rfind("draw", 0) == 0 || call.rfind("dispatch", 0) == 0) {
          if (pushes_since_command > 1) out.problems.push_back("a draw got the block twice");
          pushes_since_command = 0;
        }
      }
    }

    sim::EffectRuntime runtime(&game.device());
    sim::ScriptedImGui& ui = sim::ScriptedImGui::Get();
    // A page cut short by a failure still closes every Dear ImGui scope it opened.
    auto check_page = [&] {
      ui.CheckBalanced();
      for (const std::string& error : ui.Errors())
        out.problems.push_back("the page left Dear ImGui unbalanced: " + error);
    };
    ui.NewFrame();
    ui.MoveSlider(BLACK_LEVEL_SLIDER, 25.f);
    runtime.Present({}, true);
    check_page();
    ui.NewFrame();
    runtime.Present({KEY_F8}, false);
    check_page();

    for (pipeline p : pipelines) {
      if (p.handle != 0) game.DestroyPipeline(p);
    }
    for (pipeline_layout l : layouts) {
      if (l.handle != 0) game.DestroyPipelineLayout(l);
    }
  }
  CheckGone(out, layouts, pipelines, dev, program.crc32);
}

class HeapFailure : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sim::ScriptedImGui::Get().Reset();
    sim::LoadResult loaded = sim::LoadAddon(NativePath(BRELMO_HEAP_FAILURE_ADDON_PATH));
    ASSERT_NE(loaded.module, nullptr) << loaded.error;
    addon_.module = loaded.module;
    addon_.arm = reinterpret_cast<void (*)(std::uint64_t, std::uint32_t)>(
        os::GetProcAddress(loaded.module, "BrelmoTestArmAllocationFailure"));
    addon_.allocations =
        reinterpret_cast<std::uint64_t (*)()>(os::GetProcAddress(loaded.module, "BrelmoTestHeapAllocations"));
    ASSERT_NE(addon_.arm, nullptr);
    ASSERT_NE(addon_.allocations, nullptr);
    // Read the shared stores as another add-on of the framework would, without attaching.
    pl::detail::registry.OpenRegistry();
    pu::detail::registry.OpenRegistry();
    ca::detail::registry.OpenRegistry();
    dt::detail::registry.OpenRegistry();
    utils::shader::detail::registry.OpenRegistry();
  }
  void TearDown() override {
    if (addon_.arm != nullptr) addon_.arm(0, heap_failure::PROCESS_HEAP);
    if (addon_.module != nullptr) sim::UnloadAddon(addon_.module);
    HostTest::TearDown();
  }

  // One play with the `index`-th allocation failing (0: none); the exception, if any, is caught
  // here, where the host's frames are.
  Outcome Play(std::uint64_t index, std::uint32_t kinds) {
    const bool new_thread = (kinds & NEW_THREAD) != 0;
    kinds &= ~NEW_THREAD;
    Host::Get().ClearLog();
    Outcome out;
    addon_.arm(index, kinds);
    auto play = [&] {
      try {
        PlayScene(out);
      } catch (const std::exception& e) {
        out.exception = e.what();
      } catch (...) {
        out.exception = "an exception of unknown type";
      }
    };
    // On a thread new to the add-on, every handler's first use of its per-thread data is swept too.
    if (new_thread) {
      std::thread(play).join();
    } else {
      play();
    }
    out.allocations = addon_.allocations();
    addon_.arm(0, kinds);
    out.log = Host::Get().FormatLog();
    for (const sim::LogEntry& entry : Host::Get().LogEntries()) {
      if (entry.module == addon_.module && entry.level == ERROR_LEVEL) out.errors.push_back(entry.text);
    }
    return out;
  }

  FailingAddon addon_;
};

// The sweeps: the process heap alone (the shared records), and every allocation of the module,
// its ordinary operator new included. On Linux the module's own code calls that operator new;
// what libstdc++'s shared library allocates inside its own functions is not counted. The Windows
// module links libstdc++ in, so there the streams' and strings' allocations count as well.
struct Sweep {
  const char* name;
  std::uint32_t kinds;
};
constexpr Sweep SWEEPS[] = {
    {"process heap", heap_failure::PROCESS_HEAP},
    {"every allocation", heap_failure::PROCESS_HEAP | heap_failure::OPERATOR_NEW},
#if !defined(_WIN32)
    // Not yet under wine: there the failed reader slot of a new thread is caught and logged, and
    // the line is missing from the host's log.
    {"every allocation, on a thread new to the add-on",
     heap_failure::PROCESS_HEAP | heap_failure::OPERATOR_NEW | NEW_THREAD},
#endif
};

// Handlers whose work, lost to a failed allocation, is redone at a later event of the same
// scene: the device data is attached again when the device is first needed.
constexpr const char* RETRIED_HANDLERS[] = {"mods::shader::OnInitDevice("};

TEST_F(HeapFailure, EveryAllocationOfTheSceneMayFailWithoutReachingTheHostOrBreakingARecord) {
  for (const Sweep& sweep : SWEEPS) {
    SCOPED_TRACE(sweep.name);
    // The first play grows the stores' tables, which keep their room when emptied: the plays that
    // follow allocate the same way as each other.
    ASSERT_EQ(Play(0, sweep.kinds).exception, "");
    const Outcome clean = Play(0, sweep.kinds);
    ASSERT_EQ(clean.exception, "");
    ASSERT_EQ(clean.problems, std::vector<std::string>{});
    ASSERT_EQ(clean.errors, std::vector<std::string>{});
    ASSERT_EQ(clean.pushes, 3u) << "two draws and the indexed draw of the mod's shader get the block";
    const std::uint64_t total = clean.allocations;
    ASSERT_GT(total, 10u) << "the scene allocates";

    // The stores' tables keep the room a play grew them to, and a failure may spare or cause
    // growth that the next play then does not need: before each failing play, two clean ones
    // bring the tables to rest, and the second says how many allocations the scene now makes.
    std::size_t logged = 0;
    std::size_t fewer_pushes = 0;
    std::size_t escaped = 0;
    std::size_t retried_plays = 0;
    std::uint64_t failed = 0;
    for (std::uint64_t index = 1;; ++index) {
      Play(0, sweep.kinds);
      const Outcome rested = Play(0, sweep.kinds);
      if (index > rested.allocations) break;
      SCOPED_TRACE("failing allocation " + std::to_string(index) + " of " + std::to_string(rested.allocations));
      const Outcome out = Play(index, sweep.kinds);
      ASSERT_GE(out.allocations, index) << "the failure was injected";
      ++failed;
      EXPECT_EQ(out.exception, "") << "an exception reached the host";
      escaped += out.exception.empty() ? 0u : 1u;
      EXPECT_EQ(out.problems, std::vector<std::string>{}) << ::testing::PrintToString(out.errors);
      // The handler that met the failure says so in one line; a record it could not make may only
      // make later lookups say that it is missing.
      std::size_t out_of_memory = 0;
      bool retried = false;
      for (const std::string& line : out.errors) {
        const bool failure = line.find("(out of memory)") != std::string::npos;
        out_of_memory += failure ? 1 : 0;
        EXPECT_TRUE(failure || line.find("not found: ") != std::string::npos) << line;
        for (const char* handler : RETRIED_HANDLERS) retried = retried || (failure && line.rfind(handler, 0) == 0);
      }
      EXPECT_EQ(out_of_memory, 1u) << out.log;
      EXPECT_LE(out.pushes, clean.pushes);
      if (retried) {
        ++retried_plays;
        EXPECT_EQ(out.pushes, clean.pushes) << "the lost work was not redone at the next event";
      }
      logged += out_of_memory;
      fewer_pushes += out.pushes < clean.pushes ? 1 : 0;
    }
    // And the scene still plays as it did.
    const Outcome after = Play(0, sweep.kinds);
    EXPECT_EQ(after.problems, std::vector<std::string>{});
    EXPECT_EQ(after.errors, std::vector<std::string>{});
    EXPECT_EQ(after.pushes, clean.pushes);
    EXPECT_GE(failed, 30u);
    // The device data is made with the ordinary allocator: only that sweep reaches its retry.
    if ((sweep.kinds & heap_failure::OPERATOR_NEW) != 0 && (sweep.kinds & NEW_THREAD) == 0) {
      EXPECT_GT(retried_plays, 0u);
    }
    std::printf(
        "%s: %llu allocations in a clean play, %llu indices failed one at a time; %zu logged the failure, "
        "%zu pushed fewer blocks, %zu let an exception reach the host, %zu redid a lost init_device\n",
        sweep.name, static_cast<unsigned long long>(total), static_cast<unsigned long long>(failed), logged,
        fewer_pushes, escaped, retried_plays);
  }
}

// The heap-failure build loaded after the plain add-on, which then leaves: the failing copy owns
// every utility, so PipelineLayoutUtil's handlers run after its mods::shader handlers.
struct FailingOwner {
  FailingAddon addon;
  bool Load() {
    sim::LoadResult plain = sim::LoadAddon(AddonPath());
    sim::LoadResult failing = sim::LoadAddon(NativePath(BRELMO_HEAP_FAILURE_ADDON_PATH));
    if (plain.module == nullptr || failing.module == nullptr) return false;
    sim::UnloadAddon(plain.module);
    addon.module = failing.module;
    addon.arm = reinterpret_cast<void (*)(std::uint64_t, std::uint32_t)>(
        os::GetProcAddress(failing.module, "BrelmoTestArmAllocationFailure"));
    addon.allocations =
        reinterpret_cast<std::uint64_t (*)()>(os::GetProcAddress(failing.module, "BrelmoTestHeapAllocations"));
    return addon.arm != nullptr && addon.allocations != nullptr;
  }
  ~FailingOwner() {
    if (addon.arm != nullptr) addon.arm(0, heap_failure::PROCESS_HEAP);
    if (addon.module != nullptr) sim::UnloadAddon(addon.module);
  }
};

constexpr std::uint32_t EVERY_KIND = heap_failure::PROCESS_HEAP | heap_failure::OPERATOR_NEW;

// What the host was handed at creation, as one text: type, counts, registers and ranges.
std::string ParamsText(std::uint32_t count, const pipeline_layout_param* params) {
  std::string text = std::to_string(count) + ":";
  for (std::uint32_t i = 0; i < count; ++i) {
    const pipeline_layout_param& p = params[i];
    text += " [" + std::to_string(static_cast<std::uint32_t>(p.type));
    if (p.type == pipeline_layout_param_type::push_constants) {
      text += " b" + std::to_string(p.push_constants.dx_register_index) + " s" +
              std::to_string(p.push_constants.dx_register_space) + " n" + std::to_string(p.push_constants.count);
    } else if (p.type == pipeline_layout_param_type::descriptor_table) {
      for (std::uint32_t r = 0; r < p.descriptor_table.count; ++r) {
        const descriptor_range& d = p.descriptor_table.ranges[r];
        text += " (t" + std::to_string(static_cast<std::uint32_t>(d.type)) + " r" +
                std::to_string(d.dx_register_index) + " n" + std::to_string(d.count) + ")";
      }
    } else if (p.type == pipeline_layout_param_type::push_descriptors) {
      text += " t" + std::to_string(static_cast<std::uint32_t>(p.push_descriptors.type)) + " r" +
              std::to_string(p.push_descriptors.dx_register_index);
    }
    text += "]";
  }
  return text;
}

// Every allocation of one widened layout's hand-over from create_pipeline_layout to
// init_pipeline_layout fails in turn, each time in a freshly loaded copy that owns the
// utilities: the layout's record, when there is one, is what the host was handed.
TEST(HeapFailureHandOver, EveryAllocationOfAWidenedLayoutsHandOverMayFailAndTheRecordIsWhatTheHostGot) {
  Host::Get().Reset();
  pl::detail::registry.OpenRegistry();
  std::uint64_t clean_allocations = 0;
  for (std::uint64_t index = 0;; ++index) {
    SCOPED_TRACE("failing allocation " + std::to_string(index));
    Host::Get().Reset();
    FailingOwner owner;
    ASSERT_TRUE(owner.Load());
    sim::Game game(device_api::d3d12);
    std::string handed;
    game.device().on_create_pipeline_layout = [&](std::uint32_t count, const pipeline_layout_param* params) {
      handed = ParamsText(count, params);
    };
    std::string escaped;
    pipeline_layout layout = {};
    owner.addon.arm(index, EVERY_KIND);
    try {
      layout = game.CreatePipelineLayout(GameRootSignature());
    } catch (const std::exception& e) {
      escaped = e.what();
    }
    const std::uint64_t allocations = owner.addon.allocations();
    owner.addon.arm(0, EVERY_KIND);
    EXPECT_EQ(escaped, "") << "an exception reached the host";
    ASSERT_NE(layout.handle, 0u);
    if (index == 0) {
      clean_allocations = allocations;
      ASSERT_NE(handed.find(" b13 s50 n4]"), std::string::npos) << handed;
    }
    pl::detail::registry.store()->layouts->if_contains(layout.handle, [&](const pl::LayoutMap::value_type& kv) {
      EXPECT_EQ(ParamsText(static_cast<std::uint32_t>(kv.second.params.size()), kv.second.params.data()), handed);
    });
    game.DestroyPipelineLayout(layout);
    game.DestroyDevice();
    if (index >= clean_allocations) break;
  }
  EXPECT_GT(clean_allocations, 3u);
}

// The entry point's reasons other than attach under allocation failure at each of their
// allocations: a thread's start and end allocate nothing at all, and an unload finishes
// whatever fails (nothing of the copy stays registered, and it loads again).
struct Reason {
  const char* name;
  std::uint32_t reason;
};
constexpr Reason REASONS[] = {
    {"thread start", os::THREAD_ATTACH},
    {"thread end", os::THREAD_DETACH},
    {"unload", os::PROCESS_DETACH},
};

std::size_t RegisteredCallbacks() {
  std::size_t n = 0;
  for (std::uint32_t ev = 0; ev < static_cast<std::uint32_t>(reshade::addon_event::max); ++ev) {
    n += Host::Get().CallbackCount(static_cast<reshade::addon_event>(ev));
  }
  return n;
}

// Delivers the reason as the system loader would: a real thread's start or end on Windows.
void Deliver(FailingOwner& owner, std::uint32_t reason) {
  if (reason == os::PROCESS_DETACH) {
    sim::UnloadAddon(owner.addon.module);
    owner.addon.module = nullptr;
    return;
  }
#if defined(_WIN32)
  std::thread([] {}).join();
#else
  sim::NotifyThread(owner.addon.module, reason);
#endif
}

TEST(HeapFailureEntry, ThreadNotificationsAllocateNothingAndAnUnloadFinishesWhateverFails) {
  for (const Reason& r : REASONS) {
    SCOPED_TRACE(r.name);
    std::uint64_t clean_allocations = 0;
    for (std::uint64_t index = 0;; ++index) {
      SCOPED_TRACE("failing allocation " + std::to_string(index));
      Host::Get().Reset();
      std::string escaped;
      std::uint64_t allocations = 0;
      {
        FailingOwner owner;
        ASSERT_TRUE(owner.Load());
        {
          // A layout and a draw first: the unload has records and subscriptions to take down.
          sim::Game game(device_api::d3d12);
          game.CreatePipelineLayout(GameRootSignature());
        }
        auto arm = owner.addon.arm;
        auto count = owner.addon.allocations;
        arm(index, EVERY_KIND);
        try {
          Deliver(owner, r.reason);
        } catch (const std::exception& e) {
          escaped = e.what();
        }
        allocations = count();
        arm(0, EVERY_KIND);
        if (r.reason == os::PROCESS_DETACH) owner.addon.arm = nullptr;
      }
      EXPECT_EQ(escaped, "") << "an exception left the entry point";
      if (r.reason != os::PROCESS_DETACH) {
        EXPECT_EQ(allocations, 0u) << "a thread notification allocated";
        break;
      }
      EXPECT_EQ(RegisteredCallbacks(), 0u) << Host::Get().FormatLog();
      EXPECT_EQ(Host::Get().AddonCount(), 0u);
      if (index == 0) clean_allocations = allocations;
      if (index >= clean_allocations) break;
    }
  }
}

}  // namespace
}  // namespace brelmo::test
