// SPDX-License-Identifier: MIT
#include "tone_map.hlsli"

float4 ps_main(float4 position : SV_Position) : SV_Target0 {
  return ToneMapSet(uint2(position.xy), SET_A_ROWS);
}
