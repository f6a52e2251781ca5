// SPDX-License-Identifier: MIT
// The shipped add-on changing the stand-in game's frame on the Vulkan device: the block it pushes
// reaches the replacement programs, whose output follows the C++ reference of each pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/imgui_scripted.h"
#include "host/loader.h"
#include "host/vulkan/host_calls.h"
#include "standin_game/frame_constants.h"
#include "standin_game/standin_game.h"
#include "reference/programs.h"
#include "tests/support/test_support.h"

namespace brelmo::test {
namespace {

namespace ref = reference;
using standin_game::FrameConstants;
using standin_game::StandinGame;

constexpr std::uint32_t WIDTH = 128;
constexpr std::uint32_t HEIGHT = 72;
constexpr std::uint32_t STRIP = 15;
constexpr char RVT_A[] = "##KeyRVT A/RVT A";
constexpr char RVT_B[] = "##KeyRVT B/RVT B";
constexpr char GAME_HDR_PLUS[] = "##KeyGame HDR +/Game HDR +";
constexpr char BLACK[] = "##KeyBlackLevelFix/Black level fix";
constexpr char START[] = "##KeyGameHdrPlusStart/Game HDR +: boost starts at (% of SDR white)";

// PQ of the output against the reference: the power of 78.8 amplifies log2's few ulps.
constexpr float PQ_RELATIVE = 1e-4f;
constexpr float PQ_ABSOLUTE = 1e-6f;

reference::Image ToImage(const standin_game::Layer& layer) {
  reference::Image image(layer.width, layer.height);
  std::copy(layer.texels.begin(), layer.texels.end(), image.texels.begin());
  return image;
}

reference::Image ToImage(const sim::vk::TextureData& t) {
  reference::Image image(t.width, t.height);
  for (std::size_t i = 0; i < image.texels.size(); ++i) {
    const auto first = t.rgba.begin() + static_cast<std::ptrdiff_t>(i * 4);
    std::copy(first, first + 4, image.texels[i].begin());
  }
  return image;
}

// One add-on loaded into the host, a Vulkan device and the game, with the overlay drawn through
// the scripted Dear ImGui table.
class AddonFrame : public HostTest {
 public:
  struct Output {
    sim::vk::TextureData picture, blended, hdr;
  };

 protected:
  void SetUp() override {
    HostTest::SetUp();
    sim::ScriptedImGui::Get().Reset();
  }
  void TearDown() override {
    game_.reset();
    runtime_.reset();
    if (device_) sim::vk::DestroyDevice(std::move(device_));
    if (module_ != nullptr) sim::UnloadAddon(module_);
    HostTest::TearDown();
  }

  void Start(bool with_addon = true) {
    if (with_addon) {
      sim::LoadResult loaded = sim::LoadAddon(AddonPath());
      ASSERT_NE(loaded.module, nullptr) << loaded.error;
      module_ = loaded.module;
    }
    device_ = sim::vk::CreateDevice();
    runtime_ = std::make_unique<sim::EffectRuntime>(device_.get());
    game_ = std::make_unique<StandinGame>(*device_, standin_game::GameOptions{WIDTH, HEIGHT});
    Present();
  }
  void Present(const std::set<std::uint32_t>& keys = {}) { sim::vk::Present(*device_, *runtime_, keys, true); }
  // A press on the page takes effect at the following present.
  void Press(const char* path) {
    sim::ScriptedImGui::Get().Press(path);
    Present();
    Present();
  }
  void Slide(const char* path, float value) {
    sim::ScriptedImGui::Get().MoveSlider(path, value);
    Present();
    Present();
  }
  Output Render(const FrameConstants& constants) {
    game_->RenderFrame(constants);
    return {game_->ReadToneMapped(), game_->ReadBlended(), game_->ReadHdrOutput()};
  }

  os::ModuleHandle module_ = nullptr;
  std::unique_ptr<sim::vk::VulkanDevice> device_;
  std::unique_ptr<sim::EffectRuntime> runtime_;
  std::unique_ptr<StandinGame> game_;
};

bool InStrip(std::uint32_t x, std::uint32_t y) { return y == 0 && x < STRIP; }

// The HDR output pass of the reference on the GPU's own blended picture, pixel for pixel. The
// rectangle layer is left out: the game samples it with its own filter, the reference by point.
void ExpectOutputMatchesReference(const AddonFrame::Output& out, const standin_game::Scene& scene,
                                  const FrameConstants& frame, ref::Inject block) {
  ref::CustomPixelConsts c;
  std::memcpy(c.rows.data(), frame.output_rows.values.data(), sizeof(c.rows));
  ref::SharedPixelConsts s;
  std::memcpy(s.words.data(), frame.shared.data(), sizeof(s.words));
  const reference::Image picture = ToImage(out.blended);
  const reference::Image ui = ToImage(scene.user_interface);
  const reference::Image rectangle = ToImage(scene.rectangle);
  std::size_t compared = 0, off = 0;
  float worst = 0.f;
  for (std::uint32_t y = 0; y < out.hdr.height; ++y) {
    for (std::uint32_t x = 0; x < out.hdr.width; ++x) {
      if (scene.rectangle_box.Contains(x, y)) continue;
      const ref::HdrOutputPixel expected = ref::HdrOutput(x, y, picture, ui, rectangle, c, s, block);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const float got = out.hdr.at(x, y)[ch];
        const float want = expected.hdr[ch];
        const float error = std::fabs(got - want);
        worst = std::max(worst, error);
        if (!(error <= PQ_ABSOLUTE + PQ_RELATIVE * std::fabs(want))) ++off;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, WIDTH * HEIGHT);
  EXPECT_EQ(off, 0u) << "of " << compared << " values; worst difference " << worst;
}

// The darkest luminance inside the scene's patch without any light (no interface over it).
float DarkestNits(const sim::vk::TextureData& hdr, const standin_game::Box& black) {
  double darkest = 1e9;
  for (std::uint32_t y = black.top; y < black.bottom; ++y) {
    for (std::uint32_t x = black.left; x < black.right; ++x) {
      if (InStrip(x, y)) continue;
      const float* p = hdr.at(x, y);
      double y_nits = 0;
      const double weights[3] = {0.2627, 0.678, 0.0593};
      for (std::size_t c = 0; c < 3; ++c) {
        // ST 2084 decode.
        const double e = std::pow(std::clamp(static_cast<double>(p[c]), 0.0, 1.0), 1.0 / 78.84375);
        y_nits += weights[c] * 10000.0 *
                  std::pow(std::max(e - 0.8359375, 0.0) / (18.8515625 - 18.6875 * e), 1.0 / 0.1593017578125);
      }
      darkest = std::min(darkest, y_nits);
    }
  }
  return static_cast<float>(darkest);
}

// The luminance of the black patch as the C++ reference predicts it: the reference's tone map of
// the patch, then its output pass on a picture of that texel alone (no interface, no rectangle
// layer). The effect layer's glare adds under a thousandth there.
float ReferenceBlackNits(const standin_game::Scene& scene, const FrameConstants& frame, ref::Inject block) {
  ref::CustomPixelConsts tone_map, output;
  std::memcpy(tone_map.rows.data(), frame.tone_map_rows.values.data(), sizeof(tone_map.rows));
  std::memcpy(output.rows.data(), frame.output_rows.values.data(), sizeof(output.rows));
  ref::SharedPixelConsts s;
  std::memcpy(s.words.data(), frame.shared.data(), sizeof(s.words));
  const standin_game::Box& b = scene.black;
  const reference::Image colour = ToImage(scene.colour), adapted = ToImage(scene.adapted_luminance);
  const std::uint32_t x = (b.left + b.right) / 2, y = (b.top + b.bottom) / 2;
  const reference::Float4 texel = frame.tone_map == standin_game::ToneMapPass::TWO_CURVES
                                      ? ref::ToneMapTwoCurves(x, y, colour, adapted, tone_map, s, block)
                                      : ref::ToneMapOneCurve(x, y, colour, adapted, tone_map, s, block);
  reference::Image picture(16, 2);
  std::fill(picture.texels.begin(), picture.texels.end(), texel);
  const reference::Image no_interface(16, 2);
  const ref::HdrOutputPixel out =
      ref::HdrOutput(15, 1, picture, no_interface, ToImage(scene.rectangle), output, s, block);
  double nits = 0;
  const double weights[3] = {0.2627, 0.678, 0.0593};
  for (std::size_t c = 0; c < 3; ++c) {
    const double e = std::pow(std::clamp(static_cast<double>(out.hdr[c]), 0.0, 1.0), 1.0 / 78.84375);
    nits += weights[c] * 10000.0 *
            std::pow(std::max(e - 0.8359375, 0.0) / (18.8515625 - 18.6875 * e), 1.0 / 0.1593017578125);
  }
  return static_cast<float>(nits);
}

TEST_F(AddonFrame, GameAsItIsIsTheGamesFrameOutsideTheStripWhichShowsThePixelBelow) {
  Start(false);
  const FrameConstants hable = standin_game::HableFrame(game_->scene());
  const FrameConstants agx = standin_game::AgxFrame(game_->scene());
  const Output game_hable = Render(hable), game_agx = Render(agx);
  TearDown();
  SetUp();
  Start();
  Present({KEY_F8});
  for (const auto& [frame, game] : {std::pair{&hable, &game_hable}, std::pair{&agx, &game_agx}}) {
    const Output modded = Render(*frame);
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
      for (std::uint32_t x = 0; x < WIDTH; ++x) {
        if (InStrip(x, y)) continue;
        differing += std::memcmp(modded.hdr.at(x, y), game->hdr.at(x, y), 3 * sizeof(float)) != 0;
      }
    }
    EXPECT_EQ(differing, 0u) << "bit for bit outside the strip";
    for (std::uint32_t x = 0; x < STRIP; ++x) {
      EXPECT_EQ(std::memcmp(modded.hdr.at(x, 0), modded.hdr.at(x, 1), 3 * sizeof(float)), 0) << x;
      // The tone-mapped picture carries the strip the game never writes: alpha 2^(x - 5).
      EXPECT_EQ(modded.picture.at(x, 0)[3], std::ldexp(1.f, static_cast<int>(x) - 5)) << x;
    }
  }
}

TEST_F(AddonFrame, EachOptionChosenOnThePageFollowsTheReferenceOfTheOutputPass) {
  Start();
  struct Case {
    const char* button;
    float mode;
  };
  constexpr Case CASES[] = {{RVT_A, 5.f}, {RVT_B, 9.f}, {GAME_HDR_PLUS, 8.f}};
  const FrameConstants frames[] = {standin_game::HableFrame(game_->scene()), standin_game::AgxFrame(game_->scene())};
  std::vector<float> previous;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.button);
    Press(c.button);
    for (const FrameConstants& frame : frames) {
      const Output out = Render(frame);
      ExpectOutputMatchesReference(out, game_->scene(), frame, {c.mode, 8.f, 0.7f, 1.f});
      if (&frame == &frames[0]) {
        EXPECT_NE(out.hdr.rgba, previous) << "the option changed the picture";
        previous = out.hdr.rgba;
      }
    }
  }
}

TEST_F(AddonFrame, SliderMovedOnThePageChangesTheNextFrameAsPredicted) {
  Start();
  const FrameConstants hable = standin_game::HableFrame(game_->scene());
  const Output before = Render(hable);
  Slide(START, 55.f);
  const Output after = Render(hable);
  EXPECT_NE(after.hdr.rgba, before.hdr.rgba);
  ExpectOutputMatchesReference(after, game_->scene(), hable, {8.f, 8.f, 0.55f, 1.f});
}

TEST_F(AddonFrame, BlackLevelFixTakesTheAgxBlackToZeroAndAtZeroKeepsTheGamesLift) {
  Start(false);
  const FrameConstants agx = standin_game::AgxFrame(game_->scene());
  const standin_game::Box black = game_->scene().black;
  ASSERT_LT(black.left, black.right);
  const float game_black = DarkestNits(Render(agx).hdr, black);
  TearDown();
  SetUp();
  Start();
  const float fixed_black = DarkestNits(Render(agx).hdr, black);
  Slide(BLACK, 0.f);
  const float kept_black = DarkestNits(Render(agx).hdr, black);
  // The option's expansion reshapes the toe a little, so "kept" is the game's lift in size, not
  // to the bit.
  EXPECT_GT(game_black, 1e-5f) << "the AgX toe lifts the game's black";
  EXPECT_LT(fixed_black, 1e-7f) << "fixed: " << fixed_black << ", game: " << game_black;
  EXPECT_GT(kept_black, 0.5f * game_black) << "kept: " << kept_black << ", game: " << game_black;
  EXPECT_LT(kept_black, 2.f * game_black) << "kept: " << kept_black << ", game: " << game_black;
  // In figures: the game's black is the reference's, at least 0.1 nits; "Game HDR +" at 0 % never
  // boosts it (its exposed luminance is 0) and shows it at two thirds of paper white.
  const standin_game::Scene& scene = game_->scene();
  const float predicted_game = ReferenceBlackNits(scene, agx, {0.f, 8.f, 0.7f, 0.f});
  const float predicted_kept = ReferenceBlackNits(scene, agx, {8.f, 8.f, 0.7f, 0.f});
  EXPECT_GT(predicted_game, 0.1f);
  EXPECT_NEAR(game_black, predicted_game, 0.01f * predicted_game);
  EXPECT_NEAR(kept_black, predicted_kept, 0.01f * predicted_kept);
  EXPECT_NEAR(predicted_kept, predicted_game * 2.f / 3.f, 0.001f * predicted_game);
}

}  // namespace
}  // namespace brelmo::test
