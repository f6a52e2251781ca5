// SPDX-License-Identifier: MIT
// The shader census beside the HDR mod in one game: both loaded in each order, its page lists
// the frame's shaders with the mod's four marked as replaced, hiding a shader drops exactly its
// draws, "Save code" writes the bytes the game created (and never outside its folder, never over
// another file), and either add-on unloaded first leaves the other working.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "census/rows.h"
#include "census/save.h"
#include "host/code_with_crc.h"
#include "host/effect_runtime.h"
#include "host/game.h"
#include "host/host.h"
#include "host/imgui_scripted.h"
#include "host/loader.h"
#include "host/recording.h"
#include "platform/os/files.h"
#include "shaders/embedded.h"
#include "tests/support/test_support.h"

namespace brelmo::test {
namespace {

using namespace reshade::api;
namespace fs = std::filesystem;

std::string CensusPath() { return NativePath(BRELMO_CENSUS_PATH); }

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of its own under the system's temporary folder, removed at the end.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name) {
    path = fs::temp_directory_path() / (name + "-" + std::to_string(os::GetCurrentProcessId()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// ---------------------------------------------------------------------------------------------
// The folder's text from the configuration, and the file it names.

TEST(CensusSave, FolderTextsOutsideTheGamesFolderAreRefusedAndTheRestStayInside) {
  struct Case {
    const char* text;
    const char* folder;  // under the base; null: refused
  };
  constexpr Case CASES[] = {
      {"", "brelmo-shaders"},
      {"shaders/today", "shaders/today"},
      {"./a/./b/", "a/b"},
      {"c\\d", "c/d"},
      {"..", nullptr},
      {"../out", nullptr},
      {"a/../../out", nullptr},
      {"a\\..\\..\\out", nullptr},
      {"a/..", nullptr},
      {"/tmp/census-out", nullptr},
      {"\\\\server\\share", nullptr},
      {"C:\\out", nullptr},
      {"C:out", nullptr},
      {"a:stream", nullptr},
  };
  const TempFolder base("census-names");
  const std::vector<std::uint8_t> code = sim::BytesWithCrc(0x12345678u);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    const std::string said = census::SaveCode(base.path, c.text, 0x12345678u, code);
    if (c.folder == nullptr) {
      EXPECT_EQ(said.rfind("Not saved: the folder", 0), 0u) << said;
      continue;
    }
    const fs::path file = base.path / fs::path(c.folder) / "0x12345678.cso";
    EXPECT_EQ(said, "Saved to " + (base.path / fs::path(c.folder)).make_preferred().string() +
                        std::string(1, fs::path::preferred_separator) + "0x12345678.cso");
    EXPECT_EQ(ReadFile(file), code);
  }
  // Nothing was made beside the base.
  EXPECT_FALSE(fs::exists(base.path.parent_path() / "out"));
}

TEST(CensusSave, AFileIsNeverOverwrittenAndTheSameBytesCountAsSaved) {
  const TempFolder base("census-overwrite");
  const std::vector<std::uint8_t> code = sim::BytesWithCrc(0xabcdef01u);
  const fs::path file = base.path / "brelmo-shaders" / "0xabcdef01.cso";
  EXPECT_EQ(census::SaveCode(base.path, "", 0xabcdef01u, code).rfind("Saved to ", 0), 0u);
  EXPECT_EQ(census::SaveCode(base.path, "", 0xabcdef01u, code).rfind("Already saved: ", 0), 0u);
  const std::vector<std::uint8_t> other = sim::BytesWithCrc(0xabcdef01u, "other bytes ");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  }
  const std::string said = census::SaveCode(base.path, "", 0xabcdef01u, code);
  EXPECT_NE(said.find("exists with other content"), std::string::npos) << said;
  EXPECT_EQ(ReadFile(file), other);
  // SPIR-V keeps its own extension.
  const std::vector<std::uint8_t> spirv = {0x03, 0x02, 0x23, 0x07, 1, 2, 3, 4};
  EXPECT_EQ(census::SaveCode(base.path, "", 0x11u, spirv).rfind("Saved to ", 0), 0u);
  EXPECT_EQ(ReadFile(base.path / "brelmo-shaders" / "0x00000011.spv"), spirv);
  // A file where a folder must go.
  std::ofstream(base.path / "plain").put('x');
  EXPECT_NE(census::SaveCode(base.path, "plain/sub", 1u, code).find("is no folder"), std::string::npos);
}

#if !defined(_WIN32)
TEST(CensusSave, LinksOutOfTheGamesFolderAreRefusedAndLinksInsideFollowed) {
  const TempFolder base("census-links");
  const TempFolder outside("census-outside");
  fs::create_directory(base.path / "real");
  fs::create_directory_symlink(outside.path, base.path / "out");
  fs::create_directory_symlink(base.path / "real", base.path / "in");
  fs::create_directory(base.path / "dangling");
  fs::create_symlink(outside.path / "made", base.path / "dangling" / "0x00000001.cso");
  const std::vector<std::uint8_t> code = sim::BytesWithCrc(1u);
  struct Case {
    const char* text;
    bool saved;
  };
  constexpr Case CASES[] = {{"out", false}, {"out/sub", false}, {"in", true}, {"in/sub", true}, {"dangling", false}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    const std::string said = census::SaveCode(base.path, c.text, 1u, code);
    EXPECT_EQ(said.rfind("Saved to ", 0) == 0, c.saved) << said;
  }
  EXPECT_TRUE(fs::is_empty(outside.path)) << "nothing written through a link";
  EXPECT_EQ(ReadFile(base.path / "real" / "sub" / "0x00000001.cso"), code);
}
#endif

TEST(CensusRows, TheFilterIsPartOfTheCrcTextInAnyCase) {
  EXPECT_TRUE(census::MatchesFilter(0x8f5737b5u, ""));
  EXPECT_TRUE(census::MatchesFilter(0x8f5737b5u, "8F57"));
  EXPECT_TRUE(census::MatchesFilter(0x8f5737b5u, "0x8f"));
  EXPECT_TRUE(census::MatchesFilter(0x8f5737b5u, "37b5"));
  EXPECT_FALSE(census::MatchesFilter(0x8f5737b5u, "0x37"));
  EXPECT_FALSE(census::MatchesFilter(0x8f5737b5u, "8f58"));
}

// ---------------------------------------------------------------------------------------------
// Both add-ons in one game.

constexpr std::uint32_t VERTEX_CRC = 0x0badf00du;
constexpr std::uint32_t PLAIN_PIXEL_CRC = 0x5eed1234u;
constexpr std::uint32_t COMPUTE_CRC = 0xc0de0042u;
constexpr char SAVE_FOLDER_KEY[] = "SaveFolder";

struct Shader {
  std::vector<std::uint8_t> code;
  shader_desc desc;
  explicit Shader(std::uint32_t crc)
      : code(sim::BytesWithCrc(crc)), desc{code.data(), code.size(), "main", 0, nullptr, nullptr} {}
};

// The rows the census page drew in the last overlay pass: CRC text -> the row's text.
std::map<std::string, std::string> DrawnRows() {
  std::map<std::string, std::string> rows;
  for (const std::string& call : sim::ScriptedImGui::Get().Calls()) {
    const std::size_t at = call.find(" 0x");
    if (call.rfind("TextUnformatted(", 0) != 0 || at == std::string::npos || call.find("Saved") != std::string::npos) {
      continue;
    }
    rows[call.substr(at + 1, 10)] = call;
  }
  return rows;
}

std::string RowButton(std::uint32_t crc, const char* label) {
  return "##KeyCensus/" + census::CrcText(crc) + "/" + label;
}

// A Vulkan game with the mod's four pixel shaders, another pixel shader and a compute shader;
// each frame draws each graphics pipeline once and dispatches once.
class CensusBeside : public HostTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sim::ScriptedImGui::Get().Reset();
    folder_ = "census-test-" + std::to_string(os::GetCurrentProcessId());
    sim::Host::Get().config().Set("shadercensus", SAVE_FOLDER_KEY, folder_);
    const bool census_first = GetParam();
    Load(census_first ? CensusPath() : AddonPath(), census_first ? &census_ : &hdr_);
    Load(census_first ? AddonPath() : CensusPath(), census_first ? &hdr_ : &census_);
    game_ = std::make_unique<sim::Game>(device_api::vulkan);
    runtime_ = std::make_unique<sim::EffectRuntime>(&game_->device());
    layout_ = game_->CreatePipelineLayout(GameRootSignature());
    for (const shaders::ReplacementProgram& program : shaders::REPLACEMENT_PROGRAMS) Graphics(program.crc32);
    Graphics(PLAIN_PIXEL_CRC);
    shaders_.push_back(std::make_unique<Shader>(COMPUTE_CRC));
    const pipeline_subobject compute = {pipeline_subobject_type::compute_shader, 1, &shaders_.back()->desc};
    compute_ = game_->CreatePipeline(layout_, 1, &compute);
    list_ = std::make_unique<sim::GameCommandList>(game_->device());
  }
  void TearDown() override {
    list_.reset();
    runtime_.reset();
    game_.reset();
    if (hdr_ != nullptr) sim::UnloadAddon(hdr_);
    if (census_ != nullptr) sim::UnloadAddon(census_);
    std::error_code ignored;
    fs::remove_all(os::ProgramFolder() / folder_, ignored);
    HostTest::TearDown();
  }
  void Load(const std::string& path, os::ModuleHandle* module) {
    sim::LoadResult loaded = sim::LoadAddon(path);
    ASSERT_NE(loaded.module, nullptr) << loaded.error;
    *module = loaded.module;
  }
  void Graphics(std::uint32_t pixel_crc) {
    shaders_.push_back(std::make_unique<Shader>(VERTEX_CRC));
    const shader_desc* vs = &shaders_.back()->desc;
    shaders_.push_back(std::make_unique<Shader>(pixel_crc));
    const pipeline_subobject subobjects[] = {{pipeline_subobject_type::vertex_shader, 1, const_cast<shader_desc*>(vs)},
                                             {pipeline_subobject_type::pixel_shader, 1, &shaders_.back()->desc}};
    graphics_[pixel_crc] = game_->CreatePipeline(layout_, 2, subobjects);
  }
  // Whether the command list holds a draw or dispatch recorded for the command just made, by the
  // host or by an add-on that recorded it in the game's place.
  bool Recorded(const std::function<void()>& command) {
    list_->cmd().ClearCalls();
    command();
    for (const std::string& call : list_->cmd().Calls()) {
      if (call.rfind("draw(", 0) == 0 || call.rfind("dispatch(", 0) == 0) return true;
    }
    return false;
  }
  // One frame: the draws (which of them reached the command list), then the present.
  std::map<std::uint32_t, bool> Frame(bool overlay_open = true) {
    std::map<std::uint32_t, bool> recorded;
    for (const auto& [crc, p] : graphics_) {
      list_->BindPipeline(pipeline_stage::all, p);
      recorded[crc] = Recorded([&] { list_->Draw(3, 1, 0, 0); });
    }
    list_->BindPipeline(pipeline_stage::all, compute_);
    recorded[COMPUTE_CRC] = Recorded([&] { list_->Dispatch(1, 1, 1); });
    sim::ScriptedImGui::Get().NewFrame();
    runtime_->Present({}, overlay_open);
    return recorded;
  }
  std::map<std::uint32_t, bool> Press(const std::string& path) {
    sim::ScriptedImGui::Get().Press(path);
    Frame();  // the press
    return Frame();
  }

  os::ModuleHandle hdr_ = nullptr, census_ = nullptr;
  std::string folder_;
  std::unique_ptr<sim::Game> game_;
  std::unique_ptr<sim::EffectRuntime> runtime_;
  std::unique_ptr<sim::GameCommandList> list_;
  pipeline_layout layout_ = {};
  std::vector<std::unique_ptr<Shader>> shaders_;
  std::map<std::uint32_t, pipeline> graphics_;
  pipeline compute_ = {};
};

TEST_P(CensusBeside, ListsTheFramesShadersWithTheModsFourReplaced) {
  Frame();
  Frame();
  const std::map<std::string, std::string> rows = DrawnRows();
  std::set<std::uint32_t> replaced;
  for (const shaders::ReplacementProgram& program : shaders::REPLACEMENT_PROGRAMS) replaced.insert(program.crc32);
  ASSERT_EQ(rows.size(), 7u);  // one vertex shader, five pixel shaders, one compute shader
  for (const auto& [crc, p] : graphics_) {
    SCOPED_TRACE(census::CrcText(crc));
    ASSERT_EQ(rows.count(census::CrcText(crc)), 1u);
    const std::string& row = rows.at(census::CrcText(crc));
    EXPECT_EQ(row.find("pixel"), 16u) << row;
    EXPECT_EQ(row.find("replaced") != std::string::npos, replaced.count(crc) != 0) << row;
  }
  // The vertex shader: five draws in five pipelines; the compute shader: one dispatch.
  EXPECT_NE(rows.at(census::CrcText(VERTEX_CRC)).find("vertex   0x0badf00d       5          0         5  -"),
            std::string::npos)
      << rows.at(census::CrcText(VERTEX_CRC));
  EXPECT_NE(rows.at(census::CrcText(COMPUTE_CRC)).find("compute  0xc0de0042       0          1         1  -"),
            std::string::npos)
      << rows.at(census::CrcText(COMPUTE_CRC));
  // Sorted by draws: the vertex shader first.
  std::size_t first_row = 0;
  for (const std::string& call : sim::ScriptedImGui::Get().Calls()) {
    if (call.find(" 0x") != std::string::npos && call.rfind("TextUnformatted(", 0) == 0) break;
    ++first_row;
  }
  EXPECT_NE(sim::ScriptedImGui::Get().Calls()[first_row].find("0x0badf00d"), std::string::npos);
}

TEST_P(CensusBeside, HidingAShaderDropsExactlyItsDrawsUntilShownAgain) {
  Frame();
  const std::uint32_t hidden = shaders::REPLACEMENT_PROGRAMS[0].crc32;
  std::map<std::uint32_t, bool> recorded = Press(RowButton(hidden, "Hide"));
  for (const auto& [crc, was_recorded] : recorded) EXPECT_EQ(was_recorded, crc != hidden) << census::CrcText(crc);
  // The page closed: the hidden shader stays hidden.
  recorded = Frame(false);
  EXPECT_FALSE(recorded.at(hidden));
  recorded = Press(RowButton(hidden, "Show"));
  for (const auto& [crc, was_recorded] : recorded) EXPECT_TRUE(was_recorded) << census::CrcText(crc);
  // All but one: only that pipeline's draw goes through.
  recorded = Press(RowButton(PLAIN_PIXEL_CRC, "Hide all but this"));
  for (const auto& [crc, was_recorded] : recorded)
    EXPECT_EQ(was_recorded, crc == PLAIN_PIXEL_CRC) << census::CrcText(crc);
  recorded = Press("##KeyCensus/Show all");
  for (const auto& [crc, was_recorded] : recorded) EXPECT_TRUE(was_recorded) << census::CrcText(crc);
  // The key toggles the selected row, with the page closed too.
  Press(RowButton(COMPUTE_CRC, "Select"));
  runtime_->Present({census::DEFAULT_HIDE_KEY}, false);
  recorded = Frame(false);
  for (const auto& [crc, was_recorded] : recorded) EXPECT_EQ(was_recorded, crc != COMPUTE_CRC) << census::CrcText(crc);
  runtime_->Present({census::DEFAULT_HIDE_KEY}, false);
  EXPECT_TRUE(Frame(false).at(COMPUTE_CRC));
}

TEST_P(CensusBeside, SavingWritesTheBytesTheGameCreatedEvenOfASwappedShader) {
  Frame();
  for (std::uint32_t crc : {shaders::REPLACEMENT_PROGRAMS[1].crc32, VERTEX_CRC, COMPUTE_CRC}) {
    SCOPED_TRACE(census::CrcText(crc));
    Press(RowButton(crc, "Save code"));
    const fs::path file = os::ProgramFolder() / folder_ / (census::CrcText(crc) + ".cso");
    EXPECT_EQ(ReadFile(file), sim::BytesWithCrc(crc));
    bool said = false;
    for (const std::string& call : sim::ScriptedImGui::Get().Calls())
      said |= call == "TextUnformatted(Saved to " + file.string() + ")";
    EXPECT_TRUE(said) << "the page says where it went";
  }
}

TEST_P(CensusBeside, EitherUnloadedFirstLeavesTheOtherWorking) {
  Frame();
  const std::uint32_t hidden = PLAIN_PIXEL_CRC;
  Press(RowButton(hidden, "Hide"));
  const bool hdr_first = !GetParam();  // unload the one loaded first
  os::ModuleHandle& first = hdr_first ? hdr_ : census_;
  sim::UnloadAddon(first);
  first = nullptr;
  const pipeline matched = graphics_.at(shaders::REPLACEMENT_PROGRAMS[0].crc32);
  if (census_ != nullptr) {
    // The census alone: still hiding, still listing.
    EXPECT_FALSE(Frame().at(hidden));
    EXPECT_EQ(DrawnRows().size(), 7u);
  } else {
    // The mod alone: the draw goes through again and the mod still pushes its block at it.
    EXPECT_TRUE(Frame().at(hidden));
    list_->cmd().ClearCalls();
    list_->BindPipeline(pipeline_stage::all, matched);
    list_->Draw(3, 1, 0, 0);
    std::size_t pushes = 0;
    for (const std::string& call : list_->cmd().Calls()) pushes += call.rfind("push_constants(", 0) == 0 ? 1u : 0u;
    EXPECT_EQ(pushes, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, CensusBeside, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& order) {
                           return order.param ? std::string("CensusFirst") : std::string("HdrFirst");
                         });

}  // namespace
}  // namespace brelmo::test
