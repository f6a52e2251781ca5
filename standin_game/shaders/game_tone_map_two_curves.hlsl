// SPDX-License-Identifier: MIT
#include "game_tone_map.hlsli"

// Two grades of the same scene, blended by row 13 x.
float4 ps_main(float4 position : SV_Position) : SV_Target0 {
  uint2 pixel = uint2(position.xy);
  float4 a = ToneMap(pixel, 4, 16, 7, 8, 19);
  float4 b = ToneMap(pixel, 9, 17, 11, 12, 20);
  float t = rows[13].x;
  return a + t * (b - a);
}
