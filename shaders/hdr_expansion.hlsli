// SPDX-License-Identifier: MIT
#ifndef BRELMO_HDR_EXPANSION_HLSLI
#define BRELMO_HDR_EXPANSION_HLSLI
#include "probe.hlsli"

// The game's SDR-to-HDR expansion: pixels whose exposed luminance lies above `start` brighten
// towards the peak, reached at `end`.
struct Expansion {
  float enabled;  // > 0 expands
  float start;
  float end;
  float paper;    // nits of SDR white
  float white;
  float peak_nits;
  float n;        // exponent
  float z8;       // shape constants
  float w8;
};

float3 ExpandGame(float3 graded, float y_exp, Expansion ex) {
  if (!(ex.enabled > 0.0f && y_exp > ex.start)) return graded;
  float t = saturate((y_exp - ex.start) / (ex.end - ex.start));
  float zn = Pow(ex.z8, ex.n);
  float k = (ex.w8 - zn) / ((1.0f - zn) * ex.w8);
  float tn = Pow(t, ex.n);
  float gain = 1.0f + (tn / ((1.0f - k) + tn * k)) * (ex.peak_nits / (ex.white * ex.paper) - 1.0f);
  return graded * gain;
}

// "Game HDR +": the game's expansion placed by the measured curve, at two thirds of paper white;
// the levels' start is at the block's start (inject.hlsli) clamped to 0.3 to 1, `reach` the block's.
void ApplyGameHdrPlus(inout Expansion ex, CurveProbe probe, CurveLevels levels, float reach) {
  ex.paper = ex.paper * TWO_THIRDS;
  ex.start = levels.start;
  ex.end = max(levels.top, levels.sdr_white * max(reach, 1.0f));
  ex.white = probe.game_hdr_plus_white;
}

// Shared by both reverse tone mappers, computed once for either: e grows from 0 to 1 over the top
// of the SDR range and ratio moves the graded luminance back toward the picture's own as it does.
struct ReverseToneMapTerms {
  float e;
  float ratio;
  float paper_two_thirds;
};

ReverseToneMapTerms ReverseToneMapBase(float3 graded, float y_lin, CurveProbe probe, float paper) {
  ReverseToneMapTerms r;
  r.paper_two_thirds = paper * TWO_THIRDS;
  float t = saturate((y_lin - 0.7f) / (probe.floored_peak - 0.7f));
  r.e = Pow(max(t, 0.000001f), 1.5f);
  r.ratio = 1.0f + (max(y_lin, 0.0001f) / max(Dot(BT2020_LUMINANCE, graded), 0.0001f) - 1.0f) * t;
  return r;
}

// "Reverse Tone Mapper A": the top of the SDR picture reaches the peak.
float3 ReverseToneMapA(float3 graded, ReverseToneMapTerms r, CurveProbe probe, float peak_nits) {
  float gain = Pow(max(peak_nits / (r.paper_two_thirds * probe.floored_peak), 1.0f), r.e) * r.ratio * TWO_THIRDS;
  return graded * gain;
}

// "Reverse Tone Mapper B": the SDR top reaches 70 % of the peak; the last 1 / 0.7 goes to scene
// detail up to three stops above the curve's top.
float3 ReverseToneMapB(float3 graded, ReverseToneMapTerms r, float y_exp, CurveProbe probe, float top_level,
                       float peak_nits) {
  float above = saturate(log2(max(y_exp, 0.000001f) / top_level) * ONE_THIRD);
  float stops = log2(max(0.7f * peak_nits / (r.paper_two_thirds * probe.floored_peak), 1.0f)) * r.e +
                above * 0.51457316f;
  return graded * (exp2(stops) * r.ratio * TWO_THIRDS);
}

#endif
