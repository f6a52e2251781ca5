// SPDX-License-Identifier: MIT
#include "standin_game/scene.h"

#include <algorithm>
#include <cmath>

namespace brelmo::standin_game {

namespace {

// 3 x 5 glyphs of the characters the interface prints, one bit per pixel, top row first.
struct Glyph {
  char c;
  // Bit 14 is the top left pixel, bit 12 the top right and bit 0 the bottom right. In '1' the top
  // row 010 sets bit 13, the middle pixel.
  std::uint16_t bits;
};
constexpr Glyph GLYPHS[] = {
    {'0', 0b111'101'101'101'111}, {'1', 0b010'110'010'010'111}, {'2', 0b111'001'111'100'111},
    {'3', 0b111'001'111'001'111}, {'4', 0b101'101'111'001'001}, {'5', 0b111'100'111'001'111},
    {'6', 0b111'100'111'101'111}, {'7', 0b111'001'010'010'010}, {'8', 0b111'101'111'101'111},
    {'9', 0b111'101'111'001'111}, {'A', 0b010'101'111'101'101}, {'E', 0b111'100'110'100'111},
    {'H', 0b101'101'111'101'101}, {'I', 0b111'010'010'010'111}, {'L', 0b100'100'100'100'111},
    {'N', 0b110'101'101'101'101}, {'P', 0b110'101'110'100'100}, {'R', 0b110'101'110'101'101},
    {'T', 0b111'010'010'010'010}, {'V', 0b101'101'101'101'010}, {'X', 0b101'101'010'101'101},
    {'M', 0b101'111'111'101'101}, {':', 0b000'010'000'010'000},
};

// A character without a glyph, such as the space, gives 0 and so prints as a blank cell.
std::uint16_t GlyphBits(char c) {
  for (const Glyph& g : GLYPHS) {
    if (g.c == c) return g.bits;
  }
  return 0;
}

// Starts at the top left pixel (x, y) and moves 4 pixels a character: 3 for the glyph, 1 for the
// gap. Set bits replace the texel, alpha included, and clear bits leave it alone, so a background
// must be filled first.
void Print(Layer& ui, std::uint32_t x, std::uint32_t y, const char* text, std::array<float, 4> colour) {
  for (; *text != 0; ++text, x += 4) {
    const std::uint16_t bits = GlyphBits(*text);
    for (std::uint32_t gy = 0; gy < 5; ++gy) {
      for (std::uint32_t gx = 0; gx < 3; ++gx) {
        // Layer::at does no bounds check, so pixels past the right or bottom edge are dropped
        // here. For gy = 1, gx = 0 the shift is 14 - 3 = 11, the first bit of the second row.
        if (((bits >> (14 - (gy * 3 + gx))) & 1u) && x + gx < ui.width && y + gy < ui.height) {
          ui.at(x + gx, y + gy) = colour;
        }
      }
    }
  }
}

// Overwrites rather than blends, so where boxes overlap the later call wins. Right and bottom are
// clipped to the layer, and a box that starts outside it paints nothing.
void Fill(Layer& layer, const Box& box, std::array<float, 4> colour) {
  for (std::uint32_t y = box.top; y < std::min(box.bottom, layer.height); ++y) {
    for (std::uint32_t x = box.left; x < std::min(box.right, layer.width); ++x) layer.at(x, y) = colour;
  }
}

// Turns fractions of the size into pixels, rounding down: 0.38 of a height of 64 is 24.32 and
// gives 24.
Box Fraction(std::uint32_t w, std::uint32_t h, float l, float t, float r, float b) {
  return {static_cast<std::uint32_t>(l * static_cast<float>(w)), static_cast<std::uint32_t>(t * static_cast<float>(h)),
          static_cast<std::uint32_t>(r * static_cast<float>(w)), static_cast<std::uint32_t>(b * static_cast<float>(h))};
}

}  // namespace

// Raises a smaller size to 96 x 64, so callers must take the real size from the returned layers.
// That floor keeps the horizon and the sun radius above zero for the divisions below, and leaves
// even the smallest highlight 2 x 2 pixels.
Scene MakeScene(std::uint32_t width, std::uint32_t height, bool with_user_interface) {
  width = std::max(width, 96u);
  height = std::max(height, 64u);
  Scene s;
  s.colour = Layer(width, height);
  s.adapted_luminance = Layer(1, 1);
  s.user_interface = Layer(width, height);
  s.effect = Layer(width, height);
  s.rectangle = Layer(48, 32);

  const std::uint32_t horizon = height * 3 / 5;
  s.horizon = horizon;
  s.sun_x = width * 3 / 5;
  s.sun_y = height / 5;
  s.sun_radius = std::max(2u, height / 24);
  s.sky = Fraction(width, height, 0.05f, 0.38f, 0.3f, 0.56f);
  s.shadow = Fraction(width, height, 0.05f, 0.66f, 0.3f, 0.8f);
  s.black_patches = {Fraction(width, height, 0.07f, 0.7f, 0.14f, 0.76f),
                     Fraction(width, height, 0.145f, 0.7f, 0.215f, 0.76f),
                     Fraction(width, height, 0.22f, 0.7f, 0.29f, 0.76f)};
  s.black = s.black_patches[0];
  s.highlights = {Fraction(width, height, 0.35f, 0.7f, 0.38f, 0.74f),
                  Fraction(width, height, 0.45f, 0.68f, 0.47f, 0.72f),
                  Fraction(width, height, 0.55f, 0.72f, 0.57f, 0.76f)};
  // Paired by index with the boxes above: 50, 800 and 5000 times 0.18 give 9, 144 and 900 in red.
  const float highlight_values[] = {50.0f, 800.0f, 5000.0f};  // multiples of mid grey
  // Signs against the sky, below the top interface box: a row per primary, brighter to the right.
  for (int colour = 0; colour < 3; ++colour) {
    for (int e = 0; e < 3; ++e) {
      const float left = 0.05f + 0.08f * static_cast<float>(e);
      const float top = 0.16f + 0.07f * static_cast<float>(colour);
      // Colour in the outer loop and emission in the inner one give index 3 * colour + e, which
      // the painting loop below takes apart again.
      s.colour_lamps.push_back(Fraction(width, height, left, top, left + 0.06f, top + 0.04f));
    }
  }

  // Sky: deep blue at the top to a pale horizon, about 2 to 8 times mid grey; the sun at 20000
  // times mid grey with a glow; ground with a dark cave and three lamps.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::array<float, 4>& c = s.colour.at(x, y);
      if (y < horizon) {
        const float t = static_cast<float>(y) / static_cast<float>(horizon);
        c = {0.25f + 1.1f * t, 0.45f + 0.9f * t, 1.2f + 0.2f * t, 1.0f};
        const float dx = static_cast<float>(x) - static_cast<float>(s.sun_x);
        const float dy = static_cast<float>(y) - static_cast<float>(s.sun_y);
        const float d = std::sqrt(dx * dx + dy * dy) / static_cast<float>(s.sun_radius);
        if (d <= 1.0f) {
          c = {20000.0f * MID_GREY, 19000.0f * MID_GREY, 17000.0f * MID_GREY, 1.0f};
        } else {
          // 40 at the rim, 5.4 at two radii and 0.7 at three. At 1920 x 1080 the `sky` box ends
          // more than 12 radii away, where nothing noticeable is left.
          const float glow = 40.0f * std::exp(-2.0f * (d - 1.0f));
          c[0] += glow;
          c[1] += glow * 0.9f;
          c[2] += glow * 0.7f;
        }
      } else {
        const float t = static_cast<float>(y - horizon) / static_cast<float>(height - horizon);
        c = {0.08f - 0.04f * t, 0.1f - 0.05f * t, 0.06f - 0.03f * t, 1.0f};
      }
    }
  }
  // The order matters: the shadow covers the ground, then the patches cover parts of the shadow.
  // The shadow's red is 0.0009, against 0, 0.000225 and 0.00045 in the patches.
  Fill(s.colour, s.shadow, {MID_GREY / 200.0f, MID_GREY / 200.0f, MID_GREY / 180.0f, 1.0f});
  for (std::size_t i = 0; i < s.black_patches.size(); ++i) {
    const float v = NEAR_BLACK_VALUES[i];
    Fill(s.colour, s.black_patches[i], {v, v, v, 1.0f});
  }
  for (std::size_t i = 0; i < s.highlights.size(); ++i) {
    const float v = highlight_values[i] * MID_GREY;
    Fill(s.colour, s.highlights[i], {v, v * 0.8f, v * 0.55f, 1.0f});
  }
  for (std::size_t i = 0; i < s.colour_lamps.size(); ++i) {
    std::array<float, 4> c{0.0f, 0.0f, 0.0f, 1.0f};
    // i = 5 gives channel 5 / 3 = 1, green, and emission 5 % 3 = 2, so 500 * 0.18 = 90 with red
    // and blue at zero.
    c[i / 3] = COLOUR_LAMP_VALUES[i % 3] * MID_GREY;
    Fill(s.colour, s.colour_lamps[i], c);
  }
  s.adapted_luminance.at(0, 0) = {MID_GREY, 0.0f, 0.0f, 1.0f};

  // Effect layer: glare around the sun and a thin haze over the horizon.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const float dx = (static_cast<float>(x) - static_cast<float>(s.sun_x)) / static_cast<float>(width);
      const float dy = (static_cast<float>(y) - static_cast<float>(s.sun_y)) / static_cast<float>(height);
      // Offsets are fractions of the width and height, so the glare stretches with the picture's
      // shape. A tenth of the width beside the sun it is 0.35 * exp(-0.4), about 0.23.
      const float glare = 0.35f * std::exp(-(dx * dx + dy * dy) * 40.0f);
      const float h = (static_cast<float>(y) - static_cast<float>(horizon)) / static_cast<float>(height);
      const float haze = 0.08f * std::exp(-h * h * 2000.0f);
      s.effect.at(x, y) = {glare + haze, glare * 0.85f + haze, glare * 0.6f + haze, 1.0f};
    }
  }

  // Rectangle layer: an HDR picture-in-picture (a map) with a bright marker, at the right across
  // the horizon, so that the game's blend shows it over the bright sky and the dark ground.
  s.rectangle_box = Fraction(width, height, 0.72f, 0.40f, 0.95f, 0.80f);
  for (std::uint32_t y = 0; y < s.rectangle.height; ++y) {
    for (std::uint32_t x = 0; x < s.rectangle.width; ++x) {
      const float g = 0.05f + 0.3f * static_cast<float>(x) / static_cast<float>(s.rectangle.width);
      s.rectangle.at(x, y) = {g * 0.6f, g, g * 0.7f, 1.0f};
    }
  }
  // These are texels of the 48 x 32 layer itself, not screen pixels, so the 6 x 6 marker keeps its
  // place whatever the scene's size.
  Fill(s.rectangle, {20, 12, 26, 18}, {30.0f, 24.0f, 6.0f, 1.0f});

  // Interface: a text box at the top and one at the bottom left, a translucent panel over the sky.
  s.text_boxes = {Fraction(width, height, 0.04f, 0.04f, 0.4f, 0.04f),
                  Fraction(width, height, 0.04f, 0.82f, 0.5f, 0.82f)};
  // Built with no height above, the boxes get 9 pixels here: 5 glyph rows and a margin of 2 above
  // and below. Glyphs do not scale, so neither does this height.
  s.text_boxes[0].bottom = s.text_boxes[0].top + 9;
  s.text_boxes[1].bottom = s.text_boxes[1].top + 9;
  s.panel = Fraction(width, height, 0.34f, 0.36f, 0.56f, 0.54f);
  // The boxes are reported in either case; without the interface the layer keeps the zeros it was
  // created with, alpha included.
  if (with_user_interface) {
    const std::array<float, 4> box_colour{0.08f, 0.09f, 0.12f, 0.85f};
    const std::array<float, 4> text_colour{1.0f, 1.0f, 1.0f, 1.0f};
    Fill(s.user_interface, s.text_boxes[0], box_colour);
    Print(s.user_interface, s.text_boxes[0].left + 2, s.text_boxes[0].top + 2, "HP 100  MP 42", text_colour);
    Fill(s.user_interface, s.text_boxes[1], box_colour);
    Print(s.user_interface, s.text_boxes[1].left + 2, s.text_boxes[1].top + 2, "TARNVEIL: 7 MILE",
          {1.0f, 0.85f, 0.4f, 1.0f});
    Fill(s.user_interface, s.panel, {0.1f, 0.2f, 0.45f, 0.4f});
  }
  return s;
}

}  // namespace brelmo::standin_game
