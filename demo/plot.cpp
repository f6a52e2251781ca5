// SPDX-License-Identifier: MIT
#include "demo/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace brelmo::demo {

namespace {
// Draws line and marker plots straight into an Rgba8Image. PlotLogX turns ranges into two Axis
// values with ticks and hands them to Plot, which paints background, grid and axes before the
// series, so curves lie over the grid. Position gives a value's fraction along its axis, and Plot
// scales that to the pixels inside the fixed margins.
constexpr int LEFT = 64, RIGHT = 24, TOP = 16, BOTTOM = 44;

// Steps with integer error terms, so (0,0) to (4,2) visits (0,0), (1,1), (2,1), (3,2), (4,2). Each
// step also sets the pixel below, which makes flat lines two pixels thick and upright ones one
// wide. The guard ends the walk after 65536 steps.
void Line(Rgba8Image& image, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (int guard = 0; guard < 1 << 16; ++guard) {
    image.Set(x0, y0, r, g, b);
    image.Set(x0, y0 + 1, r, g, b);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// Not clamped. A logarithmic axis needs v and min above zero; from 0.25 to 4, the value 1 gives (0
// + 2) / (2 + 2) = 0.5.
double Position(const Axis& a, double v) {
  if (a.logarithmic) return (std::log2(v) - std::log2(a.min)) / (std::log2(a.max) - std::log2(a.min));
  return (v - a.min) / (a.max - a.min);
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", v);
  return text;
}
}  // namespace

Rgba8Image Plot(const std::vector<Series>& series, const Axis& x_axis, const Axis& y_axis, int width, int height,
                bool key_bottom_right) {
  Rgba8Image image;
  image.Resize(width, height);
  FillRect(image, 0, 0, width, height, 250, 250, 250);
  const int plot_w = width - LEFT - RIGHT, plot_h = height - TOP - BOTTOM;
  auto px = [&](double x) { return LEFT + static_cast<int>(std::lround(Position(x_axis, x) * plot_w)); };
  // Image rows count downwards, so at height 400 the axis minimum lands on row 356 and the maximum
  // on row 16. Values out of range are drawn along the edge; px has no such clamp.
  auto py = [&](double y) {
    return height - BOTTOM -
           static_cast<int>(std::lround(Position(y_axis, std::clamp(y, y_axis.min, y_axis.max)) * plot_h));
  };
  for (const auto& [v, label] : x_axis.ticks) {
    if (v < x_axis.min || v > x_axis.max) continue;
    Line(image, px(v), TOP, px(v), height - BOTTOM, 222, 222, 222);
    Line(image, px(v), height - BOTTOM, px(v), height - BOTTOM + 4, 60, 60, 60);
    DrawText(image, px(v) - TextWidth(label) / 2, height - BOTTOM + 7, label, 40, 40, 40);
  }
  for (const auto& [v, label] : y_axis.ticks) {
    if (v < y_axis.min || v > y_axis.max) continue;
    Line(image, LEFT, py(v), width - RIGHT, py(v), 222, 222, 222);
    Line(image, LEFT - 4, py(v), LEFT, py(v), 60, 60, 60);
    DrawText(image, LEFT - 7 - TextWidth(label), py(v) - 3, label, 40, 40, 40);
  }
  Line(image, LEFT, height - BOTTOM, width - RIGHT, height - BOTTOM, 60, 60, 60);
  Line(image, LEFT, TOP, LEFT, height - BOTTOM, 60, 60, 60);
  DrawText(image, LEFT + (plot_w - TextWidth(x_axis.label)) / 2, height - 16, x_axis.label, 20, 20, 20);
  DrawText(image, 4, 3, y_axis.label, 20, 20, 20);

  // The key sits at the top left, where rising curves and histograms leave room.
  int key_y = TOP + 6, key_x = LEFT + 34;
  if (key_bottom_right) {
    int named = 0, widest = 0;
    for (const Series& s : series) {
      if (s.name.empty()) continue;
      ++named;
      widest = std::max(widest, TextWidth(s.name));
    }
    key_y = height - BOTTOM - 8 - 12 * named;
    key_x = width - RIGHT - widest - 8;
  }
  for (const Series& s : series) {
    const std::size_t n = std::min(s.x.size(), s.y.size());
    // Checked for both ends of a segment, so a bad sample leaves a gap instead of being bridged,
    // and its NaN or infinity stays out of std::lround.
    const auto usable = [&](std::size_t i) {
      return std::isfinite(s.y[i]) && std::isfinite(s.x[i]) && (!x_axis.logarithmic || s.x[i] > 0);
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (!usable(i)) continue;
      const int x = px(s.x[i]);
      const int y = py(s.y[i]);
      if (s.points) {
        FillRect(image, x - s.marker, y - s.marker, x + s.marker + 1, y + s.marker + 1, s.r, s.g, s.b);
      } else if (i > 0 && usable(i - 1) && (!s.dashed || i % 2 == 0)) {
        // Dashes follow the samples: segments ending at an even index are drawn, so 0 to 1 is left
        // out and 1 to 2 appears.
        Line(image, px(s.x[i - 1]), py(s.y[i - 1]), x, y, s.r, s.g, s.b);
      }
    }
    if (!s.name.empty() && key_y + 12 < height - BOTTOM) {
      FillRect(image, key_x - 4, key_y - 2, key_x + TextWidth(s.name) + 2, key_y + 9, 250, 250, 250);
      FillRect(image, key_x - 22, key_y + 1, key_x - 6, key_y + 6, s.r, s.g, s.b);
      DrawText(image, key_x, key_y, s.name, 20, 20, 20);
      key_y += 12;
    }
  }
  return image;
}

Rgba8Image PlotLogX(const std::vector<Series>& series, double x_min, double x_max, double y_min, double y_max,
                    const std::string& x_label, const std::string& y_label, int width, int height) {
  Axis x{x_min, x_max, true, x_label, {}};
  // x_min must be above zero. From 0.1 the first exponent is ceil(-3.32) = -3, labelled 1/8.
  for (double e = std::ceil(std::log2(x_min)); e <= std::log2(x_max); e += 1) {
    const double v = std::exp2(e);
    x.ticks.push_back({v, e < 0 ? "1/" + Number(std::exp2(-e)) : Number(v)});
  }
  // Round steps of 1, 2 or 5 times a power of ten, five to ten of them; the top moves up to one.
  const double span = y_max - y_min;
  double step = std::pow(10.0, std::floor(std::log10(span / 5.0)));
  // The ratio starts between 5 and 50. A span of 3 begins with step 0.1 and ratio 30, so the step
  // becomes 0.5 and gives six intervals.
  if (span / step > 25) {
    step *= 5;
  } else if (span / step > 10) {
    step *= 2;
  }
  Axis y{y_min, y_min + std::ceil(span / step - 1e-9) * step, false, y_label, {}};
  for (double v = y.min; v <= y.max + step * 1e-6; v += step)
    y.ticks.push_back({v, Number(std::round(v / step) * step)});
  return Plot(series, x, y, width, height);
}

}  // namespace brelmo::demo
