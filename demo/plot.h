// SPDX-License-Identifier: MIT
#pragma once
// A small line plot on a logarithmic x axis, drawn into an image: enough to set a curve measured
// on the GPU against the curve it should be.
#include <cstdint>
#include <string>
#include <vector>

#include "demo/image.h"

namespace brelmo::demo {

struct Series {
  std::string name;
  std::vector<double> x;  // > 0
  std::vector<double> y;
  std::uint8_t r, g, b;
  bool points = false;  // markers instead of a line
};

// x from x_min to x_max on a log2 scale, y linear from y_min to y_max; grid lines at powers of
// two and at tenths of the y range. Names are not drawn (the page says which colour is which).
Rgba8Image PlotLogX(const std::vector<Series>& series, double x_min, double x_max, double y_min, double y_max,
                    int width = 640, int height = 400);

}  // namespace brelmo::demo
