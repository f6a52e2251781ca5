// SPDX-License-Identifier: MIT
#pragma once
// What the demo measures in an HDR output: PQ decoding, luminance statistics, the SDR preview
// and the false-colour map.
#include <cstdint>
#include <vector>

#include "demo/image.h"

namespace brelmo::demo {

inline constexpr float PQ_PEAK_NITS = 10000.f;
inline constexpr float SDR_PAPER_WHITE_NITS = 203.f;

// SMPTE ST 2084: code value in [0, 1] to nits and back.
double PqToNits(double code);
double NitsToPq(double nits);

// BT.2020 luminance of linear RGB.
inline double Luminance2020(double r, double g, double b) { return 0.2627 * r + 0.6780 * g + 0.0593 * b; }

// A picture in linear BT.2020 nits, 3 values per pixel.
struct NitsImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;
};

// Decodes a PQ-encoded BT.2020 picture (RGBA floats, 4 values per pixel, alpha ignored).
NitsImage DecodePq(int width, int height, const std::vector<float>& rgba_pq);

struct LuminanceStats {
  double peak_nits = 0;
  double mean_nits = 0;
  double median_nits = 0;
  double share_above_paper_white = 0;  // of pixels above 203 nits, 0 to 1
  double black_level_nits = 0;         // the 10th percentile: the darkest tenth lies below it
};
LuminanceStats MeasureLuminance(const NitsImage& image);

// The same mapping for every run: 203 nits is SDR white, highlights roll off towards the
// brightest value any run may hold, BT.2020 is converted to BT.709 and encoded with sRGB.
Rgba8Image SdrPreview(const NitsImage& image);

// Luminance in bands of one stop-ish decade steps, from black through blue, green, yellow,
// orange to red and white at the top; the legend is in FalseColourLegend.
Rgba8Image FalseColour(const NitsImage& image);
struct Band {
  double from_nits;
  std::uint8_t r, g, b;
};
const std::vector<Band>& FalseColourBands();

// The HDR output as 16-bit PQ values (3 per pixel) for the PNG writer.
std::vector<std::uint16_t> ToPng16(int width, int height, const std::vector<float>& rgba_pq);

}  // namespace brelmo::demo
