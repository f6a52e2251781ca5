// SPDX-License-Identifier: MIT
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "reference/image.h"

// The replacement programs' formulas in plain C++ float arithmetic, for comparison with what the
// GPU computes. Written from the formulas, not from the shader sources.
namespace brelmo::reference {

// The game's per-draw constants (b3): 25 rows of four floats, 400 bytes.
struct CustomPixelConsts {
  std::array<Float4, 25> rows{};
};
static_assert(sizeof(CustomPixelConsts) == 400);

// The game's frame constants (b12), 5456 bytes; the AgX sigmoid switch is the float at byte 3548.
struct SharedPixelConsts {
  static constexpr std::size_t SIGMOID_SWITCH_OFFSET = 3548;
  std::array<float, 5456 / 4> words{};
  void SetSigmoidSwitch(float v) { words[SIGMOID_SWITCH_OFFSET / 4] = v; }
  float SigmoidSwitch() const { return words[SIGMOID_SWITCH_OFFSET / 4]; }
};
static_assert(sizeof(SharedPixelConsts) == 5456);

// The injected block: option code, reach, start, black level fix.
using Inject = Float4;

// One tone curve parameter set.
struct Curve {
  float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;  // Hable, or look slope (a, b, c) and power (d, e, f)
  float scale = 1;                                 // Hable output scale
  float saturation = 1, mid_grey = 0.18f;
  float slope = 0, pivot = 0, shoulder = 0, toe = 0, lift = 0;  // AgX parametric sigmoid
  bool parametric = false;                                      // the sigmoid switch > 0
};

float HableNormalised(float x, const Curve& k);  // h(x) / h(11.2), 0 when h(11.2) is 0
std::array<float, 3> Hable(std::array<float, 3> rgb, const Curve& k);
std::array<float, 3> Agx(std::array<float, 3> rgb, const Curve& k);
float AgxGreyMean(float v, const Curve& k);
float SigmoidToeLift(const Curve& k);
float ParametricSigmoid(float x, const Curve& k);

// The probe strip analysis of the HDR output pass.
struct Probe {
  std::array<float, 15> running_max{};
  float peak = 0, floored_peak = 0, hdr_plus_white = 0;
};
Probe AnalyseProbe(const Image& picture);
float CrossingExponent(const Probe& probe, float target);

Float4 ToneMapOneCurve(std::uint32_t x, std::uint32_t y, const Image& scene, const Image& adapted,
                       const CustomPixelConsts& c, const SharedPixelConsts& s, Inject inject);
Float4 ToneMapTwoCurves(std::uint32_t x, std::uint32_t y, const Image& scene, const Image& adapted,
                        const CustomPixelConsts& c, const SharedPixelConsts& s, Inject inject);

// Pixel (x, y) of a target of the overlay's size; `effect` is sampled mirrored (1 - u, 1 - v),
// `picture` at the pixel itself, as the test harness feeds the two coordinates.
Float4 OverlayBlend(std::uint32_t x, std::uint32_t y, const Image& effect, const Image& picture,
                    const CustomPixelConsts& c);

struct HdrOutputPixel {
  Float4 hdr;  // first target, PQ
  Float4 sdr;  // second target
};
// The target has the picture's size; the rectangle layer is point-sampled.
HdrOutputPixel HdrOutput(std::uint32_t x, std::uint32_t y, const Image& picture, const Image& ui,
                         const Image& rectangle, const CustomPixelConsts& c, const SharedPixelConsts& s, Inject inject);

// ST 2084 code value of a linear result, given paper white and peak in nits.
float EncodePq(float result, float paper, float peak_nits);

}  // namespace brelmo::reference
