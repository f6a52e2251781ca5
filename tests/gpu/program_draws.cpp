// SPDX-License-Identifier: MIT
#include "tests/gpu/program_draws.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "shaders/spirv_programs.h"

namespace brelmo::gpu_test {
namespace {

namespace spirv = shaders::spirv;

// Turns a frame into one draw: the Draw functions fill a FragmentDraw with program, target size
// and bindings, and RunFragmentProgram returns the rendered targets. Textures, samplers and
// constant buffers each have their own shift, so register 0 of one kind does not collide with
// register 0 of another. The draw points into the caller's frame, which therefore has to live
// until the run ends. MatchesReference then judges an image pixel by pixel, using Describe for its
// report.
constexpr std::uint32_t Texture(std::uint32_t t) { return spirv::TEXTURE_BINDING_SHIFT + t; }
constexpr std::uint32_t Sampler(std::uint32_t s) { return spirv::SAMPLER_BINDING_SHIFT + s; }
constexpr std::uint32_t ConstantBuffer(std::uint32_t b) { return spirv::CONSTANT_BUFFER_BINDING_SHIFT + b; }

constexpr std::uint32_t CUSTOM_PIXEL_CONSTS = 3;
constexpr std::uint32_t SHARED_PIXEL_CONSTS = 12;

// A view of the value's own storage, not a copy: it dangles once the value is gone, so pass a
// member of the frame and not a temporary.
template <class T>
std::span<const std::byte> Bytes(const T& value) {
  return std::as_bytes(std::span<const T, 1>(&value, 1));
}

}  // namespace

Image DrawToneMap(std::span<const std::uint8_t> program, const ToneMapFrame& frame) {
  FragmentDraw draw;
  draw.fragment_spirv = program;
  draw.width = frame.scene.width;
  draw.height = frame.scene.height;
  draw.textures = {{Texture(0), &frame.scene}, {Texture(1), &frame.adapted}};
  draw.buffers = {{ConstantBuffer(CUSTOM_PIXEL_CONSTS), Bytes(frame.custom)},
                  {ConstantBuffer(SHARED_PIXEL_CONSTS), Bytes(frame.shared)}};
  draw.push_constants = frame.inject;
  return RunFragmentProgram(draw).at(0);
}

Image DrawOverlayBlend(const OverlayFrame& frame) {
  FragmentDraw draw;
  draw.fragment_spirv = spirv::OverlayBlendCode();
  draw.width = frame.picture.width;
  draw.height = frame.picture.height;
  draw.textures = {{Texture(0), &frame.effect}, {Texture(1), &frame.picture}};
  draw.samplers = {Sampler(0), Sampler(1)};
  draw.buffers = {{ConstantBuffer(CUSTOM_PIXEL_CONSTS), Bytes(frame.custom)}};
  draw.mirror_location0 = true;
  return RunFragmentProgram(draw).at(0);
}

HdrTargets DrawHdrOutput(const HdrFrame& frame) {
  FragmentDraw draw;
  draw.fragment_spirv = spirv::HdrOutputCode();
  draw.width = frame.picture.width;
  draw.height = frame.picture.height;
  // Has to cover both images taken from the result below; at(1) throws if only one target comes
  // back.
  draw.target_count = 2;
  draw.textures = {{Texture(0), &frame.picture}, {Texture(1), &frame.ui}, {Texture(2), &frame.rectangle}};
  draw.samplers = {Sampler(1)};
  draw.buffers = {{ConstantBuffer(CUSTOM_PIXEL_CONSTS), Bytes(frame.custom)},
                  {ConstantBuffer(SHARED_PIXEL_CONSTS), Bytes(frame.shared)}};
  draw.push_constants = frame.inject;
  std::vector<Image> targets = RunFragmentProgram(draw);
  return {std::move(targets.at(0)), std::move(targets.at(1))};
}

std::string Describe(const Float4& v) {
  std::ostringstream s;
  // Nine significant digits identify a float uniquely, so values one ulp apart print differently.
  s.precision(9);
  s << "(" << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3] << ")";
  return s.str();
}

// Stricter than == for zeros, since 0 and -0 differ, and looser for NaN, since equal NaN bits
// match.
bool SameBits(const Float4& a, const Float4& b) { return std::memcmp(a.data(), b.data(), sizeof(Float4)) == 0; }

testing::AssertionResult MatchesReference(const Image& gpu, const PixelReference& expected, Tolerance tolerance,
                                          const std::function<bool(std::uint32_t, std::uint32_t)>& only) {
  int failures = 0;
  std::ostringstream report;
  float worst_relative = 0.0f;
  for (std::uint32_t y = 0; y < gpu.height; ++y) {
    for (std::uint32_t x = 0; x < gpu.width; ++x) {
      if (only && !only(x, y)) continue;
      const Float4 want = expected(x, y);
      const Float4& got = gpu.at(x, y);
      for (std::size_t c = 0; c < 4; ++c) {
        // A NaN on one side only makes the error NaN, the comparison below false and the pixel a
        // failure.
        const bool both_nan = std::isnan(want[c]) && std::isnan(got[c]);
        const float error = std::fabs(got[c] - want[c]);
        // With relative 1e-6 and absolute 2.4e-7, an expected 0.5 allows an error of 7.4e-7, and
        // an expected 0 allows only the absolute part.
        const bool ok = both_nan || error <= tolerance.absolute + tolerance.relative * std::fabs(want[c]);
        // An expected 0 would divide by zero, and a NaN or infinite error would say nothing about
        // precision.
        if (want[c] != 0.0f && std::isfinite(error))
          worst_relative = std::fmax(worst_relative, error / std::fabs(want[c]));
        if (!ok) {
          // Limits the report to eight pixels, while the count goes on.
          if (failures < 8)
            report << "\n  pixel (" << x << ", " << y << ") gpu " << Describe(got) << " reference " << Describe(want);
          ++failures;
          // Leaves the channel loop, so a pixel with several bad channels counts once.
          break;
        }
      }
    }
  }
  // Tests only whether the variable exists, so a value of 0 also turns the line on.
  if (std::getenv("BRELMO_GPU_TEST_VERBOSE")) std::printf("worst relative error %.3g\n", worst_relative);
  if (failures == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << failures << " pixels outside the tolerance" << report.str();
}

}  // namespace brelmo::gpu_test
