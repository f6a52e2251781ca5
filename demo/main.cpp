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
#include "mod/keys.h"
#include "standin_game/frame_constants.h"
#include "standin_game/standin_game.h"
#include "reference/programs.h"

namespace {

using namespace brelmo;
namespace fs = std::filesystem;
namespace ref = reference;

// The host's log with the process's addresses (devices, code, Vulkan handles: unsigned decimals
// of ten digits or more, and hexadecimal values above 2^32) written as "<address>": they change
// from run to run (the allocator even reuses them differently), the rest of the log does not.
std::string StableLog(const std::string& log) {
  // Hexadecimal values need at least nine digits to match and decimals at least ten, so short
  // numbers such as sizes and counts never reach the loop.
  static const std::regex ADDRESS(R"(0x[0-9a-f]{9,16}\b|\b[0-9]{10,}\b)");
  std::string out;
  auto last = log.cbegin();
  for (std::sregex_iterator it(log.begin(), log.end(), ADDRESS), end; it != end; ++it) {
    const std::string text = it->str();
    // A small value padded with zeros, such as 0x0000000000000005, matches by its length but is
    // below 2^32 and stays. Skipping it leaves last where it was, so its text is copied along with
    // the next piece. Sixteen digits at most always fit the 64-bit conversion.
    if (text.rfind("0x", 0) == 0 && std::stoull(text.substr(2), nullptr, 16) < (1ull << 32)) continue;
    out.append(last, (*it)[0].first);
    out += "<address>";
    last = (*it)[0].second;
  }
  // Copies what follows the last replacement, or the whole log if nothing was replaced.
  out.append(last, log.cend());
  return out;
}

constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 360;
// The strip is the first 15 pixels of row 0, one for each power of two from 1/32 to 512.
constexpr std::uint32_t PROBE_COUNT = 15;

struct FrameKind {
  const char* name;
  // Forms part of the output keys and file names, so it must be unique among the frames and fit
  // for a file name.
  const char* slug;
  // Called once for each rendering, and again with the saved scene when the report is written, so
  // that the report's constants describe the rendered frame.
  standin_game::FrameConstants (*make)(const standin_game::Scene&);
  bool every_run;  // otherwise only the game and the runs at the page's defaults
};
const FrameKind FRAME_KINDS[] = {
    {"Hable frame", "hable", &standin_game::HableFrame, true},
    {"AgX frame", "agx", &standin_game::AgxFrame, true},
    {"AgX frame, colour filter on", "agx-filter", &standin_game::AgxFrameWithColourFilter, false},
};

// One start of the add-on with values stored in the host's configuration, as a player's choice
// is found at the next start; "Game as it is" is F8 pressed on top of the stored choice.
struct Run {
  const char* name;
  const char* slug;
  int option;  // stored "Option"
  bool press_f8;
  // For a run marked as defaults these values are not stored in the configuration, yet the report
  // and MeasureLevels still use them. They must therefore equal the page's own defaults.
  float start_percent, reach, black_fix_percent;
  bool defaults;  // the page's default values (rendered for every frame)
};
// The first entry must be the plain start, as its page is saved as settings-page.png. The slugs
// game-hdr-plus and as-it-is are looked up by name in main, where a missing key throws.
const Run RUNS[] = {
    {"Game HDR +", "game-hdr-plus", 0, false, 70, 8, 100, true},
    {"Game as it is", "as-it-is", 0, true, 70, 8, 100, true},
    {"Reverse Tone Mapper A", "rtm-a", 1, false, 70, 8, 100, true},
    {"Reverse Tone Mapper B", "rtm-b", 2, false, 70, 8, 100, true},
    {"Game HDR +, black level fix 0 %", "game-hdr-plus-fix-0", 0, false, 70, 8, 0, false},
    {"Game HDR +, start 50 %, reach 4x", "game-hdr-plus-50-4", 0, false, 50, 4, 100, false},
    {"Game HDR +, start 100 %, reach 32x", "game-hdr-plus-100-32", 0, false, 100, 32, 100, false},
};
constexpr float OPTION_MODES[] = {8.f, 5.f, 9.f};

struct Output {
  sim::vk::TextureData hdr;      // PQ, BT.2020
  sim::vk::TextureData picture;  // the tone-mapped picture, with the probe strip when modded
};

// Flushes after each message so that progress shows at once, even when the output is piped and
// therefore buffered.
void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The format may use up to three double conversions; arguments it doesn't use are ignored. Text
// beyond 255 characters is cut off.
std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof(text), format, a, b, c);
  return text;
}

// Both pictures are read back from the frame just rendered, so the reads have to follow
// RenderFrame.
Output Render(standin_game::StandinGame& game, const FrameKind& kind) {
  game.RenderFrame(kind.make(game.scene()));
  return {game.ReadHdrOutput(), game.ReadToneMapped()};
}

// Pixels outside the probe strip whose PQ values differ, and the largest difference.
std::pair<std::size_t, float> CompareOutsideStrip(const sim::vk::TextureData& a, const sim::vk::TextureData& b) {
  // Walks the size of a, so b must be at least as large. A pixel counts once however many of its
  // three colour channels differ, and alpha is left out.
  std::size_t differing = 0;
  float largest = 0.f;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (y == 0 && x < PROBE_COUNT) continue;
      bool differs = false;
      for (int c = 0; c < 3; ++c) {
        const float d = std::fabs(a.at(x, y)[c] - b.at(x, y)[c]);
        // A NaN difference also counts as differing, since it is unequal to 0, but it leaves
        // largest unchanged.
        if (d != 0.f) differs = true;
        if (d > largest) largest = d;
      }
      differing += differs;
    }
  }
  return {differing, largest};
}

reference::Image ToImage(const standin_game::Layer& layer) {
  reference::Image image(layer.width, layer.height);
  for (std::size_t i = 0; i < layer.texels.size(); ++i) image.texels[i] = layer.texels[i];
  return image;
}

reference::Image ToImage(const sim::vk::TextureData& t) {
  reference::Image image(t.width, t.height);
  for (std::size_t i = 0; i < image.texels.size(); ++i) {
    // Regroups the flat list of floats into texels: texel i takes elements 4i to 4i + 3.
    std::copy(t.rgba.begin() + static_cast<std::ptrdiff_t>(i * 4),
              t.rgba.begin() + static_cast<std::ptrdiff_t>(i * 4 + 4), image.texels[i].begin());
  }
  return image;
}

// The curve the frame's constants describe, at the probe inputs 1/32 to 512, with the same
// injected block as the run.
std::vector<double> AnalyticProbe(const standin_game::Scene& scene, const standin_game::FrameConstants& frame,
                                  ref::Inject inject) {
  ref::CustomPixelConsts c;
  // The destination's size decides how many bytes are copied, so the frame's rows must hold at
  // least that much. The same goes for the shared words below.
  std::memcpy(c.rows.data(), frame.tone_map_rows.values.data(), sizeof(c.rows));
  ref::SharedPixelConsts s;
  std::memcpy(s.words.data(), frame.shared.data(), sizeof(s.words));
  const reference::Image colour = ToImage(scene.colour);
  const reference::Image adapted = ToImage(scene.adapted_luminance);
  std::vector<double> values;
  for (std::uint32_t x = 0; x < PROBE_COUNT; ++x) {
    // The frame's own pass decides which reference is evaluated. Column x of row 0 is the probe's
    // pixel, the same place main reads the measured strip from.
    const reference::Float4 v = frame.tone_map == standin_game::ToneMapPass::ONE_CURVE
                                    ? ref::ToneMapOneCurve(x, 0, colour, adapted, c, s, inject)
                                    : ref::ToneMapTwoCurves(x, 0, colour, adapted, c, s, inject);
    // Red alone is kept, to match the channel main takes from the strip.
    values.push_back(v[0]);
  }
  return values;
}

double Y(const demo::NitsImage& image, std::uint32_t x, std::uint32_t y) {
  const float* p = &image.rgb[(std::size_t{y} * static_cast<std::size_t>(image.width) + x) * 3];
  return demo::Luminance2020(p[0], p[1], p[2]);
}

// right and bottom are exclusive. The box must contain at least one pixel, because its area is the
// divisor, and must lie inside the image.
double MeanNits(const demo::NitsImage& image, const standin_game::Box& box) {
  double sum = 0;
  for (std::uint32_t y = box.top; y < box.bottom; ++y) {
    for (std::uint32_t x = box.left; x < box.right; ++x) sum += Y(image, x, y);
  }
  return sum / (static_cast<double>(box.right - box.left) * (box.bottom - box.top));
}

// The median luminance of the interface's opaque white text, outside the rectangle layer.
double UiWhiteNits(const demo::NitsImage& image, const standin_game::Scene& scene) {
  std::vector<double> values;
  for (std::uint32_t y = 0; y < scene.user_interface.height; ++y) {
    for (std::uint32_t x = 0; x < scene.user_interface.width; ++x) {
      const auto& t = scene.user_interface.at(x, y);
      // Exact comparison with 1 leaves out the partly covered edges of the letters, which blend
      // with the scene behind them and would pull the figure away from the text's own level.
      if (t[3] == 1.f && t[0] == 1.f && t[1] == 1.f && t[2] == 1.f && !scene.rectangle_box.Contains(x, y)) {
        values.push_back(Y(image, x, y));
      }
    }
  }
  // Returns 0 when the interface has no such texel, since there is then no middle element to read.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With an even count this is the upper of the two middle values: of 4 values, the one at index
  // 2.
  return values[values.size() / 2];
}

// The levels the output pass derives from the strip of the tone-mapped picture.
demo::ProbeLevels MeasureLevels(const sim::vk::TextureData& picture, const Run& run) {
  const ref::Probe probe = ref::AnalyseProbe(ToImage(picture));
  // The crossing comes as a power of two, so exp2 turns it into an input level: an exponent of -2
  // means 0.25.
  const auto level = [&](float target) { return std::exp2(static_cast<double>(ref::CrossingExponent(probe, target))); };
  demo::ProbeLevels l;
  l.measured = true;
  l.hdr_plus = run.option == 0;
  l.top = level(0.99f * probe.peak);
  l.sdr_white = level(1.f);
  // The percentage becomes a target value held between 0.3 and 1, so 70 looks for the input at
  // which the curve reaches 0.7.
  l.start = level(std::clamp(run.start_percent / 100.f, 0.3f, 1.f));
  // The end lies reach times above SDR white but never below the top, and a reach under 1 counts
  // as 1. With SDR white at 2 and a reach of 8 it is 16, unless the curve's top is higher still.
  l.end = std::max(l.top, l.sdr_white * std::max(static_cast<double>(run.reach), 1.0));
  return l;
}

// Returns the smallest box around the given ones, widened by margin and cut to the picture. It
// starts from the first box, so the list must not be empty.
standin_game::Box Around(const std::vector<standin_game::Box>& boxes, std::uint32_t margin, std::uint32_t width,
                         std::uint32_t height) {
  standin_game::Box b = boxes.front();
  for (const standin_game::Box& x : boxes) {
    b.left = std::min(b.left, x.left), b.top = std::min(b.top, x.top);
    b.right = std::max(b.right, x.right), b.bottom = std::max(b.bottom, x.bottom);
  }
  // The coordinates are unsigned, so a left edge of 3 minus a margin of 6 would wrap to a huge
  // number. The comparison gives 0 instead.
  return {b.left > margin ? b.left - margin : 0, b.top > margin ? b.top - margin : 0, std::min(b.right + margin, width),
          std::min(b.bottom + margin, height)};
}

// The black patches and the saturated lamps, the game's picture beside the run's, each at one
// fixed exposure for all runs.
constexpr double BLACK_WHITE_NITS = 1.0;
// The captions in Crops spell out 1 nit and 1000 nits as text, so a change to either constant must
// be made there too.
constexpr double LAMP_WHITE_NITS = 1000.0;
demo::Rgba8Image Crops(const demo::NitsImage& game, const demo::NitsImage& run, const std::string& run_name,
                       const standin_game::Scene& scene) {
  constexpr int ZOOM = 2, GAP = 12, LABEL = 14;
  const standin_game::Box black = scene.shadow;
  const standin_game::Box lamps = Around(scene.colour_lamps, 6, scene.colour.width, scene.colour.height);
  const int bw = static_cast<int>(black.right - black.left) * ZOOM,
            bh = static_cast<int>(black.bottom - black.top) * ZOOM;
  const int lw = static_cast<int>(lamps.right - lamps.left) * ZOOM,
            lh = static_cast<int>(lamps.bottom - lamps.top) * ZOOM;
  const std::string names[2] = {"the game, no add-on", run_name};
  // A column is as wide as the widest of the two crops and the lamp headings, so that a long run
  // name does not run into the next column.
  int column = std::max(bw, lw);
  for (const std::string& name : names)
    column = std::max(column, demo::TextWidth(name + ": lamps, 1000 nits = white") + 4);
  demo::Rgba8Image out;
  // The drawing below ends its lamp crops at bh + lh + 44 while the height is bh + lh + 64. The 20
  // rows left hold the figures written under the lowest patches.
  out.Resize(GAP + 2 * (column + GAP), 2 * (LABEL + GAP) + bh + lh + GAP);
  demo::FillRect(out, 0, 0, out.width, out.height, 250, 250, 250);
  const demo::NitsImage* pictures[2] = {&game, &run};
  // Each patch's mean luminance under it.
  const auto label = [&](const demo::NitsImage& picture, const std::vector<standin_game::Box>& boxes,
                         const standin_game::Box& crop, int x, int y) {
    for (const standin_game::Box& b : boxes) {
      const std::string text = Format("%.3g", MeanNits(picture, b));
      // Box positions are in picture pixels, so they are made relative to the crop and then
      // enlarged: a patch 10 pixels from the crop's left edge is labelled 20 pixels in.
      const int left = x + static_cast<int>(b.left - crop.left) * ZOOM;
      const int top = y + static_cast<int>(b.bottom - crop.top) * ZOOM + 2;
      // The figure may fall on the crop itself, so it gets its own light background to stay
      // readable.
      demo::FillRect(out, left, top, left + demo::TextWidth(text) + 3, top + 9, 250, 250, 250);
      demo::DrawText(out, left + 2, top + 1, text, 20, 20, 20);
    }
  };
  for (int i = 0; i < 2; ++i) {
    const int x = GAP + i * (column + GAP);
    int y = 4;
    demo::DrawText(out, x, y, names[i] + ": black patches, 1 nit = white", 20, 20, 20);
    y += LABEL;
    // Cropping comes before the conversion, so that only the patch is converted and Blit can
    // enlarge the result as it is.
    demo::Blit(out,
               demo::FixedExposure(demo::Crop(*pictures[i], static_cast<int>(black.left), static_cast<int>(black.top),
                                              static_cast<int>(black.right), static_cast<int>(black.bottom)),
                                   BLACK_WHITE_NITS),
               x, y, ZOOM);
    // Must follow the Blit, which would otherwise paint over the figures.
    label(*pictures[i], scene.black_patches, black, x, y);
    y += bh + GAP;
    demo::DrawText(out, x, y, names[i] + ": lamps, 1000 nits = white", 20, 20, 20);
    y += LABEL;
    demo::Blit(out,
               demo::FixedExposure(demo::Crop(*pictures[i], static_cast<int>(lamps.left), static_cast<int>(lamps.top),
                                              static_cast<int>(lamps.right), static_cast<int>(lamps.bottom)),
                                   LAMP_WHITE_NITS),
               x, y, ZOOM);
    label(*pictures[i], scene.colour_lamps, lamps, x, y);
  }
  return out;
}

// The log-nits histogram of the run, with the game's under it.
demo::Rgba8Image Histogram(const demo::NitsImage& game, const demo::NitsImage* run, const std::string& run_name) {
  constexpr double LO = 0.001, HI = 10000;
  constexpr int BINS = 56;  // 8 a decade
  demo::Axis x{LO, HI, true, "luminance, nits (log scale; the first band holds everything up to 0.001, black too)", {}};
  // Repeated multiplication by 10 may end slightly off 10000, and the small allowance keeps the
  // last tick from being lost.
  for (double v = LO; v <= HI * 1.001; v *= 10) x.ticks.push_back({v, Format("%g", v)});
  std::vector<demo::Series> series;
  double top = 0;
  const auto add = [&](const demo::NitsImage& image, const std::string& name, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b) {
    const std::vector<double> shares = demo::LogHistogram(image, LO, HI, BINS);
    demo::Series s{name, {}, {}, r, g, b, false};
    for (int i = 0; i < BINS; ++i) {
      // Places each point at the middle of its band on the log scale: the first lies at 0.001 *
      // 10^(7 * 0.5 / 56), about 0.00115 nits.
      s.x.push_back(LO * std::pow(HI / LO, (i + 0.5) / BINS));
      s.y.push_back(shares[static_cast<std::size_t>(i)] * 100.0);
      // Taken over both series, so the shared axis fits the taller one.
      top = std::max(top, s.y.back());
    }
    series.push_back(s);
  };
  add(game, "the game, no add-on", 120, 120, 120);
  if (run != nullptr) add(*run, run_name, 220, 60, 20);
  // Rounds up to a multiple of 5, so a tallest band of 13.2 % gives an axis to 15. Ticks then come
  // every 2.5, or every 5 once the axis goes beyond 20.
  top = std::ceil(top / 5.0) * 5.0;
  demo::Axis y{0, top, false, "share of pixels, % per eighth of a decade", {}};
  for (double v = 0; v <= top + 1e-9; v += top > 20 ? 5 : 2.5) y.ticks.push_back({v, Format("%g", v)});
  return demo::Plot(series, x, y);
}

std::string PatchLine(const char* what, const demo::NitsImage& game, const demo::NitsImage& run,
                      const std::vector<standin_game::Box>& boxes) {
  std::string line = std::string(what) + ", mean nits, game -> this run:";
  for (const standin_game::Box& b : boxes) line += Format(" %.4g -> %.4g;", MeanNits(game, b), MeanNits(run, b));
  // Removes the semicolon after the last pair.
  line.pop_back();
  return line;
}

}  // namespace

// Works in three stages: the game alone, the game once per entry in RUNS with the add-on loaded,
// and the report. The first two fill outputs, and the last reads it by the same keys. An exception
// at any stage ends the program with code 1.
int main(int argc, char** argv) {
  const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path("out/demo");
  const std::string addon = argc > 2 ? argv[2] : BRELMO_DEMO_ADDON;
  try {
    fs::create_directories(out);
    sim::Host& host = sim::Host::Get();
    // Declared outside the loop so that it outlives each run that uses the table handed to the
    // host.
    sim::RealImGui imgui;
    host.imgui_table = imgui.Table();

    // key: frame slug + "/" + run slug ("game" without the add-on)
    std::map<std::string, Output> outputs;
    // Filled from the first game object and kept, because the report needs the scene after the
    // games and devices are gone.
    standin_game::Scene scene;

    Say("[1/3] rendering the game's frames without the add-on");
    {
      auto device = sim::vk::CreateDevice();
      {
        // The inner block ends the game's life before its device is destroyed.
        standin_game::StandinGame game(*device, {WIDTH, HEIGHT});
        scene = game.scene();
        for (const FrameKind& kind : FRAME_KINDS) outputs[std::string(kind.slug) + "/game"] = Render(game, kind);
      }
      sim::vk::DestroyDevice(std::move(device));
    }

    std::map<std::string, std::string> pages;  // run slug -> picture of the page
    for (const Run& run : RUNS) {
      // Removes what the previous run stored. Without this, a run at the defaults would inherit
      // the sliders of the one before it.
      host.config().Clear();
      const char* section = "tarnveilhdrdemo-preset1";
      host.config().Set(section, "Option", std::to_string(run.option));
      // Runs at the defaults store nothing but the option, so the values in effect are the
      // add-on's own.
      if (!run.defaults) {
        host.config().Set(section, "GameHdrPlusStart", Format("%g", run.start_percent));
        host.config().Set(section, "GameHdrPlusReach", Format("%g", run.reach));
        host.config().Set(section, "BlackLevelFix", Format("%g", run.black_fix_percent));
      }
      Say(std::string("[2/3] starting the add-on: ") + run.name + (run.press_f8 ? " (F8 on \"Game HDR +\")" : ""));
      // Loaded after the configuration is written and before the device is created, so that it
      // starts with this run's values and is present from the device's creation on.
      sim::LoadResult loaded = sim::LoadAddon(addon);
      // Handled by the catch at the end of main, which also prints the host's log, where the cause
      // may be found.
      if (loaded.module == nullptr) throw std::runtime_error("the add-on did not load: " + loaded.error);
      {
        auto device = sim::vk::CreateDevice();
        sim::EffectRuntime runtime(device.get());
        {
          standin_game::StandinGame game(*device, {WIDTH, HEIGHT});
          // F8 is held in the middle of the three page frames only, so the key is seen going down
          // and coming up again. This happens before the game's frames are rendered, so they show
          // the state after the key press.
          for (int i = 0; i < 3; ++i)
            imgui.Frame(runtime,
                        run.press_f8 && i == 1 ? std::set<std::uint32_t>{mod::KEY_F8} : std::set<std::uint32_t>{});
          // The first run is the page as a fresh start shows it.
          const std::string page =
              &run == &RUNS[0] ? "settings-page.png" : std::string("settings-page-") + run.slug + ".png";
          imgui.SavePng((out / page).string());
          pages[run.slug] = page;
          for (const FrameKind& kind : FRAME_KINDS) {
            // The report stage selects runs by the same condition. If the two drift apart, its
            // lookup in outputs throws for the missing key.
            if (kind.every_run || run.defaults) outputs[std::string(kind.slug) + "/" + run.slug] = Render(game, kind);
          }
        }
        sim::vk::DestroyDevice(std::move(device));
      }
      // By now the game, the device and the effect runtime have reached the end of their lives, so
      // the module is unloaded last.
      sim::UnloadAddon(loaded.module);
    }

    Say("[3/3] writing pictures, measurements and the page to " + out.string());
    std::vector<demo::RunReport> runs;
    std::vector<std::pair<std::string, std::string>> extras = {
        {"settings-page.png", "The add-on's settings page at a fresh start"}};
    std::string checks, patches;
    for (const FrameKind& kind : FRAME_KINDS) {
      const standin_game::FrameConstants frame = kind.make(scene);
      demo::NitsImage game_nits;
      // The null entry stands for the game without the add-on. It must come first, because it
      // fills game_nits, which the runs after it are compared with.
      std::vector<const Run*> kind_runs = {nullptr};
      for (const Run& run : RUNS) {
        if (kind.every_run || run.defaults) kind_runs.push_back(&run);
      }
      for (const Run* run : kind_runs) {
        const std::string run_slug = run == nullptr ? "game" : run->slug;
        const std::string run_name = run == nullptr ? "Game, no add-on" : run->name;
        const Output& o = outputs.at(std::string(kind.slug) + "/" + run_slug);
        const std::string stem = std::string(kind.slug) + "-" + run_slug;
        const int w = static_cast<int>(o.hdr.width), h = static_cast<int>(o.hdr.height);
        // The picture is rounded to 16 bits first and measured from those samples, and the same
        // samples go into the HDR file, so the figures include the rounding.
        const std::vector<std::uint16_t> samples = demo::ToPng16(w, h, o.hdr.rgba);
        const demo::NitsImage nits = demo::DecodePq16(w, h, samples);
        if (run == nullptr) game_nits = nits;

        demo::RunReport report;
        report.name = std::string(kind.name) + ", " + run_name;
        report.slug = stem;
        report.group = kind.name;
        report.stats = demo::MeasureLuminance(nits);
        report.paper_white_nits = frame.paper_white();
        report.ui_white_nits = UiWhiteNits(nits, scene);
        report.game_start = frame.output_rows.row(2)[3];
        report.game_end = frame.output_rows.row(7)[2];
        if (run != nullptr) {
          report.sliders = {true, run->start_percent, run->reach, run->black_fix_percent};
          // With F8 pressed the levels keep their initial state, and nothing is derived from the
          // strip.
          if (!run->press_f8) report.levels = MeasureLevels(o.picture, *run);
        }

        // The light levels come from this picture and the peak from the frame. Primaries, white
        // point and minimum luminance keep the defaults of HdrMetadata.
        demo::HdrMetadata metadata;
        metadata.max_cll_nits = report.stats.max_cll_nits;
        metadata.max_fall_nits = report.stats.max_fall_nits;
        metadata.max_luminance_nits = frame.peak_nits();
        demo::WritePng16((out / (stem + "-hdr.png")).string(), w, h, samples, demo::Cicp{}, metadata);
        demo::WritePng8((out / (stem + "-sdr.png")).string(), demo::SdrPreview(nits));
        demo::WritePng8((out / (stem + "-luminance.png")).string(), demo::FalseColourWithLegend(nits));
        // The game's own histogram gets no second series, as it would be the same curve drawn
        // twice.
        demo::WritePng8((out / (stem + "-histogram.png")).string(),
                        Histogram(game_nits, run == nullptr ? nullptr : &nits, run_name));
        // Images and captions belong together by position, so each image added further down needs
        // its caption added in the same order.
        report.images = {stem + "-sdr.png", stem + "-luminance.png", stem + "-histogram.png"};
        report.captions = {"SDR preview (the same mapping for every run)",
                           "luminance, false colour, with its legend in nits",
                           run == nullptr ? "luminance histogram (log nits)"
                                          : "luminance histogram (log nits): the game's in grey, this run's in orange"};
        if (run != nullptr) {
          demo::WritePng8((out / (stem + "-crops.png")).string(), Crops(game_nits, nits, run_name, scene));
          report.images.push_back(stem + "-crops.png");
          report.captions.push_back(
              "black patches (0, 1/800 and 1/400 of mid grey in the shadow of 1/200) at 1 nit = "
              "white, and the red, green and blue lamps (5, 50, 500 x mid grey) at 1000 nits = "
              "white: the game left, this run right, twice enlarged");
          report.images.push_back(pages.at(run->slug));
          report.captions.push_back("the settings page as this run used it");
          patches += stem + "\n  " + PatchLine("black patches", game_nits, nits, scene.black_patches) + "\n  " +
                     PatchLine("lamps R5 R50 R500 G5 G50 G500 B5 B50 B500", game_nits, nits, scene.colour_lamps) + "\n";
        }
        report.images.push_back(stem + "-hdr.png");
        report.captions.push_back("HDR output: 16-bit PNG, BT.2020 PQ (cICP), with cLLi and mDCv");
        runs.push_back(report);
      }
      checks += std::string(kind.name) +
                Format(": the game's own expansion starts at %.3g and ends at %.3g (exposed luminance).\n",
                       frame.output_rows.row(2)[3], frame.output_rows.row(7)[2]);
      // This works for the colour filter frame too, because as-it-is is a run at the defaults and
      // is therefore rendered for each frame.
      const auto [differing, largest] = CompareOutsideStrip(outputs.at(std::string(kind.slug) + "/game").hdr,
                                                            outputs.at(std::string(kind.slug) + "/as-it-is").hdr);
      checks += std::string(kind.name) + ": \"Game as it is\" differs from the game in " + std::to_string(differing) +
                " pixels outside the probe strip (largest PQ difference " + std::to_string(largest) + ").\n";
      // Frames not rendered for every run end here and get no tone curve plot.
      if (!kind.every_run) continue;

      // The curve measured from the strip, against the constants' curve.
      std::vector<demo::Series> series;
      std::vector<double> inputs;
      // Input i is 2^(i - 5): pixel 0 stands for 1/32, pixel 5 for 1 and pixel 14 for 512. This
      // must match the inputs the strip was written with.
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) inputs.push_back(std::ldexp(1.0, static_cast<int>(i) - 5));
      const Output& modded = outputs.at(std::string(kind.slug) + "/game-hdr-plus");
      std::vector<double> measured;
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) measured.push_back(modded.picture.at(i, 0)[0]);
      // The defaults of the page: black level fix 100 %.
      const ref::Inject block = {0.f, 8.f, 0.7f, 1.f};
      const std::vector<double> analytic = AnalyticProbe(scene, frame, block);
      double worst = 0;
      // Compares point by point and keeps the largest absolute gap, in units of the tone-mapped
      // value.
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) worst = std::max(worst, std::fabs(measured[i] - analytic[i]));
      // Covers both curves, so that neither leaves the plot; the axis adds another 5 % above it.
      double top = 0;
      for (double v : analytic) top = std::max(top, v);
      for (double v : measured) top = std::max(top, v);
      series.push_back({"the constants' curve (C++ reference)", inputs, analytic, 40, 90, 200, false});
      series.push_back({"the probe strip written on the GPU", inputs, measured, 220, 60, 20, true});
      const std::string plot = std::string(kind.slug) + "-tone-curve.png";
      demo::WritePng8((out / plot).string(),
                      demo::PlotLogX(series, 1.0 / 32, 512, 0, top * 1.05, "exposed input (mid grey 0.18), log2 scale",
                                     "tone-mapped value, red channel (the picture's code, black level fix 100 %)"));
      extras.push_back({plot, std::string(kind.name) + ": tone curve at the probe inputs 1/32 to 512"});
      checks += std::string(kind.name) +
                Format(": strip measured on the GPU vs the constants' curve: largest difference %.3g.\n", worst);
    }
    const std::string table = demo::FormatTable(runs);
    std::ofstream(out / "index.html") << demo::RenderHtml(
        "Tarnveil HDR Demo on the stand-in game",
        "The stand-in game's frame rendered on a software GPU, without the add-on and with it in each mode "
        "(each a fresh start with the values stored), paper white 203 nits, peak 1000 nits. " +
            checks,
        runs, extras);
    // The patch figures go to this file and the console but not to the page, while checks appears
    // in all three.
    std::ofstream(out / "summary.txt") << table << '\n' << checks << '\n' << patches;
    // Addresses are masked so that logs of two runs can be compared line by line.
    std::ofstream(out / "host.log") << StableLog(host.FormatLog());
    std::printf("\n%s\n%s\n%s\nOutput: %s (open index.html; the host's log is in host.log)\n", table.c_str(),
                checks.c_str(), patches.c_str(), fs::absolute(out).string().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo failed: %s\n", error.what());
    // The host is fetched again because the reference above belongs to the try block. The log is
    // printed unmasked here.
    std::fputs(brelmo::sim::Host::Get().FormatLog().c_str(), stderr);
    return 1;
  }
}
