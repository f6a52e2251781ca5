// SPDX-License-Identifier: MIT
// The tone map pass of a scene with one curve: parameter set A, the probe strip in row 0, and the
// exposed luminance in alpha for the HDR output pass.
#include "tone_map.hlsli"

float4 ps_main(float4 position : SV_Position) : SV_Target0 {
  return ToneMapSet(uint2(position.xy), SET_A_ROWS);
}
