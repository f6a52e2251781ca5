// SPDX-License-Identifier: MIT
#pragma once
// The pictures the reference computes and the runner reads back: 32-bit float RGBA texels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brelmo::reference {

using Float4 = std::array<float, 4>;

// Row-major RGBA texels, y = 0 at the top, as Direct3D addresses textures.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Float4> texels;

  Image() = default;
  Image(std::uint32_t w, std::uint32_t h, Float4 fill = {0, 0, 0, 0})
      : width(w), height(h), texels(std::size_t{w} * h, fill) {}
  Float4& at(std::uint32_t x, std::uint32_t y) { return texels[std::size_t{y} * width + x]; }
  const Float4& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t{y} * width + x]; }
};

}  // namespace brelmo::reference
