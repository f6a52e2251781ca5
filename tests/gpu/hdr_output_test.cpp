// SPDX-License-Identifier: MIT
// The HDR output program on lavapipe: composition, accessibility filter, grading, the game's
// expansion and the three options, PQ encoding, and the probe strip it measures and hides.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>

#include "mod/inject_data.h"
#include "shaders/spirv_programs.h"
#include "tests/gpu/program_draws.h"

namespace brelmo::gpu_test {
namespace {

namespace ref = reference;

constexpr std::uint32_t WIDTH = 32;
constexpr std::uint32_t HEIGHT = 8;

// The PQ code is x^78.84375 of a ratio built from Y^0.1593: relative errors of exp2/log2 inside
// grow by about 79 times, so 2e-4 relative on the code; the absolute part covers codes near 0.
// The second target is one power of sums: 1e-5.
// Measured worst cases: 2.4e-5 and 8e-7.
constexpr Tolerance PQ_TOLERANCE{1e-4f, 1e-6f};
constexpr Tolerance SDR_TOLERANCE{5e-6f, 1e-6f};

// Pixels with a fixed role. The user interface is transparent over all of them.
constexpr std::uint32_t ROLE_ROW = 4;
constexpr std::uint32_t AT_START = 4;  // exposed luminance equal to the start
constexpr std::uint32_t ABOVE_START = 5;
constexpr std::uint32_t BLACK = 6;           // black picture
constexpr std::uint32_t BELOW_TOP = 7;       // grey at the floored peak, half the curve top level
constexpr std::uint32_t ABOVE_TOP = 8;       // same grey, twice the top level
constexpr std::uint32_t FAR_ABOVE_TOP = 9;   // same grey, eight times the top level
constexpr std::uint32_t MID_BELOW_TOP = 10;  // grey of linear 0.3, half the top level
constexpr std::uint32_t MID_FAR_ABOVE_TOP = 11;
constexpr float GAME_START = 0.5f;  // row 2 w

bool InRectangle(std::uint32_t x, std::uint32_t y) { return x >= 19 && x <= 22 && y >= 2 && y <= 5; }

enum class Strip { GAME, FLAT, DIM, NEVER_WHITE, ZEROS, TOP_AT_LAST };

float StripLuminance(Strip strip, std::uint32_t i) {
  const float x = std::ldexp(1.0f, static_cast<int>(i) - 5);
  switch (strip) {
    case Strip::GAME: return 1.15f * x / (x + 0.6f);
    case Strip::FLAT: return 0.325f;
    case Strip::DIM: return 0.25f * x / (x + 1.0f);
    case Strip::NEVER_WHITE: return 0.8f * x / (x + 1.0f);
    case Strip::ZEROS: return 0.0f;
    case Strip::TOP_AT_LAST: return 0.1f * static_cast<float>(i + 1);
  }
  return 0;
}

float UiAlpha(std::uint32_t x, std::uint32_t y) {
  if (y == ROLE_ROW && x >= 4 && x <= 12) return 0;
  constexpr float PATTERN[] = {0, 0, 0.3f, 0, 0.6f, 0, 1, 0, 0.15f};
  return PATTERN[(x + 3 * y) % std::size(PATTERN)];
}

// The picture's constants as the game sets them, Hable white reference.
void GameConstants(CustomPixelConsts& c) {
  auto& r = c.rows;
  r[0] = {200, 0, 0.7f, 1000};          // paper white, -, grading amount, peak nits
  r[1] = {-1.25f, -1.5f, 0.8f, 0};      // interface offset (texel x + 1, y + 2), rectangle amount
  r[2] = {2.2f, 0, 0.45454547f, 0.5f};  // decoding exponent, -, second-target exponent, start
  r[3] = {20, 4, 4, 4};                 // rectangle in interface texels: x 19..22, y 2..5 on the target
  r[4] = {1.1f, -0.05f, -0.05f, 0};     // grading rows (each sums to 1: grey stays grey)
  r[5] = {-0.02f, 1.05f, -0.03f, 0};
  r[6] = {0.0f, -0.1f, 1.1f, 0};
  r[7] = {1, 1.5f, 20, 0};         // expansion on, layer brightness, end, Hable
  r[8] = {1.6f, 0, 0.4f, 0.9f};    // n, -, z8, w8
  r[9] = {0.15f, 0.5f, 0.1f, 0};   // white reference Hable A, B, C
  r[10] = {0.2f, 0.02f, 0.3f, 0};  // D, E, F
  r[13] = {0.22f, 0.3f, 0.1f, 0};  // rectangle layer Hable A, B, C
  r[14] = {0.2f, 0.01f, 0.3f, 0};  // D, E, F
  r[17] = {0, 0, 0, 0};            // filter off
}

// AgX in place of Hable for the white reference and the rectangle layer.
void AgxConstants(CustomPixelConsts& c) {
  auto& r = c.rows;
  r[7][3] = 1;
  r[9] = {1.05f, 1.0f, 0.95f, 1.1f};      // look slope, saturation
  r[10] = {1.0f, 1.05f, 1.1f, 0.18f};     // look power, mid grey
  r[11] = {2.4f, 1.5f, 0.12f, 0.60606f};  // slope, toe power, toe lift, pivot
  r[12] = {1.4f, 0, 0, 0};                // shoulder power
  r[13] = {1.0f, 1.0f, 1.0f, 1.0f};
  r[14] = {1.0f, 1.0f, 1.0f, 0.18f};
  r[15] = {2.2f, 1.3f, 0.05f, 0.58f};
  r[16] = {1.6f, 0, 0, 0};
}

HdrFrame Frame(Strip strip, Inject inject) {
  HdrFrame f;
  f.picture = Image(WIDTH, HEIGHT);
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const std::uint32_t i = y * WIDTH + x;
      const float u = static_cast<float>(x) / WIDTH;
      const float v = static_cast<float>(y) / HEIGHT;
      f.picture.at(x, y) = {0.05f + 1.05f * u, 0.9f - 0.6f * v, 0.2f + 0.7f * u * v,
                            std::exp2(-6.0f + 0.07f * static_cast<float>(i))};
    }
  }
  for (std::uint32_t i = 0; i < 15; ++i) {
    const float d = std::pow(StripLuminance(strip, i), 1.0f / 2.2f);
    f.picture.at(i, 0) = {d * 1.04f, d, d * 0.93f, std::ldexp(1.0f, static_cast<int>(i) - 5)};
  }
  const ref::Probe probe = ref::AnalyseProbe(f.picture);
  const float top = std::exp2(ref::CrossingExponent(probe, 0.99f * probe.peak));
  const float grey = std::pow(probe.floored_peak, 1.0f / 2.2f);
  auto& row = f.picture;
  row.at(AT_START, ROLE_ROW)[3] = GAME_START;
  row.at(ABOVE_START, ROLE_ROW)[3] = 0.75f;
  row.at(BLACK, ROLE_ROW) = {0, 0, 0, 0.01f};
  row.at(BELOW_TOP, ROLE_ROW) = {grey, grey, grey, top * 0.5f};
  row.at(ABOVE_TOP, ROLE_ROW) = {grey, grey, grey, top * 2.0f};
  row.at(FAR_ABOVE_TOP, ROLE_ROW) = {grey, grey, grey, top * 8.0f};
  const float mid = std::pow(0.3f, 1.0f / 2.2f);
  row.at(MID_BELOW_TOP, ROLE_ROW) = {mid, mid, mid, top * 0.5f};
  row.at(MID_FAR_ABOVE_TOP, ROLE_ROW) = {mid, mid, mid, top * 8.0f};

  // Interface texel (x + 1, y + 2) lies over target pixel (x, y); rows 0 and 1 see the same one.
  f.ui = Image(WIDTH + 2, HEIGHT + 2);
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const std::uint32_t yy = y == 0 ? 1 : y;
      const float u = static_cast<float>(x) / WIDTH;
      f.ui.at(x + 1, y + 2) = {0.9f - 0.8f * u, 0.3f + 0.02f * static_cast<float>(yy), 0.6f * u, UiAlpha(x, yy)};
    }
  }
  f.rectangle = Image(4, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const float level = std::exp2(-4.0f + 0.5f * static_cast<float>(y * 4 + x));
      f.rectangle.at(x, y) = {level, level * 0.7f, level * (0.3f + 0.2f * static_cast<float>(x)), 1};
    }
  }
  GameConstants(f.custom);
  f.shared.SetSigmoidSwitch(1);
  f.inject = inject;
  return f;
}

testing::AssertionResult MatchesHdrReference(const HdrFrame& f, const HdrTargets& gpu) {
  auto hdr = MatchesReference(
      gpu.hdr,
      [&f](std::uint32_t x, std::uint32_t y) {
        return ref::HdrOutput(x, y, f.picture, f.ui, f.rectangle, f.custom, f.shared, f.inject).hdr;
      },
      PQ_TOLERANCE);
  if (!hdr) return hdr << " (first target)";
  auto sdr = MatchesReference(
      gpu.sdr,
      [&f](std::uint32_t x, std::uint32_t y) {
        return ref::HdrOutput(x, y, f.picture, f.ui, f.rectangle, f.custom, f.shared, f.inject).sdr;
      },
      SDR_TOLERANCE);
  if (!sdr) return sdr << " (second target)";
  return testing::AssertionSuccess();
}

// Nits of a PQ code value.
double Nits(float code) {
  const double e = std::pow(static_cast<double>(code), 1.0 / 78.84375);
  const double y = std::pow(std::fmax(e - 0.8359375, 0.0) / (18.8515625 - 18.6875 * e), 1.0 / 0.1593017578125);
  return 10000.0 * y;
}

constexpr Inject GAME{0, 8, 0.7f, 1};
constexpr Inject HDR_PLUS{8, 8, 0.7f, 1};
constexpr Inject RTM_A{5, 8, 0.7f, 1};
constexpr Inject RTM_B{9, 8, 0.7f, 1};
constexpr Inject UNKNOWN_OPTION{1, 8, 0.7f, 1};

struct ReferenceCase {
  const char* name;
  Strip strip;
  Inject inject;
  void (*adjust)(HdrFrame&);
};

void NoChange(HdrFrame&) {}
void ExpansionOff(HdrFrame& f) { f.custom.rows[7][0] = 0; }
void LowPeak(HdrFrame& f) { f.custom.rows[0][3] = 100; }
void Agx(HdrFrame& f) { AgxConstants(f.custom); }
void AgxPolynomial(HdrFrame& f) {
  AgxConstants(f.custom);
  f.shared.SetSigmoidSwitch(0);
}
void CurveTypeTwo(HdrFrame& f) { f.custom.rows[7][3] = 2; }
void NoRectangle(HdrFrame& f) { f.custom.rows[1][2] = 0; }
void Protanopia(HdrFrame& f) { f.custom.rows[17] = {0, 0.2f, 0.05f, 0.6f}; }
void Deuteranopia(HdrFrame& f) { f.custom.rows[17] = {1, 0.2f, 0.05f, 0.6f}; }
void Tritanopia(HdrFrame& f) { f.custom.rows[17] = {2, -0.1f, -0.02f, 1.0f}; }
void UnknownFilter(HdrFrame& f) { f.custom.rows[17] = {3, 0.2f, 0.05f, 0.6f}; }
void WeakFilter(HdrFrame& f) { f.custom.rows[17] = {0, 0, 0, 0.3f}; }
void ReachBelowOne(HdrFrame& f) {
  f.inject[1] = 0.25f;
  f.inject[2] = 1.7f;
}
void StartBelowBound(HdrFrame& f) { f.inject[2] = 0.1f; }

const ReferenceCase REFERENCE_CASES[] = {
    {"game expansion", Strip::GAME, GAME, NoChange},
    {"game expansion off", Strip::GAME, GAME, ExpansionOff},
    {"unknown option code", Strip::GAME, UNKNOWN_OPTION, NoChange},
    {"game expansion, AgX white and layer", Strip::GAME, GAME, Agx},
    {"game expansion, AgX polynomial", Strip::GAME, GAME, AgxPolynomial},
    {"game expansion, curve type 2", Strip::GAME, GAME, CurveTypeTwo},
    {"game expansion, no rectangle layer", Strip::GAME, GAME, NoRectangle},
    {"Game HDR +", Strip::GAME, HDR_PLUS, NoChange},
    {"Game HDR +, expansion off", Strip::GAME, HDR_PLUS, ExpansionOff},
    {"Game HDR +, reach below 1, start above 1", Strip::GAME, HDR_PLUS, ReachBelowOne},
    {"Game HDR +, reach below 1 under a curve below SDR white", Strip::NEVER_WHITE, HDR_PLUS, ReachBelowOne},
    {"Game HDR +, start below 0.3", Strip::GAME, HDR_PLUS, StartBelowBound},
    {"Game HDR +, flat strip", Strip::FLAT, HDR_PLUS, NoChange},
    {"Game HDR +, strip below the start", Strip::DIM, HDR_PLUS, NoChange},
    {"Game HDR +, curve below SDR white", Strip::NEVER_WHITE, HDR_PLUS, NoChange},
    {"Game HDR +, strip of zeros", Strip::ZEROS, HDR_PLUS, NoChange},
    {"Game HDR +, top at the last probe", Strip::TOP_AT_LAST, HDR_PLUS, NoChange},
    {"Reverse Tone Mapper A", Strip::GAME, RTM_A, NoChange},
    {"Reverse Tone Mapper A, expansion off", Strip::GAME, RTM_A, ExpansionOff},
    {"Reverse Tone Mapper A, low peak", Strip::GAME, RTM_A, LowPeak},
    {"Reverse Tone Mapper B", Strip::GAME, RTM_B, NoChange},
    {"Reverse Tone Mapper B, low peak", Strip::NEVER_WHITE, RTM_B, LowPeak},
    {"filter protanopia", Strip::GAME, GAME, Protanopia},
    {"filter deuteranopia", Strip::GAME, GAME, Deuteranopia},
    {"filter tritanopia", Strip::GAME, RTM_B, Tritanopia},
    {"filter of unknown type", Strip::GAME, HDR_PLUS, UnknownFilter},
    {"weak filter", Strip::GAME, GAME, WeakFilter},
};

TEST(HdrOutput, MatchesReferenceInEveryBranch) {
  for (const ReferenceCase& c : REFERENCE_CASES) {
    SCOPED_TRACE(c.name);
    HdrFrame f = Frame(c.strip, c.inject);
    c.adjust(f);
    const HdrTargets gpu = DrawHdrOutput(f);
    EXPECT_TRUE(MatchesHdrReference(f, gpu));
  }
}

void ExpectSameImages(const Image& a, const Image& b,
                      const std::function<bool(std::uint32_t, std::uint32_t)>& only = {}) {
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (only && !only(x, y)) continue;
      EXPECT_TRUE(SameBits(a.at(x, y), b.at(x, y)))
          << x << ", " << y << ": " << Describe(a.at(x, y)) << " vs " << Describe(b.at(x, y));
    }
  }
}

HdrTargets Draw(Strip strip, Inject inject, void (*adjust)(HdrFrame&) = NoChange) {
  HdrFrame f = Frame(strip, inject);
  adjust(f);
  return DrawHdrOutput(f);
}

TEST(HdrOutput, ProbePixelsShowThePixelBelowInBothTargets) {
  for (const Inject& inject : {GAME, HDR_PLUS, RTM_B}) {
    SCOPED_TRACE(inject[0]);
    const HdrTargets gpu = Draw(Strip::GAME, inject);
    for (std::uint32_t x = 0; x < 15; ++x) {
      EXPECT_TRUE(SameBits(gpu.hdr.at(x, 0), gpu.hdr.at(x, 1))) << x;
      EXPECT_TRUE(SameBits(gpu.sdr.at(x, 0), gpu.sdr.at(x, 1))) << x;
    }
    // Pixel 15 of row 0 is an ordinary pixel with a picture of its own.
    EXPECT_FALSE(SameBits(gpu.sdr.at(15, 0), gpu.sdr.at(15, 1)));
  }
}

TEST(HdrOutput, ZeroResultEncodesToThePqFloor) {
  const float floor = static_cast<float>(std::pow(0.8359375, 78.84375));
  EXPECT_NEAR(ref::EncodePq(0, 200, 1000), floor, 2e-5f * floor);
  for (const Inject& inject : {GAME, HDR_PLUS, RTM_A, RTM_B}) {
    SCOPED_TRACE(inject[0]);
    const HdrTargets gpu = Draw(Strip::GAME, inject);
    for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(gpu.hdr.at(BLACK, ROLE_ROW)[ch], floor, 2e-5f * floor);
    EXPECT_GT(gpu.hdr.at(BLACK, ROLE_ROW)[0], 0.0f);
  }
}

// The block as the add-on pushes it: the bytes of mod::ShaderInjectData, whose field offsets
// constant_block.h fixes and the program's accessors read. The reference takes the fields by name.
Inject Pushed(const mod::ShaderInjectData& block) { return std::bit_cast<Inject>(block); }
Inject ByName(const mod::ShaderInjectData& block) {
  return {block.option_mode, block.game_hdr_plus_reach, block.game_hdr_plus_start, block.black_level_fix};
}

TEST(ConstantBlock, HdrOutputReadsEachFieldWhereTheAddOnWritesIt) {
  // Start 50 %, reach 32x, fix 30 %: values no other field holds.
  for (int option : {0, 1, 2}) {
    SCOPED_TRACE(option);
    const mod::ShaderInjectData block = mod::ComputeShaderInjectData(static_cast<float>(option), 1, 50, 32, 30);
    HdrFrame f = Frame(Strip::GAME, Pushed(block));
    const HdrTargets gpu = DrawHdrOutput(f);
    f.inject = ByName(block);
    EXPECT_TRUE(MatchesHdrReference(f, gpu));
  }
  // A program that read one of its fields (option, reach, start) from another field's place
  // would draw something else: the same as pushing the block with that field overwritten.
  const mod::ShaderInjectData block = mod::ComputeShaderInjectData(0, 1, 50, 32, 30);
  for (int field = 0; field < 3; ++field) {
    for (int place = 0; place < 4; ++place) {
      if (place == field) continue;
      SCOPED_TRACE(testing::Message() << "field " << field << " read from " << place);
      Inject misread = Pushed(block);
      misread[static_cast<std::size_t>(field)] = misread[static_cast<std::size_t>(place)];
      HdrFrame f = Frame(Strip::GAME, misread);
      const HdrTargets gpu = DrawHdrOutput(f);
      f.inject = ByName(block);
      EXPECT_FALSE(MatchesHdrReference(f, gpu));
    }
  }
}

void PaperAbovePeak(HdrFrame& f) {
  f.custom.rows[0][0] = 2000;
  f.custom.rows[7][0] = 0;
}

TEST(HdrOutput, ResultsAboveThePeakAreClippedToIt) {
  HdrFrame f = Frame(Strip::GAME, GAME);
  PaperAbovePeak(f);
  const HdrTargets gpu = DrawHdrOutput(f);
  const float peak_code = ref::EncodePq(1, 1000, 1000);
  int clipped = 0, below = 0;
  std::optional<float> first_clipped;
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const Float4 want = ref::HdrOutput(x, y, f.picture, f.ui, f.rectangle, f.custom, f.shared, f.inject).hdr;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        if (want[ch] == peak_code) {
          ++clipped;
          if (!first_clipped) first_clipped = gpu.hdr.at(x, y)[ch];
          EXPECT_EQ(gpu.hdr.at(x, y)[ch], *first_clipped) << x << ", " << y;
        } else {
          ++below;
          EXPECT_LT(gpu.hdr.at(x, y)[ch], peak_code);
        }
      }
    }
  }
  EXPECT_GT(clipped, 50);
  EXPECT_GT(below, 50);
  ASSERT_TRUE(first_clipped);
  EXPECT_NEAR(*first_clipped, peak_code, 1e-4f * peak_code);
  EXPECT_NEAR(Nits(*first_clipped), 1000.0, 0.5);
}

TEST(HdrOutput, GameExpansionBrightensOnlyAboveTheStartStrictly) {
  const HdrTargets on = Draw(Strip::GAME, GAME);
  const HdrTargets off = Draw(Strip::GAME, GAME, ExpansionOff);
  const HdrFrame f = Frame(Strip::GAME, GAME);
  int brightened = 0;
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      if (InRectangle(x, y)) continue;
      const float y_exp = (x < 15 && y == 0) ? f.picture.at(x, 1)[3] : f.picture.at(x, y)[3];
      if (y_exp <= GAME_START) {
        EXPECT_TRUE(SameBits(on.hdr.at(x, y), off.hdr.at(x, y))) << x << ", " << y;
      } else if (f.ui.at(x + 1, (y == 0 ? 1 : y) + 2)[3] < 1.0f) {
        EXPECT_GT(on.hdr.at(x, y)[1], off.hdr.at(x, y)[1]) << x << ", " << y;
        ++brightened;
      }
    }
  }
  EXPECT_GT(brightened, 50);
  EXPECT_TRUE(SameBits(on.hdr.at(AT_START, ROLE_ROW), off.hdr.at(AT_START, ROLE_ROW)));
  EXPECT_GT(on.hdr.at(ABOVE_START, ROLE_ROW)[0], off.hdr.at(ABOVE_START, ROLE_ROW)[0]);
  // The second target never sees the expansion.
  ExpectSameImages(on.sdr, off.sdr);
}

TEST(HdrOutput, UnknownOptionCodeShowsTheGamesExpansion) {
  const HdrTargets game = Draw(Strip::GAME, GAME);
  const HdrTargets unknown = Draw(Strip::GAME, UNKNOWN_OPTION);
  ExpectSameImages(game.hdr, unknown.hdr);
  ExpectSameImages(game.sdr, unknown.sdr);
}

void TwoThirdsPaperOff(HdrFrame& f) {
  f.custom.rows[0][0] = 200.0f * 0.6666667f;
  f.custom.rows[7][0] = 0;
}

TEST(HdrOutput, GameHdrPlusWithoutExpansionShowsTwoThirdsOfPaperWhite) {
  const HdrTargets plus = Draw(Strip::GAME, HDR_PLUS, ExpansionOff);
  const HdrTargets game = Draw(Strip::GAME, GAME, TwoThirdsPaperOff);
  EXPECT_TRUE(
      MatchesReference(plus.hdr, [&](std::uint32_t x, std::uint32_t y) { return game.hdr.at(x, y); }, {1e-6f, 0}));
}

TEST(HdrOutput, GameHdrPlusBoostsNothingUpTo512WhenTheCurveNeverReachesTheStart) {
  HdrFrame f = Frame(Strip::DIM, HDR_PLUS);
  const ref::Probe probe = ref::AnalyseProbe(f.picture);
  ASSERT_EQ(ref::CrossingExponent(probe, 0.7f), 9.0f);
  const HdrTargets on = DrawHdrOutput(f);
  const HdrTargets off = Draw(Strip::DIM, HDR_PLUS, ExpansionOff);
  int boosted = 0;
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      if (InRectangle(x, y) || (x < 15 && y == 0)) continue;
      if (f.picture.at(x, y)[3] <= 512.0f) {
        EXPECT_TRUE(SameBits(on.hdr.at(x, y), off.hdr.at(x, y))) << x << ", " << y;
      } else if (f.ui.at(x + 1, y + 2)[3] < 1.0f) {
        EXPECT_GT(on.hdr.at(x, y)[1], off.hdr.at(x, y)[1]) << x << ", " << y;
        ++boosted;
      }
    }
  }
  EXPECT_GT(boosted, 5);
}

struct NitsCase {
  const char* name;
  Inject inject;
  std::uint32_t pixel;
  double nits;
};

// A grey at the floored peak has t = 1: option 5 takes it to the peak, option 9 to 70 % of it,
// plus up to 1 / 0.7 more over three stops above the curve top level.
const NitsCase TOP_LEVEL_CASES[] = {
    {"A below the top", RTM_A, BELOW_TOP, 1000},
    {"A far above the top", RTM_A, FAR_ABOVE_TOP, 1000},
    {"B below the top", RTM_B, BELOW_TOP, 700},
    {"B one stop above the top", RTM_B, ABOVE_TOP, 700 * 1.1870 / 1.0540},
    {"B three stops above the top", RTM_B, FAR_ABOVE_TOP, 1000},
};

TEST(HdrOutput, ReverseToneMappersAtAndAboveTheCurveTopLevel) {
  for (const NitsCase& c : TOP_LEVEL_CASES) {
    SCOPED_TRACE(c.name);
    const HdrTargets gpu = Draw(Strip::GAME, c.inject);
    for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(Nits(gpu.hdr.at(c.pixel, ROLE_ROW)[ch]), c.nits, c.nits * 3e-3);
  }
}

TEST(HdrOutput, ReverseToneMapperBRaisesAboveTheTopEvenWhenThePeakIsLow) {
  for (const Inject& inject : {RTM_A, RTM_B}) {
    SCOPED_TRACE(inject[0]);
    const HdrTargets gpu = Draw(Strip::GAME, inject, LowPeak);
    const double below = Nits(gpu.hdr.at(MID_BELOW_TOP, ROLE_ROW)[1]);
    const double above = Nits(gpu.hdr.at(MID_FAR_ABOVE_TOP, ROLE_ROW)[1]);
    // Linear 0.3 at two thirds of paper white 200, graded grey unchanged by the clip at 1.
    EXPECT_NEAR(below, 0.3 * 200 * 2 / 3.0, 0.2);
    EXPECT_NEAR(above / below, inject[0] == 9 ? 1 / 0.7 : 1.0, 2e-3);
  }
}

// Another interface colour, same coverage: the interface's alpha still dims the picture under
// the layer, its colour must not show.
void OtherInterfaceColour(HdrFrame& f) {
  for (Float4& t : f.ui.texels) t = {1, 0, 1, t[3]};
}

TEST(HdrOutput, RectangleShowsItsLayerWithoutInterfaceAndTheSecondTargetWithoutTheLayer) {
  const HdrTargets game = Draw(Strip::GAME, GAME);
  const HdrTargets covered = Draw(Strip::GAME, GAME, OtherInterfaceColour);
  const HdrTargets no_layer = Draw(Strip::GAME, GAME, NoRectangle);
  ExpectSameImages(game.hdr, covered.hdr, InRectangle);
  ExpectSameImages(game.sdr, no_layer.sdr, InRectangle);
  for (std::uint32_t y = 2; y <= 5; ++y) {
    for (std::uint32_t x = 19; x <= 22; ++x) {
      EXPECT_EQ(game.hdr.at(x, y)[3], 1.0f);
      EXPECT_FALSE(SameBits(game.hdr.at(x, y), no_layer.hdr.at(x, y))) << x << ", " << y;
    }
  }
  // Outside the rectangle the interface's colour shows wherever it covers the picture.
  for (std::uint32_t y = 1; y < HEIGHT; ++y) {
    for (std::uint32_t x = 15; x < WIDTH; ++x) {
      if (!InRectangle(x, y) && UiAlpha(x, y) > 0) {
        EXPECT_FALSE(SameBits(game.hdr.at(x, y), covered.hdr.at(x, y))) << x << ", " << y;
      }
    }
  }
}

// The picture under the rectangle (target pixels 19..22 x 2..5), as a bright or a dark sky; the
// layer covers it fully (amount 1) with a near-black map.
void FullNearBlackLayer(HdrFrame& f) {
  f.custom.rows[1][2] = 1;
  for (Float4& t : f.rectangle.texels) t = {0.004f, 0.0035f, 0.003f, 1};
}
void BrightSkyBeneath(HdrFrame& f) {
  FullNearBlackLayer(f);
  for (std::uint32_t y = 2; y <= 5; ++y) {
    for (std::uint32_t x = 19; x <= 22; ++x) f.picture.at(x, y) = {1, 0.98f, 1.02f, 40};
  }
}
void DarkSkyBeneath(HdrFrame& f) {
  FullNearBlackLayer(f);
  for (std::uint32_t y = 2; y <= 5; ++y) {
    for (std::uint32_t x = 19; x <= 22; ++x) f.picture.at(x, y) = {0.02f, 0.03f, 0.05f, 0.001f};
  }
}
void BrightSkyBeneathAgx(HdrFrame& f) {
  AgxConstants(f.custom);
  BrightSkyBeneath(f);
}
void DarkSkyBeneathAgx(HdrFrame& f) {
  AgxConstants(f.custom);
  DarkSkyBeneath(f);
}

TEST(HdrOutput, RectangleLayerDoesNotDependOnThePictureBeneathUnderAnyOption) {
  struct Case {
    const char* name;
    Inject inject;
    void (*bright)(HdrFrame&);
    void (*dark)(HdrFrame&);
  };
  const Case cases[] = {
      {"game expansion, Hable layer", GAME, BrightSkyBeneath, DarkSkyBeneath},
      {"Game HDR +, Hable layer", HDR_PLUS, BrightSkyBeneath, DarkSkyBeneath},
      {"Reverse Tone Mapper A, Hable layer", RTM_A, BrightSkyBeneath, DarkSkyBeneath},
      {"Reverse Tone Mapper B, Hable layer", RTM_B, BrightSkyBeneath, DarkSkyBeneath},
      {"unknown option code, Hable layer", UNKNOWN_OPTION, BrightSkyBeneath, DarkSkyBeneath},
      {"game expansion, AgX layer", GAME, BrightSkyBeneathAgx, DarkSkyBeneathAgx},
      {"Game HDR +, AgX layer", HDR_PLUS, BrightSkyBeneathAgx, DarkSkyBeneathAgx},
      {"Reverse Tone Mapper A, AgX layer", RTM_A, BrightSkyBeneathAgx, DarkSkyBeneathAgx},
      {"Reverse Tone Mapper B, AgX layer", RTM_B, BrightSkyBeneathAgx, DarkSkyBeneathAgx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HdrFrame bright_frame = Frame(Strip::GAME, c.inject);
    c.bright(bright_frame);
    HdrFrame dark_frame = Frame(Strip::GAME, c.inject);
    c.dark(dark_frame);
    const HdrTargets bright = DrawHdrOutput(bright_frame);
    const HdrTargets dark = DrawHdrOutput(dark_frame);
    // The same nits over either sky. The game's own blend of the layer (base + (layer - base) x
    // amount) keeps the covered colour's rounding, about 1e-5 nits here; the layer itself is
    // near black, so a dependence on the sky would show as hundreds of nits.
    for (std::uint32_t y = 2; y <= 5; ++y) {
      for (std::uint32_t x = 19; x <= 22; ++x) {
        for (std::size_t ch = 0; ch < 3; ++ch) {
          const double over_bright = Nits(bright.hdr.at(x, y)[ch]);
          const double over_dark = Nits(dark.hdr.at(x, y)[ch]);
          EXPECT_NEAR(over_bright, over_dark, 1e-3) << x << ", " << y;
          EXPECT_LT(over_bright, 1.0) << x << ", " << y << ": a near-black map stays near black";
        }
        EXPECT_EQ(bright.hdr.at(x, y)[3], dark.hdr.at(x, y)[3]);
      }
    }
    // Both pictures as the reference says, outside the rectangle included.
    EXPECT_TRUE(MatchesHdrReference(bright_frame, bright));
    EXPECT_TRUE(MatchesHdrReference(dark_frame, dark));
  }
}

void FilterOffWithConstants(HdrFrame& f) { f.custom.rows[17] = {2, 0.5f, 0.3f, 0}; }
void FilterNegativeStrength(HdrFrame& f) { f.custom.rows[17] = {1, -0.3f, 0.2f, -1}; }

TEST(HdrOutput, FilterStrengthAtOrBelowZeroIgnoresTypeAndConstants) {
  const HdrTargets off = Draw(Strip::GAME, GAME);
  for (auto adjust : {FilterOffWithConstants, FilterNegativeStrength}) {
    const HdrTargets other = Draw(Strip::GAME, GAME, adjust);
    ExpectSameImages(off.hdr, other.hdr);
    ExpectSameImages(off.sdr, other.sdr);
  }
  const HdrTargets on = Draw(Strip::GAME, GAME, Protanopia);
  EXPECT_FALSE(SameBits(off.hdr.at(18, 6), on.hdr.at(18, 6)));
}

TEST(HdrOutput, DisplayValuesBelowZeroDecodeAsBlack) {
  // A weak filter lifts black to about -0.0035 before decoding; the bare power would be NaN and
  // the clip at the peak would show it at full brightness.
  HdrFrame f = Frame(Strip::GAME, GAME);
  WeakFilter(f);
  const HdrTargets gpu = DrawHdrOutput(f);
  const float floor = static_cast<float>(std::pow(0.8359375, 78.84375));
  for (std::size_t ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(gpu.hdr.at(BLACK, ROLE_ROW)[ch], floor, 2e-5f * floor) << ch;
    EXPECT_FALSE(std::isnan(gpu.sdr.at(BLACK, ROLE_ROW)[ch]));
  }
}

void UnknownCurveWhiteOne(HdrFrame& f) {
  f.custom.rows[7][3] = 2;
  f.custom.rows[7][2] = 11.2f;
}
void HableAtItsWhitePoint(HdrFrame& f) { f.custom.rows[7][2] = 11.2f; }

TEST(HdrOutput, UnknownCurveTypeKeepsTheBaseColourAndTakesWhiteReferenceOne) {
  // At an end of 11.2 the Hable white ratio is exactly 1: outside the rectangle the two agree.
  const HdrTargets unknown = Draw(Strip::GAME, GAME, UnknownCurveWhiteOne);
  const HdrTargets hable = Draw(Strip::GAME, GAME, HableAtItsWhitePoint);
  ExpectSameImages(unknown.hdr, hable.hdr, [](std::uint32_t x, std::uint32_t y) { return !InRectangle(x, y); });
  // Inside it the layer's colour is not applied: the picture shows, dimmed as under the interface,
  // without the interface.
  HdrFrame f = Frame(Strip::GAME, GAME);
  UnknownCurveWhiteOne(f);
  for (std::uint32_t y = 2; y <= 5; ++y) {
    for (std::uint32_t x = 19; x <= 22; ++x) {
      EXPECT_FALSE(SameBits(unknown.hdr.at(x, y), hable.hdr.at(x, y))) << x << ", " << y;
      EXPECT_EQ(unknown.hdr.at(x, y)[3], 1.0f);
      for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_TRUE(std::isfinite(unknown.hdr.at(x, y)[ch]));
    }
  }
}

TEST(CurveProbe, CrossingLevelsOfSpecialStrips) {
  const auto probe_of = [](Strip strip) { return ref::AnalyseProbe(Frame(strip, GAME).picture); };
  const ref::Probe flat = probe_of(Strip::FLAT);
  const float flat_y = flat.peak;
  EXPECT_EQ(ref::CrossingExponent(flat, flat_y), -5.0f);
  EXPECT_EQ(ref::CrossingExponent(flat, 0.99f * flat_y), -5.0f);
  EXPECT_EQ(ref::CrossingExponent(flat, flat_y * 1.001f), 9.0f);
  EXPECT_EQ(ref::CrossingExponent(probe_of(Strip::NEVER_WHITE), 1.0f), 9.0f);
  const ref::Probe last = probe_of(Strip::TOP_AT_LAST);
  const float top = std::exp2(ref::CrossingExponent(last, 0.99f * last.peak));
  EXPECT_GT(top, 256.0f);
  EXPECT_LT(top, 512.0f);
  const ref::Probe zeros = probe_of(Strip::ZEROS);
  EXPECT_LT(zeros.peak, 1e-10f);
  EXPECT_EQ(zeros.floored_peak, 0.85f);
  EXPECT_EQ(zeros.hdr_plus_white, 0.85f);
}

}  // namespace
}  // namespace brelmo::gpu_test
