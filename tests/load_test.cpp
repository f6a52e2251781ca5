// SPDX-License-Identifier: MIT
// Two copies of the add-on in one game under load: eight threads record draws with binds, pushed
// descriptors and descriptor tables on their own command lists, one thread creates and destroys
// layouts and pipelines, one presents frames and moves a setting on the page; halfway the owner
// of the shared registries unloads. Bounded by a count of frames. Nothing may be lost: every
// pipeline is tracked once while it lives and gone after, the surviving add-on's records do not
// change when the owner leaves, and every draw of the mod's shaders gets the block.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/effect_runtime.h"
#include "host/game.h"
#include "host/host.h"
#include "host/imgui_scripted.h"
#include "host/loader.h"
#include "host/recording.h"
#include "shaders/embedded.h"
#include "host/code_with_crc.h"
#include "tests/support/test_support.h"
#include "utils/command_action/command_action.h"
#include "utils/pipeline/pipeline.h"
#include "utils/pipeline_layout/pipeline_layout.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using sim::Host;
namespace pl = utils::pipeline_layout;
namespace pu = utils::pipeline;
namespace ca = utils::command_action;

// FRAMES must stay even: each half plays FRAMES / 2 frames, 0 to 99 and then 100 to 199. With 201
// the halves would still cover only 200 frames, and the totals checked at the end would not add
// up.
constexpr int FRAMES = 200;  // half before the owner unloads, half after
constexpr int RECORDERS = 8;
constexpr int DRAWS_PER_FRAME = 8;
constexpr int CHURN_PER_FRAME = 2;
constexpr char BLACK_LEVEL_SLIDER[] = "##KeyBlackLevelFix/Black level fix";
// The recorders bind tables to parameters 0 and 1 and push a buffer to parameter 2, so index 3 is
// the first one the game itself leaves alone.
constexpr std::uint32_t BLOCK_PARAM = 3;  // after the game's three parameters

// A pipeline of one pixel shader, with the code kept alive beside it.
struct GamePipeline {
  std::vector<std::uint8_t> code;
  pipeline handle = {};
  // Decides how many pushes a draw of this pipeline must get: the count expected per match when
  // true, none when false.
  bool matches = false;  // one of the mod's shaders
};

// The subobject points at a local descriptor, which points into code. Nothing is copied here, and
// the caller keeps ownership of the bytes.
pipeline CreatePixelPipeline(sim::Game& game, pipeline_layout layout, const std::vector<std::uint8_t>& code) {
  shader_desc desc = {code.data(), code.size(), "main", 0, nullptr, nullptr};
  return game.CreatePipeline(layout, {{pipeline_subobject_type::pixel_shader, 1, &desc}});
}

// The shared record of a pipeline, tracked once: present, live, its own.
bool Tracked(pipeline p) {
  // Stays false when the store has no record, because the callback then never runs.
  bool live = false;
  pu::detail::registry.store()->pipelines->if_contains(p.handle, [&](const pu::PipelineMap::value_type& kv) {
    // The key alone is not enough: the record must also hold this very pipeline and not be marked
    // destroyed.
    live = kv.second.pipeline == p && !kv.second.shader_details.destroyed;
  });
  return live;
}
// Not the plain opposite of Tracked. A missing record counts as gone, and so does one still stored
// but marked destroyed. In both cases the subscriptions must have no entry under the handle
// either.
bool Gone(pipeline p) {
  bool gone = true;
  pu::detail::registry.store()->pipelines->if_contains(
      p.handle, [&](const pu::PipelineMap::value_type& kv) { gone = kv.second.shader_details.destroyed; });
  return gone && !ca::detail::registry.store()->pipeline_subscriptions->contains(p.handle);
}
// Returns copies, so a result taken before an unload can still be compared after the store has
// changed. A pipeline without an entry gives an empty list.
std::vector<ca::PipelineSubscription> Matches(pipeline p) {
  std::vector<ca::PipelineSubscription> matches;
  ca::detail::registry.store()->pipeline_subscriptions->if_contains(
      p.handle,
      [&](const ca::PipelineSubscriptionMap::value_type& kv) { matches.assign(kv.second.begin(), kv.second.end()); });
  return matches;
}

// What a record holds, as bytes that can be compared before and after the owner leaves.
std::string LayoutSnapshot(pipeline_layout layout) {
  std::string bytes;
  pl::GetStore()->layouts->if_contains(layout.handle, [&](const pl::LayoutMap::value_type& kv) {
    const pl::PipelineLayoutData& d = kv.second;
    // The elements are compared as raw memory, so any pointer in them counts by its address, not
    // by what it points to.
    bytes.append(reinterpret_cast<const char*>(d.params.data()), d.params.size() * sizeof(d.params[0]));
    // The ranges sit in containers of their own, so their contents are appended separately.
    for (const auto& ranges : d.param_ranges) {
      bytes.append(reinterpret_cast<const char*>(ranges.data()), ranges.size() * sizeof(descriptor_range));
    }
    // Takes everything from layout up to, but not including, view_binding_locations. This relies
    // on the order of declaration: if layout came after view_binding_locations, the unsigned
    // difference of the offsets would wrap to a huge length. A member added between the two joins
    // the comparison by itself.
    bytes.append(reinterpret_cast<const char*>(&d.layout),
                 offsetof(pl::PipelineLayoutData, view_binding_locations) - offsetof(pl::PipelineLayoutData, layout));
  });
  return bytes;
}
std::string PipelineSnapshot(pipeline p) {
  std::string bytes;
  pu::detail::registry.store()->pipelines->if_contains(p.handle, [&](const pu::PipelineMap::value_type& kv) {
    const pu::PipelineDetails& d = kv.second;
    bytes.append(reinterpret_cast<const char*>(d.shader_hashes.data()),
                 d.shader_hashes.size() * sizeof(d.shader_hashes[0]));
    // The slashes keep neighbouring numbers apart: serial 1 with kind 23 gives "1/23" and serial
    // 12 with kind 3 gives "12/3", where both would otherwise read "123".
    bytes += std::to_string(d.serial) + "/" + std::to_string(d.kind) + "/" + std::to_string(d.layout.handle) + "/" +
             std::to_string(d.shader_details.destroyed);
  });
  return bytes;
}
// The whole struct is taken as it lies in memory, so two matches are equal here only if every byte
// is, including any handler address they hold.
std::string MatchBytes(const ca::PipelineSubscription& m) {
  return std::string(reinterpret_cast<const char*>(&m), sizeof(m));
}

// Ten threads add to these in each half: eight recorders, the churn thread and the presenting
// thread. Hence the atomics. The test reads them only after the threads are joined.
struct Counts {
  std::atomic<std::uint64_t> draws{0};
  std::atomic<std::uint64_t> matching_draws{0};
  std::atomic<std::uint64_t> pushes{0};
  // Summed draw by draw, because the pushes due per match drop from two to one between the halves.
  std::atomic<std::uint64_t> expected_pushes{0};
  std::atomic<std::uint64_t> created{0};
  std::atomic<std::uint64_t> destroyed{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> problems{0};
};

void Problem(Counts& counts, const std::string& what) {
  // fetch_add returns the old value, so the first ten problems (0 to 9) are reported and later
  // ones are only counted. A fault that hits each draw thus cannot flood the log with thousands of
  // messages.
  if (counts.problems.fetch_add(1) < 10) ADD_FAILURE() << what;
}

// The matches of a pipeline are fixed when it is created and name each subscriber's handler: an
// add-on that unloads must take its own along, or the next draw calls into unloaded code. The
// owner leaving also hands the host's handlers over to the other add-on.
TEST(Load, AnAddonThatUnloadsTakesItsMatchesAlongAndTheNextDrawPushesOnce) {
  struct Case {
    const char* name;
    bool owner_leaves;
  };
  constexpr Case CASES[] = {{"the owner leaves", true}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    sim::LoadResult first = sim::LoadAddon(AddonPath());
    ASSERT_NE(first.module, nullptr) << first.error;
    sim::LoadResult second = sim::LoadAddon(CopyAddon(c.owner_leaves ? "owner-leaves" : "other-leaves"));
    ASSERT_NE(second.module, nullptr) << second.error;
    // Matches reads through store(), so the registry has to be open in this program before the
    // first call.
    ASSERT_NE(ca::detail::registry.OpenRegistry(), nullptr);
    ASSERT_NE(pu::detail::registry.OpenRegistry(), nullptr);
    // References, not copies: clearing leaving.module below clears it in first or second itself.
    sim::LoadResult& leaving = c.owner_leaves ? first : second;
    sim::LoadResult& staying = c.owner_leaves ? second : first;
    {
      // This scope closes before the staying add-on is unloaded, so the game and its command list
      // are torn down while that add-on is still there to see it.
      sim::Game game(device_api::d3d12);
      const pipeline_layout layout = game.CreatePipelineLayout(GameRootSignature());
      const std::vector<std::uint8_t> code = sim::BytesWithCrc(shaders::REPLACEMENT_PROGRAMS[0].crc32);
      const pipeline p = CreatePixelPipeline(game, layout, code);
      const std::vector<ca::PipelineSubscription> both = Matches(p);
      ASSERT_EQ(both.size(), 2u) << "one match per add-on";
      // A count of two could also come from one add-on subscribed twice. The search for the kept
      // match below needs the owners to differ.
      ASSERT_NE(both[0].subscription.owner, both[1].subscription.owner);

      sim::GameCommandList list(game.device());
      // Only the start of the recorded call, up to the opening bracket, so the pushed values
      // themselves are not compared.
      const std::string block_push = "push_constants(223, " + sim::HandleText(layout.handle) + ", 3, 0, 4, [";
      auto pushes_of_one_draw = [&] {
        // Drops the calls of earlier draws, so that each use of the lambda counts one draw alone.
        list.cmd().ClearCalls();
        list.BindPipeline(pipeline_stage::all, p);
        EXPECT_FALSE(list.Draw(3, 1, 0, 0));
        std::size_t pushes = 0;
        // rfind with position 0 can only match at the very start, which makes it a test for the
        // prefix.
        for (const std::string& call : list.cmd().Calls()) pushes += call.rfind(block_push, 0) == 0 ? 1u : 0u;
        // The draw being the last call shows that the pushes came before it, where they can still
        // affect it.
        EXPECT_EQ(list.cmd().Calls().back(), "draw(3, 1, 0, 0)");
        return pushes;
      };
      EXPECT_EQ(pushes_of_one_draw(), 2u) << "both add-ons push while both are loaded";

      sim::UnloadAddon(leaving.module);
      leaving.module = nullptr;
      const std::vector<ca::PipelineSubscription> left = Matches(p);
      ASSERT_EQ(left.size(), 1u);
      // Picks the copy taken before the unload that belongs to the add-on still present, whichever
      // of the two places it had.
      const ca::PipelineSubscription& kept =
          both[0].subscription.owner == left[0].subscription.owner ? both[0] : both[1];
      EXPECT_EQ(MatchBytes(left[0]), MatchBytes(kept)) << "the staying add-on's match stays as it was";
      // None would mean the staying add-on lost its handler along with the other; two would mean
      // the departed add-on's match is still served.
      EXPECT_EQ(pushes_of_one_draw(), 1u);
    }
    sim::UnloadAddon(staying.module);
  }
}

TEST(Load, EightRecordersChurnAndOverlayWithTwoAddonsAndTheOwnerLeavingHalfway) {
  Host& host = Host::Get();
  host.Reset();
  sim::ScriptedImGui::Get().Reset();
  sim::LoadResult owner = sim::LoadAddon(AddonPath());
  ASSERT_NE(owner.module, nullptr) << owner.error;
  sim::LoadResult survivor = sim::LoadAddon(CopyAddon("load"));
  ASSERT_NE(survivor.module, nullptr) << survivor.error;
  // The shared stores, read as another add-on of the framework would, without attaching.
  ASSERT_NE(pl::detail::registry.OpenRegistry(), nullptr);
  ASSERT_NE(pu::detail::registry.OpenRegistry(), nullptr);
  ASSERT_NE(ca::detail::registry.OpenRegistry(), nullptr);

  Counts counts;
  {
    sim::Game game(device_api::d3d12);
    const pipeline_layout layout = game.CreatePipelineLayout(GameRootSignature());
    ASSERT_NE(layout.handle, 0u);
    // Filled before any thread starts and not changed while they run, so recorders and the churn
    // thread read it without a lock.
    std::vector<GamePipeline> pipelines;
    for (const shaders::ReplacementProgram& program : shaders::REPLACEMENT_PROGRAMS) {
      pipelines.push_back({sim::BytesWithCrc(program.crc32), {}, true});
    }
    // Two shaders the mod does not know. Their draws must get no push at all.
    pipelines.push_back({sim::BytesWithCrc(0x12345678, "plain shader "), {}, false});
    pipelines.push_back({sim::BytesWithCrc(0x9abcdef0, "plain shader "), {}, false});
    for (GamePipeline& p : pipelines) {
      p.handle = CreatePixelPipeline(game, layout, p.code);
      ASSERT_NE(p.handle.handle, 0u);
      ASSERT_TRUE(Tracked(p.handle));
    }
    // One list per recorder, so each thread reads and clears its own recorded calls without
    // locking.
    std::vector<std::unique_ptr<sim::GameCommandList>> lists;
    for (int r = 0; r < RECORDERS; ++r) lists.push_back(std::make_unique<sim::GameCommandList>(game.device()));
    sim::EffectRuntime runtime(&game.device());
    const std::string block_push =
        "push_constants(223, " + sim::HandleText(layout.handle) + ", " + std::to_string(BLOCK_PARAM) + ", 0, 4, [";

    // One half of the frames on every thread at once; the registrations only change between
    // halves, never while the host dispatches.
    auto play_half = [&](int first_frame, std::size_t pushes_per_match) {
      std::vector<std::thread> threads;
      for (int r = 0; r < RECORDERS; ++r) {
        // r is captured by value because the loop moves on while the thread starts. The rest is
        // captured by reference, which holds because all threads are joined before play_half
        // returns.
        threads.emplace_back([&, r] {
          sim::GameCommandList& list = *lists[static_cast<std::size_t>(r)];
          // The first table differs per recorder, 0x7100 for recorder 0 up to 0x7107 for recorder
          // 7, while the second is the same for all.
          const descriptor_table tables[2] = {{0x7100u + static_cast<std::uint64_t>(r)}, {0x7200}};
          const buffer_range cbv = {{0x8000u + static_cast<std::uint64_t>(r)}, 0, 256};
          descriptor_table_update update = {};
          update.count = 1;
          update.type = descriptor_type::constant_buffer;
          update.descriptors = &cbv;
          for (int f = first_frame; f < first_frame + FRAMES / 2; ++f) {
            for (int d = 0; d < DRAWS_PER_FRAME; ++d) {
              // Spreads the pipelines over threads and frames. Recorder 2 at draw 3 of frame 1
              // takes index 6 modulo the number of pipelines; at the same draw and frame, recorder
              // 3 takes the next one.
              const GamePipeline& p = pipelines[static_cast<std::size_t>(r + d + f) % pipelines.size()];
              list.BindPipeline(pipeline_stage::all, p.handle);
              list.BindDescriptorTables(shader_stage::all_graphics, layout, 0, 2, tables);
              list.PushDescriptors(shader_stage::all_graphics, layout, 2, update);
              // Remembers where the log stood after the binds, so only calls caused by the draw
              // are counted.
              const std::size_t mark = list.cmd().Calls().size();
              list.Draw(3, 1, 0, 0);
              const auto& calls = list.cmd().Calls();
              std::size_t pushes = 0;
              std::size_t drawn = 0;
              for (std::size_t c = mark; c < calls.size(); ++c) {
                pushes += calls[c].rfind(block_push, 0) == 0 ? 1u : 0u;
                drawn += calls[c] == "draw(3, 1, 0, 0)" ? 1u : 0u;
              }
              // Zero would be a lost draw, two a repeated one.
              if (drawn != 1) Problem(counts, "a draw was recorded " + std::to_string(drawn) + " times");
              if (pushes != (p.matches ? pushes_per_match : 0)) {
                Problem(counts, "a draw got " + std::to_string(pushes) + " pushes of the block");
              }
              counts.draws.fetch_add(1);
              counts.matching_draws.fetch_add(p.matches ? 1 : 0);
              counts.pushes.fetch_add(pushes);
              counts.expected_pushes.fetch_add(p.matches ? pushes_per_match : 0);
            }
            // Keeps the log to one frame's calls. The next mark is taken afresh, so clearing does
            // not upset the counting.
            list.cmd().ClearCalls();
          }
        });
      }
      threads.emplace_back([&] {
        for (int f = first_frame; f < first_frame + FRAMES / 2; ++f) {
          for (int c = 0; c < CHURN_PER_FRAME; ++c) {
            const pipeline_layout churn_layout = game.CreatePipelineLayout(GameRootSignature());
            // Borrows the bytes of a long-lived pipeline, so the churn covers both the mod's
            // shaders and plain ones.
            const std::vector<std::uint8_t>& code = pipelines[static_cast<std::size_t>(f + c) % pipelines.size()].code;
            const pipeline churned = CreatePixelPipeline(game, churn_layout, code);
            counts.created.fetch_add(1);
            // The tracking checks have to come before the destroy calls, which remove what they
            // look for.
            if (churn_layout.handle == 0 || pl::GetPipelineLayout(churn_layout) == nullptr) {
              Problem(counts, "a churned layout is not tracked");
            }
            if (!Tracked(churned)) Problem(counts, "a churned pipeline is not tracked");
            // The pipeline goes before the layout it was created with.
            game.DestroyPipeline(churned);
            game.DestroyPipelineLayout(churn_layout);
            counts.destroyed.fetch_add(1);
            // No other thread of the test creates pipelines during a half, so the handle cannot
            // have passed to another of the test's pipelines by now.
            if (!Gone(churned)) Problem(counts, "a destroyed pipeline is still tracked");
          }
        }
      });
      threads.emplace_back([&] {
        sim::ScriptedImGui& ui = sim::ScriptedImGui::Get();
        for (int f = first_frame; f < first_frame + FRAMES / 2; ++f) {
          ui.NewFrame();
          // Runs the slider from 0 to 99 in each half, a new value every frame.
          ui.MoveSlider(BLACK_LEVEL_SLIDER, static_cast<float>(f % 100));
          // F8 is down in frames 7, 15, 23 and so on, one in eight, and up again in the next, so
          // each is a separate press.
          runtime.Present(f % 8 == 7 ? std::set<std::uint32_t>{KEY_F8} : std::set<std::uint32_t>{}, true);
          counts.frames.fetch_add(1);
        }
      });
      // After this no thread is recording, creating or presenting, which the unload between the
      // halves depends on.
      for (std::thread& t : threads) t.join();
    };

    // Both add-ons subscribed the mod's shaders: each pushes its block at every matching draw.
    play_half(0, 2);
    ASSERT_EQ(counts.problems.load(), 0u);

    // Taken while all threads are joined, so any difference found afterwards comes from the unload
    // alone.
    const std::string layout_before = LayoutSnapshot(layout);
    std::vector<std::string> pipelines_before;
    std::vector<std::vector<ca::PipelineSubscription>> matches_before;
    for (const GamePipeline& p : pipelines) {
      pipelines_before.push_back(PipelineSnapshot(p.handle));
      matches_before.push_back(Matches(p.handle));
    }
    sim::UnloadAddon(owner.module);
    owner.module = nullptr;
    EXPECT_EQ(LayoutSnapshot(layout), layout_before);
    for (std::size_t i = 0; i < pipelines.size(); ++i) {
      SCOPED_TRACE("pipeline " + std::to_string(i));
      EXPECT_TRUE(Tracked(pipelines[i].handle));
      EXPECT_EQ(PipelineSnapshot(pipelines[i].handle), pipelines_before[i]);
      // The owner's matches leave with it; the survivor's stay exactly as they were.
      const auto after = Matches(pipelines[i].handle);
      // Holds for both kinds of pipeline: two matches become one for the mod's shaders, and none
      // stays none for the plain ones.
      EXPECT_EQ(after.size() * 2, matches_before[i].size());
      for (const ca::PipelineSubscription& m : after) {
        // Looks through all earlier matches, so the test does not depend on their order in the
        // store.
        bool kept = false;
        for (const ca::PipelineSubscription& b : matches_before[i]) kept |= MatchBytes(b) == MatchBytes(m);
        EXPECT_TRUE(kept);
      }
    }

    // Continues at frame 100 on the same lists and pipelines, now with a single add-on left to
    // push.
    play_half(FRAMES / 2, 1);
    EXPECT_EQ(counts.problems.load(), 0u);

    for (const GamePipeline& p : pipelines) game.DestroyPipeline(p.handle);
    for (const GamePipeline& p : pipelines) EXPECT_TRUE(Gone(p.handle));
    game.DestroyPipelineLayout(layout);
    EXPECT_EQ(pl::GetStore()->layouts->contains(layout.handle), false);
    // The command lists go while the runtime and the game's device are still alive.
    lists.clear();
  }
  sim::UnloadAddon(survivor.module);

  const std::uint64_t draws = counts.draws.load();
  // 8 recorders times 200 frames times 8 draws: 12800.
  EXPECT_EQ(draws, std::uint64_t{RECORDERS} * FRAMES * DRAWS_PER_FRAME);
  EXPECT_EQ(counts.frames.load(), std::uint64_t{FRAMES});
  EXPECT_EQ(counts.created.load(), std::uint64_t{FRAMES} * CHURN_PER_FRAME);
  EXPECT_EQ(counts.destroyed.load(), counts.created.load());
  // Two pushes per matching draw in the first half, one in the second.
  EXPECT_EQ(counts.pushes.load(), counts.expected_pushes.load());
  // Guards the comparison of pushes above, which would also hold at zero against zero if no draw
  // had matched.
  EXPECT_GT(counts.matching_draws.load(), draws / 2);
  std::printf(
      "load: %llu frames, %llu draws (%llu of the mod's shaders), %llu pipelines and layouts created and "
      "destroyed (%llu/%llu), %llu pushes of the block\n",
      static_cast<unsigned long long>(counts.frames.load()), static_cast<unsigned long long>(draws),
      static_cast<unsigned long long>(counts.matching_draws.load()),
      static_cast<unsigned long long>(counts.created.load()), static_cast<unsigned long long>(counts.created.load()),
      static_cast<unsigned long long>(counts.destroyed.load()), static_cast<unsigned long long>(counts.pushes.load()));
}

}  // namespace
}  // namespace brelmo::test
