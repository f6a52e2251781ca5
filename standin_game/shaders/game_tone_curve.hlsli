// SPDX-License-Identifier: MIT
#ifndef TARNVEIL_GAME_TONE_CURVE_HLSLI
#define TARNVEIL_GAME_TONE_CURVE_HLSLI
#include "game_common.hlsli"

// Frame constants; the post passes read the AgX sigmoid switch only.
cbuffer SharedPixelConsts : register(b12) {
  float4 frame_rows[341];
};

float SigmoidSwitch() { return frame_rows[221].w; }

struct Curve {
  float3 abc;  // Hable A, B, C or AgX look slope
  float3 def;  // Hable D, E, F or AgX look power
  float scale;
  float saturation;
  float mid_grey;
  float s, x0, p, q, c;
};

float HableRaw(float x, float3 abc, float3 def) {
  return max(0.0f, (x * (abc.x * x + abc.z * abc.y) + def.x * def.y) /
                   (x * (abc.x * x + abc.y) + def.x * def.z) - def.y / def.z);
}

float3 Hable(float3 colour, Curve cv) {
  float white = HableRaw(11.2f, cv.abc, cv.def);
  float3 h = float3(HableRaw(colour.r, cv.abc, cv.def), HableRaw(colour.g, cv.abc, cv.def),
                    HableRaw(colour.b, cv.abc, cv.def));
  return h * cv.scale / white;
}

float HableWhite(float v, float3 abc, float3 def) {
  return HableRaw(v, abc, def) / HableRaw(11.2f, abc, def);
}

float SigmoidScale(float a, float n) {
  return SignedPow(SignedPow(a, -n) * (SignedPow(2.0f * a, n) - 1.0f), -1.0f / n);
}

float Sigmoid(float x, Curve cv) {
  float d = (x - cv.x0) * cv.s;
  if (x >= cv.x0) {
    float su = SigmoidScale((1.0f - cv.x0) * cv.s, cv.p);
    float t = d / su;
    return su * t / SignedPow(SignedPow(t, cv.p) + 1.0f, 1.0f / cv.p) + 0.5f;
  }
  float st = SigmoidScale(cv.x0 * cv.s, cv.q) * (1.0f - cv.c);
  float t = d / -st;
  return 0.5f - st * t / SignedPow(SignedPow(t, cv.q) + 1.0f, 1.0f / cv.q);
}

float Polynomial(float x) {
  float x2 = x * x;
  float x3 = x2 * x;
  float x4 = x2 * x2;
  return 15.5f * x4 * x2 - 40.14f * x4 * x + 31.96f * x4 - 6.868f * x3 + 0.4298f * x2 + 0.1191f * x - 0.00232f;
}

float3 Agx(float3 colour, Curve cv) {
  const float3x3 inset = float3x3(0.84247905f, 0.0784336f, 0.079223745f,
                                  0.042328242f, 0.87846863f, 0.07916613f,
                                  0.042375654f, 0.0784336f, 0.879143f);
  const float3x3 outset = float3x3(1.196879f, -0.09802088f, -0.09902974f,
                                   -0.052896854f, 1.1519032f, -0.098961174f,
                                   -0.052971635f, -0.09804345f, 1.1510737f);
  float3 e = MulRows(inset, colour);
  float lo = log2(cv.mid_grey * 0.0009765625f);
  float hi = log2(cv.mid_grey * 90.50967f);
  float3 x = (clamp(log2(e), lo, hi) - lo) / (hi - lo);
  float3 y;
  if (SigmoidSwitch() > 0.0f) {
    y = float3(Sigmoid(x.r, cv), Sigmoid(x.g, cv), Sigmoid(x.b, cv));
  } else {
    y = float3(Polynomial(x.r), Polynomial(x.g), Polynomial(x.b));
  }
  float3 l = Pow(y * cv.abc, cv.def);
  float lum = 0.2126729f * l.r + 0.7151522f * l.g + 0.072175f * l.b;
  l = max(lum + (l - lum) * cv.saturation, 0.0f);
  float3 o = MulRows(outset, l);
  return Pow(max(o, 0.0001f), 2.2f);
}

float AgxGreyValue(float v, Curve cv) {
  float3 o = Agx(float3(v, v, v), cv);
  return ((o.g + o.r) + o.b) * 0.33333334f;
}

#endif
