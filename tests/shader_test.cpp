// SPDX-License-Identifier: MIT
// utils::shader driven through the simulated host: replacement code registered per device, the
// compile-time swap, runtime replacement pipelines and their binds, between one or two add-ons.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/recording.h"
#include "tests/support/test_support.h"
#include "utils/common/log.h"
#include "utils/shader/shader.h"

namespace brelmo::test {
namespace {

namespace shader = utils::shader;
namespace pipeline = utils::pipeline;
using reshade::addon_event;
using reshade::api::device_api;
using reshade::api::pipeline_stage;
using reshade::api::pipeline_subobject;
using reshade::api::pipeline_subobject_type;
using reshade::api::shader_desc;
using sim::Host;

using Bytes = std::vector<std::uint8_t>;

// The length comes from strlen, so the terminating zero stays out of the bytes: "replacement
// program one" becomes 23 bytes, and 23 is the size the swap's log line reports for it.
Bytes Code(const char* text) { return Bytes(text, text + std::strlen(text)); }

// These constants live for the whole process and are not modified, so their data() addresses serve
// as identities. Tests compare the pointer a pipeline was created with against them to tell the
// game's own buffer from a copy.
const Bytes GAME_VS = Code("game vertex shader");
const Bytes GAME_PS = Code("game pixel shader");
const Bytes GAME_PS_OTHER = Code("game pixel shader without replacement");
const Bytes GAME_CS = Code("game compute shader");
const Bytes REPLACEMENT_1 = Code("replacement program one");
const Bytes REPLACEMENT_2 = Code("replacement program number two");
const Bytes REPLACEMENT_3 = Code("replacement three");

// Uses the same CRC-32 function as the add-on code, so the tests prove which bytes get hashed and
// under which key, not that the CRC itself is right.
std::uint32_t Crc(const Bytes& code) { return utils::ComputeCrc32(code.data(), code.size()); }
// Tests pass only the namespace-level constants here, so the bytes behind a registered span
// outlast the add-on, the device and the fixture.
shader::CodeSpan Span(const Bytes& code) { return shader::CodeSpan(code.data(), code.size()); }

std::string Hex8(std::uint32_t crc) { return utils::log::Hash(crc); }
// Gives the address in decimal, the way the device lines in the log print it. The log line of the
// compile-time swap prints its address through a stream instead, so that test builds its text
// separately.
std::string Address(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }

// A pipeline description of shader subobjects, each with its own description record.
struct Description {
  // The subobjects point into this vector, so it must not grow or be replaced once they exist.
  // Copying a Description would leave the copy's subobjects pointing at the original's records.
  std::vector<shader_desc> descs;
  std::vector<pipeline_subobject> subobjects;

  // Takes the code by pointer and stores only address and size, so the Bytes have to outlive the
  // pipeline creation. The entry point is left null; an entry point seen later was therefore put
  // there by a replacement.
  Description(std::initializer_list<std::pair<pipeline_subobject_type, const Bytes*>> shaders) {
    descs.reserve(shaders.size());
    for (const auto& [type, code] : shaders)
      descs.push_back(shader_desc{code->data(), code->size(), nullptr, 0, nullptr, nullptr});
    // Runs after the first loop because it takes addresses of elements in descs, which another
    // push_back could move. The type is read from the same position of the initializer list, as
    // shader_desc has no place for it.
    for (std::size_t i = 0; i < descs.size(); ++i) subobjects.push_back({std::data(shaders)[i].first, 1, &descs[i]});
  }
};

// What a create_pipeline or init_pipeline call carried for one shader subobject.
struct SeenShader {
  // Kept for identity checks against a known buffer. Contents are compared through the bytes
  // member, which was copied during the call and so needs nothing from this address afterwards.
  const void* code;
  Bytes bytes;
  // Empty when the description had a null entry point, which stays distinct from an entry point
  // that is an empty string.
  std::optional<std::string> entry_point;
};
// Treats each subobject's data as one shader_desc without looking at its type or count, so it is
// only fit for descriptions made purely of single shader subobjects. A null code pointer with size
// 0 gives empty bytes.
std::vector<SeenShader> Snapshot(std::uint32_t count, const pipeline_subobject* subobjects) {
  std::vector<SeenShader> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto* desc = static_cast<const shader_desc*>(subobjects[i].data);
    const auto* bytes = static_cast<const std::uint8_t*>(desc->code);
    seen.push_back({desc->code, Bytes(bytes, bytes + desc->code_size),
                    desc->entry_point ? std::optional<std::string>(desc->entry_point) : std::nullopt});
  }
  return seen;
}

// Holds what the latest init_pipeline call carried and is overwritten by the next one. The fixture
// does not clear it, so a test has to create a pipeline of its own before reading it.
std::vector<SeenShader> seen_at_init;
// Registered through a cast to void*, so the compiler cannot check this signature against the
// event. It has to keep exactly the parameters of init_pipeline.
void CaptureInitPipeline(reshade::api::device*, reshade::api::pipeline_layout, std::uint32_t count,
                         const pipeline_subobject* subobjects, reshade::api::pipeline) {
  seen_at_init = Snapshot(count, subobjects);
}

// The pipeline's shared record as readers see it (destroyed records count as absent).
std::optional<pipeline::PipelineDetails> Record(reshade::api::pipeline p) {
  // Stays empty unless ReadPipeline runs the callback, which is how a test sees that a pipeline
  // has no record. The result is a snapshot: after a bind or another event it has to be taken
  // again.
  std::optional<pipeline::PipelineDetails> copy;
  pipeline::ReadPipeline(p.handle, [&](const pipeline::PipelineDetails& r) {
    // The fields are copied one by one inside the callback so that nothing in the result refers to
    // the shared record afterwards. A field added to the record has to be added here too, or tests
    // will see its default value.
    copy.emplace();
    copy->pipeline = r.pipeline;
    copy->layout = r.layout;
    copy->kind = r.kind;
    copy->shader_hashes = r.shader_hashes;
    copy->replaced_at_create = r.replaced_at_create;
    const auto& from = r.shader_details;
    // The view binding locations are held through a pointer, so their contents are copied between
    // the two objects rather than the pointer. The clone list is likewise refilled element by
    // element.
    auto& to = copy->shader_details;
    to.replacement_pipeline = from.replacement_pipeline;
    to.replaced_stages = from.replaced_stages;
    to.built = from.built;
    to.injection_layout = from.injection_layout;
    to.injection_layout_alt = from.injection_layout_alt;
    to.injection_index = from.injection_index;
    to.cbv_index = from.cbv_index;
    to.injection_offset = from.injection_offset;
    to.injection_push_stages = from.injection_push_stages;
    *to.view_binding_locations = *from.view_binding_locations;
    to.subobject_clone.assign(from.subobject_clone.begin(), from.subobject_clone.end());
  });
  return copy;
}

// The game's vertex and pixel shaders in one pipeline and an unlisted pixel shader in another,
// with the first one's record.
struct ReplacedAndPlain {
  reshade::api::pipeline replaced;
  reshade::api::pipeline plain;
  std::optional<pipeline::PipelineDetails> record;  // the replaced pipeline's
};
// Creates the listed pipeline before the plain one and reads the record last. The descriptions are
// locals and end with this call, while the handles and the copied record remain usable. Callers
// register replacements for the vertex shader only, so the second pipeline has nothing to replace.
ReplacedAndPlain CreateReplacedAndPlain(sim::Game& game) {
  Description replaced_desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                            {pipeline_subobject_type::pixel_shader, &GAME_PS}};
  Description plain_desc{{pipeline_subobject_type::pixel_shader, &GAME_PS_OTHER}};
  ReplacedAndPlain pipelines;
  pipelines.replaced = game.CreatePipeline({}, replaced_desc.subobjects);
  pipelines.plain = game.CreatePipeline({}, plain_desc.subobjects);
  pipelines.record = Record(pipelines.replaced);
  return pipelines;
}

// Returns copies in log order, so lines[0] was written before lines[1], and a later ClearLog does
// not affect them. An empty result means no line contained the text.
std::vector<sim::LogEntry> LinesContaining(const std::string& part) {
  std::vector<sim::LogEntry> lines;
  for (const auto& e : Host::Get().LogEntries()) {
    if (e.text.find(part) != std::string::npos) lines.push_back(e);
  }
  return lines;
}

std::size_t CallsStartingWith(const std::vector<std::string>& calls, const std::string& prefix) {
  std::size_t n = 0;
  // rfind with position 0 can only match at the start, and the comparison adds 0 or 1. Callers
  // include the opening bracket in the prefix, so "create_pipeline(" does not count a call such as
  // "create_pipeline_layout(".
  for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
  return n;
}

// The stage mask is written in decimal, matching the recorded call: 0x88 gives "bind_pipeline(136,
// " followed by the handle.
std::string BindText(std::uint32_t stages, reshade::api::pipeline p) {
  return "bind_pipeline(" + std::to_string(stages) + ", " + sim::HandleText(p.handle) + ")";
}

// Raises the event of a game bind without recording a call on the list. Whatever the list's
// Calls() shows afterwards was therefore bound by an add-on, and an empty list means the game's
// bind was left alone. The cast permits combined masks such as 0x88.
void Bind(reshade::api::command_list* cmd_list, std::uint32_t stages, reshade::api::pipeline p) {
  Host::Get().Dispatch<addon_event::bind_pipeline>(cmd_list, static_cast<pipeline_stage>(stages), p);
}

// Store bytes and PipelineUtil's cloning flags never go back for a process; tests that share one
// process put the values of a fresh process back.
void RestoreFreshProcessState() {
  // The settings exist twice: as this module's own lists and options, and as flags in the shared
  // store that other modules see. Both sides are reset, since a flag left in either could change
  // the next attach.
  shader::compile_time_replacements.clear();
  shader::runtime_replacements.clear();
  shader::compile_time_replacements_by_api.clear();
  shader::runtime_replacements_by_api.clear();
  shader::use_compile_time = true;
  shader::bind_time_replacement = true;
  shader::suspend_replacement = false;
  shader::clone_pipelines = false;
  shader::track_pipelines_by_shader = false;
  // The registry has to be open before GetStore can find a store that an earlier test or another
  // module made. If there is still none, there is nothing shared to put back and the block is
  // skipped.
  shader::detail::registry.OpenRegistry();
  if (shader::Store* store = shader::GetStore()) {
    store->use_compile_time = 1;
    store->bind_time_replacement = 1;
    store->suspend_replacement = 0;
    store->clone_pipelines = 0;
    store->track_pipelines_by_shader = 0;
  }
  pipeline::detail::options.clone_subobjects = false;
  pipeline::detail::options.retain_destroyed_clones = false;
  // PipelineUtil keeps its own registry and store, so its cloning flags need the same two-sided
  // reset. Attaching with suspended replacement turns both flags on, and without this the next
  // test would see clones it did not ask for.
  pipeline::detail::registry.OpenRegistry();
  if (pipeline::PipelineStore* store = pipeline::GetStore()) {
    store->clone_subobjects = false;
    store->retain_destroyed_clones = false;
  }
}

// Runs utils::shader inside the test program itself, which acts as the single add-on. Tests fill
// the lists and options first, then call Attach, and then create a game.
class ShaderTest : public HostTest {
 protected:
  // The base fixture is prepared first, then the process-wide state is reset. A test therefore
  // starts from default options even if the one before it stopped at a failed assertion.
  void SetUp() override {
    HostTest::SetUp();
    RestoreFreshProcessState();
  }
  // Detaches before the state is reset, and leaves the base fixture for last because the earlier
  // steps still use the host and the stores. This also runs for tests that never attached or have
  // already detached, so a detach has to be harmless then.
  void TearDown() override {
    shader::Use(os::PROCESS_DETACH);
    RestoreFreshProcessState();
    HostTest::TearDown();
  }
  // Options must be set before this call because attaching reads them: with bind_time_replacement
  // off, for example, no replacer is installed. The replacement lists are read later, when a
  // device is initialised, so they only need to be filled before the game is created.
  void Attach() {
    shader::Use(os::PROCESS_ATTACH);
    Host::Get().RegisterEvent(addon_event::init_pipeline, reinterpret_cast<void*>(&CaptureInitPipeline));
  }
};

// ---------------------------------------------------------------------------------------------
// The key of the shared maps.

TEST(ReplacementKey, HashIsFnv1aOfTheDevicePointerMixedWithTheCrc) {
  struct Case {
    std::uintptr_t device;
    std::uint32_t crc32;
    std::uint64_t hash;  // computed independently of this code base
  };
  // The cases cover a null device with CRC 0, a wide pointer value, the highest CRC and a small
  // value for both. The expected numbers are fixed, so a change in byte order or mixing shows up
  // even if the function stays consistent with itself.
  constexpr Case CASES[] = {
      {0x0, 0x00000000, 0x356fdac34d01580dull},
      {0x123456789abc, 0x8f5737b5, 0x6c70293bd0efb081ull},
      {0x7fff00001000, 0xffffffff, 0x8540bdadc1ca903aull},
      {0x1000, 0x00000001, 0x20c8caed785de6f1ull},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.device);
    // The device value is just a number turned into a pointer. Hashing must use the pointer's bits
    // and not read through it, or this test would crash.
    const shader::ReplacementKey key{reinterpret_cast<reshade::api::device*>(c.device), c.crc32};
    EXPECT_EQ(shader::HashReplacementKey(key), c.hash);
    // The map's hasher returns size_t, so the expected value is cast: it is the full hash where
    // size_t has 64 bits and its low half where it has 32.
    EXPECT_EQ(shader::ReplacementKeyHash{}(key), static_cast<std::size_t>(c.hash));
  }
}

TEST(ReplacementKey, EqualityIgnoresThePadding) {
  auto* device = reinterpret_cast<reshade::api::device*>(std::uintptr_t{0x4000});
  // A hash map needs equal keys to have equal hashes. Since two keys differing only in the padding
  // compare equal, the padding must stay out of the hash as well.
  EXPECT_EQ((shader::ReplacementKey{device, 7, 0}), (shader::ReplacementKey{device, 7, 0xdeadbeef}));
  EXPECT_FALSE((shader::ReplacementKey{device, 7}) == (shader::ReplacementKey{device, 8}));
  EXPECT_FALSE((shader::ReplacementKey{device, 7}) == (shader::ReplacementKey{nullptr, 7}));
}

// ---------------------------------------------------------------------------------------------
// Registration per device.

struct ApiCase {
  device_api api;
  const char* name;
};
// The last entry is no enumerator of device_api. It checks that such a device is logged as
// "unknown" and still gets the general lists.
constexpr ApiCase API_CASES[] = {
    {device_api::d3d9, "d3d9"},
    {device_api::d3d10, "d3d10"},
    {device_api::d3d11, "d3d11"},
    {device_api::d3d12, "d3d12"},
    {device_api::opengl, "opengl"},
    {device_api::vulkan, "vulkan"},
    {static_cast<device_api>(0x1234), "unknown"},
};

TEST_F(ShaderTest, InitDeviceRegistersGeneralListsAndOnlyTheDevicesApiEntries) {
  // A is listed both generally and for Direct3D 12, C only generally and D only for Vulkan. A
  // Direct3D 12 device thus overwrites A, a Vulkan device gains D, and the other APIs end up with
  // A and C alone.
  const std::uint32_t A = Crc(GAME_PS), C = Crc(GAME_VS), D = Crc(GAME_CS);
  shader::compile_time_replacements[A] = Span(REPLACEMENT_1);
  shader::runtime_replacements[C] = Span(REPLACEMENT_1);
  shader::compile_time_replacements_by_api[static_cast<std::uint32_t>(device_api::d3d12)][A] = Span(REPLACEMENT_2);
  shader::runtime_replacements_by_api[static_cast<std::uint32_t>(device_api::vulkan)][D] = Span(REPLACEMENT_3);
  Attach();
  for (const ApiCase& c : API_CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().ClearLog();
    sim::Game game(c.api);
    reshade::api::device* device = &game.device();

    // The order matters: the general lists are registered before the API's own list, so the API
    // entry wins by overwriting. Direct3D 12 and Vulkan log four lines, the other APIs three.
    std::vector<std::pair<int, std::string>> expected = {
        {4, "utils::shader::OnInitDevice(Hooking device: " + Address(device) + ", api: " + c.name + ")"},
        {4, "utils::shader::OnInitDevice(Registered compile-time replacement: " + Hex8(A) + ")"},
        {4, "utils::shader::OnInitDevice(Registered runtime replacement: " + Hex8(C) + ")"},
    };
    if (c.api == device_api::d3d12) {
      expected.push_back(
          {2, "utils::shader::OnInitDevice(Overwriting API-based compile-time replacement: " + Hex8(A) + ")"});
    }
    if (c.api == device_api::vulkan) {
      expected.push_back({4, "utils::shader::OnInitDevice(Registered API-based runtime replacement: " + Hex8(D) + ")"});
    }
    std::vector<std::pair<int, std::string>> logged;
    for (const auto& e : LinesContaining("utils::shader::OnInitDevice(")) logged.push_back({e.level, e.text});
    EXPECT_EQ(logged, expected);

    shader::CodeSpan code;
    // Direct3D 12 has to return REPLACEMENT_2 here although REPLACEMENT_1 was registered first
    // under the same key. The pointer check below then shows that the bytes were copied.
    ASSERT_TRUE(shader::FindCompileTimeReplacement(device, A, &code));
    const Bytes& wanted = c.api == device_api::d3d12 ? REPLACEMENT_2 : REPLACEMENT_1;
    EXPECT_EQ(Bytes(code.begin(), code.end()), wanted);
    EXPECT_NE(code.data(), wanted.data()) << "the map holds the pool's copy, not the module's bytes";
    EXPECT_TRUE(shader::FindRuntimeReplacement(device, C, &code));
    EXPECT_EQ(shader::FindRuntimeReplacement(device, D, &code), c.api == device_api::vulkan);
    EXPECT_FALSE(shader::FindCompileTimeReplacement(device, C, &code))
        << "runtime code stays out of the compile-time map";
  }
  // Devices of other APIs only read the lists: init_device runs on several game threads at once.
  EXPECT_EQ(shader::compile_time_replacements_by_api.size(), 1u);
  // Looking up an API with operator[] would insert an empty list and raise the size. A size of 1
  // after devices of seven APIs shows that registration merely searches, which concurrent device
  // creation depends on.
  EXPECT_EQ(shader::runtime_replacements_by_api.size(), 1u);
}

TEST_F(ShaderTest, DestroyDeviceErasesOnlyThatDevicesKeys) {
  const std::uint32_t A = Crc(GAME_PS), C = Crc(GAME_VS);
  shader::compile_time_replacements[A] = Span(REPLACEMENT_1);
  shader::runtime_replacements[C] = Span(REPLACEMENT_2);
  // Set before Attach so that the shared store fills pipelines_by_shader. Both devices then create
  // a pipeline with the same shader, which gives two keys that differ in the device alone.
  shader::track_pipelines_by_shader = true;
  Attach();
  sim::Game first(device_api::d3d12);
  sim::Game second(device_api::d3d12);
  Description desc{{pipeline_subobject_type::pixel_shader, &GAME_PS}};
  first.CreatePipeline({}, desc.subobjects);
  const reshade::api::pipeline kept = second.CreatePipeline({}, desc.subobjects);
  Host::Get().ClearLog();

  // The device is destroyed explicitly while its Game object still exists. Its address therefore
  // cannot be reused by another device, and the lookups below really test the old keys.
  first.DestroyDevice();

  const auto lines = LinesContaining("utils::shader::OnDestroyDevice(");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].text, "utils::shader::OnDestroyDevice(" + Address(&first.device()) + ")");
  shader::CodeSpan code;
  EXPECT_FALSE(shader::FindCompileTimeReplacement(&first.device(), A, &code));
  EXPECT_FALSE(shader::FindRuntimeReplacement(&first.device(), C, &code));
  EXPECT_TRUE(shader::FindCompileTimeReplacement(&second.device(), A, &code));
  EXPECT_TRUE(shader::FindRuntimeReplacement(&second.device(), C, &code));

  auto& index = *shader::GetStore()->pipelines_by_shader;
  // The empty callback is there because only the return value counts: false means the key itself
  // is gone, not just that its set of pipelines is empty.
  EXPECT_FALSE(index.if_contains(shader::ReplacementKey{&first.device(), A}, [](const auto&) {}));
  std::vector<std::uint64_t> second_pipelines;
  // The handles are copied inside the callback, since the reference to the entry is only meant to
  // be used there. The vector would stay empty if the key were absent, and the comparison below
  // would fail.
  index.if_contains(shader::ReplacementKey{&second.device(), A},
                    [&](const auto& kv) { second_pipelines.assign(kv.second->begin(), kv.second->end()); });
  EXPECT_EQ(second_pipelines, std::vector<std::uint64_t>{kept.handle});
}

// ---------------------------------------------------------------------------------------------
// Compile-time swap.

class CompileTimeSwap : public ShaderTest, public ::testing::WithParamInterface<ApiCase> {};

// Uses two subobjects with the same listed code to show that the swap works per subobject, and an
// entry with an empty span to show that finding a CRC in the map is not enough for a swap.
TEST_P(CompileTimeSwap, EverySubobjectOfTheCrcIsSwappedWithOneLineEach) {
  const device_api api = GetParam().api;
  const std::uint32_t P = Crc(GAME_PS), EMPTY = Crc(GAME_PS_OTHER);
  shader::compile_time_replacements[P] = Span(REPLACEMENT_1);
  shader::compile_time_replacements[EMPTY] = shader::CodeSpan();  // empty code is never swapped in
  Attach();
  sim::Game game(api);
  // Positions 1 and 2 hold the listed shader. Position 0 has no entry and position 3 has the empty
  // one, so both must reach the device with the game's own pointer.
  Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                   {pipeline_subobject_type::pixel_shader, &GAME_PS},
                   {pipeline_subobject_type::pixel_shader, &GAME_PS},
                   {pipeline_subobject_type::pixel_shader, &GAME_PS_OTHER}};
  Host::Get().ClearLog();

  const reshade::api::pipeline p = game.CreatePipeline({}, desc.subobjects);

  shader::CodeSpan pooled;
  ASSERT_TRUE(shader::FindCompileTimeReplacement(&game.device(), P, &pooled));
  // Formatting the pointer through a stream gives the platform's own form of an address, the same
  // as in the logged line. The two spaces after "bytes" in the expected text are part of that
  // line.
  std::ostringstream address;
  address << static_cast<const void*>(pooled.data());
  const std::string line = "utils::shader::OnCreatePipeline(replacing " + Hex8(P) + " with " +
                           std::to_string(REPLACEMENT_1.size()) + " bytes  at " + address.str() + ")";
  const auto lines = LinesContaining("utils::shader::OnCreatePipeline(");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.level, 3);
    EXPECT_EQ(l.text, line);
  }
  // The capture handler sees the description after the create handlers have changed it, so the
  // pointers at positions 1 and 2 already lead to the pool while 0 and 3 are untouched.
  ASSERT_EQ(seen_at_init.size(), 4u);
  EXPECT_EQ(seen_at_init[0].code, GAME_VS.data());
  EXPECT_EQ(seen_at_init[3].code, GAME_PS_OTHER.data());
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen_at_init[i].code, pooled.data()) << "the pool's copy is swapped in, never the module's bytes";
    EXPECT_EQ(seen_at_init[i].bytes, REPLACEMENT_1);
    // The game's descriptions have a null entry point. Vulkan selects a function of the module by
    // name, so the swap has to supply "main"; for the other APIs in this suite the field stays
    // null.
    if (api == device_api::vulkan) {
      EXPECT_EQ(seen_at_init[i].entry_point, std::optional<std::string>("main"));
    } else {
      EXPECT_EQ(seen_at_init[i].entry_point, std::nullopt);
    }
  }

  // The game's pipeline runs the replacement: decided, with no second pipeline.
  const auto record = Record(p);
  ASSERT_TRUE(record);
  // The record lists subobject positions, not hashes: 1 and 2 are the two pixel shader entries
  // that were swapped.
  EXPECT_EQ(record->replaced_at_create, (pipeline::SharedVector<std::uint32_t>{1, 2}));
  ASSERT_EQ(record->shader_hashes.size(), 4u);
  EXPECT_EQ(record->shader_hashes[1].crc32, P) << "the record keeps the game's hash";
  // A built record with replacement handle 0 means the decision is final and there is nothing to
  // bind. Without the flag, the first bind would try to build a replacement for a pipeline that
  // already runs the new code.
  EXPECT_TRUE(record->shader_details.built);
  EXPECT_EQ(record->shader_details.replacement_pipeline.handle, 0u);
  EXPECT_EQ(CallsStartingWith(game.device().Calls(), "create_pipeline("), 1u);
}

// The lambda turns the API name into the last part of the test name. GoogleTest accepts only
// letters, digits and underscores there, which these names satisfy.
INSTANTIATE_TEST_SUITE_P(Apis, CompileTimeSwap,
                         ::testing::Values(ApiCase{device_api::d3d12, "d3d12"}, ApiCase{device_api::vulkan, "vulkan"},
                                           ApiCase{device_api::d3d11, "d3d11"}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// Two add-ons: copies of a small module built on utils::shader.

struct ShaderProbe {
  // One loaded copy of the probe module and its exported functions. The module handle decides
  // whether the copy is loaded; the function pointers can be called only while it is.
  os::ModuleHandle module = nullptr;
  void (*use)(std::uint32_t) = nullptr;
  // The first argument picks the list: the helpers below pass 0 for compile-time and 1 for
  // runtime. The code is passed as pointer and size, so no C++ container crosses the module
  // boundary.
  void (*add)(std::uint32_t, std::uint32_t, std::uint32_t, const std::uint8_t*, std::size_t) = nullptr;
  // Takes four plain flags, so a mistaken order compiles without complaint. The first is
  // use_compile_time and the third is suspend_replacement, as the test that turns the swap off
  // passes them.
  void (*set_options)(bool, bool, bool, bool) = nullptr;
  void* (*create_callback)() = nullptr;
  std::uint64_t (*hash_passes)() = nullptr;

  // Copies the module file under a new name before loading it. Loading one path twice would give
  // the same module with one set of globals, whereas two files behave like two separate add-ons.
  // On failure the probe comes back with a null module, which tests assert on.
  static ShaderProbe Load(const std::string& suffix) {
    ShaderProbe p;
    p.module = sim::LoadAddon(CopyModule(NativePath(BRELMO_SHADER_PROBE_PATH), suffix)).module;
    if (p.module == nullptr) return p;
    // Casts each export to the type of the member it is stored in. The name is the only link
    // between the two, so a signature changed in the probe module has to be changed here by hand.
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(const_cast<void*>(sim::FindExport(p.module, name)));
    };
    get(p.use, "ShaderProbeUse");
    get(p.add, "ShaderProbeAddReplacement");
    get(p.set_options, "ShaderProbeSetOptions");
    get(p.create_callback, "ShaderProbeCreateCallback");
    get(p.hash_passes, "ShaderProbeHashPasses");
    return p;
  }
  // Detaches first: a module whose thread-local data a thread touched may stay loaded (pinned
  // by the runtime until the thread ends), and then never sees its detach notification.
  void Unload() {
    // Makes Unload repeatable. Tests that loop over cases unload their probes themselves, and
    // TearDown then goes over the same probes again, including those that were never loaded.
    if (module == nullptr) return;
    use(os::PROCESS_DETACH);
    sim::UnloadAddon(module);
    module = nullptr;
  }
  void AddCompileTime(std::uint32_t crc, const Bytes& code) { add(0, 0, crc, code.data(), code.size()); }
  void AddRuntime(std::uint32_t crc, const Bytes& code) { add(1, 0, crc, code.data(), code.size()); }
};

class TwoAddonTest : public ShaderTest {
 protected:
  // The probes are detached and unloaded before the base TearDown resets the shared state, so they
  // leave while the stores and the host are still in place. Keeping them as fixture members means
  // this also happens after a failed assertion.
  void TearDown() override {
    for (ShaderProbe* p : {&first, &second, &third}) p->Unload();
    ShaderTest::TearDown();
  }
  // The test program reads the shared stores without attaching.
  void OpenStores() {
    // The tests call this once their probes have attached and before they use GetStore, the Find
    // functions or Record. The test program is a further module and needs its own access to the
    // stores.
    shader::detail::registry.OpenRegistry();
    pipeline::detail::registry.OpenRegistry();
  }
  ShaderProbe first, second, third;
};

TEST_F(TwoAddonTest, LaterAddonOverwritesTheSameCrcWithAWarning) {
  const std::uint32_t X = Crc(GAME_PS);
  first = ShaderProbe::Load("-first");
  second = ShaderProbe::Load("-second");
  ASSERT_NE(first.module, nullptr);
  ASSERT_NE(second.module, nullptr);
  // The attach order fixes the order in which the two copies handle init_device. The lists are
  // filled after attaching, which is still early enough, because they are read when the game's
  // device is created.
  first.use(os::PROCESS_ATTACH);
  first.AddCompileTime(X, REPLACEMENT_1);
  second.use(os::PROCESS_ATTACH);
  second.AddCompileTime(X, REPLACEMENT_2);
  OpenStores();
  Host::Get().RegisterEvent(addon_event::init_pipeline, reinterpret_cast<void*>(&CaptureInitPipeline));
  Host::Get().ClearLog();

  sim::Game game(device_api::d3d12);

  // The search text starts after the verb, so it matches both the "Registered" and the
  // "Overwriting" line, and the two checks below can rely on their order. Level 4 is a debug line
  // and level 2 a warning.
  const auto lines = LinesContaining("compile-time replacement: " + Hex8(X));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].module, first.module);
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_EQ(lines[0].text, "utils::shader::OnInitDevice(Registered compile-time replacement: " + Hex8(X) + ")");
  EXPECT_EQ(lines[1].module, second.module);
  EXPECT_EQ(lines[1].level, 2);
  EXPECT_EQ(lines[1].text, "utils::shader::OnInitDevice(Overwriting compile-time replacement: " + Hex8(X) + ")");
  shader::CodeSpan code;
  // The map is shared, so the test program sees the same entry as both add-ons: the second
  // registration replaced the first one for the whole process.
  ASSERT_TRUE(shader::FindCompileTimeReplacement(&game.device(), X, &code));
  EXPECT_EQ(Bytes(code.begin(), code.end()), REPLACEMENT_2);

  Description desc{{pipeline_subobject_type::pixel_shader, &GAME_PS}};
  game.CreatePipeline({}, desc.subobjects);
  ASSERT_EQ(seen_at_init.size(), 1u);
  EXPECT_EQ(seen_at_init[0].bytes, REPLACEMENT_2) << "the later registration wins for every add-on";
}

// Whichever copy's handlers run, one CRC-32 pass per shader per creation serves PipelineUtil's
// record and every copy's compile-time swap, and the code swapped in is not hashed at all (the
// pool hashed it once). The game's one buffer filled with other code at the same address is
// hashed anew each time.
TEST_F(TwoAddonTest, EachCreationHashesEachShaderOnceWhateverTheNumberOfAddons) {
  for (const std::size_t copies : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(std::to_string(copies) + " add-ons");
    // Points at fixture members instead of local probes, so TearDown still unloads them if an
    // assertion ends the test in the middle of a round.
    ShaderProbe* probes[] = {&first, &second};
    for (std::size_t i = 0; i < copies; ++i) {
      *probes[i] = ShaderProbe::Load(i == 0 ? "-once-first" : "-once-second");
      ASSERT_NE(probes[i]->module, nullptr);
      ASSERT_NE(probes[i]->hash_passes, nullptr);
      probes[i]->use(os::PROCESS_ATTACH);
    }
    // Both codes are 37 bytes long. Address and size are thus the same in each step, and a hash
    // remembered by these two alone would give the wrong CRC.
    const Bytes other(GAME_PS_OTHER.size(), 'x');  // as long as the listed code, another CRC
    const std::uint32_t LISTED = Crc(GAME_PS_OTHER);
    // The replacement belongs to the copy attached last. With two add-ons, the first one's
    // handlers run too but have no entry of their own, and the count must still not rise.
    probes[copies - 1]->AddCompileTime(LISTED, REPLACEMENT_1);
    OpenStores();
    Host::Get().RegisterEvent(addon_event::init_pipeline, reinterpret_cast<void*>(&CaptureInitPipeline));
    // Adds up the counters of all copies in this round, because it does not matter which copy
    // computed a CRC, only how many passes were made together.
    const auto passes = [&] {
      std::uint64_t n = 0;
      for (std::size_t i = 0; i < copies; ++i) n += probes[i]->hash_passes();
      return n;
    };
    {
      // The game has a block of its own, so its device is destroyed while the probes are still
      // attached and can handle the events of that teardown.
      sim::Game game(device_api::d3d12);
      Bytes buffer = other;
      struct Step {
        const Bytes* code;
        bool swapped;
      };
      // The listed code stands between two uses of the other code. This catches a stale hash in
      // both directions: a swap that does not happen in step two and one that wrongly happens in
      // step three.
      const Step STEPS[] = {{&other, false}, {&GAME_PS_OTHER, true}, {&other, false}};
      for (const Step& step : STEPS) {
        SCOPED_TRACE(step.swapped ? "listed code in the buffer" : "other code in the buffer");
        // Overwrites the buffer in place, so its address stays the same. Assigning a new vector
        // might move it and would weaken the test.
        std::copy(step.code->begin(), step.code->end(), buffer.begin());
        Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                         {pipeline_subobject_type::pixel_shader, &buffer}};
        // Measured as a difference, so the hash computed for the pool when the device was
        // initialised and the passes of earlier steps do not count.
        const std::uint64_t before = passes();
        const reshade::api::pipeline p = game.CreatePipeline({}, desc.subobjects);
        EXPECT_EQ(passes() - before, 2u) << "one pass for the vertex and one for the pixel shader";
        ASSERT_EQ(seen_at_init.size(), 2u);
        EXPECT_EQ(seen_at_init[1].bytes, step.swapped ? REPLACEMENT_1 : other);
        const auto record = Record(p);
        ASSERT_TRUE(record);
        ASSERT_EQ(record->shader_hashes.size(), 2u);
        EXPECT_EQ(record->shader_hashes[0].crc32, Crc(GAME_VS));
        EXPECT_EQ(record->shader_hashes[1].crc32, Crc(*step.code)) << "the hash of the bytes in the buffer now";
        EXPECT_EQ(record->replaced_at_create.size(), step.swapped ? 1u : 0u);
        game.DestroyPipeline(p);
      }
    }
    // Unloads in reverse order of attaching. The condition tests the value before the decrement,
    // so the unsigned index stops after 0 and does not wrap round.
    for (std::size_t i = copies; i-- > 0;) probes[i]->Unload();
    RestoreFreshProcessState();
  }
}

// Options one add-on sets stop the compile-time swap for all of them, and later attaches do not
// install the swap at all.
TEST_F(TwoAddonTest, SwapTurnedOffByAnotherAddonChangesNoPipeline) {
  struct Case {
    const char* name;
    bool use_compile_time;
    bool suspend_replacement;
  };
  constexpr Case CASES[] = {
      {"suspend_replacement", true, true},
      {"use_compile_time off", false, false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    RestoreFreshProcessState();
    const std::uint32_t P = Crc(GAME_PS);
    // The suffix differs between the two cases, so the second round loads new files even if a
    // module of the first is still held in memory.
    first = ShaderProbe::Load(std::string("-first-") + (c.suspend_replacement ? "s" : "u"));
    second = ShaderProbe::Load(std::string("-second-") + (c.suspend_replacement ? "s" : "u"));
    third = ShaderProbe::Load(std::string("-third-") + (c.suspend_replacement ? "s" : "u"));
    ASSERT_NE(third.module, nullptr);
    // The order of these calls is the point of the test: the first add-on installs its swap while
    // it is still allowed, the second then turns it off for the process, and the third attaches
    // afterwards.
    first.use(os::PROCESS_ATTACH);
    first.AddCompileTime(P, REPLACEMENT_1);
    // The same CRC is also listed for runtime replacement, which separates the two cases. With
    // compile-time swapping off, this entry takes over; with replacement suspended, it must not be
    // used either.
    first.AddRuntime(P, REPLACEMENT_1);
    second.set_options(c.use_compile_time, true, c.suspend_replacement, false);
    second.use(os::PROCESS_ATTACH);
    third.use(os::PROCESS_ATTACH);
    OpenStores();
    Host::Get().RegisterEvent(addon_event::init_pipeline, reinterpret_cast<void*>(&CaptureInitPipeline));
    Host::Get().ClearLog();

    {
      sim::Game game(device_api::d3d12);
      Description desc{{pipeline_subobject_type::pixel_shader, &GAME_PS}};
      const reshade::api::pipeline p = game.CreatePipeline({}, desc.subobjects);
      ASSERT_EQ(seen_at_init.size(), 1u);
      EXPECT_EQ(seen_at_init[0].code, GAME_PS.data());
      EXPECT_TRUE(LinesContaining("utils::shader::OnCreatePipeline(").empty());
      const auto record = Record(p);
      ASSERT_TRUE(record);
      EXPECT_TRUE(record->replaced_at_create.empty());
      if (c.suspend_replacement) {
        EXPECT_EQ(CallsStartingWith(game.device().Calls(), "create_pipeline("), 1u) << "no replacement pipeline either";
        EXPECT_FALSE(record->shader_details.built);
      } else {
        // The unary plus turns the stage enumerator into its integer mask, the type of
        // replaced_stages.
        EXPECT_EQ(record->shader_details.replaced_stages, +pipeline_stage::pixel_shader)
            << "without compile-time swapping the runtime replacement takes over";
      }
    }

    const auto& callbacks = pipeline::GetStore()->create_pipeline_callbacks;
    // Each copy of the module has its own address for the same function, so the shared list shows
    // whose swap is installed. The pointers must be compared before the probes are unloaded.
    const auto third_swap = reinterpret_cast<pipeline::CreatePipelineCallback>(third.create_callback());
    const auto first_swap = reinterpret_cast<pipeline::CreatePipelineCallback>(first.create_callback());
    EXPECT_EQ(std::count(callbacks.begin(), callbacks.end(), third_swap), 0)
        << "an attach that follows installs no swap";
    // The first add-on's swap stays in the list although it changed nothing above. It therefore
    // has to check the shared options on each call and cannot rely on what held when it attached.
    EXPECT_EQ(std::count(callbacks.begin(), callbacks.end(), first_swap), 1);

    for (ShaderProbe* p : {&first, &second, &third}) p->Unload();
    Host::Get().Reset();
  }
}

TEST_F(TwoAddonTest, SuspendReplacementKeepsPipelinesByShaderAndClones) {
  const std::uint32_t P = Crc(GAME_PS), V = Crc(GAME_VS);
  first = ShaderProbe::Load("-first");
  second = ShaderProbe::Load("-second");
  first.use(os::PROCESS_ATTACH);
  first.AddRuntime(V, REPLACEMENT_1);
  second.set_options(true, true, true, false);
  second.use(os::PROCESS_ATTACH);
  OpenStores();
  // Suspending makes the shared stores keep cloned descriptions and track pipelines by shader,
  // though the reset before this test had turned all three flags off.
  EXPECT_TRUE(pipeline::GetStore()->clone_subobjects);
  EXPECT_TRUE(pipeline::GetStore()->retain_destroyed_clones);
  EXPECT_EQ(shader::GetStore()->track_pipelines_by_shader, 1);

  sim::Game game(device_api::d3d12);
  Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                   {pipeline_subobject_type::pixel_shader, &GAME_PS}};
  // Two pipelines from one description share both shaders, so each shader's key must collect two
  // handles and lose them one by one below.
  const reshade::api::pipeline a = game.CreatePipeline({}, desc.subobjects);
  const reshade::api::pipeline b = game.CreatePipeline({}, desc.subobjects);
  EXPECT_EQ(game.device().LivePipelines(), 2u) << "no replacement is built while suspended";
  const auto record = Record(a);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->shader_details.subobject_clone.size(), 2u);

  // Copies and sorts the handles because a set promises no useful order. The expected lists name a
  // before b, which holds as long as the simulated device gives out rising handles. An absent key
  // gives an empty result.
  auto pipelines_of = [&](std::uint32_t crc) {
    std::vector<std::uint64_t> handles;
    shader::GetStore()->pipelines_by_shader->if_contains(
        shader::ReplacementKey{&game.device(), crc},
        [&](const auto& kv) { handles.assign(kv.second->begin(), kv.second->end()); });
    std::sort(handles.begin(), handles.end());
    return handles;
  };
  EXPECT_EQ(pipelines_of(P), (std::vector<std::uint64_t>{a.handle, b.handle}));
  EXPECT_EQ(pipelines_of(V), (std::vector<std::uint64_t>{a.handle, b.handle}));
  game.DestroyPipeline(a);
  EXPECT_EQ(pipelines_of(P), std::vector<std::uint64_t>{b.handle});
  game.DestroyPipeline(b);
  // Asks for the key directly, because pipelines_of returns an empty list both for an absent key
  // and for an empty set.
  EXPECT_FALSE(shader::GetStore()->pipelines_by_shader->if_contains(shader::ReplacementKey{&game.device(), P},
                                                                    [](const auto&) {}))
      << "a set that becomes empty is erased";
}

// ---------------------------------------------------------------------------------------------
// Runtime replacement pipelines.

struct BindCase {
  const char* name;
  bool compute;
  std::uint32_t stages;
  bool rebinds;
};
// A replacement is bound when the bind's stages overlap the stages it replaces. The graphics
// pipeline replaces 0x8: 0x88 & 0x8 is 0x8, so it is bound, while 0x80 & 0x8 and 0x402 & 0x8 are
// 0. The compute pipeline replaces 0x800, which 0x7fffffff contains and 0x80 does not.
constexpr BindCase BIND_CASES[] = {
    {"pixel stage of a vertex-shader replacement", false, 0x80, false},
    {"vertex stage", false, 0x8, true},
    {"vertex and pixel stages", false, 0x88, true},
    {"all stages of a graphics pipeline", false, 0x7fffffff, true},
    {"stages without a shader", false, 0x402, false},
    {"all stages of a compute pipeline", true, 0x7fffffff, true},
    {"pixel stage of a compute replacement", true, 0x80, false},
};

TEST_F(ShaderTest, RuntimeReplacementIsBoundOnlyForTheStagesItSwaps) {
  const std::uint32_t V = Crc(GAME_VS), CS = Crc(GAME_CS);
  shader::runtime_replacements[V] = Span(REPLACEMENT_1);
  shader::runtime_replacements[CS] = Span(REPLACEMENT_2);
  Attach();
  sim::Game game(device_api::d3d12);
  Description graphics{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                       {pipeline_subobject_type::pixel_shader, &GAME_PS}};
  Description compute{{pipeline_subobject_type::compute_shader, &GAME_CS}};
  const reshade::api::pipeline g = game.CreatePipeline({}, graphics.subobjects);
  const reshade::api::pipeline c = game.CreatePipeline({}, compute.subobjects);
  const auto g_record = Record(g);
  const auto c_record = Record(c);
  ASSERT_TRUE(g_record && c_record);
  EXPECT_TRUE(g_record->shader_details.built);
  EXPECT_EQ(g_record->shader_details.replaced_stages, 0x8u);
  EXPECT_NE(g_record->shader_details.replacement_pipeline.handle, 0u);
  EXPECT_EQ(c_record->shader_details.replaced_stages, 0x800u);

  sim::CommandList cmd(&game.device());
  for (const BindCase& bc : BIND_CASES) {
    SCOPED_TRACE(bc.name);
    cmd.ClearCalls();
    const auto& record = bc.compute ? c_record : g_record;
    // Binds the game's handle from the record. The expected call repeats the game's full stage
    // mask, so a bind of 0x88 is answered with 0x88 and is not narrowed to the replaced stage.
    Bind(&cmd, bc.stages, record->pipeline);
    if (bc.rebinds) {
      EXPECT_EQ(cmd.Calls(),
                std::vector<std::string>{BindText(bc.stages, record->shader_details.replacement_pipeline)});
    } else {
      EXPECT_TRUE(cmd.Calls().empty());
    }
  }
}

// Once a pipeline's binds are steady (from its third bind in a row on a thread), the bind handler
// calls this module's replacer and State's listener directly. Every bind of a run must make the
// same calls in the same order as the first, with entries of other add-ons before or after ours
// in the lists: the last replacer's answer is bound, and State's listener runs exactly once.
std::vector<std::string> g_foreign_calls;
// Set by each case before its binds. A handle of 0 is a valid answer too, and stands for binding
// nothing in place of the game's pipeline.
reshade::api::pipeline g_foreign_answer = {};

std::optional<reshade::api::pipeline> ForeignReplacer(reshade::api::command_list*, pipeline_stage,
                                                      reshade::api::pipeline p, std::uint8_t kind,
                                                      const pipeline::PipelineDetails* record) {
  // Notes whether the handler passed a record and whether that record belongs to this very
  // pipeline. A record left over from another pipeline would be written as "alone" and fail the
  // comparison.
  g_foreign_calls.push_back("replace " + sim::HandleText(p.handle) + " kind " + std::to_string(kind) +
                            (record != nullptr && record->pipeline.handle == p.handle ? " with its record" : " alone"));
  // The optional has a value even when the handle is 0, so this replacer does give an answer. As
  // the last one in the list it can thus cancel the replacement that ours chose.
  return g_foreign_answer;
}
void ForeignListener(reshade::api::command_list* cmd_list, pipeline_stage, reshade::api::pipeline p,
                     std::uint8_t kind) {
  // Reads State's tracker during the call, which reveals the order: a listener that runs before
  // State's still sees handle 0 on the freshly reset list, one that runs after it sees the
  // pipeline being bound.
  const auto* state = utils::state::GetCommandListState(cmd_list);
  g_foreign_calls.push_back(
      "listen " + sim::HandleText(p.handle) + " kind " + std::to_string(kind) + ", State has " +
      sim::HandleText(utils::state::GetBoundPipeline(state, +pipeline_stage::vertex_shader).handle));
}

enum class Place { none, before, after };
// Puts `fn` before or after this module's `own` entry of `add`'s list (or leaves it out).
template <typename Fn>
void PlaceEntry(void (*add)(Fn, bool), Fn fn, Fn own, Place place) {
  // Entries are added at the end, so placing fn first means taking our entry out, adding fn and
  // then adding ours again. For "after", adding fn is enough.
  if (place == Place::before) add(own, false);
  if (place != Place::none) add(fn, true);
  if (place == Place::before) add(own, true);
}

TEST_F(ShaderTest, SteadyBindsMakeTheCallsOfTheFirstWithOtherAddonsEntriesInTheLists) {
  const std::uint32_t V = Crc(GAME_VS);
  shader::runtime_replacements[V] = Span(REPLACEMENT_1);
  Attach();
  ASSERT_EQ(pipeline::detail::bind_body.load(), &pipeline::OnBindPipelineWith<shader::detail::OwnBindFunctions>)
      << "the bind handler with this module's replacer and listener called directly";
  sim::Game game(device_api::d3d12);
  const ReplacedAndPlain pipelines = CreateReplacedAndPlain(game);
  const reshade::api::pipeline p = pipelines.replaced;
  const reshade::api::pipeline other = pipelines.plain;
  const auto& record = pipelines.record;
  ASSERT_TRUE(record && record->shader_details.built);
  // Expected as the bound pipeline whenever our replacer answers last. The plain pipeline serves
  // as the foreign answer, which makes it obvious whose choice was bound.
  const reshade::api::pipeline replacement = record->shader_details.replacement_pipeline;
  const std::string P = sim::HandleText(p.handle);
  const std::string REPLACE = "replace " + P + " kind 1 with its record";
  const std::string LISTEN_AFTER = "listen " + P + " kind 1, State has " + P;
  const std::string LISTEN_BEFORE = "listen " + P + " kind 1, State has " + sim::HandleText(0);
  struct Case {
    const char* name;
    Place replacer;
    reshade::api::pipeline answer;
    Place listener;
    std::vector<std::string> foreign_calls;
    std::optional<reshade::api::pipeline> bound;  // what the add-on binds in the game's place
    bool own_replacer = true;                     // false: ours is taken out of the list
  };
  // The last replacer decides. A foreign one after ours gets its answer bound, or nothing if it
  // answers 0; one before ours is called but overruled by our replacement. With our entry taken
  // out, only a foreign answer can be bound.
  const Case cases[] = {
      {"this module's entries only", Place::none, {}, Place::none, {}, replacement},
      {"a listener after State's", Place::none, {}, Place::after, {LISTEN_AFTER}, replacement},
      {"a listener before State's", Place::none, {}, Place::before, {LISTEN_BEFORE}, replacement},
      {"a replacer after ours answers last", Place::after, other, Place::none, {REPLACE}, other},
      {"a replacer after ours that binds nothing else",
       Place::after,
       {},
       Place::after,
       {REPLACE, LISTEN_AFTER},
       std::nullopt},
      {"a replacer before ours", Place::before, other, Place::after, {REPLACE, LISTEN_AFTER}, replacement},
      {"State's listener alone", Place::none, {}, Place::none, {}, std::nullopt, false},
      {"a replacer instead of ours", Place::after, other, Place::none, {REPLACE}, other, false},
  };
  sim::GameCommandList list(game.device());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_foreign_answer = c.answer;
    // The handler normally calls our replacer directly, so taking the entry out checks that the
    // direct call still depends on the list and stops when our entry is gone.
    if (!c.own_replacer) pipeline::AddBindPipelineReplacer(&shader::OnBindPipeline, false);
    PlaceEntry(&pipeline::AddBindPipelineReplacer, &ForeignReplacer, &shader::OnBindPipeline, c.replacer);
    PlaceEntry(&pipeline::AddBindPipelineCallback, &ForeignListener, &utils::state::OnBindPipeline, c.listener);
    pipeline::CountRecordChange();  // the first bind reads the record, the second copies it, the rest are steady
    // Four binds cover the first lookup, the copy of the record and two steady binds. The
    // expectations are the same for each of them, so a shortcut that skips or reorders a call
    // fails here.
    for (int bind = 0; bind < 4; ++bind) {
      SCOPED_TRACE(bind);
      list.Reset();  // State's tracker starts empty: its bind serial counts the listener's calls
      list.cmd().ClearCalls();
      g_foreign_calls.clear();
      Bind(list.api(), 0x7fffffff, p);
      EXPECT_EQ(g_foreign_calls, c.foreign_calls);
      EXPECT_EQ(list.cmd().Calls(),
                c.bound ? std::vector<std::string>{BindText(0x7fffffff, *c.bound)} : std::vector<std::string>{});
      utils::state::BoundPipelineSlot slot = {};
      const auto* state = utils::state::GetCommandListState(list.api());
      EXPECT_EQ(utils::state::GetBoundPipeline(state, +pipeline_stage::vertex_shader, &slot).handle, p.handle);
      EXPECT_EQ(slot.serial, 1u) << "State's listener runs once per bind";
    }
    // Takes the foreign entries out again and puts ours back for the cases that removed it, so the
    // next case starts from the same lists.
    pipeline::AddBindPipelineReplacer(&ForeignReplacer, false);
    pipeline::AddBindPipelineCallback(&ForeignListener, false);
    pipeline::AddBindPipelineReplacer(&shader::OnBindPipeline, true);
  }
}

// A steady bind of a pipeline decided to replace nothing does not ask the replacer: it must still
// bind nothing, track the bind, and bind the replacement once a counted change to the record
// gives it one.
TEST_F(ShaderTest, SteadyBindsOfAPipelineThatReplacesNothingFollowItsRecordsChanges) {
  shader::runtime_replacements[Crc(GAME_VS)] = Span(REPLACEMENT_1);
  Attach();
  sim::Game game(device_api::d3d12);
  const ReplacedAndPlain pipelines = CreateReplacedAndPlain(game);
  const reshade::api::pipeline plain = pipelines.plain;
  const auto& replaced_record = pipelines.record;
  ASSERT_TRUE(replaced_record && replaced_record->shader_details.built);
  const reshade::api::pipeline replacement = replaced_record->shader_details.replacement_pipeline;
  sim::GameCommandList list(game.device());
  // Makes four binds of the plain pipeline and expects the same add-on calls from each. Between
  // groups, a steady bind has to notice that the record changed, because nothing else here resets
  // what the thread remembers.
  const auto binds = [&](const std::vector<std::string>& expected) {
    for (int bind = 0; bind < 4; ++bind) {  // looked up, copied, then steady
      SCOPED_TRACE(bind);
      list.Reset();
      list.cmd().ClearCalls();
      Bind(list.api(), 0x7fffffff, plain);
      EXPECT_EQ(list.cmd().Calls(), expected);
      utils::state::BoundPipelineSlot slot = {};
      const auto* state = utils::state::GetCommandListState(list.api());
      EXPECT_EQ(utils::state::GetBoundPipeline(state, +pipeline_stage::pixel_shader, &slot).handle, plain.handle);
      EXPECT_EQ(slot.serial, 1u) << "State's listener runs once per bind";
    }
  };
  {
    SCOPED_TRACE("decided to replace nothing");
    binds({});
    // The plain pipeline is built with no replaced stages. This is the state in which steady binds
    // may skip the replacer, so the test makes sure it really starts there.
    const auto record = Record(plain);
    ASSERT_TRUE(record && record->shader_details.built);
    EXPECT_EQ(record->shader_details.replaced_stages, 0u);
  }
  // Borrows the other pipeline's replacement, since any live handle will do for a bind. The change
  // goes through ModifyPipeline, which counts it, so the next bind reads the record again.
  ASSERT_TRUE(pipeline::ModifyPipeline(plain.handle, [&](pipeline::PipelineDetails& record) {
    pipeline::PublishReplacement(record.shader_details, replacement, +pipeline_stage::pixel_shader);
  }));
  {
    SCOPED_TRACE("given a replacement by a counted change");
    binds({BindText(0x7fffffff, replacement)});
  }
  // Taking the handle back checks the opposite change. It also leaves a single record naming that
  // replacement when the game is destroyed, and destroying a pipeline destroys the replacement in
  // its record.
  ASSERT_TRUE(pipeline::ModifyPipeline(plain.handle, [&](pipeline::PipelineDetails& record) {
    pipeline::PublishReplacement(record.shader_details, {}, 0);
  }));
  {
    SCOPED_TRACE("back to nothing");
    binds({});
  }
}

TEST_F(ShaderTest, RuntimeReplacementBuildsACopyWithTheCodeInPlaceAndLogsIt) {
  struct Case {
    const char* name;
    device_api api;
    bool injection_layout;
    bool injection_layout_alt;
  };
  constexpr Case CASES[] = {
      {"game layout on Direct3D 12", device_api::d3d12, false, false},
      {"injection layout", device_api::d3d12, true, true},
      {"second injection layout only", device_api::d3d12, false, true},
      {"Vulkan entry point", device_api::vulkan, true, false},
  };
  const std::uint32_t V = Crc(GAME_VS);
  shader::runtime_replacements[V] = Span(REPLACEMENT_1);
  Attach();
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    sim::Game game(c.api);
    // The layout holds one push constant range visible to the pixel stage. That visibility is what
    // injection_push_stages has to report further down.
    reshade::api::pipeline_layout_param param = {};
    param.type = reshade::api::pipeline_layout_param_type::push_constants;
    param.push_constants = {0, 13, 50, 4, reshade::api::shader_stage::pixel};
    const reshade::api::pipeline_layout layout = game.CreatePipelineLayout({param});
    // These handles are plain numbers that no device created. They are only passed through, which
    // lets the test see which layout the replacement was created with.
    const reshade::api::pipeline_layout injection{0x7100}, alt{0x7200};
    // Has to happen before the pipeline is created, because its record takes over the layout data
    // at that moment.
    ASSERT_TRUE(
        utils::pipeline_layout::UpdatePipelineLayoutData(layout, [&](utils::pipeline_layout::PipelineLayoutData& d) {
          if (c.injection_layout) d.injection_layout = injection;
          if (c.injection_layout_alt) d.injection_layout_alt = alt;
          d.injection_index = 0;
          d.cbv_index = 13;
          d.injection_offset = 2;
          d.view_binding_locations[{2, 3, 50}] = {1, 4};
        }));
    std::vector<std::pair<reshade::api::pipeline_layout, std::vector<SeenShader>>> created;
    // Records each creation with its layout and shader contents at the time of the call. Creation
    // 0 is the game's pipeline and creation 1 the replacement.
    game.device().on_create_pipeline = [&](reshade::api::pipeline_layout l, std::uint32_t n,
                                           const pipeline_subobject* s) {
      created.push_back({l, Snapshot(n, s)});
    };
    Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                     {pipeline_subobject_type::pixel_shader, &GAME_PS}};
    Host::Get().ClearLog();

    const reshade::api::pipeline p = game.CreatePipeline(layout, desc.subobjects);

    ASSERT_EQ(created.size(), 2u) << "the game's pipeline, then its replacement";
    // The first injection layout is preferred, then the second, then the game's own. With both
    // set, 0x7100 is expected; with just the second, 0x7200.
    const reshade::api::pipeline_layout expected_layout = c.injection_layout       ? injection
                                                          : c.injection_layout_alt ? alt
                                                                                   : layout;
    EXPECT_EQ(created[1].first.handle, expected_layout.handle);
    const auto& replacement = created[1].second;
    ASSERT_EQ(replacement.size(), 2u);
    EXPECT_EQ(replacement[0].bytes, REPLACEMENT_1);
    EXPECT_NE(replacement[0].code, REPLACEMENT_1.data()) << "the replacement gets its own copy of the code";
    EXPECT_EQ(replacement[0].entry_point,
              c.api == device_api::vulkan ? std::optional<std::string>("main") : std::nullopt);
    // The pixel shader has no replacement and keeps the game's bytes, but at another address,
    // because the description was copied deeply before the vertex code was exchanged.
    EXPECT_EQ(replacement[1].bytes, GAME_PS);
    EXPECT_NE(replacement[1].code, GAME_PS.data()) << "built from a deep copy of the description";

    const auto record = Record(p);
    ASSERT_TRUE(record);
    const auto& details = record->shader_details;
    EXPECT_EQ(details.injection_layout.handle, c.injection_layout ? injection.handle : 0u);
    EXPECT_EQ(details.injection_layout_alt.handle, c.injection_layout_alt ? alt.handle : 0u);
    EXPECT_EQ(details.injection_index, 0);
    EXPECT_EQ(details.cbv_index, 13);
    EXPECT_EQ(details.injection_offset, 2u);
    EXPECT_EQ(details.injection_push_stages, +reshade::api::shader_stage::pixel);
    ASSERT_EQ(details.view_binding_locations->size(), 1u);
    EXPECT_EQ(details.view_binding_locations->begin()->second.binding, 4u);
    EXPECT_TRUE(details.subobject_clone.empty()) << "no clone without clone_subobjects";

    // Both lines come from a single replaced shader: one when its code is put in place and one
    // when the new pipeline exists. Index 0 is the vertex shader's position in the description.
    const std::vector<std::pair<int, std::string>> expected = {
        {4, "utils::shader::BuildReplacementPipeline(Replacing " + Hex8(V) + ")"},
        {4, "utils::shader::PipelineShaderDetails(Replacing pipeline for " + Hex8(V) +
                ", pipeline: " + sim::HandleText(p.handle) + ", index: 0, type: vertex_shader, stage: vertex_shader)"},
    };
    std::vector<std::pair<int, std::string>> logged;
    // Matches only at the start of the text, so lines from other utilities do not disturb the
    // comparison.
    for (const auto& e : Host::Get().LogEntries()) {
      if (e.text.rfind("utils::shader::", 0) == 0) logged.push_back({e.level, e.text});
    }
    EXPECT_EQ(logged, expected);
  }
}

// A hashed shader whose description reaches init without code is reported, not replaced.
TEST_F(ShaderTest, ShaderWithoutCodeAtInitIsLoggedAndSkipped) {
  struct Case {
    device_api api;
    const char* line;
  };
  constexpr Case CASES[] = {
      {device_api::d3d12,
       "Pipeline: 0x0000000000004200, Index: 1, Type: pixel_shader, Stage: pixel_shader, Count: 1, "
       "Code Size: 0, Code: (empty))"},
      {device_api::vulkan,
       "Pipeline: 0x0000000000004200, Index: 1, Type: pixel_shader, Stage: pixel_shader, Entry "
       "Point: ps_main, Count: 1, Code Size: 0, Code: (empty))"},
  };
  const std::uint32_t P = Crc(GAME_PS);
  shader::runtime_replacements[P] = Span(REPLACEMENT_1);
  Attach();
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.line);
    sim::Game game(c.api);
    // The entry point is set although there is no code. It must show up in the Vulkan line and be
    // left out of the Direct3D 12 line.
    shader_desc empty{nullptr, 0, "ps_main", 0, nullptr, nullptr};
    shader_desc vs{GAME_VS.data(), GAME_VS.size(), nullptr, 0, nullptr, nullptr};
    const pipeline_subobject subobjects[] = {{pipeline_subobject_type::vertex_shader, 1, &vs},
                                             {pipeline_subobject_type::pixel_shader, 1, &empty}};
    // The record is put together by hand because the test needs a combination a normal creation
    // would not give: position 1 has the hash of a listed shader, yet its description carries no
    // code.
    pipeline::PipelineDetails record;
    record.pipeline = {0x4200};
    record.device = &game.device();
    record.shader_hashes.push_back({1, P, +pipeline_stage::pixel_shader});
    Host::Get().ClearLog();

    // Called directly, without a pipeline behind handle 0x4200. The result must stay undecided and
    // no creation may reach the device, although the runtime list has an entry for the CRC.
    const pipeline::PipelineShaderDetails details = shader::BuildPipelineShaderDetails(record, 2, subobjects);

    const auto lines = LinesContaining("utils::shader::");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].text, std::string("utils::shader::PipelineShaderDetails(") + c.line);
    EXPECT_EQ(details.replacement_pipeline.handle, 0u);
    EXPECT_FALSE(details.built);
    EXPECT_EQ(CallsStartingWith(game.device().Calls(), "create_pipeline("), 0u);
  }
}

// A failed build at init leaves the pipeline undecided; the first bind decides it. Without
// clones there is nothing to build from; with them the replacement is built once, at that bind.
TEST_F(ShaderTest, LazyPathBuildsFromClonesOnlyAndRetriesAfterASilentFailure) {
  struct Case {
    const char* name;
    bool clone_pipelines;
  };
  constexpr Case CASES[] = {{"without clones", false}, {"with clones", true}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    RestoreFreshProcessState();
    const std::uint32_t V = Crc(GAME_VS);
    shader::runtime_replacements[V] = Span(REPLACEMENT_1);
    shader::clone_pipelines = c.clone_pipelines;
    Attach();
    {
      sim::Game game(device_api::d3d12);
      int creates = 0;
      game.device().on_create_pipeline = [&](auto, auto, auto) {
        ++creates;
        // Creation 1 is the game's own pipeline, 2 the build at init and 3 the first lazy build.
        // The flag is set inside the hook and affects the creation in progress, so 2 and 3 fail
        // and 4 succeeds.
        game.device().fail_create_pipeline = creates == 2 || creates == 3;  // the init build, the first lazy build
      };
      Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                       {pipeline_subobject_type::pixel_shader, &GAME_PS}};
      Host::Get().ClearLog();
      const reshade::api::pipeline p = game.CreatePipeline({}, desc.subobjects);

      const auto failed = LinesContaining("utils::shader::PipelineShaderDetails(Failed to replace pipeline)");
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].level, 1);
      auto record = Record(p);
      ASSERT_TRUE(record);
      EXPECT_FALSE(record->shader_details.built);
      EXPECT_EQ(record->shader_details.replaced_stages, 0u);
      // With cloning on, the record keeps both subobjects after the failed build. They are what a
      // later bind can build from once the game's description is gone.
      EXPECT_EQ(record->shader_details.subobject_clone.size(), c.clone_pipelines ? 2u : 0u);

      sim::CommandList cmd(&game.device());
      Host::Get().ClearLog();
      Bind(&cmd, 0x8, p);
      record = Record(p);
      ASSERT_TRUE(record);
      if (!c.clone_pipelines) {
        EXPECT_EQ(creates, 2) << "nothing to build from";
        // Without clones, the first bind settles the matter: the pipeline is marked built with
        // handle 0, so later binds do not try again.
        EXPECT_TRUE(record->shader_details.built);
        EXPECT_EQ(record->shader_details.replacement_pipeline.handle, 0u);
        EXPECT_TRUE(cmd.Calls().empty());
      } else {
        EXPECT_EQ(creates, 3);
        EXPECT_FALSE(record->shader_details.built) << "a failed lazy build leaves the pipeline undecided";
        EXPECT_TRUE(cmd.Calls().empty());
        EXPECT_TRUE(Host::Get().LogEntries().empty()) << "the lazy path fails silently";

        // The failed attempt left the pipeline undecided, so the second bind builds again from the
        // same clones. It succeeds as creation 4 and binds the result at once.
        Bind(&cmd, 0x8, p);
        EXPECT_EQ(creates, 4);
        record = Record(p);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->shader_details.built);
        EXPECT_EQ(record->shader_details.replaced_stages, 0x8u);
        const reshade::api::pipeline replacement = record->shader_details.replacement_pipeline;
        EXPECT_NE(replacement.handle, 0u);
        EXPECT_EQ(cmd.Calls(), std::vector<std::string>{BindText(0x8, replacement)});
      }
      cmd.ClearCalls();
      Bind(&cmd, 0x8, p);
      EXPECT_EQ(creates, c.clone_pipelines ? 4 : 2) << "a decided pipeline is never built again";
      EXPECT_EQ(cmd.Calls().size(), c.clone_pipelines ? 1u : 0u);
    }
    // Detaches after the game's block has ended, so the next case can attach with its own value of
    // clone_pipelines and an empty host.
    shader::Use(os::PROCESS_DETACH);
    Host::Get().Reset();
  }
}

// What happens to the game pipeline while a lazy build runs outside the lock wins over the build.
TEST_F(ShaderTest, LazyBuildForARecordChangedMeanwhileIsDestroyedAtOnce) {
  struct Case {
    const char* name;
    bool reinitialise;  // else destroy
  };
  constexpr Case CASES[] = {{"pipeline initialised again", true}, {"pipeline destroyed", false}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    RestoreFreshProcessState();
    const std::uint32_t V = Crc(GAME_VS);
    shader::runtime_replacements[V] = Span(REPLACEMENT_1);
    shader::clone_pipelines = true;
    Attach();
    {
      sim::Game game(device_api::d3d12);
      reshade::api::device* device = &game.device();
      Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                       {pipeline_subobject_type::pixel_shader, &GAME_PS}};
      game.device().fail_create_pipeline = false;
      int creates = 0;
      reshade::api::pipeline p = {};
      bool interfered = false;
      // The hook plays the part of another thread, but runs on the same one in the middle of the
      // lazy build. If that build held the record's lock while creating, the nested event could
      // not finish.
      game.device().on_create_pipeline = [&](auto, auto, auto) {
        ++creates;
        game.device().fail_create_pipeline = creates == 2;  // leave the pipeline undecided at init
        if (creates == 3 && !interfered) {
          interfered = true;  // another thread, while the lazy build creates
          if (c.reinitialise) {
            // Initialising the same handle again replaces its record and starts a new build, which
            // is creation 4. When creation 3 returns, it belongs to a record that no longer exists
            // in that form.
            Host::Get().Dispatch<addon_event::init_pipeline>(device, reshade::api::pipeline_layout{}, 2u,
                                                             desc.subobjects.data(), p);
          } else {
            game.DestroyPipeline(p);
          }
        }
      };
      p = game.CreatePipeline({}, desc.subobjects);
      ASSERT_EQ(game.device().LivePipelines(), 1u);

      sim::CommandList cmd(&game.device());
      Bind(&cmd, 0x8, p);

      EXPECT_TRUE(cmd.Calls().empty()) << "the stale build is not bound";
      const auto record = Record(p);
      if (c.reinitialise) {
        ASSERT_TRUE(record);
        // The second init built its own replacement (create 4); the lazy one (create 3) is gone.
        EXPECT_EQ(creates, 4);
        EXPECT_TRUE(record->shader_details.built);
        EXPECT_NE(record->shader_details.replacement_pipeline.handle, 0u);
        // Two live pipelines are the game's and the one from the second init. A third would mean
        // that the result of the lazy build had been kept.
        EXPECT_EQ(game.device().LivePipelines(), 2u);
      } else {
        EXPECT_FALSE(record);
        // The game's pipeline took its record with it, so no later event could free the lazy
        // result. It has to be destroyed as soon as the build finds the record gone.
        EXPECT_EQ(game.device().LivePipelines(), 0u);
      }
    }
    shader::Use(os::PROCESS_DETACH);
    Host::Get().Reset();
  }
}

TEST_F(ShaderTest, ConcurrentLazyBuildsStoreTheFirstResultAndDestroyTheRest) {
  constexpr int THREADS = 8;
  const std::uint32_t V = Crc(GAME_VS);
  shader::runtime_replacements[V] = Span(REPLACEMENT_1);
  shader::clone_pipelines = true;
  Attach();
  sim::Game game(device_api::d3d12);
  std::atomic<int> creates{0};
  game.device().on_create_pipeline = [&](auto, auto, auto) {
    const int n = ++creates;
    // Writes the flag only for the first two creations, which happen before the threads start.
    // Later calls come from several threads at once and leave it alone.
    if (n <= 2) game.device().fail_create_pipeline = n == 2;  // undecided after init
  };
  Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                   {pipeline_subobject_type::pixel_shader, &GAME_PS}};
  const reshade::api::pipeline p = game.CreatePipeline({}, desc.subobjects);
  // Creation 2 left the flag set, so it is cleared before the threads start and their builds can
  // succeed.
  game.device().fail_create_pipeline = false;
  ASSERT_FALSE(Record(p)->shader_details.built);

  std::vector<std::unique_ptr<sim::CommandList>> lists;
  // Each thread gets a command list of its own, so the recorded calls are not shared and can be
  // checked per thread afterwards.
  for (int i = 0; i < THREADS; ++i) lists.push_back(std::make_unique<sim::CommandList>(&game.device()));
  std::vector<std::thread> threads;
  // The index is captured by value because the loop variable changes while the threads run. The
  // joins below also make the results safe to read without further locking.
  for (std::size_t i = 0; i < THREADS; ++i) threads.emplace_back([&, i] { Bind(lists[i].get(), 0x8, p); });
  for (std::thread& t : threads) t.join();

  const auto record = Record(p);
  ASSERT_TRUE(record);
  const reshade::api::pipeline stored = record->shader_details.replacement_pipeline;
  ASSERT_NE(stored.handle, 0u);
  EXPECT_EQ(game.device().LivePipelines(), 2u) << "every build that lost was destroyed";
  for (std::size_t i = 0; i < THREADS; ++i) {
    SCOPED_TRACE(i);
    // A thread whose build lost has to bind the stored replacement instead of its own, because its
    // own has been destroyed.
    EXPECT_EQ(lists[i]->Calls(), std::vector<std::string>{BindText(0x8, stored)});
  }
}

TEST_F(TwoAddonTest, ReplacementIsDestroyedExactlyOnceWithItsPipeline) {
  struct Case {
    const char* name;
    int addons;
  };
  constexpr Case CASES[] = {{"one add-on", 1}, {"two add-ons", 2}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    RestoreFreshProcessState();
    const std::uint32_t V = Crc(GAME_VS);
    first = ShaderProbe::Load(std::string("-first-") + std::to_string(c.addons));
    first.use(os::PROCESS_ATTACH);
    first.AddRuntime(V, REPLACEMENT_1);
    if (c.addons == 2) {
      second = ShaderProbe::Load(std::string("-second-") + std::to_string(c.addons));
      second.use(os::PROCESS_ATTACH);
      // Both add-ons want the same shader with different code, so each would have a reason to
      // build. The shared record has to limit this to one replacement.
      second.AddRuntime(V, REPLACEMENT_2);
    }
    OpenStores();
    {
      sim::Game game(device_api::d3d12);
      Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                       {pipeline_subobject_type::pixel_shader, &GAME_PS}};
      const reshade::api::pipeline p = game.CreatePipeline({}, desc.subobjects);
      const auto record = Record(p);
      ASSERT_TRUE(record);
      const reshade::api::pipeline replacement = record->shader_details.replacement_pipeline;
      ASSERT_NE(replacement.handle, 0u);
      EXPECT_EQ(game.device().LivePipelines(), 2u) << "one replacement, whatever the number of add-ons";

      // Every add-on's replacer answers alike: the owner's replacement is bound.
      sim::CommandList cmd(&game.device());
      Bind(&cmd, 0x8, p);
      EXPECT_EQ(cmd.Calls(), std::vector<std::string>{BindText(0x8, replacement)});

      game.DestroyPipeline(p);
      // Sends the destroy event a second time for a handle that is already gone. The replacement
      // must not be destroyed again, which the count of 1 below confirms.
      Host::Get().Dispatch<addon_event::destroy_pipeline>(static_cast<reshade::api::device*>(&game.device()), p);
      EXPECT_EQ(CallsStartingWith(game.device().Calls(), "destroy_pipeline(" + sim::HandleText(replacement.handle)),
                1u);
      EXPECT_EQ(game.device().LivePipelines(), 0u);
    }
    for (ShaderProbe* probe : {&first, &second}) probe->Unload();
    Host::Get().Reset();
  }
}

TEST_F(TwoAddonTest, NonOwnerReplacerDoesNotUndoTheOwnersBind) {
  const std::uint32_t V = Crc(GAME_VS);
  first = ShaderProbe::Load("-owner");
  second = ShaderProbe::Load("-other");
  first.use(os::PROCESS_ATTACH);
  first.AddRuntime(V, REPLACEMENT_1);
  // The second add-on attaches last and has no entry for this shader. Since the last replacer's
  // answer counts, it has to answer with the replacement in the shared record.
  second.use(os::PROCESS_ATTACH);
  OpenStores();
  EXPECT_EQ(pipeline::GetStore()->bind_pipeline_replacers.size(), 2u);
  sim::Game game(device_api::d3d12);
  Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                   {pipeline_subobject_type::pixel_shader, &GAME_PS}};
  const reshade::api::pipeline p = game.CreatePipeline({}, desc.subobjects);
  const auto record = Record(p);
  ASSERT_TRUE(record);
  sim::CommandList cmd(&game.device());
  Bind(&cmd, 0x7fffffff, p);
  EXPECT_EQ(cmd.Calls(), std::vector<std::string>{BindText(0x7fffffff, record->shader_details.replacement_pipeline)});
}

// ---------------------------------------------------------------------------------------------
// Attach and detach.

TEST_F(ShaderTest, AttachLogsOnceAndDetachTakesEveryCallbackOut) {
  // The second attach and the thread notification must add nothing: one log line, one entry per
  // list, and one init_device handler.
  shader::Use(os::PROCESS_ATTACH);
  shader::Use(os::PROCESS_ATTACH);
  shader::Use(os::THREAD_ATTACH);  // thread notifications change nothing
  EXPECT_EQ(LinesContaining("utils::shader attached.").size(), 1u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::init_device), 1u);
  auto* store = pipeline::GetStore();
  ASSERT_NE(store, nullptr);
  // Counts entries equal to one function, so callbacks of other utilities in the same lists do not
  // affect the result.
  auto count = [](const auto& list, auto fn) { return std::count(list.begin(), list.end(), fn); };
  EXPECT_EQ(count(store->create_pipeline_callbacks, &shader::OnCreatePipeline), 1);
  EXPECT_EQ(count(store->init_pipeline_callbacks, &shader::OnInitPipeline), 1);
  EXPECT_EQ(count(store->bind_pipeline_replacers, &shader::OnBindPipeline), 1);
  EXPECT_EQ(count(store->destroy_pipeline_callbacks, &shader::OnDestroyPipeline), 1);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::destroy_device), 3u)
      << "PipelineUtil's, PipelineLayoutUtil's and utils::shader's";
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::bind_pipeline), 1u);

  // One detach undoes both attaches, so attaching is a state and not a counter. The store pointer
  // taken earlier is still used afterwards to look through its lists.
  shader::Use(os::PROCESS_DETACH);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::init_device), 0u);
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::destroy_device), 0u);
  EXPECT_EQ(count(store->create_pipeline_callbacks, &shader::OnCreatePipeline), 0);
  EXPECT_EQ(count(store->init_pipeline_callbacks, &shader::OnInitPipeline), 0);
  EXPECT_EQ(count(store->bind_pipeline_replacers, &shader::OnBindPipeline), 0);
  EXPECT_EQ(count(store->destroy_pipeline_callbacks, &shader::OnDestroyPipeline), 0);

  shader::Use(os::PROCESS_ATTACH);
  EXPECT_EQ(LinesContaining("utils::shader attached.").size(), 2u) << "a new attach after a detach";
  EXPECT_EQ(count(store->init_pipeline_callbacks, &shader::OnInitPipeline), 1);
}

TEST_F(ShaderTest, BindTimeReplacementOffInstallsNoReplacer) {
  const std::uint32_t V = Crc(GAME_VS);
  shader::runtime_replacements[V] = Span(REPLACEMENT_1);
  // Has to be off before Attach, which decides then whether to install the replacer. The
  // replacement itself is still built when the pipeline is created.
  shader::bind_time_replacement = false;
  Attach();
  auto* store = pipeline::GetStore();
  EXPECT_EQ(
      std::count(store->bind_pipeline_replacers.begin(), store->bind_pipeline_replacers.end(), &shader::OnBindPipeline),
      0);
  sim::Game game(device_api::d3d12);
  Description desc{{pipeline_subobject_type::vertex_shader, &GAME_VS},
                   {pipeline_subobject_type::pixel_shader, &GAME_PS}};
  const reshade::api::pipeline p = game.CreatePipeline({}, desc.subobjects);
  sim::CommandList cmd(&game.device());
  Bind(&cmd, 0x8, p);
  EXPECT_TRUE(cmd.Calls().empty()) << "the draw-time code binds the replacement instead";
  // What the draw-time code asks for.
  const auto resolved = shader::ResolveReplacementPipeline(p, pipeline_stage::vertex_shader);
  // ResolveReplacementPipeline gives code outside the bind handler the same replacement and stage
  // mask as the record. An empty result would mean there is nothing to bind for that stage.
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->replaced_stages, 0x8u);
  EXPECT_EQ(resolved->pipeline.handle, Record(p)->shader_details.replacement_pipeline.handle);
  EXPECT_NE(resolved->pipeline.handle, 0u);
}

}  // namespace
}  // namespace brelmo::test
