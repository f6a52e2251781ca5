// SPDX-License-Identifier: MIT
#include "demo/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brelmo::demo {

namespace {
constexpr int MARGIN = 24;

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
}  // namespace

Rgba8Image PlotLogX(const std::vector<Series>& series, double x_min, double x_max, double y_min, double y_max,
                    int width, int height) {
  Rgba8Image image;
  image.Resize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.Set(x, y, 250, 250, 250);
  }
  const double lx0 = std::log2(x_min), lx1 = std::log2(x_max);
  auto px = [&](double x) {
    return MARGIN + static_cast<int>(std::lround((std::log2(x) - lx0) / (lx1 - lx0) * (width - 2 * MARGIN)));
  };
  auto py = [&](double y) {
    return height - MARGIN - static_cast<int>(std::lround((y - y_min) / (y_max - y_min) * (height - 2 * MARGIN)));
  };
  for (double e = std::ceil(lx0); e <= lx1; e += 1) Line(image, px(std::exp2(e)), MARGIN, px(std::exp2(e)), height - MARGIN, 220, 220, 220);
  for (int t = 0; t <= 10; ++t) {
    const double y = y_min + (y_max - y_min) * t / 10.0;
    Line(image, MARGIN, py(y), width - MARGIN, py(y), 220, 220, 220);
  }
  Line(image, MARGIN, height - MARGIN, width - MARGIN, height - MARGIN, 60, 60, 60);
  Line(image, MARGIN, MARGIN, MARGIN, height - MARGIN, 60, 60, 60);
  for (const Series& s : series) {
    const std::size_t n = std::min(s.x.size(), s.y.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!(s.x[i] > 0) || !std::isfinite(s.y[i])) continue;
      const int x = px(s.x[i]);
      const int y = py(std::clamp(s.y[i], y_min, y_max));
      if (s.points) {
        for (int d = -3; d <= 3; ++d) {
          Line(image, x - 3, y + d, x + 3, y + d, s.r, s.g, s.b);
        }
      } else if (i > 0 && s.x[i - 1] > 0 && std::isfinite(s.y[i - 1])) {
        Line(image, px(s.x[i - 1]), py(std::clamp(s.y[i - 1], y_min, y_max)), x, y, s.r, s.g, s.b);
      }
    }
  }
  return image;
}

}  // namespace brelmo::demo
