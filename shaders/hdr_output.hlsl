// SPDX-License-Identifier: MIT
// The HDR output pass, in place of the game's final composition: the tone-mapped picture, the
// user interface and the rectangle layer, graded and expanded to HDR by the option the block
// names, written PQ-encoded BT.2020 (and an SDR copy without the rectangle layer).
#define BRELMO_SIGMOID_ONE_HALF
#include "tone_curve.hlsli"
#include "probe.hlsli"
#include "hdr_expansion.hlsli"
#include "custom_pixel_consts.hlsli"
#include "shared_pixel_consts.hlsli"
#include "inject.hlsli"

Texture2D<float4> picture : register(t0);         // tone-mapped, probe strip in row 0, alpha = exposed luminance
Texture2D<float4> user_interface : register(t1);
Texture2D<float4> rectangle_layer : register(t2);
SamplerState linear_sampler : register(s1);

struct Targets {
  float4 hdr : SV_Target0;  // PQ-encoded BT.2020
  float4 sdr : SV_Target1;  // picture and user interface, without the rectangle layer
};

static const float3x3 BT709_TO_BT2020 = float3x3(
    0.627404f, 0.329282f, 0.0433136f,
    0.069097f, 0.91954f, 0.0113612f,
    0.0163916f, 0.0880132f, 0.895595f);
static const float3x3 RGB_TO_LMS = float3x3(
    17.8824f, 43.5161f, 4.11935f,
    3.45565f, 27.1554f, 3.86714f,
    0.0299566f, 0.184309f, 1.46709f);

static const uint CURVE_HABLE = 0;
static const uint CURVE_AGX = 1;

// Where this pass's values sit in CustomPixelConsts.
static const uint OUTPUT_ROW = 0;          // paper white nits, -, grading amount, peak nits
static const uint PLACEMENT_ROW = 1;       // interface offset x, y, rectangle layer amount
static const uint GAMMA_ROW = 2;           // decoding exponent, -, second-target exponent, expansion start
static const uint RECTANGLE_ROW = 3;       // rectangle x, y, width, height in interface texels
static const uint GRADING_ROW = 4;         // 4 to 6: the grading matrix, a row each
static const uint EXPANSION_ROW = 7;       // expansion on, layer brightness, expansion end, curve type
static const uint SHAPE_ROW = 8;           // expansion exponent, -, shape constants z and w
static const uint GAME_CURVE_ROW = 9;      // 9 to 11: the curve of the game's white reference
static const uint GAME_SHOULDER_ROW = 12;  // its shoulder power
static const uint LAYER_CURVE_ROW = 13;    // 13 to 15: the rectangle layer's curve
static const uint LAYER_SHOULDER_ROW = 16; // its shoulder power
static const uint FILTER_ROW = 17;         // accessibility filter: type, gain, offset, strength

// Daltonisation: simulate the deficiency in LMS, move the lost contrast into the other channels.
float3 AccessibilityFilter(float3 colour, float4 filter) {
  float w = filter.w;
  float3 c = (colour - 0.5f) * (1.0f + 0.112f * w) + (0.5f - 0.075f * w);
  float3 lms = MulRows(RGB_TO_LMS, c);
  float l = lms.x, m = lms.y, s = lms.z;
  uint type = ToUint(filter.x);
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
  float base = filter.z + 0.5f + 0.08f * w;
  float gain = 1.0f + filter.y;
  float3 corrected = saturate(float3(c.r, g2, b2));
  return (c * (1.0f - w) - 0.5f + corrected * w) * gain + base;
}

// Display values below 0 (the filter's offsets can produce them) decode as black; the bare power
// would give NaN, which the peak clip further down would turn into full brightness.
float3 Decode(float3 v, float g) { return Pow(max(v, 0.0f), g); }

float3 Grade(float3 colour, float amount) {
  float3 c2020 = MulRows(BT709_TO_BT2020, colour);
  float3x3 grading = float3x3(custom_rows[GRADING_ROW].xyz, custom_rows[GRADING_ROW + 1].xyz,
                              custom_rows[GRADING_ROW + 2].xyz);
  return c2020 + (saturate(MulRows(grading, c2020)) - c2020) * amount;
}

CurveParams ReadCurve(uint first_row, float4 shoulder) {
  CurveParams cp;
  cp.abc_or_slope = custom_rows[first_row].xyz;
  cp.saturation = custom_rows[first_row].w;
  cp.def_or_power = custom_rows[first_row + 1].xyz;
  cp.mid_grey = custom_rows[first_row + 1].w;
  cp.s = custom_rows[first_row + 2].x;
  cp.q = custom_rows[first_row + 2].y;
  cp.c = custom_rows[first_row + 2].z;
  cp.x0 = custom_rows[first_row + 2].w;
  cp.p = shoulder.x;
  cp.output_scale = 0.76f;
  cp.sigmoid_switch = SigmoidSwitch();
  return cp;
}

// The game's white reference at the expansion end; 1 for a curve type that has none.
float GameWhite(uint type, float end, CurveParams cp, SigmoidScales scales, uint lane) {
  if (type == CURVE_HABLE) return HableWhiteRatio(end, cp.abc_or_slope, cp.def_or_power);
  if (type == CURVE_AGX) return AgxGreyQuad(end, cp, scales, lane);
  return 1.0f;
}

float3 EncodePq(float3 result, float paper, float peak_nits) {
  float3 y = min(result * paper, peak_nits) * 0.0001f;
  float3 ym = Pow(y, 0.15930176f);
  return saturate(Pow((0.8359375f + 18.8515625f * ym) / (1.0f + 18.6875f * ym), 78.84375f));
}

Targets ps_main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
  float4 output = custom_rows[OUTPUT_ROW], placement = custom_rows[PLACEMENT_ROW], gamma = custom_rows[GAMMA_ROW];
  float4 rect = custom_rows[RECTANGLE_ROW], expansion = custom_rows[EXPANSION_ROW], shape = custom_rows[SHAPE_ROW];
  float4 filter_row = custom_rows[FILTER_ROW];
  float option = OptionMode();

  int ix = int(position.x - placement.x);
  int iy = int(position.y - placement.y);
  float4 ui = user_interface.Load(int3(ix, iy, 0));

  float4 sc = picture.SampleLevel(linear_sampler, uv, 0.0f);
  uint width, height;
  picture.GetDimensions(width, height);
  uint px = ToUint(uv.x * float(width));
  uint py = ToUint(uv.y * float(height));
  if (px < PROBE_COUNT && py == 0) sc = picture.Load(int3(px, 1, 0));  // hide the strip

  CurveProbe probe = AnalyseProbeStrip(picture, position);
  uint lane = QuadLane(position);
  CurveLevels levels = QuadCurveLevels(probe, clamp(GameHdrPlusStart(), 0.3f, 1.0f), lane);
  CurveParams game_curve = ReadCurve(GAME_CURVE_ROW, custom_rows[GAME_SHOULDER_ROW]);
  CurveParams layer_curve = ReadCurve(LAYER_CURVE_ROW, custom_rows[LAYER_SHOULDER_ROW]);
  SigmoidScales game_scales, layer_scales;
  QuadSigmoidScales(game_curve, layer_curve, lane, game_scales, layer_scales);
  float y_lin = Dot(BT2020_LUMINANCE, Pow(max(sc.rgb, 0.000001f), 2.2f));

  float3 sc_rgb = sc.rgb;
  float3 ui_rgb = ui.rgb;
  if (filter_row.w > 0.0f) {
    sc_rgb = AccessibilityFilter(sc_rgb, filter_row);
    ui_rgb = AccessibilityFilter(ui_rgb, filter_row);
  }

  float g = gamma.x;
  float3 ug = Decode(ui_rgb, g);
  float3 sg = Decode(sc_rgb, g);

  Targets out_targets;
  out_targets.sdr = float4(Pow(sg + (ug - sg) * ui.a, gamma.z), Pow(sc.a + (ui.a - sc.a) * ui.a, gamma.z));

  float3 base = sg * (1.0f + (0.33f - 1.0f) * saturate(2.0f * ui.a));
  float y_exp = sc.a;
  float fx = float(ix), fy = float(iy);
  bool shows_rectangle = placement.z > 0.0f && fx >= rect.x && fx < rect.x + rect.z && fy >= rect.y && fy < rect.y + rect.w;
  if (shows_rectangle) {
    float2 at = float2((fx - rect.x) / rect.z, (fy - rect.y) / rect.w);
    float3 vv = rectangle_layer.SampleLevel(linear_sampler, at, 0.0f).rgb * expansion.y;
    y_exp = abs(Dot(REC709_LUMINANCE, vv));
    uint type = ToUint(expansion.w);
    if (type == CURVE_HABLE || type == CURVE_AGX) {
      float3 vt = type == CURVE_HABLE ? Hable(vv, layer_curve) : Agx(vv, layer_curve, layer_scales);
      base = base + (Pow(vt * placement.z, g) - base) * placement.z;
      // The reverse tone mappers read the luminance of what the pixel shows: the layer's, blended
      // over the picture's by the amount as its colour is, so a covered picture no longer drives
      // their gain. A weighted sum: at an amount of 1 the picture's luminance drops out exactly.
      float layer_lin = Dot(BT2020_LUMINANCE, Pow(max(vt * placement.z, 0.000001f), 2.2f));
      y_lin = y_lin * (1.0f - placement.z) + layer_lin * placement.z;
    }
  }

  float3 graded = Grade(base, output.z);
  float3 ui_graded = Grade(ug, output.z);

  Expansion ex;
  ex.enabled = expansion.x;
  ex.start = gamma.w;
  ex.end = expansion.z;
  ex.paper = output.x;
  ex.peak_nits = output.w;
  ex.n = shape.x;
  ex.z8 = shape.z;
  ex.w8 = shape.w;
  if (option == OPTION_GAME_HDR_PLUS) {
    ApplyGameHdrPlus(ex, probe, levels, GameHdrPlusReach());
  } else {
    ex.white = GameWhite(ToUint(expansion.w), ex.end, game_curve, game_scales, lane);
  }
  float3 result = ExpandGame(graded, y_exp, ex);
  if (option == OPTION_REVERSE_TONE_MAPPER_B || option == OPTION_REVERSE_TONE_MAPPER_A) {
    ReverseToneMapTerms r = ReverseToneMapBase(graded, y_lin, probe, ex.paper);
    if (option == OPTION_REVERSE_TONE_MAPPER_B) {
      result = ReverseToneMapB(graded, r, y_exp, probe, levels.top, ex.peak_nits);
    } else {
      result = ReverseToneMapA(graded, r, probe, ex.peak_nits);
    }
  }

  float alpha = 1.0f;
  if (!shows_rectangle) {
    result = result + (ui_graded - result) * ui.a;
    alpha = (ui.a - 1.0f) * ui.a + 1.0f;
  }
  out_targets.hdr = float4(EncodePq(result, ex.paper, ex.peak_nits), alpha);
  return out_targets;
}
