// SPDX-License-Identifier: MIT
// Constant injection, driven through the simulated host as a game drives it: devices, layouts,
// pipelines and draws, and what the host saw and logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/game.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/recording.h"
#include "mod/shader_table.h"
#include "mods/shader/use.h"
#include "shaders/embedded.h"
#include "host/code_with_crc.h"
#include "support/dxil_fixture.h"
#include "tests/support/test_support.h"
#include "utils/common/crc32.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
using reshade::addon_event;
using sim::Host;
namespace ms = mods::shader;
namespace pl = utils::pipeline_layout;

// Code is matched by CRC-32, so these two hashes stand in for real game shaders: CodeWithCrc
// builds bytes that hash to the wanted value, and the add-on then finds its table entry from the
// game's own bytes. Changing a hash here also means changing the log lines that spell it out as
// text, such as "replacing 0x8f5737b5".
constexpr std::uint32_t GAME_PIXEL_CRC = 0x8f5737b5;
constexpr std::uint32_t GAME_COMPUTE_CRC = 0x382cdbdb;
// The unary plus turns the scoped stage enum into a plain integer, so it can be compared with
// visibilities that have been converted the same way.
constexpr std::uint32_t ALL = +shader_stage::all;

// Four floats make four 32-bit values. That count is the 4 in the expected messages: four root
// DWORDs on Direct3D 12, four push constant values on Vulkan, and the second number in "holds 0 of
// 4 values". Adding a field here changes the budget arithmetic in nearly every table below.
struct Block {
  float values[4] = {0.f, 8.f, 0.7f, 0.f};
};
// The object the add-on reads at draw time. It is not const because one test edits it between two
// draws to show that the current contents are pushed; a test that changes it has to put the old
// values back, since all tests of this program share it.
Block block;
// The block as the recorder prints it, one IEEE 754 bit pattern per float: 0.0 is 00000000, 8.0 is
// 41000000 and 0.7 is 3f333333. It must be kept in step with the initial values in Block.
const std::string BLOCK_WORDS = "[00000000 41000000 3f333333 00000000]";

// Bytes whose CRC-32 is `crc`.
std::vector<std::uint8_t> CodeWithCrc(std::uint32_t crc) { return sim::BytesWithCrc(crc); }

// Replacement bytes of no known format: every simulated device takes them, as it takes the game's.
const std::vector<std::uint8_t> PROGRAM = {'P', 'R', 'O', 'G', 1, 2, 3, 4, 5, 6, 7, 8};

// Layout parameters (Table, RootDescriptor, Constants and the game's root signature: test support).
const descriptor_range CBV_B13_SPACE50 = {0, 13, 50, 1, shader_stage::all, 1, descriptor_type::constant_buffer};
// One register below the injected one in the same space. The first free register after b12 is b13,
// so this range does not get in the way, while the range at b13 itself does.
const descriptor_range CBV_B12_SPACE50 = {0, 12, 50, 1, shader_stage::all, 1, descriptor_type::constant_buffer};
// Fourteen registers from b0, so b0 to b13 are all in use and a Direct3D 11 layout has no free
// register left at or below b13.
const descriptor_range CBV_B0_TO_B13 = {0, 0, 0, 14, shader_stage::all, 1, descriptor_type::constant_buffer};
// The contents do not matter. What counts is the address: a sampler range that points at a
// description is static and costs no root DWORD, and one with a null pointer costs a table entry.
const sampler_desc SAMPLER = {};
const descriptor_range_with_static_samplers STATIC_SAMPLER_RANGE = {
    0, 0, 0, 1, shader_stage::all, 1, descriptor_type::sampler, &SAMPLER};
const descriptor_range_with_static_samplers PLAIN_SAMPLER_RANGE = {
    0, 0, 0, 1, shader_stage::all, 1, descriptor_type::sampler, nullptr};

// Serves both the table type and the push descriptor type, because both read the same member of
// the parameter. The parameter stores the pointer and not the range, so the range must live as
// long as the parameter is used.
pipeline_layout_param StaticSamplers(pipeline_layout_param_type type,
                                     const descriptor_range_with_static_samplers* ranges) {
  pipeline_layout_param p = {};
  p.type = type;
  p.descriptor_table_with_static_samplers = {1, ranges};
  return p;
}

// `n` root constant buffers in space 0, 2 DWORDs each.
// `n` root constant buffers, b0 up (each register once, as the driver requires).
// The parameters of `a`, then those of `b`.
std::vector<pipeline_layout_param> with(std::vector<pipeline_layout_param> a,
                                        const std::vector<pipeline_layout_param>& b) {
  // The first list arrives by value and is extended in place, so the caller's list is untouched
  // and its parameters keep indices 0 upward. Order matters to the callers, which expect the added
  // block at a given root index.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The building block for exact budgets: at 2 DWORDs per root buffer, 29 make 58, 30 make 60, 31
// make 62 and 32 make the full 64. Registers run from b0 to b(n-1) in space 0, so even 32 of them
// leave b13 of space 50 free, and a refusal then comes from the budget alone.
std::vector<pipeline_layout_param> RootBuffers(std::uint32_t n) {
  std::vector<pipeline_layout_param> params;
  for (std::uint32_t i = 0; i < n; ++i) params.push_back(RootDescriptor(descriptor_type::constant_buffer, i));
  return params;
}

// A pipeline of one shader subobject.
struct ShaderPipeline {
  // The three members form a chain of pointers: the subobject points at desc, and desc points into
  // code. An object must therefore stay where it was built and outlive the pipeline creation that
  // reads it; a copy's subobject would still point at the description inside the source object.
  std::vector<std::uint8_t> code;
  shader_desc desc = {};
  pipeline_subobject subobject = {};
  ShaderPipeline(std::uint32_t crc, pipeline_subobject_type type = pipeline_subobject_type::pixel_shader)
      : code(CodeWithCrc(crc)) {
    // The vector is already filled by the initialiser list at this point, so the address and size
    // taken here are final. Resizing the code later would leave the description pointing at freed
    // memory.
    desc.code = code.data();
    desc.code_size = code.size();
    subobject = {type, 1, &desc};
  }
};

std::vector<std::string> Log() { return Host::Get().LogTexts(); }
// Plain substring search, so a part may leave out the module prefix or a variable tail. The tests
// usually check the size of the result, which catches a line logged twice as well as one that is
// absent.
std::vector<std::string> LogWith(const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : Log()) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}
// Gives the level of the first line that contains the text, or 0 when none does. The expected
// levels are 1 to 4, in ReShade's order of error, warning, info and debug, so a missing line also
// fails a level check.
int LevelOf(const std::string& part) {
  for (const sim::LogEntry& entry : Host::Get().LogEntries()) {
    if (entry.text.find(part) != std::string::npos) return entry.level;
  }
  return 0;
}
// Uses the module's own formatter, so handles in expected text have the same width and prefix as
// in the log and in the recorded calls.
std::string Hex(std::uint64_t handle) { return ms::log::Handle(handle); }

// The commands the add-on or the game recorded after the given position.
std::vector<std::string> CallsFrom(sim::GameCommandList& list, std::size_t first) {
  // The start position is clamped to the number of recorded calls, so a mark beyond the end gives
  // an empty list instead of an iterator out of range. The usual pattern is to take the size as a
  // mark, issue one command, then compare what follows the mark.
  const auto& calls = list.cmd().Calls();
  return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(first, calls.size())), calls.end()};
}

class InjectionTest : public HostTest {
 protected:
  // The register and space must be set before a device is created, because the add-on copies them
  // into its device data when the device is initialised. Tests that need another register change
  // it after Attach and before building the game.
  void SetUp() override {
    HostTest::SetUp();
    ms::expected_constant_buffer_index = 13;
    ms::expected_constant_buffer_space = 50;
  }
  void TearDown() override {
    // Detaching comes first, so the callbacks of this test are gone before the settings return to
    // -1, which means no expected register, and before the base fixture tears down. Detach does
    // nothing when the test has already detached.
    Detach();
    ms::expected_constant_buffer_index = -1;
    ms::expected_constant_buffer_space = 0;
    HostTest::TearDown();
  }
  // Attaches with a table and a block. Passing null as the block is a case of its own: shaders are
  // still registered, but no layout is widened and nothing is pushed. Loops call Detach before
  // attaching again, because this method does not check for an earlier attach.
  void Attach(ms::CustomShaders table, const Block* injection = &block) {
    // A fresh process: utils::shader's lists hold only what this attach registers.
    utils::shader::compile_time_replacements.clear();
    utils::shader::runtime_replacements.clear();
    utils::shader::compile_time_replacements_by_api.clear();
    utils::shader::runtime_replacements_by_api.clear();
    // The table moves into the fixture first because Use takes its address, and Detach later
    // passes the same address. A table local to the test could be gone by then.
    table_ = std::move(table);
    ms::Use(os::PROCESS_ATTACH, &table_, injection);
    attached_ = true;
  }
  void Detach() {
    // Makes a second call harmless, so a test may detach itself and leave TearDown to call this
    // again.
    if (!attached_) return;
    ms::Use(os::PROCESS_DETACH, &table_, &block);
    attached_ = false;
  }
  static ms::CustomShaders OneShader(std::uint32_t crc = GAME_PIXEL_CRC,
                                     std::function<void(ms::CustomShader&)> edit = {}) {
    // The defaults go in before the edit runs, so an edit can override them, for example by
    // emptying the code, giving another container or setting an index. Without an edit the entry
    // is the plain case: the program goes in when the game creates its pipeline, and draws only
    // need the push.
    ms::CustomShader entry;
    entry.crc32 = crc;
    entry.code = PROGRAM;
    if (edit) edit(entry);
    return {{crc, entry}};
  }
  // Returns the entry held by the registry, not the one in table_. The iterator is dereferenced
  // without a test, so the hash must have been attached. Subscriptions carry the address of this
  // same entry.
  ms::CustomShader& Registered(std::uint32_t crc) { return ms::custom_shader_registry.find(crc)->second; }

  ms::CustomShaders table_;
  bool attached_ = false;
};

// ---------------------------------------------------------------------------------------------
// Layout widening on Direct3D 12.

TEST_F(InjectionTest, D3d12RootSignatureWidenedToFourParametersWithTheInfoLineAndInjectionRecord) {
  Attach(OneShader());
  sim::Game game(device_api::d3d12);
  const auto params = GameRootSignature();
  const pipeline_layout layout = game.CreatePipelineLayout(params);
  ASSERT_NE(layout.handle, 0u);
  const auto lines = LogWith("mods::shader::OnCreatePipelineLayout(");
  ASSERT_EQ(lines.size(), 1u);
  // The arithmetic in this line: the game's three parameters use 4 root DWORDs, the block adds 4
  // root constants, and 4 + 4 = 8 stays within the limit of 64. The new parameter takes index 3,
  // after the game's indices 0 to 2, so indices the game already uses still mean the same
  // parameters.
  const std::string expected =
      "mods::shader::OnCreatePipelineLayout(will insert cbuffer 13 at root_index 3 with slot count 4 creating new "
      "size of 4, root_dwords: 4 => 8, constant_injection_cost: 4, descriptor_injection_cost: 0, newParams: ";
  // Compares only the start of the line, because the dump of the new parameters that follows is
  // not pinned here. The next check pins the closing characters.
  EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), " )");
  EXPECT_EQ(LevelOf("will insert cbuffer"), 3);

  // This record is what draw time relies on. It is made when the host reports the finished layout
  // and ties the layout handle to the widened parameters and to the place where the block has to
  // be pushed.
  const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->params.size(), 4u);
  const pipeline_layout_param& added = record->params[3];
  EXPECT_EQ(added.type, pipeline_layout_param_type::push_constants);
  EXPECT_EQ(added.push_constants.dx_register_index, 13u);
  EXPECT_EQ(added.push_constants.dx_register_space, 50u);
  EXPECT_EQ(added.push_constants.count, 4u);
  EXPECT_EQ(added.push_constants.binding, 0u);
  EXPECT_EQ(+added.push_constants.visibility, ALL);
  EXPECT_EQ(record->params[2].type, pipeline_layout_param_type::push_descriptors)
      << "the game's parameters keep their places";
  // Index 3 is the parameter to push into, and offset 0 is where the block starts inside it. On
  // Direct3D 12 the block sits in the game's own layout, so both injection layout fields equal the
  // layout itself; Direct3D 11 and 9 use a separate one.
  EXPECT_EQ(record->injection_index, 3);
  EXPECT_EQ(record->cbv_index, 13);
  EXPECT_EQ(record->injection_offset, 0u);
  EXPECT_EQ(record->injection_layout, layout);
  EXPECT_EQ(record->injection_layout_alt, layout);
  EXPECT_EQ(record->layout, layout);
  EXPECT_EQ(LogWith("mods::shader::OnInitPipelineLayout(" + Hex(layout.handle) +
                    ", injection index: 3, descriptor injection index: -1, descriptor injection count: 0, "
                    "injection layout: " +
                    Hex(layout.handle) + ", cbvIndex:13 )")
                .size(),
            1u);
}

TEST_F(InjectionTest, D3d12LayoutsAreWidenedOnlyWhereTheBudgetAndRegistersAllow) {
  // One row per decision of the widening step. For refused rows the index and slot count stay 0
  // and are not read. The message identifies which rule decided, so a row cannot pass by being
  // refused for the wrong reason.
  struct Case {
    const char* name;
    std::vector<pipeline_layout_param> params;
    bool widened;
    std::uint32_t constant_index;
    std::uint32_t slots;
    const char* message;  // a line that must be logged
    int level;
  };
  const descriptor_range_with_static_samplers* statics = &STATIC_SAMPLER_RANGE;
  // The budget rows trace as 64 minus the used DWORDs: 60 leaves 4 and the block fits; 61 leaves
  // 3, logged as 4/3, and the block is not cut down to fit; 64 leaves 0 and has its own message.
  // In the register rows, "actual" is one past the highest constant buffer register used in space
  // 50, so b13 gives 14 and b12 gives 13, which matches the expected register.
  const Case CASES[] = {
      {"60 DWORDs leave room for the whole block", RootBuffers(30), true, 30, 4, "root_dwords: 60 => 64", 3},
      {"61 DWORDs leave room for 3 values: the game's layout stays", with(RootBuffers(30), {Table(&GAME_SRV_RANGE, 1)}),
       false, 0, 0,
       "mods::shader::OnCreatePipelineLayout(shader injection oversized: 4/3, root_dwords: 61, "
       "descriptor_injection_cost: 0 )",
       2},
      {"64 DWORDs leave no budget", RootBuffers(32), false, 0, 0,
       "mods::shader::OnCreatePipelineLayout(no dword budget left for constant injection, root_dwords: 64, "
       "descriptor_injection_cost: 0)",
       2},
      {"root constants are left alone",
       {Table(&GAME_SRV_RANGE, 1), Constants(0, 2)},
       false,
       0,
       0,
       "mods::shader::OnCreatePipelineLayout(Pipeline layout already has push constants: 1 with cbv_index: 13)",
       2},
      {"a constant buffer at b13 space 50 takes the register",
       {Table(&CBV_B13_SPACE50, 1)},
       false,
       0,
       0,
       "mods::shader::OnCreatePipelineLayout(Pipeline layout index mismatch, actual: 14, expected: 13)",
       4},
      {"a constant buffer at b12 space 50 still leaves b13",
       {Table(&CBV_B12_SPACE50, 1)},
       true,
       1,
       4,
       "will insert cbuffer 13 at root_index 1",
       3},
      {"the block goes in front of the static-sampler parameter",
       {Table(&GAME_SRV_RANGE, 1),
        StaticSamplers(pipeline_layout_param_type::push_descriptors_with_static_samplers, statics)},
       true,
       1,
       4,
       "will insert cbuffer 13 at root_index 1 with slot count 4 creating new size of 3, root_dwords: 1 => 5",
       3},
      {"a table of only static samplers costs nothing",
       {StaticSamplers(pipeline_layout_param_type::descriptor_table_with_static_samplers, statics)},
       true,
       1,
       4,
       "root_dwords: 0 => 4",
       3},
      {"a table of samplers without static ones costs one",
       {StaticSamplers(pipeline_layout_param_type::descriptor_table_with_static_samplers, &PLAIN_SAMPLER_RANGE)},
       true,
       1,
       4,
       "root_dwords: 1 => 5",
       3},
      {"an empty list is never widened",
       {},
       false,
       0,
       0,
       "mods::shader::OnCreatePipelineLayout(Skipping empty pipeline layout creation)",
       4},
  };
  Attach(OneShader());
  sim::Game game(device_api::d3d12);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().ClearLog();
    // Works on a copy, because the callback receives the count and the pointer by reference and
    // may replace both. The game's pointer is kept aside to show that a refusal leaves it
    // unchanged.
    std::vector<pipeline_layout_param> params = c.params;
    std::uint32_t count = static_cast<std::uint32_t>(params.size());
    pipeline_layout_param* pointer = params.data();
    pipeline_layout_param* const game_pointer = pointer;
    // Raises the event directly instead of creating a layout through the game, so the test can see
    // the return value together with the changed count and pointer. True means that the host
    // should use the replaced arguments.
    const bool widened =
        Host::Get().Dispatch<addon_event::create_pipeline_layout>(static_cast<device*>(&game.device()), count, pointer);
    EXPECT_EQ(widened, c.widened);
    ASSERT_EQ(LogWith(c.message).size(), 1u) << Host::Get().FormatLog();
    EXPECT_EQ(LevelOf(c.message), c.level);
    if (!c.widened) {
      EXPECT_EQ(count, params.size());
      EXPECT_EQ(pointer, game_pointer);
      EXPECT_TRUE(LogWith("will insert").empty());
      continue;
    }
    // Exactly one parameter is added, and from here on the pointer refers to the widened array
    // rather than to the local vector.
    ASSERT_EQ(count, params.size() + 1);
    EXPECT_EQ(pointer[c.constant_index].type, pipeline_layout_param_type::push_constants);
    EXPECT_EQ(pointer[c.constant_index].push_constants.count, c.slots);
    EXPECT_EQ(pointer[c.constant_index].push_constants.dx_register_index, 13u);
    // The game's parameters around the block keep their order.
    for (std::uint32_t i = 0, j = 0; i < count; ++i) {
      if (i == c.constant_index) continue;
      EXPECT_EQ(pointer[i].type, params[j++].type);
    }
    // Hand the widened array to the host as the game would, so this thread's stack is emptied.
    const pipeline_layout layout = {game.device().NewHandle()};
    Host::Get().Dispatch<addon_event::init_pipeline_layout>(static_cast<device*>(&game.device()), count,
                                                            static_cast<const pipeline_layout_param*>(pointer), layout);
    Host::Get().Dispatch<addon_event::destroy_pipeline_layout>(static_cast<device*>(&game.device()), layout);
  }
}

// Follows a refusal through to the draw. The layout already has root constants, so the game's
// layout is created as given, its record keeps index -1 and a zero injection layout, and the draw
// goes through with no push in front of it.
TEST_F(InjectionTest, D3d12LayoutRefusedForRootConstantsGetsNoInjectionFieldsAndNoPush) {
  Attach(OneShader());
  sim::Game game(device_api::d3d12);
  const pipeline_layout layout = game.CreatePipelineLayout({Table(&GAME_SRV_RANGE, 1), Constants(0, 2, 0, 0)});
  EXPECT_EQ(LogWith("mods::shader::OnInitPipelineLayout(Params not created for: " + Hex(layout.handle) + ")").size(),
            1u);
  const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->injection_index, -1);
  EXPECT_EQ(record->injection_layout.handle, 0u);

  ShaderPipeline shader(GAME_PIXEL_CRC);
  const pipeline pipe = game.CreatePipeline(layout, 1, &shader.subobject);
  sim::GameCommandList list(game.device());
  list.BindPipeline(pipeline_stage::all, pipe);
  const std::size_t mark = list.cmd().Calls().size();
  // False means that the host should carry out the draw itself. True is the answer when the add-on
  // has skipped the draw or has already recorded it in order to run something after it.
  EXPECT_FALSE(list.Draw(3, 1, 0, 0));
  EXPECT_EQ(CallsFrom(list, mark), std::vector<std::string>{"draw(3, 1, 0, 0)"});
}

// Containers as the build embeds them: a SPIR-V module header, and a DXIL test container.
std::vector<std::uint8_t> SpirvModule() {
  // A five-word SPIR-V header with no instructions after it. That is enough to be recognised as
  // SPIR-V, which is what the cases using it depend on; no shader is compiled from it.
  const std::uint32_t words[] = {0x07230203, 0x00010600, 0, 8, 0};
  std::vector<std::uint8_t> bytes(sizeof(words));
  std::memcpy(bytes.data(), words, sizeof(words));
  return bytes;
}
std::vector<std::uint8_t> DxilContainer() {
  // The fixture is local, so its bytes are copied into the returned vector, which stays valid
  // after the fixture is gone.
  const test::DxilFixture fixture = test::MakeDxilFixture();
  return {fixture.code().begin(), fixture.code().end()};
}

// Push descriptors over `count` ranges (which must outlive the parameter).
pipeline_layout_param PushRanges(const descriptor_range* ranges, std::uint32_t count) {
  // This parameter type describes its ranges through the same member as a descriptor table. Its
  // cost depends on the contents, as the widening tests show: two ranges cost 1 DWORD like a
  // table, a single buffer descriptor costs 2 like a root descriptor, and an empty first range
  // costs 0.
  pipeline_layout_param p = {};
  p.type = pipeline_layout_param_type::push_descriptors_with_ranges;
  p.descriptor_table = {count, ranges};
  return p;
}

// The simulated Direct3D 12 device refuses what its driver would: past 64 DWORDs, or one
// register of a kind bound twice in one space for stages that meet.
TEST(D3D12DriverRules, TheSimulatedDeviceRefusesWhatTheDriverWould) {
  static const descriptor_range T0 = {0, 0, 0, 1, shader_stage::all, 1, descriptor_type::shader_resource_view};
  static const descriptor_range T0_PIXEL = {0, 0, 0, 1, shader_stage::pixel, 1, descriptor_type::shader_resource_view};
  static const descriptor_range T0_VERTEX = {
      0, 0, 0, 1, shader_stage::vertex, 1, descriptor_type::shader_resource_view};
  static const descriptor_range T0_SPACE1 = {0, 0, 1, 1, shader_stage::all, 1, descriptor_type::shader_resource_view};
  static const descriptor_range U0 = {0, 0, 0, 1, shader_stage::all, 1, descriptor_type::unordered_access_view};
  // A count of UINT32_MAX marks a range without an end. Starting at t2 it covers all higher
  // registers in the space, so a second table with t9 collides with it.
  static const descriptor_range T_FROM_2 = {
      0, 2, 0, UINT32_MAX, shader_stage::all, 1, descriptor_type::shader_resource_view};
  static const descriptor_range T9 = {0, 9, 0, 1, shader_stage::all, 1, descriptor_type::shader_resource_view};
  static const descriptor_range_with_static_samplers S0 = {
      0, 0, 0, 1, shader_stage::all, 1, descriptor_type::sampler, &SAMPLER};
  struct Case {
    const char* name;
    std::vector<pipeline_layout_param> params;
    bool taken;
  };
  // The size rows sit right at the limit: 32 root buffers make 64 and pass; one more table, or
  // push descriptors over one shader view, makes 65; 30 buffers with 5 root constants also make
  // 65. The constants use register 40 to stay clear of b0 to b29, so only the size can be the
  // cause. The register rows are far below 64 DWORDs, so only the collision can be.
  const Case CASES[] = {
      {"64 DWORDs", RootBuffers(32), true},
      {"65 DWORDs", with(RootBuffers(32), {Table(&T9, 1)}), false},
      {"65 DWORDs with push descriptors over ranges", with(RootBuffers(32), {PushRanges(&T9, 1)}), false},
      {"root constants count their values", with(RootBuffers(30), {Constants(0, 5, 40)}), false},
      {"one register in two tables", {Table(&T0, 1), Table(&T0, 1)}, false},
      {"one register for two single stages", {Table(&T0_PIXEL, 1), Table(&T0_VERTEX, 1)}, true},
      {"one register for a stage and for all", {Table(&T0_PIXEL, 1), Table(&T0, 1)}, false},
      {"one register in two spaces", {Table(&T0, 1), Table(&T0_SPACE1, 1)}, true},
      {"one number of two kinds", {Table(&T0, 1), Table(&U0, 1)}, true},
      {"a register after an unbounded range", {Table(&T_FROM_2, 1), Table(&T9, 1)}, false},
      {"b13 space 50 as root constants and as a root buffer",
       {Constants(0, 4, 13, 50), RootDescriptor(descriptor_type::constant_buffer, 13, 50)},
       false},
      {"one static sampler register twice",
       {StaticSamplers(pipeline_layout_param_type::descriptor_table_with_static_samplers, &S0),
        StaticSamplers(pipeline_layout_param_type::push_descriptors_with_static_samplers, &S0)},
       false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // A new device per row starts the refusal counter at zero, so the counter must read exactly 1
    // after a refused layout and 0 after an accepted one.
    sim::Device device(device_api::d3d12);
    pipeline_layout layout = {};
    EXPECT_EQ(device.create_pipeline_layout(static_cast<std::uint32_t>(c.params.size()), c.params.data(), &layout),
              c.taken)
        << sim::D3D12LayoutFault(static_cast<std::uint32_t>(c.params.size()), c.params.data());
    EXPECT_EQ(layout.handle != 0, c.taken);
    EXPECT_EQ(device.refused_layouts.load(), c.taken ? 0u : 1u);
  }
}

// Valid root signatures that a careless widening breaks: each is costed as the driver costs it,
// with the block's register looked for in every parameter type. The device checks every layout
// it is given, so the game's layout is created whatever the add-on decides.
TEST_F(InjectionTest, HostileRootSignaturesAreWidenedOnlyWhereTheDriverTakesTheResult) {
  static const descriptor_range TWO_SRVS[] = {
      {0, 20, 0, 2, shader_stage::all, 1, descriptor_type::shader_resource_view},
      {2, 22, 0, 2, shader_stage::all, 1, descriptor_type::shader_resource_view}};
  // Register 40 lies outside the b0 to b29 that the root buffers beside it use, so the game's
  // layout is valid and the row tests cost alone.
  static const descriptor_range ROOT_CBV_B40 = {0, 40, 0, 1, shader_stage::all, 1, descriptor_type::constant_buffer};
  static const descriptor_range CBV_B13_SPACE50_PIXEL = {
      0, 13, 50, 1, shader_stage::pixel, 1, descriptor_type::constant_buffer};
  static const descriptor_range CBV_B10_TO_B15_SPACE50 = {
      0, 10, 50, 6, shader_stage::all, 1, descriptor_type::constant_buffer};
  // The same register number in the neighbouring space. Together with the range at t13 it shows
  // that a collision needs the same kind of register, the same number and the same space.
  static const descriptor_range CBV_B13_SPACE49 = {
      0, 13, 49, 1, shader_stage::all, 1, descriptor_type::constant_buffer};
  static const descriptor_range SRV_T13_SPACE50 = {
      0, 13, 50, 1, shader_stage::all, 1, descriptor_type::shader_resource_view};
  static const descriptor_range EMPTY_FIRST[] = {
      {0, 30, 0, 0, shader_stage::all, 1, descriptor_type::shader_resource_view}};
  struct Case {
    const char* name;
    std::vector<pipeline_layout_param> params;
    bool widened;
    const char* message;  // logged once
  };
  // The costs trace as follows. Two ranges: 60 + 1 = 61, leaving 3. One buffer range: 60 + 2 = 62,
  // leaving 2. With 29 buffers: 58 + 2 = 60, and the block fills it to 64. An empty first range:
  // 60 + 0, so it fits as well. With 31 buffers, push descriptors and a table: 62 + 1 + 1 = 64,
  // leaving nothing. For b10 to b15, the register after the last one is 16.
  const Case CASES[] = {
      {"push descriptors over two ranges cost a table", with(RootBuffers(30), {PushRanges(TWO_SRVS, 2)}), false,
       "shader injection oversized: 4/3, root_dwords: 61, descriptor_injection_cost: 0 )"},
      {"push descriptors over one buffer range cost a root descriptor",
       with(RootBuffers(30), {PushRanges(&ROOT_CBV_B40, 1)}), false,
       "shader injection oversized: 4/2, root_dwords: 62, descriptor_injection_cost: 0 )"},
      {"push descriptors over ranges at 60 DWORDs leave the whole block",
       with(RootBuffers(29), {PushRanges(&ROOT_CBV_B40, 1)}), true, "root_dwords: 60 => 64"},
      {"push descriptors over ranges with an empty first range cost nothing",
       with(RootBuffers(30), {PushRanges(EMPTY_FIRST, 1)}), true, "root_dwords: 60 => 64"},
      {"64 DWORDs with push descriptors over ranges",
       with(RootBuffers(31), {PushRanges(TWO_SRVS, 2), Table(&CBV_B12_SPACE50, 1)}), false,
       "no dword budget left for constant injection, root_dwords: 64"},
      {"push descriptors over ranges hold b13 space 50",
       {Table(&GAME_SRV_RANGE, 1), PushRanges(&CBV_B13_SPACE50, 1)},
       false,
       "Pipeline layout index mismatch, actual: 14, expected: 13"},
      {"push descriptors over ranges hold b10 to b15 of space 50",
       {PushRanges(&CBV_B10_TO_B15_SPACE50, 1)},
       false,
       "Pipeline layout index mismatch, actual: 16, expected: 13"},
      {"b13 of space 50 seen by the pixel stage only",
       {Table(&CBV_B13_SPACE50_PIXEL, 1)},
       false,
       "Pipeline layout index mismatch, actual: 14, expected: 13"},
      {"a root buffer at b13 of space 50",
       {RootDescriptor(descriptor_type::constant_buffer, 13, 50)},
       false,
       "Pipeline layout index mismatch, actual: 14, expected: 13"},
      {"b13 of space 49 leaves the block its register",
       {PushRanges(&CBV_B13_SPACE49, 1)},
       true,
       "will insert cbuffer 13 at root_index 1"},
      {"t13 of space 50 is another kind of register",
       {PushRanges(&SRV_T13_SPACE50, 1)},
       true,
       "will insert cbuffer 13 at root_index 1"},
  };
  Attach(OneShader());
  sim::Game game(device_api::d3d12);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const auto count = static_cast<std::uint32_t>(c.params.size());
    // Proves first that the game's parameters are valid by themselves. If the device then refuses
    // the layout, the widening is to blame and not the row.
    ASSERT_EQ(sim::D3D12LayoutFault(count, c.params.data()), "") << "the game's own layout is valid";
    Host::Get().ClearLog();
    std::uint32_t handed = 0;
    // The hook sees the parameter count that reaches the device, after the add-on has had its
    // turn. It must be the game's count, plus one exactly when the layout was widened.
    game.device().on_create_pipeline_layout = [&](std::uint32_t n, const pipeline_layout_param*) { handed = n; };
    const pipeline_layout layout = game.CreatePipelineLayout(c.params);
    EXPECT_NE(layout.handle, 0u) << "the device refused what the add-on handed it";
    EXPECT_EQ(game.device().refused_layouts.load(), 0u);
    EXPECT_EQ(handed, count + (c.widened ? 1u : 0u));
    EXPECT_EQ(LogWith(c.message).size(), 1u) << Host::Get().FormatLog();
    EXPECT_EQ(LogWith("will insert").size(), c.widened ? 1u : 0u);
    if (layout.handle != 0) game.DestroyPipelineLayout(layout);
  }
}

// A pipeline runs the mod's program only where the device takes its container and its layout
// carries the whole block: otherwise the game's pipeline creation fails. The block is pushed
// wherever the layout holds all of it.
TEST_F(InjectionTest, PipelinesKeepTheGamesShaderUnlessTheDeviceTakesTheCodeAndTheLayoutTheWholeBlock) {
  struct Case {
    const char* name;
    device_api api;
    std::vector<pipeline_layout_param> params;
    std::vector<std::uint8_t> program;
    const char* layout_message;  // what widening the layout logged
    bool swapped;
    bool kept_for_layout;  // the once-per-layout line
    std::string unfit;     // the device's line about the code, empty for none
    std::string push;      // the draw's push, empty for none
  };
  // Declared before the table because a row keeps its address. Its end is unbounded, so the
  // register after it is reported as 4294967295, which can never match 13.
  const descriptor_range UNBOUNDED_CBV_SPACE50 = {
      0, 0, 50, pl::UNBOUNDED_DESCRIPTOR_COUNT, shader_stage::all, 1, descriptor_type::constant_buffer};
  // The stage masks in the two pushes differ: 223 is 0xdf, ReShade's graphics stages without
  // compute, while 48 is 0x30, pixel and compute, taken from the Vulkan range. The Vulkan block
  // starts at value 4 because the game's single value is rounded up to a multiple of four. LAYOUT
  // is replaced by the real handle once the layout exists.
  const std::string D3D12_PUSH = "push_constants(223, LAYOUT, 3, 0, 4, " + BLOCK_WORDS + ")";
  const std::string VULKAN_PUSH = "push_constants(48, LAYOUT, 0, 4, 4, " + BLOCK_WORDS + ")";
  const std::string UNFIT = "no shader swapped for 1 of 1 replacement programs: their code is ";
  const std::vector<pipeline_layout_param> VULKAN_RANGE = {Constants(0, 1, 0, 0, 0x30)};
  // The limits on Vulkan are counted in bytes. A game range of 32 values plus the block is 36
  // values, or 144 bytes, above the 128 allowed. In the wrapping row, 0xFFFFFFFC + 8 is 4 in
  // 32-bit arithmetic, so a sum that wraps would look like a short range with plenty of room; the
  // row expects a refusal. On Direct3D 12, 62 + 1 = 63 DWORDs leave 1, logged as 4/1.
  const Case CASES[] = {
      {"a widened root signature", device_api::d3d12, GameRootSignature(), PROGRAM,
       "will insert cbuffer 13 at root_index 3", true, false, "", D3D12_PUSH},
      {"64 DWORDs already used", device_api::d3d12, RootBuffers(32), PROGRAM,
       "no dword budget left for constant injection", false, true, "", ""},
      {"63 DWORDs leave one value of four", device_api::d3d12, with(RootBuffers(31), {Table(&GAME_SRV_RANGE, 1)}),
       PROGRAM, "shader injection oversized: 4/1", false, true, "", ""},
      {"b13 space 50 already taken",
       device_api::d3d12,
       {Table(&CBV_B13_SPACE50, 1)},
       PROGRAM,
       "index mismatch, actual: 14",
       false,
       true,
       "",
       ""},
      {"an unbounded range in space 50",
       device_api::d3d12,
       {Table(&UNBOUNDED_CBV_SPACE50, 1)},
       PROGRAM,
       "index mismatch, actual: 4294967295",
       false,
       true,
       "",
       ""},
      {"zero parameters",
       device_api::d3d12,
       {},
       PROGRAM,
       "Skipping empty pipeline layout creation",
       false,
       true,
       "",
       ""},
      {"a Vulkan range extended within 128 bytes", device_api::vulkan, VULKAN_RANGE, PROGRAM,
       "vulkan_binding_offset: 4", true, false, "", VULKAN_PUSH},
      {"a Vulkan range of 128 bytes",
       device_api::vulkan,
       {Constants(0, 32, 0, 0, 0x30)},
       PROGRAM,
       "no push constant space left for constant injection, push_constant_bytes: 144, max_push_constants_size: 128)",
       false,
       true,
       "",
       ""},
      {"a Vulkan range whose end wraps past 2^32",
       device_api::vulkan,
       {Constants(0xFFFFFFFC, 8, 0, 0, 0x30)},
       PROGRAM,
       "no push constant space left for constant injection",
       false,
       true,
       "",
       ""},
      {"DXIL on Direct3D 12", device_api::d3d12, GameRootSignature(), DxilContainer(), "will insert cbuffer 13", true,
       false, "", D3D12_PUSH},
      {"SPIR-V on Direct3D 12", device_api::d3d12, GameRootSignature(), SpirvModule(), "will insert cbuffer 13", false,
       false, UNFIT + "SPIR-V, which d3d12 cannot take)", D3D12_PUSH},
      {"SPIR-V on Vulkan", device_api::vulkan, VULKAN_RANGE, SpirvModule(), "vulkan_binding_offset: 4", true, false, "",
       VULKAN_PUSH},
      {"DXIL on Vulkan", device_api::vulkan, VULKAN_RANGE, DxilContainer(), "vulkan_binding_offset: 4", false, false,
       UNFIT + "DXIL, which vulkan cannot take)", VULKAN_PUSH},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // The program differs from row to row and is registered at attach, so the previous table has
    // to go first. On the first row this does nothing.
    Detach();
    Attach(OneShader(GAME_PIXEL_CRC, [&](ms::CustomShader& entry) { entry.code = c.program; }));
    // Cleared after attaching and before the game is built, because the line about unfit code is
    // written while the device is being initialised.
    Host::Get().ClearLog();
    sim::Game game(c.api);
    // This message prints the device address in decimal, unlike other lines that go through the
    // log's address formatter, so the expected text converts the pointer itself. When no such line
    // is due, the search uses the shared middle part, which would find it for any device.
    const std::string unfit = c.unfit.empty() ? std::string("no shader swapped for")
                                              : "mods::shader::OnInitDevice(" +
                                                    std::to_string(reinterpret_cast<std::uintptr_t>(&game.device())) +
                                                    ": " + c.unfit;
    EXPECT_EQ(LogWith(unfit).size(), c.unfit.empty() ? 0u : 1u) << Host::Get().FormatLog();
    const pipeline_layout layout = game.CreatePipelineLayout(c.params);
    EXPECT_EQ(LogWith(c.layout_message).size(), 1u) << Host::Get().FormatLog();

    // The code each pipeline reaches the device with.
    std::vector<std::vector<std::uint8_t>> received;
    // Copies the code during the call, since the description belongs to whoever is creating the
    // pipeline. Taking the first subobject as a shader description is valid because these
    // pipelines have exactly one subobject, a shader.
    game.device().on_create_pipeline = [&](pipeline_layout, std::uint32_t, const pipeline_subobject* subobjects) {
      const auto& desc = *static_cast<const shader_desc*>(subobjects[0].data);
      const auto* bytes = static_cast<const std::uint8_t*>(desc.code);
      received.emplace_back(bytes, bytes + desc.code_size);
    };
    // Two pipelines of the layout: the decision is logged once per layout.
    ShaderPipeline first(GAME_PIXEL_CRC);
    const pipeline pipe = game.CreatePipeline(layout, 1, &first.subobject);
    game.CreatePipeline(layout, 1, &first.subobject);
    game.device().on_create_pipeline = nullptr;
    // Comparing the whole list checks the number of creations too. A separate replacement pipeline
    // made behind the game's back would show up as a third entry.
    EXPECT_EQ(received, std::vector<std::vector<std::uint8_t>>(2, c.swapped ? c.program : first.code))
        << "no replacement pipeline either where the game's own keeps its code";
    // The replacing line appears once per pipeline, so twice here, while the line about keeping
    // the game's shader appears once per layout. Both pipelines share one layout, which is what
    // tells the two apart.
    EXPECT_EQ(LogWith("utils::shader::OnCreatePipeline(replacing ").size(), c.swapped ? 2u : 0u);
    const std::string kept = "mods::shader::CanReplaceShader(keeping 0x8f5737b5 in pipelines of layout " +
                             Hex(layout.handle) + ": its constant slot holds 0 of 4 values)";
    EXPECT_EQ(LogWith(kept).size(), c.kept_for_layout ? 1u : 0u) << Host::Get().FormatLog();
    if (c.kept_for_layout) {
      EXPECT_EQ(LevelOf(kept), 2);
    }

    sim::GameCommandList list(game.device());
    list.BindPipeline(pipeline_stage::all, pipe);
    const std::size_t mark = list.cmd().Calls().size();
    EXPECT_FALSE(list.Draw(3, 1, 0, 0));
    std::vector<std::string> expected = {"draw(3, 1, 0, 0)"};
    if (!c.push.empty()) {
      std::string push = c.push;
      // The placeholder is six characters long. The handle is known only after the layout has been
      // created, so the table cannot contain it.
      push.replace(push.find("LAYOUT"), 6, Hex(layout.handle));
      expected.insert(expected.begin(), push);
    }
    EXPECT_EQ(CallsFrom(list, mark), expected) << "no push into a slot shorter than the block, no replacement bound";
  }
}

// ---------------------------------------------------------------------------------------------
// Draw time.

struct DrawSetup {
  // Members are built in this order, and each step needs the ones before it: a device, a layout on
  // it, the shader description, the pipeline made from both, then a command list. They are
  // destroyed in reverse, so the game goes last. Attach must come before this object is built, or
  // the add-on misses the device and layout events.
  sim::Game game{device_api::d3d12};
  pipeline_layout layout;
  ShaderPipeline shader;
  pipeline pipe;
  sim::GameCommandList list;
  explicit DrawSetup(device_api api = device_api::d3d12, std::uint32_t crc = GAME_PIXEL_CRC,
                     pipeline_subobject_type type = pipeline_subobject_type::pixel_shader)
      : game(api),
        layout(game.CreatePipelineLayout(GameRootSignature())),
        shader(crc, type),
        pipe(game.CreatePipeline(layout, 1, &shader.subobject)),
        list(game.device()) {
    // Compute pipelines are bound at the compute stage and graphics pipelines at all stages. The
    // add-on follows these binds to know which shaders the next command runs.
    list.BindPipeline(
        type == pipeline_subobject_type::compute_shader ? pipeline_stage::compute_shader : pipeline_stage::all, pipe);
  }
  std::size_t Mark() { return list.cmd().Calls().size(); }
  // Builds the text of one recorded push: stage mask, layout, parameter index, first value, the
  // fixed count of 4, and the words. Tests on Direct3D 12 pass 3 as the parameter because the
  // game's root signature has three parameters of its own.
  std::string Push(std::uint32_t stages, std::uint32_t param, std::uint32_t first = 0,
                   const std::string& words = BLOCK_WORDS) const {
    return "push_constants(" + std::to_string(stages) + ", " + Hex(layout.handle) + ", " + std::to_string(param) +
           ", " + std::to_string(first) + ", 4, " + words + ")";
  }
};

// The 12 bytes in the first check are the size of PROGRAM: the replacement went in when the game
// created its pipeline. The bound pipeline already holds the new code, so the draw needs no bind,
// only the push.
TEST_F(InjectionTest, D3d12DrawPushesTheBlockAsItIsAtEachDrawAndBindsNothing) {
  Attach(OneShader());
  DrawSetup d;
  EXPECT_EQ(LogWith("utils::shader::OnCreatePipeline(replacing 0x8f5737b5 with 12 bytes ").size(), 1u)
      << Host::Get().FormatLog();
  std::size_t mark = d.Mark();
  EXPECT_FALSE(d.list.Draw(3, 1, 0, 0));
  EXPECT_EQ(CallsFrom(d.list, mark), (std::vector<std::string>{d.Push(223, 3), "draw(3, 1, 0, 0)"}));

  // Shows that the block is read at each command and not copied at attach. Changing the first
  // value to 5.0 and the last to 1.0 turns their words into 40a00000 and 3f800000 at the next
  // draw. The old contents are restored before the comparison, so a failure cannot leak the change
  // into other tests.
  Block saved = block;
  block.values[0] = 5.f;
  block.values[3] = 1.f;
  mark = d.Mark();
  EXPECT_FALSE(d.list.DrawIndexed(6, 1, 0, 0, 0));
  block = saved;
  EXPECT_EQ(CallsFrom(d.list, mark),
            (std::vector<std::string>{d.Push(223, 3, 0, "[40a00000 41000000 3f333333 3f800000]"),
                                      "draw_indexed(6, 1, 0, 0, 0)"}));
}

TEST_F(InjectionTest, ComputeShaderPushesForTheComputeStage) {
  Attach(OneShader(GAME_COMPUTE_CRC));
  DrawSetup d(device_api::d3d12, GAME_COMPUTE_CRC, pipeline_subobject_type::compute_shader);
  const std::size_t mark = d.Mark();
  EXPECT_FALSE(d.list.Dispatch(8, 8, 1));
  // The mask is 32, the compute bit alone, where draws use 223. The parameter index is still 3,
  // since the layout is the same root signature and only the stages of the push change.
  EXPECT_EQ(CallsFrom(d.list, mark), (std::vector<std::string>{d.Push(32, 3), "dispatch(8, 8, 1)"}));
}

TEST_F(InjectionTest, PerDrawCallablesDecideSkipPushBindAndAfterDraw) {
  // Describes one set of callables and what a single draw should record. The three integers have
  // three states because leaving a callable unset is different from setting one that returns true:
  // the mere presence of on_replace or on_inject changes how the shader is replaced.
  struct Case {
    const char* name;
    bool runtime_only;  // index 0: the pixel shader is replaced by a second pipeline
    int on_draw;        // -1 unset, else its answer
    int on_replace;
    int on_inject;
    bool on_drawn;
    bool resolve;  // on_resolve_pipeline hands back an override
    bool skipped;
    bool pushed;
    const char* bound;  // "replacement", "override" or ""
  };
  // The answers act at different points. A false on_draw drops the command, so nothing is
  // recorded, not even on_drawn. A false on_replace removes the push but keeps the draw and
  // on_drawn. A false on_inject removes the push alone. With an index set, the replacement is a
  // pipeline of its own and is bound at the draw, unless on_resolve_pipeline supplies another one.
  const Case CASES[] = {
      {"no callables", false, -1, -1, -1, false, false, false, true, ""},
      {"on_draw false skips the draw and on_drawn", false, 0, -1, -1, true, false, true, false, ""},
      {"on_replace false leaves the draw to the game, on_drawn runs after it", false, -1, 0, -1, true, false, false,
       false, ""},
      {"on_inject false: no push, the replacement is still bound", true, -1, -1, 0, false, false, false, false,
       "replacement"},
      {"a runtime replacement is bound with the push", true, -1, -1, -1, false, false, false, true, "replacement"},
      {"on_resolve_pipeline wins over the replacement", true, -1, -1, -1, false, true, false, true, "override"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    const pipeline override_pipeline = {0xABC00};
    Attach(OneShader(GAME_PIXEL_CRC, [&](ms::CustomShader& e) {
      if (c.runtime_only) e.index = 0;
      // The answer is copied into the callable, so it does not depend on the table row. The
      // pipeline override below is captured by reference instead, which works because it outlives
      // the detach at the end of the same pass.
      if (c.on_draw >= 0) e.on_draw = [v = c.on_draw](command_list*) { return v != 0; };
      if (c.on_replace >= 0) e.on_replace = [v = c.on_replace](command_list*) { return v != 0; };
      if (c.on_inject >= 0) e.on_inject = [v = c.on_inject](command_list*) { return v != 0; };
      if (c.on_drawn) e.on_drawn = [](command_list* cmd) { static_cast<sim::CommandList*>(cmd)->Record("on_drawn"); };
      if (c.resolve) e.on_resolve_pipeline = [&](command_list*) { return override_pipeline.handle; };
    }));
    {
      DrawSetup d;
      std::string replacement;
      for (const std::string& call : d.game.device().Calls()) {
        // The game's pipeline is the second one created when a replacement exists.
        if (call.rfind("create_pipeline(", 0) == 0 && call.find("->") != std::string::npos) {
          replacement = call.substr(call.find("-> ") + 3);
        }
      }
      const std::size_t mark = d.Mark();
      const bool dropped = d.list.Draw(3, 1, 0, 0);
      // The order of these steps is the contract: the push first, then the pipeline bind, then the
      // draw, and on_drawn last. Comparing the whole list also rules out further calls, such as a
      // bind that puts the game's pipeline back.
      std::vector<std::string> expected;
      if (c.pushed) expected.push_back(d.Push(223, 3));
      if (std::string(c.bound) == "replacement") expected.push_back("bind_pipeline(2147483647, " + replacement + ")");
      if (std::string(c.bound) == "override")
        expected.push_back("bind_pipeline(2147483647, " + Hex(override_pipeline.handle) + ")");
      if (!c.skipped) expected.push_back("draw(3, 1, 0, 0)");
      if (c.on_drawn && !c.skipped) expected.push_back("on_drawn");
      EXPECT_EQ(CallsFrom(d.list, mark), expected) << Host::Get().FormatLog();
      // The return value tells the host whether to leave the draw out. With on_drawn set, the
      // add-on must record the draw itself before calling it, so the host has to be told to drop
      // its own, or the draw would appear twice.
      EXPECT_EQ(dropped, c.skipped || c.on_drawn) << "the command action records the draw itself when it runs after it";
      // The flag holds only while no entry has on_replace or on_inject. Those two have to be asked
      // at each command, so the choice cannot be made once when the pipeline is bound; on_draw and
      // on_drawn do not change the flag.
      EXPECT_EQ(ms::bind_time_replacement, c.on_replace < 0 && c.on_inject < 0);
    }
    // Runs after the inner scope has destroyed the list, the pipeline and the device, so their
    // destroy events still reach an attached add-on.
    Detach();
  }
}

// One pipeline with two matching shaders. Each match causes its own push of the same block, so two
// pushes come before a single draw, and both after-draw callables follow it. The entries have no
// code, which shows that a match alone is enough for the push and the callbacks.
TEST_F(InjectionTest, EachMatchedShaderRunsItsOwnAfterDrawOncePerCommand) {
  constexpr std::uint32_t VERTEX_CRC = 0x0badf00d;
  ms::CustomShaders table;
  for (std::uint32_t crc : {VERTEX_CRC, GAME_PIXEL_CRC}) {
    ms::CustomShader e;
    e.crc32 = crc;
    e.on_drawn = [crc](command_list* cmd) {
      static_cast<sim::CommandList*>(cmd)->Record("drawn " + ms::log::Hash(crc));
    };
    table.emplace(crc, e);
  }
  Attach(table);
  sim::Game game(device_api::d3d12);
  const pipeline_layout layout = game.CreatePipelineLayout(GameRootSignature());
  ShaderPipeline vertex(VERTEX_CRC, pipeline_subobject_type::vertex_shader);
  ShaderPipeline pixel(GAME_PIXEL_CRC);
  const pipeline_subobject subobjects[] = {vertex.subobject, pixel.subobject};
  const pipeline pipe = game.CreatePipeline(layout, 2, subobjects);
  sim::GameCommandList list(game.device());
  list.BindPipeline(pipeline_stage::all, pipe);
  // The second pass checks that nothing piles up: after-draw callables queued for the first
  // command must be gone before the next one, or four of them would follow the second draw.
  for (int command = 0; command < 2; ++command) {
    SCOPED_TRACE(command);
    const std::size_t mark = list.cmd().Calls().size();
    EXPECT_TRUE(list.Draw(3, 1, 0, 0));
    const std::string push = "push_constants(223, " + Hex(layout.handle) + ", 3, 0, 4, " + BLOCK_WORDS + ")";
    EXPECT_EQ(CallsFrom(list, mark),
              (std::vector<std::string>{push, push, "draw(3, 1, 0, 0)", "drawn 0x0badf00d", "drawn 0x8f5737b5"}));
  }
}

// ReShade lets a game record command lists in parallel, so the state of a command must belong to
// its list or thread. If it were shared, a push or an after-draw call could land in another
// thread's list or be lost.
TEST_F(InjectionTest, CommandListsRecordedOnSeveralThreadsEachGetTheirPushesAndAfterDraws) {
  constexpr int THREADS = 4;
  constexpr int DRAWS = 50;
  Attach(OneShader(GAME_PIXEL_CRC, [](ms::CustomShader& e) {
    e.on_drawn = [](command_list* cmd) { static_cast<sim::CommandList*>(cmd)->Record("on_drawn"); };
  }));
  sim::Game game(device_api::d3d12);
  const pipeline_layout layout = game.CreatePipelineLayout(GameRootSignature());
  ShaderPipeline shader(GAME_PIXEL_CRC);
  const pipeline pipe = game.CreatePipeline(layout, 1, &shader.subobject);
  std::vector<std::unique_ptr<sim::GameCommandList>> lists;
  // The lists are created on the main thread before any worker starts, and each is held by
  // pointer, so their addresses stay fixed while the threads use them. A list is then touched by
  // one thread alone.
  for (int t = 0; t < THREADS; ++t) lists.push_back(std::make_unique<sim::GameCommandList>(game.device()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < THREADS; ++t) {
    // The index is captured by value because the loop changes it while earlier threads are already
    // running. Everything else is shared by reference and outlives the threads, since they are
    // joined before the function goes on.
    threads.emplace_back([&, t] {
      lists[t]->BindPipeline(pipeline_stage::all, pipe);
      for (int i = 0; i < DRAWS; ++i) lists[t]->Draw(3, 1, 0, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string push = "push_constants(223, " + Hex(layout.handle) + ", 3, 0, 4, " + BLOCK_WORDS + ")";
  for (std::size_t t = 0; t < THREADS; ++t) {
    SCOPED_TRACE(t);
    // The whole recording is compared: one bind, then push, draw and on_drawn for each of the 50
    // draws, so 151 entries per list in exactly that order. One missing or stray call in any
    // thread fails the check.
    std::vector<std::string> expected = {"bind_pipeline(2147483647, " + Hex(pipe.handle) + ")"};
    for (int i = 0; i < DRAWS; ++i) expected.insert(expected.end(), {push, "draw(3, 1, 0, 0)", "on_drawn"});
    EXPECT_EQ(lists[t]->cmd().Calls(), expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Attach and detach.

TEST_F(InjectionTest, AttachFillsRegistryReplacementListsAndSubscriptionsByEntry) {
  ms::CustomShaders table;
  auto add = [&](std::uint32_t crc, std::function<void(ms::CustomShader&)> edit) {
    ms::CustomShader e;
    e.crc32 = crc;
    e.code = PROGRAM;
    edit(e);
    table.emplace(crc, e);
  };
  add(0x11111111, [](ms::CustomShader&) {});
  add(0x22222222, [](ms::CustomShader& e) { e.on_replace = [](command_list*) { return true; }; });
  add(0x33333333, [](ms::CustomShader& e) { e.index = 0; });
  add(0x44444444, [](ms::CustomShader& e) { e.code = {}; });
  add(0, [](ms::CustomShader&) {});
  add(0x55555555, [](ms::CustomShader& e) {
    e.code = {};
    e.code_by_device[0xb000] = PROGRAM;
  });
  Attach(table);
  // All six are registered, including the one with hash 0 and the one without code. The registry
  // is not filtered; the replacement lists and the subscriptions are.
  EXPECT_EQ(ms::custom_shader_registry.size(), 6u);
  EXPECT_EQ(LogWith("mods::shader(Attached Custom Shaders: 6 from ").size(), 1u);
  // Both flags cover the whole table: one entry with on_replace is enough to turn the first one
  // off, and one entry with an index is enough to turn the second one on.
  EXPECT_FALSE(ms::bind_time_replacement);
  EXPECT_TRUE(ms::any_indexed);
  struct Case {
    std::uint32_t crc;
    bool compile_time;
    bool runtime;
  };
  // Reads as follows: plain code goes into both lists. Having on_replace, even one that returns
  // true, or an index leaves the runtime list only. An entry with no general code is in neither.
  // The last entry has code for one API alone, so it is absent here and present in the lists kept
  // per API.
  constexpr Case CASES[] = {{0x11111111, true, true},   {0x22222222, false, true}, {0x33333333, false, true},
                            {0x44444444, false, false}, {0, true, true},           {0x55555555, false, false}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.crc);
    EXPECT_EQ(utils::shader::compile_time_replacements.count(c.crc), c.compile_time ? 1u : 0u);
    EXPECT_EQ(utils::shader::runtime_replacements.count(c.crc), c.runtime ? 1u : 0u);
  }
  EXPECT_EQ(utils::shader::compile_time_replacements_by_api[0xb000].count(0x55555555), 1u);
  EXPECT_EQ(utils::shader::runtime_replacements_by_api[0xb000].count(0x55555555), 1u);

  auto* store = utils::command_action::GetStore();
  ASSERT_NE(store, nullptr);
  for (std::uint32_t crc : {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 0x55555555u}) {
    SCOPED_TRACE(crc);
    auto it = store->subscriptions->find(crc);
    ASSERT_NE(it, store->subscriptions->end());
    ASSERT_EQ(it->second.size(), 1u);
    EXPECT_EQ(it->second[0].kinds, 0x1fu);
    // The subscription carries the address of the registry entry as its user data, so a command
    // callback gets to its shader without a lookup. The registry entry must therefore stay at the
    // same address until detach removes the subscription.
    EXPECT_EQ(it->second[0].user_data, reinterpret_cast<std::uintptr_t>(&Registered(crc)));
  }
  EXPECT_EQ(store->subscriptions->count(0), 0u) << "an entry with crc32 0 is not subscribed";
  Detach();
  EXPECT_EQ(store->subscriptions->count(0x11111111), 0u) << "detach removes this module's subscriptions";
}

TEST_F(InjectionTest, AttachDetachAttachRegistersEverythingOnceAndThreadReasonsChangeNothing) {
  constexpr addon_event EVENTS[] = {
      addon_event::init_device,          addon_event::destroy_device,          addon_event::create_pipeline_layout,
      addon_event::init_pipeline_layout, addon_event::destroy_pipeline_layout, addon_event::draw};
  // Counts the callbacks per event, in the order of EVENTS, so index 2 is the creation of a
  // pipeline layout. Comparing whole vectors catches an event registered twice as well as one left
  // behind.
  auto counts = [&] {
    std::vector<std::size_t> n;
    for (addon_event ev : EVENTS) n.push_back(Host::Get().CallbackCount(ev));
    return n;
  };
  Attach(OneShader());
  const std::vector<std::size_t> first = counts();
  EXPECT_EQ(first[2], 1u);
  Detach();
  for (std::size_t n : counts()) EXPECT_EQ(n, 0u);
  Host::Get().ClearLog();
  Attach(OneShader());
  // Calls Use directly and not through the fixture's Attach, which would replace the table and
  // clear the lists. After it the callback counts, the attach line and the subscription must be
  // the same as after one attach.
  ms::Use(os::PROCESS_ATTACH, &table_, &block);  // a second attach only repeats the utilities' own attach
  ms::Use(os::THREAD_ATTACH, &table_, &block);
  ms::Use(os::THREAD_DETACH, &table_, &block);
  EXPECT_EQ(counts(), first);
  EXPECT_EQ(LogWith("mods::shader attached.").size(), 1u);
  // The 4 is the size of the block in 32-bit values, and the address is the one passed to Use.
  // Draws read from that address, so the block has to outlive the attachment.
  EXPECT_EQ(LogWith("mods::shader(Attached Injections: 4 at " + ms::log::Address(&block) + ")").size(), 1u);
  auto* store = utils::command_action::GetStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->subscriptions->at(GAME_PIXEL_CRC).size(), 1u);
  // The practical proof of a single registration: had the callbacks or subscriptions doubled, this
  // draw would record two pushes.
  DrawSetup d;
  const std::size_t mark = d.Mark();
  d.list.Draw(3, 1, 0, 0);
  EXPECT_EQ(CallsFrom(d.list, mark), (std::vector<std::string>{d.Push(223, 3), "draw(3, 1, 0, 0)"}));
}

// With no block there is nothing to make room for, so the layout creation callback is not
// registered at all. The game's root signature keeps its three parameters, and the matching shader
// draws without a push.
TEST_F(InjectionTest, NullInjectionPointerAttachesShadersButNeverChangesLayouts) {
  Attach(OneShader(), nullptr);
  EXPECT_EQ(LogWith("mods::shader(Attached Custom Shaders: 1 from ").size(), 1u);
  EXPECT_TRUE(LogWith("Attached Injections").empty());
  EXPECT_EQ(Host::Get().CallbackCount(addon_event::create_pipeline_layout), 0u);
  DrawSetup d;
  const pl::PipelineLayoutData* record = pl::GetPipelineLayout(d.layout);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->params.size(), 3u);
  const std::size_t mark = d.Mark();
  d.list.Draw(3, 1, 0, 0);
  EXPECT_EQ(CallsFrom(d.list, mark), std::vector<std::string>{"draw(3, 1, 0, 0)"});
}

// ---------------------------------------------------------------------------------------------
// Other APIs.

TEST_F(InjectionTest, VulkanPushConstantRangesAreAddedOrExtendedAndTheBlockSitsAtTheirEnd) {
  // The outcome for one set of push constant ranges. The offset is where the block starts and the
  // range count is the size after widening, both in 32-bit values and not in bytes.
  struct Case {
    const char* name;
    std::vector<pipeline_layout_param> params;
    bool widened;
    std::int32_t injection_index;
    std::uint32_t injection_offset;
    std::uint32_t range_count;  // count of the range at injection_index after widening
    const char* message;
  };
  // The block starts at the end of the furthest range, rounded up to a multiple of four. Ranges
  // ending at 8 and 12 give offset 12 and a new count of 12 + 4 = 16; a range of 10 is rounded to
  // 12 and gives 16 too. The range that grows must reach both pixel and compute, mask 0x30, so one
  // for the pixel stage alone, 0x10, is refused.
  const Case CASES[] = {
      {"a new range reaching pixel and compute",
       {Table(&GAME_SRV_RANGE, 1)},
       true,
       1,
       0,
       4,
       "will insert push constants  at root_index 1 with slot count 4 creating new size of 2, vulkan_binding_offset: "
       "0, "
       "newParams: "},
      {"a range of 8 values for pixel and compute, another to 12, extended to 16",
       {Constants(0, 8, 0, 0, 0x30), Constants(8, 4, 0, 0, 0x1)},
       true,
       0,
       12,
       16,
       "will insert push constants  at root_index 0 with slot count 4 creating new size of 2, vulkan_binding_offset: "
       "12, "},
      {"a range of 10 values rounded up and extended to 16",
       {Constants(0, 10, 0, 0, 0x30)},
       true,
       0,
       12,
       16,
       "vulkan_binding_offset: 12"},
      {"a range that reaches only the pixel stage is left alone",
       {Constants(0, 8, 0, 0, 0x10)},
       false,
       -1,
       0,
       0,
       "mods::shader::OnCreatePipelineLayout(Pipeline layout already has push constants: 1)"},
  };
  Attach(OneShader());
  sim::Game game(device_api::vulkan);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().ClearLog();
    const pipeline_layout layout = game.CreatePipelineLayout(c.params);
    ASSERT_EQ(LogWith(c.message).size(), 1u) << Host::Get().FormatLog();
    const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
    ASSERT_NE(record, nullptr);
    // The list grows only where a new range was added, which here is the row with index 1.
    // Extending an existing range changes its count and keeps the number of parameters.
    EXPECT_EQ(record->params.size(), c.params.size() + (c.widened && c.injection_index == 1 ? 1 : 0));
    EXPECT_EQ(record->injection_index, c.injection_index);
    if (!c.widened) {
      EXPECT_EQ(LogWith("mods::shader::OnInitPipelineLayout(Params not created for: " + Hex(layout.handle)).size(), 1u);
      continue;
    }
    const constant_range& range = record->params[static_cast<std::size_t>(c.injection_index)].push_constants;
    EXPECT_EQ(range.count, c.range_count);
    EXPECT_EQ(record->injection_offset, c.injection_offset);
    EXPECT_EQ(record->injection_layout, layout);
    EXPECT_EQ(LogWith(", injection layout: " + Hex(layout.handle) +
                      ", injection offset: " + std::to_string(c.injection_offset) + " )")
                  .size(),
              1u);
  }
}

// Two ranges are in the layout and the block follows both, so the push goes through parameter 0
// starting at value 12. The mask 48 is 0x30, the stages of the extended range and not those of the
// draw, since Vulkan requires a push to name the stages of the range it writes.
TEST_F(InjectionTest, VulkanDrawPushesWithTheRangeStagesAtTheBlockOffset) {
  Attach(OneShader());
  sim::Game game(device_api::vulkan);
  const pipeline_layout layout = game.CreatePipelineLayout({Constants(0, 8, 0, 0, 0x30), Constants(8, 4, 0, 0, 0x1)});
  ShaderPipeline shader(GAME_PIXEL_CRC);
  const pipeline pipe = game.CreatePipeline(layout, 1, &shader.subobject);
  sim::GameCommandList list(game.device());
  list.BindPipeline(pipeline_stage::all, pipe);
  const std::size_t mark = list.cmd().Calls().size();
  list.Draw(3, 1, 0, 0);
  EXPECT_EQ(CallsFrom(list, mark),
            (std::vector<std::string>{"push_constants(48, " + Hex(layout.handle) + ", 0, 12, 4, " + BLOCK_WORDS + ")",
                                      "draw(3, 1, 0, 0)"}));
}

// These APIs have no root signature to extend for a push, so the add-on creates a small layout
// with one parameter and pushes through that. The parameter index is therefore always 0 in the
// expected pushes here, whatever the game's layout looks like.
TEST_F(InjectionTest, D3d11AndD3d9PushIntoASeparateInjectionLayout) {
  struct Case {
    const char* name;
    device_api api;
    std::int32_t expected_register;
    std::vector<pipeline_layout_param> params;
    std::vector<const char*> warnings;
    const char* created;
    std::int32_t cbv_index;
    std::uint32_t push_stages;
  };
  // In the first two rows b0 to b13 are in use, so no free register is left: the expected register
  // is forced if there is one, and otherwise the last slot, also 13, is shared. In the Direct3D 9
  // row the reported index is 13 + 4 = 17, and the push names stage 16, the pixel stage alone.
  const Case CASES[] = {
      {"Direct3D 11 with b0 to b13 taken is forced to the expected register",
       device_api::d3d11,
       13,
       {Table(&CBV_B0_TO_B13, 1)},
       {"Forcing cbuffer index "},
       "Creating D3D11 Layout ",
       13,
       223},
      {"Direct3D 11 without an expected register falls back to the last slot",
       device_api::d3d11,
       -1,
       {Table(&CBV_B0_TO_B13, 1), Constants(0, 1)},
       {"Using last slot for buffer injection "},
       "Creating D3D11 Layout ",
       13,
       223},
      // The scan sees the widened layout's block at b13 and its 4 values.
      {"Direct3D 9 pushes to the pixel stage",
       device_api::d3d9,
       13,
       {Table(&GAME_SRV_RANGE, 1)},
       {},
       "Creating D3D9 Injection Layout ",
       17,
       16},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    Attach(OneShader());
    // Overrides the fixture's value after attaching and before the device exists, because the
    // device data takes its copy when the device is created. The next row sets it again, and
    // TearDown resets it.
    ms::expected_constant_buffer_index = c.expected_register;
    {
      sim::Game game(c.api);
      const pipeline_layout layout = game.CreatePipelineLayout(c.params);
      std::string injection_layout;
      for (const std::string& call : game.device().Calls()) {
        // 29 is the length of the searched prefix, so the rest of the text is the handle. The last
        // match wins, which picks the layout created most recently with a single parameter.
        if (call.rfind("create_pipeline_layout(1) -> ", 0) == 0) injection_layout = call.substr(29);
      }
      ASSERT_FALSE(injection_layout.empty()) << "one parameter layout created";
      for (const char* warning : c.warnings) {
        EXPECT_EQ(LogWith("mods::shader::OnInitPipelineLayout(" + std::string(warning) + Hex(layout.handle) + ": 13 )")
                      .size(),
                  1u)
            << Host::Get().FormatLog();
        EXPECT_EQ(LevelOf(warning), 2);
      }
      EXPECT_EQ(
          LogWith("mods::shader::OnInitPipelineLayout(" + std::string(c.created) + injection_layout + ": 1 )").size(),
          1u);
      const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(Hex(record->injection_layout.handle), injection_layout);
      EXPECT_EQ(record->injection_layout_alt, record->injection_layout);
      EXPECT_EQ(record->injection_index, 0);
      EXPECT_EQ(record->cbv_index, c.cbv_index);

      ShaderPipeline shader(GAME_PIXEL_CRC);
      const pipeline pipe = game.CreatePipeline(layout, 1, &shader.subobject);
      sim::GameCommandList list(game.device());
      list.BindPipeline(pipeline_stage::all, pipe);
      const std::size_t mark = list.cmd().Calls().size();
      list.Draw(3, 1, 0, 0);
      EXPECT_EQ(CallsFrom(list, mark),
                (std::vector<std::string>{"push_constants(" + std::to_string(c.push_stages) + ", " + injection_layout +
                                              ", 0, 0, 4, " + BLOCK_WORDS + ")",
                                          "draw(3, 1, 0, 0)"}));
    }
    Detach();
  }
}

// First creates a layout normally, then makes the device fail and raises the init event once more
// for the same handle. That reaches the failure of the injection layout alone, without failing the
// game's own layout.
TEST_F(InjectionTest, FailedInjectionLayoutIsLoggedWithZeroAndStillRecorded) {
  Attach(OneShader());
  sim::Game game(device_api::d3d11);
  const pipeline_layout layout = game.CreatePipelineLayout({Table(&GAME_SRV_RANGE, 1)});
  ASSERT_NE(layout.handle, 0u);
  // The game's layout exists; the injection layout for its second initialisation cannot be made.
  game.device().fail_create_pipeline_layout = true;
  Host::Get().ClearLog();
  const pipeline_layout_param params[] = {Table(&GAME_SRV_RANGE, 1)};
  Host::Get().Dispatch<addon_event::init_pipeline_layout>(static_cast<device*>(&game.device()), 1u,
                                                          static_cast<const pipeline_layout_param*>(params), layout);
  EXPECT_EQ(LogWith("mods::shader::OnInitPipelineLayout(Creating D3D11 Layout 0x0000000000000000: 0 )").size(), 1u)
      << Host::Get().FormatLog();
  const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
  ASSERT_NE(record, nullptr);
  // The record keeps index 0 although the handle is zero, so the index by itself does not show
  // that a push is possible; the injection layout handle has to be looked at as well.
  EXPECT_EQ(record->injection_index, 0);
  EXPECT_EQ(record->injection_layout.handle, 0u);
}

// The first destruction removes the record, and the line is written only when there was one.
// Raising the event again by hand must therefore add nothing to the log.
TEST_F(InjectionTest, DestroyingALayoutTwiceLogsOnce) {
  Attach(OneShader());
  sim::Game game(device_api::d3d12);
  const pipeline_layout layout = game.CreatePipelineLayout(GameRootSignature());
  game.DestroyPipelineLayout(layout);
  Host::Get().Dispatch<addon_event::destroy_pipeline_layout>(static_cast<device*>(&game.device()), layout);
  EXPECT_EQ(LogWith("mods::shader::OnDestroyPipelineLayout(" + Hex(layout.handle) + ")").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Device data and extra resources.

TEST_F(InjectionTest, DeviceDataHoldsTheRegisterAndTheSpaceOnlyWhereTheApiHasSpaces) {
  struct Case {
    device_api api;
    std::int32_t space;
  };
  constexpr Case CASES[] = {
      {device_api::d3d12, 50}, {device_api::vulkan, 50}, {device_api::d3d11, 0}, {device_api::d3d9, 0}};
  Attach(OneShader());
  for (const Case& c : CASES) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.api));
    Host::Get().ClearLog();
    sim::Game game(c.api);
    const ms::DeviceData* data = ms::GetDeviceData(&game.device());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->expected_constant_buffer_index, 13);
    EXPECT_EQ(data->expected_constant_buffer_space, c.space);
    EXPECT_TRUE(data->descriptor_params.empty());
    EXPECT_EQ(data->shared_constants_buffer.handle, 0u);
    EXPECT_EQ(LogWith("mods::shader::OnInitDevice(" + ms::log::Address(&game.device()) + ")").size(), 1u);
  }
  // Constructed without a game around it, so no init event was raised for it and it has no add-on
  // data. The destroy handler must cope with that, because ReShade calls it for whatever device
  // goes away.
  sim::Device bare(device_api::d3d12);
  Host::Get().ClearLog();
  Host::Get().Dispatch<addon_event::destroy_device>(static_cast<device*>(&bare));
  EXPECT_EQ(LogWith("mods::shader::"),
            std::vector<std::string>{"mods::shader::OnDestroyDevice(" + ms::log::Address(&bare) + ")"})
      << "a device without data gets only the log line";
}

// Kept at namespace scope because the bindings hold spans over these arrays, not copies, and read
// them whenever a device is created. The sizes are chosen to fall on either side of one 256-byte
// step: 5 values are 20 bytes and 70 values are 280.
const std::uint32_t FIVE_VALUES[5] = {1, 2, 3, 4, 5};
const std::uint32_t SEVENTY_VALUES[70] = {7};

ms::ViewBinding ConstantsBinding(std::uint32_t slot, std::span<const std::uint32_t> values) {
  ms::ViewBinding b;
  b.type = 6;
  b.slot = slot;
  // Captures the span by value, which copies the pointer and the length but not the values. The
  // array behind it must live as long as the add-on is attached.
  b.on_get_constants = [values](command_list*) { return values; };
  return b;
}

// Constants of all bindings share one buffer per device, cut into pieces aligned to 256 bytes as
// Direct3D 12 requires for constant buffers. 20 bytes round up to 256 and 280 to 512, so the
// pieces start at 0 and 256 and the buffer holds 768 bytes. The binding without values takes no
// space.
TEST_F(InjectionTest, SharedConstantsBufferGivesEachDeviceItsOwnSubRanges) {
  Attach(OneShader(GAME_PIXEL_CRC, [](ms::CustomShader& e) {
    e.view_bindings.push_back(ConstantsBinding(0, FIVE_VALUES));
    e.view_bindings.push_back(ConstantsBinding(1, SEVENTY_VALUES));
    e.view_bindings.push_back(ConstantsBinding(2, {}));
  }));
  // Held by pointer so that this device can be destroyed in the middle of the test while a second
  // one is alive.
  auto first = std::make_unique<sim::Game>(device_api::d3d12);
  const ms::DeviceData* data = ms::GetDeviceData(&first->device());
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->shared_constants_buffer.handle, 0u);
  const std::vector<std::uint8_t> bytes = first->device().BufferContents(data->shared_constants_buffer);
  EXPECT_EQ(bytes.size(), 768u);
  EXPECT_EQ(std::memcmp(bytes.data(), FIVE_VALUES, sizeof(FIVE_VALUES)), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 256, SEVENTY_VALUES, sizeof(SEVENTY_VALUES)), 0);
  const ms::CustomShader& entry = Registered(GAME_PIXEL_CRC);
  ASSERT_TRUE(entry.view_bindings[0].on_get_buffer_range);
  ASSERT_TRUE(entry.view_bindings[1].on_get_buffer_range);
  EXPECT_FALSE(entry.view_bindings[2].on_get_buffer_range) << "an empty provider gets no sub-range";

  sim::GameCommandList first_list(first->device());
  // The callable was installed on the registry entry, which all devices share. It takes the
  // command list as its argument so that it can return the buffer of the device that is recording.
  const buffer_range range = entry.view_bindings[1].on_get_buffer_range(first_list.api());
  EXPECT_EQ(range.buffer, data->shared_constants_buffer);
  EXPECT_EQ(range.offset, 256u);
  EXPECT_EQ(range.size, 512u);

  // Another device, then the first one goes: the callables follow the recording device.
  sim::Game second(device_api::d3d12);
  const ms::DeviceData* second_data = ms::GetDeviceData(&second.device());
  ASSERT_NE(second_data, nullptr);
  ASSERT_NE(second_data->shared_constants_buffer.handle, 0u);
  // After this the first device's data is gone. A callable that had remembered that buffer would
  // return a dead handle; the checks below expect the second device's buffer at the same offset
  // and size.
  first.reset();
  sim::GameCommandList second_list(second.device());
  const buffer_range second_range = entry.view_bindings[0].on_get_buffer_range(second_list.api());
  EXPECT_EQ(second_range.buffer, second_data->shared_constants_buffer);
  EXPECT_EQ(second_range.offset, 0u);
  EXPECT_EQ(second_range.size, 256u);
  // Without a command list there is no device to ask, so the result has a zero buffer handle
  // instead of a buffer from some other device.
  EXPECT_EQ(entry.view_bindings[0].on_get_buffer_range(nullptr).buffer.handle, 0u);
}

TEST_F(InjectionTest, FailedSharedConstantsBufferIsLoggedAndLeavesNoSubRanges) {
  Attach(OneShader(GAME_PIXEL_CRC,
                   [](ms::CustomShader& e) { e.view_bindings.push_back(ConstantsBinding(0, FIVE_VALUES)); }));
  // A bare device is used so that the failure can be switched on before the init event, which the
  // test then raises itself. It must raise the destroy event too.
  sim::Device dev(device_api::d3d12);
  dev.fail_create_resource = true;
  Host::Get().Dispatch<addon_event::init_device>(static_cast<device*>(&dev));
  // Logged as an error, level 1, but the device data still exists with a zero buffer handle, so
  // the rest of the add-on can go on using that device.
  EXPECT_EQ(LevelOf("mods::shader::OnInitDevice(failed to create shared constants buffer)"), 1);
  EXPECT_EQ(ms::GetDeviceData(&dev)->shared_constants_buffer.handle, 0u);
  Host::Get().Dispatch<addon_event::destroy_device>(static_cast<device*>(&dev));
  // The private value must be back to 0: the device data was stored there under the module's key,
  // and a leftover would be a pointer to memory already released.
  EXPECT_EQ(dev.get_private_value(ms::DeviceDataKey()), 0u);
}

ms::ViewBinding ViewAt(std::uint32_t type, std::uint32_t slot, std::uint32_t space, std::uint64_t view) {
  ms::ViewBinding b;
  b.type = type;
  b.slot = slot;
  b.space = space;
  // Returns a fixed handle, so the expected calls can be written down in advance. Passing 0 makes
  // a binding whose view is missing, which the failure test uses.
  b.on_get_view = [view](command_list*) { return resource_view{view}; };
  return b;
}

// Two shaders both want binding 2 of set 1. A set has one layout for all of them, so equal types
// share a single range, while different types cannot both be satisfied; then the conflict is
// logged and no injected sets are prepared for the device.
TEST_F(InjectionTest, VulkanDescriptorSetsMergeSameTypesAndRefuseConflicts) {
  struct Case {
    const char* name;
    std::uint32_t second_type;
    std::size_t ranges;
  };
  constexpr Case CASES[] = {{"the same type at set 1, binding 2 is one range", 2, 1},
                            {"another type there is a conflict", 3, 0}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    ms::CustomShaders table;
    for (std::uint32_t crc : {0x10u, 0x20u}) {
      ms::CustomShader e;
      e.crc32 = crc;
      e.view_bindings.push_back(ViewAt(crc == 0x10 ? 2 : c.second_type, 2, 1, 0x100));
      table.emplace(crc, e);
    }
    Attach(table);
    {
      sim::Game game(device_api::vulkan);
      const ms::DeviceData* data = ms::GetDeviceData(&game.device());
      ASSERT_NE(data, nullptr);
      if (c.ranges == 0) {
        EXPECT_EQ(LogWith("mods::shader::OnInitDevice(Conflicting Vulkan descriptor types at set 1, binding 2)").size(),
                  1u);
        EXPECT_TRUE(data->descriptor_params.empty());
      } else {
        // Vulkan numbers its sets by position, so set 1 needs something before it. Set 0 is
        // present with no ranges, to keep the place.
        ASSERT_EQ(data->descriptor_params.size(), 2u) << "sets 0 and 1";
        EXPECT_EQ(data->descriptor_params[0].descriptor_table.count, 0u);
        EXPECT_EQ(data->descriptor_params[1].descriptor_table.count, 1u);
        EXPECT_EQ(data->descriptor_params[1].descriptor_table.ranges[0].binding, 2u);
      }
    }
    Detach();
  }
}

TEST_F(InjectionTest, ViewBindingsAreBoundTheWayEachApiBindsThem) {
  // Each row gives one binding, the widening message it must cause and the full recording of one
  // draw. The third placeholder, %I, stands for the injection layout, which is a layout of its own
  // on Direct3D 11 and 9.
  struct Case {
    const char* name;
    device_api api;
    ms::ViewBinding binding;
    std::vector<pipeline_layout_param> params;
    const char* layout_message;
    std::vector<std::string> calls;  // "%L" stands for the layout, "%T" for the allocated table
  };
  // A buffer view on Direct3D 12 becomes a root descriptor and costs 2, so 4 + 4 + 2 = 10 DWORDs.
  // On Vulkan the game already has set 0, so set 1 is appended at root index 2, behind the push
  // constants, and bound as set 1. Direct3D 11 and 9 log the widening but record only the block's
  // push, because their separate injection layout has no place for descriptors.
  const Case CASES[] = {
      {"Direct3D 12: a buffer UAV at u0 is a root UAV",
       device_api::d3d12,
       ViewAt(5, 0, 0, 0x1234),
       GameRootSignature(),
       "will insert cbuffer 13 at root_index 3 with slot count 4, will insert descriptor type "
       "buffer_unordered_access_view at root_index 4 mapped to register 0 space 0 count 1 creating new size of 5, "
       "root_dwords: 4 => 10, constant_injection_cost: 4, descriptor_injection_cost: 2, newParams: ",
       {"push_constants(223, %L, 3, 0, 4, " + BLOCK_WORDS + ")",
        "SetGraphicsRootUnorderedAccessView(4, 0x0000100000001234)", "draw(3, 1, 0, 0)"}},
      {"Direct3D 12: a texture view is pushed",
       device_api::d3d12,
       ViewAt(2, 5, 0, 0x2000),
       GameRootSignature(),
       "will insert descriptor type texture_shader_resource_view at root_index 4 mapped to register 5 space 0 count 1",
       {"push_constants(223, %L, 3, 0, 4, " + BLOCK_WORDS + ")", "push_descriptors(223, %L, 4, 0, 0, 1, 2)",
        "draw(3, 1, 0, 0)"}},
      {"Vulkan: set 1 is appended and bound as a table",
       device_api::vulkan,
       ViewAt(2, 3, 1, 0x3000),
       {Table(&GAME_SRV_RANGE, 1)},
       "will insert push constants  at root_index 1 with slot count 4, will insert vulkan descriptor sets from 2 count "
       "1 "
       "creating new size of 3, vulkan_binding_offset: 0, descriptor_sets: 2, newParams: ",
       {"push_constants(48, %L, 1, 0, 4, " + BLOCK_WORDS + ")", "bind_descriptor_tables(223, %L, 1, 1, %T)",
        "draw(3, 1, 0, 0)"}},
      {"Direct3D 11: no descriptor push locations",
       device_api::d3d11,
       ViewAt(2, 5, 0, 0x4000),
       {Table(&GAME_SRV_RANGE, 1)},
       "will insert descriptor type texture_shader_resource_view at root_index 2 mapped to register 5 space 0 count 1",
       {"push_constants(223, %I, 0, 0, 4, " + BLOCK_WORDS + ")", "draw(3, 1, 0, 0)"}},
      {"Direct3D 9: no descriptor push locations",
       device_api::d3d9,
       ViewAt(2, 5, 0, 0x4000),
       {Table(&GAME_SRV_RANGE, 1)},
       "will insert descriptor type texture_shader_resource_view at root_index 2 mapped to register 5 space 0 count 1",
       {"push_constants(16, %I, 0, 0, 4, " + BLOCK_WORDS + ")", "draw(3, 1, 0, 0)"}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    Attach(OneShader(GAME_PIXEL_CRC, [&](ms::CustomShader& e) { e.view_bindings.push_back(c.binding); }));
    {
      sim::Game game(c.api);
      const pipeline_layout layout = game.CreatePipelineLayout(c.params);
      ASSERT_EQ(LogWith(c.layout_message).size(), 1u) << Host::Get().FormatLog();
      ShaderPipeline shader(GAME_PIXEL_CRC);
      const pipeline pipe = game.CreatePipeline(layout, 1, &shader.subobject);
      sim::GameCommandList list(game.device());
      list.BindPipeline(pipeline_stage::all, pipe);
      // Drops the calls made while the layout and pipeline were created, so the table allocation
      // searched for below must come from the draw itself.
      game.device().ClearCalls();
      const std::size_t mark = list.cmd().Calls().size();
      list.Draw(3, 1, 0, 0);
      std::string table;
      std::string injection_layout;
      for (const std::string& call : game.device().Calls()) {
        if (call.rfind("allocate_descriptor_tables(1, " + Hex(layout.handle) + ", 1) -> ", 0) == 0) {
          table = call.substr(call.find("-> ") + 3);
        }
      }
      if (const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout)) {
        injection_layout = Hex(record->injection_layout.handle);
      }
      std::vector<std::string> expected;
      for (std::string call : c.calls) {
        for (auto [mark_text, value] :
             {std::pair<std::string, std::string>{"%L", Hex(layout.handle)}, {"%T", table}, {"%I", injection_layout}}) {
          // Replaces all occurrences of one two-character marker. The loop ends because the
          // inserted text is a handle, or empty, and never contains the marker again.
          for (std::size_t at; (at = call.find(mark_text)) != std::string::npos;) call.replace(at, 2, value);
        }
        expected.push_back(call);
      }
      EXPECT_EQ(CallsFrom(list, mark), expected);
      if (c.api == device_api::vulkan) {
        EXPECT_FALSE(table.empty());
        EXPECT_EQ(LogWith("update_descriptor_tables").size(), 0u);
        const auto calls = game.device().Calls();
        // The numbers come from the row's binding: slot 3 is the binding that is written and 2 is
        // its descriptor type. The table must be filled before it is bound, or the shader would
        // read an unwritten descriptor.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "update_descriptor_tables(1, {" + table + ", 3, 0, 1, 2})"),
                  calls.end());
      }
      if (c.api == device_api::d3d11 || c.api == device_api::d3d9) {
        // The missing descriptors do not stop the draw or the constant push. The warning names
        // both the pipeline and the separate injection layout, so the layout that lacks the push
        // locations can be found.
        EXPECT_EQ(LogWith("mods::shader::OnCommandAction(descriptor push unavailable for shader 0x8f5737b5: descriptor "
                          "push locations missing, pipeline: " +
                          Hex(pipe.handle) + ", injection layout: " + injection_layout + ")")
                      .size(),
                  1u);
      }
    }
    Detach();
  }
}

TEST_F(InjectionTest, VulkanInjectedBindingsMergeIntoTheGamesSetUnlessTheTypesDiffer) {
  // The game's set has one range of bindings 0 to 3 for the pixel stage. The row says which first
  // bindings the set has after widening and which stages its first range ends up with.
  struct Case {
    const char* name;
    std::uint32_t type;
    std::uint32_t slot;
    std::vector<std::uint32_t> bindings;  // of the game's set 0 after widening
    std::uint32_t first_visibility;
  };
  // Slot 8 lies outside 0 to 3 and becomes a second range. Slot 2 lies inside: with the same type
  // the range is kept and its visibility grows from 0x10 to all stages; with another type the
  // range cannot serve both, so the game's set stays exactly as it was.
  const Case CASES[] = {
      {"a new binding is appended in binding order", 2, 8, {0, 8}, 0x10},
      {"a binding inside a range of the same type only adds its stages", 2, 2, {0}, ALL},
      {"a binding inside a range of another type leaves the game's set alone", 3, 2, {0}, 0x10},
  };
  const descriptor_range pixel_views = {
      0, 0, 0, 4, shader_stage::pixel, 1, descriptor_type::texture_shader_resource_view};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    Attach(OneShader(GAME_PIXEL_CRC,
                     [&](ms::CustomShader& e) { e.view_bindings.push_back(ViewAt(c.type, c.slot, 0, 0x500)); }));
    {
      sim::Game game(device_api::vulkan);
      const pipeline_layout layout = game.CreatePipelineLayout({Table(&pixel_views, 1)});
      // The count of 0 says that no whole set was appended, since the binding asks for set 0,
      // which the game already has. The list grows to 2 because of the push constants alone.
      EXPECT_EQ(
          LogWith("will insert push constants  at root_index 1 with slot count 4, will insert vulkan descriptor sets "
                  "from 2 count 0 creating new size of 2, vulkan_binding_offset: 0, descriptor_sets: 1, newParams: ")
              .size(),
          1u)
          << Host::Get().FormatLog();
      const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
      ASSERT_NE(record, nullptr);
      ASSERT_EQ(record->params.size(), 2u);
      const auto& set = record->params[0].descriptor_table;
      std::vector<std::uint32_t> bindings;
      for (std::uint32_t i = 0; i < set.count; ++i) bindings.push_back(set.ranges[i].binding);
      EXPECT_EQ(bindings, c.bindings);
      EXPECT_EQ(+set.ranges[0].visibility, c.first_visibility);
      EXPECT_EQ(set.ranges[0].type, descriptor_type::texture_shader_resource_view);
      // Locations are found by type, slot and space. Index 0 is the parameter that holds the
      // game's set, and the binding is the shader's slot. A location is recorded in all three
      // rows, even where the types differ and the set was left alone.
      const auto location = record->view_binding_locations.find({c.type, c.slot, 0});
      ASSERT_NE(location, record->view_binding_locations.end());
      EXPECT_EQ(location->second.index, 0u);
      EXPECT_EQ(location->second.binding, c.slot);
    }
    Detach();
  }
}

TEST_F(InjectionTest, ViewBindingFailuresAreLoggedAndStopTheBinding) {
  struct Case {
    const char* name;
    const Block* injection;
    bool pushed;
    const char* message;  // after "mods::shader::OnCommandAction("; %P the pipeline, %L the layout
  };
  // The two failures come at different stages. With a null view the layout is fine, so the block
  // is still pushed and only the descriptor is left out. With no block attached no layout was
  // widened, so there is neither a push nor an injection layout to bind a view through. The game's
  // draw goes ahead in both rows.
  const Case CASES[] = {
      {"a view of 0", &block, true, "view binding returned null for shader 0x8f5737b5, slot=5, space=0)"},
      {"no injection layout", nullptr, false,
       "descriptor push unavailable for shader 0x8f5737b5: injection layout missing, pipeline: %P, original layout: "
       "%L)"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    Attach(OneShader(GAME_PIXEL_CRC, [&](ms::CustomShader& e) { e.view_bindings.push_back(ViewAt(2, 5, 0, 0)); }),
           c.injection);
    {
      DrawSetup d;
      const std::size_t mark = d.Mark();
      d.list.Draw(3, 1, 0, 0);
      std::vector<std::string> expected;
      if (c.pushed) expected.push_back(d.Push(223, 3));
      expected.push_back("draw(3, 1, 0, 0)");
      EXPECT_EQ(CallsFrom(d.list, mark), expected);
      std::string message = c.message;
      for (auto [mark_text, value] :
           {std::pair<std::string, std::string>{"%P", Hex(d.pipe.handle)}, {"%L", Hex(d.layout.handle)}}) {
        for (std::size_t at; (at = message.find(mark_text)) != std::string::npos;) message.replace(at, 2, value);
      }
      EXPECT_EQ(LogWith("mods::shader::OnCommandAction(" + message).size(), 1u) << Host::Get().FormatLog();
      // Searches for the common start of the messages, so it tests the first line written by the
      // command action, which must be a warning.
      EXPECT_EQ(LevelOf("mods::shader::OnCommandAction("), 2);
    }
    Detach();
  }
}

// ---------------------------------------------------------------------------------------------
// The add-on itself.

// The add-on widened the game's root signature with the block at b13, and recorded it where a
// second add-on of the framework reads it.
void ExpectWidenedGameRootSignature(Host& host, os::ModuleHandle module, pipeline_layout layout) {
  const std::string expected =
      "mods::shader::OnCreatePipelineLayout(will insert cbuffer 13 at root_index 3 with slot count 4 creating new "
      "size of 4, root_dwords: 4 => 8, constant_injection_cost: 4, descriptor_injection_cost: 0, newParams: ";
  std::size_t found = 0;
  // Counts the lines that begin with the expected text: rfind with position 0 can match only at
  // the start, and the comparison adds 0 or 1. The log is filtered by module because the test
  // program contains its own copy of the same code.
  for (const std::string& line : host.LogTexts(module)) found += line.rfind(expected, 0) == 0;
  EXPECT_EQ(found, 1u) << host.FormatLog();
  // Attaches the layout tracking of the test program itself, so that it can look up a record made
  // inside another module. It is detached again at the end, to leave nothing registered for the
  // next test.
  pl::Use(os::PROCESS_ATTACH);
  const pl::PipelineLayoutData* record = pl::GetPipelineLayout(layout);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->injection_index, 3);
  EXPECT_EQ(record->cbv_index, 13);
  EXPECT_EQ(record->injection_offset, 0u);
  EXPECT_EQ(record->injection_layout, layout);
  pl::Use(os::PROCESS_DETACH);
}

// Each entry hands its DXIL to every device when the build has it, and its SPIR-V to Vulkan
// devices (their own entry wins there); without DXIL, the SPIR-V to every device.
TEST(ModShaderTable, HoldsTheFourProgramsUnderTheirGameShadersAndNothingElse) {
  struct Case {
    std::uint32_t crc;
    std::span<const std::uint8_t> spirv;
    std::span<const std::uint8_t> dxil;
  };
  const Case CASES[] = {{0x8f5737b5, shaders::spirv::HdrOutputCode(), shaders::dxil::HdrOutputCode()},
                        {0x382cdbdb, shaders::spirv::ToneMapOneCurveCode(), shaders::dxil::ToneMapOneCurveCode()},
                        {0x724e225f, shaders::spirv::ToneMapTwoCurvesCode(), shaders::dxil::ToneMapTwoCurvesCode()},
                        {0xfb1b4062, shaders::spirv::OverlayBlendCode(), shaders::dxil::OverlayBlendCode()}};
  EXPECT_EQ(mod::custom_shaders.size(), 4u);
  const auto vulkan = static_cast<std::uint32_t>(device_api::vulkan);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.crc);
    auto it = mod::custom_shaders.find(c.crc);
    ASSERT_NE(it, mod::custom_shaders.end());
    const ms::CustomShader& entry = it->second;
    EXPECT_EQ(entry.crc32, c.crc);
    const std::span<const std::uint8_t> general = shaders::EmbedsDxil() ? c.dxil : c.spirv;
    // Compares addresses and not contents, so a table that copied the bytes would fail. The table
    // depends on the embedded data staying in memory for the life of the module.
    EXPECT_EQ(entry.code.data(), general.data()) << "the span covers the embedded container itself";
    EXPECT_EQ(entry.code.size(), general.size());
    EXPECT_FALSE(entry.code.empty());
    if (shaders::EmbedsDxil()) {
      ASSERT_EQ(entry.code_by_device.size(), 1u);
      ASSERT_EQ(entry.code_by_device.count(vulkan), 1u);
      EXPECT_EQ(entry.code_by_device.at(vulkan).data(), c.spirv.data());
      EXPECT_EQ(entry.code_by_device.at(vulkan).size(), c.spirv.size());
    } else {
      EXPECT_TRUE(entry.code_by_device.empty());
    }
    // These defaults keep the four shaders on the simplest path: no index and no callables, so the
    // code is put in when the pipeline is created and a draw costs one push and no bind.
    EXPECT_EQ(entry.index, -1);
    EXPECT_FALSE(entry.on_replace || entry.on_inject || entry.on_draw || entry.on_drawn || entry.on_resolve_pipeline);
    EXPECT_TRUE(entry.view_bindings.empty());
  }
  EXPECT_EQ(mod::custom_shaders.count(0x12345678), 0u);
}

// The shipped add-on, and the same add-on with test containers as its DXIL, on each device: the
// game's pipeline is created with the container that fits the device (or keeps the game's shader,
// said once), and every draw gets the block.
TEST(AddonInjection, EachDeviceTakesTheContainerThatFitsItAndEveryDrawGetsTheBlock) {
  // Built once, ahead of the tables, because the rows hold spans over its bytes. The tag ties the
  // container to the shader used below, and the bytes must equal those inside the second add-on
  // for the comparison to hold.
  const test::DxilFixture fixture = test::MakeDxilFixture({.tag = shaders::HDR_OUTPUT_CRC32});
  const std::span<const std::uint8_t> spirv = shaders::spirv::HdrOutputCode();
  const std::span<const std::uint8_t> none;
  struct Device {
    // One device and the container it should end up with. An empty span means that the add-on has
    // nothing this device can use, in which case the pipeline is expected with the game's own
    // bytes.
    device_api api;
    std::span<const std::uint8_t> swapped;  // what the device gets; empty: the game's shader
  };
  struct Case {
    const char* name;
    std::string path;  // each module loads once: the Linux twin may keep an unloaded image mapped
    Device devices[2];
  };
  const Case CASES[] = {
      {"the add-on",
       AddonPath(),
       {{device_api::d3d12, shaders::EmbedsDxil() ? shaders::dxil::HdrOutputCode() : none},
        {device_api::vulkan, spirv}}},
      {"test containers",
       BRELMO_DXIL_FIXTURE_ADDON_PATH,
       {{device_api::d3d12, fixture.code()}, {device_api::vulkan, spirv}}},
  };
  Host& host = Host::Get();
  for (const Case& m : CASES) {
    SCOPED_TRACE(m.name);
    host.Reset();
    sim::LoadResult loaded = sim::LoadAddon(m.path);
    ASSERT_NE(loaded.module, nullptr) << loaded.error;
    for (const Device& c : m.devices) {
      SCOPED_TRACE(utils::shader::ApiName(c.api));
      host.ClearLog();
      sim::Game game(c.api);
      const bool d3d12 = c.api == device_api::d3d12;
      // The Vulkan layout has one value for pixel and compute, so the block lands at value 4 after
      // rounding up, matching the push expected further down. Direct3D 12 uses the game's root
      // signature and gets the block as parameter 3.
      const pipeline_layout layout =
          game.CreatePipelineLayout(d3d12 ? GameRootSignature() : std::vector{Constants(0, 1, 0, 0, 0x30)});
      if (d3d12) ExpectWidenedGameRootSignature(host, loaded.module, layout);
      std::vector<std::uint8_t> received;
      // Keeps the bytes the device receives, after the add-on has had its say. Checking them
      // directly is stronger than the log line, which only tells what the add-on meant to do.
      game.device().on_create_pipeline = [&](pipeline_layout, std::uint32_t, const pipeline_subobject* subobjects) {
        const auto& desc = *static_cast<const shader_desc*>(subobjects[0].data);
        const auto* bytes = static_cast<const std::uint8_t*>(desc.code);
        received.assign(bytes, bytes + desc.code_size);
      };
      ShaderPipeline shader(shaders::HDR_OUTPUT_CRC32);
      const pipeline pipe = game.CreatePipeline(layout, 1, &shader.subobject);
      ASSERT_NE(pipe.handle, 0u) << "the device took the pipeline";
      const std::span<const std::uint8_t> expected = c.swapped.empty() ? shader.code : c.swapped;
      EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin(), expected.end()));

      const std::string swapped =
          "utils::shader::OnCreatePipeline(replacing 0x8f5737b5 with " + std::to_string(c.swapped.size()) + " bytes ";
      // All four programs are counted because none of them has DXIL in such a build. The line is
      // expected only where no container fits, and it is compared as a whole, while the swap line
      // is compared by its start.
      const std::string unfit =
          "mods::shader::OnInitDevice(" + std::to_string(reinterpret_cast<std::uintptr_t>(&game.device())) +
          ": no shader swapped for 4 of 4 replacement programs: their code is SPIR-V, which d3d12 cannot take)";
      std::size_t swap_lines = 0;
      std::size_t unfit_lines = 0;
      for (const std::string& line : host.LogTexts(loaded.module)) {
        swap_lines += line.rfind(swapped, 0) == 0;
        unfit_lines += line == unfit;
      }
      EXPECT_EQ(swap_lines, c.swapped.empty() ? 0u : 1u) << host.FormatLog();
      EXPECT_EQ(unfit_lines, c.swapped.empty() ? 1u : 0u) << host.FormatLog();

      // The loaded add-on has its own block, not the one in this test program. The words agree
      // because its starting values are the same as those in Block.
      const std::string push = d3d12 ? "push_constants(223, " + Hex(layout.handle) + ", 3, 0, 4, " + BLOCK_WORDS + ")"
                                     : "push_constants(48, " + Hex(layout.handle) + ", 0, 4, 4, " + BLOCK_WORDS + ")";
      sim::GameCommandList list(game.device());
      list.BindPipeline(pipeline_stage::all, pipe);
      // Draws twice to show that the push is repeated for each command and not only after the
      // pipeline has been bound.
      for (int draw = 0; draw < 2; ++draw) {
        const std::size_t mark = list.cmd().Calls().size();
        EXPECT_FALSE(list.Draw(3, 1, 0, 0));
        EXPECT_EQ(CallsFrom(list, mark), (std::vector<std::string>{push, "draw(3, 1, 0, 0)"}));
      }
    }
    // The game and its command list are gone by now, since they belong to the inner loop, so no
    // device outlives the module that watches it.
    sim::UnloadAddon(loaded.module);
  }
  host.Reset();
}

// A thread that has drawn before and now draws a pipeline only another thread drew is answered
// from the pipeline's hot record (its count of matches, its one match, the push slot and
// replacement), not from the record: it must record exactly what the record's answer does, for a
// pipeline that pushes and for one that matches nothing.
TEST(AddonInjection, ADrawAnsweredFromThePipelinesHotRecordRecordsWhatTheRecordsAnswerDoes) {
  Host& host = Host::Get();
  host.Reset();
  sim::LoadResult loaded = sim::LoadAddon(AddonPath());
  ASSERT_NE(loaded.module, nullptr) << loaded.error;
  {
    sim::Game game(device_api::d3d12);
    const pipeline_layout layout = game.CreatePipelineLayout(GameRootSignature());
    ShaderPipeline matched(shaders::HDR_OUTPUT_CRC32);
    // Its hash has no entry in the add-on's table, so it covers the answer that there is nothing
    // to do, which has to be remembered just as correctly as a match.
    ShaderPipeline other(0x1234567u);
    const pipeline pipes[] = {game.CreatePipeline(layout, 1, &matched.subobject),
                              game.CreatePipeline(layout, 1, &other.subobject)};
    // Uses a new command list per call and draws twice with one bind, so the first draw after a
    // bind and a repeated draw are both covered. The calls of each draw are returned apart, so a
    // push that moved to the wrong draw would be noticed.
    const auto record = [&](pipeline pipe) {
      sim::GameCommandList list(game.device());
      std::vector<std::vector<std::string>> draws;
      list.BindPipeline(pipeline_stage::all, pipe);
      for (int draw = 0; draw < 2; ++draw) {
        const std::size_t mark = list.cmd().Calls().size();
        EXPECT_FALSE(list.Draw(3, 1, 0, 0));
        draws.push_back(CallsFrom(list, mark));
      }
      return draws;
    };
    const std::string push = "push_constants(223, " + Hex(layout.handle) + ", 3, 0, 4, " + BLOCK_WORDS + ")";
    const std::vector<std::vector<std::string>> expected[] = {{{push, "draw(3, 1, 0, 0)"}, {push, "draw(3, 1, 0, 0)"}},
                                                              {{"draw(3, 1, 0, 0)"}, {"draw(3, 1, 0, 0)"}}};
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "the pipeline that pushes" : "a pipeline that matches nothing");
      EXPECT_EQ(record(pipes[i]), expected[i]) << "the first thread";
      std::vector<std::vector<std::string>> second;
      std::thread([&] {
        // The new thread first draws the other pipeline, so whatever it sets up on its first draw
        // is done and remembers that one. The pipeline under test is then new to this thread
        // although the main thread has already drawn it.
        record(pipes[1 - i]);
        second = record(pipes[i]);
      }).join();
      // The thread has been joined, so its result can be read here without a lock. It must equal
      // what the first thread recorded, call for call.
      EXPECT_EQ(second, expected[i]) << "a second thread";
    }
  }
  // Runs after the scope that owns the game has closed, so the destroy events still find the
  // add-on loaded.
  sim::UnloadAddon(loaded.module);
  host.Reset();
}

}  // namespace
}  // namespace brelmo::test
