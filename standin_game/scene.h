// SPDX-License-Identifier: MIT
#pragma once
// The game's built-in scene, made by the game itself: an HDR sky with a sun, emissive highlights,
// saturated red, green and blue lamps, deep shadows with near-black patches, a user-interface
// layer, an effect layer and a rectangle layer over both sky and ground. Deterministic for a
// given size.
#include <array>
#include <cstdint>
#include <vector>

namespace brelmo::standin_game {

// Scene-referred values are multiples of 1 = white; mid grey is 0.18.
inline constexpr float MID_GREY = 0.18f;

struct Layer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::array<float, 4>> texels;  // RGBA, row-major, y = 0 at the top

  Layer() = default;
  Layer(std::uint32_t w, std::uint32_t h) : width(w), height(h), texels(std::size_t{w} * h) {}
  std::array<float, 4>& at(std::uint32_t x, std::uint32_t y) { return texels[std::size_t{y} * width + x]; }
  const std::array<float, 4>& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t{y} * width + x]; }
};

// Pixel rectangles, right and bottom exclusive.
struct Box {
  std::uint32_t left, top, right, bottom;
  bool Contains(std::uint32_t x, std::uint32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct Scene {
  Layer colour;             // linear scene colour, the tone map's input
  Layer adapted_luminance;  // 1 x 1, red channel
  Layer user_interface;     // display-referred colour, straight alpha
  Layer effect;             // glare and haze, screen-blended
  Layer rectangle;          // HDR picture-in-picture, shown inside `rectangle_box`

  // Where the game put things, for checks of the rendered frame.
  std::uint32_t sun_x = 0, sun_y = 0, sun_radius = 0;
  Box sky;     // open sky away from the sun
  Box shadow;  // deep shadow, 1/200 of mid grey
  Box black;   // no light at all, inside the shadow
  // Near-black steps inside the shadow, darkest first: `black` itself, then 1/800 and 1/400 of
  // mid grey (`near_black_values`).
  std::vector<Box> black_patches;
  std::vector<Box> highlights;  // emissive lamps, up to 5000 x mid grey
  // Pure BT.709 red, green and blue lamps at three emissions each (`colour_lamp_values`, in
  // multiples of mid grey): row r holds colour r, column e emission e, index 3 r + e.
  std::vector<Box> colour_lamps;
  std::vector<Box> text_boxes;  // opaque interface boxes with text
  Box panel;                    // translucent interface panel
  Box rectangle_box;            // screen rectangle of the rectangle layer, half over sky, half over ground
  std::uint32_t horizon = 0;    // first row of the ground
};

inline constexpr float NEAR_BLACK_VALUES[3] = {0.0f, MID_GREY / 800.0f, MID_GREY / 400.0f};
inline constexpr float COLOUR_LAMP_VALUES[3] = {5.0f, 50.0f, 500.0f};  // multiples of mid grey

// A scene of `width` x `height` (at least 96 x 64); without the interface the interface layer is
// fully transparent.
Scene MakeScene(std::uint32_t width, std::uint32_t height, bool with_user_interface = true);

}  // namespace brelmo::standin_game
