// SPDX-License-Identifier: MIT
// What the demo measures and writes: PQ, luminance statistics, the tagged 16-bit PNG, the plots'
// and maps' text.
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

// SMPTE ST 2084 (BT.2100 PQ) code values of absolute luminances, from the standard's constants
// m1 = 2610/16384, m2 = 2523/4096 x 128, c1 = 3424/4096, c2 = 2413/4096 x 32, c3 = 2392/4096 x 32:
// E = ((c1 + c2 Y^m1) / (1 + c3 Y^m1))^m2 with Y = nits / 10000; full-range 10-bit code
// round(1023 E), narrow-range round(64 + 876 E). The E column is the standard's signal to four
// places (100 nits is the familiar 0.5081, 1000 nits 0.7518, 203 nits, BT.2408's reference white,
// its "58 %"). 0 nits is code 0 by definition.
struct PqCase {
  double nits;
  double signal;
  int full_10bit;
  int narrow_10bit;
};
constexpr PqCase PQ_TABLE[] = {
    {0, 0.0, 0, 64},         {0.1, 0.0623, 64, 119},   {1, 0.1499, 153, 195},   {100, 0.5081, 520, 509},
    {203, 0.5807, 594, 573}, {1000, 0.7518, 769, 723}, {10000, 1.0, 1023, 940},
};

TEST(Pq, EncoderAndDecoderReproduceTheStandardsCodeValuesWithinOneTenBitCode) {
  for (const PqCase& c : PQ_TABLE) {
    SCOPED_TRACE(c.nits);
    const double e = NitsToPq(c.nits);
    EXPECT_NEAR(e, c.signal, 5e-5);
    EXPECT_LE(std::fabs(e * 1023.0 - c.full_10bit), 1.0);
    EXPECT_LE(std::fabs(64.0 + 876.0 * e - c.narrow_10bit), 1.0);
    // The decoder puts each code value's luminance within one code of the table's.
    const double decoded = PqToNits(c.full_10bit / 1023.0);
    EXPECT_LE(std::fabs(NitsToPq(decoded) * 1023.0 - c.full_10bit), 1e-6);
    if (c.full_10bit > 0) {
      EXPECT_GE(c.nits, PqToNits((c.full_10bit - 1) / 1023.0));
    }
    if (c.full_10bit < 1023) {
      EXPECT_LE(c.nits, PqToNits((c.full_10bit + 1) / 1023.0));
    }
    // The 16-bit samples the PNGs hold decode to the same luminance within a sixty-fourth of a code.
    const std::vector<float> rgba = {static_cast<float>(e), static_cast<float>(e), static_cast<float>(e), 1.f};
    const NitsImage image = DecodePq16(1, 1, ToPng16(1, 1, rgba));
    EXPECT_LE(std::fabs(NitsToPq(image.rgb[0]) * 1023.0 - e * 1023.0), 1.0 / 64.0);
  }
}

TEST(LuminanceStatsTest, PeakMeanMedianShareAndDarkestTenth) {
  // Ten grey pixels of 1, 2, ..., 10 times 50 nits.
  NitsImage image;
  image.width = 10;
  image.height = 1;
  for (int i = 1; i <= 10; ++i) image.rgb.insert(image.rgb.end(), 3, 50.f * static_cast<float>(i));
  LuminanceStats s = MeasureLuminance(image);
  EXPECT_NEAR(s.peak_nits, 500, 1e-3);
  EXPECT_NEAR(s.mean_nits, 275, 1e-3);
  EXPECT_NEAR(s.median_nits, 275, 1e-3);
  EXPECT_NEAR(s.share_above_paper_white, 0.6, 1e-9);  // 250 nits and up
  EXPECT_NEAR(s.black_level_nits, 100, 1e-3);         // one pixel of ten lies below
}

TEST(LuminanceStatsTest, PercentilesBlackFloorAndTheHdr10LightLevelsOfMaxRgb) {
  // 2000 grey pixels but for a few: black, 0.2 and 0.5 nits; 1994 of 100 nits; a saturated red
  // of 400 nits in R alone (105.08 nits of luminance), 300 nits and 1000 nits.
  NitsImage image;
  image.width = 2000;
  image.height = 1;
  for (float nits : {0.f, 0.2f, 0.5f}) image.rgb.insert(image.rgb.end(), 3, nits);
  for (int i = 0; i < 1994; ++i) image.rgb.insert(image.rgb.end(), 3, 100.f);
  image.rgb.insert(image.rgb.end(), {400.f, 0.f, 0.f});
  for (float nits : {300.f, 1000.f}) image.rgb.insert(image.rgb.end(), 3, nits);
  const LuminanceStats s = MeasureLuminance(image);
  EXPECT_NEAR(s.peak_nits, 1000, 1e-3);
  EXPECT_EQ(s.min_nits, 0);
  // Nearest rank, index floor(p x 2000) of the sorted luminances: 2 is 0.5 nits, 1998 is 300.
  EXPECT_NEAR(s.p0_1_nits, 0.5, 1e-6);
  EXPECT_NEAR(s.p99_9_nits, 300, 1e-3);
  EXPECT_NEAR(s.median_nits, 100, 1e-3);
  EXPECT_NEAR(s.max_cll_nits, 1000, 1e-3);  // the largest component of any pixel
  // MaxFALL averages max(R, G, B): the red pixel counts 400, not its luminance.
  const double rest = 0.2 + 0.5 + 1994 * 100.0 + 300 + 1000;
  EXPECT_NEAR(s.max_fall_nits, (rest + 400) / 2000, 1e-3);
  EXPECT_NEAR(s.mean_nits, (rest + 400 * 0.2627) / 2000, 1e-3);
}

TEST(LuminanceStatsTest, LogHistogramCountsEachPixelOnceWithBlackInTheFirstBand) {
  NitsImage image;
  image.width = 5;
  image.height = 1;
  for (float nits : {0.f, 0.0001f, 0.5f, 50.f, 20000.f}) image.rgb.insert(image.rgb.end(), 3, nits);
  // Four bands of one decade each from 0.01 to 100 nits.
  const std::vector<double> shares = LogHistogram(image, 0.01, 100, 4);
  ASSERT_EQ(shares.size(), 4u);
  EXPECT_NEAR(shares[0], 0.4, 1e-12);  // black and 0.0001 nits
  EXPECT_NEAR(shares[1], 0.2, 1e-12);  // 0.5 lies in 0.1 to 1
  EXPECT_NEAR(shares[2], 0.0, 1e-12);
  EXPECT_NEAR(shares[3], 0.4, 1e-12);  // 50, and 20000 above the top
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
      EXPECT_EQ(png[at + 8], 9);   // BT.2020 primaries
      EXPECT_EQ(png[at + 9], 16);  // PQ
      EXPECT_EQ(png[at + 10], 0);  // RGB
      EXPECT_EQ(png[at + 11], 1);  // full range
    }
    if (type == "IDAT") idat.insert(idat.end(), &png[at + 8], &png[at + 8 + length]);
    order.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "cICP", "IDAT", "IEND"}));

  std::vector<std::uint8_t> raw(static_cast<std::size_t>(h * (1 + w * 6)));
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(raw[static_cast<std::size_t>(y * (1 + w * 6))], 0);
    for (int i = 0; i < w * 3; ++i) {
      const std::uint8_t* p = &raw[static_cast<std::size_t>(y * (1 + w * 6) + 1 + i * 2)];
      EXPECT_EQ((p[0] << 8) | p[1], rgb[static_cast<std::size_t>(y * w * 3 + i)]);
    }
  }
}

std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

TEST(Png16, HdrMetadataChunksCarryTheLightLevelsAndTheMasteringDisplayBeforeTheData) {
  HdrMetadata metadata;
  metadata.max_cll_nits = 987.6543;
  metadata.max_fall_nits = 61.25;
  metadata.max_luminance_nits = 1000;
  const std::vector<std::uint16_t> rgb(2 * 2 * 3, 30000);
  const std::vector<std::uint8_t> png = EncodePng16(2, 2, rgb, Cicp{}, &metadata);
  std::vector<std::string> order;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(&png[at]);
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    ASSERT_LE(at + 12 + length, png.size());
    EXPECT_EQ(Be32(&png[at + 8 + length]), static_cast<std::uint32_t>(crc32(0L, &png[at + 4], length + 4))) << type;
    const std::uint8_t* d = &png[at + 8];
    if (type == "cLLI") {
      ASSERT_EQ(length, 8u);
      EXPECT_EQ(Be32(d), 9876543u);  // 0.0001 nits
      EXPECT_EQ(Be32(d + 4), 612500u);
    }
    if (type == "mDCV") {
      ASSERT_EQ(length, 24u);
      // BT.2020 red, green, blue and D65 in 0.00002.
      const std::uint32_t expected[8] = {35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450};
      for (int i = 0; i < 8; ++i) EXPECT_EQ(Be16(d + 2 * i), expected[i]) << i;
      EXPECT_EQ(Be32(d + 16), 10000000u);  // 1000 nits
      EXPECT_EQ(Be32(d + 20), 1u);         // 0.0001 nits
    }
    order.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "cICP", "cLLI", "mDCV", "IDAT", "IEND"}));
}

// A clipped peak decodes from 16-bit PQ a little above the display's maximum; the stored levels
// stay at or below the mastering display's.
TEST(Png16, StoredLightLevelsNeverExceedTheMasteringMaximum) {
  struct Case {
    double max_cll, max_fall, mastering;
    std::uint32_t stored_cll, stored_fall;  // 0.0001 nits
  };
  constexpr Case CASES[] = {
      {1000.0016, 61.25, 1000, 10000000u, 612500u},
      {400.2, 400.1, 400, 4000000u, 4000000u},
      {1499.99994, 20, 1500, 14999999u, 200000u},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.max_cll);
    HdrMetadata metadata;
    metadata.max_cll_nits = c.max_cll;
    metadata.max_fall_nits = c.max_fall;
    metadata.max_luminance_nits = c.mastering;
    const std::vector<std::uint8_t> png = EncodePng16(1, 1, std::vector<std::uint16_t>(3, 1000), Cicp{}, &metadata);
    bool found = false;
    for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + Be32(&png[at])) {
      if (std::memcmp(&png[at + 4], "cLLI", 4) != 0) continue;
      found = true;
      EXPECT_EQ(Be32(&png[at + 8]), c.stored_cll);
      EXPECT_EQ(Be32(&png[at + 12]), c.stored_fall);
    }
    EXPECT_TRUE(found);
  }
}

TEST(Png16, PqSamplesClampAndIgnoreNan) {
  const std::vector<float> rgba = {0.5f, 1.5f, -1.f, 1.f, std::nanf(""), 0.f, 1.f, 1.f};
  const std::vector<std::uint16_t> out = ToPng16(2, 1, rgba);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{32768, 65535, 0, 0, 0, 65535}));
}

// Every character the report draws has ink, inside the box TextWidth promises, and different
// digits draw differently (the numbers of the axes and legends stay readable).
TEST(Text, DigitsAndLettersDrawDistinctGlyphsWithinTheirWidth) {
  const std::string characters = "0123456789.%/-xnitsMaxCLL";
  std::vector<std::vector<std::uint8_t>> glyphs;
  for (char c : characters) {
    SCOPED_TRACE(std::string(1, c));
    Rgba8Image image;
    image.Resize(16, 16);
    const std::string text(1, c);
    const int width = DrawText(image, 2, 2, text, 255, 255, 255);
    EXPECT_EQ(width, TextWidth(text));
    int ink = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        if (image.pixels[static_cast<std::size_t>((y * 16 + x) * 4)] != 0) {
          ++ink;
          EXPECT_LT(x, 2 + width) << "ink right of the promised width";
        }
      }
    }
    EXPECT_GT(ink, c == '.' ? 0 : 2);
    glyphs.push_back(image.pixels);
  }
  for (std::size_t a = 0; a < 10; ++a) {
    for (std::size_t b = a + 1; b < 10; ++b) EXPECT_NE(glyphs[a], glyphs[b]) << a << " and " << b;
  }
  // A whole number draws each of its digits.
  Rgba8Image wide;
  wide.Resize(64, 12);
  DrawText(wide, 0, 0, "10000", 255, 255, 255);
  int columns_with_ink = 0;
  for (int x = 0; x < 64; ++x) {
    bool ink = false;
    for (int y = 0; y < 12; ++y) ink = ink || wide.pixels[static_cast<std::size_t>((y * 64 + x) * 4)] != 0;
    columns_with_ink += ink;
  }
  EXPECT_GE(columns_with_ink, 5 * 3);
}

}  // namespace
}  // namespace brelmo::demo
