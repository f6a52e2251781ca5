// SPDX-License-Identifier: MIT
#pragma once
// Pictures that set a run against the game: the difference in stops per pixel, and where the
// colours lie against the BT.709, P3 and BT.2020 gamuts.
#include <array>

#include "demo/analysis.h"
#include "demo/image.h"

namespace brelmo::demo {

// log2 of the run's luminance over the game's, per pixel, both floored at `floor_nits` (so that
// black against black is 0 stops).
inline constexpr double STOPS_FLOOR_NITS = 0.001;
double StopsBetween(double run_nits, double game_nits);

// The difference in half-stop bands from -3 (blue, darker than the game) through grey (within a
// quarter stop) to +3 (red, brighter), clipped at the ends, with its legend below.
Rgba8Image StopsDifferenceWithLegend(const NitsImage& run, const NitsImage& game);

// CIE 1976 u'v' of a BT.2020 linear colour; {0, 0} for black.
std::array<double, 2> Bt2020ToUv(const float* rgb);
// Whether a BT.2020 colour lies outside BT.709: a BT.709 component below -0.1 % of its largest.
bool OutsideBt709(const float* rgb);

// Pixels above CHROMA_FLOOR_NITS counted, and the share of them outside BT.709.
inline constexpr double CHROMA_FLOOR_NITS = 0.01;
struct GamutShare {
  double counted = 0;      // share of all pixels that are bright enough to have a colour
  double outside_709 = 0;  // share of all pixels that are outside BT.709
};
GamutShare MeasureGamut(const NitsImage& image);

// The u'v' diagram with the three gamut triangles, D65, and a dot for each u'v' cell that holds
// a pixel above CHROMA_FLOOR_NITS (darker where more pixels fall).
Rgba8Image ChromaticityPlot(const NitsImage& image, const std::string& title);

}  // namespace brelmo::demo
