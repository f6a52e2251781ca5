// SPDX-License-Identifier: MIT
#include "game_tone_map.hlsli"

float4 ps_main(float4 position : SV_Position) : SV_Target0 {
  return ToneMap(uint2(position.xy), 4, 16, 7, 8, 19);
}
