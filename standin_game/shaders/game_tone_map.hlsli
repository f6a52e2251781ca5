// SPDX-License-Identifier: MIT
#ifndef TARNVEIL_GAME_TONE_MAP_HLSLI
#define TARNVEIL_GAME_TONE_MAP_HLSLI
#include "game_tone_curve.hlsli"

Texture2D<float4> scene_colour : register(t0);
Texture2D<float4> adapted_luminance : register(t1);

// Exposure and tone curve of one parameter set; alpha keeps the exposed luminance for the
// output pass's expansion.
float4 ToneMap(uint2 pixel, uint sel_row, uint expo_row, uint abc_row, uint def_row, uint sig_row) {
  float4 sel = rows[sel_row];
  float4 expo = rows[expo_row];
  float lc = max(clamp(adapted_luminance.Load(int3(0, 0, 0)).r, sel.y, sel.z), 0.0001f);
  float w = expo.x * 11.2f;
  float exposure = expo.x / (Pow(lc / w, expo.z) * w);
  float3 exposed = scene_colour.Load(int3(pixel, 0)).rgb * exposure;
  float alpha = abs(Luma709(exposed));

  Curve cv;
  cv.abc = rows[abc_row].xyz;
  cv.saturation = rows[abc_row].w;
  cv.def = rows[def_row].xyz;
  cv.mid_grey = rows[def_row].w;
  cv.scale = expo.y;
  cv.p = expo.w;
  cv.s = rows[sig_row].x;
  cv.q = rows[sig_row].y;
  cv.c = rows[sig_row].z;
  cv.x0 = rows[sig_row].w;
  uint type = ToUint(sel.x);
  float3 mapped;
  if (type == 2) {
    mapped = exposed;
  } else if (type == 1) {
    mapped = Agx(exposed, cv);
  } else {
    mapped = Hable(exposed, cv);
  }
  return float4(mapped, alpha);
}

#endif
