// SPDX-License-Identifier: MIT
// PipelineLayoutUtil, driven by a game that creates and destroys layouts through the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "tests/support/test_support.h"
#include "utils/pipeline_layout/pipeline_layout.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using reshade::addon_event;
using sim::Host;
namespace layout_util = utils::pipeline_layout;

// Attaches the utility on top of the ready host and takes it off again in reverse order, so a test
// body starts with the layout handlers registered and with the record store in place.
class PipelineLayoutTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    layout_util::Use(os::PROCESS_ATTACH);
  }
  void TearDown() override {
    // The detach must come before HostTest::TearDown, since it takes the handlers off the host
    // that the base class set up.
    layout_util::Use(os::PROCESS_DETACH);
    HostTest::TearDown();
  }
};

// The fields go in the order binding, register, register space, count, visibility, array size,
// type. Binding and space stay 0, so ranges differ in register, count and type alone.
descriptor_range Range(std::uint32_t reg, std::uint32_t count, descriptor_type type) {
  return {0, reg, 0, count, shader_stage::pixel, 1, type};
}

// The parameter is a union, and this writes through descriptor_table whatever the type says. That
// also serves the static sampler types, because their member has the same shape, a count followed
// by a pointer; hence the untyped ranges argument. The pointer is stored as it is, so the caller's
// array has to live until the layout has been created.
pipeline_layout_param TableParam(pipeline_layout_param_type type, std::uint32_t count, const void* ranges) {
  pipeline_layout_param p = {};
  p.type = type;
  p.descriptor_table.count = count;
  p.descriptor_table.ranges = static_cast<const descriptor_range*>(ranges);
  return p;
}

// Binding and register space are 0. The count is in 32-bit constants, so (13, 4) means four
// constants at register 13.
pipeline_layout_param PushConstantsParam(std::uint32_t reg, std::uint32_t count) {
  pipeline_layout_param p = {};
  p.type = pipeline_layout_param_type::push_constants;
  p.push_constants = {0, reg, 0, count, shader_stage::all};
  return p;
}

// For a bounded range with a non-null pointer, samplers must point to at least count elements,
// because the copy reads that many.
descriptor_range_with_static_samplers SamplerRange(std::uint32_t reg, std::uint32_t count,
                                                   const sampler_desc* samplers) {
  return {0, reg, 0, count, shader_stage::pixel, 1, descriptor_type::sampler, samplers};
}

// The filter serves as a label here: the tests tell samplers apart by this one number and compare
// no other field.
sampler_desc Sampler(std::uint32_t filter) {
  sampler_desc s = {};
  s.filter = filter;
  return s;
}

TEST_F(PipelineLayoutTest, AttachRegistersBothHandlersAndLogsOnce) {
  // Attaches are not counted: SetUp made the first and this is the second, yet the single detach
  // further down brings both handlers to 0.
  layout_util::Use(os::PROCESS_ATTACH);  // a second utility of the module attaching it again
  layout_util::Use(7);                   // not a loader reason
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::init_pipeline_layout), 1u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::destroy_pipeline_layout), 1u);
  const auto texts = Host::Get().LogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "PipelineLayoutUtil attached."), 1);

  layout_util::Use(os::PROCESS_DETACH);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::init_pipeline_layout), 0u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::destroy_pipeline_layout), 0u);
  layout_util::Use(os::PROCESS_DETACH);  // a second detach does nothing
  // A detached utility can be attached again. It also puts the fixture back into the state that
  // TearDown expects.
  layout_util::Use(os::PROCESS_ATTACH);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::init_pipeline_layout), 1u);
}

// Tables and push descriptors with ranges keep their ranges in the record's own storage.
TEST_F(PipelineLayoutTest, RangePointersPointIntoTheRecordsCopyAfterTheCallerFreesItsArray) {
  // Both types keep their ranges in param_ranges, so one set of checks serves them.
  constexpr pipeline_layout_param_type TYPES[] = {pipeline_layout_param_type::descriptor_table,
                                                  pipeline_layout_param_type::push_descriptors_with_ranges};
  for (const auto type : TYPES) {
    SCOPED_TRACE(static_cast<int>(type));
    sim::Game game;
    auto ranges = std::make_unique<descriptor_range[]>(3);
    ranges[0] = Range(0, 2, descriptor_type::texture_shader_resource_view);
    ranges[1] = Range(2, 1, descriptor_type::constant_buffer);
    ranges[2] = Range(5, 4, descriptor_type::sampler);
    // The reference values are taken while the game's array still exists; after the reset there is
    // nothing left to compare with.
    const std::vector<descriptor_range> expected(ranges.get(), ranges.get() + 3);
    const pipeline_layout layout =
        game.CreatePipelineLayout({TableParam(type, 3, ranges.get()), PushConstantsParam(13, 4)});
    ASSERT_NE(layout.handle, 0u);
    // Freed before the record is read, so that a record which had kept the game's pointer would
    // now point to freed memory.
    ranges.reset();

    const layout_util::PipelineLayoutData* data = layout_util::GetPipelineLayout(layout);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->params.size(), 2u);
    ASSERT_EQ(data->param_ranges.size(), 2u);
    const auto& table = data->params[0].descriptor_table;
    EXPECT_EQ(table.count, 3u);
    // Comparing addresses matters as much as comparing values: freed memory can still hold the old
    // numbers, so equal contents alone would not prove that there is a copy.
    EXPECT_EQ(table.ranges, data->param_ranges[0].data());
    ASSERT_EQ(data->param_ranges[0].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(table.ranges[i].dx_register_index, expected[i].dx_register_index);
      EXPECT_EQ(table.ranges[i].count, expected[i].count);
      EXPECT_EQ(table.ranges[i].type, expected[i].type);
    }
    // The storages run parallel to params. Push constants have no ranges but still hold an entry,
    // an empty one, so parameter i finds its ranges at index i.
    EXPECT_TRUE(data->param_ranges[1].empty());
    EXPECT_EQ(data->params[1].push_constants.dx_register_index, 13u);
    EXPECT_EQ(data->params[1].push_constants.count, 4u);
  }
}

TEST_F(PipelineLayoutTest, StaticSamplersAreCopiedPerRangeWithNullForRangesWithoutThem) {
  constexpr pipeline_layout_param_type TYPES[] = {pipeline_layout_param_type::descriptor_table_with_static_samplers,
                                                  pipeline_layout_param_type::push_descriptors_with_static_samplers};
  for (const auto type : TYPES) {
    SCOPED_TRACE(static_cast<int>(type));
    // Vulkan's: Direct3D 12's driver refuses the sampler after the unbounded range (its registers
    // overlap), and the copy is the same for every API.
    sim::Game game(device_api::vulkan);
    // The ranges below share this array: range 0 takes elements 0 and 1, range 2 points to element
    // 2 and range 3 to element 3.
    auto samplers = std::make_unique<sampler_desc[]>(4);
    samplers[0] = Sampler(10);
    samplers[1] = Sampler(11);
    samplers[2] = Sampler(99);  // behind an unbounded range: never copied
    samplers[3] = Sampler(12);
    auto ranges = std::make_unique<descriptor_range_with_static_samplers[]>(4);
    ranges[0] = SamplerRange(0, 2, &samplers[0]);
    ranges[1] = SamplerRange(2, 1, nullptr);
    // An unbounded count does not say how many samplers lie behind the pointer, so it cannot be
    // used as a length to copy.
    ranges[2] = SamplerRange(3, layout_util::UNBOUNDED_DESCRIPTOR_COUNT, &samplers[2]);
    ranges[3] = SamplerRange(4, 1, &samplers[3]);
    // The table comes second, so that its storages are entry 1.
    const pipeline_layout layout =
        game.CreatePipelineLayout({PushConstantsParam(0, 2), TableParam(type, 4, ranges.get())});
    // Both arrays go away before the lookup: the ranges point to the samplers, so the record needs
    // its own copy of either level.
    ranges.reset();
    samplers.reset();

    const layout_util::PipelineLayoutData* data = layout_util::GetPipelineLayout(layout);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->param_samplers.size(), 2u);
    ASSERT_EQ(data->param_ranges_with_samplers.size(), 2u);
    const auto& copied = data->param_ranges_with_samplers[1];
    EXPECT_EQ(data->params[1].descriptor_table_with_static_samplers.ranges, copied.data());
    const auto& kept = data->param_samplers[1];
    // Two samplers from range 0, none from ranges 1 and 2, one from range 3: 2 + 0 + 0 + 1 = 3,
    // packed without gaps.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].filter, 10u);
    EXPECT_EQ(kept[1].filter, 11u);
    EXPECT_EQ(kept[2].filter, 12u);
    ASSERT_EQ(copied.size(), 4u);
    EXPECT_EQ(copied[0].static_samplers, kept.data());
    EXPECT_EQ(copied[1].static_samplers, nullptr);
    EXPECT_EQ(copied[2].static_samplers, nullptr);
    // Range 3 starts after the two samplers of range 0, hence offset 2. The skipped ranges take no
    // room. These pointers hold only as long as the storage is not reallocated, so it has to have
    // its final size before they are set.
    EXPECT_EQ(copied[3].static_samplers, kept.data() + 2);
    EXPECT_TRUE(data->param_samplers[0].empty());
  }
}

TEST_F(PipelineLayoutTest, NewRecordStartsWithoutInjection) {
  sim::Game game;
  const pipeline_layout layout = game.CreatePipelineLayout({PushConstantsParam(0, 1)});
  const layout_util::PipelineLayoutData* data = layout_util::GetPipelineLayout(layout);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->layout, layout);
  EXPECT_EQ(data->injection_layout.handle, 0u);
  EXPECT_EQ(data->injection_layout_alt.handle, 0u);
  // An index of -1 stands for none, since 0 is a valid parameter index. The handles and the offset
  // use 0 instead.
  EXPECT_EQ(data->injection_index, -1);
  EXPECT_EQ(data->cbv_index, -1);
  EXPECT_EQ(data->injection_offset, 0u);
  EXPECT_TRUE(data->view_binding_locations.empty());
}

TEST_F(PipelineLayoutTest, InitialisingAHandleAgainReplacesParametersAndKeepsInjectionFields) {
  sim::Game game;
  descriptor_range first_ranges[] = {Range(0, 1, descriptor_type::constant_buffer)};
  const pipeline_layout layout =
      game.CreatePipelineLayout({TableParam(pipeline_layout_param_type::descriptor_table, 1, first_ranges)});
  // An invented handle, which is merely stored and compared; no such layout exists on the device.
  const pipeline_layout injection = {0xABC00};
  ASSERT_TRUE(layout_util::UpdatePipelineLayoutData(layout, [&](layout_util::PipelineLayoutData& d) {
    d.injection_layout = injection;
    d.injection_layout_alt = injection;
    d.injection_index = 2;
    d.cbv_index = 13;
    d.injection_offset = 4;
    // The numbers of this entry do not matter. It is there so that the map has one element which
    // could get lost.
    d.view_binding_locations[{6, 13, 50}] = {2, 0};
  }));

  descriptor_range second_ranges[] = {Range(7, 3, descriptor_type::texture_shader_resource_view),
                                      Range(9, 1, descriptor_type::sampler)};
  // The table moves from parameter 0 to parameter 1, so a storage left over from the first
  // initialisation would sit at the wrong index and show up.
  const pipeline_layout_param second[] = {PushConstantsParam(1, 8),
                                          TableParam(pipeline_layout_param_type::descriptor_table, 2, second_ranges)};
  // The event is sent by hand for a handle that still has its record, with no destroy in between.
  // That makes the handler update an existing record instead of adding one.
  Host::Get().Dispatch<addon_event::init_pipeline_layout>(static_cast<device*>(&game.device()), 2u, second, layout);

  const layout_util::PipelineLayoutData* data = layout_util::GetPipelineLayout(layout);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->params.size(), 2u);
  EXPECT_EQ(data->params[0].type, pipeline_layout_param_type::push_constants);
  ASSERT_EQ(data->param_ranges[1].size(), 2u);
  // The parameters were replaced together with their storage, so the range pointer has to lead
  // into the new vector and not into the one it replaced.
  EXPECT_EQ(data->params[1].descriptor_table.ranges, data->param_ranges[1].data());
  EXPECT_EQ(data->param_ranges[1][0].dx_register_index, 7u);
  EXPECT_EQ(data->injection_layout, injection);
  EXPECT_EQ(data->injection_layout_alt, injection);
  EXPECT_EQ(data->injection_index, 2);
  EXPECT_EQ(data->cbv_index, 13);
  EXPECT_EQ(data->injection_offset, 4u);
  EXPECT_EQ(data->view_binding_locations.size(), 1u);
}

// What a create_pipeline_layout callback leaves is what the layout is made of and recorded with.
pipeline_layout_param g_widened[2];
// Hands the host a longer array through the two reference parameters. The array is global because
// it is read after this function has returned. Element 0 is taken from the game's parameters, so
// the game must pass at least one. Returning true reports the change.
bool AppendPushConstants(device*, std::uint32_t& count, pipeline_layout_param*& params) {
  g_widened[0] = params[0];
  g_widened[1] = PushConstantsParam(13, 4);
  count = 2;
  params = g_widened;
  return true;
}

TEST_F(PipelineLayoutTest, RecordHoldsTheParametersTheCreateCallbacksLeft) {
  host::RegisterEvent<addon_event::create_pipeline_layout>(&AppendPushConstants);
  sim::Game game;
  const pipeline_layout layout = game.CreatePipelineLayout({PushConstantsParam(0, 2)});
  // Removed before the first assertion, because a failing ASSERT leaves the test at once and the
  // callback would stay registered.
  host::UnregisterEvent<addon_event::create_pipeline_layout>(&AppendPushConstants);
  const layout_util::PipelineLayoutData* data = layout_util::GetPipelineLayout(layout);
  ASSERT_NE(data, nullptr);
  // The game passed one parameter and the record has two, so the record was made from the changed
  // list.
  ASSERT_EQ(data->params.size(), 2u);
  EXPECT_EQ(data->params[1].push_constants.dx_register_index, 13u);
  const auto calls = game.device().Calls();
  ASSERT_FALSE(calls.empty());
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The first
  // call the device saw must already carry the count 2.
  EXPECT_EQ(calls.front().rfind("create_pipeline_layout(2)", 0), 0u) << calls.front();
}

// The two ways to hold a handle without a record: one that was never given out, and one whose
// layout is gone.
struct MissingCase {
  const char* name;
  bool create_and_destroy;  // else: handle 0
};
constexpr MissingCase MISSING_CASES[] = {{"handle 0", false}, {"destroyed layout", true}};

TEST_F(PipelineLayoutTest, LookupOfAMissingLayoutLogsAndFindsNothing) {
  for (const MissingCase& c : MISSING_CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().ClearLog();
    sim::Game game;
    pipeline_layout layout = {};
    if (c.create_and_destroy) {
      layout = game.CreatePipelineLayout({PushConstantsParam(0, 1)});
      // Proves that the record did exist, so that the later miss is the work of the destroy.
      ASSERT_NE(layout_util::GetPipelineLayout(layout), nullptr);
      game.DestroyPipelineLayout(layout);
    }
    // Cleared again because the exact number of entries is checked below, and the creation and
    // destruction above may have logged something.
    Host::Get().ClearLog();
    EXPECT_EQ(layout_util::GetPipelineLayout(layout), nullptr);
    // Shows whether the update ran its function. Without a record there is nothing to pass, so it
    // has to stay false.
    bool ran = false;
    EXPECT_FALSE(layout_util::UpdatePipelineLayoutData(layout, [&](layout_util::PipelineLayoutData&) { ran = true; }));
    EXPECT_FALSE(ran);
    const std::string handle = sim::HandleText(layout.handle);
    const auto log = Host::Get().LogEntries();
    // One entry from each of the two calls, in call order. The texts differ in the function name,
    // so a log reader can tell which of them missed.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].level, 1);
    EXPECT_EQ(log[0].text, "utils::pipeline_layout::GetPipelineLayout(Pipeline layout not found: " + handle + ")");
    EXPECT_EQ(log[1].level, 1);
    EXPECT_EQ(log[1].text,
              "utils::pipeline_layout::UpdatePipelineLayoutData(Pipeline layout not found: " + handle + ")");
  }
}

TEST_F(PipelineLayoutTest, InitialisationOfHandleZeroIsIgnored) {
  sim::Game game;
  const pipeline_layout_param params[] = {PushConstantsParam(0, 1)};
  // Sent by hand, because the point is an event that carries handle 0.
  Host::Get().Dispatch<addon_event::init_pipeline_layout>(static_cast<device*>(&game.device()), 1u, params,
                                                          pipeline_layout{0});
  // The map itself is asked for key 0. A failed GetPipelineLayout would say less, because it finds
  // nothing for handle 0 in any case.
  layout_util::LayoutMap& map = *layout_util::GetStore()->layouts;
  EXPECT_FALSE(map.if_contains(0, [](const layout_util::LayoutMap::value_type&) {}));
}

// What a record says, followed through its pointers: parameters, ranges and samplers by value.
std::string Describe(const layout_util::PipelineLayoutData& d) {
  // Builds a text that can be compared as a whole. Push constants at register 1 with count 8
  // become "type 1 c1x8", and a range of three at register 7 becomes "r7x3". Reading through the
  // pointers means that a dangling or half-replaced storage changes the text.
  std::string text = std::to_string(d.params.size()) + " params;";
  for (const pipeline_layout_param& p : d.params) {
    text += " type " + std::to_string(static_cast<int>(p.type));
    if (p.type == pipeline_layout_param_type::descriptor_table) {
      for (std::uint32_t r = 0; r < p.descriptor_table.count; ++r) {
        text += " r" + std::to_string(p.descriptor_table.ranges[r].dx_register_index) + "x" +
                std::to_string(p.descriptor_table.ranges[r].count);
      }
    } else if (p.type == pipeline_layout_param_type::descriptor_table_with_static_samplers) {
      for (std::uint32_t r = 0; r < p.descriptor_table_with_static_samplers.count; ++r) {
        const auto& range = p.descriptor_table_with_static_samplers.ranges[r];
        text += " s" + std::to_string(range.dx_register_index) + "x" + std::to_string(range.count);
        // The null test stands in the loop condition, so a range without samplers prints no
        // filters. It also keeps an unbounded count from being used as a loop limit, since the
        // record has null there.
        for (std::uint32_t k = 0; range.static_samplers != nullptr && k < range.count; ++k) {
          text += " f" + std::to_string(range.static_samplers[k].filter);
        }
      }
    } else if (p.type == pipeline_layout_param_type::push_constants) {
      text += " c" + std::to_string(p.push_constants.dx_register_index) + "x" + std::to_string(p.push_constants.count);
    }
  }
  return text + "; injection " + std::to_string(d.injection_index) + " " + std::to_string(d.cbv_index);
}

// A second initialisation is built aside and moved in: a failed allocation at any point leaves
// the old record whole (and logs), a later one that succeeds the new one whole.
TEST_F(PipelineLayoutTest, AllocationFailureAtEveryStepOfASecondInitialisationLeavesTheOldOrTheNewRecord) {
  sim::Game game;
  descriptor_range old_ranges[] = {Range(0, 1, descriptor_type::constant_buffer)};
  const pipeline_layout layout =
      game.CreatePipelineLayout({TableParam(pipeline_layout_param_type::descriptor_table, 1, old_ranges)});
  // Gives the record injection values that differ from their defaults, so that both outcomes below
  // can show that they were kept.
  ASSERT_TRUE(layout_util::UpdatePipelineLayoutData(layout, [](layout_util::PipelineLayoutData& d) {
    d.injection_index = 1;
    d.cbv_index = 13;
  }));
  // Kept as text and not as a pointer, because the record behind the pointer is what the following
  // initialisations change.
  const std::string old_record = Describe(*layout_util::GetPipelineLayout(layout));

  descriptor_range new_ranges[] = {Range(7, 3, descriptor_type::texture_shader_resource_view),
                                   Range(9, 1, descriptor_type::sampler)};
  const sampler_desc samplers[] = {Sampler(1), Sampler(2), Sampler(3)};
  // The first range takes samplers 1 and 2 and the second takes sampler 3, which covers the offset
  // into the packed storage as well.
  descriptor_range_with_static_samplers sampler_ranges[] = {SamplerRange(0, 2, samplers),
                                                            SamplerRange(4, 1, samplers + 2)};
  const pipeline_layout_param new_params[] = {
      PushConstantsParam(1, 8), TableParam(pipeline_layout_param_type::descriptor_table, 2, new_ranges),
      TableParam(pipeline_layout_param_type::descriptor_table_with_static_samplers, 2, sampler_ranges)};
  std::size_t failures = 0;
  // Fails allocation 1, then 2, and so on. There is no upper limit: the loop ends with the first k
  // that is larger than the number of allocations an initialisation makes. The record stays the
  // old one until then, so each round starts from the same state.
  for (std::uint64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    Host::Get().ClearLog();
    os::heap_failure::Arm(k);
    Host::Get().Dispatch<addon_event::init_pipeline_layout>(static_cast<device*>(&game.device()), 3u, new_params,
                                                            layout);
    // A count that reached k means that the armed allocation was asked for and refused. If it
    // stayed below k, the initialisation went through undisturbed.
    const bool failed = os::heap_failure::allocations.load() >= k;
    // Disarmed before anything else runs, because the lookups, strings and assertions below
    // allocate too.
    os::heap_failure::Arm(0);
    const layout_util::PipelineLayoutData* data = layout_util::GetPipelineLayout(layout);
    ASSERT_NE(data, nullptr);
    if (!failed) {
      EXPECT_NE(Describe(*data), old_record);
      // The new parameters in full, followed by the injection values 1 and 13 set on the old
      // record, which the replacement carried over.
      EXPECT_EQ(Describe(*data), "3 params; type 1 c1x8 type 0 r7x3 r9x1 type 4 s0x2 f1 f2 s4x1 f3; injection 1 13");
      break;
    }
    ++failures;
    EXPECT_EQ(Describe(*data), old_record) << "nothing of the new parameters, all of the old";
    // The log was cleared in this round, so the failure has to leave exactly this one line.
    EXPECT_EQ(Host::Get().LogTexts(),
              std::vector<std::string>{"utils::pipeline_layout::OnInitPipelineLayout(out of memory)"});
  }
  EXPECT_GE(failures, 6u) << "params, three storages, two range copies and the samplers";
}

}  // namespace
}  // namespace brelmo::test
