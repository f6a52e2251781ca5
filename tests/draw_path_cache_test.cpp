// SPDX-License-Identifier: MIT
// The per-thread copies that serve the draw and bind paths without a lock: they follow every
// pipeline creation and destruction, also when the game's driver hands a handle out again, and
// command lists recorded on several threads see exactly their own pipelines' matches while the
// game keeps creating pipelines.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "tests/support/test_support.h"
#include "utils/command_action/command_action.h"
#include "utils/common/per_thread.h"
#include "utils/common/crc32.h"
#include "utils/state/state.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
namespace ca = utils::command_action;
using reshade::addon_event;

const std::uint32_t OWNER_TAG = 0;
const void* const OWNER = &OWNER_TAG;

const std::string VS = "cache test vertex shader";
const std::string MATCHED_PS = "cache test pixel shader, subscribed";
const std::string OTHER_PS = "cache test pixel shader, not subscribed";
const std::string CS = "cache test compute shader";

std::uint32_t Crc(const std::string& code) { return utils::ComputeCrc32(code.data(), code.size()); }

// Per thread: draws that reached the subscriber.
thread_local std::uint64_t thread_calls = 0;
std::atomic<std::uint64_t> total_calls{0};

void CountDraw(ca::DrawRecord*, std::uintptr_t, ca::CommandActionResult*) {
  ++thread_calls;
  total_calls.fetch_add(1, std::memory_order_relaxed);
}

class DrawPathCacheTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    total_calls = 0;
    thread_calls = 0;
    ca::Subscribe(Crc(MATCHED_PS), {ca::KIND_DRAW, 0, &CountDraw, nullptr, nullptr, nullptr, nullptr, OWNER, 0});
    ca::Use(os::PROCESS_ATTACH);
    game_ = std::make_unique<sim::Game>(device_api::d3d12);
    list_ = std::make_unique<sim::GameCommandList>(game_->device());
  }
  void TearDown() override {
    list_.reset();
    game_.reset();
    ca::Use(os::PROCESS_DETACH);
    ca::RemoveSubscriptions(OWNER);
    HostTest::TearDown();
  }
  pipeline Create(const std::string& code, pipeline_subobject_type type) {
    shader_desc desc{code.data(), code.size(), "main", 0, nullptr, nullptr};
    const pipeline_subobject sub{type, 1, &desc};
    return game_->CreatePipeline(pipeline_layout{}, 1, &sub);
  }
  pipeline Graphics(const std::string& ps) {
    shader_desc descs[2] = {{VS.data(), VS.size(), "main", 0, nullptr, nullptr},
                            {ps.data(), ps.size(), "main", 0, nullptr, nullptr}};
    const pipeline_subobject subs[2] = {{pipeline_subobject_type::vertex_shader, 1, &descs[0]},
                                        {pipeline_subobject_type::pixel_shader, 1, &descs[1]}};
    return game_->CreatePipeline(pipeline_layout{}, 2, subs);
  }
  // Destroys `old` and makes the device hand its handle out again for the next creation.
  void FreeHandle(pipeline old) {
    game_->DestroyPipeline(old);
    game_->device().StartHandlesAt(old.handle / 0x100);
  }
  std::uint64_t CallsOfDraws(int draws) {
    const std::uint64_t before = thread_calls;
    for (int i = 0; i < draws; ++i) list_->Draw(3, 1, 0, 0);
    return thread_calls - before;
  }

  std::unique_ptr<sim::Game> game_;
  std::unique_ptr<sim::GameCommandList> list_;
};

TEST_F(DrawPathCacheTest, AHandleCreatedAgainIsMatchedByItsNewShaders) {
  struct Case {
    const char* name;
    const std::string* first;
    const std::string* second;
    std::uint64_t first_calls;
    std::uint64_t second_calls;
  };
  const Case cases[] = {
      {"subscribed shader, then another", &MATCHED_PS, &OTHER_PS, 3, 0},
      {"another shader, then the subscribed one", &OTHER_PS, &MATCHED_PS, 0, 3},
      {"the subscribed shader both times", &MATCHED_PS, &MATCHED_PS, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pipeline first = Graphics(*c.first);
    list_->BindPipeline(pipeline_stage::all, first);
    EXPECT_EQ(CallsOfDraws(3), c.first_calls);
    FreeHandle(first);
    const pipeline second = Graphics(*c.second);
    ASSERT_EQ(second.handle, first.handle) << "the device handed the handle out again";
    list_->BindPipeline(pipeline_stage::all, second);
    EXPECT_EQ(CallsOfDraws(3), c.second_calls);
    game_->DestroyPipeline(second);
  }
}

TEST_F(DrawPathCacheTest, ADestroyedPipelineStillBoundMatchesNothing) {
  const pipeline matched = Graphics(MATCHED_PS);
  list_->BindPipeline(pipeline_stage::all, matched);
  EXPECT_EQ(CallsOfDraws(2), 2u);
  game_->DestroyPipeline(matched);
  EXPECT_EQ(CallsOfDraws(2), 0u) << "the copy this thread made went with the pipeline";
}

// A bind of all stages takes its kind from the record: a handle created again as a compute
// pipeline is bound to the compute slot, not to the graphics slot the old pipeline had.
TEST_F(DrawPathCacheTest, ABindOfAllStagesTakesTheKindOfTheHandlesCurrentPipeline) {
  const pipeline graphics = Graphics(OTHER_PS);
  list_->BindPipeline(pipeline_stage::all, graphics);
  EXPECT_EQ(utils::state::GetBoundPipeline(list_->api(), pipeline_stage::pixel_shader).handle, graphics.handle);
  EXPECT_EQ(utils::state::GetBoundPipeline(list_->api(), pipeline_stage::compute_shader).handle, 0u);
  FreeHandle(graphics);
  const pipeline compute = Create(CS, pipeline_subobject_type::compute_shader);
  ASSERT_EQ(compute.handle, graphics.handle);
  list_->Reset();
  list_->BindPipeline(pipeline_stage::all, compute);
  EXPECT_EQ(utils::state::GetBoundPipeline(list_->api(), pipeline_stage::compute_shader).handle, compute.handle);
  EXPECT_EQ(utils::state::GetBoundPipeline(list_->api(), pipeline_stage::pixel_shader).handle, 0u);
}

// On an API with a pipeline per shader stage one command reads the copies of several pipelines;
// every pairing of vertex and pixel shader pipelines (some share a place in the thread's copies)
// reaches both stages' subscribers once per draw.
std::uint64_t vertex_calls = 0;
std::uint64_t pixel_calls = 0;
void CountStage(ca::DrawRecord* record, std::uintptr_t, ca::CommandActionResult*) {
  if (record->common.stage == std::optional<std::uint32_t>{+pipeline_stage::vertex_shader}) ++vertex_calls;
  if (record->common.stage == std::optional<std::uint32_t>{+pipeline_stage::pixel_shader}) ++pixel_calls;
}

TEST_F(DrawPathCacheTest, EveryStageOfAPerStageApiFindsItsOwnPipelinesMatches) {
  list_.reset();
  game_ = std::make_unique<sim::Game>(device_api::d3d11);
  list_ = std::make_unique<sim::GameCommandList>(game_->device());
  ca::Use(os::PROCESS_DETACH);
  ca::Subscribe(Crc(VS), {ca::KIND_DRAW, 0, &CountStage, nullptr, nullptr, nullptr, nullptr, OWNER, 1});
  ca::Subscribe(Crc(MATCHED_PS), {ca::KIND_DRAW, 0, &CountStage, nullptr, nullptr, nullptr, nullptr, OWNER, 2});
  ca::Use(os::PROCESS_ATTACH);
  constexpr int PIPELINES = 48;
  std::vector<pipeline> vertex;
  std::vector<pipeline> pixel;
  for (int i = 0; i < PIPELINES; ++i) {
    vertex.push_back(Create(VS, pipeline_subobject_type::vertex_shader));
    pixel.push_back(Create(MATCHED_PS, pipeline_subobject_type::pixel_shader));
  }
  vertex_calls = 0;
  pixel_calls = 0;
  for (const pipeline v : vertex) {
    list_->BindPipeline(pipeline_stage::vertex_shader, v);
    for (const pipeline p : pixel) {
      list_->BindPipeline(pipeline_stage::pixel_shader, p);
      list_->Draw(3, 1, 0, 0);
    }
  }
  EXPECT_EQ(vertex_calls, std::uint64_t{PIPELINES} * PIPELINES);
  EXPECT_EQ(pixel_calls, std::uint64_t{PIPELINES} * PIPELINES);
}

// Each thread binds a subscribed and an unsubscribed pipeline in turn while the game creates
// and destroys pipelines of both kinds: every thread's subscriber calls are exactly its draws
// with the subscribed pipeline.
TEST_F(DrawPathCacheTest, ThreadsDrawingWhileTheGameCreatesPipelinesSeeExactlyTheirMatches) {
  const pipeline matched = Graphics(MATCHED_PS);
  const pipeline other = Graphics(OTHER_PS);
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 400;
  std::vector<std::unique_ptr<sim::GameCommandList>> lists;
  for (int i = 0; i < THREADS; ++i) lists.push_back(std::make_unique<sim::GameCommandList>(game_->device()));
  std::vector<std::uint64_t> calls(THREADS, 0);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      game_->DestroyPipeline(Graphics(MATCHED_PS));
      game_->DestroyPipeline(Graphics(OTHER_PS));
    }
  });
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      sim::GameCommandList& l = *lists[i];
      l.cmd().recording = false;
      for (int r = 0; r < ROUNDS; ++r) {
        l.BindPipeline(pipeline_stage::all, (static_cast<std::size_t>(r) + i) % 2 == 0 ? matched : other);
        l.Draw(3, 1, 0, 0);
        l.Draw(3, 1, 0, 0);
      }
      calls[i] = thread_calls;
    });
  }
  for (std::thread& t : threads) t.join();
  stop = true;
  churn.join();
  for (std::size_t i = 0; i < THREADS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i], std::uint64_t{ROUNDS});  // half the rounds, two draws each
  }
  EXPECT_EQ(total_calls.load(), std::uint64_t{THREADS} * ROUNDS);
}

// A peer of the framework that writes the shared stores as their layouts describe, without the
// change counts, attached beside this module: the draw and bind paths must then read the stores
// every time. As control, the same peer keeping the counts. Each ctest case runs in a process of
// its own: a peer's instance stays in the registries for the life of the process.
namespace peer {

const std::uint32_t COUNTING_PEER = 0;
const std::uint32_t SILENT_PEER = 0;

// What a peer's AttachInstance leaves in a registry: its instance node, active.
template <typename Store>
void AttachPeer(utils::cross_addon::CrossAddonRegistry<Store>& registry, const void* token) {
  using namespace utils::cross_addon;
  CrossAddonHeader* header = registry.OpenRegistry();
  ASSERT_NE(header, nullptr);
  auto* node = static_cast<CrossAddonInstance*>(os::HeapAlloc(sizeof(CrossAddonInstance), true));
  ASSERT_NE(node, nullptr);
  node->token = token;
  node->id = header->next_id;
  node->use_count = 1;
  node->active = 1;
  node->next = header->instances;
  header->instances = node;
  ++header->next_id;
}

void DeclareCounting(const void* token) {
  using namespace utils::cross_addon;
  ASSERT_NE(detail::counting_modules.OpenRegistry(), nullptr);
  auto* node = static_cast<CountingModule*>(os::HeapAlloc(sizeof(CountingModule), true));
  node->token = token;
  node->next = detail::counting_modules.store()->modules;
  detail::counting_modules.store()->modules = node;
}

void OtherDraw(ca::DrawRecord*, std::uintptr_t, ca::CommandActionResult*) { ++thread_calls; }

}  // namespace peer

TEST_F(DrawPathCacheTest, APeerWithoutTheCountsIsSeenByTheNextDrawAndBind) {
  namespace st = utils::state;
  struct Case {
    const char* name;
    bool counts;
  };
  for (const Case c : {Case{"a peer that keeps the counts", true}, Case{"a peer without the counts", false}}) {
    SCOPED_TRACE(c.name);
    // Warm every cache first: a pipeline bound and drawn, the plan made.
    const pipeline matched = Graphics(MATCHED_PS);
    list_->BindPipeline(pipeline_stage::all, matched);
    ASSERT_EQ(CallsOfDraws(2), 2u);
    // The control first: once a peer without counts was seen, nothing is kept for the process.
    const void* token = c.counts ? &peer::COUNTING_PEER : &peer::SILENT_PEER;
    if (c.counts) peer::DeclareCounting(token);
    peer::AttachPeer(utils::state::detail::registry, token);
    peer::AttachPeer(utils::pipeline::detail::registry, token);
    peer::AttachPeer(ca::detail::registry, token);
    EXPECT_EQ(st::RecordChanges() != st::NO_RECORD_CHANGE_COUNT, c.counts)
        << "copies serve only while every writer counts";
    auto count = [&](auto fn) {
      if (c.counts) fn();
    };

    // A command list's record made again: the old one freed, a new empty one in its place.
    st::CommandListState* old = st::GetCommandListState(list_->api());
    ASSERT_NE(old, nullptr);
    st::CommandListState* fresh = st::detail::CreateRecord(device_api::d3d12);
    list_->api()->set_private_pointer(st::RECORD_GUID, fresh);
    st::detail::DestroyRecord(old);
    count([] { st::CountRecordChange(); });
    EXPECT_EQ(CallsOfDraws(1), 0u) << "the new record has no pipeline bound";

    // A pipeline record changed: the handle's record now says compute, so a bind of all stages
    // goes to the compute slot.
    utils::pipeline::GetStore()->pipelines->modify_if(matched.handle, [](utils::pipeline::PipelineMap::value_type& kv) {
      kv.second.kind = utils::pipeline::KIND_COMPUTE;
    });
    count([] { utils::pipeline::CountRecordChange(); });
    list_->BindPipeline(pipeline_stage::all, matched);
    EXPECT_EQ(st::GetBoundPipeline(list_->api(), pipeline_stage::pixel_shader).handle, 0u);
    EXPECT_EQ(CallsOfDraws(1), 0u);
    utils::pipeline::GetStore()->pipelines->modify_if(matched.handle, [](utils::pipeline::PipelineMap::value_type& kv) {
      kv.second.kind = utils::pipeline::KIND_GRAPHICS;
    });
    count([] { utils::pipeline::CountRecordChange(); });
    list_->BindPipeline(pipeline_stage::all, matched);
    EXPECT_EQ(CallsOfDraws(1), 1u);

    // A subscription for every command added, then removed (its vector freed).
    auto& subscriptions = *ca::GetStore()->subscriptions;
    subscriptions[0].push_back({ca::KIND_DRAW, 0, &peer::OtherDraw, nullptr, nullptr, nullptr, nullptr, token, 0});
    count([] { ca::detail::CountSubscriptionChange(); });
    EXPECT_EQ(CallsOfDraws(1), 2u) << "the peer's subscriber and ours";
    subscriptions.erase(0);
    count([] { ca::detail::CountSubscriptionChange(); });
    EXPECT_EQ(CallsOfDraws(1), 1u);

    game_->DestroyPipeline(matched);
  }
}

// Per-thread data goes with its thread: a game whose short-lived workers draw does not grow.
struct Tracked {
  static inline std::atomic<int> alive{0};
  Tracked() { alive.fetch_add(1); }
  ~Tracked() { alive.fetch_sub(1); }
};
utils::PerThread<Tracked> tracked_per_thread;

TEST(PerThread, AThreadsObjectsAreFreedWhenTheThreadEnds) {
  constexpr int WORKERS = 16;
  const int before = Tracked::alive.load();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> workers;
    std::atomic<int> made{0};
    for (int i = 0; i < WORKERS; ++i) {
      workers.emplace_back([&] {
        Tracked& mine = tracked_per_thread.Get();
        EXPECT_EQ(&tracked_per_thread.Get(), &mine) << "one object per thread";
        made.fetch_add(1);
#if defined(_WIN32)
        // The thread-detach reason of the module's entry point.
        utils::ReleaseThisThread();
#endif
      });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(made.load(), WORKERS);
    EXPECT_EQ(Tracked::alive.load(), before) << "round " << round;
  }
}

}  // namespace
}  // namespace brelmo::test
