// SPDX-License-Identifier: MIT
#pragma once
// Images of the demo's output: linear float pixels in, PNG files out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brelmo::demo {

// Pixel (x, y) of a row-major image `width` pixels wide, and the pixels of a width by height
// image; sizes and coordinates are never negative.
inline std::size_t PixelIndex(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}
inline std::size_t PixelCount(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

struct Rgba8Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA, row-major
  void Resize(int w, int h) {
    width = w;
    height = h;
    pixels.assign(PixelCount(w, h) * 4, 0);
  }
  void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = &pixels[PixelIndex(x, y, width) * 4];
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

// HDR10 static metadata for the cLLI and mDCV chunks (the names of PNG's third edition): the
// content's light levels, and the mastering display (chromaticities of red, green, blue and
// white, and its luminance range). Stored light levels are capped at the display's maximum.
struct HdrMetadata {
  double max_cll_nits = 0;
  double max_fall_nits = 0;
  double primaries[3][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};  // BT.2020 red, green, blue
  double white[2] = {0.3127, 0.3290};                                         // D65
  double max_luminance_nits = 1000;
  double min_luminance_nits = 0.0001;
};
bool WritePng16(const std::string& path, int width, int height, const std::vector<std::uint16_t>& rgb, Cicp cicp,
                const HdrMetadata& metadata);

// The bytes such a file holds, for tests and for the writer; with metadata, cLLI and mDCV follow
// cICP, all before the image data.
std::vector<std::uint8_t> EncodePng16(int width, int height, const std::vector<std::uint16_t>& rgb, Cicp cicp,
                                      const HdrMetadata* metadata = nullptr);

// The light levels EncodePng16 stores, in nits (capped at the mastering maximum, in its units).
struct StoredLevels {
  double max_cll_nits = 0, max_fall_nits = 0;
};
StoredLevels StoredLightLevels(const HdrMetadata& metadata);

// A script for the page's per-pixel readout: it sets window.brelmoPixels[key] to the picture's
// size and its 16-bit samples (3 a pixel, big-endian, rows in order), zlib-compressed and in
// base64, the same samples the 16-bit PNG holds.
std::string PixelDataScript(const std::string& key, int width, int height, const std::vector<std::uint16_t>& rgb);

// Text in a small fixed font (about 6 x 7 pixels a character at scale 1), drawn with its top left
// at (x, y). Returns the width drawn.
int DrawText(Rgba8Image& image, int x, int y, const std::string& text, std::uint8_t r, std::uint8_t g, std::uint8_t b,
             int scale = 1);
int TextWidth(const std::string& text, int scale = 1);
void FillRect(Rgba8Image& image, int left, int top, int right, int bottom, std::uint8_t r, std::uint8_t g,
              std::uint8_t b);
// Copies `source` into `target` at (x, y), each pixel repeated `zoom` times in both directions.
void Blit(Rgba8Image& target, const Rgba8Image& source, int x, int y, int zoom = 1);

}  // namespace brelmo::demo
