// SPDX-License-Identifier: MIT
#include "game_common.hlsli"

Texture2D<float4> effect_layer : register(t0);
Texture2D<float4> picture : register(t1);
SamplerState effect_sampler : register(s0);
SamplerState picture_sampler : register(s1);

// Screen blend of the effect layer, weaker over bright parts of the picture.
float4 ps_main(float4 position : SV_Position,
               float2 effect_uv : TEXCOORD0,
               float2 picture_uv : TEXCOORD1,
               float2 unused_uv : TEXCOORD2) : SV_Target0 {
  float4 e = effect_layer.Sample(effect_sampler, effect_uv);
  float4 p = picture.Sample(picture_sampler, picture_uv);
  float y = 0.3f * p.r + 0.59f * p.g + 0.11f * p.b;
  float a = saturate(exp2(-3.0f * y) * rows[2].w);
  float k = 1.0f + (a - 1.0f) * rows[3].x;
  float3 s = saturate(rows[2].rgb * e.rgb * k);
  return float4(1.0f - (1.0f - s) * (1.0f - p.rgb), p.a);
}
