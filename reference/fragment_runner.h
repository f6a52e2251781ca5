// SPDX-License-Identifier: MIT
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reference/image.h"

// Runs one fragment program over a full-screen triangle on a headless Vulkan 1.3 device (Mesa's
// lavapipe here) and reads its 32-bit float targets back, for the GPU tests and benchmarks.
namespace brelmo::reference {

struct TextureInput {
  std::uint32_t binding;
  const Image* image;  // R32G32B32A32_SFLOAT, one level
};

struct BufferInput {
  std::uint32_t binding;
  std::span<const std::byte> bytes;  // a uniform buffer
};

struct FragmentDraw {
  std::span<const std::uint8_t> fragment_spirv;  // entry point "main"
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t target_count = 1;  // R32G32B32A32_SFLOAT targets at locations 0..n-1
  std::vector<TextureInput> textures;
  std::vector<std::uint32_t> samplers;  // point sampling, clamp to edge
  std::vector<BufferInput> buffers;
  std::optional<Float4> push_constants;  // 16 bytes for the fragment stage
  // Interpolated inputs at locations 0, 1 and 2 all carry the pixel centre's (u, v) in [0, 1];
  // mirroring turns location 0 into (1 - u, 1 - v), to tell two inputs apart.
  bool mirror_location0 = false;
};

// Throws std::runtime_error naming the failed Vulkan call.
std::vector<Image> RunFragmentProgram(const FragmentDraw& draw);

// One program's draw kept on the device, for measuring what a pass of it costs on the GPU. The
// draw's images and buffers must outlive it; the inputs are uploaded once, at construction.
class TimedFragmentProgram {
 public:
  explicit TimedFragmentProgram(const FragmentDraw& draw);
  ~TimedFragmentProgram();
  TimedFragmentProgram(const TimedFragmentProgram&) = delete;
  TimedFragmentProgram& operator=(const TimedFragmentProgram&) = delete;

  // Submits one pass of `draws` full-screen draws and waits for it: the GPU nanoseconds between
  // timestamps written before and after the pass.
  double TimePass(std::uint32_t draws);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Name of the device the draws run on.
std::string DeviceName();

}  // namespace brelmo::reference
