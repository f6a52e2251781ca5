// SPDX-License-Identifier: MIT
#ifndef BRELMO_PROBE_HLSLI
#define BRELMO_PROBE_HLSLI
#include "common.hlsli"

// What the probe strip says about the game's current tone curve. Probe i is the curve's output
// for the exposed grey 2^(i - 5); levels are in that exposed scale, comparable with alpha.
struct CurveProbe {
  float running_max[PROBE_COUNT];  // BT.2020 luminance, never decreasing
  float peak;
  float floored_peak;
  float game_hdr_plus_white;
};

// Linear colour of probe i, as every pixel reads it.
float3 ProbeColour(Texture2D<float4> strip, uint i) {
  return Pow(max(strip.Load(int3(i, 0, 0)).rgb, 0.000001f), 2.2f);
}

// Every pixel needs the whole strip, and decoding it is the program's largest cost: the pixels
// of a quad each decode every fourth probe.
CurveProbe AnalyseProbeStrip(Texture2D<float4> strip, float4 position) {
  static const uint PER_LANE = (PROBE_COUNT + QUAD_LANES - 1) / QUAD_LANES;
  uint lane = QuadLane(position);
  float3 decoded[PER_LANE];
  for (uint k = 0; k < PER_LANE; ++k) {
    decoded[k] = ProbeColour(strip, min(k * QUAD_LANES + lane, PROBE_COUNT - 1));
  }
  CurveProbe probe;
  float m = 0.0f;
  float channel_max = 0.0f;
  for (uint i = 0; i < PROBE_COUNT; ++i) {
    float3 lin = QuadReadLaneAt(decoded[i / QUAD_LANES], i % QUAD_LANES);
    float y = Dot(BT2020_LUMINANCE, lin);
    m = i == 0 ? y : max(m, y);
    probe.running_max[i] = m;
    channel_max = i == 0 ? max(max(lin.r, lin.g), lin.b) : max(channel_max, max(max(lin.r, lin.g), lin.b));
  }
  probe.peak = m;
  probe.floored_peak = max(m, 0.85f);
  probe.game_hdr_plus_white = max(0.8f * channel_max + 0.2f * min(channel_max, 1.0f), 0.85f);
  return probe;
}

// Exponent of the exposed input at which the running maximum reaches `target`, interpolated in
// stops between the two probes around it; -5 when the first probe is already there, 9 when none is.
float CrossingExponent(CurveProbe probe, float target) {
  if (probe.running_max[0] >= target) return -5.0f;
  for (uint i = 1; i < PROBE_COUNT; ++i) {
    float below = probe.running_max[i - 1];
    float above = probe.running_max[i];
    if (below < target && target <= above) {
      return (float(i) - 6.0f) + (target - below) / max(above - below, 0.000001f);
    }
  }
  return 9.0f;
}

float CrossingLevel(CurveProbe probe, float target) { return exp2(CrossingExponent(probe, target)); }

// The levels the options are placed by, one crossing per lane of a quad.
struct CurveLevels {
  float top;        // where the running maximum reaches 99 % of the peak
  float sdr_white;  // where it reaches 1
  float start;      // where it reaches the start given
};

CurveLevels QuadCurveLevels(CurveProbe probe, float start, uint lane) {
  float level = CrossingLevel(probe, lane == 0 ? 0.99f * probe.peak : (lane == 1 ? 1.0f : start));
  CurveLevels levels;
  levels.top = QuadReadLaneAt(level, 0);
  levels.sdr_white = QuadReadLaneAt(level, 1);
  levels.start = QuadReadLaneAt(level, 2);
  return levels;
}

#endif
