// SPDX-License-Identifier: MIT
#pragma once
// The constant buffers of one frame: the per-draw `CustomPixelConsts` of each pass (400 bytes,
// rows of four floats) and the frame's `SharedPixelConsts` (5456 bytes).
#include <array>
#include <cstddef>
#include <cstdint>

#include "standin_game/scene.h"

namespace brelmo::standin_game {

inline constexpr std::size_t CUSTOM_PIXEL_CONSTS_BYTES = 400;
inline constexpr std::size_t SHARED_PIXEL_CONSTS_BYTES = 5456;
inline constexpr std::size_t SIGMOID_SWITCH_ROW = 221;  // w component, byte 3548

struct Rows {
  std::array<float, CUSTOM_PIXEL_CONSTS_BYTES / 4> values{};
  float* row(std::size_t n) { return &values[n * 4]; }
  const float* row(std::size_t n) const { return &values[n * 4]; }
  void Set(std::size_t n, float x, float y, float z, float w) {
    float* r = row(n);
    r[0] = x, r[1] = y, r[2] = z, r[3] = w;
  }
};

enum class ToneMapPass : std::uint8_t { ONE_CURVE, TWO_CURVES };

struct FrameConstants {
  ToneMapPass tone_map = ToneMapPass::ONE_CURVE;
  Rows tone_map_rows;
  Rows overlay_rows;
  Rows output_rows;
  std::array<float, SHARED_PIXEL_CONSTS_BYTES / 4> shared{};

  float& sigmoid_switch() { return shared[SIGMOID_SWITCH_ROW * 4 + 3]; }
  float paper_white() const { return output_rows.row(0)[0]; }
  float peak_nits() const { return output_rows.row(0)[3]; }
};
static_assert(sizeof(Rows) == CUSTOM_PIXEL_CONSTS_BYTES);
static_assert(sizeof(FrameConstants::shared) == SHARED_PIXEL_CONSTS_BYTES);

// A Hable frame: one curve, polynomial switch off, paper white 203 nits, peak 1000 nits. The
// rectangle layer goes where the scene put it.
FrameConstants HableFrame(const Scene& scene);
// An AgX frame: two AgX grades blended, the parametric sigmoid on with a toe lift that shows
// black at about 0.2 nits, paper white 203 nits, peak 1000 nits.
FrameConstants AgxFrame(const Scene& scene);
// The AgX frame with the game's accessibility filter on: deuteranopia at full strength.
FrameConstants AgxFrameWithColourFilter(const Scene& scene);

}  // namespace brelmo::standin_game
