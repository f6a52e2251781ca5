// SPDX-License-Identifier: MIT
// Command actions, driven by a game that creates pipelines, binds them and records commands
// through the host; assertions read what the command list recorded and what subscribers saw.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "support/allocation_counter.h"
#include "tests/support/test_support.h"
#include "utils/command_action/command_action.h"
#include "utils/common/crc32.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using namespace utils::command_action;
using reshade::addon_event;
using sim::Host;
using support::AllocationCounter;
using utils::ComputeCrc32;

// Runs the command action utility against a simulated host and game. A test sets the answers it
// wants in Subscriber structs, registers them under shader CRCs through Subscription, attaches,
// then creates and binds pipelines and issues commands. Handle runs as the callback: it logs a
// line and copies the subscriber's answers into the result, and After and Undo log the follow-ups.
// The tests compare that log with the calls the simulated command list recorded. Order matters:
// the attach registers event callbacks for the kinds subscribed by then, and a pipeline is matched
// against the subscriptions that exist when it is created.
const std::uint32_t OWNER_A_TAG = 0;
const std::uint32_t OWNER_B_TAG = 0;
// An owner is identified by the address of its tag. Both tags hold 0, which is harmless because
// distinct objects have distinct addresses.
const void* const OWNER_A = &OWNER_A_TAG;
const void* const OWNER_B = &OWNER_B_TAG;

// Hashes the characters without the terminating null, the same bytes that CreatePipeline hands
// over, so a subscription made with this value matches that shader.
std::uint32_t Crc(const std::string& code) { return ComputeCrc32(code.data(), code.size()); }

// What one subscriber does when called; its address is the subscription's user data.
struct Subscriber {
  // Tests fill this struct by position, so the field order is relied on: {"first", &log_, false,
  // false, true, true, true} asks for after, undo and push.
  std::string name;
  std::vector<std::string>* log = nullptr;
  // Makes the utility record the command itself, with the game's arguments, and the host drop the
  // game's own.
  bool changed = false;
  // Drops the command altogether: neither the utility nor the host records it.
  bool skip = false;
  // Asks for After to run once the handlers have been called. Even without `changed`, this or
  // `undo` makes the utility take over the recording.
  bool after = false;
  // Asks for Undo, which also runs when a later subscriber skips the command, while `after` does
  // not.
  bool undo = false;
  bool push = false;  // pushes constants on the command list, as the injection does
};

// Builds one log line from the prefix, the subscriber's name and whichever common fields are set.
// A zero hash and an empty stage are left out, so a subscriber registered under hash 0 logs its
// bare name.
template <typename Args>
void Log(const CommandActionRecord<Args>* record, const Subscriber& s, const char* what) {
  if (s.log == nullptr) return;  // the draw-path test counts allocations: its subscribers keep no log
  std::string line = what + s.name;
  if (record->common.shader_hash != 0) line += " hash " + std::to_string(record->common.shader_hash);
  if (record->common.stage.has_value()) line += " stage " + std::to_string(*record->common.stage);
  // Decided at compile time, so argument types without compute_bound still compile.
  if constexpr (std::is_same_v<Args, IndirectArgs>) {
    line += " compute_bound " + std::to_string(record->args.compute_bound);
  }
  s.log->push_back(line);
}

// `argument` is the Subscriber pointer that Handle stored in the result. It must equal the
// record's user_data, which proves that the record was set for the right subscriber again before
// its follow-up ran.
void FollowUp(void* record, std::uint64_t argument, const char* what) {
  auto* s = reinterpret_cast<Subscriber*>(argument);
  auto* r = static_cast<DrawRecord*>(record);  // the common part sits at the same offset for every kind but indirect
  EXPECT_EQ(r->common.user_data, reinterpret_cast<std::uintptr_t>(s)) << "the record carries its subscriber's data";
  Log(r, *s, what);
}
// The result takes plain function pointers, so these two thin wrappers supply the prefix that
// tells an after call from an undo call in the log.
void After(void* record, std::uint64_t argument) { FollowUp(record, argument, "after "); }
void Undo(void* record, std::uint64_t argument) { FollowUp(record, argument, "undo "); }

// The first two words appear in hex in the expected push_constants line of the after and undo
// order test, so a change here must be made there too.
const std::uint32_t PUSHED[4] = {0x41000000, 0x3f333333, 0, 0};

// One body serves each kind through its Args type. It logs before it acts, so the log order is the
// order in which the handlers were called. The answers are read from the Subscriber at each call,
// which lets a test alter them between draws without subscribing again.
template <typename Args>
void Handle(CommandActionRecord<Args>* record, std::uintptr_t user_data, CommandActionResult* result) {
  auto* s = reinterpret_cast<Subscriber*>(user_data);
  Log(record, *s, "");
  if (s->push) record->cmd_list->push_constants(shader_stage::all_graphics, pipeline_layout{0x500}, 0, 0, 4, PUSHED);
  result->changed = s->changed ? 1 : 0;
  result->skip = s->skip ? 1 : 0;
  // Comes back as `argument` in After and Undo, which have no other way to reach the subscriber.
  result->argument = reinterpret_cast<std::uint64_t>(s);
  // Written only when asked for; otherwise the pointer stays as the utility passed it in.
  if (s->after) result->after = &After;
  if (s->undo) result->undo = &Undo;
}

// Stores the address of `s`, not a copy, so the Subscriber must stay alive as long as commands can
// reach it. Handle<DispatchArgs> fills two slots because dispatch and dispatch_mesh take the same
// arguments.
CommandActionSubscription Subscription(Subscriber& s, const void* owner = OWNER_A, std::uint32_t kinds = ALL_KINDS) {
  return CommandActionSubscription{kinds,
                                   0,
                                   &Handle<DrawArgs>,
                                   &Handle<DrawIndexedArgs>,
                                   &Handle<DispatchArgs>,
                                   &Handle<IndirectArgs>,
                                   &Handle<DispatchArgs>,
                                   owner,
                                   reinterpret_cast<std::uintptr_t>(&s)};
}

// These texts are looked up by the CRC of their bytes, so what matters is that they differ from
// one another.
const std::string VS = "vertex shader code";
const std::string PS = "pixel shader code";
const std::string CS = "compute shader code";
const std::string MS = "mesh shader code";

class CommandActionTest : public HostTest {
 protected:
  // Subscriptions are made before the attach, as the injection does.
  void Start() {
    // The attach comes before the device and the command list exist, so the utility's callbacks
    // are in place when the two are created.
    Use(os::PROCESS_ATTACH);
    game_ = std::make_unique<sim::Game>(device_api::d3d12);
    list_ = std::make_unique<sim::GameCommandList>(game_->device());
  }
  // `pixel` subscribed to the pixel shader's hash and `compute` to the compute shader's, then Start.
  void StartWithPixelAndCompute(Subscriber& pixel, Subscriber& compute) {
    Subscribe(Crc(PS), Subscription(pixel));
    Subscribe(Crc(CS), Subscription(compute));
    Start();
  }
  // Goes backwards through Start: the command list goes before the game whose device it was made
  // from, and both go while the utility is still attached.
  void TearDown() override {
    list_.reset();
    game_.reset();
    Use(os::PROCESS_DETACH);
    // The subscription store outlives a test, so whatever is left here would reach the next one,
    // and the test without subscriptions would then find callbacks registered. Removing an owner
    // that subscribed nothing is fine, as most tests use only one.
    RemoveSubscriptions(OWNER_A);
    RemoveSubscriptions(OWNER_B);
    HostTest::TearDown();
  }

  pipeline CreatePipeline(std::vector<std::pair<pipeline_subobject_type, const std::string*>> shaders) {
    // Sized once and never grown: each subobject keeps a pointer to its element, which a
    // reallocation would leave dangling.
    std::vector<shader_desc> descs(shaders.size());
    std::vector<pipeline_subobject> subobjects;
    for (std::size_t i = 0; i < shaders.size(); ++i) {
      descs[i] = shader_desc{shaders[i].second->data(), shaders[i].second->size(), "main", 0, nullptr, nullptr};
      subobjects.push_back({shaders[i].first, 1, &descs[i]});
    }
    return game_->CreatePipeline(pipeline_layout{}, subobjects);
  }
  // Creates a new pipeline on each call, though the shaders are the same, and so a new match
  // against the current subscriptions.
  pipeline Graphics() {
    return CreatePipeline(
        {{pipeline_subobject_type::vertex_shader, &VS}, {pipeline_subobject_type::pixel_shader, &PS}});
  }
  pipeline Compute() { return CreatePipeline({{pipeline_subobject_type::compute_shader, &CS}}); }

  std::vector<std::string> Recorded() const { return list_->cmd().Calls(); }
  // Counts whole lines that are equal, so "draw(3, 1, 0, 0)" does not count a draw with other
  // arguments.
  std::size_t Count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : list_->cmd().Calls()) n += l == line;
    return n;
  }

  std::vector<std::string> log_;
  std::unique_ptr<sim::Game> game_;
  std::unique_ptr<sim::GameCommandList> list_;
};

// Two levels are checked: the attach registers no callback at all, and the handlers still answer
// false when they are called anyway.
TEST_F(CommandActionTest, WithoutSubscriptionsEveryHandlerReturnsFalseAtOnce) {
  Start();
  for (addon_event ev : {addon_event::draw, addon_event::draw_indexed, addon_event::dispatch,
                         addon_event::draw_or_dispatch_indirect, addon_event::dispatch_mesh}) {
    EXPECT_EQ(Host::Get().CallbackCount(ev), 0u) << static_cast<std::uint32_t>(ev);
  }
  command_list* cmd = list_->api();
  // Called directly because the host has no callback that would lead here. False means that the
  // game's command stands.
  EXPECT_FALSE(OnDraw(cmd, 3, 1, 0, 0));
  EXPECT_FALSE(OnDrawIndexed(cmd, 3, 1, 0, 0, 0));
  EXPECT_FALSE(OnDispatch(cmd, 1, 1, 1));
  EXPECT_FALSE(OnDispatchMesh(cmd, 1, 1, 1));
  EXPECT_FALSE(OnDrawOrDispatchIndirect(cmd, indirect_command::unknown, resource{0x10}, 0, 1, 16));
  // The direct calls bypass the simulated game, so a line here could come only from the utility.
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(CommandActionTest, AttachDeclaresTheSubscribedKindsAndLogsOnce) {
  Subscriber s{"s", &log_};
  Subscribe(Crc(PS), Subscription(s, OWNER_A, KIND_DRAW | KIND_DISPATCH_MESH));
  Start();
  // A second attach must neither register the callbacks again nor repeat the log line, hence the
  // counts of exactly 1 below.
  Use(os::PROCESS_ATTACH);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::draw), 1u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::dispatch_mesh), 1u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::draw_indexed), 0u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::dispatch), 0u);
  std::size_t attached = 0;
  for (const auto& line : Host::Get().LogTexts()) attached += line == "utils::command_action attached...";
  EXPECT_EQ(attached, 1u);
}

// Traces one list through four calls: [a], then [a, b], then [b, a] as the repeated entry moves to
// the end, then [b, a, a with KIND_DRAW]. That gives the three entries checked below, in that
// order.
TEST_F(CommandActionTest, SubscribeReplacesTheSameSubscriberAndRemoveErasesEmptyHashes) {
  Subscriber a{"a", &log_};
  Subscriber b{"b", &log_};
  Subscribe(Crc(PS), Subscription(a));
  Subscribe(Crc(PS), Subscription(b, OWNER_B));
  Subscribe(Crc(PS), Subscription(a));                      // same owner, user data and kinds: moves to the end
  Subscribe(Crc(PS), Subscription(a, OWNER_A, KIND_DRAW));  // other kinds: a second entry
  // A reference to the live map, so the checks after each removal see its current state.
  const SubscriptionMap& map = *GetStore()->subscriptions;
  ASSERT_EQ(map.count(Crc(PS)), 1u);
  const auto& list = map.at(Crc(PS));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].owner, OWNER_B);
  EXPECT_EQ(list[1].kinds, ALL_KINDS);
  // The unary plus turns the enumerator into a plain integer for the comparison.
  EXPECT_EQ(list[2].kinds, +KIND_DRAW);
  RemoveSubscriptions(OWNER_A);
  // Goes through the map again rather than through `list`, since the removals change that list and
  // in the end erase it with its hash.
  ASSERT_EQ(map.at(Crc(PS)).size(), 1u);
  RemoveSubscriptions(OWNER_B);
  EXPECT_EQ(map.count(Crc(PS)), 0u);
}

// Each kind is re-recorded by the utility with the game's arguments when a subscriber changed
// something, and the host drops the game's own command.
TEST_F(CommandActionTest, AChangeMakesTheUtilityRecordEachKindOnce) {
  // The third value is `changed`, the only answer these two subscribers give.
  Subscriber pixel{"pixel", &log_, true};
  Subscriber compute{"compute", &log_, true};
  StartWithPixelAndCompute(pixel, compute);
  const pipeline graphics = Graphics();
  // Has no vertex shader, so the match must come from the pixel shader beside the mesh shader.
  const pipeline mesh =
      CreatePipeline({{pipeline_subobject_type::mesh_shader, &MS}, {pipeline_subobject_type::pixel_shader, &PS}});
  const pipeline comp = Compute();

  // `line` is the exact text the command list records, in which the indirect command type appears
  // as a number: 1 for draw and 3 for dispatch.
  struct Case {
    const char* name;
    pipeline bound;
    std::function<bool(sim::GameCommandList&)> record;
    std::string line;
    std::string subscriber;
  };
  const Case cases[] = {
      {"draw", graphics, [](auto& l) { return l.Draw(3, 2, 1, 0); }, "draw(3, 2, 1, 0)", "pixel"},
      {"draw_indexed", graphics, [](auto& l) { return l.DrawIndexed(6, 1, 2, -3, 4); }, "draw_indexed(6, 1, 2, -3, 4)",
       "pixel"},
      {"dispatch", comp, [](auto& l) { return l.Dispatch(8, 4, 2); }, "dispatch(8, 4, 2)", "compute"},
      {"dispatch_mesh", mesh, [](auto& l) { return l.DispatchMesh(5, 6, 7); }, "dispatch_mesh(5, 6, 7)", "pixel"},
      {"indirect draw", graphics,
       [](auto& l) { return l.DrawOrDispatchIndirect(indirect_command::draw, resource{0x900}, 64, 2, 20); },
       "draw_or_dispatch_indirect(1, 0x0000000000000900, 64, 2, 20)", "pixel"},
      {"indirect dispatch", comp,
       [](auto& l) { return l.DrawOrDispatchIndirect(indirect_command::dispatch, resource{0x900}, 0, 1, 12); },
       "draw_or_dispatch_indirect(3, 0x0000000000000900, 0, 1, 12)", "compute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list_->BindPipeline(pipeline_stage::all, c.bound);
    // Removes the bind just made, so that the record holds nothing but the command under test.
    list_->cmd().ClearCalls();
    log_.clear();
    EXPECT_TRUE(c.record(*list_)) << "the host drops the game's command";
    // Exactly one line: two would mean that the game's command was kept beside the utility's, none
    // that both were lost.
    EXPECT_EQ(Recorded(), std::vector<std::string>{c.line});
    ASSERT_EQ(log_.size(), 1u);
    // Compares the start of the line only, as the hash, the stage and, for indirect commands,
    // compute_bound follow the name.
    EXPECT_EQ(log_[0].substr(0, c.subscriber.size()), c.subscriber);
  }
}

TEST_F(CommandActionTest, WithoutAChangeTheHostRecordsTheGamesCommand) {
  // Asks for nothing, so the subscriber is called and the draw still belongs to the host.
  Subscriber watcher{"watcher", &log_};
  Subscribe(Crc(PS), Subscription(watcher));
  Start();
  list_->BindPipeline(pipeline_stage::all, Graphics());
  list_->cmd().ClearCalls();
  EXPECT_FALSE(list_->Draw(3, 1, 0, 0));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"draw(3, 1, 0, 0)"});
  // 128 is the numeric value of the pixel shader stage, as 8 is for vertex and 2048 for compute in
  // the other tests.
  EXPECT_EQ(log_, std::vector<std::string>{"watcher hash " + std::to_string(Crc(PS)) + " stage 128"});
}

// `shared` matches the vertex and the pixel shader, but its log line names only the vertex stage,
// the first match. The second match is dropped for that subscriber alone: `other`, under the same
// pixel hash, is still called.
TEST_F(CommandActionTest, TwoStagesMatchingTheSameSubscriberCallItOnce) {
  Subscriber shared{"shared", &log_, true};
  Subscriber other{"other", &log_};
  Subscribe(Crc(VS), Subscription(shared));
  Subscribe(Crc(PS), Subscription(shared));
  Subscribe(Crc(PS), Subscription(other, OWNER_B));
  Start();
  list_->BindPipeline(pipeline_stage::all, Graphics());
  list_->cmd().ClearCalls();
  EXPECT_TRUE(list_->Draw(3, 1, 0, 0));
  const std::vector<std::string> expected = {"shared hash " + std::to_string(Crc(VS)) + " stage 8",
                                             "other hash " + std::to_string(Crc(PS)) + " stage 128"};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(Count("draw(3, 1, 0, 0)"), 1u);
}

// Neither subscriber sets `changed`; asking for after and undo is enough for the draw to return
// true. The undos run last to first, so state that was changed in layers is restored in the
// opposite order.
TEST_F(CommandActionTest, AfterFunctionsRunInOrderThenUndosInReverse) {
  Subscriber first{"first", &log_, false, false, true, true, true};
  Subscriber second{"second", &log_, false, false, true, true};
  Subscribe(Crc(VS), Subscription(first));
  Subscribe(Crc(PS), Subscription(second));
  Start();
  list_->BindPipeline(pipeline_stage::all, Graphics());
  list_->cmd().ClearCalls();
  EXPECT_TRUE(list_->Draw(3, 1, 0, 0));
  const std::string vs = " hash " + std::to_string(Crc(VS)) + " stage 8";
  const std::string ps = " hash " + std::to_string(Crc(PS)) + " stage 128";
  const std::vector<std::string> expected = {"first" + vs,        "second" + ps,      "after first" + vs,
                                             "after second" + ps, "undo second" + ps, "undo first" + vs};
  EXPECT_EQ(log_, expected);
  // The subscriber's push lands before the command the utility records.
  const std::vector<std::string> recorded = Recorded();
  ASSERT_EQ(recorded.size(), 2u);
  // A search with rfind from position 0 can match only at the start, so this is a prefix test; the
  // remaining pushed values are left open. 223 is how all_graphics is printed.
  EXPECT_EQ(recorded[0].rfind("push_constants(223, 0x0000000000000500, 0, 0, 4, [41000000 3f333333", 0), 0u);
  EXPECT_EQ(recorded[1], "draw(3, 1, 0, 0)");
}

// `first` asks for a change, an after and an undo, then `dropper` skips. The skip outranks the
// change, so no draw is recorded and "after first" never appears, but the undo still runs because
// the handler of `first` had already run.
TEST_F(CommandActionTest, ASkipAfterAnEarlierUndoRunsThatUndoAndRecordsNothing) {
  Subscriber first{"first", &log_, true, false, true, true};
  Subscriber dropper{"dropper", &log_, false, true};
  Subscribe(Crc(VS), Subscription(first));
  Subscribe(Crc(PS), Subscription(dropper));
  Start();
  list_->BindPipeline(pipeline_stage::all, Graphics());
  list_->cmd().ClearCalls();
  EXPECT_TRUE(list_->Draw(3, 1, 0, 0));
  const std::vector<std::string> expected = {"first hash " + std::to_string(Crc(VS)) + " stage 8",
                                             "dropper hash " + std::to_string(Crc(PS)) + " stage 128",
                                             "undo first hash " + std::to_string(Crc(VS)) + " stage 8"};
  EXPECT_EQ(log_, expected);
  EXPECT_TRUE(Recorded().empty()) << "nobody records a dropped command";
}

// The first draw of a pipeline goes the full way, the ones after it answer from the thread's
// copies with one subscriber: each result must be served alike by both.
TEST_F(CommandActionTest, OneSubscribersResultIsServedAlikeByTheFirstDrawAndTheSteadyOnes) {
  // Starts with no answers set; each case below writes its own into this same object, which the
  // subscription reaches by address.
  Subscriber only{"only", &log_};
  Subscribe(Crc(PS), Subscription(only));
  Start();
  const std::string ps = " hash " + std::to_string(Crc(PS)) + " stage 128";
  struct Case {
    const char* name;
    bool changed, skip, after, undo;
    // Not the same as an empty `recorded`: with "changed" the game's draw is dropped and the
    // utility's takes its place, with "skip" it is dropped and nothing does.
    bool dropped;                       // the draw's answer to the host
    std::vector<std::string> recorded;  // by the utility
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"nothing asked", false, false, false, false, false, {"draw(3, 1, 0, 0)"}, {"only" + ps}},
      {"changed", true, false, false, false, true, {"draw(3, 1, 0, 0)"}, {"only" + ps}},
      {"skip", false, true, false, false, true, {}, {"only" + ps}},
      {"skip with undo", false, true, false, true, true, {}, {"only" + ps, "undo only" + ps}},
      {"after and undo",
       false,
       false,
       true,
       true,
       true,
       {"draw(3, 1, 0, 0)"},
       {"only" + ps, "after only" + ps, "undo only" + ps}},
      {"undo alone", false, false, false, true, true, {"draw(3, 1, 0, 0)"}, {"only" + ps, "undo only" + ps}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    only.changed = c.changed;
    only.skip = c.skip;
    only.after = c.after;
    only.undo = c.undo;
    // A new pipeline for each case, so that its first draw finds no kept lookup and takes the full
    // way again.
    list_->BindPipeline(pipeline_stage::all, Graphics());
    // Draw 0 does the lookup; draws 1 and 2 reuse it and must give the same answer, record and
    // log.
    for (int draw = 0; draw < 3; ++draw) {
      SCOPED_TRACE(draw);
      list_->cmd().ClearCalls();
      log_.clear();
      EXPECT_EQ(list_->Draw(3, 1, 0, 0), c.dropped);
      // Without a drop the host records the game's command itself.
      EXPECT_EQ(Recorded(), c.dropped ? c.recorded : std::vector<std::string>{"draw(3, 1, 0, 0)"});
      EXPECT_EQ(log_, c.log);
    }
  }
}

// Each kind keeps its own last lookup: a mix of kinds on one pipeline, and another pipeline bound
// between them, must call exactly the subscribers of what is bound.
TEST_F(CommandActionTest, DrawsOfEveryKindInAnyMixCallTheSubscribersOfWhatIsBound) {
  Subscriber pixel{"pixel", &log_};
  Subscriber compute{"compute", &log_};
  StartWithPixelAndCompute(pixel, compute);
  const pipeline matched = Graphics();
  const std::string other_ps = "another pixel shader";
  // Shares the vertex shader with `matched`, but has a pixel shader that nobody subscribed to, so
  // it must silence a lookup kept from the matched pipeline.
  const pipeline unmatched = CreatePipeline(
      {{pipeline_subobject_type::vertex_shader, &VS}, {pipeline_subobject_type::pixel_shader, &other_ps}});
  const pipeline comp = Compute();
  const std::string pixel_line = "pixel hash " + std::to_string(Crc(PS)) + " stage 128";
  const std::string compute_line = "compute hash " + std::to_string(Crc(CS)) + " stage 2048";
  // The zero handle serves as the mark for no bind, so a step can draw again on what an earlier
  // one left bound.
  struct Step {
    pipeline bind;  // 0: keep what is bound
    int command;    // 0 draw, 1 draw_indexed, 2 dispatch
    const std::string* called;
  };
  // Steps 0 to 3 alternate two kinds on one pipeline. Step 4 binds compute, yet the draw in step 5
  // still reaches `pixel`, since graphics and compute bindings are kept apart. Step 7 binds the
  // unmatched pipeline: draws fall silent in 7 and 8 while the dispatch in 9 still reaches
  // `compute`. Step 10 brings the matches back.
  const Step steps[] = {
      {matched, 0, &pixel_line}, {{0}, 1, &pixel_line},   {{0}, 0, &pixel_line},     {{0}, 1, &pixel_line},
      {comp, 2, &compute_line},  {{0}, 0, &pixel_line},   {{0}, 2, &compute_line},   {unmatched, 1, nullptr},
      {{0}, 0, nullptr},         {{0}, 2, &compute_line}, {matched, 1, &pixel_line}, {{0}, 0, &pixel_line},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    if (step.bind.handle != 0) list_->BindPipeline(pipeline_stage::all, step.bind);
    log_.clear();
    if (step.command == 0) list_->Draw(3, 1, 0, 0);
    if (step.command == 1) list_->DrawIndexed(6, 1, 0, 0, 0);
    if (step.command == 2) list_->Dispatch(1, 1, 1);
    EXPECT_EQ(log_, step.called == nullptr ? std::vector<std::string>{} : std::vector<std::string>{*step.called});
  }
}

TEST_F(CommandActionTest, APipelineCreatedBeforeASubscriptionIsNeverMatched) {
  Subscriber early{"early", &log_};
  Subscriber late{"late", &log_};
  Subscribe(Crc(VS), Subscription(early));
  Start();
  // Created while only the vertex hash is subscribed, so its matches hold `early` alone and stay
  // that way after `late` subscribes.
  const pipeline before = Graphics();
  Subscribe(Crc(PS), Subscription(late));
  Use(os::PROCESS_ATTACH);  // the attach that follows a new subscription
  // The same shaders as `before`, but created after both subscriptions, so both subscribers match
  // it.
  const pipeline after = Graphics();

  list_->BindPipeline(pipeline_stage::all, before);
  list_->Draw(3, 1, 0, 0);
  EXPECT_EQ(log_, std::vector<std::string>{"early hash " + std::to_string(Crc(VS)) + " stage 8"});
  log_.clear();
  list_->BindPipeline(pipeline_stage::all, after);
  list_->Draw(3, 1, 0, 0);
  const std::vector<std::string> expected = {"early hash " + std::to_string(Crc(VS)) + " stage 8",
                                             "late hash " + std::to_string(Crc(PS)) + " stage 128"};
  EXPECT_EQ(log_, expected);

  // A destroyed pipeline's matches go with it.
  game_->DestroyPipeline(after);
  // The empty callback is there because only the return value matters: whether the key is present.
  bool present = GetStore()->pipeline_subscriptions->if_contains(after.handle, [](const auto&) {});
  EXPECT_FALSE(present);
  // The other pipeline was not destroyed, so its entry must remain.
  EXPECT_TRUE(GetStore()->pipeline_subscriptions->if_contains(before.handle, [](const auto&) {}));
}

// Unknown indirect commands look at what is bound: compute when a compute pipeline is.
TEST_F(CommandActionTest, AnUnknownIndirectCommandMatchesComputeOnlyWhenComputeIsBound) {
  // An explicit type decides which side is matched whatever else is bound; only the unknown type
  // consults the bindings.
  Subscriber pixel{"pixel", &log_};
  Subscriber compute{"compute", &log_};
  StartWithPixelAndCompute(pixel, compute);
  const pipeline graphics = Graphics();
  const pipeline comp = Compute();
  struct Case {
    const char* name;
    std::vector<pipeline> binds;
    indirect_command type;
    std::string called;
    std::uint8_t compute_bound;
  };
  // In the second case both sides are bound and the unknown type picks compute. In the third both
  // are bound as well, but a draw type picks pixel. The last shows that compute_bound is not the
  // same as calling a compute subscriber: dispatch_rays reaches `compute` and still reports 0, as
  // the flag is 1 only in the unknown case.
  const Case cases[] = {
      {"graphics bound", {graphics}, indirect_command::unknown, "pixel", 0},
      {"both bound", {graphics, comp}, indirect_command::unknown, "compute", 1},
      {"compute bound, draw type", {comp, graphics}, indirect_command::draw_indexed, "pixel", 0},
      {"graphics bound, dispatch_rays type", {graphics, comp}, indirect_command::dispatch_rays, "compute", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Binding the null pipeline to all stages clears the previous case; a compute pipeline left
    // bound would change what the unknown type picks.
    list_->BindPipeline(pipeline_stage::all, pipeline{});
    for (pipeline p : c.binds) list_->BindPipeline(pipeline_stage::all, p);
    log_.clear();
    list_->DrawOrDispatchIndirect(c.type, resource{0x900}, 0, 1, 16);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].substr(0, c.called.size()), c.called);
    EXPECT_NE(log_[0].find("compute_bound " + std::to_string(c.compute_bound)), std::string::npos) << log_[0];
  }
}

// Hash 0 alone: every command reaches it, without per-shader matching.
TEST_F(CommandActionTest, ASubscriberForEveryCommandSeesNoMatchedShader) {
  Subscriber every{"every", &log_};
  Subscribe(0, Subscription(every));
  Start();
  list_->BindPipeline(pipeline_stage::all, Graphics());
  list_->Draw(3, 1, 0, 0);
  list_->Dispatch(1, 1, 1);  // nothing bound for compute: still called
  // Bare names: the record carries neither a shader hash nor a stage, so Log adds nothing to them.
  EXPECT_EQ(log_, (std::vector<std::string>{"every", "every"}));
}

// Several command lists recorded at once while the game creates pipelines: each thread numbers
// its own commands and every draw is recorded once by the utility on its own command list.
std::atomic<std::uint64_t> threaded_calls{0};
// Each worker points this at its own vector, so CountDraw can append without a lock. It is null on
// threads that collect nothing.
thread_local std::vector<std::uint64_t>* thread_serials = nullptr;

// Relaxed ordering is enough for the counter, because the total is read after the threads are
// joined. Setting `changed` makes the utility record each draw, which the test then counts on the
// command lists.
void CountDraw(DrawRecord* record, std::uintptr_t, CommandActionResult* result) {
  threaded_calls.fetch_add(1, std::memory_order_relaxed);
  if (thread_serials != nullptr) thread_serials->push_back(record->common.serial);
  result->changed = 1;
}

// Draws keep the command list's record and the pipeline's calls from one command to the next:
// a command list made again at the same address, or initialised again, must be served by its
// new record, and each kind must call only the subscribers that handle it.
TEST_F(CommandActionTest, ACommandListMadeAgainAtTheSameAddressIsServedByItsNewRecord) {
  Subscriber watcher{"watcher", &log_};
  // KIND_DRAW leaves out indexed draws, so the draw_indexed below must add nothing to the log.
  Subscribe(Crc(PS), Subscription(watcher, OWNER_A, KIND_DRAW));
  Start();
  const pipeline graphics = Graphics();
  // Raw storage with placement new guarantees that both command lists have the same address, which
  // the heap would not.
  alignas(sim::CommandList) unsigned char storage[sizeof(sim::CommandList)];
  auto* first = new (storage) sim::CommandList(&game_->device());
  first->recording = false;
  // The events are dispatched by hand because these command lists are made without a
  // GameCommandList. Over the test the log size goes 1, 1, 2, 2, 3: it grows only for a draw that
  // follows a bind on the current record.
  Host::Get().Dispatch<addon_event::init_command_list>(static_cast<command_list*>(first));
  Host::Get().Dispatch<addon_event::bind_pipeline>(static_cast<command_list*>(first), pipeline_stage::all, graphics);
  Host::Get().Dispatch<addon_event::draw>(static_cast<command_list*>(first), 3u, 1u, 0u, 0u);
  Host::Get().Dispatch<addon_event::draw_indexed>(static_cast<command_list*>(first), 3u, 1u, 0u, 0, 0u);
  EXPECT_EQ(log_.size(), 1u) << "the subscriber handles draws only";

  // Initialised again: a new, empty record, with nothing bound.
  Host::Get().Dispatch<addon_event::init_command_list>(static_cast<command_list*>(first));
  Host::Get().Dispatch<addon_event::draw>(static_cast<command_list*>(first), 3u, 1u, 0u, 0u);
  EXPECT_EQ(log_.size(), 1u) << "a draw on the new record has no pipeline bound";
  Host::Get().Dispatch<addon_event::bind_pipeline>(static_cast<command_list*>(first), pipeline_stage::all, graphics);
  Host::Get().Dispatch<addon_event::draw>(static_cast<command_list*>(first), 3u, 1u, 0u, 0u);
  EXPECT_EQ(log_.size(), 2u);

  // Destroyed, and another command list made in the same place.
  Host::Get().Dispatch<addon_event::destroy_command_list>(static_cast<command_list*>(first));
  // Placement new needs an explicit destructor call. The destroy event goes first, while the
  // object it points to is still alive.
  first->~CommandList();
  auto* second = new (storage) sim::CommandList(&game_->device());
  second->recording = false;
  Host::Get().Dispatch<addon_event::init_command_list>(static_cast<command_list*>(second));
  Host::Get().Dispatch<addon_event::draw>(static_cast<command_list*>(second), 3u, 1u, 0u, 0u);
  EXPECT_EQ(log_.size(), 2u) << "the old record's pipeline is not the new command list's";
  Host::Get().Dispatch<addon_event::bind_pipeline>(static_cast<command_list*>(second), pipeline_stage::all, graphics);
  Host::Get().Dispatch<addon_event::draw>(static_cast<command_list*>(second), 3u, 1u, 0u, 0u);
  EXPECT_EQ(log_.size(), 3u);
  Host::Get().Dispatch<addon_event::destroy_command_list>(static_cast<command_list*>(second));
  second->~CommandList();
}

TEST_F(CommandActionTest, CommandListsOnSeveralThreadsAreServedAtOnce) {
  // Only the draw slot is filled; the mask keeps the other kinds away from the null handlers.
  CommandActionSubscription counting{KIND_DRAW, 0, &CountDraw, nullptr, nullptr, nullptr, nullptr, OWNER_A, 0};
  Subscribe(Crc(PS), counting);
  // A global that keeps its value between runs of the test in one process.
  threaded_calls = 0;
  Start();
  const pipeline graphics = Graphics();
  constexpr int THREADS = 4;
  constexpr int DRAWS = 500;
  std::vector<std::unique_ptr<sim::GameCommandList>> lists;
  // Made before any thread starts, one for each, so no command list is shared between threads.
  for (int i = 0; i < THREADS; ++i) lists.push_back(std::make_unique<sim::GameCommandList>(game_->device()));
  std::vector<std::vector<std::uint64_t>> serials(THREADS);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < THREADS; ++i) {
    // `i` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      thread_serials = &serials[i];
      sim::GameCommandList& l = *lists[i];
      for (int d = 0; d < DRAWS; ++d) {
        l.BindPipeline(pipeline_stage::all, graphics);
        l.Draw(3, 1, 0, 0);
      }
      thread_serials = nullptr;
    });
  }
  // Meanwhile the game keeps creating and destroying pipelines with the subscribed shader.
  for (int i = 0; i < 100; ++i) game_->DestroyPipeline(Graphics());
  for (std::thread& t : threads) t.join();

  // 4 threads with 500 draws each make 2000 calls; a lost or doubled call shows up here.
  EXPECT_EQ(threaded_calls.load(), std::uint64_t{THREADS} * DRAWS);
  for (std::size_t i = 0; i < THREADS; ++i) {
    SCOPED_TRACE(i);
    std::size_t draws = 0;
    for (const auto& line : lists[i]->cmd().Calls()) draws += line == "draw(3, 1, 0, 0)";
    EXPECT_EQ(draws, std::size_t{DRAWS});
    // Stops the test if a serial is missing, before neighbours are compared.
    ASSERT_EQ(serials[i].size(), std::size_t{DRAWS});
    // Compares each serial with the one before it rather than with a fixed number. A gap would
    // mean that commands of another thread were counted in.
    for (std::size_t d = 1; d < serials[i].size(); ++d) EXPECT_EQ(serials[i][d], serials[i][d - 1] + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// The draw path allocates nothing in steady state.

// The host's command list of a game in full flight: no text lines, only counts.
class QuietCommandList final : public sim::UnservedCommandList {
 public:
  // Keeps the device without owning it; it must outlive this command list.
  explicit QuietCommandList(device* d) : device_(d) {}
  std::uint64_t get_native() const override { return 0; }
  BRELMO_SIM_PRIVATE_DATA(private_data_)
  device* get_device() override { return device_; }
  void bind_pipeline(pipeline_stage, pipeline) override { ++binds; }
  void push_constants(shader_stage, pipeline_layout, std::uint32_t, std::uint32_t, std::uint32_t,
                      const void*) override {
    ++pushes;
  }
  void push_descriptors(shader_stage, pipeline_layout, std::uint32_t, const descriptor_table_update&) override {}
  void bind_descriptor_tables(shader_stage, pipeline_layout, std::uint32_t, std::uint32_t,
                              const descriptor_table*) override {}
  // The draw, dispatch and indirect overrides share one counter and build no text, so the command
  // list adds no allocation of its own to the measured path.
  void draw(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override { ++draws; }
  void draw_indexed(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override { ++draws; }
  void dispatch(std::uint32_t, std::uint32_t, std::uint32_t) override { ++draws; }
  void dispatch_mesh(std::uint32_t, std::uint32_t, std::uint32_t) override { ++draws; }
  void draw_or_dispatch_indirect(indirect_command, resource, std::uint64_t, std::uint32_t, std::uint32_t) override {
    ++draws;
  }

  std::uint64_t binds = 0, pushes = 0, draws = 0;

 private:
  device* device_;
  sim::PrivateData private_data_;
};

TEST_F(CommandActionTest, Direct3D12DrawPathMakesNoHeapAllocation) {
  // A null log keeps Log from building strings, which would allocate. After, undo and push are all
  // requested, so the follow-ups and the push are measured too.
  Subscriber injector{"injector", nullptr, false, false, true, true, true};
  Subscriber watcher{"watcher", nullptr};
  Subscribe(Crc(PS), Subscription(injector));
  // A second subscriber on the other stage, so a graphics draw has two handlers to call.
  Subscribe(Crc(VS), Subscription(watcher, OWNER_B));
  Start();
  const pipeline graphics = Graphics();
  const pipeline comp = Compute();
  Host& host = Host::Get();
  QuietCommandList quiet(&game_->device());
  command_list* cmd = &quiet;
  host.Dispatch<addon_event::init_command_list>(cmd);
  // One simulated frame: 16 rounds of two draws on the graphics pipeline and one dispatch on the
  // compute pipeline, then a reset. When a dispatch of an event returns false, the command is
  // issued here, as the host would do.
  auto frame = [&] {
    for (int i = 0; i < 16; ++i) {
      host.Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, graphics);
      if (!host.Dispatch<addon_event::draw>(cmd, 3u, 1u, 0u, 0u)) quiet.draw(3, 1, 0, 0);
      if (!host.Dispatch<addon_event::draw_indexed>(cmd, 6u, 1u, 0u, 0, 0u)) quiet.draw_indexed(6, 1, 0, 0, 0);
      host.Dispatch<addon_event::bind_pipeline>(cmd, pipeline_stage::all, comp);
      // Nobody subscribed to the compute shader, so this measures the path without a match.
      if (!host.Dispatch<addon_event::dispatch>(cmd, 1u, 1u, 1u)) quiet.dispatch(1, 1, 1);
    }
    host.Dispatch<addon_event::reset_command_list>(cmd);
  };
  frame();  // warm-up: the thread's lists grow to their working size
  const std::uint64_t pushes_before = quiet.pushes;
  std::uint64_t allocations = 0;
  {
    // The counter lives only in this block and its total is copied out, so that nothing the
    // assertions allocate is counted.
    AllocationCounter counter;
    for (int i = 0; i < 100; ++i) frame();
    allocations = counter.Total();
  }
  EXPECT_EQ(allocations, 0u);
  // 100 frames of 16 rounds with two graphics draws each give 3200 pushes. Without this check,
  // zero allocations could also mean that the handlers never ran.
  EXPECT_EQ(quiet.pushes - pushes_before, 100u * 16u * 2u) << "the subscriber ran at every draw";
  // `quiet` is a local, so the utility is told of its end before its address becomes invalid.
  host.Dispatch<addon_event::destroy_command_list>(cmd);
}

}  // namespace
}  // namespace brelmo::test
