// SPDX-License-Identifier: MIT
// The overlay pass, in place of the game's: screen-blends the effect layer onto the tone-mapped
// picture, leaving the probe strip and the exposed luminance in alpha as they are.
#include "common.hlsli"
#include "custom_pixel_consts.hlsli"

Texture2D<float4> effect_layer : register(t0);
Texture2D<float4> picture : register(t1);
SamplerState effect_sampler : register(s0);
SamplerState picture_sampler : register(s1);

// Screen-blends the effect layer onto the tone-mapped picture. The probe strip passes unchanged,
// and alpha (the exposed luminance) is never touched: the HDR output pass reads both.
float4 ps_main(float4 position : SV_Position,
               float2 effect_uv : TEXCOORD0,
               float2 picture_uv : TEXCOORD1,
               float2 unused_uv : TEXCOORD2) : SV_Target0 {
  float4 e = effect_layer.Sample(effect_sampler, effect_uv);
  float4 p = picture.Sample(picture_sampler, picture_uv);

  uint width, height;
  picture.GetDimensions(width, height);
  uint px = ToUint(picture_uv.x * float(width));
  uint py = ToUint(picture_uv.y * float(height));
  if (px < PROBE_COUNT && py == 0) return p;

  float y = 0.3f * p.r + 0.59f * p.g + 0.11f * p.b;
  float a = saturate(exp2(-3.0f * y) * custom_rows[2].w);
  float k = 1.0f + (a - 1.0f) * custom_rows[3].x;
  float3 s = saturate(custom_rows[2].rgb * e.rgb * k);
  return float4(1.0f - (1.0f - s) * (1.0f - p.rgb), p.a);
}
