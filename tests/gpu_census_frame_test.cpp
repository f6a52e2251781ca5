// SPDX-License-Identifier: MIT
// The shader census beside the HDR mod while the stand-in game renders on the Vulkan device: its
// page lists the game's shaders with the mod's four replaced, and hiding the output pass's pixel
// shader removes exactly that draw from the frame on the GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "census/rows.h"
#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/imgui_scripted.h"
#include "host/loader.h"
#include "host/vulkan/host_calls.h"
#include "standin_game/frame_constants.h"
#include "standin_game/game_shaders.h"
#include "standin_game/standin_game.h"
#include "tests/support/test_support.h"
#include "utils/common/crc32.h"

namespace brelmo::test {
namespace {

using standin_game::FrameConstants;
using standin_game::StandinGame;

std::string CensusPath() { return NativePath(BRELMO_CENSUS_PATH); }

// The census rows of the last overlay pass: CRC text -> the row's text.
std::map<std::string, std::string> DrawnRows() {
  std::map<std::string, std::string> rows;
  for (const std::string& call : sim::ScriptedImGui::Get().Calls()) {
    const std::size_t at = call.find(" 0x");
    if (call.rfind("TextUnformatted(", 0) == 0 && at != std::string::npos) rows[call.substr(at + 1, 10)] = call;
  }
  return rows;
}

std::uint32_t CrcOf(std::span<const std::uint8_t> code) { return utils::ComputeCrc32(code.data(), code.size()); }

class CensusFrame : public HostTest, public ::testing::WithParamInterface<bool> {
 protected:
  struct Output {
    sim::vk::TextureData picture, blended, hdr;
  };
  void SetUp() override {
    HostTest::SetUp();
    sim::ScriptedImGui::Get().Reset();
    const bool census_first = GetParam();
    Load(census_first ? CensusPath() : AddonPath());
    Load(census_first ? AddonPath() : CensusPath());
    device_ = sim::vk::CreateDevice();
    runtime_ = std::make_unique<sim::EffectRuntime>(device_.get());
    game_ = std::make_unique<StandinGame>(*device_, standin_game::GameOptions{64, 36});
    Present();
  }
  void TearDown() override {
    game_.reset();
    runtime_.reset();
    if (device_) sim::vk::DestroyDevice(std::move(device_));
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) sim::UnloadAddon(*it);
    HostTest::TearDown();
  }
  void Load(const std::string& path) {
    sim::LoadResult loaded = sim::LoadAddon(path);
    ASSERT_NE(loaded.module, nullptr) << loaded.error;
    modules_.push_back(loaded.module);
  }
  void Present() {
    sim::ScriptedImGui::Get().NewFrame();
    sim::vk::Present(*device_, *runtime_, {}, true);
  }
  Output Render(const FrameConstants& constants) {
    game_->RenderFrame(constants);
    Present();
    return {game_->ReadToneMapped(), game_->ReadBlended(), game_->ReadHdrOutput()};
  }

  std::vector<os::ModuleHandle> modules_;
  std::unique_ptr<sim::vk::VulkanDevice> device_;
  std::unique_ptr<sim::EffectRuntime> runtime_;
  std::unique_ptr<StandinGame> game_;
};

TEST_P(CensusFrame, ListsTheGamesShadersWithTheFourTheModReplaces) {
  using namespace standin_game;
  struct Case {
    FrameConstants (*frame)(const Scene&);
    std::uint32_t tone_map_crc;
  };
  const Case CASES[] = {{&HableFrame, TONE_MAP_ONE_CURVE_PS_CRC32}, {&AgxFrame, TONE_MAP_TWO_CURVES_PS_CRC32}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(census::CrcText(c.tone_map_crc));
    Render(c.frame(game_->scene()));
    Render(c.frame(game_->scene()));
    const std::map<std::string, std::string> rows = DrawnRows();
    for (std::uint32_t crc : {c.tone_map_crc, OVERLAY_BLEND_PS_CRC32, HDR_OUTPUT_PS_CRC32}) {
      ASSERT_EQ(rows.count(census::CrcText(crc)), 1u) << census::CrcText(crc);
      const std::string& row = rows.at(census::CrcText(crc));
      EXPECT_NE(row.find("pixel    " + census::CrcText(crc) + "       1 "), std::string::npos) << row;
      EXPECT_NE(row.find("replaced"), std::string::npos) << row;
    }
    for (auto code : {ToneMapVs(), OverlayVs(), OutputVs()}) {
      const std::string crc = census::CrcText(CrcOf(code));
      ASSERT_EQ(rows.count(crc), 1u) << crc;
      EXPECT_EQ(rows.at(crc).find("replaced"), std::string::npos) << rows.at(crc);
    }
    EXPECT_EQ(rows.size(), 6u);
  }
}

TEST_P(CensusFrame, HidingTheOutputPassRemovesExactlyItsDrawFromTheFrame) {
  const FrameConstants hable = standin_game::HableFrame(game_->scene());
  const FrameConstants agx = standin_game::AgxFrame(game_->scene());
  const Output shown_agx = Render(agx);
  // The press is taken in the overlay pass after the Hable frame, which is drawn whole.
  ASSERT_NE(std::count(shown_agx.hdr.rgba.begin(), shown_agx.hdr.rgba.end(), 0.f),
            static_cast<std::ptrdiff_t>(shown_agx.hdr.rgba.size()));
  sim::ScriptedImGui::Get().Press("##KeyCensus/" + census::CrcText(standin_game::HDR_OUTPUT_PS_CRC32) + "/Hide");
  const Output shown_hable = Render(hable);
  ASSERT_FALSE(sim::ScriptedImGui::Get().HasPendingAnswers());
  ASSERT_NE(shown_agx.hdr.rgba, shown_hable.hdr.rgba);
  ASSERT_NE(shown_agx.blended.rgba, shown_hable.blended.rgba);
  // The AgX frame with the output pass hidden: the passes before it as shown, the output target
  // as its render pass cleared it (zero), with no draw on it.
  const Output hidden_agx = Render(agx);
  EXPECT_EQ(hidden_agx.picture.rgba, shown_agx.picture.rgba);
  EXPECT_EQ(hidden_agx.blended.rgba, shown_agx.blended.rgba);
  EXPECT_EQ(hidden_agx.hdr.rgba, std::vector<float>(shown_agx.hdr.rgba.size(), 0.f));
  sim::ScriptedImGui::Get().Press("##KeyCensus/Show all");
  Render(agx);
  EXPECT_EQ(Render(agx).hdr.rgba, shown_agx.hdr.rgba);
}

INSTANTIATE_TEST_SUITE_P(Orders, CensusFrame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& order) {
                           return order.param ? std::string("CensusFirst") : std::string("HdrFirst");
                         });

}  // namespace
}  // namespace brelmo::test
