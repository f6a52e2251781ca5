// SPDX-License-Identifier: MIT
// The tone map pass of a scene that moves between two curves: sets A and B, each as in
// tone_map_one_curve.hlsl, mixed by the amount in row 13 x.
#include "tone_map.hlsli"

float4 ps_main(float4 position : SV_Position) : SV_Target0 {
  uint2 pixel = uint2(position.xy);
  float4 a = ToneMapSet(pixel, SET_A_ROWS);
  float4 b = ToneMapSet(pixel, SET_B_ROWS);
  float t = custom_rows[13].x;
  return a + t * (b - a);
}
