// SPDX-License-Identifier: MIT
// GPU cost of each replacement program against the game's pass it replaces, on the software
// Vulkan driver: the same inputs, bindings and target, timed with timestamp queries around a pass
// of full-screen draws. One rasteriser thread unless LP_NUM_THREADS says otherwise, so that the
// figures do not depend on what else the machine runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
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

// Each program's target: at most this many times the game's pass it replaces.
constexpr double LIMIT = 1.5;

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

// `--compare_with=DIR`: instead of timing, renders every program of this build and the same
// program from DIR (another build's `shaders/*.spv`) on the same inputs, and counts the pixels
// whose bytes differ in any target. For changes meant to leave every output bit as it was.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Mismatches {
  std::size_t draws = 0, failed_draws = 0;
};

void CompareDraws(const std::string& label, gpu::FragmentDraw draw, std::span<const std::uint8_t> built,
                  std::span<const std::uint8_t> other, Mismatches& m) {
  draw.fragment_spirv = built;
  const std::vector<gpu::Image> a = gpu::RunFragmentProgram(draw);
  draw.fragment_spirv = other;
  const std::vector<gpu::Image> b = gpu::RunFragmentProgram(draw);
  std::size_t differing = 0;
  for (std::size_t t = 0; t < a.size(); ++t) {
    for (std::size_t i = 0; i < a[t].texels.size(); ++i) {
      if (std::memcmp(&a[t].texels[i], &b[t].texels[i], sizeof(gpu::Float4)) == 0) continue;
      if (++differing > 3) continue;
      const gpu::Float4 &x = a[t].texels[i], &y = b[t].texels[i];
      std::printf("  target %zu (%zu, %zu): %.9g %.9g %.9g %.9g here, %.9g %.9g %.9g %.9g there\n", t, i % a[t].width,
                  i / a[t].width, x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3]);
    }
  }
  ++m.draws;
  if (differing == 0) return;
  ++m.failed_draws;
  std::printf("DIFFERENT %s: %zu pixels\n", label.c_str(), differing);
}

// The output pass's constants with one field changed, for the branches the stand-in frames skip.
constexpr std::size_t NO_ROW = ~std::size_t{0};
constexpr std::size_t SWITCH_ROW = NO_ROW - 1;  // the frame's AgX sigmoid switch, flipped
struct OutputVariant {
  const char* name;
  std::size_t row, column;
  float value;
};
constexpr OutputVariant OUTPUT_VARIANTS[] = {
    {"as-is", NO_ROW, 0, 0},      {"sigmoid-switch-flipped", SWITCH_ROW, 0, 0},
    {"curve-hable", 7, 3, 0.0f},  {"curve-agx", 7, 3, 1.0f},
    {"curve-none", 7, 3, 2.0f},   {"expansion-off", 7, 0, 0.0f},
    {"no-rectangle", 1, 2, 0.0f}, {"rectangle-full", 1, 2, 1.0f},
    {"protanopia", 17, 0, 0.0f},  {"tritanopia", 17, 0, 2.0f},
    {"filter-half", 17, 3, 0.5f}, {"filter-gain", 17, 1, 0.3f},
    {"low-peak", 0, 3, 150.0f},   {"interface-offset", 1, 0, 3.5f},
};

void CompareOutputs(const std::string& at, const Frame& input, bool all_variants, std::span<const std::uint8_t> other,
                    Mismatches& m) {
  for (const OutputVariant& v : OUTPUT_VARIANTS) {
    if (!all_variants && v.row != NO_ROW) continue;
    Frame varied = input;
    if (v.row == SWITCH_ROW) {
      varied.hable.sigmoid_switch() = varied.hable.sigmoid_switch() > 0 ? 0.0f : 1.0f;
    } else if (v.row != NO_ROW) {
      varied.hable.output_rows.row(v.row)[v.column] = v.value;
    }
    // 3 is no option's code; only "Game HDR +" reads the reach and start.
    for (const gpu::Float4 inject :
         {gpu::Float4{8, 8, 0.7f, 1}, gpu::Float4{8, 1.5f, 0.2f, 0}, gpu::Float4{5, 8, 0.7f, 1},
          gpu::Float4{9, 8, 0.7f, 1}, gpu::Float4{0, 8, 0.7f, 1}, gpu::Float4{3, 8, 0.7f, 1}}) {
      char options[64];
      std::snprintf(options, sizeof options, " option %g reach %g start %g", inject[0], inject[1], inject[2]);
      CompareDraws("hdr output " + at + " " + v.name + options, varied.Output(spirv::HdrOutputCode(), inject),
                   spirv::HdrOutputCode(), other, m);
    }
  }
}

int CompareWith(const std::string& dir) {
  const auto one = ReadFile(dir + "/tone_map_one_curve.spv"), two = ReadFile(dir + "/tone_map_two_curves.spv"),
             overlay = ReadFile(dir + "/overlay_blend.spv"), output = ReadFile(dir + "/hdr_output.spv");
  const Size sizes[] = {{97, 65, "97x65"}, {301, 171, "301x171"}, {640, 360, "640x360"}, {1920, 1080, "1920x1080"}};
  Mismatches m;
  for (const Size& size : sizes) {
    Frame frame(size);
    const game::FrameConstants frames[] = {frame.hable, frame.agx, game::AgxFrameWithColourFilter(frame.scene)};
    const char* frame_names[] = {"hable", "agx", "agx-filter"};
    for (std::size_t f = 0; f < std::size(frames); ++f) {
      const game::FrameConstants& fc = frames[f];
      const bool two_curves = fc.tone_map == game::ToneMapPass::TWO_CURVES;
      const auto built_tone_map = two_curves ? spirv::ToneMapTwoCurvesCode() : spirv::ToneMapOneCurveCode();
      const std::string at = std::string(size.name) + " " + frame_names[f];
      for (const gpu::Float4 inject : {gpu::Float4{8, 8, 0.7f, 1}, gpu::Float4{0, 8, 0.7f, 0}}) {
        CompareDraws("tone map " + at, frame.ToneMap(built_tone_map, fc, inject), built_tone_map,
                     two_curves ? two : one, m);
      }
      // The output pass reads the probe strip of this frame's own tone map.
      Frame input = frame;
      input.hable = fc;
      input.picture = gpu::RunFragmentProgram(frame.ToneMap(built_tone_map, fc, {8, 8, 0.7f, 1})).at(0);
      if (f == 0) {
        CompareDraws("overlay " + at, input.Overlay(spirv::OverlayBlendCode()), spirv::OverlayBlendCode(), overlay, m);
      }
      CompareOutputs(at, input, size.width < 1920, output, m);
    }
  }
  std::printf("%zu draws compared, %zu with differing pixels\n", m.draws, m.failed_draws);
  return m.failed_draws == 0 ? 0 : 1;
}

// The output program's verdict at each size: its costliest option against the game's pass.
void PrintOutputVerdicts(const brelmo::bench::Medians& medians) {
  std::printf("\n");
  for (const Size& size : SIZES) {
    const auto game = medians.find(std::string("BM_GameHdrOutput/") + size.name);
    if (game == medians.end()) continue;
    const char* worst = nullptr;
    double worst_ratio = 0;
    for (const Option& option : OPTIONS) {
      const auto it = medians.find(std::string("BM_HdrOutput_") + option.name + "/" + size.name);
      if (it == medians.end() || it->second.ns / game->second.ns <= worst_ratio) continue;
      worst_ratio = it->second.ns / game->second.ns;
      worst = option.name;
    }
    if (worst == nullptr) continue;
    std::printf("HDR output at %s <= %.2fx the game's pass: %s (costliest option %s, %.3fx)\n", size.name, LIMIT,
                worst_ratio <= LIMIT ? "met" : "MISSED", worst, worst_ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using brelmo::bench::Comparison;
  constexpr const char* COMPARE = "--compare_with=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], COMPARE, std::strlen(COMPARE)) == 0) return CompareWith(argv[i] + std::strlen(COMPARE));
  }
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
                           "BM_GameToneMapOneCurve" + at, 0, LIMIT});
    comparisons.push_back({std::string("tone map, two curves, ") + size.name, "BM_ToneMapTwoCurves" + at,
                           "BM_GameToneMapTwoCurves" + at, 0, LIMIT});
    comparisons.push_back(
        {std::string("overlay blend, ") + size.name, "BM_OverlayBlend" + at, "BM_GameOverlayBlend" + at, 0, LIMIT});
    for (const Option& option : OPTIONS) {
      const std::string name = std::string("BM_HdrOutput_") + option.name + at;
      const float mode = option.mode;
      RegisterPass(name, size, [mode](const Frame& f) { return f.Output(spirv::HdrOutputCode(), {mode, 8, 0.7f, 1}); });
      comparisons.push_back(
          {std::string("hdr output, ") + option.name + ", " + size.name, name, "BM_GameHdrOutput" + at, 0, LIMIT});
    }
  }
  std::printf("GPU: %s\n", gpu::DeviceName().c_str());
  return brelmo::bench::RunAndSummarise(argc, argv, comparisons, {}, PrintOutputVerdicts);
}
