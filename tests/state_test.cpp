// SPDX-License-Identifier: MIT
// Command-list state, driven by a game that records through the host; assertions read the shared
// per-command-list record that other add-ons read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/recording.h"
#include "platform/os/os.h"
#include "support/allocation_counter.h"
#include "tests/support/test_support.h"
#include "utils/state/state.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using reshade::addon_event;
using sim::Host;
using support::AllocationCounter;
namespace st = utils::state;

// Drives command-list state tracking through simulated games and checks what the per-command-list
// record holds afterwards. The fixture's Start sets the global tracking flags, attaches State,
// then creates a game and a command list, in that order because a list gets its record when it is
// created under attached handlers. Game calls such as BindPipeline or PushConstants raise host
// events, State's handlers write them into the record, and the tests read it back through Bound,
// Tracker or GetCommandListState. Tests that loop over APIs or options tear down by hand, so that
// the next pass attaches afresh.
constexpr std::uint32_t ALL = 0x7fffffff;

// The defaults track pipelines and nothing else. Flags that have no field here are held at false
// by SetOptions, so tests that need render targets, buffers or descriptor tables turn on
// track_all.
struct Options {
  bool track_all = false;
  bool track_pipelines = true;
  bool track_viewports = false;
  bool track_push_constants = false;
};

// The flags are process-wide and decide which handlers attaching registers, so set them before
// st::Use(PROCESS_ATTACH). Each flag is written, which keeps one test's choice from leaking into
// the next.
void SetOptions(const Options& o) {
  st::track_all = o.track_all;
  st::track_pipelines = o.track_pipelines;
  st::track_render_targets = false;
  st::track_pipeline_states = false;
  st::track_viewports = o.track_viewports;
  st::track_buffers = false;
  st::track_push_constants = o.track_push_constants;
  st::track_push_descriptors = false;
  st::track_descriptor_tables = false;
}

// A pipeline with one shader subobject per (type, code) pair.
pipeline CreatePipeline(sim::Game& game, std::vector<std::pair<pipeline_subobject_type, std::string>> shaders) {
  // Sized up front because the subobjects keep pointers to its elements; growing it inside the
  // loop could move them and leave those pointers dangling.
  std::vector<shader_desc> descs(shaders.size());
  std::vector<pipeline_subobject> subobjects;
  for (std::size_t i = 0; i < shaders.size(); ++i) {
    // The code pointer refers to the string inside the by-value parameter, which lives until
    // CreatePipeline below has returned.
    descs[i] = shader_desc{shaders[i].second.data(), shaders[i].second.size(), "main", 0, nullptr, nullptr};
    subobjects.push_back({shaders[i].first, 1, &descs[i]});
  }
  return game.CreatePipeline(pipeline_layout{}, subobjects);
}

class StateTest : public HostTest {
 protected:
  // The attach must come before the command list is created: a list made earlier has no record, as
  // CommandListsWithoutARecordAnswerZero shows. Pair a further Start in the same test with resets
  // of list_ and game_ and a detach.
  void Start(const Options& options, device_api api = device_api::d3d12) {
    SetOptions(options);
    st::Use(os::PROCESS_ATTACH);
    game_ = std::make_unique<sim::Game>(api);
    list_ = std::make_unique<sim::GameCommandList>(game_->device());
  }
  // The list goes before the game whose device it was created on, and both go while State is still
  // attached. Tests that already tore down by hand reach this with empty pointers, where reset
  // does nothing.
  void TearDown() override {
    list_.reset();
    game_.reset();
    st::Use(os::PROCESS_DETACH);
    SetOptions(Options{});
    HostTest::TearDown();
  }

  sim::GameCommandList& list() { return *list_; }
  // The cast is unchecked, so call this just for lists whose record is a D3D12CommandListState;
  // the Direct3D 11 test does its own cast. The result refers into the record and shows later
  // binds, so it can be held across calls while the list lives.
  st::ExplicitTracker& Tracker() {
    auto* state = st::GetCommandListState(list_->api());
    EXPECT_NE(state, nullptr);
    return static_cast<st::D3D12CommandListState*>(state)->tracker;
  }
  // Gives handle 0 when the stage has no pipeline. Pass a slot to also read the stages, kind and
  // serial stored with the bind.
  std::uint64_t Bound(std::uint32_t stage, st::BoundPipelineSlot* slot = nullptr) {
    return st::GetBoundPipeline(list_->api(), stage, slot).handle;
  }

  std::unique_ptr<sim::Game> game_;
  // Declared after game_ so that implicit destruction, which runs in reverse order, also destroys
  // the list first.
  std::unique_ptr<sim::GameCommandList> list_;
};

// ---------------------------------------------------------------------------------------------
// Bound pipelines

// Direct3D 12 and Vulkan share the three-slot tracker.
TEST_F(StateTest, EachStageReadsTheSlotOfItsBindKind) {
  for (device_api api : {device_api::d3d12, device_api::vulkan}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(api));
    Start({}, api);
    ASSERT_EQ(st::GetCommandListState(list_->api())->api, api);
    const pipeline graphics = CreatePipeline(
        *game_, {{pipeline_subobject_type::vertex_shader, "vs"}, {pipeline_subobject_type::pixel_shader, "ps"}});
    const pipeline compute = CreatePipeline(*game_, {{pipeline_subobject_type::compute_shader, "cs"}});
    // The game binds with every stage: the kind comes from the pipeline's record.
    list().BindPipeline(pipeline_stage::all, compute);
    // This second bind leaves the compute pipeline in place, because the two kinds have separate
    // slots. Serials count binds across both: compute takes 1 and graphics takes 2.
    list().BindPipeline(pipeline_stage::all, graphics);

    struct Case {
      std::uint32_t stage;
      std::uint64_t expected;
    };
    // A query must name a single stage. 0x8 and 0x80 each find the graphics pipeline, yet 0x88,
    // which joins them, gives 0, and so do ALL and 0.
    const Case cases[] = {
        {0x80, graphics.handle},
        {0x8, graphics.handle},
        {0x10, graphics.handle},
        {0x80000, graphics.handle},
        {0x100000, graphics.handle},
        {0x800, compute.handle},
        {ALL, 0},
        {0x200000, 0},
        {0x2, 0},
        {0x88, 0},
        {0, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stage);
      EXPECT_EQ(Bound(c.stage), c.expected);
    }
    st::BoundPipelineSlot slot{};
    ASSERT_EQ(Bound(0x80, &slot), graphics.handle);
    // The slot keeps the mask given to the bind, not the stage asked for in the query.
    EXPECT_EQ(slot.stages, ALL);
    EXPECT_EQ(slot.kind, 1);
    EXPECT_EQ(slot.serial, 2u);
    ASSERT_EQ(Bound(0x800, &slot), compute.handle);
    EXPECT_EQ(slot.kind, 2);
    EXPECT_EQ(slot.serial, 1u);
    // Same order as TearDown, done here so that the Vulkan pass starts detached and with no list
    // left from the Direct3D 12 pass.
    list_.reset();
    game_.reset();
    st::Use(os::PROCESS_DETACH);
  }
}

// With pipeline_stage::all the pipeline's own record picks the slot, but an explicit stage mask
// wins over it: a compute pipeline bound to the pixel stage is found under 0x80 and not under
// 0x800.
TEST_F(StateTest, BindStagesDecideTheSlotWhateverThePipelineIs) {
  Start({});
  const pipeline compute = CreatePipeline(*game_, {{pipeline_subobject_type::compute_shader, "cs"}});
  list().BindPipeline(pipeline_stage::pixel_shader, compute);
  EXPECT_EQ(Bound(0x80), compute.handle);
  EXPECT_EQ(Bound(0x800), 0u);
  // A bind of no known kind stores nothing but still takes a serial.
  list().BindPipeline(pipeline_stage::input_assembler, compute);
  list().BindPipeline(pipeline_stage::compute_shader, compute);
  st::BoundPipelineSlot slot{};
  EXPECT_EQ(Bound(0x800, &slot), compute.handle);
  // Three binds were made: pixel took serial 1, the input assembler bind used up 2 without storing
  // anything, and compute got 3.
  EXPECT_EQ(slot.serial, 3u);
}

TEST_F(StateTest, UnbindingEverythingGivesZeroUntilTheNextBind) {
  Start({});
  const pipeline graphics = CreatePipeline(*game_, {{pipeline_subobject_type::pixel_shader, "ps"}});
  const pipeline compute = CreatePipeline(*game_, {{pipeline_subobject_type::compute_shader, "cs"}});
  list().BindPipeline(pipeline_stage::all, graphics);
  list().BindPipeline(pipeline_stage::all, compute);
  // A null pipeline has no kind of its own, so binding it with every stage empties the graphics
  // and compute slots together.
  list().BindPipeline(pipeline_stage::all, pipeline{});
  for (std::uint32_t stage : {0x8u, 0x80u, 0x800u, 0x100000u}) {
    SCOPED_TRACE(stage);
    EXPECT_EQ(Bound(stage), 0u);
  }
  list().BindPipeline(pipeline_stage::pixel_shader, graphics);
  st::BoundPipelineSlot slot{};
  EXPECT_EQ(Bound(0x80, &slot), graphics.handle);
  EXPECT_EQ(slot.serial, 1u) << "unbinding everything restarts the bind serial";
  // The new graphics bind must not bring back the compute pipeline that was bound before the
  // unbind.
  EXPECT_EQ(Bound(0x800), 0u);
}

TEST_F(StateTest, ResetEmptiesTheRecordAndTheSerialRestartsAtOne) {
  // Everything is tracked so that the binds below fill several parts of the record; with the
  // default options most of the zero checks after the reset would hold without any reset.
  Start({.track_all = true});
  const pipeline graphics = CreatePipeline(*game_, {{pipeline_subobject_type::pixel_shader, "ps"}});
  const pipeline compute = CreatePipeline(*game_, {{pipeline_subobject_type::compute_shader, "cs"}});
  list().BindPipeline(pipeline_stage::all, graphics);
  list().BindPipeline(pipeline_stage::all, compute);
  const viewport vp[2] = {};
  // Marks two viewports as valid, so the later check for 0 shows a real change.
  list().BindViewports(0, 2, vp);
  const std::uint32_t values[4] = {1, 2, 3, 4};
  list().PushConstants(shader_stage::all_graphics, pipeline_layout{0x500}, 0, 0, 4, values);
  const resource_view rtv{0x700};
  list().BindRenderTargetsAndDepthStencil(1, &rtv, resource_view{0x800});

  // Reset clears the contents but keeps the record itself, which is why Tracker() can still be
  // read right after it.
  list().Reset();
  EXPECT_EQ(Bound(0x80), 0u);
  EXPECT_EQ(Bound(0x800), 0u);
  st::ExplicitTracker& t = Tracker();
  EXPECT_EQ(t.viewports.valid, 0u);
  EXPECT_EQ(t.render_targets.count, 0u);
  EXPECT_EQ(t.render_targets.depth_stencil.handle, 0u);
  // The layout is cleared along with the constants pushed under it, so no layout handle outlives
  // its contents.
  EXPECT_EQ(t.bind_points[st::GRAPHICS].layout.handle, 0u);
  EXPECT_EQ(t.bind_points[st::GRAPHICS].push_constants.used, 0u);
  EXPECT_EQ(t.bind_points[st::GRAPHICS].push_constants.present, 0u);

  list().BindPipeline(pipeline_stage::all, graphics);
  st::BoundPipelineSlot slot{};
  EXPECT_EQ(Bound(0x80, &slot), graphics.handle);
  // Two binds came before the reset, so a counter that survived it would give 3 here.
  EXPECT_EQ(slot.serial, 1u);
}

TEST_F(StateTest, CommandListsWithoutARecordAnswerZero) {
  sim::Game game(device_api::d3d12);
  // Created before State's handlers were registered.
  sim::GameCommandList early(game.device());
  Start({});
  const pipeline graphics = CreatePipeline(*game_, {{pipeline_subobject_type::pixel_shader, "ps"}});
  // Binding does not create a record on demand: the handlers are registered by now, but the list
  // still has none and the query answers 0.
  early.BindPipeline(pipeline_stage::pixel_shader, graphics);
  EXPECT_EQ(st::GetCommandListState(early.api()), nullptr);
  EXPECT_EQ(st::GetBoundPipeline(early.api(), 0x80u).handle, 0u);
  EXPECT_EQ(st::GetBoundPipeline(static_cast<command_list*>(nullptr), 0x80u).handle, 0u);
  // Another API without a tracker gets no record either.
  sim::Device unknown(static_cast<device_api>(0x1234));
  // Created while the handlers are attached, so here the API is the reason for the missing record,
  // not the order of creation.
  sim::GameCommandList other(unknown);
  EXPECT_EQ(st::GetCommandListState(other.api()), nullptr);
}

TEST_F(StateTest, DestroyingTheCommandListRemovesItsRecord) {
  Start({});
  auto extra = std::make_unique<sim::GameCommandList>(game_->device());
  sim::CommandList* cmd = &extra->cmd();
  ASSERT_NE(st::GetCommandListState(cmd), nullptr);
  // The event is raised by hand while the list object still exists, so its private data can be
  // read afterwards to see that the record's key was cleared.
  Host::Get().Dispatch<addon_event::destroy_command_list>(static_cast<command_list*>(cmd));
  EXPECT_EQ(cmd->get_private_value(st::RECORD_GUID), 0u);
}

// Add-ons of other container layouts keep their records of the same command list under keys of
// their own: ours is never one of theirs, and ours going leaves theirs alone.
TEST_F(StateTest, RecordsOfAddonsOfOtherLayoutsAreNeitherReadNorRemoved) {
  constexpr guid KEY = {0x69CC992C, 0x1DE8, 0x424C, {0x82, 0xA6, 0x72, 0x3F, 0x25, 0x16, 0x5A, 0x7B}};
  // RECORD_GUID is derived from this base key and the container layout of the build. Changing the
  // base key breaks the lookup for add-ons that derive theirs from the same one.
  EXPECT_TRUE(st::RECORD_GUID == utils::cross_addon::KeyForThisLayout(KEY));
  Start({});
  auto extra = std::make_unique<sim::GameCommandList>(game_->device());
  sim::CommandList* cmd = &extra->cmd();
  const st::CommandListState* ours = st::GetCommandListState(cmd);
  ASSERT_NE(ours, nullptr);
  // Their records: one of the layout the stores were laid out for, one of another library.
  struct Peer {
    guid key;
    std::uint64_t record;
  };
  // The record values are made-up addresses with nothing behind them; State must neither follow
  // them nor write to them.
  const Peer peers[] = {{KEY, 0xCDCDCDCDCDCDCDC0u},
                        {utils::cross_addon::KeyForLayout(KEY, L"msvc2_64_0BADF00D"), 0xCDCDCDCDCDCDCDD0u}};
  for (const Peer& peer : peers) {
    EXPECT_FALSE(peer.key == st::RECORD_GUID);
    cmd->set_private_value(peer.key, peer.record);
  }
  const pipeline graphics = CreatePipeline(*game_, {{pipeline_subobject_type::pixel_shader, "ps"}});
  extra->BindPipeline(pipeline_stage::pixel_shader, graphics);
  // Comparing the pointer shows that the record is still the one from before the other keys were
  // set, not one created again.
  EXPECT_EQ(st::GetCommandListState(cmd), ours);
  EXPECT_EQ(st::GetBoundPipeline(cmd, 0x80u).handle, graphics.handle);
  Host::Get().Dispatch<addon_event::destroy_command_list>(static_cast<command_list*>(cmd));
  EXPECT_EQ(cmd->get_private_value(st::RECORD_GUID), 0u);
  // The destroy event clears State's own key, while the values under the other two keys stay
  // exactly as they were written.
  for (const Peer& peer : peers) EXPECT_EQ(cmd->get_private_value(peer.key), peer.record);
  // State leaves these entries alone, so the test clears them itself before the list is destroyed.
  for (const Peer& peer : peers) cmd->set_private_value(peer.key, 0);
}

// Per-stage APIs keep one slot per stage.
TEST_F(StateTest, PerStageApisFillTheSlotOfEveryBoundStage) {
  // Binds one made-up pipeline with bind_stages, then asks for query; found says whether that
  // pipeline comes back.
  struct Case {
    device_api api;
    std::uint32_t bind_stages;
    std::uint32_t query;
    bool found;
  };
  // Which bits have a slot depends on the API. Binding 0x4 and asking for 0x40 finds the pipeline
  // on Direct3D 10 but not on OpenGL, and 0x40 finds nothing on Direct3D 9 even when bound with
  // that bit. As with the three-slot tracker, a query of two bits such as 0x88 gives 0.
  constexpr Case CASES[] = {
      {device_api::d3d11, 0x88, 0x8, true},    {device_api::d3d11, 0x88, 0x80, true},
      {device_api::d3d11, 0x88, 0x800, false}, {device_api::d3d11, 0x44, 0x40, true},
      {device_api::d3d11, 0x44, 0x4, true},    {device_api::d3d10, 0x4, 0x40, true},
      {device_api::opengl, 0x4, 0x40, false},  {device_api::opengl, 0x800, 0x800, true},
      {device_api::d3d9, 0x40, 0x40, false},   {device_api::d3d9, 0x80, 0x80, true},
      {device_api::d3d11, ALL, 0x100, true},   {device_api::d3d11, 0x88, 0x88, false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(c.api) << " " << c.bind_stages << " "
                                    << c.query);
    Start({}, c.api);
    ASSERT_NE(st::GetCommandListState(list_->api()), nullptr);
    EXPECT_EQ(st::GetCommandListState(list_->api())->api, c.api);
    // The handle belongs to no created pipeline. These APIs choose slots by the stages of the
    // bind, even for ALL, so no pipeline record is needed.
    list().BindPipeline(static_cast<pipeline_stage>(c.bind_stages), pipeline{0x4200});
    EXPECT_EQ(Bound(c.query), c.found ? 0x4200u : 0u);
    // Unbinding with every stage must reach the slot that was just filled; the cases that found
    // nothing simply stay at 0.
    list().BindPipeline(pipeline_stage::all, pipeline{});
    EXPECT_EQ(Bound(c.query), 0u);
    list_.reset();
    game_.reset();
    st::Use(os::PROCESS_DETACH);
  }
}

// ---------------------------------------------------------------------------------------------
// Render targets, viewports, buffers, dynamic states

TEST_F(StateTest, NineRenderTargetsAreIgnoredAndRenderPassesNest) {
  Start({.track_all = true});
  const resource_view two[2] = {{0x10}, {0x20}};
  list().BindRenderTargetsAndDepthStencil(2, two, resource_view{0x30});
  const resource_view nine[9] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}};
  // A bind of more than eight targets is dropped whole, not cut to eight: the depth-stencil view
  // stays 0x30 and does not become 0x40.
  list().BindRenderTargetsAndDepthStencil(9, nine, resource_view{0x40});
  st::ExplicitTracker& t = Tracker();
  EXPECT_EQ(t.render_targets.count, 2u);
  EXPECT_EQ(t.render_targets.views[1].handle, 0x20u);
  EXPECT_EQ(t.render_targets.depth_stencil.handle, 0x30u);

  const render_pass_render_target_desc outer{{0x50}, 0, 0, {}};
  const render_pass_render_target_desc inner{{0x60}, 0, 0, {}};
  const render_pass_depth_stencil_desc ds{{0x70}, 0, 0, 0, 0, 1.0f, 0};
  // The outermost pass replaces the targets bound earlier, both the views and the depth-stencil.
  list().BeginRenderPass(1, &outer, &ds);
  list().BeginRenderPass(1, &inner, nullptr);
  EXPECT_EQ(t.render_targets.views[0].handle, 0x50u) << "only the outermost pass sets the targets";
  // Ending the inner pass changes the nesting depth but not the targets, so those of the outer
  // pass are still in place.
  list().EndRenderPass();
  EXPECT_EQ(t.render_targets.count, 1u);
  EXPECT_EQ(t.render_targets.depth_stencil.handle, 0x70u);
  list().EndRenderPass();
  // Ending the outermost pass empties the targets; the two views bound before it do not come back.
  EXPECT_EQ(t.render_targets.count, 0u);
  EXPECT_EQ(t.render_targets.depth_stencil.handle, 0u);
  list().EndRenderPass();  // unbalanced: nothing to undo
  // The depth is unsigned, so an extra end must leave it at 0; wrapping round would make the next
  // pass look nested and its targets would be skipped.
  EXPECT_EQ(t.render_targets.render_pass_depth, 0u);
}

TEST_F(StateTest, ViewportsAndScissorsKeepOnlyBindsFromSlotZero) {
  struct Step {
    std::uint32_t first;
    std::uint32_t count;
    bool null_items;
    // Mask with one bit for each valid item, so a bind of 4 from slot 0 gives 0xf.
    std::uint32_t valid_after;
  };
  // An accepted bind replaces the mask instead of adding to it: 0xf becomes 0x3 after a bind of
  // two. Binds that start past slot 0, exceed 16 items or pass null with a count leave the mask as
  // it was. A count of 0 is accepted even with null and clears it.
  constexpr Step STEPS[] = {
      {0, 4, false, 0xf}, {1, 1, false, 0xf},     {0, 2, false, 0x3}, {0, 17, false, 0x3},
      {0, 3, true, 0x3},  {0, 16, false, 0xffff}, {0, 0, true, 0x0},
  };
  Start({.track_viewports = true});
  viewport vps[17] = {};
  rect rects[17] = {};
  for (int i = 0; i < 17; ++i) {
    // Each index gets its own width and right edge, so the checks at the end can tell which
    // element was copied.
    vps[i].width = static_cast<float>(100 + i);
    rects[i].right = 200 + i;
  }
  for (const Step& s : STEPS) {
    SCOPED_TRACE(testing::Message() << s.first << " " << s.count);
    list().BindViewports(s.first, s.count, s.null_items ? nullptr : vps);
    list().BindScissorRects(s.first, s.count, s.null_items ? nullptr : rects);
    EXPECT_EQ(Tracker().viewports.valid, s.valid_after);
    EXPECT_EQ(Tracker().scissors.valid, s.valid_after);
  }
  // The last step cleared just the valid mask. Item 15 still holds what the bind of 16 wrote:
  // width 100 + 15 and right edge 200 + 15. Readers must check valid before they use an item.
  EXPECT_EQ(Tracker().viewports.items[15].width, 115.0f);
  EXPECT_EQ(Tracker().scissors.items[15].right, 215);
}

TEST_F(StateTest, VertexBuffersKeepTheirStrideWhenRebindWithoutStrides) {
  Start({.track_all = true});
  const resource buffers[2] = {{0x100}, {0x200}};
  const std::uint64_t offsets[2] = {16, 32};
  const std::uint32_t strides[2] = {12, 24};
  // Fills slots 3 and 4 with strides 12 and 24.
  list().BindVertexBuffers(3, 2, buffers, offsets, strides);
  const resource again[3] = {{0x300}, {0x400}, {0x500}};
  const std::uint64_t again_offsets[3] = {0, 0, 0};
  // Covers slots 4 to 6 without strides: slot 4 was already valid and keeps 24, while 5 and 6 are
  // new.
  list().BindVertexBuffers(4, 3, again, again_offsets, nullptr);
  list().BindVertexBuffers(31, 2, again, again_offsets, nullptr);  // past slot 31: ignored
  // An empty vertex buffer bind changes nothing, unlike an empty viewport bind, which clears the
  // valid mask.
  list().BindVertexBuffers(0, 0, again, again_offsets, nullptr);
  const auto& vb = Tracker().vertex_buffers;
  // Bits 3 to 6 are set: 0x8 + 0x10 + 0x20 + 0x40 = 0x78.
  EXPECT_EQ(vb.valid, 0x78u);
  EXPECT_EQ(vb.slots[3].stride, 12u);
  EXPECT_EQ(vb.slots[4].buffer.handle, 0x300u);
  EXPECT_EQ(vb.slots[4].stride, 24u) << "a valid slot keeps its stride";
  EXPECT_EQ(vb.slots[6].stride, 0u) << "a new slot without strides gets 0";
  list().BindIndexBuffer(resource{0x900}, 64, 2);
  EXPECT_EQ(Tracker().index_buffer.buffer.handle, 0x900u);
  EXPECT_EQ(Tracker().index_buffer.index_size, 2u);
}

TEST_F(StateTest, OnlyTheSevenDynamicStatesAreKept) {
  Start({.track_all = true});
  // An unknown state sits between two known ones to show that it is skipped without ending the
  // loop or shifting the values that follow.
  const dynamic_state states[3] = {dynamic_state::depth_bias_clamp, dynamic_state::unknown,
                                   dynamic_state::front_stencil_reference_value};
  const std::uint32_t values[3] = {7, 8, 9};
  list().BindPipelineStates(3, states, values);
  const auto& ds = Tracker().dynamic_states;
  // Each kept state has a fixed index: the depth bias clamp is at 5 and the front stencil
  // reference at 2. The value 8, given for the unknown state, appears nowhere.
  EXPECT_EQ(ds.valid, (1u << 5) | (1u << 2));
  EXPECT_EQ(ds.values[5], 7u);
  EXPECT_EQ(ds.values[2], 9u);
}

// ---------------------------------------------------------------------------------------------
// Push constants, push descriptors, descriptor tables

// The values of a parameter, read along its slot chain.
std::vector<std::uint32_t> ParamValues(const st::PushConstantPool& pool, std::uint32_t param) {
  std::vector<std::uint32_t> values;
  // An absent parameter reads as empty. The shift needs param below the width of the mask, which
  // matches the limit of 64 parameters.
  if ((pool.present >> param & 1u) == 0) return values;
  std::uint32_t slot = pool.params[param].first_slot;
  for (std::uint32_t i = 0; i < pool.params[param].size; ++i) {
    // A slot inside the parameter's size that was never written shows up as 0xdead, so a gap makes
    // a comparison fail instead of passing as a stale number.
    values.push_back((pool.valid >> slot & 1u) != 0 ? pool.values[slot] : 0xdeadu);
    // The slots of a parameter need not be adjacent once it has grown, so the next index comes
    // from the link and not from adding one.
    slot = pool.next[slot];
  }
  return values;
}

// Two handles that differ; no layout is created for them, since the explicit tracker only has to
// notice that the layout changed.
constexpr pipeline_layout LAYOUT_A{0xa00};
constexpr pipeline_layout LAYOUT_B{0xb00};

TEST_F(StateTest, PushConstantsBeyondTheLimitsAreIgnored) {
  struct Push {
    std::uint32_t param, first, count;
  };
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    std::uint32_t used_after;
    std::uint64_t present_after;
  };
  // A parameter's values must end within 64, and all parameters of a bind point share 64 slots. 60
  // + 5 = 65 is refused, 60 + 4 = 64 fits and takes all 64 slots, because the values before the
  // first one need slots too. Two parameters of 40 would need 80, so the second push is dropped
  // whole.
  const Case cases[] = {
      {"parameter 64", {{64, 0, 1}}, 0, 0},
      {"first 60, count 5", {{0, 60, 5}}, 0, 0},
      {"first 65", {{0, 65, 0}}, 0, 0},
      {"count 0", {{0, 0, 0}}, 0, 0},
      {"two parameters of 40 values", {{0, 0, 40}, {1, 0, 40}}, 40, 0x1},
      {"first 60, count 4 fits", {{2, 60, 4}}, 64, 0x4},
      {"a shorter push needs no slot", {{3, 0, 8}, {3, 2, 2}}, 8, 0x8},
  };
  std::uint32_t values[64];
  for (std::uint32_t i = 0; i < 64; ++i) values[i] = 100 + i;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with a new list, so used and present count from 0.
    Start({.track_push_constants = true});
    for (const Push& p : c.pushes)
      list().PushConstants(shader_stage::all_graphics, LAYOUT_A, p.param, p.first, p.count, values);
    const auto& pool = Tracker().bind_points[st::GRAPHICS].push_constants;
    EXPECT_EQ(pool.used, c.used_after);
    EXPECT_EQ(pool.present, c.present_after);
    list_.reset();
    game_.reset();
    st::Use(os::PROCESS_DETACH);
  }
}

TEST_F(StateTest, GrowingParametersChainTheirSlotsWithoutTouchingOthers) {
  Start({.track_push_constants = true});
  // Uses one layout throughout, because a push under another layout would empty the pool and break
  // the chains being tested.
  auto push = [&](std::uint32_t param, std::uint32_t first, std::vector<std::uint32_t> v) {
    list().PushConstants(shader_stage::all_graphics, LAYOUT_A, param, first, static_cast<std::uint32_t>(v.size()),
                         v.data());
  };
  push(0, 0, {1, 2});           // A: slots 0-1
  push(1, 0, {3, 4});           // B: slots 2-3
  push(0, 2, {5, 6});           // A grows into slots 4-5
  push(0, 4, {7, 8});           // A grows again, right after its last slot
  push(0, 0, {9, 10, 11, 12});  // rewrites A's first four values along its chain
  const auto& pool = Tracker().bind_points[st::GRAPHICS].push_constants;
  // A's chain runs through slots 0, 1, 4, 5, 6 and 7. The last push writes four values along it,
  // to 0, 1, 4 and 5, so 7 and 8 stay in the last two slots and B in slots 2 and 3 is untouched.
  EXPECT_EQ(ParamValues(pool, 0), (std::vector<std::uint32_t>{9, 10, 11, 12, 7, 8}));
  EXPECT_EQ(ParamValues(pool, 1), (std::vector<std::uint32_t>{3, 4}));
  // A took 2 + 2 + 2 slots and B took 2; the rewrite needed none.
  EXPECT_EQ(pool.used, 8u);

  // A parameter that grows at the end of the pool stays adjacent.
  push(2, 0, {20});
  push(2, 1, {21, 22});
  // The first push takes slot 8 and the second adds 9 and 10 directly after it, so the same run is
  // extended to three slots.
  EXPECT_EQ(pool.params[2].capacity, 3u);
  EXPECT_EQ(ParamValues(pool, 2), (std::vector<std::uint32_t>{20, 21, 22}));
}

TEST_F(StateTest, PushConstantsOfASingleStageChangeTheLayoutButAreNotStored) {
  Start({.track_push_constants = true});
  const std::uint32_t values[4] = {1, 2, 3, 4};
  list().PushConstants(shader_stage::all_graphics, LAYOUT_A, 0, 0, 4, values);
  // Both effects show in one call: the new layout empties what was pushed under LAYOUT_A, and the
  // values themselves are not kept because the mask names just one stage.
  list().PushConstants(shader_stage::pixel, LAYOUT_B, 0, 0, 4, values);
  auto& graphics = Tracker().bind_points[st::GRAPHICS];
  EXPECT_EQ(graphics.layout, LAYOUT_B);
  EXPECT_EQ(graphics.push_constants.used, 0u);
  EXPECT_EQ(graphics.push_constants.present, 0u);

  // Compute is stored only for the whole compute and ray tracing mask.
  list().PushConstants(shader_stage::compute, LAYOUT_A, 0, 0, 4, values);
  EXPECT_EQ(Tracker().bind_points[st::COMPUTE].layout, LAYOUT_A);
  EXPECT_EQ(Tracker().bind_points[st::COMPUTE].push_constants.used, 0u);
  // The full mask that the compute bind point requires before it stores values.
  list().PushConstants(static_cast<shader_stage>(0x3f20), LAYOUT_A, 0, 0, 4, values);
  EXPECT_EQ(ParamValues(Tracker().bind_points[st::COMPUTE].push_constants, 0),
            (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(StateTest, ANewGraphicsLayoutForgetsOnlyTheGraphicsState) {
  Start({.track_all = true});
  const std::uint32_t values[2] = {5, 6};
  const buffer_range cbv{{0xc0}, 256, 512};
  // One constant buffer at binding 0, which State keeps as a root descriptor and not as a general
  // update.
  const descriptor_table_update root{{}, 0, 0, 1, descriptor_type::constant_buffer, &cbv};
  // Gives graphics and compute the same contents, so that the layout change below can be seen to
  // empty one and spare the other.
  for (auto stages : {shader_stage::all_graphics, static_cast<shader_stage>(0x3f20)}) {
    list().PushConstants(stages, LAYOUT_A, 0, 0, 2, values);
    list().PushDescriptors(stages, LAYOUT_A, 1, root);
  }
  const descriptor_table tables[2] = {{0xd1}, {0xd2}};
  // A table bind can change the layout too. It first empties the graphics state of LAYOUT_A, then
  // stores the two tables at parameters 2 and 3.
  list().BindDescriptorTables(shader_stage::all_graphics, LAYOUT_B, 2, 2, tables);

  const auto& graphics = Tracker().bind_points[st::GRAPHICS];
  EXPECT_EQ(graphics.layout, LAYOUT_B);
  EXPECT_EQ(graphics.push_constants.used, 0u);
  EXPECT_EQ(graphics.root_valid, 0u);
  EXPECT_EQ(graphics.root_descriptors[1].size, st::WHOLE_BUFFER) << "an empty slot reads as the whole buffer";
  // Parameters 2 and 3 give 0x4 + 0x8 = 0xc.
  EXPECT_EQ(graphics.table_valid, 0xcu);
  EXPECT_EQ(graphics.tables[3].handle, 0xd2u);

  const auto& compute = Tracker().bind_points[st::COMPUTE];
  EXPECT_EQ(compute.layout, LAYOUT_A);
  EXPECT_EQ(ParamValues(compute.push_constants, 0), (std::vector<std::uint32_t>{5, 6}));
  // The root descriptor was pushed for parameter 1, so bit 1 is set.
  EXPECT_EQ(compute.root_valid, 0x2u);
  EXPECT_EQ(compute.root_descriptors[1].buffer.handle, 0xc0u);
  EXPECT_EQ(compute.root_descriptors[1].offset, 256u);
  EXPECT_EQ(compute.root_descriptors[1].size, 512u);

  // Tables bound again with another layout drop the earlier tables.
  list().BindDescriptorTables(shader_stage::all_graphics, LAYOUT_A, 0, 1, tables);
  EXPECT_EQ(Tracker().bind_points[st::GRAPHICS].table_valid, 0x1u);
  // 63 + 2 goes past the end, and the whole call is dropped: even parameter 63, which would fit,
  // is not stored.
  list().BindDescriptorTables(shader_stage::all_graphics, LAYOUT_A, 63, 2, tables);  // past 64: ignored
  EXPECT_EQ(Tracker().bind_points[st::GRAPHICS].table_valid, 0x1u);
}

TEST_F(StateTest, SingleBufferDescriptorsAreRootDescriptorsOthersGeneralUpdates) {
  Start({.track_all = true});
  const resource_view views[2] = {{0x71}, {0x72}};
  struct Case {
    const char* name;
    descriptor_table_update update;
    bool root;
    bool general;
  };
  // A root descriptor needs exactly one buffer descriptor at binding 0. Two descriptors, a texture
  // view or another binding make it a general update. An unknown type or a null descriptor pointer
  // is stored in neither place.
  const Case cases[] = {
      {"buffer view", {{}, 0, 0, 1, descriptor_type::buffer_shader_resource_view, views}, true, false},
      {"two views", {{}, 0, 0, 2, descriptor_type::buffer_shader_resource_view, views}, false, true},
      {"texture view", {{}, 0, 0, 1, descriptor_type::texture_shader_resource_view, views}, false, true},
      {"binding 1", {{}, 1, 0, 1, descriptor_type::buffer_unordered_access_view, views}, false, true},
      {"unknown type", {{}, 0, 0, 1, static_cast<descriptor_type>(8), views}, false, false},
      {"no descriptors", {{}, 0, 0, 1, descriptor_type::buffer_shader_resource_view, nullptr}, false, false},
  };
  // Each case pushes to a parameter of its own, equal to its index, so earlier results stay in the
  // record for the replacement checks after the loop.
  std::uint32_t param = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list().PushDescriptors(shader_stage::all_graphics, LAYOUT_A, param, c.update);
    const auto& bp = Tracker().bind_points[st::GRAPHICS];
    EXPECT_EQ((bp.root_valid >> param & 1u) != 0, c.root);
    bool general = false;
    for (const auto& u : bp.push_descriptor_updates) general |= u.layout_param == param;
    EXPECT_EQ(general, c.general);
    if (c.root) {
      EXPECT_EQ(bp.root_descriptors[param].view.handle, 0x71u);
    }
    ++param;
  }
  // A root descriptor replaces a general update of the same parameter, and the other way round.
  list().PushDescriptors(shader_stage::all_graphics, LAYOUT_A, 1, cases[0].update);
  // The loop left general updates for parameters 1, 2 and 3. The root descriptor just pushed to
  // parameter 1 removes that one, and two remain.
  EXPECT_EQ(Tracker().bind_points[st::GRAPHICS].push_descriptor_updates.size(), 2u);
  list().PushDescriptors(shader_stage::all_graphics, LAYOUT_A, 0, cases[1].update);
  // Parameter 0 lost its root bit to the general update, while parameter 1 gained one just before,
  // which leaves 0x2.
  EXPECT_EQ(Tracker().bind_points[st::GRAPHICS].root_valid & 0x3u, 0x2u);
}

// The per-stage APIs keep pushes and tables in growable lists, without Direct3D 12's limits;
// their push descriptors must name a parameter of a known layout.
TEST_F(StateTest, PerStageApisKeepPushesAndTablesOfAnyStage) {
  Start({.track_all = true}, device_api::d3d11);  // also attaches the layouts' records
  pipeline_layout_param params[2] = {};
  params[0].type = pipeline_layout_param_type::push_constants;
  params[1].type = pipeline_layout_param_type::push_descriptors;
  // Created after Start, because the layout's record is what tells State which parameters exist
  // when push descriptors arrive.
  const pipeline_layout layout = game_->CreatePipelineLayout(2, params);
  auto& t = static_cast<st::D3D11CommandListState*>(st::GetCommandListState(list_->api()))->tracker;

  const std::uint32_t values[3] = {7, 8, 9};
  list().PushConstants(shader_stage::pixel, layout, 0, 70, 3, values);
  const auto& graphics = t.bind_points[st::GRAPHICS];
  ASSERT_EQ(graphics.push_constants.size(), 1u);
  // Starting at 70 with 3 values needs 70 + 3 = 73 entries, which is past the 64 that the explicit
  // tracker accepts. The last value lands at index 72.
  EXPECT_EQ(graphics.push_constants[0].values.size(), 73u);
  EXPECT_EQ(graphics.push_constants[0].values[72], 9u);

  const resource_view view{0x71};
  const descriptor_table_update update{{}, 0, 0, 1, descriptor_type::texture_shader_resource_view, &view};
  list().PushDescriptors(shader_stage::vertex, layout, 1, update);
  list().PushDescriptors(shader_stage::vertex, layout, 5, update);  // no such parameter
  ASSERT_EQ(graphics.push_descriptor_updates.size(), 1u);
  EXPECT_EQ(graphics.push_descriptor_updates[0].layout_param, 1u);

  const descriptor_table tables[1] = {{0xd1}};
  list().BindDescriptorTables(shader_stage::pixel, layout, 80, 1, tables);
  // The list grows to reach parameter 80, so it has 81 entries.
  ASSERT_EQ(graphics.tables.size(), 81u);
  EXPECT_EQ(graphics.tables[80].handle, 0xd1u);

  // A new layout forgets what the old one had.
  list().PushConstants(shader_stage::pixel, pipeline_layout{layout.handle + 1}, 0, 0, 1, values);
  EXPECT_TRUE(graphics.tables.empty());
  EXPECT_TRUE(graphics.push_descriptor_updates.empty());
  // The old list of 73 values is gone; the push that brought the new layout is stored alone, with
  // its single value.
  ASSERT_EQ(graphics.push_constants.size(), 1u);
  EXPECT_EQ(graphics.push_constants[0].values.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Attach

TEST_F(StateTest, HandlersAreWantedByTheOptionsAndAttachLogsOnce) {
  struct Case {
    Options options;
    addon_event ev;
    std::size_t callbacks;
  };
  // Command-list events are wanted even when little is tracked, since they create and empty the
  // records. Push constants also need the descriptor table event: a table bind can change the
  // layout, and that must empty the stored constants.
  const Case cases[] = {
      {{}, addon_event::init_command_list, 1},
      {{}, addon_event::reset_command_list, 1},
      {{}, addon_event::bind_viewports, 0},
      {{}, addon_event::push_constants, 0},
      {{}, addon_event::bind_descriptor_tables, 0},
      {{}, addon_event::bind_pipeline, 1},
      {{.track_pipelines = false}, addon_event::bind_pipeline, 0},
      {{.track_viewports = true}, addon_event::bind_scissor_rects, 1},
      {{.track_push_constants = true}, addon_event::bind_descriptor_tables, 1},
      {{.track_all = true}, addon_event::bind_vertex_buffers, 1},
      {{.track_all = true}, addon_event::bind_index_buffer, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.ev));
    SetOptions(c.options);
    st::Use(os::PROCESS_ATTACH);
    // A second attach must be harmless: it adds no second callback and no second log line, and the
    // one detach below still removes the handlers.
    st::Use(os::PROCESS_ATTACH);
    EXPECT_EQ(Host::Get().CallbackCount(c.ev), c.callbacks);
    std::size_t attached = 0;
    for (const auto& line : Host::Get().LogTexts()) attached += line == "State attached.";
    EXPECT_EQ(attached, 1u);
    st::Use(os::PROCESS_DETACH);
    EXPECT_EQ(Host::Get().CallbackCount(c.ev), 0u);
    // Clears the message of this case, so that the next one again counts a single "State
    // attached.".
    Host::Get().ClearLog();
  }
}

struct HostNameCase {
  const char* path;
  bool d3d9;
};
// The whole file name is compared, after either kind of slash and in any case. A prefix as in
// xd3d9.dll or a suffix as in d3d9.dll.off makes it a different file.
constexpr HostNameCase HOST_NAMES[] = {
    {"d3d9.dll", true},           {"D3D9.DLL", true},   {"C:\\Games\\Tarnveil\\D3d9.Dll", true},
    {"/opt/game/d3d9.dll", true}, {"d3d11.dll", false}, {"d3d9.dll.off", false},
    {"xd3d9.dll", false},         {"dxgi.dll", false},  {"", false},
};

TEST(StateHostModule, OnlyAFileNamedD3d9DllInAnyCaseIsTheD3d9Host) {
  for (const HostNameCase& c : HOST_NAMES) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(st::IsD3d9ModuleName(c.path), c.d3d9);
  }
}

// A module copied under the host's name stands in for the host module.
TEST_F(StateTest, UnderAD3d9HostVertexAndIndexBuffersAreNeverTracked) {
  // Resolve the host's exports from the real host before the stand-in takes its place.
  ASSERT_NE(host::GetRegisterEvent(), nullptr);
  ASSERT_NE(host::GetUnregisterEvent(), nullptr);
  host::GetLogMessage();
  os::ModuleHandle real_host = host::FindHostModule();
  ASSERT_NE(real_host, nullptr);
  namespace fs = std::filesystem;
  const fs::path probe = NativePath(BRELMO_PROBE_PATH);
  for (const char* name : {"D3D9.DLL", "d3d9.dll", "D3d9.dLL"}) {
    SCOPED_TRACE(name);
    // The process id keeps parallel runs apart, and the hash gives each spelling its own folder,
    // because on a file system that ignores case the three names would be one file.
    const fs::path folder = fs::temp_directory_path() / ("brelmo-state-" + std::to_string(os::GetCurrentProcessId()) +
                                                         "-" + std::to_string(std::hash<std::string>{}(name)));
    fs::create_directories(folder);
    const fs::path copy = folder / name;
    std::error_code ignored;
    // copy_file fails if the target exists, so a copy left from an earlier run goes first. Finding
    // none is the normal case, and the error is ignored.
    fs::remove(copy, ignored);
    fs::copy_file(probe, copy);
    os::ModuleHandle module = sim::LoadAddon(copy.string()).module;
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(st::IsD3d9ModuleName(os::ModuleFileName(module).c_str())) << os::ModuleFileName(module);

    // Must be set before Start, because the name of the host module is looked at when the handlers
    // are chosen during the attach.
    host::detail::host_module = module;
    Start({.track_all = true});
    EXPECT_EQ(Host::Get().CallbackCount(addon_event::bind_vertex_buffers), 0u);
    EXPECT_EQ(Host::Get().CallbackCount(addon_event::bind_index_buffer), 0u);
    // Just the two buffer events are left out under such a host; other state is still tracked.
    EXPECT_EQ(Host::Get().CallbackCount(addon_event::bind_viewports), 1u);
    const resource buffer{0x100};
    const std::uint64_t offset = 0;
    list().BindVertexBuffers(0, 1, &buffer, &offset, nullptr);
    list().BindIndexBuffer(buffer, 0, 4);
    EXPECT_EQ(Tracker().vertex_buffers.valid, 0u);
    EXPECT_EQ(Tracker().index_buffer.buffer.handle, 0u);
    list_.reset();
    game_.reset();
    st::Use(os::PROCESS_DETACH);
    host::detail::host_module = real_host;

    sim::UnloadAddon(module);
    // Runs after the unload because Windows does not delete a module file that is still loaded.
    fs::remove_all(folder, ignored);
  }
  // The real host is not d3d9.dll: the buffers are tracked again.
  Start({.track_all = true});
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::bind_vertex_buffers), 1u);
}

// ---------------------------------------------------------------------------------------------
// The recording path allocates nothing once a command list exists.

TEST_F(StateTest, Direct3D12RecordingMakesNoHeapAllocation) {
  Start({.track_all = true});
  const pipeline graphics = CreatePipeline(*game_, {{pipeline_subobject_type::pixel_shader, "ps"}});
  command_list* cmd = list_->api();
  Host& host = Host::Get();
  const viewport vp[1] = {};
  const rect sc[1] = {};
  const resource_view rtv{0x10};
  const resource vb{0x20};
  const std::uint64_t vb_offset = 0;
  const std::uint32_t stride = 16;
  const std::uint32_t values[4] = {1, 2, 3, 4};
  const buffer_range cbv{{0x30}, 0, 256};
  // A single buffer descriptor goes to a fixed root slot. A general update would go to the
  // push_descriptor_updates list instead, which is not what this test measures.
  const descriptor_table_update root{{}, 0, 0, 1, descriptor_type::constant_buffer, &cbv};
  const descriptor_table table{0x40};
  const dynamic_state topology = dynamic_state::primitive_topology;
  const std::uint32_t topology_value = 4;
  // The host's own event dispatch, as the game's calls reach the add-on.
  auto record_frame = [&] {
    // Starting each frame with a reset empties the constant pool, so 200 frames cannot fill it up.
    host.Dispatch<addon_event::reset_command_list>(cmd);
    host.Dispatch<addon_event::bind_render_targets_and_depth_stencil>(cmd, 1u, &rtv, resource_view{});
    host.Dispatch<addon_event::bind_viewports>(cmd, 0u, 1u, vp);
    host.Dispatch<addon_event::bind_scissor_rects>(cmd, 0u, 1u, sc);
    host.Dispatch<addon_event::bind_pipeline_states>(cmd, 1u, &topology, &topology_value);
    host.Dispatch<addon_event::bind_vertex_buffers>(cmd, 0u, 1u, &vb, &vb_offset, &stride);
    host.Dispatch<addon_event::bind_index_buffer>(cmd, vb, std::uint64_t{0}, 4u);
    // The binds in this loop use one layout, so they overwrite the same slots: the four constants
    // of parameter 1 are written in place and take no new slots on later rounds.
    for (std::uint32_t i = 0; i < 8; ++i) {
      host.Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, graphics);
      host.Dispatch<addon_event::bind_descriptor_tables>(cmd, shader_stage::all_graphics, LAYOUT_A, 0u, 1u, &table);
      host.Dispatch<addon_event::push_constants>(cmd, shader_stage::all_graphics, LAYOUT_A, 1u, 0u, 4u,
                                                 static_cast<const void*>(values));
      host.Dispatch<addon_event::push_descriptors>(cmd, shader_stage::all_graphics, LAYOUT_A, 2u, root);
    }
  };
  // Runs outside the counter, so anything set up on first use is not counted against the steady
  // state.
  record_frame();  // warm-up
  std::uint64_t allocations = 0;
  {
    AllocationCounter counter;
    for (int frame = 0; frame < 200; ++frame) record_frame();
    // Read inside the scope and checked after it, so allocations made by the test framework's own
    // checks stay out of the total.
    allocations = counter.Total();
  }
  EXPECT_EQ(allocations, 0u);
  // These last checks show that the handlers really recorded the frames; without them, zero
  // allocations could also mean that nothing ran.
  EXPECT_EQ(Bound(0x80), graphics.handle);
  EXPECT_EQ(ParamValues(Tracker().bind_points[st::GRAPHICS].push_constants, 1),
            (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace brelmo::test
