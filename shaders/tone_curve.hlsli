// SPDX-License-Identifier: MIT
#ifndef BRELMO_TONE_CURVE_HLSLI
#define BRELMO_TONE_CURVE_HLSLI
#include "common.hlsli"

// One parameter set of the game's tone curve. Hable and AgX share the rows that the game packs
// them into: A, B, C / look slope and D, E, F / look power.
struct CurveParams {
  float3 abc_or_slope;   // Hable A, B, C or AgX look slope
  float3 def_or_power;   // Hable D, E, F or AgX look power
  float output_scale;    // Hable
  float saturation;      // AgX look
  float mid_grey;        // AgX encoding centre
  float s;               // AgX sigmoid slope at the pivot
  float x0;              // pivot
  float p;               // shoulder power
  float q;               // toe power
  float c;               // toe lift
  float sigmoid_switch;  // > 0: parametric sigmoid, else the polynomial
};

static const float HABLE_WHITE = 11.2f;

float HableRaw(float x, float3 abc, float3 def) {
  float a = abc.x, b = abc.y, c = abc.z, d = def.x, e = def.y, f = def.z;
  return max(0.0f, (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f);
}

// h(v) / h(11.2). Constants whose white point maps to 0 describe no curve; they give black
// instead of a division by zero.
float HableWhiteRatio(float v, float3 abc, float3 def) {
  float white = HableRaw(HABLE_WHITE, abc, def);
  if (white == 0.0f) return 0.0f;
  return HableRaw(v, abc, def) / white;
}

float3 Hable(float3 colour, CurveParams cp) {
  float white = HableRaw(HABLE_WHITE, cp.abc_or_slope, cp.def_or_power);
  if (white == 0.0f) return float3(0.0f, 0.0f, 0.0f);
  float3 h = float3(HableRaw(colour.r, cp.abc_or_slope, cp.def_or_power),
                    HableRaw(colour.g, cp.abc_or_slope, cp.def_or_power),
                    HableRaw(colour.b, cp.abc_or_slope, cp.def_or_power));
  return h * cp.output_scale / white;
}

static const float3x3 AGX_INSET = float3x3(
    0.84247905f, 0.0784336f, 0.079223745f,
    0.042328242f, 0.87846863f, 0.07916613f,
    0.042375654f, 0.0784336f, 0.879143f);
static const float3x3 AGX_OUTSET = float3x3(
    1.196879f, -0.09802088f, -0.09902974f,
    -0.052896854f, 1.1519032f, -0.098961174f,
    -0.052971635f, -0.09804345f, 1.1510737f);
static const float3 AGX_LOOK_LUMINANCE = float3(0.2126729f, 0.7151522f, 0.072175f);

float3 MulRows(float3x3 m, float3 v) {
  return float3(Dot(m[0], v), Dot(m[1], v), Dot(m[2], v));
}

// The scale S at which a / (1 + (a / S)^n)^(1/n) = 1/2: a half curve of that scale that starts
// at the pivot ends exactly at 0 or 1.
float SigmoidScale(float a, float n) {
  return SignedPow(SignedPow(a, -n) * (SignedPow(2.0f * a, n) - 1.0f), -1.0f / n);
}

float ShoulderScale(CurveParams cp) { return SigmoidScale((1.0f - cp.x0) * cp.s, cp.p); }
float ToeScale(CurveParams cp) { return SigmoidScale(cp.x0 * cp.s, cp.q) * (1.0f - cp.c); }

// The two half curves' scales depend on the parameters alone. They are computed once per pixel
// and handed to every channel: the same instructions as a channel's own, without the repeats
// (a software rasteriser runs every branch of every channel).
struct SigmoidScales {
  float shoulder;
  float toe;
};

SigmoidScales ComputeSigmoidScales(CurveParams cp) {
  SigmoidScales scales;
  scales.shoulder = 0.0f;
  scales.toe = 0.0f;
  if (cp.sigmoid_switch > 0.0f) {
    scales.shoulder = ShoulderScale(cp);
    scales.toe = ToeScale(cp);
  }
  return scales;
}

// ComputeSigmoidScales of two parameter sets that read the one sigmoid switch, one half curve per
// lane of a quad: the first set's shoulder and toe in lanes 0 and 1, the second's in 2 and 3.
void QuadSigmoidScales(CurveParams a, CurveParams b, uint lane, out SigmoidScales sa, out SigmoidScales sb) {
  sa.shoulder = 0.0f;
  sa.toe = 0.0f;
  sb = sa;
  if (a.sigmoid_switch > 0.0f) {
    bool first = lane < 2;
    bool toe = (lane & 1u) != 0;
    float x0 = first ? a.x0 : b.x0;
    float s = first ? a.s : b.s;
    float power = toe ? (first ? a.q : b.q) : (first ? a.p : b.p);
    float scale = SigmoidScale(toe ? x0 * s : (1.0f - x0) * s, power);
    sa.shoulder = QuadReadLaneAt(scale, 0);
    sa.toe = QuadReadLaneAt(scale, 1) * (1.0f - a.c);
    sb.shoulder = QuadReadLaneAt(scale, 2);
    sb.toe = QuadReadLaneAt(scale, 3) * (1.0f - b.c);
  }
}

// A half curve of scale 0 (pivot at 0 or 1, slope 0, toe lift 1) has no extent: it stays at the
// pivot's 0.5 instead of dividing by zero.
// A program that defines BRELMO_SIGMOID_ONE_HALF evaluates one half per channel instead of both
// (a software rasteriser runs both branches): the same expression on the half's own operands.
// The tone maps keep the two branches: compiled there (next to the toe lift, which shares the
// toe's terms), the one-half form gives other bits.
float ParametricSigmoid(float x, CurveParams cp, SigmoidScales scales) {
  float d = (x - cp.x0) * cp.s;
#ifdef BRELMO_SIGMOID_ONE_HALF
  bool shoulder = x >= cp.x0;
  float scale = shoulder ? scales.shoulder : scales.toe;
  if (scale == 0.0f) return 0.5f;
  float power = shoulder ? cp.p : cp.q;
  float t = d / (shoulder ? scale : -scale);
  float extent = scale * t / SignedPow(SignedPow(t, power) + 1.0f, 1.0f / power);
  return shoulder ? extent + 0.5f : 0.5f - extent;
#else
  if (x >= cp.x0) {
    float su = scales.shoulder;
    if (su == 0.0f) return 0.5f;
    float t = d / su;
    return su * t / SignedPow(SignedPow(t, cp.p) + 1.0f, 1.0f / cp.p) + 0.5f;
  }
  float st = scales.toe;
  if (st == 0.0f) return 0.5f;
  float t = d / -st;
  return 0.5f - st * t / SignedPow(SignedPow(t, cp.q) + 1.0f, 1.0f / cp.q);
#endif
}

// The sigmoid's value at encoded input 0: how far the toe lifts black.
float ToeLift(CurveParams cp, SigmoidScales scales) {
  float st = scales.toe;
  if (st == 0.0f) return 0.5f;
  float r = (cp.x0 * cp.s) / st;
  return clamp(0.5f - st * r / Pow(Pow(max(r, 1e-30f), cp.q) + 1.0f, 1.0f / cp.q), 0.0f, 0.5f);
}

float AgxPolynomial(float x) {
  float x2 = x * x;
  float x3 = x2 * x;
  float x4 = x2 * x2;
  return 15.5f * x4 * x2 - 40.14f * x4 * x + 31.96f * x4 - 6.868f * x3 + 0.4298f * x2 +
         0.1191f * x - 0.00232f;
}

// Look, outset and linearisation: the part of AgX after the sigmoid, also used for the black
// level of the toe.
float3 AgxFinish(float3 y, CurveParams cp) {
  float3 l = Pow(y * cp.abc_or_slope, cp.def_or_power);
  float lum = Dot(AGX_LOOK_LUMINANCE, l);
  l = max(lum + (l - lum) * cp.saturation, 0.0f);
  float3 o = MulRows(AGX_OUTSET, l);
  return Pow(max(o, 0.0001f), 2.2f);
}

float3 Agx(float3 colour, CurveParams cp, SigmoidScales scales) {
  float3 e = MulRows(AGX_INSET, colour);
  float lo = log2(cp.mid_grey * 0.0009765625f);
  float hi = log2(cp.mid_grey * 90.50967f);
  // log2 of a non-positive channel is -inf or NaN and loses against lo.
  float3 x = (clamp(log2(e), lo, hi) - lo) / (hi - lo);
  float3 y;
  if (cp.sigmoid_switch > 0.0f) {
    y = float3(ParametricSigmoid(x.r, cp, scales), ParametricSigmoid(x.g, cp, scales),
               ParametricSigmoid(x.b, cp, scales));
  } else {
    y = float3(AgxPolynomial(x.r), AgxPolynomial(x.g), AgxPolynomial(x.b));
  }
  return AgxFinish(y, cp);
}

float3 Agx(float3 colour, CurveParams cp) { return Agx(colour, cp, ComputeSigmoidScales(cp)); }

// Mean of the three channels of AgX(v, v, v), summed in the game's order: Agx and AgxFinish's
// steps, each channel's in its own lane of a quad (lane 3 repeats blue) where the channels do
// not mix.
float AgxGreyQuad(float v, CurveParams cp, SigmoidScales scales, uint lane) {
  uint channel = min(lane, 2u);
  float3 e = MulRows(AGX_INSET, float3(v, v, v));
  float lo = log2(cp.mid_grey * 0.0009765625f);
  float hi = log2(cp.mid_grey * 90.50967f);
  float x = (clamp(log2(Channel(e, channel)), lo, hi) - lo) / (hi - lo);
  float y;
  if (cp.sigmoid_switch > 0.0f) {
    y = ParametricSigmoid(x, cp, scales);
  } else {
    y = AgxPolynomial(x);
  }
  float3 l = QuadChannels(Pow(y * Channel(cp.abc_or_slope, channel), Channel(cp.def_or_power, channel)));
  float lum = Dot(AGX_LOOK_LUMINANCE, l);
  l = max(lum + (l - lum) * cp.saturation, 0.0f);
  float3 o = MulRows(AGX_OUTSET, l);
  float3 grey = QuadChannels(Pow(max(Channel(o, channel), 0.0001f), 2.2f));
  return ((grey.g + grey.r) + grey.b) * ONE_THIRD;
}

#endif
