// SPDX-License-Identifier: MIT
// The demo: the stand-in game's HDR frame on the software GPU, first without the add-on, then
// with the shipped add-on loaded, in "Game as it is" and in each of the three options, chosen
// on the add-on's own page with real Dear ImGui. Everything it shows lands in one folder.
//   brelmo-demo [OUTPUT_FOLDER [ADDON]]
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/analysis.h"
#include "demo/image.h"
#include "demo/plot.h"
#include "demo/report.h"
#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/imgui_real.h"
#include "host/loader.h"
#include "host/vulkan/host_calls.h"
#include "standin_game/frame_constants.h"
#include "standin_game/standin_game.h"
#include "tests/gpu/reference.h"

namespace {

using namespace brelmo;
namespace fs = std::filesystem;
namespace ref = gpu_test::reference;

// The host's log with the process's addresses (devices, code, Vulkan handles: unsigned decimals
// of ten digits or more, and hexadecimal values above 2^32) written as "<address>": they change
// from run to run (the allocator even reuses them differently), the rest of the log does not.
std::string StableLog(const std::string& log) {
  static const std::regex ADDRESS(R"(0x[0-9a-f]{9,16}\b|\b[0-9]{10,}\b)");
  std::string out;
  auto last = log.cbegin();
  for (std::sregex_iterator it(log.begin(), log.end(), ADDRESS), end; it != end; ++it) {
    const std::string text = it->str();
    if (text.rfind("0x", 0) == 0 && std::stoull(text.substr(2), nullptr, 16) < (1ull << 32)) continue;
    out.append(last, (*it)[0].first);
    out += "<address>";
    last = (*it)[0].second;
  }
  out.append(last, log.cend());
  return out;
}

constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 360;
constexpr std::uint32_t VK_F8_KEY = 0x77;
constexpr std::uint32_t PROBE_COUNT = 15;

struct FrameKind {
  const char* name;
  const char* slug;
  standin_game::FrameConstants (*make)(const standin_game::Scene&);
};
const FrameKind FRAME_KINDS[] = {{"Hable frame", "hable", &standin_game::HableFrame},
                                 {"AgX frame", "agx", &standin_game::AgxFrame}};

struct Mode {
  const char* name;
  const char* slug;
  const char* button;  // the page's button that selects it; null: no add-on or F8
};
const Mode GAME = {"Game, no add-on", "game", nullptr};
const Mode AS_IT_IS = {"Game as it is", "as-it-is", nullptr};
const Mode OPTIONS[] = {{"Game HDR +", "game-hdr-plus", "Game HDR +"},
                        {"Reverse Tone Mapper A", "rtm-a", "RVT A"},
                        {"Reverse Tone Mapper B", "rtm-b", "RVT B"}};

struct Output {
  sim::vk::TextureData hdr;     // PQ, BT.2020
  sim::vk::TextureData picture;  // the tone-mapped picture, with the probe strip when modded
};

void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

Output Render(standin_game::StandinGame& game, const FrameKind& kind) {
  game.RenderFrame(kind.make(game.scene()));
  return {game.ReadHdrOutput(), game.ReadToneMapped()};
}

std::vector<float> Rgba(const sim::vk::TextureData& t) { return t.rgba; }

// Pixels outside the probe strip whose PQ values differ, and the largest difference.
std::pair<std::size_t, float> CompareOutsideStrip(const sim::vk::TextureData& a, const sim::vk::TextureData& b) {
  std::size_t differing = 0;
  float largest = 0.f;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (y == 0 && x < PROBE_COUNT) continue;
      bool differs = false;
      for (int c = 0; c < 3; ++c) {
        const float d = std::fabs(a.at(x, y)[c] - b.at(x, y)[c]);
        if (d != 0.f) differs = true;
        if (d > largest) largest = d;
      }
      differing += differs;
    }
  }
  return {differing, largest};
}

gpu_test::Image ToImage(const standin_game::Layer& layer) {
  gpu_test::Image image(layer.width, layer.height);
  for (std::size_t i = 0; i < layer.texels.size(); ++i) image.texels[i] = layer.texels[i];
  return image;
}

// The curve the frame's constants describe, at the probe inputs 1/32 to 512, with the same
// injected block as the run.
std::vector<double> AnalyticProbe(const standin_game::Scene& scene, const standin_game::FrameConstants& frame,
                                  ref::Inject inject) {
  ref::CustomPixelConsts c;
  std::memcpy(c.rows.data(), frame.tone_map_rows.values.data(), sizeof(c.rows));
  ref::SharedPixelConsts s;
  std::memcpy(s.words.data(), frame.shared.data(), sizeof(s.words));
  const gpu_test::Image colour = ToImage(scene.colour);
  const gpu_test::Image adapted = ToImage(scene.adapted_luminance);
  std::vector<double> values;
  for (std::uint32_t x = 0; x < PROBE_COUNT; ++x) {
    const gpu_test::Float4 v = frame.tone_map == standin_game::ToneMapPass::ONE_CURVE
                              ? ref::ToneMapOneCurve(x, 0, colour, adapted, c, s, inject)
                              : ref::ToneMapTwoCurves(x, 0, colour, adapted, c, s, inject);
    values.push_back(v[0]);
  }
  return values;
}

std::string Percent(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", v * 100.0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path("out/demo");
  const std::string addon = argc > 2 ? argv[2] : BRELMO_DEMO_ADDON;
  try {
    fs::create_directories(out);
    sim::Host& host = sim::Host::Get();
    sim::RealImGui imgui;
    host.imgui_table = imgui.Table();

    // key: frame slug + "/" + mode slug
    std::map<std::string, Output> outputs;
    std::map<std::string, ref::Inject> blocks;

    Say("[1/3] rendering the game's frames without the add-on");
    {
      auto device = sim::vk::CreateDevice();
      {
        standin_game::StandinGame game(*device, {WIDTH, HEIGHT});
        for (const FrameKind& kind : FRAME_KINDS) outputs[std::string(kind.slug) + "/game"] = Render(game, kind);
      }
      sim::vk::DestroyDevice(std::move(device));
    }

    // Each mode is a fresh start of the add-on with the option stored in the host's
    // configuration, as a player's choice is found at the next start; "Game as it is" is F8.
    standin_game::Scene scene_copy;
    struct Run {
      const Mode* mode;
      int option;   // stored "Option"
      bool press_f8;
    };
    const Run plan[] = {{&AS_IT_IS, 0, true}, {&OPTIONS[0], 0, false}, {&OPTIONS[1], 1, false}, {&OPTIONS[2], 2, false}};
    bool page_written = false;
    for (const Run& run : plan) {
      host.config().Clear();
      host.config().Set("tarnveilhdrdemo-preset1", "Option", std::to_string(run.option));
      Say(std::string("[2/3] starting the add-on with \"") + (run.option == 0 ? "Game HDR +" : OPTIONS[run.option].name) +
          "\" stored" + (run.press_f8 ? ", then F8" : "") + ": " + run.mode->name);
      sim::LoadResult loaded = sim::LoadAddon(addon);
      if (loaded.module == nullptr) throw std::runtime_error("the add-on did not load: " + loaded.error);
      {
        auto device = sim::vk::CreateDevice();
        sim::EffectRuntime runtime(device.get());
        {
          standin_game::StandinGame game(*device, {WIDTH, HEIGHT});
          scene_copy = game.scene();
          for (int i = 0; i < 3; ++i) imgui.Frame(runtime, run.press_f8 && i == 1 ? std::set<std::uint32_t>{VK_F8_KEY}
                                                                                   : std::set<std::uint32_t>{});
          if (!page_written) {
            imgui.SavePng((out / "settings-page.png").string());
            page_written = true;
          }
          if (run.mode == &OPTIONS[2]) imgui.SavePng((out / "settings-page-rtm-b.png").string());
          for (const FrameKind& kind : FRAME_KINDS) {
            outputs[std::string(kind.slug) + "/" + run.mode->slug] = Render(game, kind);
          }
        }
        sim::vk::DestroyDevice(std::move(device));
      }
      sim::UnloadAddon(loaded.module);
    }

    Say("[3/3] writing pictures, measurements and the page to " + out.string());
    std::vector<demo::RunReport> runs;
    std::vector<std::pair<std::string, std::string>> extras = {{"settings-page.png", "The add-on's settings page"}};
    std::string checks;
    for (const FrameKind& kind : FRAME_KINDS) {
      std::vector<const Mode*> modes = {&GAME, &AS_IT_IS};
      for (const Mode& m : OPTIONS) modes.push_back(&m);
      for (const Mode* mode : modes) {
        const std::string key = std::string(kind.slug) + "/" + mode->slug;
        const Output& o = outputs.at(key);
        const std::string stem = std::string(kind.slug) + "-" + mode->slug;
        const demo::NitsImage nits = demo::DecodePq(o.hdr.width, o.hdr.height, o.hdr.rgba);
        demo::WritePng8((out / (stem + "-sdr.png")).string(), demo::SdrPreview(nits));
        demo::WritePng16((out / (stem + "-hdr.png")).string(), o.hdr.width, o.hdr.height,
                         demo::ToPng16(o.hdr.width, o.hdr.height, o.hdr.rgba), demo::Cicp{});
        demo::WritePng8((out / (stem + "-luminance.png")).string(), demo::FalseColour(nits));
        demo::RunReport run;
        run.name = std::string(kind.name) + ", " + mode->name;
        run.slug = stem;
        run.stats = demo::MeasureLuminance(nits);
        run.images = {stem + "-sdr.png", stem + "-luminance.png", stem + "-hdr.png"};
        run.captions = {"SDR preview (the same mapping for every run)", "luminance, false colour",
                        "HDR output: 16-bit PNG, BT.2020 PQ (cICP)"};
        runs.push_back(run);
      }
      const auto [differing, largest] =
          CompareOutsideStrip(outputs.at(std::string(kind.slug) + "/game").hdr,
                              outputs.at(std::string(kind.slug) + "/as-it-is").hdr);
      checks += std::string(kind.name) + ": \"Game as it is\" differs from the game in " + std::to_string(differing) +
                " pixels outside the probe strip (largest PQ difference " + std::to_string(largest) + ").\n";

      // The curve measured from the strip in each option's picture, against the constants' curve.
      const standin_game::FrameConstants frame = kind.make(scene_copy);
      std::vector<demo::Series> series;
      std::vector<double> inputs;
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) inputs.push_back(std::ldexp(1.0, static_cast<int>(i) - 5));
      const Output& modded = outputs.at(std::string(kind.slug) + "/game-hdr-plus");
      std::vector<double> measured;
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) measured.push_back(modded.picture.at(i, 0)[0]);
      // The defaults of the page: black level fix 100 %.
      const ref::Inject block = {0.f, 8.f, 0.7f, 1.f};
      const std::vector<double> analytic = AnalyticProbe(scene_copy, frame, block);
      double worst = 0;
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) worst = std::max(worst, std::fabs(measured[i] - analytic[i]));
      double top = 0;
      for (double v : analytic) top = std::max(top, v);
      for (double v : measured) top = std::max(top, v);
      series.push_back({"analytic", inputs, analytic, 40, 90, 200, false});
      series.push_back({"measured", inputs, measured, 220, 60, 20, true});
      const std::string plot = std::string(kind.slug) + "-tone-curve.png";
      demo::WritePng8((out / plot).string(), demo::PlotLogX(series, 1.0 / 32, 512, 0, top * 1.05));
      extras.push_back({plot, std::string(kind.name) + ": tone curve at the probe inputs 1/32 to 512 (log2 axis); "
                                                       "line: the constants' curve, squares: the strip on the GPU"});
      char line[160];
      std::snprintf(line, sizeof(line), "%s: strip measured on the GPU vs the constants' curve: largest difference %.3g.\n",
                    kind.name, worst);
      checks += line;
    }
    const std::string table = demo::FormatTable(runs);
    std::ofstream(out / "index.html") << demo::RenderHtml(
        "Tarnveil HDR Demo on the stand-in game",
        "The stand-in game's frame rendered on a software GPU, without the add-on and with it in each mode; "
        "nits are decoded from the PQ output. " + checks,
        runs, extras);
    std::ofstream(out / "summary.txt") << table << '\n' << checks;
    std::ofstream(out / "host.log") << StableLog(host.FormatLog());
    std::printf("\n%s\n%s\nOutput: %s (open index.html; the host's log is in host.log)\n", table.c_str(), checks.c_str(),
                fs::absolute(out).string().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo failed: %s\n", error.what());
    std::fputs(brelmo::sim::Host::Get().FormatLog().c_str(), stderr);
    return 1;
  }
}
