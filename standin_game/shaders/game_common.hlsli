// SPDX-License-Identifier: MIT
#ifndef TARNVEIL_GAME_COMMON_HLSLI
#define TARNVEIL_GAME_COMMON_HLSLI

// The engine compiles pow as exp2(log2(x) * y): a zero base gives 0 for a positive exponent.
float Pow(float x, float y) { return exp2(log2(x) * y); }
float3 Pow(float3 x, float3 y) { return exp2(log2(x) * y); }

float SignedPow(float x, float y) {
  if (x == 0.0f) return 0.0f;
  return sign(x) * exp2(log2(abs(x)) * y);
}

float Luma709(float3 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

float3 MulRows(float3x3 m, float3 v) {
  return float3(m[0].x * v.x + m[0].y * v.y + m[0].z * v.z,
                m[1].x * v.x + m[1].y * v.y + m[1].z * v.z,
                m[2].x * v.x + m[2].y * v.y + m[2].z * v.z);
}

// Vulkan leaves out-of-range float-to-uint conversions undefined; Direct3D saturates.
uint ToUint(float x) { return uint(clamp(x, 0.0f, 4294967040.0f)); }

// Per-draw constants: 21 rows and a matrix that this engine's post passes leave unused.
cbuffer CustomPixelConsts : register(b3) {
  float4 rows[21];
  float4x4 unused_matrix;
};

#endif
