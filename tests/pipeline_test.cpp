// SPDX-License-Identifier: MIT
// PipelineUtil and shader code hashing, driven by a game that creates, binds and destroys
// pipelines through the host.
#include <atomic>

// Counts bind_pipeline's record lookups (declared before the framework sees the hook).
inline std::atomic<int> g_bind_lookups{0};
// A macro reaches just the code that comes after it, so it has to stand above the include of the
// pipeline header. Relaxed order is enough, because the counter guards no other data.
#define BRELMO_PIPELINE_BIND_LOOKUP_HOOK() g_bind_lookups.fetch_add(1, std::memory_order_relaxed)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/device.h"
#include "host/game.h"
#include "host/host.h"
#include "tests/support/test_support.h"
#include "utils/common/log.h"
#include "utils/pipeline/pipeline.h"
#include "utils/pipeline/subobject_clone.h"
#include "utils/common/crc32.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using reshade::addon_event;
using sim::Host;
namespace pu = utils::pipeline;
using utils::ComputeCrc32;

// ---------------------------------------------------------------------------------------------
// Shader code hashing

struct CrcCase {
  const char* text;
  std::uint32_t crc32;
};
// 0xCBF43926 for "123456789" is the published check value of CRC-32, so a wrong polynomial, bit
// order or final inversion would show here.
constexpr CrcCase CRC_CASES[] = {{"abc", 0x352441C2u}, {"123456789", 0xCBF43926u}, {"", 0x00000000u}};

TEST(ShaderCodeHash, IsTheStandardCrc32OfTheWholeCode) {
  for (const CrcCase& c : CRC_CASES) {
    SCOPED_TRACE(c.text);
    // strlen leaves out the terminating zero, so the hash covers the characters and nothing else.
    EXPECT_EQ(ComputeCrc32(c.text, std::strlen(c.text)), c.crc32);
  }
}

// The value has leading zeros as well as hex letters, so one case shows both the padding to eight
// digits and the lower case.
TEST(ShaderCodeHash, PrintsAsEightLowerCaseDigits) { EXPECT_EQ(utils::log::Hash(0x0000ABCDu).view(), "0x0000abcd"); }

// ---------------------------------------------------------------------------------------------
// Game shaders and subobjects

// The game's shaders as bytes of no container format, which the simulated devices take as they are.
constexpr std::uint8_t VS_CODE[] = {'G', 'A', 'M', 'E', 0x01, 0x02, 0x03};
// Differs from VS_CODE in length and in content, so a hash recorded for the wrong stage cannot
// match by chance.
constexpr std::uint8_t PS_CODE[] = {'G', 'A', 'M', 'E', 0x0a, 0x0b, 0x0c, 0x0d};
constexpr std::uint8_t CS_CODE[] = {'G', 'A', 'M', 'E', 0x20};
constexpr std::uint8_t REPLACEMENT_CODE[] = {0x52, 0x45, 0x50, 0x4c};

// The size comes from the array type and so cannot drift from the contents. The description merely
// points to the array, which is why the code arrays are constants at namespace scope.
template <std::size_t N>
shader_desc Code(const std::uint8_t (&code)[N]) {
  return {code, N, nullptr, 0, nullptr, nullptr};
}

// The arguments are in another order than the fields: the struct wants type, count, data, while
// most callers need just type and data.
pipeline_subobject Sub(pipeline_subobject_type type, void* data = nullptr, std::uint32_t count = 1) {
  return {type, count, data};
}

// The tests bind combinations such as 0x88 that have no name of their own in the enum, hence the
// cast from plain bits.
pipeline_stage Stages(std::uint32_t bits) { return static_cast<pipeline_stage>(bits); }

// The expected values come from the function under test itself. That is sound because the cases
// above tie it to known CRC-32 values.
const std::uint32_t VS_CRC = ComputeCrc32(VS_CODE, sizeof(VS_CODE));
const std::uint32_t PS_CRC = ComputeCrc32(PS_CODE, sizeof(PS_CODE));
const std::uint32_t REPLACEMENT_CRC = ComputeCrc32(REPLACEMENT_CODE, sizeof(REPLACEMENT_CODE));

// What the callbacks saw, in order (single-threaded tests).
std::vector<std::string> g_calls;
// Takes the text by value, so that a temporary is moved into the list and not copied.
void Note(std::string s) { g_calls.push_back(std::move(s)); }

// A copy of the record as the game's threads left it, for assertions outside the lock.
std::optional<pu::PipelineDetails> Record(pipeline p) {
  // Stays empty if ReadPipeline finds nothing, and a destroyed record counts as nothing. Tests
  // that want to see a retained one go through ModifyPipeline instead.
  std::optional<pu::PipelineDetails> copy;
  pu::ReadPipeline(p.handle, [&](const pu::PipelineDetails& d) { copy = d; });
  return copy;
}

// Attaches the pipeline utility for a test and hands it the store, so that a test can set options
// and look at callback lists directly. Hashing is on by default here; the other options are off.
class PipelineTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    g_calls.clear();
    g_bind_lookups = 0;
    pu::Use(os::PROCESS_ATTACH);
    store = pu::GetStore();
    // A fatal failure here skips the test body, but TearDown still runs. That is why TearDown
    // checks the pointer.
    ASSERT_NE(store, nullptr);
    // Each test starts from the options it sets itself.
    store->compute_shader_hashes = false;
    // With both options off, a destroyed pipeline leaves no record behind. Tests about retained
    // records switch this one on themselves.
    store->retain_destroyed_clones = false;
    store->clone_subobjects = false;
    pu::EnableComputeShaderHashes();
  }
  void TearDown() override {
    if (store != nullptr) {
      // The lists are emptied by hand because a test that ended early at an ASSERT did not get to
      // remove its callbacks. This happens before the detach, so no callback of a finished test is
      // still listed.
      store->init_pipeline_callbacks.clear();
      store->bind_pipeline_callbacks.clear();
      store->destroy_pipeline_callbacks.clear();
      store->create_pipeline_callbacks.clear();
      store->pipelines_changed_callbacks.clear();
      store->bind_pipeline_replacers.clear();
    }
    pu::Use(os::PROCESS_DETACH);
    HostTest::TearDown();
  }

  // Points to the utility's own store, which the fixture does not own. It is set after the attach
  // in SetUp.
  pu::PipelineStore* store = nullptr;
};

TEST_F(PipelineTest, AttachDeclaresHandlersByNeedAndLogsOnce) {
  pu::Use(os::PROCESS_ATTACH);  // attached again by a second utility of the module
  auto count = [](addon_event ev) { return Host::Get().CallbackCount(ev); };
  EXPECT_EQ(count(addon_event::init_pipeline), 1u);
  EXPECT_EQ(count(addon_event::destroy_pipeline), 1u);
  EXPECT_EQ(count(addon_event::destroy_device), 1u);
  EXPECT_EQ(count(addon_event::create_pipeline), 0u) << "no create callback yet";
  EXPECT_EQ(count(addon_event::bind_pipeline), 0u) << "no bind callback or replacer yet";
  const auto texts = Host::Get().LogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "PipelineUtil attached."), 1);

  // Lambdas without captures turn into plain function pointers. Each is kept in a variable so that
  // adding and removing name the same function, by which the entry is found.
  auto create = [](device*, pipeline_layout, std::uint32_t, const pipeline_subobject*) { return false; };
  auto bind = [](command_list*, pipeline_stage, pipeline, std::uint8_t) {};
  auto replace = [](command_list*, pipeline_stage, pipeline, std::uint8_t,
                    const pu::PipelineDetails*) -> std::optional<pipeline> { return pipeline{}; };
  // The flag says add (true) or remove (false). The first create callback is what makes the
  // utility register for create_pipeline at all.
  pu::AddCreatePipelineCallback(create, true);
  EXPECT_EQ(count(addon_event::create_pipeline), 1u);
  pu::AddBindPipelineCallback(bind, true);
  pu::AddBindPipelineReplacer(replace, true);
  // Two users, but one handler on the host: the callback and the replacer share a single
  // registration.
  EXPECT_EQ(count(addon_event::bind_pipeline), 1u);
  pu::AddBindPipelineCallback(bind, false);
  EXPECT_EQ(count(addon_event::bind_pipeline), 1u) << "the replacer still needs it";
  pu::AddBindPipelineReplacer(replace, false);
  EXPECT_EQ(count(addon_event::bind_pipeline), 0u);
  // The callback is already listed from above. One removal still has to empty the list, so adding
  // it twice must not leave two entries.
  pu::AddCreatePipelineCallback(create, true);
  pu::AddCreatePipelineCallback(create, false);
  EXPECT_EQ(count(addon_event::create_pipeline), 0u);
  EXPECT_TRUE(store->create_pipeline_callbacks.empty());

  // Left in place on purpose, so that the detach meets a create callback that is still listed and
  // has to take its handler off as well.
  pu::AddCreatePipelineCallback(create, true);
  pu::Use(os::PROCESS_DETACH);
  for (auto ev : {addon_event::init_pipeline, addon_event::create_pipeline, addon_event::bind_pipeline,
                  addon_event::destroy_pipeline, addon_event::destroy_device}) {
    EXPECT_EQ(count(ev), 0u) << static_cast<int>(ev);
  }
  // Removing a callback after the detach must not attach the module again.
  pu::AddCreatePipelineCallback(create, false);
  EXPECT_EQ(count(addon_event::init_pipeline), 0u);
  pu::Use(os::PROCESS_ATTACH);
  // The callback added before the detach is gone too; otherwise the new attach would have
  // registered for create_pipeline again.
  EXPECT_EQ(count(addon_event::create_pipeline), 0u) << "the detach emptied the mirrors";
}

TEST_F(PipelineTest, RecordHashesEveryShaderWithCodeInSubobjectOrderAndIndexesStages) {
  sim::Game game;
  shader_desc vs = Code(VS_CODE);
  // Has a code pointer but size 0, so it is the size that decides whether a shader counts as
  // having code.
  shader_desc gs = {VS_CODE, 0, nullptr, 0, nullptr, nullptr};  // no code size: not hashed
  shader_desc ps = Code(PS_CODE);
  // A subobject that is not a shader, placed between the shaders. 67 words of 4 bytes make 268
  // bytes, the size of the blend block in the clone test below.
  std::uint32_t blend[67] = {};
  const pipeline layout_less = game.CreatePipeline(
      {}, {Sub(pipeline_subobject_type::vertex_shader, &vs), Sub(pipeline_subobject_type::blend_state, blend),
           Sub(pipeline_subobject_type::geometry_shader, &gs), Sub(pipeline_subobject_type::pixel_shader, &ps)});
  const auto record = Record(layout_less);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pipeline, layout_less);
  EXPECT_EQ(record->device, &game.device());
  EXPECT_EQ(record->kind, pu::KIND_GRAPHICS);
  // An entry holds subobject index, hash and stage. The indices count all subobjects, so the pixel
  // shader is 3 although it is the second one hashed: blend state and geometry shader take up 1
  // and 2.
  const std::vector<pu::ShaderHashEntry> expected = {{0, VS_CRC, 0x8}, {3, PS_CRC, 0x80}};
  EXPECT_EQ(std::vector<pu::ShaderHashEntry>(record->shader_hashes.begin(), record->shader_hashes.end()), expected);
  EXPECT_TRUE(record->replaced_at_create.empty());
  EXPECT_TRUE(record->stage_index_built);
  ASSERT_NE(record->ShaderForStage(0x8), nullptr);
  EXPECT_EQ(record->ShaderForStage(0x8)->crc32, VS_CRC);
  ASSERT_NE(record->ShaderForStage(0x80), nullptr);
  EXPECT_EQ(record->ShaderForStage(0x80)->subobject_index, 3u);
  // The geometry shader was submitted but had no code, so its stage has no slot, just like compute
  // on the next line, which was not submitted at all.
  EXPECT_EQ(record->ShaderForStage(0x40), nullptr);
  EXPECT_EQ(record->ShaderForStage(0x800), nullptr);
  EXPECT_GT(record->serial, 0u);

  // A fresh record's replacement state is at its initial values.
  const pu::PipelineShaderDetails& details = record->shader_details;
  EXPECT_EQ(details.pipeline.handle, 0u);
  EXPECT_EQ(details.device, nullptr);
  EXPECT_EQ(details.replacement_pipeline.handle, 0u);
  EXPECT_EQ(details.injection_layout.handle, 0u);
  EXPECT_EQ(details.injection_layout_alt.handle, 0u);
  EXPECT_EQ(details.injection_index, -1);
  EXPECT_EQ(details.cbv_index, -1);
  // The value that stands for all stages, so push constants are not limited to some stages until a
  // replacement says so.
  EXPECT_EQ(details.injection_push_stages, 0x7fffffffu);
  // view_binding_locations is reached through a pointer, so even a fresh record has to have one
  // that can be followed.
  EXPECT_TRUE(details.subobject_clone.empty() && details.shader_hashes_copy.empty() &&
              details.injection_descriptor_tables.empty() && details.view_binding_locations->empty());
  EXPECT_FALSE(details.built || details.destroyed || details.reserved_flag);
  EXPECT_EQ(details.destroy_count, 0u);
  EXPECT_EQ(details.CreationLayout().handle, 0u) << "no injection: the game's own layout";
}

TEST_F(PipelineTest, SerialsGrowWithEachRecord) {
  sim::Game game;
  shader_desc cs = Code(CS_CODE);
  const pipeline a = game.CreatePipeline({}, {Sub(pipeline_subobject_type::compute_shader, &cs)});
  const pipeline b = game.CreatePipeline({}, {Sub(pipeline_subobject_type::compute_shader, &cs)});
  // Exactly one more, because nothing else creates a record between the two calls. The store's
  // counter holds the serial given out last, not the next one.
  EXPECT_EQ(Record(b)->serial, Record(a)->serial + 1);
  EXPECT_EQ(store->pipeline_serial, Record(b)->serial);
}

TEST_F(PipelineTest, WithoutHashingRecordsHaveNoHashesAndNoStageSlots) {
  // Undoes what SetUp switched on. The option is read when a pipeline is created, so it has to
  // change before the creation below.
  store->compute_shader_hashes = false;
  sim::Game game;
  shader_desc vs = Code(VS_CODE);
  shader_desc ps = Code(PS_CODE);
  const pipeline p = game.CreatePipeline(
      {}, {Sub(pipeline_subobject_type::vertex_shader, &vs), Sub(pipeline_subobject_type::pixel_shader, &ps)});
  const auto record = Record(p);
  // The record itself must exist without hashing as well, since kind, layout and callbacks depend
  // on it.
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->shader_hashes.empty());
  EXPECT_EQ(record->ShaderForStage(0x8), nullptr);
  EXPECT_EQ(record->ShaderForStage(0x80), nullptr);
}

// Create callbacks as utils::shader's compile-time swap behaves, and one that misreports.
enum class CreateScript { SWAP_PIXEL_SHADER, REPORT_CHANGE_ONLY, SWAP_SILENTLY };
// Create callbacks are plain functions without a context argument, so the choice of behaviour has
// to go through a global.
CreateScript g_create_script;
// Changes the pixel shader description in place through the subobject's data pointer and then
// returns what the script wants reported. SWAP_SILENTLY therefore changes the code and returns
// false, while REPORT_CHANGE_ONLY returns true with nothing changed. The replacement bytes are a
// constant, so the pointer stays valid after the call.
bool ScriptedCreate(device*, pipeline_layout, std::uint32_t count, const pipeline_subobject* subobjects) {
  if (g_create_script == CreateScript::REPORT_CHANGE_ONLY) return true;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (subobjects[i].type != pipeline_subobject_type::pixel_shader) continue;
    auto* desc = static_cast<shader_desc*>(subobjects[i].data);
    desc->code = REPLACEMENT_CODE;
    desc->code_size = sizeof(REPLACEMENT_CODE);
  }
  return g_create_script == CreateScript::SWAP_PIXEL_SHADER;
}

struct SwapCase {
  const char* name;
  CreateScript script;
  // The hash expected for the pixel shader: that of the game's code or that of the replacement,
  // depending on whether the swap was noticed.
  std::uint32_t recorded_ps_crc;
  // Subobject indices, not stages. The pixel shader comes second in the test, so a recorded swap
  // gives {1}.
  std::vector<std::uint32_t> replaced_at_create;
};

TEST_F(PipelineTest, SwappedShaderKeepsTheGamesHashAndIsMarkedReplaced) {
  // Both signals are needed for a mark. With true and new code, the game's hash is kept and index
  // 1 is marked. With true but the same code, nothing is marked. With new code but false, the
  // utility cannot know of the swap, so it hashes what arrives at init and marks nothing.
  const SwapCase cases[] = {
      {"swap reported", CreateScript::SWAP_PIXEL_SHADER, PS_CRC, {1}},
      {"change reported, code untouched", CreateScript::REPORT_CHANGE_ONLY, PS_CRC, {}},
      {"swap not reported: code as received", CreateScript::SWAP_SILENTLY, REPLACEMENT_CRC, {}},
  };
  pu::AddCreatePipelineCallback(&ScriptedCreate, true);
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_create_script = c.script;
    sim::Game game;
    shader_desc vs = Code(VS_CODE);
    shader_desc ps = Code(PS_CODE);
    const pipeline p = game.CreatePipeline(
        {}, {Sub(pipeline_subobject_type::vertex_shader, &vs), Sub(pipeline_subobject_type::pixel_shader, &ps)});
    // ScriptedCreate writes to the description it is given, so the game's call has to hand the
    // callbacks a copy.
    EXPECT_EQ(ps.code, PS_CODE) << "the game's own description is never written";
    const auto record = Record(p);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->shader_hashes.size(), 2u);
    EXPECT_EQ(record->shader_hashes[0].crc32, VS_CRC);
    EXPECT_EQ(record->shader_hashes[1].crc32, c.recorded_ps_crc);
    EXPECT_EQ(std::vector<std::uint32_t>(record->replaced_at_create.begin(), record->replaced_at_create.end()),
              c.replaced_at_create);
  }
}

TEST_F(PipelineTest, InitWithOtherSubobjectsIgnoresThePendingCreation) {
  pu::AddCreatePipelineCallback(&ScriptedCreate, true);
  g_create_script = CreateScript::SWAP_PIXEL_SHADER;
  sim::Game game;
  auto* dev = static_cast<device*>(&game.device());
  shader_desc ps = Code(PS_CODE);
  const pipeline_subobject created[] = {Sub(pipeline_subobject_type::pixel_shader, &ps)};
  // Sent by hand, without the copy that the game's call makes, so the swap lands in ps itself.
  // From here on ps describes the replacement code.
  EXPECT_TRUE(Host::Get().Dispatch<addon_event::create_pipeline>(dev, pipeline_layout{}, 1u, created));
  // The same (swapped) description, but in another array.
  const pipeline_subobject initialised[] = {created[0]};
  // Takes a fresh handle without creating a pipeline, because the init event is sent by hand as
  // well.
  const pipeline p = {game.device().NewHandle()};
  Host::Get().Dispatch<addon_event::init_pipeline>(dev, pipeline_layout{}, 1u, initialised, p);
  const auto record = Record(p);
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->shader_hashes.size(), 1u);
  // A creation is matched to its init by the subobject array. With another array the pending hash
  // is not used, so the code is hashed as it arrives, and that is the replacement.
  EXPECT_EQ(record->shader_hashes[0].crc32, REPLACEMENT_CRC);
  EXPECT_TRUE(record->replaced_at_create.empty());
  // The game knows nothing of this handle, so the test has to retire the record itself.
  Host::Get().Dispatch<addon_event::destroy_pipeline>(dev, p);
}

TEST_F(PipelineTest, PendingCreationBelongsToItsThread) {
  pu::AddCreatePipelineCallback(&ScriptedCreate, true);
  g_create_script = CreateScript::SWAP_PIXEL_SHADER;
  sim::Game game;
  auto* dev = static_cast<device*>(&game.device());
  shader_desc ps = Code(PS_CODE);
  const pipeline_subobject subobjects[] = {Sub(pipeline_subobject_type::pixel_shader, &ps)};
  Host::Get().Dispatch<addon_event::create_pipeline>(dev, pipeline_layout{}, 1u, subobjects);
  const pipeline p = {game.device().NewHandle()};
  // Joined at once, so nothing runs in parallel. What matters is that init arrives on a thread
  // which saw no create_pipeline, although array and handle values are the right ones.
  std::thread([&] {
    Host::Get().Dispatch<addon_event::init_pipeline>(dev, pipeline_layout{}, 1u, subobjects, p);
  }).join();
  const auto record = Record(p);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->shader_hashes.at(0).crc32, REPLACEMENT_CRC) << "another thread's creation is not this one";
  EXPECT_TRUE(record->replaced_at_create.empty());
  Host::Get().Dispatch<addon_event::destroy_pipeline>(dev, p);
}

// The hash taken at create_pipeline serves init_pipeline only for the bytes it was taken of:
// other code at the submitted address, in the next creation or in an init_pipeline whose
// create_pipeline had no init of its own, is hashed anew.
TEST_F(PipelineTest, OtherCodeAtTheSubmittedAddressIsHashedAgain) {
  struct ReuseCase {
    const char* name;
    bool create_event_for_the_second_code;  // false: the first creation never reached its init
  };
  constexpr ReuseCase CASES[] = {{"two complete creations", true}, {"init after a creation that failed", false}};
  pu::AddCreatePipelineCallback(&ScriptedCreate, true);
  // Nothing is swapped, but a change is reported. The handler thus goes through its create path
  // while the buffer keeps the bytes that the test wrote.
  g_create_script = CreateScript::REPORT_CHANGE_ONLY;
  for (const ReuseCase& c : CASES) {
    SCOPED_TRACE(c.name);
    sim::Game game;
    auto* dev = static_cast<device*>(&game.device());
    std::vector<std::uint8_t> buffer(300);  // the game's one buffer, filled anew for each shader
    // The cast keeps the low eight bits: byte 0 is 1, byte 36 is 253, and byte 37 is 260 - 256 =
    // 4. The second fill starts with 5 and 18, so the two codes differ from the first bytes on.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::uint32_t first_crc = ComputeCrc32(buffer.data(), buffer.size());
    shader_desc ps = {buffer.data(), buffer.size(), nullptr, 0, nullptr, nullptr};
    // One array serves both creations. The array, the description, the code pointer and the size
    // are equal the second time; the bytes alone tell the two apart.
    const pipeline_subobject subobjects[] = {Sub(pipeline_subobject_type::pixel_shader, &ps)};
    const pipeline first = {game.device().NewHandle()};
    if (c.create_event_for_the_second_code) {
      Host::Get().Dispatch<addon_event::create_pipeline>(dev, pipeline_layout{}, 1u, subobjects);
      Host::Get().Dispatch<addon_event::init_pipeline>(dev, pipeline_layout{}, 1u, subobjects, first);
      const auto record = Record(first);
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->shader_hashes.at(0).crc32, first_crc);
    } else {
      // No init follows, as when the driver refuses the pipeline. The hash of the first code stays
      // pending and waits for an init that looks the same.
      Host::Get().Dispatch<addon_event::create_pipeline>(dev, pipeline_layout{}, 1u, subobjects);
    }
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const std::uint32_t second_crc = ComputeCrc32(buffer.data(), buffer.size());
    // Guards the test itself: with equal hashes the check below could not tell a stale value from
    // a fresh one.
    ASSERT_NE(second_crc, first_crc);
    const pipeline second = {game.device().NewHandle()};
    if (c.create_event_for_the_second_code) {
      Host::Get().Dispatch<addon_event::create_pipeline>(dev, pipeline_layout{}, 1u, subobjects);
    }
    // In the second case this init meets the pending entry of the failed creation, whose addresses
    // and size all fit. Only a look at the bytes can reject it.
    Host::Get().Dispatch<addon_event::init_pipeline>(dev, pipeline_layout{}, 1u, subobjects, second);
    const auto record = Record(second);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->shader_hashes.at(0).crc32, second_crc) << "the bytes received, not those of the first code";
    EXPECT_TRUE(record->replaced_at_create.empty());
    Host::Get().Dispatch<addon_event::destroy_pipeline>(dev, second);
    Host::Get().Dispatch<addon_event::destroy_pipeline>(dev, first);
  }
}

struct KindCase {
  const char* name;
  std::vector<pipeline_subobject_type> types;
  std::uint8_t kind;
};

TEST_F(PipelineTest, PipelineKindFollowsItsSubobjects) {
  using T = pipeline_subobject_type;
  // The kind is the family that the subobjects agree on. Types that belong to no family, such as
  // dynamic states, are passed over. Two families in one pipeline give unknown, and the last case
  // shows that this is final: the pixel shader after the raygen shader does not turn it back into
  // graphics.
  const KindCase cases[] = {
      {"vertex and compute shaders", {T::vertex_shader, T::compute_shader}, pu::KIND_UNKNOWN},
      {"depth-stencil and render targets", {T::depth_stencil_format, T::render_target_formats}, pu::KIND_GRAPHICS},
      {"compute only", {T::compute_shader}, pu::KIND_COMPUTE},
      {"compute with dynamic states", {T::dynamic_pipeline_states, T::compute_shader}, pu::KIND_COMPUTE},
      {"mesh shader", {T::amplification_shader, T::mesh_shader, T::pixel_shader}, pu::KIND_GRAPHICS},
      {"ray tracing", {T::raygen_shader, T::miss_shader, T::shader_groups}, pu::KIND_RAY_TRACING},
      {"unclassified types only", {T::dynamic_pipeline_states, T::max_payload_size, T::unknown}, pu::KIND_UNKNOWN},
      {"nothing", {}, pu::KIND_UNKNOWN},
      {"mixed ends the scan", {T::pixel_shader, T::raygen_shader, T::pixel_shader}, pu::KIND_UNKNOWN},
  };
  sim::Game game;
  // One block of 512 zero bytes serves as the data of all types. Read as a shader description it
  // has a null pointer and size 0, so nothing gets hashed.
  std::uint32_t dummy[128] = {};
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pipeline_subobject> subobjects;
    for (T t : c.types) subobjects.push_back(Sub(t, dummy));
    const pipeline p = game.CreatePipeline({}, subobjects);
    ASSERT_TRUE(Record(p).has_value());
    EXPECT_EQ(Record(p)->kind, c.kind);
  }
}

// Bind callbacks and replacers that write down what they were given.
void NoteBind(command_list*, pipeline_stage stages, pipeline p, std::uint8_t kind) {
  // The unary plus turns the stage flags into the number that to_string accepts.
  Note("bind " + std::to_string(+stages) + " " + sim::HandleText(p.handle) + " kind " + std::to_string(kind));
}

// What a replacer answers in the first pass, with a record, and in the second, without one. An
// empty optional means no answer and asks for the second pass. A present 0 is an answer: bind
// nothing.
struct ReplacerScript {
  std::optional<std::uint64_t> with_record;
  std::optional<std::uint64_t> without_record;
};
ReplacerScript g_replacer[2];
template <int I>
std::optional<pipeline> ScriptedReplacer(command_list*, pipeline_stage, pipeline, std::uint8_t kind,
                                         const pu::PipelineDetails* record) {
  // Written down before the answer is chosen, so that a pass in which the replacer gives no value
  // is seen too.
  Note(std::string(I == 0 ? "A" : "B") + (record != nullptr ? " record" : " null") + " kind " + std::to_string(kind));
  const auto& result = record != nullptr ? g_replacer[I].with_record : g_replacer[I].without_record;
  if (!result) return std::nullopt;
  return pipeline{*result};
}

struct BindKindCase {
  const char* name;
  std::uint32_t stages;
  bool compute_pipeline;  // else graphics
  bool known_handle;
  std::uint8_t kind;
};
// Stage bits decide wherever they can, so pixel stage on a compute pipeline is graphics. The
// record is consulted for the all-stages value, which fits any pipeline. In 0x200880 a ray tracing
// bit is joined by the compute bit 0x800 and the pixel bit 0x80, and ray tracing comes first.
constexpr BindKindCase BIND_KIND_CASES[] = {
    {"all stages on a compute pipeline", 0x7fffffff, true, true, pu::KIND_COMPUTE},
    {"all stages on a graphics pipeline", 0x7fffffff, false, true, pu::KIND_GRAPHICS},
    {"all stages on an unknown pipeline", 0x7fffffff, false, false, pu::KIND_UNKNOWN},
    {"pixel stage whatever the pipeline", 0x80, true, true, pu::KIND_GRAPHICS},
    {"input assembler", 0x2, true, true, pu::KIND_GRAPHICS},
    {"compute stage", 0x800, false, true, pu::KIND_COMPUTE},
    {"ray tracing wins", 0x200880, false, true, pu::KIND_RAY_TRACING},
    {"no shader or graphics bit", 0x1, false, true, pu::KIND_UNKNOWN},
};

TEST_F(PipelineTest, BindKindComesFromTheStagesOrForAllStagesFromTheRecord) {
  pu::AddBindPipelineCallback(&NoteBind, true);
  sim::Game game;
  sim::CommandList cmd(&game.device());
  shader_desc cs = Code(CS_CODE);
  shader_desc ps = Code(PS_CODE);
  const pipeline compute = game.CreatePipeline({}, {Sub(pipeline_subobject_type::compute_shader, &cs)});
  const pipeline graphics = game.CreatePipeline({}, {Sub(pipeline_subobject_type::pixel_shader, &ps)});
  for (const BindKindCase& c : BIND_KIND_CASES) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    // 0xDEAD00 is a handle for which no pipeline was created, so it has no record to take a kind
    // from.
    const pipeline p = !c.known_handle ? pipeline{0xDEAD00} : c.compute_pipeline ? compute : graphics;
    Host::Get().Dispatch<addon_event::bind_pipeline>(static_cast<command_list*>(&cmd), Stages(c.stages), p);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0],
              "bind " + std::to_string(c.stages) + " " + sim::HandleText(p.handle) + " kind " + std::to_string(c.kind));
  }
  EXPECT_TRUE(cmd.Calls().empty()) << "without replacers nothing is bound";
}

struct ReplacerCase {
  const char* name;
  int replacer_count;
  ReplacerScript a, b;
  bool live_record;  // else the bound handle has no record (or only a destroyed one)
  // The expected notes in order. "BIND" stands for the bind callback's note, which contains a
  // handle that is not known until the pipeline exists.
  std::vector<std::string> calls;
  std::optional<std::uint64_t> bound;
};

TEST_F(PipelineTest, ReplacersDecideWhatIsBoundWithASecondPassOnRequest) {
  const std::string BIND = "bind 128 ";  // followed by the game's handle
  // In the fourth case A answers 0x7700 and B nothing. One missing answer voids the whole pass, so
  // after the bind callbacks both run again without a record; A says 0x7900, B says 0x7b00, and
  // the last one counts. Bind callbacks run between the passes, and once even when there are two.
  const ReplacerCase cases[] = {
      {"one replacer, one pass", 1, {0x7700, 0x7800}, {}, true, {"A record kind 1", "BIND"}, 0x7700},
      {"no value asks for a null-record pass",
       1,
       {std::nullopt, 0x7800},
       {},
       true,
       {"A record kind 1", "BIND", "A null kind 1"},
       0x7800},
      {"the last replacer wins",
       2,
       {0x7700, 0x7900},
       {0x7a00, 0x7b00},
       true,
       {"A record kind 1", "B record kind 1", "BIND"},
       0x7a00},
      {"any no value makes every replacer run again",
       2,
       {0x7700, 0x7900},
       {std::nullopt, 0x7b00},
       true,
       {"A record kind 1", "B record kind 1", "BIND", "A null kind 1", "B null kind 1"},
       0x7b00},
      {"a present 0 binds nothing", 1, {0x0, 0x7800}, {}, true, {"A record kind 1", "BIND"}, std::nullopt},
      {"no value in both passes binds nothing",
       1,
       {std::nullopt, std::nullopt},
       {},
       true,
       {"A record kind 1", "BIND", "A null kind 1"},
       std::nullopt},
      {"no record: bind callbacks only", 1, {0x7700, 0x7800}, {}, false, {"BIND"}, std::nullopt},
  };
  pu::AddBindPipelineCallback(&NoteBind, true);
  sim::Game game;
  shader_desc ps = Code(PS_CODE);
  for (const ReplacerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The list keeps the order in which replacers were added, and that order decides who wins.
    // Each case therefore builds it anew, A before B.
    store->bind_pipeline_replacers.clear();
    pu::AddBindPipelineReplacer(&ScriptedReplacer<0>, true);
    if (c.replacer_count > 1) pu::AddBindPipelineReplacer(&ScriptedReplacer<1>, true);
    g_replacer[0] = c.a;
    g_replacer[1] = c.b;
    const pipeline p = game.CreatePipeline({}, {Sub(pipeline_subobject_type::pixel_shader, &ps)});
    // The destroy erases the record, since SetUp left retaining off. The handle is still bound
    // below, but replacers are not asked.
    if (!c.live_record) game.DestroyPipeline(p);
    sim::CommandList cmd(&game.device());
    g_calls.clear();
    Host::Get().Dispatch<addon_event::bind_pipeline>(static_cast<command_list*>(&cmd), Stages(0x80), p);
    std::vector<std::string> expected = c.calls;
    for (auto& s : expected) {
      if (s == "BIND") s = BIND + sim::HandleText(p.handle) + " kind 1";
    }
    EXPECT_EQ(g_calls, expected);
    std::vector<std::string> bound;
    // At most one call is expected, even where two replacers gave a handle: the winner alone
    // reaches the command list.
    if (c.bound) bound.push_back("bind_pipeline(128, " + sim::HandleText(*c.bound) + ")");
    EXPECT_EQ(cmd.Calls(), bound);
  }
  pu::AddBindPipelineReplacer(&ScriptedReplacer<0>, false);
  pu::AddBindPipelineReplacer(&ScriptedReplacer<1>, false);
}

struct LookupCase {
  const char* name;
  std::uint32_t stages;
  bool replacer;
  std::uint64_t handle;  // 0: the game's pipeline
  int lookups;
};
constexpr LookupCase LOOKUP_CASES[] = {
    {"bind callbacks only, pixel stage", 0x80, false, 0, 0},
    {"bind callbacks only, compute stage", 0x800, false, 0, 0},
    {"all stages need the record's kind", 0x7fffffff, false, 0, 1},
    {"a replacer needs the record", 0x80, true, 0, 1},
    {"handle 0 is never looked up", 0x7fffffff, true, 1, 0},
};

TEST_F(PipelineTest, BindWithoutReplacersLooksUpNothingUnlessAllStagesAreBound) {
  pu::AddBindPipelineCallback(&NoteBind, true);
  sim::Game game;
  sim::CommandList cmd(&game.device());
  shader_desc ps = Code(PS_CODE);
  const pipeline p = game.CreatePipeline({}, {Sub(pipeline_subobject_type::pixel_shader, &ps)});
  // A present 0 in both passes: the replacer answers in the first one and binds nothing, so
  // neither a second pass nor a bind of its own disturbs the count.
  g_replacer[0] = {0x0, 0x0};
  for (const LookupCase& c : LOOKUP_CASES) {
    SCOPED_TRACE(c.name);
    // Passing the flag through adds the replacer for the rows that want one and removes it for the
    // others.
    pu::AddBindPipelineReplacer(&ScriptedReplacer<0>, c.replacer);
    g_bind_lookups = 0;
    g_calls.clear();
    // The handle field is a marker: 1 selects the null handle and 0 the game's pipeline, because
    // the real handle is not known when the table is built.
    const pipeline bound = c.handle == 1 ? pipeline{0} : p;
    for (int i = 0; i < 3; ++i) {
      Host::Get().Dispatch<addon_event::bind_pipeline>(static_cast<command_list*>(&cmd), Stages(c.stages), bound);
    }
    // The table gives lookups for a single bind. Three equal binds must add up to three times
    // that, so a row with 1 expects 3.
    EXPECT_EQ(g_bind_lookups.load(), 3 * c.lookups);
    // The replacer's notes begin with "A", so the prefix test counts the bind callback alone.
    EXPECT_EQ(
        std::count_if(g_calls.begin(), g_calls.end(), [](const std::string& s) { return s.rfind("bind", 0) == 0; }), 3)
        << "the bind callbacks run every time";
  }
  pu::AddBindPipelineReplacer(&ScriptedReplacer<0>, false);
}

// Binds keep a copy of what they read of a record; every change made through the utility must
// reach the next bind's replacers, and a destroyed record must not.
std::uint32_t g_seen_replaced_stages = 0;
// Counts calls that came with a record, which leaves out binds of a destroyed pipeline.
int g_seen_records = 0;
std::optional<pipeline> WatchingReplacer(command_list*, pipeline_stage, pipeline, std::uint8_t,
                                         const pu::PipelineDetails* record) {
  if (record != nullptr) {
    ++g_seen_records;
    g_seen_replaced_stages = record->shader_details.replaced_stages;
  }
  return pipeline{0};
}

TEST_F(PipelineTest, ReplacersSeeEveryChangeToTheRecordAtTheNextBind) {
  pu::AddBindPipelineReplacer(&WatchingReplacer, true);
  sim::Game game;
  sim::CommandList cmd(&game.device());
  // The test looks at what the replacer saw and not at the command list, so the list need not keep
  // its calls.
  cmd.recording = false;
  auto* list = static_cast<command_list*>(&cmd);
  shader_desc ps = Code(PS_CODE);
  const pipeline p = game.CreatePipeline({}, {Sub(pipeline_subobject_type::pixel_shader, &ps)});
  g_seen_records = 0;
  // Bound twice, so that a copy of the record is already in use when the change comes. A single
  // bind would not show whether a stale copy is thrown away.
  for (int i = 0; i < 2; ++i) Host::Get().Dispatch<addon_event::bind_pipeline>(list, Stages(0x80), p);
  EXPECT_EQ(g_seen_records, 2);
  EXPECT_EQ(g_seen_replaced_stages, 0u);

  EXPECT_TRUE(pu::ModifyPipeline(p.handle, [](pu::PipelineDetails& d) { d.shader_details.replaced_stages = 0x80; }));
  Host::Get().Dispatch<addon_event::bind_pipeline>(list, Stages(0x80), p);
  EXPECT_EQ(g_seen_replaced_stages, 0x80u) << "the modified record";

  game.DestroyPipeline(p);
  Host::Get().Dispatch<addon_event::bind_pipeline>(list, Stages(0x80), p);
  // Two binds before the change and one after it make 3. The bind after the destroy must not add
  // to that, even though a copy of the record was in use a moment before.
  EXPECT_EQ(g_seen_records, 3) << "a destroyed pipeline has no record for replacers";
  pu::AddBindPipelineReplacer(&WatchingReplacer, false);
}

// Init, destroy and changed callbacks as utils::shader and the command actions use them.
constexpr std::uint64_t REPLACEMENT_HANDLE = 0x5550;
// Switches the clone on for tests that need one. Whether a destroyed record can be retained
// depends on its having a clone.
bool g_clone_at_init = false;
// Plays a utility that builds a replacement at init. Adding the serial to the handle makes it
// different for each record, so a destroy note shows which record's replacement it was given, even
// if two records shared one pipeline handle.
void InitWithReplacement(pu::PipelineDetails* record, std::uint32_t count, const pipeline_subobject* subobjects) {
  Note("init " + sim::HandleText(record->pipeline.handle) + " serial " + std::to_string(record->serial));
  record->shader_details.pipeline = record->pipeline;
  record->shader_details.replacement_pipeline = {REPLACEMENT_HANDLE + record->serial};
  record->shader_details.built = true;
  if (g_clone_at_init) record->shader_details.subobject_clone = pu::CloneSubobjects(subobjects, count);
}
// Notes the hash count along with the replacement, to show that the callback gets the full copy
// although a retained record has lost both by the end.
void NoteDestroy(const pu::PipelineDetails* copy) {
  Note("destroy " + sim::HandleText(copy->pipeline.handle) + " serial " + std::to_string(copy->serial) +
       " replacement " + sim::HandleText(copy->shader_details.replacement_pipeline.handle) + " hashes " +
       std::to_string(copy->shader_hashes.size()));
}
void NoteChanged() { Note("changed"); }

std::string Hex(std::uint64_t v) { return sim::HandleText(v); }

TEST_F(PipelineTest, DestroyCallsDestroyCallbacksOnceWithTheReplacementInTheCopy) {
  struct Case {
    const char* name;
    bool retain;
    bool clone;
    bool record_kept;
  };
  // Retaining takes both the option and a clone, so of the four combinations just the last one
  // keeps a record.
  constexpr Case cases[] = {
      {"erased", false, false, false},
      {"retained without a clone is erased", true, false, false},
      {"clone without retaining is erased", false, true, false},
      {"retained with its clone", true, true, true},
  };
  pu::AddInitPipelineCallback(&InitWithReplacement, true);
  pu::AddDestroyPipelineCallback(&NoteDestroy, true);
  pu::AddPipelinesChangedCallback(&NoteChanged, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->retain_destroyed_clones = c.retain;
    g_clone_at_init = c.clone;
    sim::Game game;
    shader_desc vs = Code(VS_CODE);
    shader_desc ps = Code(PS_CODE);
    const pipeline p = game.CreatePipeline(
        {}, {Sub(pipeline_subobject_type::vertex_shader, &vs), Sub(pipeline_subobject_type::pixel_shader, &ps)});
    // Read now, because after the destroy Record finds nothing.
    const std::uint64_t serial = Record(p)->serial;
    g_calls.clear();
    game.DestroyPipeline(p);
    game.DestroyPipeline(p);  // a second destroy of the same handle
    EXPECT_EQ(g_calls, (std::vector<std::string>{"destroy " + Hex(p.handle) + " serial " + std::to_string(serial) +
                                                     " replacement " + Hex(REPLACEMENT_HANDLE + serial) + " hashes 2",
                                                 "changed"}));
    EXPECT_FALSE(Record(p).has_value()) << "a destroyed record counts as absent";
    std::optional<pu::PipelineDetails> kept;
    // ModifyPipeline also reaches records marked as destroyed, which Record does not. That makes
    // it the way to tell a retained record from an erased one.
    pu::ModifyPipeline(p.handle, [&](pu::PipelineDetails& d) { kept = d; });
    ASSERT_EQ(kept.has_value(), c.record_kept);
    if (kept) {
      EXPECT_TRUE(kept->shader_details.destroyed);
      // Still 1 although the game destroyed the handle twice: the second call found a record that
      // was already retired.
      EXPECT_EQ(kept->shader_details.destroy_count, 1u);
      EXPECT_EQ(kept->shader_details.replacement_pipeline.handle, 0u) << "the handle went with the copy";
      // Hashes and stage index are dropped, so a shader lookup by stage finds nothing. The clone
      // with its two subobjects is what the record was kept for.
      EXPECT_TRUE(kept->shader_hashes.empty());
      EXPECT_FALSE(kept->stage_index_built);
      EXPECT_EQ(kept->ShaderForStage(0x80), nullptr);
      EXPECT_EQ(kept->shader_details.subobject_clone.size(), 2u);
    }
  }
  g_clone_at_init = false;
}

TEST_F(PipelineTest, InitialisingALiveHandleAgainRetiresTheOldRecordFirst) {
  pu::AddInitPipelineCallback(&InitWithReplacement, true);
  pu::AddDestroyPipelineCallback(&NoteDestroy, true);
  pu::AddPipelinesChangedCallback(&NoteChanged, true);
  g_clone_at_init = true;
  sim::Game game;
  auto* dev = static_cast<device*>(&game.device());
  shader_desc ps = Code(PS_CODE);
  const pipeline_subobject first[] = {Sub(pipeline_subobject_type::pixel_shader, &ps)};
  const pipeline p = {game.device().NewHandle()};
  Host::Get().Dispatch<addon_event::init_pipeline>(dev, pipeline_layout{0x100}, 1u, first, p);
  const std::uint64_t old_serial = Record(p)->serial;

  shader_desc cs = Code(CS_CODE);
  const pipeline_subobject second[] = {Sub(pipeline_subobject_type::compute_shader, &cs)};
  g_calls.clear();
  // The same handle is initialised with no destroy event before it, so the utility has to notice
  // for itself that the old record is still live and retire it.
  Host::Get().Dispatch<addon_event::init_pipeline>(dev, pipeline_layout{0x200}, 1u, second, p);
  const std::uint64_t new_serial = old_serial + 1;
  // The order matters: the old replacement has to be handed over before the new record's init
  // callback sets another. The changed callback runs once for the whole exchange, at its end.
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"destroy " + Hex(p.handle) + " serial " + std::to_string(old_serial) +
                                          " replacement " + Hex(REPLACEMENT_HANDLE + old_serial) + " hashes 1",
                                      "init " + Hex(p.handle) + " serial " + std::to_string(new_serial), "changed"}));
  const auto record = Record(p);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->layout.handle, 0x200u);
  EXPECT_EQ(record->kind, pu::KIND_COMPUTE);
  EXPECT_EQ(record->serial, new_serial);
  ASSERT_EQ(record->shader_hashes.size(), 1u);
  EXPECT_EQ(record->shader_hashes[0].stage, 0x800u);
  // The count belongs to the new record. That the old one was retired leaves no trace in it.
  EXPECT_EQ(record->shader_details.destroy_count, 0u);
  EXPECT_EQ(record->shader_details.subobject_clone.size(), 1u);

  // A retained destroyed record initialised again is only overwritten.
  store->retain_destroyed_clones = true;
  Host::Get().Dispatch<addon_event::destroy_pipeline>(dev, p);
  g_calls.clear();
  Host::Get().Dispatch<addon_event::init_pipeline>(dev, pipeline_layout{0x300}, 1u, first, p);
  // The destroy just before already gave the replacement to the callbacks. Retiring the record
  // again would report it twice, so neither "destroy" nor "changed" may appear here.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"init " + Hex(p.handle) + " serial " + std::to_string(new_serial + 1)}));
  EXPECT_EQ(Record(p)->layout.handle, 0x300u);
  // Switched off so that the last destroy erases the record together with its clone.
  store->retain_destroyed_clones = false;
  Host::Get().Dispatch<addon_event::destroy_pipeline>(dev, p);
  g_clone_at_init = false;
}

// What other utilities keep per pipeline (matches, replacement pipelines) must go with the
// device: each of its live records is retired once, as at destroy_pipeline, and erased.
TEST_F(PipelineTest, DestroyingADeviceRetiresAndErasesOnlyItsRecords) {
  pu::AddDestroyPipelineCallback(&NoteDestroy, true);
  pu::AddPipelinesChangedCallback(&NoteChanged, true);
  sim::Game first;
  sim::Game second;
  // Records are found by handle alone, whatever their device. Starting the second device at
  // 1048576 keeps its handles apart from those of the first.
  second.device().StartHandlesAt(1 << 20);
  shader_desc ps = Code(PS_CODE);
  std::vector<pipeline> mine, theirs;
  for (int i = 0; i < 40; ++i) {  // enough to land in every sub-map
    mine.push_back(first.CreatePipeline({}, {Sub(pipeline_subobject_type::pixel_shader, &ps)}));
    theirs.push_back(second.CreatePipeline({}, {Sub(pipeline_subobject_type::pixel_shader, &ps)}));
  }
  std::vector<std::string> expected;
  for (const pipeline p : mine) {
    const auto record = Record(p);
    ASSERT_TRUE(record.has_value());
    // No init callback is registered in this test, so no replacement was set and the copy shows
    // handle 0.
    expected.push_back("destroy " + sim::HandleText(p.handle) + " serial " + std::to_string(record->serial) +
                       " replacement " + sim::HandleText(0) + " hashes 1");
  }
  g_calls.clear();
  first.DestroyDevice();
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back(), "changed") << "once, after the device's records";
  std::vector<std::string> destroys(g_calls.begin(), g_calls.end() - 1);
  // The records go in the order of the map, not in that of their creation, so both lists are
  // sorted before they are compared.
  std::sort(destroys.begin(), destroys.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(destroys, expected);
  // ModifyPipeline would find a retained record as well, so its false result shows that the record
  // is erased and not just marked.
  for (const pipeline p : mine) EXPECT_FALSE(pu::ModifyPipeline(p.handle, [](pu::PipelineDetails&) {}));
  for (const pipeline p : theirs) {
    const auto record = Record(p);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->device, &second.device());
  }
}

// The driver may hand a destroyed pipeline's handle to a new pipeline while the destroy
// callbacks of the old one still run; the new record must survive the old one's clean-up.
sim::Game* g_reusing_game = nullptr;
// Global because the destroy callback takes no context. The element points to a description that
// lives in the test, so the callback may run no longer than that.
pipeline_subobject g_reused_subobjects[1];
// Sends the init event for the same handle from inside the destroy callback, as if the driver had
// given it out again. The handler must hold no lock on the record's part of the map at this point,
// because the init needs to write there. Layout 0x900 marks the new record.
void ReuseHandleWhileDestroying(const pu::PipelineDetails* copy) {
  Note("destroy " + Hex(copy->pipeline.handle));
  Host::Get().Dispatch<addon_event::init_pipeline>(
      static_cast<device*>(&g_reusing_game->device()), pipeline_layout{0x900}, 1u,
      static_cast<const pipeline_subobject*>(g_reused_subobjects), copy->pipeline);
}

TEST_F(PipelineTest, AHandleCreatedAgainDuringDestroyKeepsItsNewRecord) {
  pu::AddDestroyPipelineCallback(&ReuseHandleWhileDestroying, true);
  sim::Game game;
  g_reusing_game = &game;
  shader_desc ps = Code(PS_CODE);
  g_reused_subobjects[0] = Sub(pipeline_subobject_type::pixel_shader, &ps);
  const pipeline p = game.CreatePipeline({}, {Sub(pipeline_subobject_type::pixel_shader, &ps)});
  const std::uint64_t old_serial = Record(p)->serial;
  game.DestroyPipeline(p);
  // One entry: the init inside the callback met a record that was already retired, so it did not
  // run the destroy callbacks a second time.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"destroy " + Hex(p.handle)}));
  const auto record = Record(p);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->layout.handle, 0x900u);
  // The serial is what tells the two records apart, since their handle is the same. The clean-up
  // after the callbacks must go by it and not by the handle.
  EXPECT_GT(record->serial, old_serial);
  EXPECT_EQ(record->shader_hashes.size(), 1u);
  // Removed first, because the callback would otherwise create yet another record out of the
  // destroy that follows.
  pu::AddDestroyPipelineCallback(&ReuseHandleWhileDestroying, false);
  Host::Get().Dispatch<addon_event::destroy_pipeline>(static_cast<device*>(&game.device()), p);
}

// A callback that runs out of memory must not take the game's call down with it.
bool ThrowingCreate(device*, pipeline_layout, std::uint32_t, const pipeline_subobject*) { throw std::bad_alloc(); }
// Init and destroy run when the driver's work is done or certain to happen, so there is nobody
// above the handler who could make use of the exception.
void ThrowingInit(pu::PipelineDetails*, std::uint32_t, const pipeline_subobject*) { throw std::bad_alloc(); }
void ThrowingBind(command_list*, pipeline_stage, pipeline, std::uint8_t) { throw std::bad_alloc(); }
void ThrowingDestroy(const pu::PipelineDetails*) { throw std::bad_alloc(); }

TEST_F(PipelineTest, AllocationFailureInACallbackIsLoggedAndStaysInTheHandler) {
  pu::AddCreatePipelineCallback(&ThrowingCreate, true);
  pu::AddInitPipelineCallback(&ThrowingInit, true);
  pu::AddBindPipelineCallback(&ThrowingBind, true);
  pu::AddDestroyPipelineCallback(&ThrowingDestroy, true);
  sim::Game game;
  sim::CommandList cmd(&game.device());
  shader_desc ps = Code(PS_CODE);
  pipeline p = {};
  // The create and the init callback both throw within this one call, and the game must still get
  // its pipeline.
  EXPECT_NO_THROW(p = game.CreatePipeline({}, {Sub(pipeline_subobject_type::pixel_shader, &ps)}));
  EXPECT_NE(p.handle, 0u) << "the game's pipeline is created";
  EXPECT_NO_THROW(Host::Get().Dispatch<addon_event::bind_pipeline>(static_cast<command_list*>(&cmd), Stages(0x80), p));
  EXPECT_NO_THROW(game.DestroyPipeline(p));
  std::vector<std::string> errors;
  for (const auto& e : Host::Get().LogEntries()) {
    // Level 1 holds the errors. The filter leaves out lines of other levels, such as an attach
    // message.
    if (e.level == 1) errors.push_back(e.text);
  }
  // One line per event, each naming its own handler, in the order in which the game made its
  // calls.
  EXPECT_EQ(errors, (std::vector<std::string>{"utils::pipeline::OnCreatePipeline(out of memory)",
                                              "utils::pipeline::OnInitPipeline(out of memory)",
                                              "utils::pipeline::OnBindPipeline(out of memory)",
                                              "utils::pipeline::OnDestroyPipeline(out of memory)"}));
}

TEST(SubobjectClone, CopiesEveryDataBlockAndTextAwayFromTheGamesMemory) {
  // Code and strings are kept in memory that the test can overwrite later. The constant PS_CODE
  // stays as the reference.
  std::vector<std::uint8_t> code(PS_CODE, PS_CODE + sizeof(PS_CODE));
  std::string entry = "main";
  std::uint32_t spec_ids[2] = {3, 7};
  std::uint32_t spec_values[2] = {11, 13};
  // The last three fields are the number of specialisation constants, their ids and their values,
  // the last two in separate arrays.
  shader_desc named = {code.data(), code.size(), entry.c_str(), 2, spec_ids, spec_values};
  shader_desc unnamed = {code.data(), code.size(), "", 0, nullptr, nullptr};
  shader_desc empty = {nullptr, 0, nullptr, 0, nullptr, nullptr};
  std::string semantic = "TEXCOORD";
  input_element elements[2] = {};
  elements[0].semantic = semantic.c_str();
  elements[1].semantic = nullptr;
  std::uint32_t formats[3] = {28, 10, 24};
  std::uint8_t blend[268] = {};
  // The last of the 268 bytes. If it arrives, the block was copied in its full length and not
  // merely in part.
  blend[267] = 0x5a;
  // Belongs to type 40, which the clone cannot know the size of. Only its address counts, so the
  // contents do not matter.
  int opaque = 0;
  const pipeline_subobject source[] = {Sub(pipeline_subobject_type::pixel_shader, &named),
                                       Sub(pipeline_subobject_type::vertex_shader, &unnamed),
                                       Sub(pipeline_subobject_type::compute_shader, &empty),
                                       Sub(pipeline_subobject_type::input_layout, elements, 2),
                                       Sub(pipeline_subobject_type::render_target_formats, formats, 3),
                                       Sub(pipeline_subobject_type::blend_state, blend),
                                       Sub(static_cast<pipeline_subobject_type>(40), &opaque)};
  pu::SubobjectClone clone = pu::CloneSubobjects(source, 7);
  // The game reuses its memory.
  std::fill(code.begin(), code.end(), 0);
  // As long as the old text, just as the semantic below, so the string is overwritten where it is.
  // A clone that had kept the pointer would read the new letters.
  entry = "xxxx";
  semantic = "XXXXXXXX";
  formats[1] = 0;
  blend[267] = 0;
  spec_ids[1] = 0;
  spec_values[1] = 0;

  ASSERT_EQ(clone.size(), 7u);
  const auto& ps = *static_cast<const shader_desc*>(clone[0].data);
  // The description itself has to be a new one as well. With the game's own, the changed pointers
  // and counts would show through.
  EXPECT_NE(clone[0].data, &named);
  // The vector was filled with zeros above, so this hash can come out right only from a copy of
  // the bytes.
  EXPECT_EQ(ComputeCrc32(ps.code, ps.code_size), PS_CRC);
  EXPECT_STREQ(ps.entry_point, "main");
  ASSERT_EQ(ps.spec_constants, 2u);
  EXPECT_NE(ps.spec_constant_ids, spec_ids);
  EXPECT_EQ(ps.spec_constant_ids[1], 7u) << "specialisation constants are copied with the description";
  EXPECT_EQ(ps.spec_constant_values[1], 13u);
  const auto& vs = *static_cast<const shader_desc*>(clone[1].data);
  EXPECT_EQ(vs.entry_point, nullptr) << "an empty entry point becomes null";
  const auto& cs = *static_cast<const shader_desc*>(clone[2].data);
  EXPECT_EQ(cs.code, nullptr);
  EXPECT_EQ(cs.code_size, 0u);
  const auto* cloned_elements = static_cast<const input_element*>(clone[3].data);
  EXPECT_STREQ(cloned_elements[0].semantic, "TEXCOORD");
  EXPECT_EQ(cloned_elements[1].semantic, nullptr);
  EXPECT_EQ(static_cast<const std::uint32_t*>(clone[4].data)[1], 10u);
  EXPECT_EQ(static_cast<const std::uint8_t*>(clone[5].data)[267], 0x5a);
  EXPECT_EQ(clone[6].data, &opaque) << "types the clone does not know keep the game's pointer";
  // Releases the copied blocks and leaves the list empty. The last entry is not a copy but points
  // to a local of this test, so it must not be released.
  pu::FreeSubobjectClone(clone);
  EXPECT_TRUE(clone.empty());
}

// ---------------------------------------------------------------------------------------------
// Several game threads at once

std::atomic<int> g_mt_inits{0};
std::atomic<int> g_mt_destroys{0};
std::atomic<int> g_mt_binds{0};
// Counts broken expectations from all threads. The callbacks add to it and the test checks it
// once, after the threads have ended.
std::atomic<int> g_mt_bad{0};

bool MtCreate(device*, pipeline_layout, std::uint32_t count, const pipeline_subobject* subobjects) {
  return ScriptedCreate(nullptr, {}, count, subobjects);
}
// Checks that the creation pending on this very thread was used: the game's pixel hash with index
// 1 marked, even though the code had been swapped. With pending data shared between threads one of
// the two would fail. The replacement handle is the pipeline's plus 1, so that a record can be
// checked against its handle later on.
void MtInit(pu::PipelineDetails* record, std::uint32_t count, const pipeline_subobject* subobjects) {
  g_mt_inits.fetch_add(1);
  const bool as_submitted = record->shader_hashes.size() == 2 && record->shader_hashes[1].crc32 == PS_CRC &&
                            record->replaced_at_create.size() == 1 && record->replaced_at_create[0] == 1;
  if (!as_submitted) g_mt_bad.fetch_add(1);
  record->shader_details.replacement_pipeline = {record->pipeline.handle + 1};
  record->shader_details.subobject_clone = pu::CloneSubobjects(subobjects, count);
}
void MtDestroy(const pu::PipelineDetails* copy) {
  g_mt_destroys.fetch_add(1);
  // Both values come from the same copy, so a mismatch would mean that the copy was put together
  // from two records.
  if (copy->shader_details.replacement_pipeline.handle != copy->pipeline.handle + 1) g_mt_bad.fetch_add(1);
}
void MtBind(command_list*, pipeline_stage, pipeline, std::uint8_t) { g_mt_binds.fetch_add(1); }
// A record that has its replacement gets no answer, which leads to the second pass without a
// record. There the present 0 ends the matter and nothing is bound.
std::optional<pipeline> MtReplacer(command_list*, pipeline_stage, pipeline p, std::uint8_t,
                                   const pu::PipelineDetails* record) {
  if (record != nullptr && record->shader_details.replacement_pipeline.handle != 0) {
    if (record->shader_details.replacement_pipeline.handle != p.handle + 1) g_mt_bad.fetch_add(1);
    return std::nullopt;  // exercise the second pass as well
  }
  return pipeline{0};
}

TEST_F(PipelineTest, ConcurrentCreationBindingAndDestructionKeepRecordsConsistent) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 150;
  // A plain global that the callbacks read on all threads. It is set before the first thread
  // starts and not changed while they run, so it needs no lock.
  g_create_script = CreateScript::SWAP_PIXEL_SHADER;
  store->retain_destroyed_clones = false;
  pu::AddCreatePipelineCallback(&MtCreate, true);
  pu::AddInitPipelineCallback(&MtInit, true);
  pu::AddDestroyPipelineCallback(&MtDestroy, true);
  pu::AddBindPipelineCallback(&MtBind, true);
  pu::AddBindPipelineReplacer(&MtReplacer, true);
  g_mt_inits = g_mt_destroys = g_mt_binds = g_mt_bad = 0;

  sim::Game game;
  // Each thread publishes its newest handle here for its neighbour to bind. The slots start at 0,
  // so the neighbour may bind the null handle until the first pipeline exists.
  std::atomic<std::uint64_t> latest[THREADS] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value, since the loop changes it while the threads are running. The rest is
    // shared and outlives them, because they are joined below.
    threads.emplace_back([&, t] {
      sim::CommandList cmd(&game.device());
      cmd.recording = false;
      for (int i = 0; i < ROUNDS; ++i) {
        // The descriptions belong to this round alone, so no two threads pass the same memory to
        // the create callback, which writes to what it is given.
        shader_desc vs = Code(VS_CODE);
        shader_desc ps = Code(PS_CODE);
        const pipeline p = game.CreatePipeline(
            {}, {Sub(pipeline_subobject_type::vertex_shader, &vs), Sub(pipeline_subobject_type::pixel_shader, &ps)});
        latest[t].store(p.handle);
        auto* list = static_cast<command_list*>(&cmd);
        // All stages and then the pixel stage, so that both ways of finding the kind run against
        // records that come and go.
        Host::Get().Dispatch<addon_event::bind_pipeline>(list, Stages(0x7fffffff), p);
        Host::Get().Dispatch<addon_event::bind_pipeline>(list, Stages(0x80), p);
        // Another thread's pipeline, which may be going away meanwhile.
        Host::Get().Dispatch<addon_event::bind_pipeline>(list, Stages(0x88),
                                                         pipeline{latest[(t + 1) % THREADS].load()});
        game.DestroyPipeline(p);
      }
    });
  }
  // Joined before the counters are read and before the game and the handle array go out of scope.
  for (auto& th : threads) th.join();

  // 4 threads with 150 rounds make 600 inits and as many destroys. Three binds a round make 1800,
  // counting those of a neighbour's handle, since bind callbacks run with or without a record.
  EXPECT_EQ(g_mt_inits.load(), THREADS * ROUNDS);
  EXPECT_EQ(g_mt_destroys.load(), THREADS * ROUNDS);
  EXPECT_EQ(g_mt_binds.load(), THREADS * ROUNDS * 3);
  EXPECT_EQ(g_mt_bad.load(), 0);
  std::size_t left = 0;
  // The map is split into sub-maps, each with a lock of its own, so the records are added up one
  // sub-map at a time. None may be left, because retaining is off even though each record had a
  // clone.
  for (std::size_t i = 0; i < pu::PipelineMap::subcnt(); ++i) {
    store->pipelines->with_submap(i, [&](const pu::PipelineMap::EmbeddedSet& set) { left += set.size(); });
  }
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace brelmo::test
