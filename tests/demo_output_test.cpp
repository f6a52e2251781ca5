// SPDX-License-Identifier: MIT
// What the demo measures and writes: PQ, luminance statistics, the tagged 16-bit PNG.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>

#include "demo/analysis.h"
#include "demo/image.h"

namespace brelmo::demo {
namespace {

TEST(Pq, KnownCodeValuesAndRoundTrip) {
  struct Case {
    double nits;
    double code;  // published ST 2084 values
  };
  constexpr Case CASES[] = {{0, 0}, {100, 0.5081}, {203, 0.5806}, {1000, 0.7518}, {10000, 1.0}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.nits);
    EXPECT_NEAR(NitsToPq(c.nits), c.code, 5e-4);
    EXPECT_NEAR(PqToNits(NitsToPq(c.nits)), c.nits, 1e-6 * (1 + c.nits));
  }
  EXPECT_EQ(PqToNits(std::nan("")), 0);
  EXPECT_EQ(PqToNits(-0.5), 0);
}

TEST(LuminanceStatsTest, PeakMeanMedianShareAndDarkestTenth) {
  // Ten grey pixels of 1, 2, ..., 10 times 50 nits.
  NitsImage image;
  image.width = 10;
  image.height = 1;
  for (int i = 1; i <= 10; ++i) image.rgb.insert(image.rgb.end(), 3, 50.f * i);
  LuminanceStats s = MeasureLuminance(image);
  EXPECT_NEAR(s.peak_nits, 500, 1e-3);
  EXPECT_NEAR(s.mean_nits, 275, 1e-3);
  EXPECT_NEAR(s.median_nits, 275, 1e-3);
  EXPECT_NEAR(s.share_above_paper_white, 0.6, 1e-9);  // 250 nits and up
  EXPECT_NEAR(s.black_level_nits, 100, 1e-3);        // one pixel of ten lies below
}

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

TEST(Png16, ChunksAreValidWithCicpBeforeTheDataAndTheSamplesRoundTrip) {
  const int w = 3, h = 2;
  std::vector<std::uint16_t> rgb(w * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint16_t>(i * 4099 + 1);
  const std::vector<std::uint8_t> png = EncodePng16(w, h, rgb, Cicp{});
  ASSERT_GT(png.size(), 8u);
  ASSERT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);

  std::vector<std::string> order;
  std::vector<std::uint8_t> idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(&png[at]);
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    ASSERT_LE(at + 12 + length, png.size());
    const uLong crc = crc32(0L, &png[at + 4], length + 4);
    EXPECT_EQ(Be32(&png[at + 8 + length]), static_cast<std::uint32_t>(crc)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(Be32(&png[at + 8]), 3u);
      EXPECT_EQ(png[at + 16], 16);  // bit depth
      EXPECT_EQ(png[at + 17], 2);   // truecolour
    }
    if (type == "cICP") {
      ASSERT_EQ(length, 4u);
      EXPECT_EQ(png[at + 8], 9);    // BT.2020 primaries
      EXPECT_EQ(png[at + 9], 16);   // PQ
      EXPECT_EQ(png[at + 10], 0);   // RGB
      EXPECT_EQ(png[at + 11], 1);   // full range
    }
    if (type == "IDAT") idat.insert(idat.end(), &png[at + 8], &png[at + 8 + length]);
    order.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "cICP", "IDAT", "IEND"}));

  std::vector<std::uint8_t> raw(h * (1 + w * 6));
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(raw[y * (1 + w * 6)], 0);
    for (int i = 0; i < w * 3; ++i) {
      const std::uint8_t* p = &raw[y * (1 + w * 6) + 1 + i * 2];
      EXPECT_EQ((p[0] << 8) | p[1], rgb[y * w * 3 + i]);
    }
  }
}

TEST(Png16, PqSamplesClampAndIgnoreNan) {
  const std::vector<float> rgba = {0.5f, 1.5f, -1.f, 1.f, std::nanf(""), 0.f, 1.f, 1.f};
  const std::vector<std::uint16_t> out = ToPng16(2, 1, rgba);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{32768, 65535, 0, 0, 0, 65535}));
}

}  // namespace
}  // namespace brelmo::demo
