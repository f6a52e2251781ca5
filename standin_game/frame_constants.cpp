// SPDX-License-Identifier: MIT
#include "standin_game/frame_constants.h"

namespace brelmo::standin_game {

namespace {

constexpr float PAPER_WHITE_NITS = 203.0f;
constexpr float PEAK_NITS = 1000.0f;
constexpr float HABLE_TYPE = 0.0f;
constexpr float AGX_TYPE = 1.0f;

// Uncharted 2's filmic constants.
constexpr float HABLE_ABC[3] = {0.15f, 0.50f, 0.10f};
constexpr float HABLE_DEF[3] = {0.20f, 0.02f, 0.30f};

struct AgxGrade {
  float slope[3], saturation, power[3];
  float s, q, c, x0, p;  // sigmoid slope, toe power, toe lift, pivot, shoulder power
};
// The pivot sits at mid grey: 10 of the 16.5 encoded stops. The toe lifts are a washed-out
// game's: black leaves the tone map at about 0.2 of its range, and the output pass, which takes
// the picture as gamma 2.2, shows it at about 0.2 nits.
constexpr float AGX_PIVOT = 10.0f / 16.5f;
constexpr AgxGrade AGX_BASE{{1.0f, 1.0f, 1.0f}, 1.05f, {1.0f, 1.0f, 1.0f}, 2.4f, 1.5f, 0.55f, AGX_PIVOT, 1.5f};
constexpr AgxGrade AGX_PUNCHY{{1.05f, 1.0f, 0.95f}, 1.2f, {1.1f, 1.1f, 1.1f}, 2.6f, 1.6f, 0.5f, AGX_PIVOT, 1.4f};

void OutputCommon(Rows& o, const Scene& scene) {
  o.Set(0, PAPER_WHITE_NITS, 0.0f, 0.6f, PEAK_NITS);  // paper white, grading amount, peak
  o.Set(1, 0.0f, 0.0f, 0.8f, 0.0f);                   // interface offset, rectangle layer at 80 %
  const Box& r = scene.rectangle_box;
  o.Set(3, static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right - r.left),
        static_cast<float>(r.bottom - r.top));
  // A slightly warm grade.
  o.Set(4, 1.04f, -0.02f, -0.02f, 0.0f);
  o.Set(5, -0.01f, 1.02f, -0.01f, 0.0f);
  o.Set(6, -0.02f, -0.03f, 1.05f, 0.0f);
  o.Set(8, 1.6f, 0.0f, 0.5f, 0.85f);  // expansion exponent and shape
  o.Set(17, 1.0f, 0.0f, 0.0f, 0.0f);  // accessibility filter: deuteranopia, off
}

void Overlay(Rows& o) {
  o.Set(2, 1.0f, 0.92f, 0.8f, 0.9f);  // tint, attenuation strength
  o.Set(3, 0.6f, 0.0f, 0.0f, 0.0f);   // attenuation amount
}

// One AgX parameter set at the given rows, in the tone map's packing.
void ToneMapAgx(Rows& t, std::size_t sel, std::size_t expo, std::size_t abc, std::size_t def, std::size_t sig,
                const AgxGrade& g) {
  t.Set(sel, AGX_TYPE, 0.03f, 8.0f, 0.0f);
  t.Set(expo, MID_GREY, 1.0f, 1.0f, g.p);
  t.Set(abc, g.slope[0], g.slope[1], g.slope[2], g.saturation);
  t.Set(def, g.power[0], g.power[1], g.power[2], MID_GREY);
  t.Set(sig, g.s, g.q, g.c, g.x0);
}

// One AgX parameter set in the output pass's packing (four rows from `first`).
void OutputAgx(Rows& o, std::size_t first, const AgxGrade& g) {
  o.Set(first, g.slope[0], g.slope[1], g.slope[2], g.saturation);
  o.Set(first + 1, g.power[0], g.power[1], g.power[2], MID_GREY);
  o.Set(first + 2, g.s, g.q, g.c, g.x0);
  o.Set(first + 3, g.p, 0.0f, 0.0f, 0.0f);
}

}  // namespace

FrameConstants HableFrame(const Scene& scene) {
  FrameConstants f;
  f.tone_map = ToneMapPass::ONE_CURVE;
  Rows& t = f.tone_map_rows;
  t.Set(4, HABLE_TYPE, 0.03f, 8.0f, 0.0f);
  t.Set(16, 2.0f * MID_GREY, 1.0f, 1.0f, 0.0f);  // exposure key: twice mid grey, scale 1
  t.Set(7, HABLE_ABC[0], HABLE_ABC[1], HABLE_ABC[2], 0.0f);
  t.Set(8, HABLE_DEF[0], HABLE_DEF[1], HABLE_DEF[2], 0.0f);
  Overlay(f.overlay_rows);
  Rows& o = f.output_rows;
  OutputCommon(o, scene);
  o.Set(2, 2.2f, 0.0f, 0.45454547f, 0.8f);  // decode, encode exponents; expansion start
  o.Set(7, 1.0f, 1.0f, 32.0f, HABLE_TYPE);  // expansion on, rectangle brightness, end, curve type
  o.Set(9, HABLE_ABC[0], HABLE_ABC[1], HABLE_ABC[2], 0.0f);
  o.Set(10, HABLE_DEF[0], HABLE_DEF[1], HABLE_DEF[2], 0.0f);
  o.Set(13, HABLE_ABC[0], HABLE_ABC[1], HABLE_ABC[2], 0.0f);
  o.Set(14, HABLE_DEF[0], HABLE_DEF[1], HABLE_DEF[2], 0.0f);
  f.sigmoid_switch() = 0.0f;
  return f;
}

FrameConstants AgxFrame(const Scene& scene) {
  FrameConstants f;
  f.tone_map = ToneMapPass::TWO_CURVES;
  Rows& t = f.tone_map_rows;
  ToneMapAgx(t, 4, 16, 7, 8, 19, AGX_BASE);
  ToneMapAgx(t, 9, 17, 11, 12, 20, AGX_PUNCHY);
  t.Set(13, 0.3f, 0.0f, 0.0f, 0.0f);  // blend weight of the second grade
  Overlay(f.overlay_rows);
  Rows& o = f.output_rows;
  OutputCommon(o, scene);
  o.Set(2, 2.2f, 0.0f, 0.45454547f, 0.5f);
  o.Set(7, 1.0f, 1.0f, 16.0f, AGX_TYPE);
  OutputAgx(o, 9, AGX_BASE);
  OutputAgx(o, 13, AGX_BASE);
  f.sigmoid_switch() = 1.0f;
  return f;
}

FrameConstants AgxFrameWithColourFilter(const Scene& scene) {
  FrameConstants f = AgxFrame(scene);
  f.output_rows.Set(17, 1.0f, 0.0f, 0.0f, 1.0f);  // deuteranopia, full strength
  return f;
}

}  // namespace brelmo::standin_game
