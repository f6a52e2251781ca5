// SPDX-License-Identifier: MIT
#include "demo/image.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop
#include <stb/stb_image_write.h>

namespace brelmo::demo {

// Turns pixels into PNG files or a script, and draws text, rectangles and zoomed copies into RGBA
// images. 8-bit pictures go straight to stb, while 16-bit ones are assembled here chunk by chunk,
// so that the colour and light-level chunks can stand before the image data. Samples are laid out
// as big-endian bytes, packed by Deflate and framed by PutChunk. An empty byte vector means
// failure: it passes from Deflate through EncodePng16 to the writers, which then return false.
// Text and zoomed copies are both drawn through FillRect, and so through Rgba8Image::Set, which
// drops pixels outside the image.
bool WritePng8(const std::string& path, const Rgba8Image& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  return stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4) != 0;
}

namespace {
void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length counts the data alone, while the CRC covers type and data but not the length, which
// is why `start` is taken after the length is written. A chunk with no data, such as IEND, takes
// 12 bytes.
void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBe32(out, static_cast<std::uint32_t>(crc));
}

std::uint32_t Units(double v, double unit) {
  return static_cast<std::uint32_t>(std::lround(std::clamp(v / unit, 0.0, 4294967295.0)));
}
void PutBe16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// zlib at level 6; empty when it fails.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& raw) {
  // compressBound gives the worst-case size, so the output buffer can't be too small.
  // `packed_size` goes in as the capacity and comes back as the bytes used, which the resize below
  // trims to.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return {};
  packed.resize(packed_size);
  return packed;
}
}  // namespace

StoredLevels StoredLightLevels(const HdrMetadata& metadata) {
  const double ceiling = metadata.max_luminance_nits;
  // Caps first, then rounds to a whole number of units: under a maximum of 1000 nits, 1000.03
  // becomes 1000. Calling Units again on the result gives the same integer, so these are the
  // values the file holds.
  const auto stored = [&](double v) { return Units(std::min(v, ceiling), 0.0001) * 0.0001; };
  return {stored(metadata.max_cll_nits), stored(metadata.max_fall_nits)};
}

// Sizes aren't checked here: both must be positive and `rgb` must hold 3 values per pixel, as both
// WritePng16 overloads check beforehand.
std::vector<std::uint8_t> EncodePng16(int width, int height, const std::vector<std::uint16_t>& rgb, Cicp cicp,
                                      const HdrMetadata* metadata) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {16, 2, 0, 0, 0});  // 16 bits, truecolour, deflate, no filter set, no interlace
  PutChunk(png, "IHDR", header);
  // cICP must come before the image data.
  PutChunk(png, "cICP", {cicp.primaries, cicp.transfer, cicp.matrix, cicp.full_range});
  if (metadata != nullptr) {
    // Light levels in 0.0001 nits; chromaticities in 0.00002, luminances in 0.0001 nits. The
    // content's levels never exceed the mastering display's maximum: 16-bit PQ decodes a clipped
    // peak a hair above it.
    const StoredLevels levels = StoredLightLevels(*metadata);
    std::vector<std::uint8_t> clli;
    PutBe32(clli, Units(levels.max_cll_nits, 0.0001));
    PutBe32(clli, Units(levels.max_fall_nits, 0.0001));
    PutChunk(png, "cLLI", clli);
    std::vector<std::uint8_t> mdcv;
    // mDCV has a fixed layout of 24 bytes: red, green, blue, white, then maximum and minimum
    // luminance. Reordering the array in HdrMetadata would swap the primaries in the file.
    for (const auto& xy : metadata->primaries) {
      PutBe16(mdcv, Units(xy[0], 0.00002));
      PutBe16(mdcv, Units(xy[1], 0.00002));
    }
    PutBe16(mdcv, Units(metadata->white[0], 0.00002));
    PutBe16(mdcv, Units(metadata->white[1], 0.00002));
    PutBe32(mdcv, Units(metadata->max_luminance_nits, 0.0001));
    PutBe32(mdcv, Units(metadata->min_luminance_nits, 0.0001));
    PutChunk(png, "mDCV", mdcv);
  }

  std::vector<std::uint8_t> raw;
  // One filter byte and 6 bytes a pixel: a row of 640 pixels takes 3841 bytes.
  raw.reserve(static_cast<std::size_t>(height) * static_cast<std::size_t>(1 + width * 6));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    // `x` counts samples, not pixels, so the row's first pixel index is multiplied by 3 before it
    // is added.
    for (int x = 0; x < width * 3; ++x) {
      const std::uint16_t v = rgb[PixelIndex(0, y, width) * 3 + static_cast<std::size_t>(x)];
      raw.push_back(static_cast<std::uint8_t>(v >> 8));
      raw.push_back(static_cast<std::uint8_t>(v));
    }
  }
  const std::vector<std::uint8_t> packed = Deflate(raw);
  if (packed.empty()) return {};
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}

namespace {
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Returning before the file is opened leaves an existing file untouched when encoding has
  // failed. The stream's state at the end also covers a failed open.
  if (bytes.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
}  // namespace

bool WritePng16(const std::string& path, int width, int height, const std::vector<std::uint16_t>& rgb, Cicp cicp,
                const HdrMetadata& metadata) {
  if (width <= 0 || height <= 0 || rgb.size() != PixelCount(width, height) * 3) return false;
  return WriteBytes(path, EncodePng16(width, height, rgb, cicp, &metadata));
}

bool WritePng16(const std::string& path, int width, int height, const std::vector<std::uint16_t>& rgb, Cicp cicp) {
  if (width <= 0 || height <= 0 || rgb.size() != PixelCount(width, height) * 3) return false;
  std::vector<std::uint8_t> bytes = EncodePng16(width, height, rgb, cicp);
  if (bytes.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

namespace {
// Three bytes become four digits, with '=' for the missing bytes of the last group. The single
// byte 0x4D gives v = 0x4D0000, digits 19 and 16, and so "TQ==".
std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto at = [&](std::size_t k) { return k < bytes.size() ? std::uint32_t{bytes[k]} : 0u; };
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += DIGITS[(v >> 18) & 63];
    out += DIGITS[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? DIGITS[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? DIGITS[v & 63] : '=';
  }
  return out;
}
}  // namespace

// Unlike the PNG's rows, these carry no filter byte. The key is put between quotes as it stands,
// so it must hold no quote, backslash or line break. The `|| {}` keeps entries set by scripts
// loaded earlier.
std::string PixelDataScript(const std::string& key, int width, int height, const std::vector<std::uint16_t>& rgb) {
  std::vector<std::uint8_t> raw;
  raw.reserve(rgb.size() * 2);
  for (const std::uint16_t v : rgb) {
    raw.push_back(static_cast<std::uint8_t>(v >> 8));
    raw.push_back(static_cast<std::uint8_t>(v));
  }
  const std::vector<std::uint8_t> packed = Deflate(raw);
  if (packed.empty()) return {};
  return "window.brelmoPixels = window.brelmoPixels || {};\nwindow.brelmoPixels[\"" + key +
         "\"] = {width: " + std::to_string(width) + ", height: " + std::to_string(height) + ", zlib: \"" +
         Base64(packed) + "\"};\n";
}

int TextWidth(const std::string& text, int scale) {
  return stb_easy_font_width(const_cast<char*>(text.c_str())) * scale;
}

int DrawText(Rgba8Image& image, int x, int y, const std::string& text, std::uint8_t r, std::uint8_t g, std::uint8_t b,
             int scale) {
  // The font gives quads of four vertices (x, y, z, colour), 16 bytes each.
  struct Vertex {
    float x, y, z;
    unsigned char colour[4];
  };
  static_assert(sizeof(Vertex) == 16);
  std::vector<Vertex> vertices(text.size() * 64 + 16);  // up to 16 quads a character
  // The buffer size is passed in bytes, not vertices. The 16 extra vertices keep the buffer from
  // being empty when the text is.
  const int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr, vertices.data(),
                                        static_cast<int>(vertices.size() * sizeof(Vertex)));
  for (int q = 0; q < quads; ++q) {
    // Vertices 0 and 2 are opposite corners of the quad, top left and bottom right. Scaling after
    // rounding makes each font pixel a whole block of `scale` by `scale` pixels.
    const Vertex* v = &vertices[static_cast<std::size_t>(q) * 4];
    const int left = static_cast<int>(std::lround(v[0].x)) * scale, top = static_cast<int>(std::lround(v[0].y)) * scale;
    const int right = static_cast<int>(std::lround(v[2].x)) * scale,
              bottom = static_cast<int>(std::lround(v[2].y)) * scale;
    FillRect(image, x + left, y + top, x + right, y + bottom, r, g, b);
  }
  return TextWidth(text, scale);
}

// Right and bottom are exclusive, so a rectangle with right <= left draws nothing. Pixels are
// written opaque.
void FillRect(Rgba8Image& image, int left, int top, int right, int bottom, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) image.Set(x, y, r, g, b);
  }
}

// The source's alpha is ignored. With zoom 2 at (10, 20), source pixel (3, 1) fills x 16 to 17 and
// y 22 to 23.
void Blit(Rgba8Image& target, const Rgba8Image& source, int x, int y, int zoom) {
  for (int sy = 0; sy < source.height; ++sy) {
    for (int sx = 0; sx < source.width; ++sx) {
      const std::uint8_t* p = &source.pixels[PixelIndex(sx, sy, source.width) * 4];
      FillRect(target, x + sx * zoom, y + sy * zoom, x + (sx + 1) * zoom, y + (sy + 1) * zoom, p[0], p[1], p[2]);
    }
  }
}

}  // namespace brelmo::demo
