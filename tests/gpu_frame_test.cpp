// SPDX-License-Identifier: MIT
// The stand-in game's frame on the simulated host's Vulkan device, without the add-on: the game's
// shaders carry the CRC-32 values of the mod's table, the frame's output is plausible HDR, and
// the device fires the host's events around the game's calls and honours what callbacks change.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/vulkan/host_calls.h"
#include "shaders/embedded.h"
#include "shaders/spirv_programs.h"
#include "standin_game/game_shaders.h"
#include "standin_game/standin_game.h"
#include "utils/common/crc32.h"

namespace brelmo::standin_game {
namespace {

using namespace reshade::api;
using reshade::addon_event;

// Renders small frames with StandinGame and checks the pixels and host events that come out.
// GpuFrame keeps one device for its whole suite and caches rendered frames in a map, so its pixel
// tests share read-back pictures and only build a game of their own when they need other formats.
// GpuFrameEvents registers callbacks first and lets each test create its own device, so that
// creation and destruction are seen too. The callbacks are plain functions and talk to the tests
// through globals: they log to g_events and read switches that a test must set before the step
// they affect, such as pipeline creation or a draw.
constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
constexpr std::uint32_t WIDTH = 128;
constexpr std::uint32_t HEIGHT = 72;

// SMPTE ST 2084 decoding of one channel to nits.
float PqToNits(float e) {
  // The constants satisfy c1 = c3 - c2 + 1, which pins the top of the curve: e = 1 gives p = 1,
  // then (1 - c1) / (c2 - c3) = 0.1640625 / 0.1640625 = 1, so 10000 nits.
  const double m1 = 2610.0 / 16384.0, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  // A negative input is clamped, as pow of a negative base with a fractional exponent is NaN.
  const double p = std::pow(std::max(static_cast<double>(e), 0.0), 1.0 / m2);
  // For e = 0, p - c1 is negative and the inner max turns it into exactly 0 nits.
  return static_cast<float>(10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1));
}

// BT.2020 luminance of a PQ pixel, in nits.
float Nits(const sim::vk::TextureData& hdr, std::uint32_t x, std::uint32_t y) {
  // Each channel is decoded before weighting, because luminance is a sum of linear light and PQ
  // values are not linear. The weights add up to 1, so a grey pixel has the luminance of any one
  // of its channels.
  const float* p = hdr.at(x, y);
  return 0.2627f * PqToNits(p[0]) + 0.678f * PqToNits(p[1]) + 0.0593f * PqToNits(p[2]);
}

// Averages decoded nits, not PQ values, over a box whose right and bottom edges are exclusive. The
// box must not be empty: a width or height of 0 would divide 0 by 0 and give NaN, which fails
// every comparison made with it.
float MeanNits(const sim::vk::TextureData& hdr, const Box& box) {
  double sum = 0;
  for (std::uint32_t y = box.top; y < box.bottom; ++y) {
    for (std::uint32_t x = box.left; x < box.right; ++x) sum += Nits(hdr, x, y);
  }
  // The width is converted to double before the multiplication, so the area is not computed in
  // 32-bit integers.
  return static_cast<float>(sum / (static_cast<double>(box.right - box.left) * (box.bottom - box.top)));
}

// Pairs the CRC-32 the game states for a shader with the one in the mod's table, so that a
// mismatch shows whether the constants disagree or the bytes themselves changed.
struct ShaderCase {
  const char* name;
  // A function pointer instead of a span: the code is fetched inside the loop, under the trace
  // that names the case.
  std::span<const std::uint8_t> (*code)() noexcept;
  std::uint32_t game_crc32;
  std::uint32_t mod_table_crc32;
};

TEST(StandinGameShaders, EachPixelShaderHashesToTheCrcOfTheModsTable) {
  const ShaderCase cases[] = {
      {"tone map, one curve", ToneMapOneCurvePs, TONE_MAP_ONE_CURVE_PS_CRC32, shaders::TONE_MAP_ONE_CURVE_CRC32},
      {"tone map, two curves", ToneMapTwoCurvesPs, TONE_MAP_TWO_CURVES_PS_CRC32, shaders::TONE_MAP_TWO_CURVES_CRC32},
      {"overlay blend", OverlayBlendPs, OVERLAY_BLEND_PS_CRC32, shaders::OVERLAY_BLEND_CRC32},
      {"HDR output", HdrOutputPs, HDR_OUTPUT_PS_CRC32, shaders::HDR_OUTPUT_CRC32},
  };
  for (const ShaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto code = c.code();
    // A SPIR-V module starts with a header of five 32-bit words, which is 20 bytes, and consists
    // of whole words after it. Both checks are fatal, since the magic number is read from these
    // bytes next.
    ASSERT_GE(code.size(), 20u);
    ASSERT_EQ(code.size() % 4, 0u);
    std::uint32_t magic;
    // The code is a byte span with no promise of 32-bit alignment, so the word is copied out and
    // not read through a cast pointer.
    std::memcpy(&magic, code.data(), 4);
    EXPECT_EQ(magic, SPIRV_MAGIC);
    EXPECT_EQ(c.game_crc32, c.mod_table_crc32);
    EXPECT_EQ(utils::ComputeCrc32(code.data(), code.size()), c.mod_table_crc32);
  }
}

// A binding number is a register number plus the shift of its kind. The replacement programs run
// with the layouts and descriptors the game made, so a shift that differs on one side would make
// them read another binding.
TEST(StandinGameShaders, GameBindsTheRegistersWhereTheReplacementProgramsReadThem) {
  EXPECT_EQ(TEXTURE_BINDING_SHIFT, shaders::spirv::TEXTURE_BINDING_SHIFT);
  EXPECT_EQ(SAMPLER_BINDING_SHIFT, shaders::spirv::SAMPLER_BINDING_SHIFT);
  EXPECT_EQ(CONSTANT_BUFFER_BINDING_SHIFT, shaders::spirv::CONSTANT_BUFFER_BINDING_SHIFT);
}

// One device for the whole program; each frame kind is rendered once.
class GpuFrame : public ::testing::Test {
 protected:
  // The three pictures read back after one RenderFrame: the tone-mapped intermediate with its
  // alpha, the HDR output and the SDR output.
  struct Frame {
    sim::vk::TextureData tone_mapped, hdr, sdr;
  };

  // googletest runs this once before the suite's first test. The host is reset before the device
  // exists, so callbacks left by another suite do not see this device's events.
  static void SetUpTestSuite() {
    sim::Host::Get().Reset();
    // The raw pointer owns the device from here until TearDownTestSuite wraps it in a unique_ptr
    // again.
    device_ = sim::vk::CreateDevice().release();
  }
  static void TearDownTestSuite() {
    // The map is static and would outlive the suite. If the suite is run again in the same
    // process, Render must not serve frames from the previous device.
    frames_.clear();
    sim::vk::DestroyDevice(std::unique_ptr<sim::vk::VulkanDevice>(device_));
    device_ = nullptr;
  }

  // Returns the cached frame for a kind, rendering it on first use. The key combines both
  // arguments, for example "Hable" or "Hable, no interface". Only "AgX" selects the AgX frame; any
  // other string gets the Hable one.
  static const Frame& Render(const std::string& kind, bool user_interface = true) {
    const std::string key = kind + (user_interface ? "" : ", no interface");
    auto it = frames_.find(key);
    if (it != frames_.end()) return it->second;
    // The game lives only for this call, so its pictures are read back before it is destroyed, and
    // only the copies are kept.
    StandinGame game(*device_, {WIDTH, HEIGHT, format::r16g16b16a16_float, format::r32g32b32a32_float, user_interface});
    game.RenderFrame(kind == "AgX" ? AgxFrame(game.scene()) : HableFrame(game.scene()));
    Frame f{game.ReadToneMapped(), game.ReadHdrOutput(), game.ReadSdrOutput()};
    return frames_.emplace(key, std::move(f)).first->second;
  }

  static inline sim::vk::VulkanDevice* device_ = nullptr;
  // A std::map never moves its elements on insertion, so references returned by Render stay valid
  // while further frames are added. Tests that hold two frames at once depend on that.
  static inline std::map<std::string, Frame> frames_;
};

// The strings must match what Render compares with: "AgX" is tested for by name there and in the
// tests.
const char* const FRAME_KINDS[] = {"Hable", "AgX"};
// The host takes callbacks as plain function pointers, which cannot capture anything, so they
// leave their results in globals. Each test that reads one clears it first.
std::vector<device_api> g_presents;
std::vector<std::array<std::uint32_t, 5>> g_pushes;  // stages, parameter, first, count, first value
int g_overlay_frames = 0;

TEST_F(GpuFrame, DeviceIsVulkanOnLavapipe) {
  EXPECT_EQ(device_->get_api(), device_api::vulkan);
  // Lavapipe, Mesa's software Vulkan driver, reports its device name with "llvmpipe" in it. The
  // bit-exact comparisons further down are stated for this driver, so running on another one
  // should be noticed here first.
  EXPECT_NE(device_->DeviceName().find("llvmpipe"), std::string::npos) << device_->DeviceName();
}

TEST_F(GpuFrame, PqOutputDecodesToNitsBetweenBlackAndThePeak) {
  // Render does not return its game, so the scene is built again with the same size to learn where
  // things are and how bright the peak is.
  const Scene scene = MakeScene(WIDTH, HEIGHT);
  for (const char* kind : FRAME_KINDS) {
    SCOPED_TRACE(kind);
    const Frame& f = Render(kind);
    ASSERT_EQ(f.hdr.width, WIDTH);
    ASSERT_EQ(f.hdr.height, HEIGHT);
    const float peak = (std::string(kind) == "AgX" ? AgxFrame(scene) : HableFrame(scene)).peak_nits();
    float brightest = 0;
    // Starts at the top of the range so that the first darker channel replaces it, just as
    // brightest starts at 0.
    float darkest = peak;
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
      for (std::uint32_t x = 0; x < WIDTH; ++x) {
        // Range and extremes are taken per colour channel, not per luminance, because the peak
        // limits each channel; alpha is left out.
        for (std::size_t c = 0; c < 3; ++c) {
          const float e = f.hdr.at(x, y)[c];
          // Written as a positive condition so that NaN fails as well. It is fatal, so one bad
          // pixel ends the test instead of reporting thousands.
          ASSERT_TRUE(e >= 0.0f && e <= 1.0f) << "PQ value " << e << " at " << x << ", " << y;
          const float nits = PqToNits(e);
          // The encoder clips at the peak; decoding in double adds well under a nit.
          ASSERT_LE(nits, peak * 1.001f) << x << ", " << y;
          brightest = std::max(brightest, nits);
          darkest = std::min(darkest, nits);
        }
      }
    }
    EXPECT_GT(brightest, 0.9f * peak);  // the sun is expanded up to the peak
    EXPECT_LT(darkest, 1.0f);           // and the cave is close to black
  }
}

TEST_F(GpuFrame, SunOutshinesTheSkyAndTheShadowIsDarkest) {
  const Scene scene = MakeScene(WIDTH, HEIGHT);
  for (const char* kind : FRAME_KINDS) {
    SCOPED_TRACE(kind);
    const Frame& f = Render(kind);
    // The sun is sampled at a single pixel, while sky and shadow are means over their boxes.
    const float sun = Nits(f.hdr, scene.sun_x, scene.sun_y);
    const float sky = MeanNits(f.hdr, scene.sky);
    const float shadow = MeanNits(f.hdr, scene.shadow);
    EXPECT_GT(sun, 4.0f * sky) << "sun " << sun << " nits, sky " << sky;
    EXPECT_GT(sky, 10.0f * shadow) << "sky " << sky << " nits, shadow " << shadow;
    EXPECT_LT(shadow, 2.0f);
    // The lamps are ordered as their emission: 50, 800 and 5000 times mid grey.
    const float lamp50 = MeanNits(f.hdr, scene.highlights[0]);
    const float lamp800 = MeanNits(f.hdr, scene.highlights[1]);
    const float lamp5000 = MeanNits(f.hdr, scene.highlights[2]);
    EXPECT_LT(lamp50, lamp800);
    // Together with the line above this orders the sky, the weakest lamp and the middle lamp. The
    // strongest lamp is held against the peak instead, as it should be within 10 % of it.
    EXPECT_GT(lamp50, sky);
    EXPECT_GT(lamp5000, 0.9f * (std::string(kind) == "AgX" ? AgxFrame(scene) : HableFrame(scene)).peak_nits());
  }
}

// Pure BT.709 primaries stay their primary in BT.2020 and grow with their emission; AgX's inset
// bleeds some light into the other channels, never so much that another channel leads.
TEST_F(GpuFrame, ColourLampsShowTheirPrimaryAndGrowWithTheirEmission) {
  const Scene scene = MakeScene(WIDTH, HEIGHT);
  ASSERT_EQ(scene.colour_lamps.size(), 9u);
  for (const char* kind : FRAME_KINDS) {
    SCOPED_TRACE(kind);
    const Frame& f = Render(kind);
    for (int colour = 0; colour < 3; ++colour) {
      // Reset for each colour, because only lamps of the same colour are compared with each other.
      // Starting at 0 also requires the weakest lamp to give some light.
      float previous = 0;
      for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(colour * 3 + e);
        // Lamps are stored by colour, then by rising emission: colour 1 at emission step 1 is
        // index 1 * 3 + 1 = 4. The colour number doubles as the channel index used below.
        const Box& lamp = scene.colour_lamps[static_cast<std::size_t>(colour * 3 + e)];
        // The centre pixel is taken, so the lamp's edges do not matter.
        const std::uint32_t x = (lamp.left + lamp.right) / 2, y = (lamp.top + lamp.bottom) / 2;
        const float nits = Nits(f.hdr, x, y);
        EXPECT_GT(nits, previous);
        previous = nits;
        const float* pq = f.hdr.at(x, y);
        for (int other = 0; other < 3; ++other) {
          if (other != colour) {
            // PQ values can be compared without decoding, since the curve rises steadily and keeps
            // the order of the light values.
            EXPECT_GT(pq[colour], pq[other]) << "channel " << other;
          }
        }
      }
    }
  }
}

// The game blends the rectangle layer at 80 %: where the layer is the same, the part over the sky
// is brighter than the part over the ground.
TEST_F(GpuFrame, RectangleLayerLetsTheSkyAndTheGroundShowThrough) {
  const Scene scene = MakeScene(WIDTH, HEIGHT);
  const Box& r = scene.rectangle_box;
  // The rectangle must straddle the horizon. Otherwise one of the two boxes below would have no
  // rows and MeanNits would have nothing to average.
  ASSERT_LT(r.top, scene.horizon);
  ASSERT_GT(r.bottom, scene.horizon);
  // Left of the layer's marker the layer varies along x only.
  const std::uint32_t right = r.left + (r.right - r.left) / 3;
  // Both boxes span the same columns, so the layer adds the same colours to each and the
  // difference in brightness comes from the picture behind it.
  const Box over_sky{r.left, r.top, right, scene.horizon};
  const Box over_ground{r.left, scene.horizon, right, r.bottom};
  for (const char* kind : FRAME_KINDS) {
    SCOPED_TRACE(kind);
    const Frame& f = Render(kind);
    EXPECT_GT(MeanNits(f.hdr, over_sky), 1.5f * MeanNits(f.hdr, over_ground));
  }
}

TEST_F(GpuFrame, InterfaceChangesExactlyThePixelsItCoversOutsideTheRectangleLayer) {
  const Scene scene = MakeScene(WIDTH, HEIGHT);
  for (const char* kind : FRAME_KINDS) {
    SCOPED_TRACE(kind);
    // Both references are held at once; the second Render may insert into the cache without
    // invalidating the first.
    const Frame& with_ui = Render(kind, true);
    const Frame& without_ui = Render(kind, false);
    std::size_t covered = 0;
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
      for (std::uint32_t x = 0; x < WIDTH; ++x) {
        // A pixel should change if the interface has any alpha there and it lies outside the
        // rectangle box. Inside the box shows_ui is false, so the two frames must agree there even
        // where the interface has alpha.
        const bool shows_ui = scene.user_interface.at(x, y)[3] > 0.0f && !scene.rectangle_box.Contains(x, y);
        covered += shows_ui;
        // Only red, green and blue are compared, bit for bit. An untouched pixel must therefore be
        // identical, not just close.
        const bool differs = std::memcmp(with_ui.hdr.at(x, y), without_ui.hdr.at(x, y), 3 * sizeof(float)) != 0;
        ASSERT_EQ(differs, shows_ui) << "pixel " << x << ", " << y;
      }
    }
    // Without a covered pixel the loop above would pass by finding two equal frames.
    EXPECT_GT(covered, 0u);
    // Text is brighter than the box it is printed in; the translucent panel dims the picture.
    const Box& box = scene.text_boxes[0];
    // Looks for the first fully opaque interface pixel in the text box, row by row. Column 0
    // stands for "not found", and the outer loop stops as soon as text_x is set.
    std::uint32_t text_x = 0, text_y = 0;
    for (std::uint32_t y = box.top; y < box.bottom && text_x == 0; ++y) {
      for (std::uint32_t x = box.left; x < box.right; ++x) {
        if (scene.user_interface.at(x, y)[3] == 1.0f) {
          text_x = x, text_y = y;
          break;
        }
      }
    }
    // Fatal, because the checks below sample this pixel and would otherwise look at the corner of
    // the picture.
    ASSERT_NE(text_x, 0u);
    // The top left corner of the box serves as the sample of its background.
    EXPECT_GT(Nits(with_ui.hdr, text_x, text_y), 5.0f * Nits(with_ui.hdr, box.left, box.top));
    EXPECT_LT(MeanNits(with_ui.hdr, scene.panel), MeanNits(without_ui.hdr, scene.panel));
    // The SDR composite shows opaque text in its own colour.
    const auto& ui = scene.user_interface.at(text_x, text_y);
    // The interface colour is compared directly with the SDR target, with a small tolerance for
    // arithmetic; no PQ decoding is involved on this side.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(with_ui.sdr.at(text_x, text_y)[c], ui[c], 1e-4f);
  }
}

TEST_F(GpuFrame, GameWritesNoProbeStripAndKeepsExposedLuminanceInAlpha) {
  const Scene scene = MakeScene(WIDTH, HEIGHT);
  const Frame& f = Render("Hable");
  const float exposure = 2.0f;  // key of twice mid grey over an adapted luminance of mid grey
  // These 16 pixels of the top row cover the 15 that the replacement tone map overwrites with its
  // probe strip, plus one beyond it. Finding luminance in all of them shows that the game's own
  // shader writes no strip.
  for (std::uint32_t x = 0; x < 16; ++x) {
    SCOPED_TRACE(x);
    const auto& c = scene.colour.at(x, 0);
    // BT.709 luminance of the scene colour after exposure. The check below allows a relative error
    // of 1e-3, about twice the 2^-11 rounding step of a half float.
    const float exposed = 0.2126f * c[0] * exposure + 0.7152f * c[1] * exposure + 0.0722f * c[2] * exposure;
    // Half-float target: 11 significant bits.
    EXPECT_NEAR(f.tone_mapped.at(x, 0)[3], exposed, exposed * 1e-3f);
  }
}

// The SPIR-V build of the replacement program for a game shader's CRC-32.
std::span<const std::uint8_t> SpirvOf(std::uint32_t crc) {
  // The default case catches everything that is not one of the three listed values, so callers
  // must pass a CRC-32 from the mod's table. OnCreatePipeline calls this only after such a match.
  switch (crc) {
    case shaders::TONE_MAP_ONE_CURVE_CRC32: return shaders::spirv::ToneMapOneCurveCode();
    case shaders::TONE_MAP_TWO_CURVES_CRC32: return shaders::spirv::ToneMapTwoCurvesCode();
    case shaders::OVERLAY_BLEND_CRC32: return shaders::spirv::OverlayBlendCode();
    default: return shaders::spirv::HdrOutputCode();
  }
}

// One combination of target formats, and how far its HDR output may stray from the cached AgX
// frame.
struct FormatCase {
  const char* name;
  format picture;
  format output;
  float tolerance;  // largest PQ difference to the half-float pictures and float outputs
};

TEST_F(GpuFrame, HalfAndSingleFloatTargetsGiveTheSameFrame) {
  const FormatCase cases[] = {
      // A second game renders the same frame bit for bit.
      {"half-float pictures, float outputs", format::r16g16b16a16_float, format::r32g32b32a32_float, 0.0f},
      // Half floats keep 11 bits: a PQ code value moves by at most a few 1/2048.
      {"float pictures, float outputs", format::r32g32b32a32_float, format::r32g32b32a32_float, 4.0f / 2048.0f},
      {"half-float pictures, half-float outputs", format::r16g16b16a16_float, format::r16g16b16a16_float,
       4.0f / 2048.0f},
  };
  // Rendered with half-float pictures and float outputs, the same formats as the first case, which
  // is why that case has a tolerance of 0.
  const Frame& reference = Render("AgX");
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly and not through Render, whose cache key knows nothing of formats.
    StandinGame game(*device_, {WIDTH, HEIGHT, c.picture, c.output, true});
    game.RenderFrame(AgxFrame(game.scene()));
    const auto hdr = game.ReadHdrOutput();
    // The loop below indexes both pictures with one counter, so a size mismatch has to stop the
    // test.
    ASSERT_EQ(hdr.rgba.size(), reference.hdr.rgba.size());
    float worst = 0;
    for (std::size_t i = 0; i < hdr.rgba.size(); ++i)
      worst = std::max(worst, std::fabs(hdr.rgba[i] - reference.hdr.rgba[i]));
    EXPECT_LE(worst, c.tolerance);
  }
}

// Logs the API of the runtime's device on each present. A runtime without a device logs a
// value-initialised API, so a missing device shows up in the comparison and does not crash the
// callback.
void OnPresent(effect_runtime* runtime) {
  g_presents.push_back(runtime->get_device() != nullptr ? runtime->get_device()->get_api() : device_api{});
}
void OnOverlay(effect_runtime*) { ++g_overlay_frames; }

TEST_F(GpuFrame, PresentFiresReshadePresentThenTheOverlayWithTheVulkanDevice) {
  g_presents.clear();
  g_overlay_frames = 0;
  sim::Host::Get().RegisterEvent(addon_event::reshade_present, reinterpret_cast<void*>(&OnPresent));
  sim::Host::Get().RegisterOverlay("frame test", &OnOverlay);
  sim::EffectRuntime runtime(device_);
  sim::vk::Present(*device_, runtime);
  // The two presents differ in their last arguments. Together they must fire reshade_present twice
  // but the overlay callback only once.
  sim::vk::Present(*device_, runtime, {0x77}, true);
  EXPECT_EQ(g_presents, (std::vector<device_api>{device_api::vulkan, device_api::vulkan}));
  EXPECT_EQ(g_overlay_frames, 1);
  EXPECT_EQ(runtime.FrameCount(), 2u);
  // The device is shared with the rest of the suite, so the callbacks registered here are dropped
  // before other tests use it.
  sim::Host::Get().Reset();
}

// Pipeline layouts as the device builds them from the host's parameters.
struct LayoutCase {
  const char* name;
  std::vector<pipeline_layout_param> params;
  bool created;
  bool table_for_param0;  // parameter 0 can back descriptor tables
};

// Fills the descriptor_table member, which serves both plain tables and push descriptors with
// ranges; only the type tells them apart. The ranges pointer is stored as it is, so the array must
// outlive every use of the parameter.
pipeline_layout_param TableParam(pipeline_layout_param_type type, const descriptor_range* ranges, std::uint32_t count) {
  pipeline_layout_param p{};
  p.type = type;
  p.descriptor_table.count = count;
  p.descriptor_table.ranges = ranges;
  return p;
}

// Builds a push-constant range. The count is in 32-bit values, so 4 means 16 bytes. Visibility is
// a stage mask: 0x10 is the pixel stage and 0x30 adds compute.
pipeline_layout_param PushParam(std::uint32_t offset, std::uint32_t count, std::uint32_t visibility) {
  pipeline_layout_param p{};
  p.type = pipeline_layout_param_type::push_constants;
  p.push_constants = {offset, 0, 0, count, static_cast<shader_stage>(visibility)};
  return p;
}

TEST_F(GpuFrame, LayoutParametersBecomeSetsAndPushConstantRanges) {
  static constexpr descriptor_range textures{
      0, 0, 0, 2, shader_stage::pixel, 1, descriptor_type::texture_shader_resource_view};
  static constexpr descriptor_range structures{
      0, 0, 0, 1, shader_stage::pixel, 1, descriptor_type::acceleration_structure};
  static sampler_desc static_sampler_descs[2] = {};
  static const descriptor_range_with_static_samplers static_samplers{
      8, 0, 0, 2, shader_stage::pixel, 1, descriptor_type::sampler, static_sampler_descs};
  // Ranges with static samplers have a union member and a range type of their own, so TableParam
  // cannot build this one.
  pipeline_layout_param with_static{};
  with_static.type = pipeline_layout_param_type::descriptor_table_with_static_samplers;
  with_static.descriptor_table_with_static_samplers.count = 1;
  with_static.descriptor_table_with_static_samplers.ranges = &static_samplers;
  const auto table = TableParam(pipeline_layout_param_type::descriptor_table, &textures, 1);
  const auto pushed = TableParam(pipeline_layout_param_type::push_descriptors_with_ranges, &textures, 1);
  // Vulkan allows only one push-descriptor set per pipeline layout, hence the pair is refused.
  // Sets cannot be allocated from a push-descriptor layout either, so a single one is created but
  // backs no table.
  const LayoutCase cases[] = {
      {"one descriptor table", {table}, true, true},
      {"push constants only", {PushParam(0, 4, 0x10)}, true, false},
      {"table and the injected range for pixel and compute", {table, PushParam(0, 4, 0x30)}, true, true},
      {"push descriptors", {pushed}, true, false},
      {"two push-descriptor sets", {pushed, pushed}, false, false},
      {"a descriptor type Vulkan has no set binding for here",
       {TableParam(pipeline_layout_param_type::descriptor_table, &structures, 1)},
       false,
       false},
      {"static samplers", {with_static}, true, true},
      {"an empty list", {}, true, false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts are compared with the value before the case and not with 0, as the shared device may
    // hold other layouts.
    const std::size_t before = device_->LivePipelineLayouts();
    pipeline_layout layout{};
    ASSERT_EQ(device_->create_pipeline_layout(static_cast<std::uint32_t>(c.params.size()), c.params.data(), &layout),
              c.created);
    EXPECT_EQ(layout.handle != 0, c.created);
    // A refused layout must leave neither a handle nor a live layout behind, and there is nothing
    // to allocate from or destroy.
    if (!c.created) {
      EXPECT_EQ(device_->LivePipelineLayouts(), before);
      continue;
    }
    descriptor_table t{};
    // Parameter 0 is asked for in every created case, also where it holds push constants or does
    // not exist. There the allocation must fail and leave the handle at 0.
    EXPECT_EQ(device_->allocate_descriptor_tables(1, layout, 0, &t), c.table_for_param0);
    EXPECT_EQ(t.handle != 0, c.table_for_param0);
    // This also runs when the allocation failed, so freeing a null table is part of the test.
    device_->free_descriptor_tables(1, &t);
    device_->destroy_pipeline_layout(layout);
    EXPECT_EQ(device_->LivePipelineLayouts(), before);
  }
}

void OnPushConstants(command_list*, shader_stage stages, pipeline_layout, std::uint32_t param, std::uint32_t first,
                     std::uint32_t count, const void* values) {
  // Reads the first value without looking at count, so every push in the test must carry at least
  // one value.
  g_pushes.push_back({+stages, param, first, count, static_cast<const std::uint32_t*>(values)[0]});
}

TEST_F(GpuFrame, GamePushConstantsAreRecordedThenAnnounced) {
  g_pushes.clear();
  sim::Host::Get().RegisterEvent(addon_event::push_constants, reinterpret_cast<void*>(&OnPushConstants));
  // The second range starts at 8, where the first one ends, and is visible to compute as well as
  // pixel. The pushes below use different parameters and offsets, so a mix-up of the two shows in
  // the log.
  const pipeline_layout_param params[] = {PushParam(0, 8, 0x10), PushParam(8, 4, 0x30)};
  pipeline_layout layout{};
  ASSERT_TRUE(device_->create_pipeline_layout(2, params, &layout));
  auto cmd = sim::vk::CreateCommandList(*device_);
  const std::uint32_t values[4] = {7, 8, 9, 10};
  sim::vk::PushConstants(*cmd, shader_stage::pixel, layout, 1, 8, 4, values);
  sim::vk::PushConstants(*cmd, shader_stage::pixel, layout, 0, 0, 2, values);
  sim::vk::PushConstants(*cmd, shader_stage::pixel, layout, 2, 0, 4, values);  // no such parameter
  // Three calls give two commands: the push to parameter 2 is not recorded, yet its event still
  // fires and appears as the third entry below.
  EXPECT_EQ(cmd->CommandCount(), 2u);
  EXPECT_EQ(g_pushes,
            (std::vector<std::array<std::uint32_t, 5>>{{0x10, 1, 8, 4, 7}, {0x10, 0, 0, 2, 7}, {0x10, 2, 0, 4, 7}}));
  // The list is submitted and destroyed before the layout its commands were recorded with.
  device_->Submit(*cmd);
  sim::vk::DestroyCommandList(std::move(cmd));
  device_->destroy_pipeline_layout(layout);
  sim::Host::Get().Reset();
}

// Events seen by the callbacks below, in order.
std::vector<std::string> g_events;
// Returned by OnDraw: true makes the host drop the draw.
bool g_skip_draws = false;
// Backs the parameter array handed to the host by OnCreatePipelineLayout. The host reads it after
// the callback has returned, so it cannot be a local.
std::vector<pipeline_layout_param> g_widened;
bool g_replacement_ps = false;  // swap the one-curve tone map for its replacement program
bool g_swap_all = false;        // swap all four game pixel shaders
// The layout of the latest descriptor bind or push. Draw events carry no layout, so OnDraw takes
// it from here.
pipeline_layout g_last_layout{};
bool g_push_every_draw = false;
// A non-zero handle turns on the single push at the first draw of a frame; zero turns it off.
pipeline_layout g_inject_layout{};
// The 16 bytes pushed into the injected range. The last value is the black level fix, which a test
// switches between 0 and 1.
float g_block[4] = {0, 8, 0.7f, 0};
// Counts draws only while g_inject_layout is set. A test has to put it back to 0 before each frame
// for the push to happen again.
int g_draws = 0;

void OnInitDevice(device*) { g_events.push_back("init_device"); }
void OnDestroyDevice(device*) { g_events.push_back("destroy_device"); }
// Appends a push-constant range to layouts with exactly one parameter and leaves others alone.
// Count and params are references, so the host sees the new array through them, and returning true
// tells it to use the change.
bool OnCreatePipelineLayout(device*, std::uint32_t& count, pipeline_layout_param*& params) {
  g_events.push_back("create_pipeline_layout");
  if (count != 1) return false;
  // As the mod does on Vulkan: a 16-byte push-constant range for pixel and compute stages.
  g_widened.assign(params, params + count);
  pipeline_layout_param push{};
  push.type = pipeline_layout_param_type::push_constants;
  push.push_constants = {0, 0, 50, 4, static_cast<shader_stage>(0x30)};
  // The range lands at index 1, the parameter number OnDraw pushes to.
  g_widened.push_back(push);
  count = 2;
  // Taken only after push_back, which may have moved the vector's storage.
  params = g_widened.data();
  return true;
}
void OnInitPipelineLayout(device*, std::uint32_t count, const pipeline_layout_param*, pipeline_layout) {
  g_events.push_back("init_pipeline_layout " + std::to_string(count));
}
// Swaps a pixel shader for its replacement by editing the subobject in place. The shader is
// recognised by the CRC-32 of its code, so nothing has to be known about the pipeline. With both
// switches off every subobject is skipped and the pipeline is created as the game asked.
bool OnCreatePipeline(device*, pipeline_layout, std::uint32_t count, const pipeline_subobject* subobjects) {
  g_events.push_back("create_pipeline");
  for (std::uint32_t i = 0; i < count; ++i) {
    if (subobjects[i].type != pipeline_subobject_type::pixel_shader || !(g_replacement_ps || g_swap_all)) continue;
    auto* desc = static_cast<shader_desc*>(subobjects[i].data);
    const std::uint32_t crc = utils::ComputeCrc32(desc->code, desc->code_size);
    for (const std::uint32_t table_crc : {shaders::HDR_OUTPUT_CRC32, shaders::TONE_MAP_ONE_CURVE_CRC32,
                                          shaders::TONE_MAP_TWO_CURVES_CRC32, shaders::OVERLAY_BLEND_CRC32}) {
      // With g_swap_all each of the four table entries may match. With g_replacement_ps alone only
      // the one-curve tone map passes, and the other shaders stay the game's own.
      if (table_crc != crc || (!g_swap_all && crc != TONE_MAP_ONE_CURVE_PS_CRC32)) continue;
      const auto code = SpirvOf(crc);
      // Pointer, size and entry point change together, since they describe one module; the size of
      // the old code would cut off or overrun the new one.
      desc->code = code.data();
      desc->code_size = code.size();
      desc->entry_point = "main";
      return true;
    }
  }
  return false;
}
void OnInitPipeline(device*, pipeline_layout, std::uint32_t, const pipeline_subobject*, pipeline) {
  g_events.push_back("init_pipeline");
}
void OnInitCommandList(command_list*) { g_events.push_back("init_command_list"); }
void OnResetCommandList(command_list*) { g_events.push_back("reset_command_list"); }
void OnBeginRenderPass(command_list*, std::uint32_t count, const render_pass_render_target_desc*,
                       const render_pass_depth_stencil_desc*) {
  g_events.push_back("begin_render_pass " + std::to_string(count));
}
void OnBindPipeline(command_list*, pipeline_stage, pipeline) { g_events.push_back("bind_pipeline"); }
void OnBindDescriptorTables(command_list*, shader_stage, pipeline_layout layout, std::uint32_t, std::uint32_t,
                            const descriptor_table*) {
  g_events.push_back("bind_descriptor_tables");
  // Both this callback and OnPushDescriptors note the layout, because the game's passes use one or
  // the other to supply their resources.
  g_last_layout = layout;
}
void OnPushDescriptors(command_list*, shader_stage, pipeline_layout layout, std::uint32_t,
                       const descriptor_table_update& update) {
  g_events.push_back("push_descriptors " + std::to_string(update.binding));
  g_last_layout = layout;
}
bool OnUpdateDescriptorTables(device*, std::uint32_t count, const descriptor_table_update*) {
  g_events.push_back("update_descriptor_tables " + std::to_string(count));
  // False lets the update go ahead; the callback only logs it.
  return false;
}
// Runs before the draw is recorded, so constants pushed here are in place for that very draw. It
// logs the draw, pushes the block if a test asked for it, and its return value decides whether the
// draw happens.
bool OnDraw(command_list* cmd_list, std::uint32_t vertices, std::uint32_t, std::uint32_t, std::uint32_t) {
  g_events.push_back("draw " + std::to_string(vertices));
  // The first draw of a frame is the tone map's; its layout carries the injected range.
  if (g_inject_layout.handle != 0 && g_draws++ == 0) {
    // Parameter 1 is the range OnCreatePipelineLayout appended, and the stage mask matches that
    // range's visibility.
    cmd_list->push_constants(static_cast<shader_stage>(0x30), g_inject_layout, 1, 0, 4, g_block);
  }
  // Relies on the pass having bound or pushed its descriptors before drawing, so that
  // g_last_layout belongs to the current pipeline.
  if (g_push_every_draw) cmd_list->push_constants(static_cast<shader_stage>(0x30), g_last_layout, 1, 0, 4, g_block);
  return g_skip_draws;
}
void OnDestroyCommandList(command_list*) { g_events.push_back("destroy_command_list"); }
void OnDestroyPipeline(device*, pipeline) { g_events.push_back("destroy_pipeline"); }
void OnDestroyPipelineLayout(device*, pipeline_layout) { g_events.push_back("destroy_pipeline_layout"); }

// The cast to void* erases the callback's type, so the compiler cannot check it against the event.
// The function must have exactly the signature the host uses for ev.
template <addon_event ev, typename F>
void Subscribe(F* callback) {
  sim::Host::Get().RegisterEvent(ev, reinterpret_cast<void*>(callback));
}

// Holds no device on purpose. Each test creates one after SetUp has subscribed, so that
// init_device and the creation callbacks reach it.
class GpuFrameEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears callbacks from earlier tests before subscribing, as a second registration would log
    // every event twice.
    sim::Host::Get().Reset();
    g_events.clear();
    g_skip_draws = false;
    g_replacement_ps = false;
    g_swap_all = false;
    g_last_layout = {};
    g_push_every_draw = false;
    Subscribe<addon_event::init_device>(OnInitDevice);
    Subscribe<addon_event::destroy_device>(OnDestroyDevice);
    Subscribe<addon_event::create_pipeline_layout>(OnCreatePipelineLayout);
    Subscribe<addon_event::init_pipeline_layout>(OnInitPipelineLayout);
    Subscribe<addon_event::create_pipeline>(OnCreatePipeline);
    Subscribe<addon_event::init_pipeline>(OnInitPipeline);
    Subscribe<addon_event::init_command_list>(OnInitCommandList);
    Subscribe<addon_event::reset_command_list>(OnResetCommandList);
    Subscribe<addon_event::begin_render_pass>(OnBeginRenderPass);
    Subscribe<addon_event::bind_pipeline>(OnBindPipeline);
    Subscribe<addon_event::bind_descriptor_tables>(OnBindDescriptorTables);
    Subscribe<addon_event::push_descriptors>(OnPushDescriptors);
    Subscribe<addon_event::update_descriptor_tables>(OnUpdateDescriptorTables);
    Subscribe<addon_event::draw>(OnDraw);
    Subscribe<addon_event::destroy_command_list>(OnDestroyCommandList);
    Subscribe<addon_event::destroy_pipeline>(OnDestroyPipeline);
    Subscribe<addon_event::destroy_pipeline_layout>(OnDestroyPipelineLayout);
  }
  void TearDown() override { sim::Host::Get().Reset(); }
};

TEST_F(GpuFrameEvents, HostFiresTheGamesEventsInTheHostsOrder) {
  auto device = sim::vk::CreateDevice();
  {
    // The inner scope ends the game before the device is destroyed. Its list, pipelines and
    // layouts must be gone first, and the expected order shows their events ahead of
    // destroy_device.
    StandinGame game(*device, {WIDTH, HEIGHT});
    game.RenderFrame(HableFrame(game.scene()));
  }
  sim::vk::DestroyDevice(std::move(device));
  // Four pipelines are created but only three are bound, because a frame uses one of the two tone
  // maps. The first two passes bind a descriptor table; the last has two targets and pushes its
  // descriptors one binding at a time.
  const std::vector<std::string> expected = {
      "init_device",
      "init_command_list",
      // Each layout is widened to two parameters by the callback.
      "create_pipeline_layout",
      "init_pipeline_layout 2",
      "create_pipeline_layout",
      "init_pipeline_layout 2",
      "create_pipeline_layout",
      "init_pipeline_layout 2",
      "create_pipeline",
      "init_pipeline",
      "create_pipeline",
      "init_pipeline",
      "create_pipeline",
      "init_pipeline",
      "create_pipeline",
      "init_pipeline",
      "update_descriptor_tables 6",
      "reset_command_list",
      "begin_render_pass 1",
      "bind_pipeline",
      "bind_descriptor_tables",
      "draw 3",
      "begin_render_pass 1",
      "bind_pipeline",
      "bind_descriptor_tables",
      "draw 3",
      "begin_render_pass 2",
      "bind_pipeline",
      "push_descriptors 0",
      "push_descriptors 9",
      "push_descriptors 19",
      "push_descriptors 28",
      "draw 3",
      "destroy_command_list",
      "destroy_pipeline",
      "destroy_pipeline",
      "destroy_pipeline",
      "destroy_pipeline",
      "destroy_pipeline_layout",
      "destroy_pipeline_layout",
      "destroy_pipeline_layout",
      "destroy_device",
  };
  // The whole log is compared, so an extra event fails the test as much as a missing or misplaced
  // one.
  EXPECT_EQ(g_events, expected);
}

TEST_F(GpuFrameEvents, DrawSkippedByACallbackLeavesTheTargetCleared) {
  auto device = sim::vk::CreateDevice();
  {
    StandinGame game(*device, {WIDTH, HEIGHT});
    // Set after the game is built and before the frame, so all its draws are dropped while passes
    // still begin and clear their targets.
    g_skip_draws = true;
    game.RenderFrame(HableFrame(game.scene()));
    const auto hdr = game.ReadHdrOutput();
    // Alpha is included: a pass without its draw must leave all four channels at 0.
    EXPECT_TRUE(std::all_of(hdr.rgba.begin(), hdr.rgba.end(), [](float v) { return v == 0.0f; }));
  }
  sim::vk::DestroyDevice(std::move(device));
}

// A callback swaps the replacement tone map program into the widened layout's pipelines, as the
// mod does, and pushes a settings block into the layout's push-constant range at the tone map
// draw: the program writes its probe strip and applies the block's black level fix.
TEST_F(GpuFrameEvents, SwappedPixelShaderReadsTheBlockPushedAtTheDraw) {
  // Has to be set before the game is constructed, because the swap happens while its pipelines are
  // created.
  g_replacement_ps = true;
  auto device = sim::vk::CreateDevice();
  {
    StandinGame game(*device, {WIDTH, HEIGHT});
    // The handle exists only once the game has made its layouts, so the push is armed here and not
    // in SetUp.
    g_inject_layout = game.tone_map_one_curve().layout;
    FrameConstants frame = AgxFrame(game.scene());
    // Only the one-curve tone map is swapped in this test, so the frame is forced onto that pass
    // whatever AgxFrame chose.
    frame.tone_map = ToneMapPass::ONE_CURVE;
    float black[2];
    for (int fix = 0; fix < 2; ++fix) {
      SCOPED_TRACE(fix);
      g_block[3] = static_cast<float>(fix);
      // OnDraw pushes only when this is 0. Without the reset the second frame would not push its
      // changed block.
      g_draws = 0;
      game.RenderFrame(frame);
      const auto picture = game.ReadToneMapped();
      for (std::uint32_t x = 0; x < 15; ++x) {
        // The strip holds 2^(x - 5): 1/32 at x = 0, 1 at x = 5 and 512 at x = 14. Powers of two in
        // this range are exact in a half float, so they can be compared for equality.
        EXPECT_EQ(picture.at(x, 0)[3], std::ldexp(1.0f, static_cast<int>(x) - 5)) << x;
      }
      const Box& box = game.scene().black;
      // Green at the centre of the black box stands for the black level, once without the fix and
      // once with it.
      black[fix] = picture.at((box.left + box.right) / 2, (box.top + box.bottom) / 2)[1];
    }
    // The AgX toe lifts black; the full fix takes it to 0 (up to rounding of the half-float target).
    EXPECT_GT(black[0], 1e-4f);
    EXPECT_LT(black[1], 1e-6f) << "lifted " << black[0] << ", fixed " << black[1];
  }
  // The game that owned this layout is gone and SetUp does not clear the handle, so a later test's
  // draws would push into a destroyed layout.
  g_inject_layout = {};
  sim::vk::DestroyDevice(std::move(device));
}

// With the settings block all zeros the four replacement programs must give the game's own frame
// everywhere but the 15 probe pixels, which show the pixel below them: the stand-in game's shaders and
// the replacements agree.
TEST_F(GpuFrameEvents, ZeroBlockReplacementsGiveTheGamesFrameAndShowThePixelBelowTheStrip) {
  auto device = sim::vk::CreateDevice();
  {
    StandinGame game(*device, {WIDTH, HEIGHT});
    // The switch is on only while the second game creates its pipelines. Both games share the
    // device and the callbacks, but only this one gets the replacement programs.
    g_swap_all = true;
    StandinGame modded(*device, {WIDTH, HEIGHT});
    g_swap_all = false;
    // Pushes for the draws of both games. That works because every layout was widened to carry
    // parameter 1, whichever shaders its pipelines hold.
    g_push_every_draw = true;
    // Done before any rendering, since an earlier test may have left other values in the block.
    std::fill(std::begin(g_block), std::end(g_block), 0.0f);
    for (const char* kind : FRAME_KINDS) {
      SCOPED_TRACE(kind);
      const FrameConstants frame = std::string(kind) == "AgX" ? AgxFrame(game.scene()) : HableFrame(game.scene());
      game.RenderFrame(frame);
      modded.RenderFrame(frame);
      const auto plain = game.ReadHdrOutput();
      const auto swapped = modded.ReadHdrOutput();
      float worst = 0;
      std::size_t differing = 0;
      for (std::uint32_t y = 0; y < HEIGHT; ++y) {
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
          // The strip's pixels are meant to differ from the plain frame at the same place, so they
          // are checked on their own below.
          if (y == 0 && x < 15) continue;
          for (std::size_t c = 0; c < 4; ++c) {
            const float d = std::fabs(plain.at(x, y)[c] - swapped.at(x, y)[c]);
            worst = std::max(worst, d);
            // The comparison yields 0 or 1, so this counts differing channels, not pixels.
            differing += d != 0.0f;
          }
        }
      }
      // Bit-identical on lavapipe: the game's shaders and the replacements compute in the same order.
      EXPECT_EQ(differing, 0u) << "largest difference " << worst;
      // The strip pixels show the pixel below them in both targets (rows 0 and 1 carry no interface
      // and no rectangle layer in this scene).
      const auto plain_sdr = game.ReadSdrOutput();
      const auto swapped_sdr = modded.ReadSdrOutput();
      for (std::uint32_t x = 0; x < 15; ++x) {
        // Row 0 of the swapped frame is held against row 1 of the plain one, all four channels bit
        // for bit.
        EXPECT_EQ(std::memcmp(swapped.at(x, 0), plain.at(x, 1), 4 * sizeof(float)), 0) << x;
        EXPECT_EQ(std::memcmp(swapped_sdr.at(x, 0), plain_sdr.at(x, 1), 4 * sizeof(float)), 0) << x;
      }
      // The replacements did run: their probe strip is in the tone-mapped picture.
      const auto picture = modded.ReadToneMapped();
      for (std::uint32_t x = 0; x < 15; ++x) {
        // The same powers of two as in the test above, from 1/32 up to 512. Without this check, a
        // swap that never took place could pass the frame comparison unnoticed.
        EXPECT_EQ(picture.at(x, 0)[3], std::ldexp(1.0f, static_cast<int>(x) - 5)) << x;
      }
    }
  }
  // Switched off once both games are gone, so no later draw pushes with a layout that no longer
  // exists.
  g_push_every_draw = false;
  sim::vk::DestroyDevice(std::move(device));
}

}  // namespace
}  // namespace brelmo::standin_game
