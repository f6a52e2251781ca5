// SPDX-License-Identifier: MIT
#include "reference/programs.h"

#include <algorithm>
#include <cmath>

namespace brelmo::reference {
namespace {

using Rgb = std::array<float, 3>;

// The programs' conventions: pow through exp2/log2, NaN-ignoring min/max, saturate(NaN) = 0.
float Power(float x, float y) { return std::exp2(std::log2(x) * y); }
// Zero returns 0 for any exponent, where Power would give infinity for a negative one. The sign of
// x survives an even power: SignedPower(-2, 2) is -4.
float SignedPower(float x, float y) {
  if (x == 0.0f) return 0.0f;
  return std::copysign(Power(std::fabs(x), y), x);
}
float Max(float a, float b) { return std::fmax(a, b); }
float Min(float a, float b) { return std::fmin(a, b); }
float Clamp(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }
float Saturate(float x) { return Clamp(x, 0.0f, 1.0f); }
// The upper bound is the largest float below 2^32, so the cast stays in range; negative and NaN
// inputs become 0.
std::uint32_t Truncate(float x) { return static_cast<std::uint32_t>(Clamp(x, 0.0f, 4294967040.0f)); }

float Rec709Y(Rgb c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
float Bt2020Y(Rgb c) { return 0.2627f * c[0] + 0.678f * c[1] + 0.0593f * c[2]; }

Rgb Times(const float m[3][3], Rgb v) {
  Rgb r;
  for (std::size_t i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

Rgb RgbOf(const Float4& v) { return {v[0], v[1], v[2]}; }

// The rows of INSET and OUTSET each sum to about 1, so grey stays nearly, not exactly, grey.
constexpr float INSET[3][3] = {{0.84247905f, 0.0784336f, 0.079223745f},
                               {0.042328242f, 0.87846863f, 0.07916613f},
                               {0.042375654f, 0.0784336f, 0.879143f}};
constexpr float OUTSET[3][3] = {{1.196879f, -0.09802088f, -0.09902974f},
                                {-0.052896854f, 1.1519032f, -0.098961174f},
                                {-0.052971635f, -0.09804345f, 1.1510737f}};
constexpr float TO_BT2020[3][3] = {
    {0.627404f, 0.329282f, 0.0433136f}, {0.069097f, 0.91954f, 0.0113612f}, {0.0163916f, 0.0880132f, 0.895595f}};
constexpr float TO_LMS[3][3] = {
    {17.8824f, 43.5161f, 4.11935f}, {3.45565f, 27.1554f, 3.86714f}, {0.0299566f, 0.184309f, 1.46709f}};

// Subtracting e / f makes the curve pass through 0 at x = 0. Max also turns the NaN of 0 / 0 into
// 0.
float HableRaw(float x, const Curve& k) {
  const float numerator = x * (k.a * x + k.c * k.b) + k.d * k.e;
  const float denominator = x * (k.a * x + k.b) + k.d * k.f;
  return Max(0.0f, numerator / denominator - k.e / k.f);
}

// Solves for the scale s at which a / (1 + (a / s)^n)^(1/n) equals 0.5, so a sigmoid half ends
// exactly 0.5 from the pivot. With a = 1 and n = 1, s is 1 and the half gives 1 / 2. The result is
// 0 when a is 0 or 0.5, which callers test before dividing.
float Scale(float a, float n) { return SignedPower(SignedPower(a, -n) * (SignedPower(2.0f * a, n) - 1.0f), -1.0f / n); }
float UpperScale(const Curve& k) { return Scale((1.0f - k.pivot) * k.slope, k.shoulder); }
// The factor shortens the toe, so input 0 ends above 0. With a = 1, toe 1 and lift 0.5 the scale
// is 0.5, and the curve starts at 0.5 - 1/3, about 0.167.
float LowerScale(const Curve& k) { return Scale(k.pivot * k.slope, k.toe) * (1.0f - k.lift); }

float Polynomial(float x) {
  return (((((15.5f * x - 40.14f) * x + 31.96f) * x - 6.868f) * x + 0.4298f) * x + 0.1191f) * x - 0.00232f;
}

// Shared by Agx and by the black level in ToneMapSet, so both get the same look. A negative
// product gives NaN in Power, which spreads through lum to all three channels until Max turns it
// into 0.
Rgb AgxAfterSigmoid(Rgb y, const Curve& k) {
  const float slope[3] = {k.a, k.b, k.c};
  const float power[3] = {k.d, k.e, k.f};
  Rgb l;
  for (std::size_t i = 0; i < 3; ++i) l[i] = Power(y[i] * slope[i], power[i]);
  const float lum = 0.2126729f * l[0] + 0.7151522f * l[1] + 0.072175f * l[2];
  for (float& v : l) v = Max(lum + (v - lum) * k.saturation, 0.0f);
  Rgb o = Times(OUTSET, l);
  // OUTSET has negative weights and can push a channel below 0; the floor keeps log2 finite.
  for (float& v : o) v = Power(Max(v, 0.0001f), 2.2f);
  return o;
}

// Parameters of the set whose rows start as the tone map programs lay them out.
struct SetRows {
  std::size_t select, exposure, first, second, sigmoid;  // rows of the constant block
};
constexpr SetRows SET_A{4, 16, 7, 8, 19};
constexpr SetRows SET_B{9, 17, 11, 12, 20};

// Hable and AgX share this packing, so what a to f mean depends on the tone map type the caller
// selects. Shoulder and scale are passed apart because callers take them from other places than
// these three rows.
Curve CurveFromRows(const Float4& first, const Float4& second, const Float4& sigmoid, float shoulder, float scale,
                    float sigmoid_switch) {
  Curve k;
  k.a = first[0], k.b = first[1], k.c = first[2], k.saturation = first[3];
  k.d = second[0], k.e = second[1], k.f = second[2], k.mid_grey = second[3];
  k.slope = sigmoid[0], k.toe = sigmoid[1], k.lift = sigmoid[2], k.pivot = sigmoid[3];
  k.shoulder = shoulder;
  k.scale = scale;
  k.parametric = sigmoid_switch > 0.0f;
  return k;
}

// Exposes one pixel, tone maps it with the parameter set that `rows` points to, and returns the
// luminance from before the curve in alpha, where HdrOutput looks for it.
Float4 ToneMapSet(std::uint32_t x, std::uint32_t y, const Image& scene, const Image& adapted,
                  const CustomPixelConsts& c, const SharedPixelConsts& s, Inject inject, SetRows rows) {
  const Float4& select = c.rows[rows.select];
  const Float4& exposure_row = c.rows[rows.exposure];
  const float key = exposure_row[0];
  const float white = key * 11.2f;
  const float adapted_luminance = Max(Clamp(adapted.at(0, 0)[0], select[1], select[2]), 0.0001f);
  // The exponent sets how far exposure follows the adapted luminance: at 1 this is key /
  // luminance, so key 0.18 and luminance 0.36 give 0.5; at 0 it is a constant 1 / 11.2.
  const float exposure = key / (Power(adapted_luminance / white, exposure_row[2]) * white);

  Rgb exposed;
  float alpha;
  // The first 15 pixels of the top row carry a grey ramp, 2^-5 at x = 0 to 2^9 at x = 14, instead
  // of the scene. It skips exposure but passes through the same curve, so AnalyseProbe can read
  // the curve's response from the picture. CrossingExponent relies on these exponents.
  if (x < 15 && y == 0) {
    const float v = std::ldexp(1.0f, static_cast<int>(x) - 5);
    exposed = {v, v, v};
    alpha = v;
  } else {
    const Float4& t = scene.at(x, y);
    exposed = {t[0] * exposure, t[1] * exposure, t[2] * exposure};
    alpha = std::fabs(Rec709Y(exposed));
  }

  const Curve k = CurveFromRows(c.rows[rows.first], c.rows[rows.second], c.rows[rows.sigmoid], exposure_row[3],
                                exposure_row[1], s.SigmoidSwitch());
  const std::uint32_t type = Truncate(select[0]);
  Rgb out;
  if (type == 2) {
    out = exposed;
  } else if (type == 1) {
    out = Agx(exposed, k);
    // The lift is the sigmoid's output for black input; sending it through the look gives the
    // colour that black ends up with.
    const float lift = k.parametric ? SigmoidToeLift(k) : 0.0f;
    const float amount = k.parametric ? Saturate(inject[3]) : 0.0f;
    const Rgb black = AgxAfterSigmoid({lift, lift, lift}, k);
    // Dividing by the remaining range keeps 1 at 1 while black moves to 0: with amount 1 and black
    // 0.02, an output of 0.51 becomes 0.49 / 0.98 = 0.5.
    for (std::size_t i = 0; i < 3; ++i) out[i] = Max(out[i] - amount * black[i], 0.0f) / (1.0f - amount * black[i]);
  } else {
    out = Hable(exposed, k);
  }
  return {out[0], out[1], out[2], alpha};
}

// f[3] is the strength: at 0 the contrast change and correction vanish, leaving only the gain f[1]
// around 0.5 and the offset f[2].
Rgb Filter(Rgb colour, const Float4& f) {
  const float w = f[3];
  Rgb c;
  for (std::size_t i = 0; i < 3; ++i) c[i] = (colour[i] - 0.5f) * (1.0f + 0.112f * w) + (0.5f - 0.075f * w);
  Rgb lms = Times(TO_LMS, c);
  float& l = lms[0];
  float& m = lms[1];
  float& s = lms[2];
  // l, m and s refer into lms, so each case rebuilds one response from the other two in place.
  // Codes above 2 change nothing, and the steps below then return roughly the input.
  switch (Truncate(f[0])) {
    case 0: l = 2.02344f * m - 2.5281f * s; break;
    case 1: m = 0.494207f * l + 1.24827f * s; break;
    case 2: s = 0.801109f * m - 0.395913f * l; break;
    default: break;
  }
  // The bracket is red as rebuilt from the altered responses; 0.7 of what red lost is added to
  // green and blue, on top of their own losses.
  const float er = 0.7f * (c[0] - (0.08094445f * l - 0.13050441f * m + 0.116721064f * s));
  const float g2 = 2.0f * c[1] - (0.05401933f * m - 0.010248533f * l - 0.11361471f * s) + er;
  const float b2 = 2.0f * c[2] - (0.6935114f * s - 0.00036529693f * l - 0.0041216146f * m) + er;
  const float base = f[2] + 0.5f + 0.08f * w;
  const float gain = 1.0f + f[1];
  const Rgb corrected = {Saturate(c[0]), Saturate(g2), Saturate(b2)};
  Rgb out;
  for (std::size_t i = 0; i < 3; ++i) out[i] = (c[i] * (1.0f - w) - 0.5f + corrected[i] * w) * gain + base;
  return out;
}

// The picture and the user interface both go through here, so they share BT.2020 primaries when
// blended. At amount 0 the converted colour passes unclamped; at 1 the graded colour is limited to
// [0, 1].
Rgb Grade(Rgb colour, const CustomPixelConsts& c) {
  const Rgb wide = Times(TO_BT2020, colour);
  const float grading[3][3] = {{c.rows[4][0], c.rows[4][1], c.rows[4][2]},
                               {c.rows[5][0], c.rows[5][1], c.rows[5][2]},
                               {c.rows[6][0], c.rows[6][1], c.rows[6][2]}};
  const Rgb g = Times(grading, wide);
  Rgb out;
  for (std::size_t i = 0; i < 3; ++i) out[i] = wide[i] + (Saturate(g[i]) - wide[i]) * c.rows[0][2];
  return out;
}

// Coordinates clamp to the edge: u = 1 with width 4 gives index 4, limited to 3. The image must
// not be empty, since size - 1 would wrap.
Float4 PointSample(const Image& img, float u, float v) {
  const auto index = [](float t, std::uint32_t size) {
    const float p = std::floor(t * static_cast<float>(size));
    return static_cast<std::uint32_t>(Clamp(p, 0.0f, static_cast<float>(size - 1)));
  };
  return img.at(index(u, img.width), index(v, img.height));
}

float Level(const Probe& probe, float target) { return std::exp2(CrossingExponent(probe, target)); }

}  // namespace

float HableNormalised(float x, const Curve& k) {
  const float w = HableRaw(11.2f, k);
  return w == 0.0f ? 0.0f : HableRaw(x, k) / w;
}

// Input 11.2 maps to k.scale. HableNormalised leaves that factor out.
std::array<float, 3> Hable(std::array<float, 3> rgb, const Curve& k) {
  const float w = HableRaw(11.2f, k);
  if (w == 0.0f) return {0, 0, 0};
  for (float& v : rgb) v = HableRaw(v, k) * k.scale / w;
  return rgb;
}

// Both halves meet at 0.5 at the pivot. With pivot 0.5, slope 2 and shoulder 1 the upper scale is
// 1, so x = 0.75 gives 0.5 / 1.5 + 0.5 = 0.833 and x = 1 gives 1.
float ParametricSigmoid(float x, const Curve& k) {
  const float d = (x - k.pivot) * k.slope;
  if (x >= k.pivot) {
    const float su = UpperScale(k);
    if (su == 0.0f) return 0.5f;
    const float t = d / su;
    return su * t / SignedPower(SignedPower(t, k.shoulder) + 1.0f, 1.0f / k.shoulder) + 0.5f;
  }
  const float st = LowerScale(k);
  if (st == 0.0f) return 0.5f;
  // d is negative below the pivot, so dividing by -st makes t positive for a positive scale.
  const float t = d / -st;
  return 0.5f - st * t / SignedPower(SignedPower(t, k.toe) + 1.0f, 1.0f / k.toe);
}

// Closed form of ParametricSigmoid at x = 0 for a positive toe scale. It uses the unsigned Power,
// hence the tiny floor on r.
float SigmoidToeLift(const Curve& k) {
  const float st = LowerScale(k);
  if (st == 0.0f) return 0.5f;
  const float r = k.pivot * k.slope / st;
  return Clamp(0.5f - st * r / Power(Power(Max(r, 1e-30f), k.toe) + 1.0f, 1.0f / k.toe), 0.0f, 0.5f);
}

std::array<float, 3> Agx(std::array<float, 3> rgb, const Curve& k) {
  const Rgb e = Times(INSET, rgb);
  // The range runs from 10 stops below mid_grey to 6.5 above, so mid grey lands at 10 / 16.5 =
  // 0.606. Zero and negative channels give -infinity or NaN from log2, and Clamp sends both to lo.
  // mid_grey must be positive.
  const float lo = std::log2(k.mid_grey * 0.0009765625f);
  const float hi = std::log2(k.mid_grey * 90.50967f);
  Rgb y;
  for (std::size_t i = 0; i < 3; ++i) {
    const float x = (Clamp(std::log2(e[i]), lo, hi) - lo) / (hi - lo);
    y[i] = k.parametric ? ParametricSigmoid(x, k) : Polynomial(x);
  }
  return AgxAfterSigmoid(y, k);
}

// Averages the channels because the matrices do not keep grey exactly equal. The order of the
// additions affects float rounding.
float AgxGreyMean(float v, const Curve& k) {
  const Rgb o = Agx({v, v, v}, k);
  return ((o[1] + o[0]) + o[2]) * 0.33333334f;
}

// Reads the ramp written by ToneMapSet, so the picture must be at least 15 texels wide; Image::at
// does not check.
Probe AnalyseProbe(const Image& picture) {
  Probe p;
  float channel_max = 0.0f;
  float m = 0.0f;
  for (std::uint32_t i = 0; i < 15; ++i) {
    Rgb lin = RgbOf(picture.at(i, 0));
    for (float& v : lin) v = Power(Max(v, 0.000001f), 2.2f);
    const float y = Bt2020Y(lin);
    // A running maximum never falls, so CrossingExponent finds a single crossing even where the
    // curve dips.
    m = i == 0 ? y : Max(m, y);
    p.running_max[i] = m;
    const float top = std::max({lin[0], lin[1], lin[2]});
    channel_max = i == 0 ? top : Max(channel_max, top);
  }
  p.peak = m;
  // The 0.85 floor keeps the divisor floored_peak - 0.7 in HdrOutput positive.
  p.floored_peak = Max(m, 0.85f);
  p.hdr_plus_white = Max(0.8f * channel_max + 0.2f * Min(channel_max, 1.0f), 0.85f);
  return p;
}

// Returns the base-2 exponent of the ramp level whose response reaches target, limited to -5 when
// the first texel already does and 9 when none does.
float CrossingExponent(const Probe& probe, float target) {
  const auto& m = probe.running_max;
  if (m[0] >= target) return -5.0f;
  for (std::size_t i = 1; i < 15; ++i) {
    if (m[i - 1] < target && target <= m[i]) {
      // Texel i holds exponent i - 5, so the interval starts at i - 6. With m[5] = 0.2, m[6] = 0.6
      // and target 0.3 the result is 0 + 0.1 / 0.4 = 0.25.
      return static_cast<float>(static_cast<int>(i) - 6) + (target - m[i - 1]) / Max(m[i] - m[i - 1], 0.000001f);
    }
  }
  return 9.0f;
}

Float4 ToneMapOneCurve(std::uint32_t x, std::uint32_t y, const Image& scene, const Image& adapted,
                       const CustomPixelConsts& c, const SharedPixelConsts& s, Inject inject) {
  return ToneMapSet(x, y, scene, adapted, c, s, inject, SET_A);
}

Float4 ToneMapTwoCurves(std::uint32_t x, std::uint32_t y, const Image& scene, const Image& adapted,
                        const CustomPixelConsts& c, const SharedPixelConsts& s, Inject inject) {
  const Float4 a = ToneMapSet(x, y, scene, adapted, c, s, inject, SET_A);
  const Float4 b = ToneMapSet(x, y, scene, adapted, c, s, inject, SET_B);
  // The weight is not clamped; 0 gives the first set and 1 the second, and alpha is blended as
  // well.
  const float t = c.rows[13][0];
  Float4 out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = a[i] + t * (b[i] - a[i]);
  return out;
}

Float4 OverlayBlend(std::uint32_t x, std::uint32_t y, const Image& effect, const Image& picture,
                    const CustomPixelConsts& c) {
  const Float4& e = effect.at(effect.width - 1 - x, effect.height - 1 - y);
  const Float4& p = picture.at(x, y);
  // The ramp pixels pass through unchanged, so the overlay cannot disturb the probe analysis.
  if (x < 15 && y == 0) return p;
  const float lum = 0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2];
  // The overlay weakens over bright pixels: the mask factor is 1 at luminance 0 and 1/8 at
  // luminance 1.
  const float a = Saturate(std::exp2(-3.0f * lum) * c.rows[2][3]);
  const float k = 1.0f + (a - 1.0f) * c.rows[3][0];
  Float4 out = p;
  for (std::size_t i = 0; i < 3; ++i) {
    const float s = Saturate(c.rows[2][i] * e[i] * k);
    // Screen blend: s = 0 leaves the picture as it is, and 0.5 over 0.5 gives 0.75.
    out[i] = 1.0f - (1.0f - s) * (1.0f - p[i]);
  }
  return out;
}

float EncodePq(float result, float paper, float peak_nits) {
  // The value is a fraction of 10000 nits: result 1 at paper 200 gives 0.02. Capping at peak_nits
  // comes before the encoding.
  const float y = Min(result * paper, peak_nits) * 0.0001f;
  const float ym = Power(y, 0.15930176f);
  return Saturate(Power((0.8359375f + 18.8515625f * ym) / (1.0f + 18.6875f * ym), 78.84375f));
}

// The SDR target is finished first, from the filtered picture and interface alone. The HDR path
// then adds the rectangle layer, grades, expands highlights using the probe levels, blends the
// interface and encodes.
HdrOutputPixel HdrOutput(std::uint32_t x, std::uint32_t y, const Image& picture, const Image& ui,
                         const Image& rectangle, const CustomPixelConsts& c, const SharedPixelConsts& s,
                         Inject inject) {
  const auto& r = c.rows;
  const float paper_game = r[0][0];
  const float peak_nits = r[0][3];

  // The user interface is addressed by the truncated, offset pixel position.
  const int ix = static_cast<int>((static_cast<float>(x) + 0.5f) - r[1][0]);
  const int iy = static_cast<int>((static_cast<float>(y) + 0.5f) - r[1][1]);
  Float4 ui_texel{0, 0, 0, 0};
  if (ix >= 0 && iy >= 0 && static_cast<std::uint32_t>(ix) < ui.width && static_cast<std::uint32_t>(iy) < ui.height) {
    ui_texel = ui.at(static_cast<std::uint32_t>(ix), static_cast<std::uint32_t>(iy));
  }

  // Ramp pixels show the texel below them instead, so the picture needs at least two rows. The
  // probe still reads row 0.
  const Float4 picture_texel = (x < 15 && y == 0) ? picture.at(x, 1) : picture.at(x, y);
  const Probe probe = AnalyseProbe(picture);

  Rgb lin = RgbOf(picture_texel);
  for (float& v : lin) v = Power(Max(v, 0.000001f), 2.2f);
  // Taken before the filter, so the filter does not alter the luminance that options 5 and 9 use.
  float y_lin = Bt2020Y(lin);

  Rgb picture_rgb = RgbOf(picture_texel);
  Rgb ui_rgb = RgbOf(ui_texel);
  if (r[17][3] > 0.0f) {
    picture_rgb = Filter(picture_rgb, r[17]);
    ui_rgb = Filter(ui_rgb, r[17]);
  }

  const float g = r[2][0];
  Rgb sg, ug;
  for (std::size_t i = 0; i < 3; ++i) {
    sg[i] = Power(Max(picture_rgb[i], 0.0f), g);
    ug[i] = Power(Max(ui_rgb[i], 0.0f), g);
  }

  const float ui_a = ui_texel[3];
  HdrOutputPixel out;
  for (std::size_t i = 0; i < 3; ++i) out.sdr[i] = Power(sg[i] + (ug[i] - sg[i]) * ui_a, r[2][2]);
  out.sdr[3] = Power(picture_texel[3] + (ui_a - picture_texel[3]) * ui_a, r[2][2]);

  Rgb base;
  // Darkens the picture behind the interface, from 1 at alpha 0 to 0.33 at alpha 0.5 and above.
  const float dim = 1.0f + (0.33f - 1.0f) * Saturate(2.0f * ui_a);
  for (std::size_t i = 0; i < 3; ++i) base[i] = sg[i] * dim;
  float y_exp = picture_texel[3];

  const float fx = static_cast<float>(ix);
  const float fy = static_cast<float>(iy);
  // Passing these tests implies a positive width and height, so the divisions below are never by
  // zero.
  const bool in_rectangle =
      r[1][2] > 0.0f && fx >= r[3][0] && fx < r[3][0] + r[3][2] && fy >= r[3][1] && fy < r[3][1] + r[3][3];
  if (in_rectangle) {
    const Float4 layer = PointSample(rectangle, (fx - r[3][0]) / r[3][2], (fy - r[3][1]) / r[3][3]);
    Rgb vv = {layer[0] * r[7][1], layer[1] * r[7][1], layer[2] * r[7][1]};
    // Inside the rectangle the layer's own luminance, before its curve, decides the highlight
    // expansion.
    y_exp = std::fabs(Rec709Y(vv));
    const Curve k = CurveFromRows(r[13], r[14], r[15], r[16][0], 0.76f, s.SigmoidSwitch());
    const std::uint32_t type = Truncate(r[7][3]);
    if (type == 0 || type == 1) {
      const Rgb vt = type == 0 ? Hable(vv, k) : Agx(vv, k);
      Rgb layer_lin;
      for (std::size_t i = 0; i < 3; ++i) {
        // The amount r[1][2] acts twice: it scales the layer before the power and is also the
        // blend weight.
        base[i] = base[i] + (Power(vt[i] * r[1][2], g) - base[i]) * r[1][2];
        layer_lin[i] = Power(Max(vt[i] * r[1][2], 0.000001f), 2.2f);
      }
      // Options 5 and 9 take the luminance of the layer, blended over the picture's by the amount.
      y_lin = y_lin * (1.0f - r[1][2]) + Bt2020Y(layer_lin) * r[1][2];
    }
  }

  const Rgb graded = Grade(base, c);
  const Rgb ui_graded = Grade(ug, c);

  const float option = inject[0];
  float start = r[2][3], end = r[7][2], paper = paper_game, white;
  const float top_level = Level(probe, 0.99f * probe.peak);
  if (option == 8.0f) {
    paper = paper_game * 0.6666667f;
    start = Level(probe, Clamp(inject[2], 0.3f, 1.0f));
    // When the curve never reaches 1, Level returns its limit 2^9 = 512, so end is at least 512.
    end = Max(top_level, Level(probe, 1.0f) * Max(inject[1], 1.0f));
    white = probe.hdr_plus_white;
  } else {
    // White is the curve's output at `end`, so the expansion below brings exactly that value to
    // the peak.
    const Curve k = CurveFromRows(r[9], r[10], r[11], r[12][0], 1.0f, s.SigmoidSwitch());
    switch (Truncate(r[7][3])) {
      case 0: white = HableNormalised(end, k); break;
      case 1: white = AgxGreyMean(end, k); break;
      default: white = 1.0f; break;
    }
  }

  Rgb result = graded;
  if (r[7][0] > 0.0f && y_exp > start) {
    const float t = Saturate((y_exp - start) / (end - start));
    const float n = r[8][0];
    const float zn = Power(r[8][2], n);
    // Chosen so that the weight equals r[8][3] at t = r[8][2]. With n = 1 and the values 0.25 at
    // 0.5, k is -2 and the weight is 0.5 / (3 - 1) = 0.25.
    const float k = (r[8][3] - zn) / ((1.0f - zn) * r[8][3]);
    const float tn = Power(t, n);
    // The weight is 0 at start and 1 at end, so gain grows from 1 to peak_nits / (white * paper):
    // 5 for peak 1000, paper 200 and white 1.
    const float gain = 1.0f + (tn / ((1.0f - k) + tn * k)) * (peak_nits / (white * paper) - 1.0f);
    for (float& v : result) v *= gain;
  }

  // These options start again from `graded`, replacing the expansion above.
  if (option == 9.0f || option == 5.0f) {
    const float p23 = paper * 0.6666667f;
    const float t = Saturate((y_lin - 0.7f) / (probe.floored_peak - 0.7f));
    const float e = Power(Max(t, 0.000001f), 1.5f);
    // Moves the luminance of the graded colour towards y_lin as t rises, scaling the channels
    // together to keep their proportions.
    const float ratio = 1.0f + (Max(y_lin, 0.0001f) / Max(Bt2020Y(graded), 0.0001f) - 1.0f) * t;
    float gain;
    if (option == 9.0f) {
      // Rises from 0 to 1 over the three stops above top_level. The factor 0.51457316 is log2(1 /
      // 0.7), so the full term makes up for the 0.7 applied to the peak in the next line.
      const float above = Saturate(std::log2(Max(y_exp, 0.000001f) / top_level) * 0.33333334f);
      const float stops = std::log2(Max(0.7f * peak_nits / (p23 * probe.floored_peak), 1.0f)) * e + above * 0.51457316f;
      gain = std::exp2(stops) * ratio * 0.6666667f;
    } else {
      gain = Power(Max(peak_nits / (p23 * probe.floored_peak), 1.0f), e) * ratio * 0.6666667f;
    }
    for (std::size_t i = 0; i < 3; ++i) result[i] = graded[i] * gain;
  }

  float alpha = 1.0f;
  // Pixels in the rectangle get no interface blended in and keep alpha 1. Elsewhere alpha is 1 - a
  // + a^2: 0.75 at a = 0.5, and 1 at both ends.
  if (!in_rectangle) {
    for (std::size_t i = 0; i < 3; ++i) result[i] = result[i] + (ui_graded[i] - result[i]) * ui_a;
    alpha = (ui_a - 1.0f) * ui_a + 1.0f;
  }
  // `paper` must be the value the gains were computed with; option 8 has reduced it to two thirds.
  for (std::size_t i = 0; i < 3; ++i) out.hdr[i] = EncodePq(result[i], paper, peak_nits);
  out.hdr[3] = alpha;
  return out;
}

}  // namespace brelmo::reference
