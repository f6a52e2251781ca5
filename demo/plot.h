// SPDX-License-Identifier: MIT
#pragma once
// A small line plot drawn into an image, with numbered, labelled axes and a key of its series:
// enough to set a curve measured on the GPU against the curve it should be, or the luminance
// histograms of two pictures against each other.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "demo/image.h"

namespace brelmo::demo {

struct Series {
  std::string name;
  std::vector<double> x;  // > 0 on a logarithmic axis
  std::vector<double> y;
  std::uint8_t r, g, b;
  bool points = false;  // markers instead of a line
  int marker = 3;       // half the side of a marker, in pixels
  bool dashed = false;  // a line drawn in dashes
};

struct Axis {
  double min = 0, max = 1;
  bool logarithmic = false;
  std::string label;
  std::vector<std::pair<double, std::string>> ticks;  // value and its number, with a grid line each
};

// The key of the named series sits at the top left, or at the bottom right.
Rgba8Image Plot(const std::vector<Series>& series, const Axis& x, const Axis& y, int width = 640, int height = 400,
                bool key_bottom_right = false);

// x from x_min to x_max on a log2 scale, numbered at powers of two; y linear from y_min to
// y_max, numbered at tenths.
Rgba8Image PlotLogX(const std::vector<Series>& series, double x_min, double x_max, double y_min, double y_max,
                    const std::string& x_label = "", const std::string& y_label = "", int width = 640,
                    int height = 400);

}  // namespace brelmo::demo
