// SPDX-License-Identifier: MIT
// Input from a faulty game: every case is refused, capped or handled in bounded time and memory,
// with a line in the log where the game's input is at fault, and nothing read or written out of
// bounds (the sanitizer builds run the same cases).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "mods/shader/use.h"
#include "tests/support/test_support.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using reshade::addon_event;
using sim::Host;
namespace ms = mods::shader;
namespace pl = utils::pipeline_layout;
namespace dt = utils::descriptor_table;
namespace st = utils::state;

// Plays faulty inputs, one per table entry, through a simulated game while the shader module is
// attached. Each play returns a count of what the input left in the framework's stores, and the
// loop at the end holds that count to the case's limit and looks for the case's log lines. The
// fixture applies its settings before the attach and puts them back after the detach. Block is the
// constant data handed over at both.
struct Block {
  float values[4] = {1.f, 2.f, 3.f, 4.f};
};
// Use receives its address at attach and again at detach, so it sits at namespace scope and
// outlives every fixture.
Block block;

// A handle made up for these tests, not one returned by the game; it appears in the expected
// messages as 0x0000000000004200.
constexpr pipeline_layout GAME_LAYOUT = {0x4200};

class BadInputTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ms::expected_constant_buffer_index = 13;
    ms::expected_constant_buffer_space = 50;
    // Later cases count entries in the descriptor shadow and in the command-list trackers, so
    // tracking is switched on here. The switches are globals, which is why TearDown has to lower
    // them again.
    dt::track_descriptor_updates = true;
    st::track_push_descriptors = true;
    st::track_push_constants = true;
    ms::Use(os::PROCESS_ATTACH, &table_, &block);
  }
  void TearDown() override {
    // Detaches with the same table and block as the attach, and before the settings change, so the
    // module shuts down under the values it started with.
    ms::Use(os::PROCESS_DETACH, &table_, &block);
    ms::expected_constant_buffer_index = -1;
    ms::expected_constant_buffer_space = 0;
    dt::track_descriptor_updates = false;
    st::track_push_descriptors = false;
    st::track_push_constants = false;
    HostTest::TearDown();
  }
  // Stays empty: the cases are about layouts, descriptors and constants, and none needs a replaced
  // shader. As a member it lives from the attach to the detach.
  ms::CustomShaders table_;
};

// What an input left behind, as a count the case bounds.
using Play = std::function<std::size_t(sim::Game&)>;

// The game's create, then the host's init of what it created, as the host would fire them.
std::size_t CreateAndInitLayout(sim::Game& game, std::uint32_t count, pipeline_layout_param* params) {
  device* dev = &game.device();
  // Dispatch takes the count and the array pointer by reference, so a callback can replace both.
  // Working on copies lets the init event below see what the create event left, as with a real
  // layout.
  std::uint32_t final_count = count;
  pipeline_layout_param* final_params = params;
  const bool widened = Host::Get().Dispatch<addon_event::create_pipeline_layout>(dev, final_count, final_params);
  Host::Get().Dispatch<addon_event::init_pipeline_layout>(
      dev, final_count, static_cast<const pipeline_layout_param*>(final_params), GAME_LAYOUT);
  std::size_t records = 0;
  // The callback runs only if the layout is stored, so records becomes 0 or 1. This must come
  // before the destroy event, which is there to take the record out again.
  pl::GetStore()->layouts->if_contains(GAME_LAYOUT.handle, [&](const auto&) { ++records; });
  Host::Get().Dispatch<addon_event::destroy_pipeline_layout>(dev, GAME_LAYOUT);
  // Ranges from 0 to 2: one for a stored record and one for a changed parameter list. A limit of 0
  // therefore demands that both handlers turned the input down.
  return records + (widened ? 1 : 0);
}

std::size_t ShadowEntries(sim::Game& game) {
  std::size_t entries = 0;
  // The extra one per heap makes a heap with an empty list count too: an input that only created
  // the heap's entry gives 1, not 0.
  for (const auto& [heap, list] : dt::GetDeviceShadow(&game.device())->heaps) entries += list.size() + 1;
  return entries;
}

// The cast is unchecked, so the caller must name the state type that belongs to the API the game
// was created with.
template <typename State>
State& CommandListState(sim::GameCommandList& list) {
  return *static_cast<State*>(st::GetCommandListState(list.api()));
}

TEST_F(BadInputTest, FaultyGameInputIsRefusedOrCappedWithinBounds) {
  struct Case {
    const char* name;
    device_api api;
    Play play;
    std::size_t left;                   // what the input may leave behind at most
    std::vector<std::string> messages;  // each logged once
  };
  const Case CASES[] = {
      {"a layout with a null parameter array behind a count",
       device_api::d3d12,
       [](sim::Game& game) { return CreateAndInitLayout(game, 3, nullptr); },
       0,
       {"mods::shader::OnCreatePipelineLayout(Ignoring parameters: no parameter array, count: 3)",
        "utils::pipeline_layout::OnInitPipelineLayout(Ignoring 0x0000000000004200: no parameter array, count: 3)"}},
      {"a layout of 2^31 parameters over an array of two",
       device_api::d3d12,
       [](sim::Game& game) {
         // Only two elements stand behind a count of 0x80000000, which is the 2147483648 in the
         // messages. A loop that trusted the count would leave the array at the third element.
         pipeline_layout_param params[2] = {};
         return CreateAndInitLayout(game, 0x80000000u, params);
       },
       0,
       {"mods::shader::OnCreatePipelineLayout(Ignoring parameters: too many parameters, count: 2147483648)",
        "utils::pipeline_layout::OnInitPipelineLayout(Ignoring 0x0000000000004200: too many parameters, count: "
        "2147483648)"}},
      {"a table of 2^31 ranges over none",
       device_api::vulkan,
       [](sim::Game& game) {
         pipeline_layout_param param = {};
         param.type = pipeline_layout_param_type::descriptor_table;
         // Here the layout's own count is a harmless 1, and the excessive count sits one level
         // down, in the table, over a null range pointer.
         param.descriptor_table = {0x80000000u, nullptr};
         return CreateAndInitLayout(game, 1, &param);
       },
       0,
       {"mods::shader::OnCreatePipelineLayout(Ignoring parameters: too many ranges, count: 1)"}},
      {"a descriptor update at array offset 2^26",
       device_api::vulkan,
       [](sim::Game& game) {
         const std::uint64_t sampler = 0x77;
         // One sampler at offset 2^26 = 67108864, far past the limit of 2097152 in the message. A
         // shadow that grew to fit it would hold over 67 million slots for a single descriptor.
         const descriptor_table_update update = {{0x100}, 0, 1u << 26, 1, descriptor_type::sampler, &sampler};
         sim::GameUpdateDescriptorTables(game.device(), 1, &update);
         return ShadowEntries(game);
       },
       0,
       {"utils::descriptor_table::OnUpdateDescriptorTables(Ignoring descriptors past the heap limit, end: 67112961, "
        "limit: 2097152)"}},
      {"a copy of zero descriptors from a table never written",
       device_api::vulkan,
       [](sim::Game& game) {
         // The last field is the count of zero. Neither the source nor the destination may gain a
         // heap entry from it, which the extra one per heap in ShadowEntries would reveal.
         const descriptor_table_copy copy = {{0x100}, 0, 0, {0x200}, 0, 0, 0};
         sim::GameCopyDescriptorTables(game.device(), 1, &copy);
         return ShadowEntries(game);
       },
       0,
       {}},
      {"20,000 distinct push-descriptor parameters",
       device_api::d3d12,
       [](sim::Game& game) {
         sim::GameCommandList list(game.device());
         const std::uint64_t sampler = 0x77;
         const descriptor_table_update update = {{0}, 0, 0, 1, descriptor_type::sampler, &sampler};
         // The same update is pushed each time and only the parameter index changes, so a tracker
         // that kept one entry per index would reach 20,000; the limit is MAX_LAYOUT_PARAMS.
         for (std::uint32_t param = 0; param < 20000; ++param) {
           list.PushDescriptors(shader_stage::all_graphics, GAME_LAYOUT, param, update);
         }
         return CommandListState<st::D3D12CommandListState>(list)
             .tracker.bind_points[st::GRAPHICS]
             .push_descriptor_updates.size();
       },
       st::MAX_LAYOUT_PARAMS,
       {}},
      {"push constants from value 20,000 on Direct3D 11",
       device_api::d3d11,
       [](sim::Game& game) {
         sim::GameCommandList list(game.device());
         const std::uint32_t values[4] = {1, 2, 3, 4};
         // Covers values 20000 to 20003. Storing them by position from zero would take 20004
         // values for the four that were pushed.
         list.PushConstants(shader_stage::pixel, GAME_LAYOUT, 0, 20000, 4, values);
         std::size_t kept = 0;
         for (const auto& pushed :
              CommandListState<st::D3D11CommandListState>(list).tracker.bind_points[st::GRAPHICS].push_constants) {
           // Sums the stored values over all entries, so padding in front of the four would be
           // counted as well; the limit of 0 means that nothing was kept.
           kept += pushed.values.size();
         }
         return kept;
       },
       0,
       {}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // Clears the lines of the previous case, so the exact counts below belong to this one.
    Host::Get().ClearLog();
    sim::Game game(c.api);
    EXPECT_LE(c.play(game), c.left);
    const std::vector<std::string> log = Host::Get().LogTexts();
    for (const std::string& message : c.messages) {
      std::size_t found = 0;
      // The comparison adds 0 or 1 and needs the whole line to match. A total of 0 means the input
      // was dropped silently, and 2 or more that it was reported repeatedly; other lines in the
      // log are allowed.
      for (const std::string& line : log) found += line == message;
      EXPECT_EQ(found, 1u) << message << "\n" << Host::Get().FormatLog();
    }
  }
}

}  // namespace
}  // namespace brelmo::test
