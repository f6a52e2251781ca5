// SPDX-License-Identifier: MIT
// DescriptorTableUtil: the table cache and the descriptor shadow, driven by a game that creates
// and destroys layouts and devices through the host; assertions read what the devices saw.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "tests/support/test_support.h"
#include "utils/descriptor_table/descriptor_table.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using reshade::addon_event;
using sim::Host;
namespace dt = utils::descriptor_table;

// Runs the descriptor table utility against simulated devices and checks its results through the
// calls each device logged. Start attaches the utility and then creates a game, whose layouts and
// devices reach the utility as host events; TearDown undoes this in reverse. The first tests ask
// for tables by layout and parameter and compare the shared cache with the allocate and free
// calls, also for two racing threads and for destroyed layouts and devices. The later ones send
// descriptor updates and copies and read back the per-device shadow, which needs tracking switched
// on before the attach and a device created after it.
class DescriptorTableTest : public HostTest {
 protected:
  // The order matters: the attach reads the tracking flag to decide which handlers to register,
  // and a device gets its shadow when it is created under an attached utility.
  void Start(bool track_updates = false) {
    dt::track_descriptor_updates = track_updates;
    dt::Use(os::PROCESS_ATTACH);
    game_ = std::make_unique<sim::Game>(device_api::vulkan);
  }
  // The game goes first, while the handlers are still registered to see its objects destroyed. The
  // flag is global, so it is put back for the next test.
  void TearDown() override {
    game_.reset();
    dt::Use(os::PROCESS_DETACH);
    dt::track_descriptor_updates = false;
    HostTest::TearDown();
  }

  // The tests need little more than a distinct handle from this. They also ask for tables at
  // parameters 1 to 3, which this one-parameter layout does not declare.
  pipeline_layout Layout(sim::Game& game) {
    pipeline_layout_param param{};
    param.type = pipeline_layout_param_type::push_constants;
    param.push_constants = constant_range{0, 0, 0, 4, shader_stage::all};
    return game.CreatePipelineLayout(1, &param);
  }

  // The cached tables of a layout, as every add-on sees them; empty when it has no node.
  static std::vector<std::uint64_t> CachedTables(pipeline_layout layout) {
    std::vector<std::uint64_t> tables;
    // The callback runs just when the layout has an entry, and it copies plain handles out, so the
    // result stays usable after the entry is erased. The position in the result is the parameter
    // index.
    dt::GetStore()->layout_tables->if_contains(layout.handle, [&](const auto& kv) {
      for (descriptor_table t : kv.second->tables) tables.push_back(t.handle);
    });
    return tables;
  }
  static std::size_t CallsStartingWith(const sim::Device& device, const std::string& prefix) {
    std::size_t n = 0;
    // rfind with position 0 matches at the start of the line alone, and the comparison adds 0 or
    // 1. A longer prefix such as "free_descriptor_tables(2, " also pins the arguments.
    for (const auto& line : device.Calls()) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  std::unique_ptr<sim::Game> game_;
};

TEST_F(DescriptorTableTest, AttachLogsOnceAndDeclaresTheRecordingHandlersOnlyOnRequest) {
  Start();
  // A second attach on top of the one in Start: the counts of 1 below show that it neither
  // registers the handlers again nor logs again.
  dt::Use(os::PROCESS_ATTACH);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::init_device), 1u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::destroy_pipeline_layout), 1u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::update_descriptor_tables), 0u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::copy_descriptor_tables), 0u);
  std::size_t attached = 0;
  for (const auto& line : Host::Get().LogTexts()) attached += line == "DescriptorTableUtil attached.";
  EXPECT_EQ(attached, 1u);
}

TEST_F(DescriptorTableTest, MissingArgumentsGiveFalseWithoutAllocating) {
  Start();
  const pipeline_layout layout = Layout(*game_);
  descriptor_table table{};
  struct Case {
    const char* name;
    bool device;
    std::uint64_t key;
    std::uint64_t allocation;
    bool out;
  };
  // Each row spoils exactly one argument and keeps the others valid, so a true result points at
  // the check for that argument.
  const Case cases[] = {
      {"no device", false, layout.handle, layout.handle, true},
      {"key 0", true, 0, layout.handle, true},
      {"allocation layout 0", true, layout.handle, 0, true},
      {"no out pointer", true, layout.handle, layout.handle, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(dt::GetOrAllocateDescriptorTable(c.device ? &game_->device() : nullptr, pipeline_layout{c.key},
                                                  pipeline_layout{c.allocation}, 0, c.out ? &table : nullptr));
  }
  // Counted over all four cases: the refusal has to come before the device is asked.
  EXPECT_EQ(CallsStartingWith(game_->device(), "allocate_descriptor_tables"), 0u);

  // The arguments are now all valid, so the false result can come only from the device's own
  // failure.
  game_->device().fail_allocate_descriptor_tables = true;
  EXPECT_FALSE(dt::GetOrAllocateDescriptorTable(&game_->device(), layout, layout, 0, &table));
  EXPECT_TRUE(CachedTables(layout).empty()) << "a failed allocation caches nothing";
}

TEST_F(DescriptorTableTest, ATableIsAllocatedOncePerLayoutAndParameter) {
  Start();
  const pipeline_layout key = Layout(*game_);
  const pipeline_layout other = Layout(*game_);
  descriptor_table t0{}, t1{}, t3{}, again{};
  ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&game_->device(), key, other, 0, &t0));
  ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&game_->device(), key, other, 1, &t1));
  // Parameter 2 is skipped on purpose: the list is indexed by parameter, so it grows to four
  // places and leaves a 0 in the third. The repeated request for 3 must be served from the cache,
  // which makes three allocations for four requests.
  ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&game_->device(), key, other, 3, &t3));
  ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&game_->device(), key, other, 3, &again));
  EXPECT_EQ(again, t3);
  EXPECT_EQ(CachedTables(key), (std::vector<std::uint64_t>{t0.handle, t1.handle, 0, t3.handle}));
  EXPECT_EQ(CallsStartingWith(game_->device(), "allocate_descriptor_tables"), 3u);
  // The allocation layout is the one handed to the device; the key only names the cache entry.
  EXPECT_EQ(
      CallsStartingWith(game_->device(), "allocate_descriptor_tables(1, " + sim::HandleText(other.handle) + ", 3)"),
      1u);
}

// A device that holds every allocation until two threads are inside it, so that both miss the
// cache and both allocate.
class RacingDevice : public sim::Device {
 public:
  RacingDevice() : sim::Device(device_api::vulkan) {}
  // The first caller sleeps until the second arrives and wakes it. A single caller would wait
  // forever, so this device suits only tests that allocate from two threads.
  bool allocate_descriptor_tables(std::uint32_t count, pipeline_layout layout, std::uint32_t param,
                                  descriptor_table* out) override {
    {
      // The lock covers the meeting point alone and is released before the base class allocates.
      std::unique_lock lock(mutex_);
      ++inside_;
      ready_.notify_all();
      // The predicate covers spurious wakeups and a notification sent before the wait began. The
      // count is not lowered again, so later calls pass straight through.
      ready_.wait(lock, [&] { return inside_ >= 2; });
    }
    return sim::Device::allocate_descriptor_tables(count, layout, param, out);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  int inside_ = 0;
};

TEST_F(DescriptorTableTest, TwoThreadsAskingAtOnceGetOneTableAndTheLoserFreesItsOwn) {
  Start();
  RacingDevice device;
  // An invented handle: no layout was created for it, as the cache needs just the number for its
  // key.
  const pipeline_layout layout{0x7700};
  // Each thread writes its own elements, and they are read after both joins, so they need no lock.
  descriptor_table results[2] = {};
  bool ok[2] = {};
  std::thread a([&] { ok[0] = dt::GetOrAllocateDescriptorTable(&device, layout, layout, 2, &results[0]); });
  std::thread b([&] { ok[1] = dt::GetOrAllocateDescriptorTable(&device, layout, layout, 2, &results[1]); });
  a.join();
  b.join();
  ASSERT_TRUE(ok[0] && ok[1]);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(CallsStartingWith(device, "allocate_descriptor_tables"), 2u);
  ASSERT_EQ(CallsStartingWith(device, "free_descriptor_tables"), 1u);
  std::string freed;
  for (const auto& line : device.Calls()) {
    if (line.rfind("free_descriptor_tables", 0) == 0) freed = line;
  }
  EXPECT_EQ(freed.find(sim::HandleText(results[0].handle)), std::string::npos) << "the kept table is never freed";
  EXPECT_EQ(CachedTables(layout), (std::vector<std::uint64_t>{0, 0, results[0].handle}));
  // No game owns this device, so the test raises the event itself. It must do so while the device
  // is alive, because the cached table is freed through it.
  Host::Get().Dispatch<addon_event::destroy_pipeline_layout>(static_cast<reshade::api::device*>(&device), layout);
}

TEST_F(DescriptorTableTest, DestroyingADeviceFreesOnlyItsOwnLayoutsTables) {
  Start();
  sim::Game other(device_api::vulkan);
  const pipeline_layout a1 = Layout(*game_);
  const pipeline_layout a2 = Layout(*game_);
  // Each simulated device numbers its handles from the same start; a real process never hands
  // out one layout handle twice.
  Layout(other);
  Layout(other);
  // Two handles of the other device are already spent, so this third one differs from a1 and a2,
  // the first two of theirs. Equal handles would share one cache entry.
  const pipeline_layout b1 = Layout(other);
  ASSERT_NE(b1, a1);
  ASSERT_NE(b1, a2);
  descriptor_table t{};
  // Using 0 and 2 leaves an empty place at 1, which the free call must leave out.
  for (std::uint32_t param : {0u, 2u})
    ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&game_->device(), a1, a1, param, &t));
  ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&game_->device(), a2, a2, 1, &t));
  descriptor_table kept{};
  ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&other.device(), b1, b1, 0, &kept));
  // Copied before the device is destroyed, since the cache entry is gone afterwards.
  const std::vector<std::uint64_t> a1_tables = CachedTables(a1);

  game_->DestroyDevice();
  EXPECT_TRUE(CachedTables(a1).empty());
  EXPECT_TRUE(CachedTables(a2).empty());
  EXPECT_EQ(CachedTables(b1), (std::vector<std::uint64_t>{kept.handle}));
  // Three tables in two layouts: a1's two go in one call, a2's single one in another.
  EXPECT_EQ(CallsStartingWith(game_->device(), "free_descriptor_tables"), 2u) << "one call per layout";
  EXPECT_EQ(CallsStartingWith(game_->device(), "free_descriptor_tables(2, " + sim::HandleText(a1_tables[0]) + ", " +
                                                   sim::HandleText(a1_tables[2]) + ")"),
            1u);
  EXPECT_EQ(CallsStartingWith(other.device(), "free_descriptor_tables"), 0u);
  EXPECT_EQ(game_->device().private_data().Count(), 0u) << "the shadow is gone too";
}

TEST_F(DescriptorTableTest, DestroyingALayoutFreesItsTablesInOneCall) {
  Start();
  const pipeline_layout empty = Layout(*game_);
  const pipeline_layout used = Layout(*game_);
  descriptor_table t{};
  ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&game_->device(), used, used, 0, &t));
  ASSERT_TRUE(dt::GetOrAllocateDescriptorTable(&game_->device(), used, used, 1, &t));
  // This layout never got a table, so destroying it must not reach the device with a free call.
  game_->DestroyPipelineLayout(empty);
  EXPECT_EQ(CallsStartingWith(game_->device(), "free_descriptor_tables"), 0u);
  game_->DestroyPipelineLayout(used);
  EXPECT_EQ(CallsStartingWith(game_->device(), "free_descriptor_tables(2, "), 1u);
  EXPECT_TRUE(CachedTables(used).empty());
  // A layout handle of 0 has no entry; the handler just has to get through the event.
  Host::Get().Dispatch<addon_event::destroy_pipeline_layout>(static_cast<device*>(&game_->device()), pipeline_layout{});
}

// ---------------------------------------------------------------------------------------------
// The descriptor shadow

struct ShadowEntry {
  std::uint32_t type;
  // For a buffer range these hold buffer, offset and size; for a view, its handle and two zeros.
  std::uint64_t w0, w1, w2;
  friend bool operator==(const ShadowEntry&, const ShadowEntry&) = default;
};

// Lets the device turn table, binding and index into a heap and an offset, then looks there in the
// shadow. A place the shadow does not reach gives type 0xffffffff, which tells it apart from one
// that was grown over and reads as zeros. The device must have a shadow, as the pointer is used
// unchecked.
ShadowEntry EntryAt(const sim::Device& device, descriptor_table table, std::uint32_t binding, std::uint32_t index) {
  const auto* shadow = dt::GetDeviceShadow(&device);
  descriptor_heap heap{};
  std::uint32_t offset = 0;
  device.get_descriptor_heap_offset(table, binding, index, &heap, &offset);
  auto it = shadow->heaps.find(heap.handle);
  if (it == shadow->heaps.end() || it->second.size() <= offset) return {0xffffffff, 0, 0, 0};
  const dt::DescriptorShadow& e = it->second[offset];
  return {static_cast<std::uint32_t>(e.type), e.words[0], e.words[1], e.words[2]};
}

TEST_F(DescriptorTableTest, WithoutTheOptionUpdatesAreNotRecorded) {
  Start(false);
  // The shadow exists even with tracking off; it merely stays empty.
  ASSERT_NE(dt::GetDeviceShadow(&game_->device()), nullptr);
  const resource_view view{0x42};
  const descriptor_table_update update{{0x100}, 0, 0, 1, descriptor_type::texture_shader_resource_view, &view};
  // False is not a failure here: the device still logs the game's call, as checked below.
  EXPECT_FALSE(sim::GameUpdateDescriptorTables(game_->device(), 1, &update));
  EXPECT_TRUE(dt::GetDeviceShadow(&game_->device())->heaps.empty());
  EXPECT_EQ(CallsStartingWith(game_->device(), "update_descriptor_tables(1"), 1u) << "the game's update happened";
}

TEST_F(DescriptorTableTest, UpdatesRecordEachDescriptorAndCopiesCarryThemOver) {
  Start(true);
  sim::Device& device = game_->device();
  const descriptor_table source{0x100};
  const descriptor_table dest{0x300};
  const buffer_range ranges[2] = {{{0xb1}, 16, 256}, {{0xb2}, 0, UINT64_MAX}};
  const resource_view views[1] = {{0x71}};
  const sampler samplers[1] = {{0x51}};
  const sampler_with_resource_view combined[1] = {{{0x52}, {0x72}}};
  // The numbers after the table are binding, first array index and count. The view is written at
  // index 3, so index 2 exists without having been written.
  const descriptor_table_update updates[] = {
      {source, 0, 0, 2, descriptor_type::constant_buffer, ranges},
      {source, 1, 3, 1, descriptor_type::texture_shader_resource_view, views},
      {source, 2, 0, 1, descriptor_type::sampler, samplers},
      {source, 3, 0, 1, descriptor_type::sampler_with_resource_view, combined},
  };
  EXPECT_FALSE(sim::GameUpdateDescriptorTables(device, 4, updates));

  struct Case {
    std::uint32_t binding, index;
    ShadowEntry expected;
  };
  // For the combined descriptor the shadow keeps the view 0x72 and drops the sampler 0x52.
  const Case cases[] = {
      {0, 0, {6, 0xb1, 16, 256}}, {0, 1, {6, 0xb2, 0, UINT64_MAX}},
      {1, 3, {2, 0x71, 0, 0}},    {1, 2, {0, 0, 0, 0}},  // grown over, never written
      {2, 0, {0, 0, 0, 0}},                              // a sampler keeps only its type
      {3, 0, {1, 0x72, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.binding << " " << c.index);
    EXPECT_EQ(EntryAt(device, source, c.binding, c.index), c.expected);
  }

  // The first copy takes two descriptors from binding 0, index 0 of the source to binding 5, index
  // 1 of the destination, so ranges[0] lands at index 1 and ranges[1] at index 2.
  const descriptor_table_copy copies[] = {
      {source, 0, 0, dest, 5, 1, 2}, {descriptor_table{0x900}, 0, 0, dest, 0, 0, 1},  // never recorded: skipped
  };
  EXPECT_FALSE(sim::GameCopyDescriptorTables(device, 2, copies));
  EXPECT_EQ(EntryAt(device, dest, 5, 1), (ShadowEntry{6, 0xb1, 16, 256}));
  EXPECT_EQ(EntryAt(device, dest, 5, 2), (ShadowEntry{6, 0xb2, 0, UINT64_MAX}));
  // Zeros and not 0xffffffff: recording binding 5 grew the heap past this place, and the skipped
  // copy left it untouched.
  EXPECT_EQ(EntryAt(device, dest, 0, 0), (ShadowEntry{0, 0, 0, 0}));
  EXPECT_EQ(CallsStartingWith(device, "copy_descriptor_tables(2)"), 1u) << "the game's copy happened";
}

TEST_F(DescriptorTableTest, DevicesCreatedBeforeTheAttachHaveNoShadow) {
  // Created before Start, so the utility does not see this device's creation.
  sim::Game early(device_api::vulkan);
  Start(true);
  EXPECT_EQ(dt::GetDeviceShadow(&early.device()), nullptr);
  const resource_view view{0x42};
  const descriptor_table_update update{{0x100}, 0, 0, 1, descriptor_type::texture_shader_resource_view, &view};
  // Tracking is on, so the recording handler runs for a device without a shadow: it must let the
  // update pass and not create a shadow late.
  EXPECT_FALSE(sim::GameUpdateDescriptorTables(early.device(), 1, &update));
  EXPECT_EQ(dt::GetDeviceShadow(&early.device()), nullptr);
}

}  // namespace
}  // namespace brelmo::test
