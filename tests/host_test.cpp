// SPDX-License-Identifier: MIT
// The simulated host answers as the host does: private data, configuration values, registration,
// and a loud stop at every slot it does not serve.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "addon/host.h"
#include "host/device.h"
#include "host/effect_runtime.h"
#include "host/host.h"
#include "platform/reshade/exports.h"
#include "support/dxil_fixture.h"
#include "tests/support/test_support.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using sim::Host;
using test::DxilFixture;
using test::MakeDxilFixture;

// All sixteen bytes differ, so a key whose bytes were swapped or dropped on the way to the host
// would not match the raw form used below.
constexpr guid KEY = {0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

TEST(HostPrivateData, KeysAreSixteenRawBytesAndZeroMeansNone) {
  sim::Device device(device_api::d3d12);
  api_object& object = device;
  // The typed helper passes the GUID's bytes in memory order: Data1 little-endian first.
  const std::uint8_t raw[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  // Differs from the raw key only in the last byte, 0xFE against 0xFF, so a comparison that stops
  // short of sixteen bytes would take the two for one.
  std::uint8_t other[16];
  std::memcpy(other, raw, sizeof(other));
  other[15] ^= 1;

  // A start value other than 0 proves that the get itself writes the 0, as the call returns
  // nothing that would tell an absent key from a present one.
  std::uint64_t value = 0xDEAD;
  object.get_private_data(raw, &value);
  EXPECT_EQ(value, 0u) << "a get of an absent key writes 0";

  object.set_private_value(KEY, 42);
  object.get_private_data(raw, &value);
  EXPECT_EQ(value, 42u);
  value = 0xDEAD;
  object.get_private_data(other, &value);
  EXPECT_EQ(value, 0u) << "one byte apart is another key";
  // Storing under the neighbouring key must leave 42 in place under KEY, which makes two entries.
  object.set_private_data(other, 7);
  EXPECT_EQ(object.get_private_value(KEY), 42u);
  EXPECT_EQ(device.private_data().Count(), 2u);

  // The count falls from 2 to 1 and the entry left is the neighbour's. A stored 0 and an absent
  // key therefore look the same to a reader, and the typed pointer getter gives null.
  object.set_private_value(KEY, 0);
  EXPECT_EQ(device.private_data().Count(), 1u) << "setting 0 erases the entry";
  EXPECT_EQ(object.get_private_pointer<int>(KEY), nullptr);
  int target = 0;
  object.set_private_pointer(KEY, &target);
  EXPECT_EQ(object.get_private_pointer<int>(KEY), &target);
}

// A device refuses, as its driver does, shader code it cannot take; the game's own bytes (no
// container format) pass.
TEST(HostDevice, PipelineCreationRefusesTheShaderCodeADriverRefuses) {
  // Copies the code out of the fixture, so the vector stays valid after a temporary fixture is
  // destroyed at the end of the expression.
  const auto bytes = [](const DxilFixture& f) { return std::vector<std::uint8_t>(f.code().begin(), f.code().end()); };
  const std::vector<std::uint8_t> dxil = bytes(MakeDxilFixture());
  // Only the five-word SPIR-V header: the magic number, version 1.6, generator 0, an id bound of 8
  // and the reserved 0. No instructions follow it.
  const std::uint32_t spirv_words[] = {0x07230203, 0x00010600, 0, 8, 0};
  std::vector<std::uint8_t> spirv(sizeof(spirv_words));
  std::memcpy(spirv.data(), spirv_words, sizeof(spirv_words));
  const std::vector<std::uint8_t> game = {'g', 'a', 'm', 'e', 1, 2, 3};
  struct Case {
    const char* name;
    device_api api;
    pipeline_subobject_type type;
    std::vector<std::uint8_t> code;
    // When set, this is the exact text expected after "failed: " in the device's call log.
    const char* refusal;  // null: created
  };
  // The rows pair the same code with different APIs and stages, so each refusal can be traced to
  // one cause. In the last row the program kind is 1, a vertex shader, which fits the stage; that
  // leaves the digest as the only reason to refuse.
  const Case CASES[] = {
      {"DXIL on Direct3D 12", device_api::d3d12, pipeline_subobject_type::pixel_shader, dxil, nullptr},
      {"the game's own bytes", device_api::d3d12, pipeline_subobject_type::pixel_shader, game, nullptr},
      {"a wrong digest", device_api::d3d12, pipeline_subobject_type::pixel_shader,
       bytes(MakeDxilFixture({.wrong_digest = true})), "the container digest is wrong"},
      {"no program part", device_api::d3d12, pipeline_subobject_type::pixel_shader,
       bytes(MakeDxilFixture({.omitted_part = "DXIL"})), "the container has no program"},
      {"a vertex shader as the pixel shader", device_api::d3d12, pipeline_subobject_type::pixel_shader,
       bytes(MakeDxilFixture({.kind = 1})), "the program is of another stage"},
      {"a cut container", device_api::d3d12, pipeline_subobject_type::pixel_shader,
       std::vector<std::uint8_t>(dxil.begin(), dxil.end() - 4), "not a well-formed DXBC container"},
      {"SPIR-V on Direct3D 12", device_api::d3d12, pipeline_subobject_type::pixel_shader, spirv,
       "SPIR-V, which this API cannot take"},
      {"SPIR-V on Vulkan", device_api::vulkan, pipeline_subobject_type::pixel_shader, spirv, nullptr},
      {"DXIL on Vulkan", device_api::vulkan, pipeline_subobject_type::pixel_shader, dxil,
       "a DXBC container, which this API cannot take"},
      {"DXIL on Direct3D 11", device_api::d3d11, pipeline_subobject_type::pixel_shader, dxil,
       "DXIL, which only Direct3D 12 takes"},
      {"a wrong digest in the vertex stage", device_api::d3d12, pipeline_subobject_type::vertex_shader,
       bytes(MakeDxilFixture({.kind = 1, .wrong_digest = true})), "the container digest is wrong"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // A new device for each row keeps its call log free of earlier rows, so the last entry belongs
    // to this creation.
    sim::Device device(c.api);
    // The description only points at the row's bytes, and the subobject only points at the
    // description; both must outlive the create call.
    shader_desc desc = {c.code.data(), c.code.size(), nullptr, 0, nullptr, nullptr};
    const pipeline_subobject subobject = {c.type, 1, &desc};
    pipeline out = {};
    // The return value and the handle must agree. The handle starts at 0, so one written in spite
    // of a refusal would show.
    EXPECT_EQ(device.create_pipeline({}, 1, &subobject, &out), c.refusal == nullptr);
    EXPECT_EQ(out.handle != 0, c.refusal == nullptr);
    // Reading the last entry of an empty log is undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(device.Calls().empty());
    const std::string last = device.Calls().back();
    if (c.refusal != nullptr) {
      // The logged arguments are the zero layout handle, printed with sixteen hex digits, and the
      // subobject count of 1. The reason follows them word for word.
      EXPECT_EQ(last, std::string("create_pipeline(0x0000000000000000, 1) failed: ") + c.refusal);
    } else {
      EXPECT_EQ(last.find("failed"), std::string::npos) << last;
    }
  }
}

TEST(HostUnservedSlots, ACallIntoAnUnservedSlotStopsTheProgramNamingIt) {
  // In this style the child process starts the test binary again and runs this test up to the
  // death statement, instead of going on from a bare fork, which is unreliable once other threads
  // exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // A regular expression searched for in the child's error output. Each dot matches any one
    // character, so the characters around the number need no escaping.
    const char* message;
    // Builds its own simulated objects, so they exist only in the child process that is expected
    // to die.
    std::function<void()> call;
  };
  const Case cases[] = {
      {"unserved slot device::check_capability .4.",
       [] {
         sim::Device device(device_api::vulkan);
         // The call goes through the API's interface, as an add-on's would. The type is written in
         // full because the local variable named device hides it.
         static_cast<reshade::api::device&>(device).check_capability(device_caps{});
       }},
      {"unserved slot command_list::barrier .4.",
       [] {
         sim::Device device(device_api::d3d12);
         sim::CommandList cmd(&device);
         static_cast<command_list&>(cmd).barrier(0, nullptr, nullptr, nullptr);
       }},
      {"unserved slot device::get_resource_desc .10.",
       [] {
         sim::Device device(device_api::d3d12);
         static_cast<reshade::api::device&>(device).get_resource_desc(resource{0x100});
       }},
      {"unserved slot effect_runtime::get_hwnd .4.",
       [] {
         sim::EffectRuntime runtime;
         static_cast<effect_runtime&>(runtime).get_hwnd();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Passes only if the call ends the process with a failure and the message matches; a call that
    // returns normally fails the row.
    EXPECT_DEATH(c.call(), c.message);
  }
}

// Adds nothing to HostTest; it only gives the configuration tests a suite name of their own.
class HostConfig : public HostTest {};

TEST_F(HostConfig, ValuesAreReadWithTheHostsSizes) {
  // What the file holds, the buffer offered (0 with a null buffer: a size query), and what comes
  // back: result, size and the buffer's bytes.
  constexpr std::size_t QUERY = SIZE_MAX;
  struct Case {
    const char* name;
    const char* stored;  // null: key absent
    std::size_t offered;
    bool result;
    std::size_t size;
    // An x marks a byte the host must not have touched.
    std::string bytes;  // the buffer afterwards, up to the offered length
  };
  // A read reports the smaller of text length + 1 and offered - 1. For "abc" that is 4 with 8 or 5
  // bytes offered, 3 with 4 and 2 with 3, where the text is cut to "ab". A size query instead
  // reports length + 2, here 5. Expected bytes carry an explicit length because a plain literal
  // would end at its first NUL.
  const Case cases[] = {
      {"absent", nullptr, QUERY, false, 0, ""},
      {"absent with a buffer", nullptr, 8, false, 0, std::string(8, 'x')},
      {"empty reads as absent", "", 8, false, 0, std::string(8, 'x')},
      {"size query: length + 2 for one element", "abc", QUERY, true, 5, ""},
      {"room for all: the element and its NUL", "abc", 8, true, 4, std::string("abc\0\0xxx", 8)},
      {"room for the text and one NUL", "abc", 5, true, 4, std::string("abc\0\0", 5)},
      {"one short: the text, terminated", "abc", 4, true, 3, std::string("abc\0", 4)},
      {"truncated silently", "abc", 3, true, 2, std::string("ab\0", 3)},
      {"nothing offered", "abc", 0, true, 0, ""},
      {"two elements joined with NULs", "a,b", QUERY, true, 5, ""},
      {"two elements read", "a,b", 8, true, 4, std::string("a\0b\0\0xxx", 8)},
      {"a doubled comma is a literal comma", "a,,b", 8, true, 4, std::string("a,b\0\0xxx", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one key, so without this the absent rows would find the value of the row
    // before.
    Host::Get().config().Clear();
    if (c.stored != nullptr) Host::Get().config().Set("section", "Key", c.stored);
    std::string buffer(c.offered == QUERY ? 0 : c.offered, 'x');
    // For a size query 99 is a start value that no row expects, so an absent key must be seen to
    // write 0.
    std::size_t size = c.offered == QUERY ? 99 : c.offered;
    const bool result =
        host::GetConfigValue(nullptr, "section", "Key", c.offered == QUERY ? nullptr : buffer.data(), &size);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(size, c.size);
    // Compares the whole buffer, so a write past the terminating NULs fails as well as wrong text.
    EXPECT_EQ(buffer, c.bytes);
  }
  // With neither a buffer nor a size the result alone answers whether the key has a value.
  Host::Get().config().Set("section", "Key", "abc");
  EXPECT_TRUE(host::GetConfigValue(nullptr, "section", "Key", nullptr, nullptr)) << "no size: whether it has a value";
  EXPECT_FALSE(host::GetConfigValue(nullptr, "section", "Other", nullptr, nullptr));
}

TEST_F(HostConfig, SettingStoresOneElementAndNullRemovesTheKey) {
  struct Case {
    const char* name;
    // The text handed to the host as a single element, before any comma is doubled.
    const char* value;  // null: remove
    bool present;
    const char* on_disk;
  };
  const Case cases[] = {
      {"plain text", "1.5", true, "1.5"},
      {"a comma inside the element is doubled", "x,y", true, "x,,y"},
      {"empty text is an empty list", "", true, ""},
      {"null removes the key", nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::Get().config().Clear();
    // An old value is there first, so the rows show replacement and removal rather than a write
    // into an empty section.
    Host::Get().config().Set("section", "Key", "old");
    host::SetConfigValue(nullptr, "section", "Key", c.value);
    const auto stored = Host::Get().config().Get("section", "Key");
    // Stops the row before an empty optional is read. For the null row the stored text is not
    // compared, only that the key is gone. Empty text keeps the key, although a later read treats
    // it as absent.
    ASSERT_EQ(stored.has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(*stored, c.on_disk);
    }
  }
}

TEST_F(HostConfig, TextIsReadWholeWithItsElementsJoinedByCommas) {
  struct Case {
    const char* stored;
    bool found;
    std::string text;
  };
  // "a,b" is two elements and "a,,b" is one element holding a comma, yet both come back as "a,b":
  // the joined text no longer tells them apart. An empty value is not found and leaves the
  // caller's string alone.
  const Case cases[] = {
      {"x", true, "x"}, {"abc", true, "abc"}, {"a,b", true, "a,b"}, {"a,,b", true, "a,b"}, {"", false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Host::Get().config().Set("section", "Key", c.stored);
    std::string text = "unchanged";
    EXPECT_EQ(host::GetConfigText(nullptr, "section", "Key", &text), c.found);
    EXPECT_EQ(text, c.text);
  }
  // At 300 characters the text would be cut by a 256-byte buffer, and a buffer one byte short
  // would lose the final q.
  const std::string long_text(300, 'q');
  host::SetConfigValue(nullptr, "section", "Long", long_text.c_str());
  std::string text;
  ASSERT_TRUE(host::GetConfigText(nullptr, "section", "Long", &text));
  EXPECT_EQ(text, long_text) << "the last character too";
}

// A host whose size query answers absurd sizes: the value is not read, the caller keeps what it
// had, and nothing is sized from the answer.
TEST_F(HostConfig, AnAbsurdSizeAnswerReadsNothing) {
  struct Case {
    const char* name;
    std::size_t answer;
  };
  // Each answer breaks a different careless calculation: SIZE_MAX + 1 wraps to 0, SIZE_MAX - 1
  // grows to SIZE_MAX without wrapping, a terabyte is a valid number but no sensible allocation,
  // and the last tests the comparison with the bound itself.
  constexpr Case CASES[] = {
      {"the largest size", SIZE_MAX},
      {"one less, whose size + 1 is the largest", SIZE_MAX - 1},
      {"a terabyte", std::size_t{1} << 40},
      {"one past the bound", host::MAX_CONFIG_VALUE_BYTES + 1},
  };
  // The stored value is short and valid, so only the size answer can make the reads below fail.
  Host::Get().config().Set("section", "Key", "1.5");
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().answered_value_size = c.answer;
    std::string text = "unchanged";
    EXPECT_FALSE(host::GetConfigText(nullptr, "section", "Key", &text));
    EXPECT_EQ(text, "unchanged");
  }
  // At the bound the value is read as it is.
  Host::Get().answered_value_size = host::MAX_CONFIG_VALUE_BYTES;
  // The answer is far larger than the three characters stored, so the result must take its length
  // from the read and not from the query, or it would carry padding.
  std::string text;
  ASSERT_TRUE(host::GetConfigText(nullptr, "section", "Key", &text));
  EXPECT_EQ(text, "1.5");
}

// Dispatching threads that meet changers of the event's list step back and wait: every wait ends
// once the change is done, however the threads interleave (a missed wake-up leaves a thread
// waiting for good, and the watchdog stops the program).
void CountCall(reshade::api::effect_runtime*) {}
TEST(HostEvents, EveryDispatchThatMeetsAChangeGoesOnOnceTheChangeIsDone) {
  struct Case {
    const char* name;
    int dispatchers;
    int changers;
  };
  constexpr Case CASES[] = {
      {"one dispatcher, one changer", 1, 1},
      {"four dispatchers, one changer", 4, 1},
      {"four dispatchers, two changers", 4, 2},
  };
  // Each dispatcher sends 2000 events, and each changer makes 200 pairs of registering and
  // unregistering.
  constexpr int ROUNDS = 2000;
  using reshade::addon_event;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // This test has no fixture, so it resets the host itself. The threads of the row before have
    // been joined by then, so nothing else is using the host.
    Host::Get().Reset();
    // Raised by each thread as its last act and polled by the main thread, hence atomic.
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int d = 0; d < c.dispatchers; ++d) {
      threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i) Host::Get().Dispatch<addon_event::reshade_present>(nullptr);
        ++finished;
      });
    }
    for (int k = 0; k < c.changers; ++k) {
      threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS / 10; ++i) {
          // Two changers register the same function, and unregistering removes every copy. One may
          // thus take away the other's entry, whose own unregistering then finds nothing and must
          // still return normally.
          Host::Get().RegisterEvent(addon_event::reshade_present, reinterpret_cast<void*>(&CountCall));
          Host::Get().UnregisterEvent(addon_event::reshade_present, reinterpret_cast<void*>(&CountCall));
        }
        ++finished;
      });
    }
    const int all = c.dispatchers + c.changers;
    for (int waited = 0; finished.load() < all; ++waited) {
      // The loop sleeps 10 ms a turn, so 12000 turns make at least 120 seconds.
      if (waited == 120 * 100) {
        ADD_FAILURE() << "a thread still waits after two minutes";
        // A stuck thread cannot be joined, and destroying a joinable std::thread would terminate
        // the program anyway, so the test ends here once the failure is recorded.
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::thread& t : threads) t.join();
    // Each changer ends by unregistering, so the last change of all is a removal of every copy and
    // the list must be empty.
    EXPECT_EQ(Host::Get().CallbackCount(addon_event::reshade_present), 0u);
  }
}

class HostRegistration : public HostTest {};

TEST_F(HostRegistration, AddOnsOfAnotherMajorOrANewerVersionAndSecondRegistrationsAreRefused) {
  struct Case {
    const char* name;
    std::uint32_t api_version;
    bool accepted;
  };
  // Zero is lower than the host's 18 and still refused, so not being newer is not enough to be
  // accepted.
  const Case cases[] = {
      {"the host's version", 18, true},   {"an older minor", 17, true},    {"zero", 0, false},
      {"newer than the host", 19, false}, {"another major", 10018, false},
  };
  // A made-up address that serves only to identify the module; nothing is loaded there.
  auto* module = reinterpret_cast<sim::ModuleHandle>(std::uintptr_t{0x10000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Host::Get().RegisterAddon(module, c.api_version), c.accepted);
    if (c.accepted) {
      EXPECT_FALSE(Host::Get().RegisterAddon(module, c.api_version)) << "a module registers once";
      EXPECT_EQ(Host::Get().AddonApiVersion(module), c.api_version);
    }
    // The rows reuse one handle. Without this, version 17 would be refused as a second
    // registration after 18 was accepted.
    Host::Get().UnregisterAddon(module);
  }
}

// A global, because the callbacks are plain function pointers and cannot carry state. It is set to
// 0 just before the dispatch that is counted.
int counted_calls = 0;
void CountingCallback(effect_runtime*) { ++counted_calls; }
void OtherCallback(effect_runtime*) {}

TEST_F(HostRegistration, DuplicatesRunTwiceAndUnregisteringRemovesEveryCopy) {
  // Checked at compile time: a change of the exported signature breaks the build instead of a
  // call.
  static_assert(std::is_same_v<reshade::exports::RegisterOverlay, void (*)(const char*, void (*)(effect_runtime*))>,
                "the host's overlay registration returns nothing");
  Host& host = Host::Get();
  // The other callback sits between the two copies, so a removal that stops at the first match
  // leaves two entries, and one that removes too much loses the middle one.
  host.RegisterEvent(reshade::addon_event::reshade_present, reinterpret_cast<void*>(&CountingCallback));
  host.RegisterEvent(reshade::addon_event::reshade_present, reinterpret_cast<void*>(&OtherCallback));
  host.RegisterEvent(reshade::addon_event::reshade_present, reinterpret_cast<void*>(&CountingCallback));
  counted_calls = 0;
  // The null runtime is harmless because neither callback reads its argument.
  host.Dispatch<reshade::addon_event::reshade_present>(static_cast<effect_runtime*>(nullptr));
  EXPECT_EQ(counted_calls, 2);
  host.UnregisterEvent(reshade::addon_event::reshade_present, reinterpret_cast<void*>(&CountingCallback));
  ASSERT_EQ(host.CallbackCount(reshade::addon_event::reshade_present), 1u);
  EXPECT_EQ(host.Callbacks(reshade::addon_event::reshade_present)[0], reinterpret_cast<void*>(&OtherCallback));

  host.RegisterEvent(reshade::addon_event::max, reinterpret_cast<void*>(&CountingCallback));
  EXPECT_EQ(host.CallbackCount(reshade::addon_event::max), 0u) << "event numbers stop at 100";

  // All three overlays share one callback, so the title must count too when one is removed:
  // unregistering "Page" takes both copies, from 3 entries down to 1, and spares the untitled
  // entry.
  host::RegisterOverlay("Page", &CountingCallback);
  host::RegisterOverlay("Page", &CountingCallback);
  host::RegisterOverlay(nullptr, &CountingCallback);
  ASSERT_EQ(host.Overlays().size(), 3u);
  EXPECT_TRUE(host.Overlays()[2].settings_section) << "a null title is the add-on's settings section";
  host::UnregisterOverlay("Page", &CountingCallback);
  ASSERT_EQ(host.Overlays().size(), 1u);
  EXPECT_TRUE(host.Overlays()[0].settings_section);
}

}  // namespace
}  // namespace brelmo::test
