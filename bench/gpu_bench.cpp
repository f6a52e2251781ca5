// SPDX-License-Identifier: MIT
// GPU cost of each replacement program against the game's pass it replaces, on the software
// Vulkan driver: the same inputs, bindings and target, timed with timestamp queries around a pass
// of full-screen draws. One rasteriser thread unless LP_NUM_THREADS says otherwise, so that the
// figures do not depend on what else the machine runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "shaders/spirv_programs.h"
#include "standin_game/frame_constants.h"
#include "standin_game/game_shaders.h"
#include "standin_game/scene.h"
#include "reference/fragment_runner.h"

namespace {

namespace gpu = brelmo::reference;
namespace game = brelmo::standin_game;
namespace spirv = brelmo::shaders::spirv;

constexpr std::uint32_t Texture(std::uint32_t t) { return spirv::TEXTURE_BINDING_SHIFT + t; }
constexpr std::uint32_t Sampler(std::uint32_t s) { return spirv::SAMPLER_BINDING_SHIFT + s; }
constexpr std::uint32_t ConstantBuffer(std::uint32_t b) { return spirv::CONSTANT_BUFFER_BINDING_SHIFT + b; }
constexpr std::uint32_t CUSTOM_PIXEL_CONSTS = 3;
constexpr std::uint32_t SHARED_PIXEL_CONSTS = 12;

struct Size {
  std::uint32_t width, height;
  const char* name;
};
// The demo's frame and a common display.
constexpr Size SIZES[] = {{640, 360, "640x360"}, {1920, 1080, "1920x1080"}};

// The option codes of the constant block, and 0: the game's own picture through the replacement.
struct Option {
  float mode;
  const char* name;
};
constexpr Option OPTIONS[] = {{8.f, "game_hdr_plus"}, {5.f, "rtm_a"}, {9.f, "rtm_b"}, {0.f, "off"}};

gpu::Image ToImage(const game::Layer& layer) {
  gpu::Image image(layer.width, layer.height);
  image.texels.assign(layer.texels.begin(), layer.texels.end());
  return image;
}

template <class T>
std::span<const std::byte> Bytes(const T& value) {
  return std::as_bytes(std::span<const T, 1>(&value, 1));
}

// One frame's inputs at one size, shared by the game's pass and the replacement.
struct Frame {
  game::Scene scene;
  game::FrameConstants hable, agx;
  gpu::Image colour, adapted, effect, ui, rectangle;
  gpu::Image picture;  // the replacement tone map's result: carries the probe strip the output reads

  explicit Frame(const Size& size)
      : scene(game::MakeScene(size.width, size.height)),
        hable(game::HableFrame(scene)),
        agx(game::AgxFrame(scene)),
        colour(ToImage(scene.colour)),
        adapted(ToImage(scene.adapted_luminance)),
        effect(ToImage(scene.effect)),
        ui(ToImage(scene.user_interface)),
        rectangle(ToImage(scene.rectangle)) {
    gpu::FragmentDraw draw = ToneMap(spirv::ToneMapOneCurveCode(), hable, {8.f, 8.f, 0.7f, 1.f});
    picture = gpu::RunFragmentProgram(draw).at(0);
  }

  gpu::FragmentDraw ToneMap(std::span<const std::uint8_t> code, const game::FrameConstants& fc,
                            gpu::Float4 inject) const {
    gpu::FragmentDraw draw;
    draw.fragment_spirv = code;
    draw.width = colour.width;
    draw.height = colour.height;
    draw.textures = {{Texture(0), &colour}, {Texture(1), &adapted}};
    draw.buffers = {{ConstantBuffer(CUSTOM_PIXEL_CONSTS), Bytes(fc.tone_map_rows)},
                    {ConstantBuffer(SHARED_PIXEL_CONSTS), Bytes(fc.shared)}};
    draw.push_constants = inject;
    return draw;
  }
  gpu::FragmentDraw Overlay(std::span<const std::uint8_t> code) const {
    gpu::FragmentDraw draw;
    draw.fragment_spirv = code;
    draw.width = picture.width;
    draw.height = picture.height;
    draw.textures = {{Texture(0), &effect}, {Texture(1), &picture}};
    draw.samplers = {Sampler(0), Sampler(1)};
    draw.buffers = {{ConstantBuffer(CUSTOM_PIXEL_CONSTS), Bytes(hable.overlay_rows)}};
    draw.mirror_location0 = true;
    return draw;
  }
  gpu::FragmentDraw Output(std::span<const std::uint8_t> code, gpu::Float4 inject) const {
    gpu::FragmentDraw draw;
    draw.fragment_spirv = code;
    draw.width = picture.width;
    draw.height = picture.height;
    draw.target_count = 2;
    draw.textures = {{Texture(0), &picture}, {Texture(1), &ui}, {Texture(2), &rectangle}};
    draw.samplers = {Sampler(1)};
    draw.buffers = {{ConstantBuffer(CUSTOM_PIXEL_CONSTS), Bytes(hable.output_rows)},
                    {ConstantBuffer(SHARED_PIXEL_CONSTS), Bytes(hable.shared)}};
    draw.push_constants = inject;
    return draw;
  }
};

Frame& FrameOf(const Size& size) {
  static std::map<std::string, std::unique_ptr<Frame>> frames;
  auto& frame = frames[size.name];
  if (!frame) frame = std::make_unique<Frame>(size);
  return *frame;
}

// Draws per timed pass: enough that the pass's clear and submission are a small share.
std::uint32_t DrawsPerPass(const Size& size) { return size.width * size.height >= 1'000'000 ? 2 : 8; }

using MakeDraw = std::function<gpu::FragmentDraw(const Frame&)>;

void RegisterPass(const std::string& name, const Size& size, MakeDraw make) {
  benchmark::RegisterBenchmark(
      name.c_str(),
      [size, make](benchmark::State& state) {
        // Built at the first run only, so that a filter that skips the case costs nothing.
        const Frame& frame = FrameOf(size);
        const gpu::FragmentDraw draw = make(frame);
        gpu::TimedFragmentProgram program(draw);
        const std::uint32_t draws = DrawsPerPass(size);
        program.TimePass(draws);  // the driver's first-use work stays out of the figures
        double wall_ns = 0;
        for (auto _ : state) {
          const auto start = std::chrono::steady_clock::now();
          state.SetIterationTime(program.TimePass(draws) / draws * 1e-9);
          wall_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        }
        // The submission's wall time per draw, as a check of the timestamps.
        state.counters["wall_us"] = benchmark::Counter(wall_ns / draws / 1e3, benchmark::Counter::kAvgIterations);
      })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  using brelmo::bench::Comparison;
  std::vector<Comparison> comparisons;
  for (const Size& size : SIZES) {
    const std::string at = std::string("/") + size.name;
    RegisterPass("BM_GameToneMapOneCurve" + at, size, [](const Frame& f) {
      return f.ToneMap(game::ToneMapOneCurvePs(), f.hable, {0, 8, 0.7f, 0});
    });
    RegisterPass("BM_ToneMapOneCurve" + at, size, [](const Frame& f) {
      return f.ToneMap(spirv::ToneMapOneCurveCode(), f.hable, {8, 8, 0.7f, 1});
    });
    RegisterPass("BM_GameToneMapTwoCurves" + at, size, [](const Frame& f) {
      return f.ToneMap(game::ToneMapTwoCurvesPs(), f.agx, {0, 8, 0.7f, 0});
    });
    RegisterPass("BM_ToneMapTwoCurves" + at, size, [](const Frame& f) {
      return f.ToneMap(spirv::ToneMapTwoCurvesCode(), f.agx, {8, 8, 0.7f, 1});
    });
    RegisterPass("BM_GameOverlayBlend" + at, size, [](const Frame& f) { return f.Overlay(game::OverlayBlendPs()); });
    RegisterPass("BM_OverlayBlend" + at, size, [](const Frame& f) { return f.Overlay(spirv::OverlayBlendCode()); });
    RegisterPass("BM_GameHdrOutput" + at, size, [](const Frame& f) {
      return f.Output(game::HdrOutputPs(), {0, 8, 0.7f, 0});
    });
    comparisons.push_back({std::string("tone map, one curve, ") + size.name, "BM_ToneMapOneCurve" + at,
                           "BM_GameToneMapOneCurve" + at, 0, 1.5});
    comparisons.push_back({std::string("tone map, two curves, ") + size.name, "BM_ToneMapTwoCurves" + at,
                           "BM_GameToneMapTwoCurves" + at, 0, 1.5});
    comparisons.push_back(
        {std::string("overlay blend, ") + size.name, "BM_OverlayBlend" + at, "BM_GameOverlayBlend" + at, 0, 1.5});
    for (const Option& option : OPTIONS) {
      const std::string name = std::string("BM_HdrOutput_") + option.name + at;
      const float mode = option.mode;
      RegisterPass(name, size, [mode](const Frame& f) { return f.Output(spirv::HdrOutputCode(), {mode, 8, 0.7f, 1}); });
      comparisons.push_back(
          {std::string("hdr output, ") + option.name + ", " + size.name, name, "BM_GameHdrOutput" + at, 0, 1.5});
    }
  }
  std::printf("GPU: %s\n", gpu::DeviceName().c_str());
  return brelmo::bench::RunAndSummarise(argc, argv, comparisons);
}
