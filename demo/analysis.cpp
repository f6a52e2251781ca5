// SPDX-License-Identifier: MIT
#include "demo/analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace brelmo::demo {

namespace {
constexpr double M1 = 2610.0 / 16384.0;
constexpr double M2 = 2523.0 / 4096.0 * 128.0;
constexpr double C1 = 3424.0 / 4096.0;
constexpr double C2 = 2413.0 / 4096.0 * 32.0;
constexpr double C3 = 2392.0 / 4096.0 * 32.0;

// Clamps before the cast, because converting an out-of-range value to a byte is undefined.
std::uint8_t ToByte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

double SrgbEncode(double v) {
  // Negative and over-range light is clipped here, so the power below never gets a negative base.
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
}  // namespace

double PqToNits(double code) {
  // Written as a negated test so that NaN also gives 0; "code <= 0" would let it through.
  if (!(code > 0)) return 0;
  const double p = std::pow(std::min(code, 1.0), 1.0 / M2);
  // Tiny codes put p below C1, and a negative base with a fractional power would give NaN. At code
  // 1, p is 1 and num and den are both 0.1640625, so the result is the full 10000 nits.
  const double num = std::max(p - C1, 0.0);
  const double den = C2 - C3 * p;
  return std::pow(num / den, 1.0 / M1) * PQ_PEAK_NITS;
}

double NitsToPq(double nits) {
  if (!(nits > 0)) return 0;
  // Anything above 10000 nits is cut to 1, which encodes as code 1 because C1 + C2 equals 1 + C3.
  const double y = std::pow(std::min(nits / PQ_PEAK_NITS, 1.0), M1);
  return std::pow((C1 + C2 * y) / (1 + C3 * y), M2);
}

NitsImage DecodePq(int width, int height, const std::vector<float>& rgba_pq) {
  NitsImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(PixelCount(width, height) * 3);
  for (std::size_t i = 0, n = PixelCount(width, height); i < n; ++i) {
    // The source steps by 4 and the result by 3: green of pixel 2 is read from index 9 and written
    // to 7. The input must hold 4 values for each pixel, as its size is not checked.
    for (std::size_t c = 0; c < 3; ++c) out.rgb[i * 3 + c] = static_cast<float>(PqToNits(rgba_pq[i * 4 + c]));
  }
  return out;
}

NitsImage DecodePq16(int width, int height, const std::vector<std::uint16_t>& rgb_pq) {
  NitsImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(PixelCount(width, height) * 3);
  // Stops at the shorter of the two buffers; samples that are missing stay 0, which is black.
  for (std::size_t i = 0; i < out.rgb.size() && i < rgb_pq.size(); ++i) {
    out.rgb[i] = static_cast<float>(PqToNits(rgb_pq[i] / 65535.0));
  }
  return out;
}

LuminanceStats MeasureLuminance(const NitsImage& image) {
  LuminanceStats stats;
  const std::size_t n = PixelCount(image.width, image.height);
  // An empty picture keeps the zero defaults; the divisions and y.back() below need at least one
  // pixel.
  if (n == 0) return stats;
  std::vector<double> y(n);
  double sum = 0, max_rgb_sum = 0;
  std::size_t bright = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = &image.rgb[i * 3];
    // Colours with negative components can have a luminance below 0; they count as black.
    y[i] = std::max(0.0, Luminance2020(p[0], p[1], p[2]));
    sum += y[i];
    bright += y[i] > SDR_PAPER_WHITE_NITS;
    // Taken from the channels, not from luminance: a pure blue of 1000 nits has a luminance of
    // only 59.3 but counts as 1000 here.
    const double max_rgb =
        std::max({0.0, static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])});
    stats.max_cll_nits = std::max(stats.max_cll_nits, max_rgb);
    max_rgb_sum += max_rgb;
  }
  std::sort(y.begin(), y.end());
  // Needs y sorted. With 500 pixels, p = 0.999 gives index 499, the brightest pixel itself; the
  // min keeps p = 1 inside the vector.
  const auto rank = [&](double p) { return y[std::min(n - 1, static_cast<std::size_t>(p * static_cast<double>(n)))]; };
  stats.peak_nits = y.back();
  stats.p99_9_nits = rank(0.999);
  stats.mean_nits = sum / static_cast<double>(n);
  // An even count averages the two middle values: for 4 pixels, indices 1 and 2.
  stats.median_nits = n % 2 ? y[n / 2] : 0.5 * (y[n / 2 - 1] + y[n / 2]);
  stats.share_above_paper_white = static_cast<double>(bright) / static_cast<double>(n);
  // Integer division: 25 pixels give index 2, and fewer than 10 give the darkest pixel.
  stats.black_level_nits = y[std::min(n - 1, n / 10)];
  stats.min_nits = y.front();
  stats.p0_1_nits = rank(0.001);
  stats.max_fall_nits = max_rgb_sum / static_cast<double>(n);
  return stats;
}

double ShareAtPeak(const NitsImage& image, double peak_nits) {
  const std::size_t n = PixelCount(image.width, image.height);
  std::size_t at_peak = 0;
  for (std::size_t i = 0; i < n; ++i) at_peak += AtPeak(&image.rgb[i * 3], peak_nits);
  return n == 0 ? 0.0 : static_cast<double>(at_peak) / static_cast<double>(n);
}

std::vector<double> LogHistogram(const NitsImage& image, double lo_nits, double hi_nits, int bins) {
  // At least one band, so that size() - 1 below cannot wrap around.
  std::vector<double> shares(static_cast<std::size_t>(std::max(bins, 1)), 0.0);
  const std::size_t n = PixelCount(image.width, image.height);
  if (n == 0) return shares;
  // Both limits must be above 0 and differ from each other, or the logarithms or the division
  // below break down.
  const double l0 = std::log10(lo_nits), l1 = std::log10(hi_nits);
  for (std::size_t i = 0; i < n; ++i) {
    const double nits = Luminance2020(image.rgb[i * 3], image.rgb[i * 3 + 1], image.rgb[i * 3 + 2]);
    // With limits 0.01 and 10000 and 6 bands, 30 nits gives about 3.48 and falls in band 3. A
    // pixel at the upper limit gives 6, which the next line brings back to band 5.
    const double at = nits > lo_nits ? (std::log10(nits) - l0) / (l1 - l0) * static_cast<double>(shares.size()) : 0.0;
    const std::size_t bin = std::min(shares.size() - 1, static_cast<std::size_t>(std::max(at, 0.0)));
    shares[bin] += 1.0 / static_cast<double>(n);
  }
  return shares;
}

NitsImage Crop(const NitsImage& image, int left, int top, int right, int bottom) {
  // The right edge is clamped against the already clamped left one, so a reversed box becomes
  // empty: 50 to 20 in a picture 100 wide gives 50 to 50.
  left = std::clamp(left, 0, image.width), right = std::clamp(right, left, image.width);
  top = std::clamp(top, 0, image.height), bottom = std::clamp(bottom, top, image.height);
  NitsImage out;
  out.width = right - left;
  out.height = bottom - top;
  for (int y = top; y < bottom; ++y) {
    const float* row = &image.rgb[PixelIndex(left, y, image.width) * 3];
    out.rgb.insert(out.rgb.end(), row, row + static_cast<std::size_t>(out.width) * 3);
  }
  return out;
}

namespace {
// BT.2020 to BT.709 primaries, of one pixel's nits.
std::array<double, 3> Bt2020ToBt709(const float* p) {
  // Each row adds up to about 1, so greys stay grey. Saturated BT.2020 colours can come out
  // negative, and the callers clip them.
  return {1.6605 * p[0] - 0.5876 * p[1] - 0.0728 * p[2], -0.1246 * p[0] + 1.1329 * p[1] - 0.0083 * p[2],
          -0.0182 * p[0] - 0.1006 * p[1] + 1.1187 * p[2]};
}
}  // namespace

Rgba8Image FixedExposure(const NitsImage& image, double white_nits) {
  Rgba8Image out;
  out.Resize(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const float* p = &image.rgb[PixelIndex(x, y, image.width) * 3];
      const auto [r, g, b] = Bt2020ToBt709(p);
      // white_nits must be above 0. At 400, a grey of 200 nits is 0.5 in linear light, encodes to
      // about 0.735 and is stored as 188.
      out.Set(x, y, ToByte(SrgbEncode(r / white_nits)), ToByte(SrgbEncode(g / white_nits)),
              ToByte(SrgbEncode(b / white_nits)));
    }
  }
  return out;
}

Rgba8Image SdrPreview(const NitsImage& image) {
  // Extended Reinhard on each channel, white at 10000 nits so that no run clips differently.
  constexpr double WHITE = PQ_PEAK_NITS / SDR_PAPER_WHITE_NITS;
  Rgba8Image out;
  out.Resize(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const float* p = &image.rgb[PixelIndex(x, y, image.width) * 3];
      const auto [r, g, b] = Bt2020ToBt709(p);
      auto map = [&](double nits) {
        // Negatives are cut first, because v = -1 would make the divisor below zero. 203 nits
        // gives v = 1 and maps to about 0.5 before encoding; 10000 nits maps to 1.
        const double v = std::max(nits, 0.0) / SDR_PAPER_WHITE_NITS;
        return SrgbEncode(v * (1 + v / (WHITE * WHITE)) / (1 + v));
      };
      out.Set(x, y, ToByte(map(r)), ToByte(map(g)), ToByte(map(b)));
    }
  }
  return out;
}

// FalseColour relies on the thresholds rising from the first entry. The table is built once, so
// the reference stays valid between calls.
const std::vector<Band>& FalseColourBands() {
  static const std::vector<Band> bands = {
      {0, 0, 0, 0},      {0.001, 60, 30, 60}, {0.01, 110, 0, 140},   {0.05, 40, 0, 190}, {0.5, 0, 70, 220},
      {5, 0, 150, 210},  {20, 0, 160, 60},    {80, 140, 200, 0},     {203, 255, 220, 0}, {400, 255, 130, 0},
      {1000, 230, 0, 0}, {2000, 255, 0, 200}, {4000, 255, 185, 230},
  };
  return bands;
}

bool AtPeak(const float* rgb, double peak_nits) {
  // Without the test for a positive peak, a peak of 0 would put the threshold at 0 and count black
  // as at peak. For 1000 nits the threshold is 980.
  return peak_nits > 0 && std::max({rgb[0], rgb[1], rgb[2]}) >= AT_PEAK_SHARE * peak_nits;
}

Rgba8Image FalseColour(const NitsImage& image, double peak_nits) {
  const auto& bands = FalseColourBands();
  Rgba8Image out;
  out.Resize(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const float* p = &image.rgb[PixelIndex(x, y, image.width) * 3];
      // Tested before the bands, since one channel can be at peak while the luminance is still
      // low, as with pure blue.
      if (AtPeak(p, peak_nits)) {
        out.Set(x, y, AT_PEAK_COLOUR[0], AT_PEAK_COLOUR[1], AT_PEAK_COLOUR[2]);
        continue;
      }
      const double nits = Luminance2020(p[0], p[1], p[2]);
      // Starting from the first band gives negative luminance a colour too.
      const Band* band = &bands.front();
      for (const Band& b : bands) {
        // The last threshold reached wins: 250 nits passes 203 but not 400, so it keeps the 203
        // colour.
        if (nits >= b.from_nits) band = &b;
      }
      out.Set(x, y, band->r, band->g, band->b);
    }
  }
  return out;
}

void Swatch(Rgba8Image& image, int left, int top, int right, int bottom, std::uint8_t r, std::uint8_t g,
            std::uint8_t b) {
  // The frame is the outer rectangle; the second fill leaves one pixel of it on each side.
  FillRect(image, left, top, right, bottom, 60, 60, 60);
  FillRect(image, left + 1, top + 1, right - 1, bottom - 1, r, g, b);
}

Rgba8Image FalseColourWithLegend(const NitsImage& image, double peak_nits) {
  const auto& bands = FalseColourBands();
  // The legend's offsets below reach row 57, so a further row of entries needs a larger value.
  constexpr int LEGEND = 60;
  Rgba8Image out;
  out.Resize(image.width, image.height + LEGEND);
  FillRect(out, 0, image.height, out.width, out.height, 250, 250, 250);
  Blit(out, FalseColour(image, peak_nits), 0, 0);
  // Whole pixels only: 1000 across 13 bands gives cells of 76 and leaves 12 pixels free at the
  // right.
  const int cell = out.width / static_cast<int>(bands.size());
  DrawText(out, 4, image.height + 3, "luminance, nits (BT.2020 Y): each colour from the number under it up to the next",
           30, 30, 30);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const int left = static_cast<int>(i) * cell;
    Swatch(out, left + 2, image.height + 14, left + cell - 2, image.height + 30, bands[i].r, bands[i].g, bands[i].b);
    char label[32];
    std::snprintf(label, sizeof(label), "%g", bands[i].from_nits);
    DrawText(out, left + 3, image.height + 33, label, 30, 30, 30);
  }
  char peak[128];
  std::snprintf(peak, sizeof(peak), "at peak: a channel at %.0f %% of the display's %g nits or more",
                AT_PEAK_SHARE * 100, peak_nits);
  Swatch(out, 4, image.height + 45, 30, image.height + 57, AT_PEAK_COLOUR[0], AT_PEAK_COLOUR[1], AT_PEAK_COLOUR[2]);
  DrawText(out, 36, image.height + 47, peak, 30, 30, 30);
  return out;
}

std::vector<std::uint16_t> ToPng16(int width, int height, const std::vector<float>& rgba_pq) {
  std::vector<std::uint16_t> out(PixelCount(width, height) * 3);
  for (std::size_t i = 0, n = PixelCount(width, height); i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      double v = rgba_pq[i * 4 + c];
      v = v > 0 ? std::min(v, 1.0) : 0.0;  // NaN too
      // The same scale as DecodePq16 divides by, so a sample survives the round trip to within
      // half a step; 0.5 becomes 32768.
      out[i * 3 + c] = static_cast<std::uint16_t>(std::lround(v * 65535.0));
    }
  }
  return out;
}

}  // namespace brelmo::demo
