// SPDX-License-Identifier: MIT
#ifndef BRELMO_COMMON_HLSLI
#define BRELMO_COMMON_HLSLI

// Numeric conventions shared by every program. The game's shaders were compiled with pow as
// exp2(log2(x) * y), so a zero base gives 0 for a positive exponent and a negative base gives NaN;
// the replacements keep that exactly. min and max return the other operand on NaN (glslang's
// --nan-clamp, DXIL's fmin/fmax), saturate of NaN is 0.

static const float TWO_THIRDS = 0.6666667f;
static const float ONE_THIRD = 0.33333334f;

static const float3 REC709_LUMINANCE = float3(0.2126f, 0.7152f, 0.0722f);
static const float3 BT2020_LUMINANCE = float3(0.2627f, 0.678f, 0.0593f);

float Pow(float x, float y) { return exp2(log2(x) * y); }
float3 Pow(float3 x, float3 y) { return exp2(log2(x) * y); }
float3 Pow(float3 x, float y) { return exp2(log2(x) * y); }

// sign(x) * |x|^y, and exactly 0 for a zero base (log2(0) would give -inf * y).
float SignedPow(float x, float y) {
  if (x == 0.0f) return 0.0f;
  return sign(x) * exp2(log2(abs(x)) * y);
}

float Dot(float3 weights, float3 c) { return weights.r * c.r + weights.g * c.g + weights.b * c.b; }

// Direct3D converts float to uint saturating (NaN to 0); SPIR-V leaves out-of-range values
// undefined, so clamp first on both.
uint ToUint(float x) { return uint(clamp(x, 0.0f, 4294967040.0f)); }

// 2^(i - 5) for the probe inputs, built exactly (exp2 of an integer need not be exact on a GPU).
float ProbeInput(uint i) { return float(1u << i) * 0.03125f; }

static const uint PROBE_COUNT = 15;

// Work that depends on the parameters alone is shared by the four pixels of a 2x2 quad (always
// all running, helper lanes included): each computes a part and reads the others' with
// QuadReadLaneAt, so each value still comes from the same instructions. Only in control flow
// that is uniform over the draw. The lane follows the position: 0 upper left, 1 upper right,
// 2 lower left, 3 lower right.
static const uint QUAD_LANES = 4;
uint QuadLane(float4 position) { return (uint(position.x) & 1u) | ((uint(position.y) & 1u) << 1); }

float Channel(float3 v, uint i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// Lanes 0, 1 and 2's values as red, green and blue.
float3 QuadChannels(float v) { return float3(QuadReadLaneAt(v, 0), QuadReadLaneAt(v, 1), QuadReadLaneAt(v, 2)); }

#endif
