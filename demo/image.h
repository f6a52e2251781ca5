// SPDX-License-Identifier: MIT
#pragma once
// Images of the demo's output: linear float pixels in, PNG files out.
#include <cstdint>
#include <string>
#include <vector>

namespace brelmo::demo {

struct Rgba8Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA, row-major
  void Resize(int w, int h) {
    width = w;
    height = h;
    pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
  }
  void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  }
};

// 8-bit RGBA PNG.
bool WritePng8(const std::string& path, const Rgba8Image& image);

// 16-bit RGB PNG tagged with a cICP chunk (colour primaries, transfer, matrix, full range): for
// the HDR output, BT.2020 primaries (9) with the PQ transfer (16). `rgb` holds 3 values per pixel.
struct Cicp {
  std::uint8_t primaries = 9;
  std::uint8_t transfer = 16;
  std::uint8_t matrix = 0;
  std::uint8_t full_range = 1;
};
bool WritePng16(const std::string& path, int width, int height, const std::vector<std::uint16_t>& rgb, Cicp cicp);

// The bytes such a file holds, for tests and for the writer.
std::vector<std::uint8_t> EncodePng16(int width, int height, const std::vector<std::uint16_t>& rgb, Cicp cicp);

}  // namespace brelmo::demo
