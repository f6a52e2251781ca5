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
// Decodes the 16-bit PQ samples a PNG holds (3 per pixel), so that figures are those of the file.
NitsImage DecodePq16(int width, int height, const std::vector<std::uint16_t>& rgb_pq);

// The figures of one picture. Percentiles are nearest-rank over the BT.2020 luminance of every
// pixel: the value at index floor(p * n) of the sorted luminances.
struct LuminanceStats {
  double peak_nits = 0;
  double p99_9_nits = 0;
  double mean_nits = 0;
  double median_nits = 0;
  double share_above_paper_white = 0;  // of pixels above 203 nits, 0 to 1
  double black_level_nits = 0;         // the 10th percentile: the darkest tenth lies below it
  double min_nits = 0;                 // black floor: the darkest pixel
  double p0_1_nits = 0;                // black floor: the darkest thousandth lies below it
  // HDR10 static metadata (CTA-861.3): the largest max(R, G, B) of any pixel, and the frame
  // average of max(R, G, B), in nits; negative components count as 0.
  double max_cll_nits = 0;
  double max_fall_nits = 0;
};
LuminanceStats MeasureLuminance(const NitsImage& image);

// A pixel is at peak when one of its channels reaches 98 % of the display's peak: the display
// can show nothing brighter there.
inline constexpr double AT_PEAK_SHARE = 0.98;
inline constexpr std::uint8_t AT_PEAK_COLOUR[3] = {255, 255, 255};
bool AtPeak(const float* rgb, double peak_nits);
double ShareAtPeak(const NitsImage& image, double peak_nits);

// Share of pixels (0 to 1) per band of log10 luminance: `bins` equal bands from `lo_nits` to
// `hi_nits`; pixels below `lo_nits` (black among them) count in the first band, those above
// `hi_nits` in the last.
std::vector<double> LogHistogram(const NitsImage& image, double lo_nits, double hi_nits, int bins);

// The pixels of `box` (left, top, right, bottom; right and bottom exclusive) of an image.
NitsImage Crop(const NitsImage& image, int left, int top, int right, int bottom);

// A fixed exposure for looking at part of a picture: `white_nits` shows as display white, linear
// in light, BT.2020 converted to BT.709 and clipped, sRGB encoded. The same for every run.
Rgba8Image FixedExposure(const NitsImage& image, double white_nits);

// The same mapping for every run: 203 nits is SDR white, highlights roll off towards the
// brightest value any run may hold, BT.2020 is converted to BT.709 and encoded with sRGB.
Rgba8Image SdrPreview(const NitsImage& image);

// Luminance in bands, from black through purple, blue, green, yellow, orange, red and magenta to
// pink at 4000 nits and up (FalseColourBands); pixels at the display's peak are white.
Rgba8Image FalseColour(const NitsImage& image, double peak_nits);
// The same map with a legend below it: each band's colour (framed, so that light ones show on
// the page) and its range in nits, and the colour of "at peak".
Rgba8Image FalseColourWithLegend(const NitsImage& image, double peak_nits);
// A framed colour box for legends.
void Swatch(Rgba8Image& image, int left, int top, int right, int bottom, std::uint8_t r, std::uint8_t g,
            std::uint8_t b);
struct Band {
  double from_nits;
  std::uint8_t r, g, b;
};
const std::vector<Band>& FalseColourBands();

// The HDR output as 16-bit PQ values (3 per pixel) for the PNG writer.
std::vector<std::uint16_t> ToPng16(int width, int height, const std::vector<float>& rgba_pq);

}  // namespace brelmo::demo
