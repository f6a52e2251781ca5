// SPDX-License-Identifier: MIT
// The overlay blend program on lavapipe: the game's screen blend everywhere but the probe strip,
// alpha untouched.
#include <gtest/gtest.h>

#include <cmath>

#include "shaders/spirv_programs.h"
#include "tests/gpu/program_draws.h"

namespace brelmo::gpu_test {
namespace {

namespace ref = reference;

// Draws small synthetic frames through DrawOverlayBlend and checks the result against the CPU
// reference, the input picture or a second draw. Frame supplies the input of each test, so the
// draws differ only in tint, strength and attenuation amount. It also plants probe values in the
// first 15 texels of row 0, which the bitwise test judges by a stricter rule than the other
// pixels.
constexpr std::uint32_t WIDTH = 32;
constexpr std::uint32_t HEIGHT = 4;

// One exp2 (the attenuation) and plain arithmetic: a few ulp relative, and an absolute 2 ulp of 1
// for channels that the screen blend pushes to 1.
constexpr Tolerance BLEND_TOLERANCE{1e-6f, 2.4e-7f};

OverlayFrame Frame(Float4 tint_and_strength, float amount) {
  OverlayFrame f;
  f.effect = Image(WIDTH, HEIGHT);
  f.picture = Image(WIDTH, HEIGHT);
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const float u = static_cast<float>(x) / WIDTH, v = static_cast<float>(y) / HEIGHT;
      // A bright effect layer everywhere, strongest over the strip.
      f.effect.at(x, y) = {2.0f - u, 0.5f + v, 1.5f * u, 0.25f};
      // Alpha carries the exposed luminance, far outside [0, 1].
      f.picture.at(x, y) = {0.1f + 0.8f * u, 0.9f - 0.7f * u, 0.3f + 0.5f * v, 0.01f + 40.0f * u * u + v};
    }
  }
  // Runs after the gradient fill, which would otherwise overwrite the probes. Powers of two are
  // exact in a float, so alpha can be compared bit for bit: x = 0 gives 1/32, x = 5 gives 1 and x
  // = 14 gives 512.
  for (std::uint32_t x = 0; x < 15; ++x) {
    const float input = std::ldexp(1.0f, static_cast<int>(x) - 5);
    f.picture.at(x, 0) = {0.02f * static_cast<float>(x), 0.5f, 1.0f - 0.05f * static_cast<float>(x), input};
  }
  f.custom.rows[2] = tint_and_strength;
  f.custom.rows[3] = {amount, 0, 0, 0};
  return f;
}

struct BlendCase {
  const char* name;
  Float4 tint_and_strength;  // row 2
  float amount;              // row 3 x
  // False when the parameters cancel the layer, so the picture may come back unchanged outside the
  // strip too.
  bool effect_shows;
};

constexpr BlendCase BLEND_CASES[] = {
    {"no attenuation", {0.6f, 0.5f, 0.4f, 0.8f}, 0, true},
    {"full attenuation", {0.6f, 0.5f, 0.4f, 0.8f}, 1, true},
    {"partial attenuation, strong strength", {1.2f, 0.9f, 0.7f, 3.0f}, 0.4f, true},
    {"full attenuation with strength 0", {0.6f, 0.5f, 0.4f, 0}, 1, false},
};

TEST(OverlayBlend, MatchesReference) {
  for (const BlendCase& c : BLEND_CASES) {
    SCOPED_TRACE(c.name);
    const OverlayFrame f = Frame(c.tint_and_strength, c.amount);
    const Image gpu = DrawOverlayBlend(f);
    EXPECT_TRUE(MatchesReference(
        gpu, [&f](std::uint32_t x, std::uint32_t y) { return ref::OverlayBlend(x, y, f.effect, f.picture, f.custom); },
        BLEND_TOLERANCE));
  }
}

TEST(OverlayBlend, ProbeTexelsPassUnchangedAndAlphaNeverChanges) {
  for (const BlendCase& c : BLEND_CASES) {
    SCOPED_TRACE(c.name);
    const OverlayFrame f = Frame(c.tint_and_strength, c.amount);
    const Image gpu = DrawOverlayBlend(f);
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
      for (std::uint32_t x = 0; x < WIDTH; ++x) {
        const Float4& in = f.picture.at(x, y);
        const Float4& out = gpu.at(x, y);
        if (x < 15 && y == 0) {
          EXPECT_TRUE(SameBits(out, in)) << x << ": " << Describe(out);
        } else {
          // Exact comparison without a tolerance. Alpha reaches about 38.3 at x = 31, y = 3, so a
          // clamp to 1 would fail here.
          EXPECT_EQ(out[3], in[3]) << x << ", " << y;
          if (c.effect_shows) {
            // Alpha was just required to be equal, so the differing bits have to come from a
            // colour channel.
            EXPECT_FALSE(SameBits(out, in)) << "no effect layer at " << x << ", " << y;
          }
        }
      }
    }
  }
}

TEST(OverlayBlend, FullAttenuationAtStrengthZeroRemovesTheEffectLayer) {
  const OverlayFrame f = Frame({0.6f, 0.5f, 0.4f, 0}, 1);
  const Image gpu = DrawOverlayBlend(f);
  // No relative part, and about one ulp of 1 as the absolute part.
  EXPECT_TRUE(
      MatchesReference(gpu, [&f](std::uint32_t x, std::uint32_t y) { return f.picture.at(x, y); }, {0, 1.2e-7f}));
}

TEST(OverlayBlend, AttenuationAmountZeroIgnoresTheStrength) {
  const Image weak = DrawOverlayBlend(Frame({0.6f, 0.5f, 0.4f, 0.1f}, 0));
  const Image strong = DrawOverlayBlend(Frame({0.6f, 0.5f, 0.4f, 5.0f}, 0));
  // Strengths 0.1 and 5 have to give identical bits, as an amount of 0 leaves the strength no
  // influence, not even in rounding.
  for (std::size_t i = 0; i < weak.texels.size(); ++i) EXPECT_TRUE(SameBits(weak.texels[i], strong.texels[i])) << i;
}

}  // namespace
}  // namespace brelmo::gpu_test
