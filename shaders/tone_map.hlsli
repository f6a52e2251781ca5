// SPDX-License-Identifier: MIT
#ifndef BRELMO_TONE_MAP_HLSLI
#define BRELMO_TONE_MAP_HLSLI
#include "tone_curve.hlsli"
#include "custom_pixel_consts.hlsli"
#include "shared_pixel_consts.hlsli"
#include "inject.hlsli"

Texture2D<float4> scene_colour : register(t0);
Texture2D<float4> adapted_luminance : register(t1);

static const uint CURVE_AGX = 1;
static const uint CURVE_NONE = 2;

// Where one tone-curve parameter set sits in CustomPixelConsts.
struct ToneMapRows {
  uint selection;  // type, adapted luminance bounds
  uint exposure;   // key, Hable scale, exponent, AgX shoulder power
  uint curve_a;    // Hable A, B, C / look slope, saturation
  uint curve_b;    // Hable D, E, F / look power, mid grey
  uint sigmoid;    // slope, toe power, toe lift, pivot
};

static const ToneMapRows SET_A_ROWS = { 4, 16, 7, 8, 19 };
static const ToneMapRows SET_B_ROWS = { 9, 17, 11, 12, 20 };

CurveParams ReadCurveParams(ToneMapRows rows) {
  CurveParams cp;
  cp.abc_or_slope = custom_rows[rows.curve_a].xyz;
  cp.saturation = custom_rows[rows.curve_a].w;
  cp.def_or_power = custom_rows[rows.curve_b].xyz;
  cp.mid_grey = custom_rows[rows.curve_b].w;
  cp.output_scale = custom_rows[rows.exposure].y;
  cp.p = custom_rows[rows.exposure].w;
  cp.s = custom_rows[rows.sigmoid].x;
  cp.q = custom_rows[rows.sigmoid].y;
  cp.c = custom_rows[rows.sigmoid].z;
  cp.x0 = custom_rows[rows.sigmoid].w;
  cp.sigmoid_switch = SigmoidSwitch();
  return cp;
}

// Removes the toe's lift from an AgX result: at k = 1 the darkest output becomes 0 while the top
// of the curve stays where it was.
float3 BlackLevelFix(float3 v, CurveParams cp, SigmoidScales scales) {
  float lift = 0.0f;
  float k = 0.0f;
  if (cp.sigmoid_switch > 0.0f) {
    lift = ToeLift(cp, scales);
    k = saturate(BlackLevelFix());
  }
  float3 b = AgxFinish(float3(lift, lift, lift), cp);
  return max(v - k * b, 0.0f) / (1.0f - k * b);
}

// Tone-mapped colour and, in alpha, the exposed luminance before the curve. Row 0, x < 15 is the
// probe strip: the curve's response to 2^(x - 5), with that input itself in alpha.
float4 ToneMapSet(uint2 pixel, ToneMapRows rows) {
  float4 sel = custom_rows[rows.selection];
  float4 expo = custom_rows[rows.exposure];
  float lc = max(clamp(adapted_luminance.Load(int3(0, 0, 0)).r, sel.y, sel.z), 0.0001f);
  float key = expo.x;
  float w = key * HABLE_WHITE;
  float exposure = key / (Pow(lc / w, expo.z) * w);

  float3 exposed;
  float alpha;
  if (pixel.x < PROBE_COUNT && pixel.y == 0) {
    float v = ProbeInput(pixel.x);
    exposed = float3(v, v, v);
    alpha = v;
  } else {
    exposed = scene_colour.Load(int3(pixel, 0)).rgb * exposure;
    alpha = abs(Dot(REC709_LUMINANCE, exposed));
  }

  CurveParams cp = ReadCurveParams(rows);
  uint type = ToUint(sel.x);
  float3 mapped;
  if (type == CURVE_NONE) {
    mapped = exposed;
  } else if (type == CURVE_AGX) {
    SigmoidScales scales = ComputeSigmoidScales(cp);
    mapped = BlackLevelFix(Agx(exposed, cp, scales), cp, scales);
  } else {
    mapped = Hable(exposed, cp);
  }
  return float4(mapped, alpha);
}

#endif
