// SPDX-License-Identifier: MIT
#include "game_tone_curve.hlsli"

Texture2D<float4> picture : register(t0);  // tone-mapped; alpha = exposed luminance
Texture2D<float4> user_interface : register(t1);
Texture2D<float4> rectangle_layer : register(t2);
SamplerState point_sampler : register(s1);

struct Targets {
  float4 hdr : SV_Target0;  // PQ, BT.2020
  float4 sdr : SV_Target1;  // picture and interface for the SDR capture path
};

// Colour-vision filter: simulate the deficiency in LMS and move the lost contrast elsewhere.
float3 Daltonise(float3 colour, float4 f) {
  const float3x3 to_lms = float3x3(17.8824f, 43.5161f, 4.11935f,
                                   3.45565f, 27.1554f, 3.86714f,
                                   0.0299566f, 0.184309f, 1.46709f);
  float w = f.w;
  float3 c = (colour - 0.5f) * (1.0f + 0.112f * w) + (0.5f - 0.075f * w);
  float3 lms = MulRows(to_lms, c);
  float l = lms.x, m = lms.y, s = lms.z;
  uint type = ToUint(f.x);
  if (type == 0) {
    l = 2.02344f * m - 2.5281f * s;
  } else if (type == 1) {
    m = 0.494207f * l + 1.24827f * s;
  } else if (type == 2) {
    s = 0.801109f * m - 0.395913f * l;
  }
  float er = 0.7f * (c.r - (0.08094445f * l - 0.13050441f * m + 0.116721064f * s));
  float g2 = 2.0f * c.g - (0.05401933f * m - 0.010248533f * l - 0.11361471f * s) + er;
  float b2 = 2.0f * c.b - (0.6935114f * s - 0.00036529693f * l - 0.0041216146f * m) + er;
  float base = f.z + 0.5f + 0.08f * w;
  float gain = 1.0f + f.y;
  return (c * (1.0f - w) - 0.5f + saturate(float3(c.r, g2, b2)) * w) * gain + base;
}

float3 Grade(float3 colour) {
  const float3x3 to_2020 = float3x3(0.627404f, 0.329282f, 0.0433136f,
                                    0.069097f, 0.91954f, 0.0113612f,
                                    0.0163916f, 0.0880132f, 0.895595f);
  float3 c2020 = MulRows(to_2020, colour);
  float3x3 grading = float3x3(rows[4].xyz, rows[5].xyz, rows[6].xyz);
  return c2020 + (saturate(MulRows(grading, c2020)) - c2020) * rows[0].z;
}

Curve ReadCurve(uint first) {
  Curve cv;
  cv.abc = rows[first].xyz;
  cv.saturation = rows[first].w;
  cv.def = rows[first + 1].xyz;
  cv.mid_grey = rows[first + 1].w;
  cv.s = rows[first + 2].x;
  cv.q = rows[first + 2].y;
  cv.c = rows[first + 2].z;
  cv.x0 = rows[first + 2].w;
  cv.p = rows[first + 3].x;
  cv.scale = 0.76f;
  return cv;
}

Targets ps_main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
  float4 r0 = rows[0], r1 = rows[1], r2 = rows[2], r3 = rows[3], r7 = rows[7], r8 = rows[8];
  int ix = int(position.x - r1.x);
  int iy = int(position.y - r1.y);
  float4 ui = user_interface.Load(int3(ix, iy, 0));
  float4 sc = picture.SampleLevel(point_sampler, uv, 0.0f);

  float3 sc_rgb = sc.rgb;
  float3 ui_rgb = ui.rgb;
  if (rows[17].w > 0.0f) {
    sc_rgb = Daltonise(sc_rgb, rows[17]);
    ui_rgb = Daltonise(ui_rgb, rows[17]);
  }
  float g = r2.x;
  float3 ug = Pow(ui_rgb, g);
  float3 sg = Pow(sc_rgb, g);

  Targets o;
  o.sdr = float4(Pow(sg + (ug - sg) * ui.a, r2.z), Pow(sc.a + (ui.a - sc.a) * ui.a, r2.z));

  float3 base = sg * (1.0f + (0.33f - 1.0f) * saturate(2.0f * ui.a));
  float y_exp = sc.a;
  float fx = float(ix), fy = float(iy);
  bool in_rectangle = r1.z > 0.0f && fx >= r3.x && fx < r3.x + r3.z && fy >= r3.y && fy < r3.y + r3.w;
  uint curve_type = ToUint(r7.w);
  if (in_rectangle) {
    float3 vv = rectangle_layer.SampleLevel(point_sampler, float2((fx - r3.x) / r3.z, (fy - r3.y) / r3.w), 0.0f).rgb * r7.y;
    y_exp = abs(Luma709(vv));
    Curve cv = ReadCurve(13);
    if (curve_type == 0) {
      base = base + (Pow(Hable(vv, cv) * r1.z, g) - base) * r1.z;
    } else if (curve_type == 1) {
      base = base + (Pow(Agx(vv, cv) * r1.z, g) - base) * r1.z;
    }
  }
  float3 graded = Grade(base);
  float3 ui_graded = Grade(ug);

  // SDR to HDR: brighten what the exposure put above `start`, reaching the peak at `end`.
  float start = r2.w, end = r7.z, paper = r0.x, peak = r0.w;
  float white = 1.0f;
  Curve wc = ReadCurve(9);
  if (curve_type == 0) {
    white = HableWhite(end, wc.abc, wc.def);
  } else if (curve_type == 1) {
    white = AgxGreyValue(end, wc);
  }
  float3 result = graded;
  if (r7.x > 0.0f && y_exp > start) {
    float t = saturate((y_exp - start) / (end - start));
    float zn = Pow(r8.z, r8.x);
    float k = (r8.w - zn) / ((1.0f - zn) * r8.w);
    float tn = Pow(t, r8.x);
    float gain = 1.0f + (tn / ((1.0f - k) + tn * k)) * (peak / (white * paper) - 1.0f);
    result = graded * gain;
  }
  float alpha = 1.0f;
  if (!in_rectangle) {
    result = result + (ui_graded - result) * ui.a;
    alpha = (ui.a - 1.0f) * ui.a + 1.0f;
  }
  float3 y = min(result * paper, peak) * 0.0001f;
  float3 ym = Pow(y, 0.15930176f);
  o.hdr = float4(saturate(Pow((0.8359375f + 18.8515625f * ym) / (1.0f + 18.6875f * ym), 78.84375f)), alpha);
  return o;
}
