// SPDX-License-Identifier: MIT
// The two tone map programs on lavapipe against the reference: every curve branch, the probe strip
// and the black level fix.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "mod/inject_data.h"
#include "shaders/spirv_programs.h"
#include "tests/gpu/program_draws.h"

namespace brelmo::gpu_test {
namespace {

namespace spirv = shaders::spirv;
namespace ref = reference;

constexpr std::uint32_t WIDTH = 32;
constexpr std::uint32_t HEIGHT = 4;

// Curve outputs go through several exp2/log2 chains (exposure, AgX encoding, signed powers of the
// sigmoid, look power, 2.2): lavapipe's exp2/log2 differ from the C library's by up to a few
// dozen ulp each, so 2e-5 relative; the absolute part covers results that cancel to near 0.
constexpr Tolerance CURVE_TOLERANCE{2e-5f, 2e-6f};

// Scene colours from 2^-14 to 2^9 in luminance with changing hue, and a few colours that the
// inset matrix or the logarithm must survive: black, a negative channel, a pure primary.
Image SceneColours() {
  constexpr Float4 HUES[] = {{1, 1, 1, 1}, {1.6f, 0.7f, 0.3f, 1}, {0.2f, 1.3f, 0.4f, 1}, {0.3f, 0.5f, 2.4f, 1},
                             {1, 0, 0, 1}, {0.9f, 0.9f, 0.0f, 1}, {0, 0, 1, 1}};
  Image scene(WIDTH, HEIGHT);
  for (std::uint32_t i = 0; i < WIDTH * HEIGHT; ++i) {
    const float level = std::exp2(-14.0f + 0.18f * static_cast<float>(i));
    const Float4& hue = HUES[i % std::size(HUES)];
    scene.texels[i] = {hue[0] * level, hue[1] * level, hue[2] * level, 1};
  }
  scene.at(20, 1) = {0, 0, 0, 1};
  scene.at(21, 1) = {-0.5f, 0.2f, 0.1f, 1};
  scene.at(22, 1) = {0, 0, 1e-7f, 1};
  scene.at(23, 1) = {0.0001f, 0.00005f, 0.00002f, 1};
  // Would hold probe inputs if these were strip pixels; they are ordinary.
  scene.at(15, 0) = {3, 2, 1, 1};
  scene.at(3, 1) = {0.25f, 0.5f, 0.75f, 1};
  return scene;
}

enum class Curve { HABLE, AGX, NONE };

void SetCurve(CustomPixelConsts& c, std::size_t select_row, std::size_t exposure_row, std::size_t first_row,
              std::size_t second_row, std::size_t sigmoid_row, Curve curve, float type) {
  auto& r = c.rows;
  r[select_row] = {type, 0.05f, 4.0f, 0};
  if (curve == Curve::AGX) {
    r[exposure_row] = {0.18f, 1.0f, 0.9f, 1.4f};     // key, (Hable scale), exponent, shoulder power
    r[first_row] = {1.05f, 1.0f, 0.95f, 1.1f};       // look slope, saturation
    r[second_row] = {1.0f, 1.05f, 1.1f, 0.18f};      // look power, mid grey
    r[sigmoid_row] = {2.4f, 1.5f, 0.12f, 0.60606f};  // slope, toe power, toe lift, pivot
  } else {
    r[exposure_row] = {0.18f, 0.95f, 1.0f, 0};  // key, Hable scale, exponent
    r[first_row] = {0.15f, 0.5f, 0.1f, 0};      // A, B, C
    r[second_row] = {0.2f, 0.02f, 0.3f, 0};     // D, E, F
    r[sigmoid_row] = {0, 0, 0, 0};
  }
}

ToneMapFrame OneCurveFrame(Curve curve, float type, float sigmoid_switch, float fix, float adapted,
                           float saturation = 1.1f) {
  ToneMapFrame f;
  f.scene = SceneColours();
  f.adapted.at(0, 0) = {adapted, 0, 0, 0};
  SetCurve(f.custom, 4, 16, 7, 8, 19, curve, type);
  if (curve == Curve::AGX) f.custom.rows[7][3] = saturation;
  f.shared.SetSigmoidSwitch(sigmoid_switch);
  f.inject = {8, 8, 0.7f, fix};
  return f;
}

PixelReference OneCurveReference(const ToneMapFrame& f) {
  return [&f](std::uint32_t x, std::uint32_t y) {
    return ref::ToneMapOneCurve(x, y, f.scene, f.adapted, f.custom, f.shared, f.inject);
  };
}

struct OneCurveCase {
  const char* name;
  Curve curve;
  float type;
  float sigmoid_switch;
  float fix;
  float adapted;
  float saturation = 1.1f;
};

constexpr OneCurveCase ONE_CURVE_CASES[] = {
    {"Hable", Curve::HABLE, 0, 1, 1, 0.3f},
    {"Hable for an unknown type", Curve::HABLE, 7.5f, 1, 0, 0.3f},
    {"Hable for a negative type", Curve::HABLE, -1, 0, 0, 0.3f},
    {"Hable, adapted luminance below its bound", Curve::HABLE, 0, 0, 0, 0.001f},
    {"Hable, adapted luminance above its bound", Curve::HABLE, 0, 0, 0, 40},
    {"AgX polynomial", Curve::AGX, 1, 0, 1, 0.3f},
    {"AgX sigmoid, no fix", Curve::AGX, 1, 1, 0, 0.3f},
    {"AgX sigmoid, half fix", Curve::AGX, 1.9f, 1, 0.5f, 0.3f},
    {"AgX sigmoid, full fix", Curve::AGX, 1, 1, 1, 0.3f},
    {"AgX sigmoid, fix above 1", Curve::AGX, 1, 1, 3, 0.3f},
    {"AgX sigmoid, negative fix", Curve::AGX, 1, 1, -2, 0.3f},
    // Pushes the look of saturated colours below 0 in some channels.
    {"AgX sigmoid, strong saturation", Curve::AGX, 1, 1, 0.5f, 0.3f, 2.5f},
    {"AgX polynomial, strong saturation", Curve::AGX, 1, 0, 0, 0.3f, 2.5f},
    {"no curve", Curve::NONE, 2, 1, 1, 0.3f},
};

TEST(ToneMapOneCurve, MatchesReferenceInEveryBranch) {
  for (const OneCurveCase& c : ONE_CURVE_CASES) {
    SCOPED_TRACE(c.name);
    const ToneMapFrame f = OneCurveFrame(c.curve, c.type, c.sigmoid_switch, c.fix, c.adapted, c.saturation);
    const Image gpu = DrawToneMap(spirv::ToneMapOneCurveCode(), f);
    EXPECT_TRUE(MatchesReference(gpu, OneCurveReference(f), CURVE_TOLERANCE));
  }
}

TEST(ToneMapOneCurve, ProbeStripHoldsCurveResponseWithExactInputInAlpha) {
  for (const OneCurveCase& c : {ONE_CURVE_CASES[0], ONE_CURVE_CASES[8]}) {
    SCOPED_TRACE(c.name);
    const ToneMapFrame f = OneCurveFrame(c.curve, c.type, c.sigmoid_switch, c.fix, c.adapted);
    const Image gpu = DrawToneMap(spirv::ToneMapOneCurveCode(), f);
    for (std::uint32_t x = 0; x < 15; ++x) {
      SCOPED_TRACE(x);
      const float input = std::ldexp(1.0f, static_cast<int>(x) - 5);
      EXPECT_EQ(gpu.at(x, 0)[3], input);
      // The response to a grey input depends on nothing but the curve: the same for any scene.
      ref::Curve k;
      const auto& r = f.custom.rows;
      k.a = r[7][0], k.b = r[7][1], k.c = r[7][2], k.d = r[8][0], k.e = r[8][1], k.f = r[8][2];
      k.scale = r[16][1];
      if (c.curve == Curve::HABLE) {
        const float want = ref::HableNormalised(input, k) * k.scale;
        for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(gpu.at(x, 0)[ch], want, 2e-6f * want);
      }
    }
    EXPECT_FLOAT_EQ(gpu.at(0, 0)[3], 1.0f / 32);
    EXPECT_FLOAT_EQ(gpu.at(14, 0)[3], 512.0f);
  }
}

TEST(ToneMapOneCurve, NoCurveStripHoldsTheInputsThemselves) {
  const ToneMapFrame f = OneCurveFrame(Curve::NONE, 2, 1, 1, 0.3f);
  const Image gpu = DrawToneMap(spirv::ToneMapOneCurveCode(), f);
  for (std::uint32_t x = 0; x < 15; ++x) {
    const float input = std::ldexp(1.0f, static_cast<int>(x) - 5);
    EXPECT_TRUE(SameBits(gpu.at(x, 0), {input, input, input, input})) << x << " " << Describe(gpu.at(x, 0));
  }
}

TEST(ToneMapOneCurve, PixelsBesideTheStripAreOrdinary) {
  const ToneMapFrame f = OneCurveFrame(Curve::NONE, 2, 1, 0, 0.3f);
  const Image gpu = DrawToneMap(spirv::ToneMapOneCurveCode(), f);
  const float exposure = 0.6f;  // key 0.18 / (adapted 0.3 / 2.016)^1 / 2.016
  for (auto [x, y] : {std::pair{15u, 0u}, std::pair{3u, 1u}, std::pair{14u, 1u}}) {
    SCOPED_TRACE(testing::Message() << x << ", " << y);
    const Float4& scene = f.scene.at(x, y);
    for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(gpu.at(x, y)[ch], scene[ch] * exposure, 4e-6f * scene[ch]);
    const float luminance = 0.2126f * scene[0] + 0.7152f * scene[1] + 0.0722f * scene[2];
    EXPECT_NEAR(gpu.at(x, y)[3], luminance * exposure, 4e-6f * luminance);
  }
}

TEST(ToneMapOneCurve, FullBlackLevelFixBringsTheToeToZero) {
  const ToneMapFrame f = OneCurveFrame(Curve::AGX, 1, 1, 1, 0.3f);
  const Image gpu = DrawToneMap(spirv::ToneMapOneCurveCode(), f);
  // Black, a negative channel, a channel of 1e-7 and a colour 13 stops under mid grey all encode
  // at or below the bottom of the range.
  for (auto [x, y] : {std::pair{20u, 1u}, std::pair{21u, 1u}, std::pair{22u, 1u}, std::pair{23u, 1u}}) {
    SCOPED_TRACE(testing::Message() << x << ", " << y);
    const Float4& out = gpu.at(x, y);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    // The negative red channel's neighbours are brighter than the toe, and the outset mixes them.
    if (x != 21) {
      EXPECT_NEAR(out[1], 0.0f, 1e-6f);
      EXPECT_NEAR(out[2], 0.0f, 1e-6f);
    }
  }
  // Without the fix the same toe sits visibly above black.
  ToneMapFrame unfixed = f;
  unfixed.inject[3] = 0;
  const Image lifted = DrawToneMap(spirv::ToneMapOneCurveCode(), unfixed);
  EXPECT_GT(lifted.at(20, 1)[0], 1e-4f);
}

// The block as the add-on pushes it (the bytes of mod::ShaderInjectData), against the reference
// given its fields by name: the tone map reads the black level fix, and only it.
TEST(ConstantBlock, ToneMapReadsTheBlackLevelFixWhereTheAddOnWritesIt) {
  const mod::ShaderInjectData block = mod::ComputeShaderInjectData(0, 1, 70, 8, 40);
  const Inject by_name = {block.option_mode, block.game_hdr_plus_reach, block.game_hdr_plus_start,
                          block.black_level_fix};
  ToneMapFrame f = OneCurveFrame(Curve::AGX, 1, 1, 0, 0.3f);
  f.inject = std::bit_cast<Inject>(block);
  const Image gpu = DrawToneMap(spirv::ToneMapOneCurveCode(), f);
  f.inject = by_name;
  EXPECT_TRUE(MatchesReference(gpu, OneCurveReference(f), CURVE_TOLERANCE));
  // Read from any other field's place, the fix (0.4) would be 1 (after saturation) or 0.7.
  for (std::size_t place : {0u, 1u, 2u}) {
    SCOPED_TRACE(place);
    ToneMapFrame misread = f;
    misread.inject = std::bit_cast<Inject>(block);
    misread.inject[3] = misread.inject[place];
    const Image wrong = DrawToneMap(spirv::ToneMapOneCurveCode(), misread);
    EXPECT_FALSE(MatchesReference(wrong, OneCurveReference(f), CURVE_TOLERANCE));
  }
}

struct DegenerateCase {
  const char* name;
  Curve curve;
  Float4 row;  // replaces row 19 (AgX sigmoid) or row 8 (Hable D, E, F)
  Float4 abc;  // Hable A, B, C (row 7); unused for AgX
};

// Constants that make a half of the sigmoid or the Hable normaliser zero: the half curve stays
// at the pivot's 0.5 and a Hable curve without a white point gives black, never NaN.
constexpr DegenerateCase DEGENERATE_CASES[] = {
    {"pivot at 1", Curve::AGX, {2.4f, 1.5f, 0.12f, 1.0f}, {}},
    {"pivot at 0", Curve::AGX, {2.4f, 1.5f, 0.12f, 0.0f}, {}},
    {"toe lift 1", Curve::AGX, {2.4f, 1.5f, 1.0f, 0.6f}, {}},
    {"slope 0", Curve::AGX, {0.0f, 1.5f, 0.12f, 0.6f}, {}},
    {"Hable without white point", Curve::HABLE, {1, 1, 1, 0}, {0, 0, 0, 0}},
};

TEST(ToneMapOneCurve, DegenerateCurveConstantsGiveFiniteResults) {
  for (const DegenerateCase& c : DEGENERATE_CASES) {
    SCOPED_TRACE(c.name);
    ToneMapFrame f = OneCurveFrame(c.curve, c.curve == Curve::AGX ? 1.0f : 0.0f, 1, 1, 0.3f);
    if (c.curve == Curve::AGX) {
      f.custom.rows[19] = c.row;
    } else {
      f.custom.rows[8] = c.row;
      f.custom.rows[7] = c.abc;
    }
    const Image gpu = DrawToneMap(spirv::ToneMapOneCurveCode(), f);
    for (const Float4& t : gpu.texels) {
      for (float v : t) ASSERT_TRUE(std::isfinite(v)) << Describe(t);
    }
    EXPECT_TRUE(MatchesReference(gpu, OneCurveReference(f), CURVE_TOLERANCE));
  }
}

struct UnchangedCase {
  const char* name;
  Curve curve;
  float type;
  float sigmoid_switch;
};

// The fix belongs to the AgX sigmoid: with the polynomial, Hable or no curve it changes nothing.
constexpr UnchangedCase FIX_HAS_NO_EFFECT[] = {
    {"AgX polynomial", Curve::AGX, 1, 0},
    {"AgX polynomial, negative switch", Curve::AGX, 1, -1},
    {"Hable", Curve::HABLE, 0, 1},
    {"no curve", Curve::NONE, 2, 1},
};

TEST(ToneMapOneCurve, BlackLevelFixChangesNothingOutsideTheAgxSigmoid) {
  for (const UnchangedCase& c : FIX_HAS_NO_EFFECT) {
    SCOPED_TRACE(c.name);
    const Image without =
        DrawToneMap(spirv::ToneMapOneCurveCode(), OneCurveFrame(c.curve, c.type, c.sigmoid_switch, 0, 0.3f));
    const Image with =
        DrawToneMap(spirv::ToneMapOneCurveCode(), OneCurveFrame(c.curve, c.type, c.sigmoid_switch, 1, 0.3f));
    for (std::size_t i = 0; i < with.texels.size(); ++i) {
      ASSERT_TRUE(SameBits(with.texels[i], without.texels[i])) << i;
    }
  }
}

// Set A AgX with the sigmoid, set B Hable with its own exposure and bounds.
ToneMapFrame TwoCurveFrame(float weight) {
  ToneMapFrame f = OneCurveFrame(Curve::AGX, 1, 1, 0.6f, 0.3f);
  SetCurve(f.custom, 9, 17, 11, 12, 20, Curve::HABLE, 0);
  f.custom.rows[9][1] = 0.5f;    // set B's lower bound lies above the adapted luminance
  f.custom.rows[17][0] = 0.11f;  // and its key and exponent differ
  f.custom.rows[17][2] = 0.8f;
  f.custom.rows[13][0] = weight;
  return f;
}

struct WeightCase {
  float weight;
};
constexpr WeightCase WEIGHTS[] = {{0}, {1}, {0.35f}};

TEST(ToneMapTwoCurves, MatchesReferenceForEachWeight) {
  for (const WeightCase& c : WEIGHTS) {
    SCOPED_TRACE(c.weight);
    const ToneMapFrame f = TwoCurveFrame(c.weight);
    const Image gpu = DrawToneMap(spirv::ToneMapTwoCurvesCode(), f);
    EXPECT_TRUE(MatchesReference(
        gpu,
        [&f](std::uint32_t x, std::uint32_t y) {
          return ref::ToneMapTwoCurves(x, y, f.scene, f.adapted, f.custom, f.shared, f.inject);
        },
        CURVE_TOLERANCE));
  }
}

TEST(ToneMapTwoCurves, WeightZeroIsSetAAloneAndOneIsSetBAlone) {
  const ToneMapFrame f0 = TwoCurveFrame(0);
  const Image blend0 = DrawToneMap(spirv::ToneMapTwoCurvesCode(), f0);
  const Image set_a = DrawToneMap(spirv::ToneMapOneCurveCode(), f0);
  // Set B through the one-curve program: its rows moved into set A's places.
  ToneMapFrame fb = TwoCurveFrame(1);
  const Image blend1 = DrawToneMap(spirv::ToneMapTwoCurvesCode(), fb);
  auto& r = fb.custom.rows;
  r[4] = r[9], r[16] = r[17], r[7] = r[11], r[8] = r[12], r[19] = r[20];
  const Image set_b = DrawToneMap(spirv::ToneMapOneCurveCode(), fb);
  const Tolerance same{2e-6f, 1e-7f};
  EXPECT_TRUE(MatchesReference(
      blend0, [&](std::uint32_t x, std::uint32_t y) { return set_a.at(x, y); }, same));
  EXPECT_TRUE(MatchesReference(
      blend1, [&](std::uint32_t x, std::uint32_t y) { return set_b.at(x, y); }, same));
  // Probe alpha stays exact through the blend.
  for (std::uint32_t x = 0; x < 15; ++x) {
    EXPECT_EQ(blend0.at(x, 0)[3], std::ldexp(1.0f, static_cast<int>(x) - 5));
    EXPECT_EQ(blend1.at(x, 0)[3], std::ldexp(1.0f, static_cast<int>(x) - 5));
  }
}

}  // namespace
}  // namespace brelmo::gpu_test
