// SPDX-License-Identifier: MIT
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reference/fragment_runner.h"
#include "reference/programs.h"

// Draws of the four programs with the game's bindings, and the comparison with the reference.
namespace brelmo::gpu_test {

using reference::CustomPixelConsts;
using reference::Float4;
using reference::FragmentDraw;
using reference::Image;
using reference::Inject;
using reference::RunFragmentProgram;
using reference::SharedPixelConsts;

struct ToneMapFrame {
  Image scene;          // t0
  Image adapted{1, 1};  // t1, red of texel (0, 0)
  CustomPixelConsts custom;
  SharedPixelConsts shared;
  Inject inject{0, 8, 0.7f, 0};
};
// The target has the scene's size.
Image DrawToneMap(std::span<const std::uint8_t> program, const ToneMapFrame& frame);

struct OverlayFrame {
  Image effect;   // t0, sampled at the mirrored coordinate
  Image picture;  // t1, the target has its size
  CustomPixelConsts custom;
};
Image DrawOverlayBlend(const OverlayFrame& frame);

struct HdrFrame {
  Image picture;    // t0, the target has its size
  Image ui;         // t1
  Image rectangle;  // t2
  CustomPixelConsts custom;
  SharedPixelConsts shared;
  Inject inject{0, 8, 0.7f, 0};
};
struct HdrTargets {
  Image hdr, sdr;
};
HdrTargets DrawHdrOutput(const HdrFrame& frame);

// |gpu - expected| <= absolute + relative * |expected| per channel; NaN matches only NaN.
struct Tolerance {
  float relative;
  float absolute;
};

using PixelReference = std::function<Float4(std::uint32_t x, std::uint32_t y)>;

// Compares every pixel (or those `only` accepts) and names the first few that differ.
// BRELMO_GPU_TEST_VERBOSE=1 prints the worst relative error of each comparison.
testing::AssertionResult MatchesReference(const Image& gpu, const PixelReference& expected, Tolerance tolerance,
                                          const std::function<bool(std::uint32_t, std::uint32_t)>& only = {});

// Bitwise equality of two pixels' four channels.
bool SameBits(const Float4& a, const Float4& b);

std::string Describe(const Float4& v);

}  // namespace brelmo::gpu_test
