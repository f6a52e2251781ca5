// SPDX-License-Identifier: MIT
#include "demo/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "demo/plot.h"

namespace brelmo::demo {

// Compares a run's picture with the game's in stops, and measures and plots how far colours reach
// beyond BT.709. For the difference map, each pixel's luminance pair goes through StopsBetween,
// StopsBand and StopsColour. MeasureGamut and ChromaticityPlot skip pixels at or below the same
// chroma floor, so they judge the same set. StopsBetween raises both sides to its own floor, which
// keeps black from dividing by zero; double the game's luminance, with both above the floor, is +1
// stop.
double StopsBetween(double run_nits, double game_nits) {
  return std::log2(std::max(run_nits, STOPS_FLOOR_NITS) / std::max(game_nits, STOPS_FLOOR_NITS));
}

namespace {
// Bands of half a stop centred on 0: index 0 is -3 and less, 6 is within a quarter stop, 12 is +3
// and more.
constexpr int STOP_BANDS = 13;
std::array<std::uint8_t, 3> StopsColour(int band) {
  static const std::array<std::uint8_t, 3> COLOURS[STOP_BANDS] = {
      {8, 29, 88},     {37, 52, 148},  {34, 94, 168},  {29, 145, 192}, {65, 182, 196}, {161, 218, 220}, {225, 225, 225},
      {253, 212, 158}, {253, 174, 97}, {244, 109, 67}, {215, 48, 39},  {165, 0, 38},   {103, 0, 31},
  };
  return COLOURS[std::clamp(band, 0, STOP_BANDS - 1)];
}
// Doubling turns half stops into whole numbers, and 6 moves equality to the middle: +0.8 stops
// becomes 1.6, rounds to 2 and lands in band 8, labelled +1. An exact +0.25 rounds away from zero,
// into band 7.
int StopsBand(double stops) { return std::clamp(static_cast<int>(std::lround(stops * 2.0)) + 6, 0, STOP_BANDS - 1); }
}  // namespace

Rgba8Image StopsDifferenceWithLegend(const NitsImage& run, const NitsImage& game) {
  constexpr int LEGEND = 46;
  Rgba8Image out;
  out.Resize(run.width, run.height + LEGEND);
  FillRect(out, 0, run.height, out.width, out.height, 250, 250, 250);
  // Only the area both pictures share is compared, and each is indexed by its own width, so their
  // sizes may differ.
  for (int y = 0; y < run.height && y < game.height; ++y) {
    for (int x = 0; x < run.width && x < game.width; ++x) {
      const float* r = &run.rgb[PixelIndex(x, y, run.width) * 3];
      const float* g = &game.rgb[PixelIndex(x, y, game.width) * 3];
      const auto c =
          StopsColour(StopsBand(StopsBetween(Luminance2020(r[0], r[1], r[2]), Luminance2020(g[0], g[1], g[2]))));
      out.Set(x, y, c[0], c[1], c[2]);
    }
  }
  DrawText(out, 4, run.height + 3, "this run over the game, stops (log2 of the luminance ratio), half-stop bands", 30,
           30, 30);
  const int cell = out.width / STOP_BANDS;
  for (int i = 0; i < STOP_BANDS; ++i) {
    const auto c = StopsColour(i);
    Swatch(out, i * cell + 2, run.height + 14, (i + 1) * cell - 2, run.height + 30, c[0], c[1], c[2]);
    char label[16];
    const double stops = (i - 6) * 0.5;
    // The two end labels hold no conversion, so snprintf ignores the number passed with them.
    // "%+g" would print the middle one as "+0", hence the plain "0" below.
    std::snprintf(label, sizeof(label), i == 0 ? "<=-3" : i == STOP_BANDS - 1 ? ">=+3" : "%+g", stops);
    DrawText(out, i * cell + 4, run.height + 33, i == 6 ? std::string("0") : std::string(label), 30, 30, 30);
  }
  return out;
}

std::array<double, 2> Bt2020ToUv(const float* p) {
  // Negative components are cut to 0 before the conversion to XYZ.
  const double r = std::max(0.f, p[0]), g = std::max(0.f, p[1]), b = std::max(0.f, p[2]);
  const double X = 0.636958 * r + 0.144617 * g + 0.168881 * b;
  const double Y = 0.262700 * r + 0.677998 * g + 0.059302 * b;
  const double Z = 0.000000 * r + 0.028073 * g + 1.060985 * b;
  const double d = X + 15 * Y + 3 * Z;
  // Black has no chromaticity, so it gets a fixed point instead of a division by zero. Equal r, g
  // and b give about 0.1978, 0.4683, the D65 point.
  if (!(d > 0)) return {0, 0};
  return {4 * X / d, 9 * Y / d};
}

bool OutsideBt709(const float* p) {
  // The same coefficients as Bt2020ToBt709 in analysis.cpp; a change there must be made here too.
  const double r = 1.6605 * p[0] - 0.5876 * p[1] - 0.0728 * p[2];
  const double g = -0.1246 * p[0] + 1.1329 * p[1] - 0.0083 * p[2];
  const double b = -0.0182 * p[0] - 0.1006 * p[1] + 1.1187 * p[2];
  const double top = std::max({r, g, b});
  // The tolerance scales with the brightest channel: at 1000 nits a channel may fall to -1 before
  // the pixel counts as outside. This absorbs the rounding in the coefficients.
  return top > 0 && std::min({r, g, b}) < -0.001 * top;
}

GamutShare MeasureGamut(const NitsImage& image) {
  GamutShare share;
  const std::size_t n = PixelCount(image.width, image.height);
  if (n == 0) return share;
  std::size_t counted = 0, outside = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = &image.rgb[i * 3];
    if (Luminance2020(p[0], p[1], p[2]) <= CHROMA_FLOOR_NITS) continue;
    ++counted;
    outside += OutsideBt709(p);
  }
  // Both shares are of all pixels, not just the counted ones: with 1000 pixels, 400 counted and
  // 100 outside, they are 0.4 and 0.1.
  share.counted = static_cast<double>(counted) / static_cast<double>(n);
  share.outside_709 = static_cast<double>(outside) / static_cast<double>(n);
  return share;
}

namespace {
struct Gamut {
  const char* name;
  // Corners in the order red, green, blue, as CIE 1931 x and y.
  double xy[3][2];
  std::uint8_t r, g, b;
};
constexpr Gamut GAMUTS[] = {
    {"BT.709 / sRGB", {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}}, 40, 90, 200},
    {"Display P3", {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}, 30, 150, 60},
    {"BT.2020", {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}, 200, 60, 20},
};
std::string Format1(double v) {
  char text[16];
  std::snprintf(text, sizeof(text), "%.1f", v);
  return text;
}
std::pair<double, double> XyToUv(double x, double y) {
  // The u'v' divisor X + 15Y + 3Z with z = 1 - x - y put in, which leaves -2x + 12y + 3.
  const double d = -2 * x + 12 * y + 3;
  return {4 * x / d, 9 * y / d};
}
}  // namespace

Rgba8Image ChromaticityPlot(const NitsImage& image, const std::string& title) {
  constexpr double CELL = 0.004;
  std::map<std::pair<int, int>, int> cells;
  for (std::size_t i = 0, n = PixelCount(image.width, image.height); i < n; ++i) {
    const float* p = &image.rgb[i * 3];
    if (Luminance2020(p[0], p[1], p[2]) <= CHROMA_FLOOR_NITS) continue;
    const auto uv = Bt2020ToUv(p);
    // Bt2020ToUv gives no negatives, so the cast rounds down: u' 0.1978 falls in cell 49, which is
    // later drawn at its centre, 0.198.
    ++cells[{static_cast<int>(uv[0] / CELL), static_cast<int>(uv[1] / CELL)}];
  }
  std::vector<Series> series;
  // Dots in three shades by how many pixels share the cell.
  const std::uint8_t SHADES[3] = {170, 100, 20};
  // One series for each shade, since a series has a single colour; they are added from light to
  // dark.
  for (int shade = 0; shade < 3; ++shade) {
    Series dots{"", {}, {}, SHADES[shade], SHADES[shade], SHADES[shade], true};
    dots.marker = 1;
    for (const auto& [cell, count] : cells) {
      // 1 to 9 pixels give the lightest shade, 10 to 99 the middle one, 100 or more the darkest.
      const int level = count >= 100 ? 2 : count >= 10 ? 1 : 0;
      if (level != shade) continue;
      dots.x.push_back((cell.first + 0.5) * CELL);
      dots.y.push_back((cell.second + 0.5) * CELL);
    }
    series.push_back(dots);
  }
  for (const Gamut& g : GAMUTS) {
    Series edge{g.name, {}, {}, g.r, g.g, g.b, false};
    // The fourth step wraps round to the first corner, which closes the triangle.
    for (int i = 0; i <= 3; ++i) {
      const auto [u, v] = XyToUv(g.xy[i % 3][0], g.xy[i % 3][1]);
      edge.x.push_back(u);
      edge.y.push_back(v);
    }
    series.push_back(edge);
  }
  const auto [wu, wv] = XyToUv(0.3127, 0.3290);
  Series white{"D65", {wu}, {wv}, 0, 0, 0, true};
  white.marker = 2;
  series.push_back(white);
  // Holds no points: the dot series above have empty names, so this one carries their description.
  Series pixels{"pixels above 0.01 nits (darker: 10 or 100 a cell)", {}, {}, 20, 20, 20, true};
  pixels.marker = 1;
  series.push_back(pixels);
  Axis u{0, 0.65, false, "u' (CIE 1976)", {}};
  Axis v{0, 0.62, false, title + ": v'", {}};
  // Adding 0.1 repeatedly drifts a little; Format1 rounds to one decimal, so the labels still read
  // cleanly.
  for (double t = 0; t <= 0.65; t += 0.1) u.ticks.push_back({t, Format1(t)});
  for (double t = 0; t <= 0.62; t += 0.1) v.ticks.push_back({t, Format1(t)});
  return Plot(series, u, v, 420, 420, true);
}

}  // namespace brelmo::demo
