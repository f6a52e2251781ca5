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
  // Nine hexadecimal digits are the fewest that can exceed 2^32, but a zero-padded small number
  // matches too and is sorted out in the loop.
  static const std::regex ADDRESS(R"(0x[0-9a-f]{9,16}\b|\b[0-9]{10,}\b)");
  std::string out;
  auto last = log.cbegin();
  for (std::sregex_iterator it(log.begin(), log.end(), ADDRESS), end; it != end; ++it) {
    const std::string text = it->str();
    // 0x0000000012345678 has 16 digits yet lies below 2^32, so it stays. `last` isn't moved, and
    // the next append copies the skipped text along with what surrounds it. Sixteen digits at most
    // fit in 64 bits, so stoull can't overflow.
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
// The probe strip is the first 15 pixels of the top row of the tone-mapped picture. Pixel i stands
// for the input 2^(i - 5), so 0 is 1/32, 5 is 1 and 14 is 512.
constexpr std::uint32_t PROBE_COUNT = 15;

// The slug is part of the keys of main's output map and of the file names, so it must be unique.
// `make` is called once for each rendering and again when the report is written, so it must give
// the same constants for the same scene.
struct FrameKind {
  const char* name;
  const char* slug;
  standin_game::FrameConstants (*make)(const standin_game::Scene&);
  bool every_run;  // otherwise only the game and the runs at the page's defaults
  const char* intro;
};

// The game's frames on a dimmer and on a brighter display: the peak slider set to 400 or 1500
// nits, paper white left as the game sets it.
template <standin_game::FrameConstants (*MAKE)(const standin_game::Scene&), int PEAK>
standin_game::FrameConstants OnDisplay(const standin_game::Scene& scene) {
  // Row 0, element 3 of the output rows is the peak in nits. With MAKE and PEAK as template
  // arguments, each instance is a plain function whose address fits FrameKind::make.
  standin_game::FrameConstants frame = MAKE(scene);
  frame.output_rows.row(0)[3] = static_cast<float>(PEAK);
  return frame;
}

const FrameKind FRAME_KINDS[] = {
    {"Hable frame", "hable", &standin_game::HableFrame, true,
     "The game's Hable curve, paper white 203 nits, peak 1000 nits."},
    {"AgX frame", "agx", &standin_game::AgxFrame, true,
     "The game's AgX grade with its lifted toe (black at about 0.2 nits), paper white 203 nits, peak 1000 nits."},
    {"AgX frame, colour filter on", "agx-filter", &standin_game::AgxFrameWithColourFilter, false,
     "The AgX frame with the game's deuteranopia filter at full strength: the filter lifts black to about 0.8 "
     "nits in the game."},
    {"Hable frame, 400-nit display", "hable-400", &OnDisplay<&standin_game::HableFrame, 400>, false,
     "The Hable frame with the game's peak slider at 400 nits (paper white 203): does each option follow a dimmer "
     "display?"},
    {"Hable frame, 1500-nit display", "hable-1500", &OnDisplay<&standin_game::HableFrame, 1500>, false,
     "The Hable frame with the game's peak slider at 1500 nits (paper white 203)."},
    {"AgX frame, 400-nit display", "agx-400", &OnDisplay<&standin_game::AgxFrame, 400>, false,
     "The AgX frame with the game's peak slider at 400 nits (paper white 203)."},
    {"AgX frame, 1500-nit display", "agx-1500", &OnDisplay<&standin_game::AgxFrame, 1500>, false,
     "The AgX frame with the game's peak slider at 1500 nits (paper white 203)."},
};

// One start of the add-on with values stored in the host's configuration, as a player's choice
// is found at the next start; "Game as it is" is F8 pressed on top of the stored choice. Names
// are the page's button labels.
struct Run {
  const char* name;
  const char* slug;
  int option;  // stored "Option"
  bool press_f8;
  // Start and fix are in percent as on the page, and InjectOf divides them by 100; reach is a
  // plain factor.
  float start_percent, reach, black_fix_percent;
  bool defaults;         // the page's default values (rendered for every frame)
  std::uint8_t r, g, b;  // its colour in the curve plots
};
// main looks up "as-it-is" for every frame and "game-hdr-plus" for the frames with `every_run`, so
// both slugs must stay, with `defaults` true. The first entry's page is saved as
// settings-page.png, the name the report uses for a fresh start.
const Run RUNS[] = {
    {"Game HDR +", "game-hdr-plus", 0, false, 70, 8, 100, true, 220, 60, 20},
    {"Game as it is", "as-it-is", 0, true, 70, 8, 100, true, 120, 120, 120},
    {"RVT A", "rvt-a", 1, false, 70, 8, 100, true, 40, 90, 200},
    {"RVT B", "rvt-b", 2, false, 70, 8, 100, true, 30, 150, 60},
    {"Game HDR +, black level fix 0 %", "game-hdr-plus-fix-0", 0, false, 70, 8, 0, false, 190, 90, 190},
    {"Game HDR +, start 50 %, reach 4x", "game-hdr-plus-50-4", 0, false, 50, 4, 100, false, 245, 160, 60},
    {"Game HDR +, start 100 %, reach 32x", "game-hdr-plus-100-32", 0, false, 100, 32, 100, false, 130, 30, 10},
};
// Indexed by Run::option, so each option value needs an entry here: 0 gives 8, 1 gives 5 and 2
// gives 9.
constexpr float OPTION_MODES[] = {8.f, 5.f, 9.f};

// The block a run pushes: option code, reach, start, black level fix; "Game as it is" pushes the
// game's own expansion with no fix.
ref::Inject InjectOf(const Run& run) {
  if (run.press_f8) return {0.f, run.reach, run.start_percent / 100.f, 0.f};
  // "Game HDR +, start 50 %, reach 4x" gives {8, 4, 0.5, 1}.
  return {OPTION_MODES[run.option], run.reach, run.start_percent / 100.f, run.black_fix_percent / 100.f};
}

// Read back from the device and kept in main's map, so the report can be written after the device
// and the add-on are gone.
struct Output {
  sim::vk::TextureData hdr;      // PQ, BT.2020
  sim::vk::TextureData picture;  // the tone-mapped picture, with the probe strip when modded
};

// Flushed at once, so that progress shows before a long step even when the output goes to a pipe.
void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// Passes three doubles whatever the format uses, since printf ignores surplus arguments. The
// format may therefore hold up to three floating-point conversions and no integer or string ones.
// Text beyond 255 characters is cut.
std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof(text), format, a, b, c);
  return text;
}

Output Render(standin_game::StandinGame& game, const FrameKind& kind) {
  // The frame must be rendered before the two reads, which fetch its results.
  game.RenderFrame(kind.make(game.scene()));
  return {game.ReadHdrOutput(), game.ReadToneMapped()};
}

// Pixels outside the probe strip whose PQ values differ, and the largest difference.
std::pair<std::size_t, float> CompareOutsideStrip(const sim::vk::TextureData& a, const sim::vk::TextureData& b) {
  std::size_t differing = 0;
  float largest = 0.f;
  // `b` is read at the coordinates of `a`, so it must be at least as large.
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      // The strip's pixels hold probe values when the add-on runs, so they would count as
      // differences although the scene is the same. At 640 x 360 this leaves 230385 pixels to
      // compare.
      if (y == 0 && x < PROBE_COUNT) continue;
      bool differs = false;
      for (int c = 0; c < 3; ++c) {
        const float d = std::fabs(a.at(x, y)[c] - b.at(x, y)[c]);
        if (d != 0.f) differs = true;
        if (d > largest) largest = d;
      }
      // Adds 0 or 1, so a pixel with three differing channels counts once.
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
  // Texel i takes the floats 4i to 4i + 3 of the flat array; texel 2 takes 8 to 11.
  for (std::size_t i = 0; i < image.texels.size(); ++i) {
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
  // The constants are copied as raw bytes. The destination sets the size, so the frame's rows must
  // hold at least that many bytes in the same layout.
  std::memcpy(c.rows.data(), frame.tone_map_rows.values.data(), sizeof(c.rows));
  ref::SharedPixelConsts s;
  std::memcpy(s.words.data(), frame.shared.data(), sizeof(s.words));
  const reference::Image colour = ToImage(scene.colour);
  const reference::Image adapted = ToImage(scene.adapted_luminance);
  std::vector<double> values;
  // Asks the reference for the same pixels the strip occupies, (0, 0) to (14, 0). Only red is
  // kept, the channel main reads from the rendered strip.
  for (std::uint32_t x = 0; x < PROBE_COUNT; ++x) {
    const reference::Float4 v = frame.tone_map == standin_game::ToneMapPass::ONE_CURVE
                                    ? ref::ToneMapOneCurve(x, 0, colour, adapted, c, s, inject)
                                    : ref::ToneMapTwoCurves(x, 0, colour, adapted, c, s, inject);
    values.push_back(v[0]);
  }
  return values;
}

double Y(const demo::NitsImage& image, std::uint32_t x, std::uint32_t y) {
  const float* p = &image.rgb[(std::size_t{y} * static_cast<std::size_t>(image.width) + x) * 3];
  return demo::Luminance2020(p[0], p[1], p[2]);
}

// Averages linear nits, not PQ codes. Right and bottom are exclusive, and the box must have an
// area, since the sum is divided by its pixel count.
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
      // Demands full opacity and full white, so the soft edges of letters, where the scene shows
      // through, don't pull the median down.
      if (t[3] == 1.f && t[0] == 1.f && t[1] == 1.f && t[2] == 1.f && !scene.rectangle_box.Contains(x, y)) {
        values.push_back(Y(image, x, y));
      }
    }
  }
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For an even count this is the upper of the two middle values: of 4 values, the third smallest.
  // With no matching texels the function has already returned 0.
  return values[values.size() / 2];
}

// The levels the output pass derives from the strip of the tone-mapped picture.
demo::ProbeLevels MeasureLevels(const sim::vk::TextureData& picture, const Run& run) {
  const ref::Probe probe = ref::AnalyseProbe(ToImage(picture));
  // CrossingExponent gives the log2 of the input at which the measured curve reaches `target`, and
  // exp2 turns that into an exposure.
  const auto level = [&](float target) { return std::exp2(static_cast<double>(ref::CrossingExponent(probe, target))); };
  demo::ProbeLevels l;
  l.measured = true;
  l.hdr_plus = run.option == 0;
  // 99 % of the peak counts as the top, because a curve that flattens towards its maximum has no
  // sharp point where it arrives.
  l.top = level(0.99f * probe.peak);
  l.sdr_white = level(1.f);
  l.start = level(std::clamp(run.start_percent / 100.f, 0.3f, 1.f));
  // The end lies no lower than the curve's top, and a reach below 1 counts as 1. With SDR white at
  // 2, reach 8 and the top at 10, the end is max(10, 16) = 16.
  l.end = std::max(l.top, l.sdr_white * std::max(static_cast<double>(run.reach), 1.0));
  return l;
}

// The smallest box round all the given ones, grown by the margin and kept inside the picture.
// `boxes` must not be empty. The coordinates are unsigned, so they are compared before
// subtracting: with margin 6, a left edge of 4 becomes 0 instead of wrapping round.
standin_game::Box Around(const std::vector<standin_game::Box>& boxes, std::uint32_t margin, std::uint32_t width,
                         std::uint32_t height) {
  standin_game::Box b = boxes.front();
  for (const standin_game::Box& x : boxes) {
    b.left = std::min(b.left, x.left), b.top = std::min(b.top, x.top);
    b.right = std::max(b.right, x.right), b.bottom = std::max(b.bottom, x.bottom);
  }
  return {b.left > margin ? b.left - margin : 0, b.top > margin ? b.top - margin : 0, std::min(b.right + margin, width),
          std::min(b.bottom + margin, height)};
}

// Near black: the deep shadow with its black patches at three fixed exposures, each patch's mean
// nits and PQ code under it, and the saturated lamps; the game's picture beside the run's.
constexpr double NEAR_BLACK_WHITES[] = {1.0, 0.01, 0.0001};
constexpr double LAMP_WHITE_NITS = 1000.0;
// `patches` points into the scene, which must outlive the row; the box is a copy.
struct CropRow {
  standin_game::Box box;
  double white_nits;
  const std::vector<standin_game::Box>* patches;
  bool codes;  // PQ codes beside the nits
};
// Works in two passes over the same rows: the first finds the column width and total height, the
// second draws. What `y` advances by for each row in the second pass must match what the first
// adds to `height`, or the last rows are clipped.
demo::Rgba8Image NearBlack(const demo::NitsImage& game, const demo::NitsImage& run, const std::string& run_name,
                           const standin_game::Scene& scene) {
  // LABEL is the caption's strip above a crop. UNDER leaves room below it for a patch that touches
  // the crop's bottom edge: an offset of 2 and two lines of 10 pixels make 22.
  constexpr int ZOOM = 2, GAP = 12, LABEL = 14, UNDER = 22;
  std::vector<CropRow> rows;
  for (double white : NEAR_BLACK_WHITES) rows.push_back({scene.shadow, white, &scene.black_patches, true});
  rows.push_back({Around(scene.colour_lamps, 6, scene.colour.width, scene.colour.height), LAMP_WHITE_NITS,
                  &scene.colour_lamps, false});
  const std::string names[2] = {"the game, no add-on", run_name};
  int column = 0, height = GAP;
  for (const CropRow& row : rows) {
    column = std::max(column, static_cast<int>(row.box.right - row.box.left) * ZOOM);
    height += LABEL + static_cast<int>(row.box.bottom - row.box.top) * ZOOM + UNDER + GAP;
  }
  // Widens the column for the longest caption, the shadow row with 0.0001 nits, so that the left
  // column's text doesn't run into the right one.
  for (const std::string& name : names)
    column = std::max(column, demo::TextWidth(name + ": shadow, 0.0001 nits = white") + 4);
  demo::Rgba8Image out;
  // A gap on the left, between the columns and on the right: a column of 300 pixels gives a width
  // of 12 + 2 * 312 = 636.
  out.Resize(GAP + 2 * (column + GAP), height);
  demo::FillRect(out, 0, 0, out.width, out.height, 250, 250, 250);
  const demo::NitsImage* pictures[2] = {&game, &run};
  for (int i = 0; i < 2; ++i) {
    const int x = GAP + i * (column + GAP);
    int y = 4;
    for (const CropRow& row : rows) {
      const bool lamps = !row.codes;
      demo::DrawText(out, x, y,
                     names[i] + (lamps ? ": lamps, " : ": shadow, ") + Format("%g nits = white", row.white_nits), 20,
                     20, 20);
      y += LABEL;
      const standin_game::Box& c = row.box;
      demo::Blit(out,
                 demo::FixedExposure(demo::Crop(*pictures[i], static_cast<int>(c.left), static_cast<int>(c.top),
                                                static_cast<int>(c.right), static_cast<int>(c.bottom)),
                                     row.white_nits),
                 x, y, ZOOM);
      for (const standin_game::Box& b : *row.patches) {
        // Measured on the whole picture in nits, so the label doesn't depend on the exposure the
        // crop is shown at.
        const double nits = MeanNits(*pictures[i], b);
        // Nits, and under it the PQ code, so that neighbouring patches' labels stay apart.
        const std::string lines[2] = {Format("%.3g", nits),
                                      row.codes ? Format("PQ %.1f", demo::NitsToPq(nits) * 1023.0) : std::string()};
        // The patch's position is made relative to the crop before zooming: a patch at 110 in a
        // crop that starts at 100 lands 20 pixels right of `x`.
        const int left = x + static_cast<int>(b.left - c.left) * ZOOM;
        int top = y + static_cast<int>(b.bottom - c.top) * ZOOM + 2;
        for (const std::string& text : lines) {
          if (text.empty()) continue;
          // Clears a background first, because the label may lie over the crop and dark text would
          // vanish on it.
          demo::FillRect(out, left, top, left + demo::TextWidth(text) + 3, top + 9, 250, 250, 250);
          demo::DrawText(out, left + 2, top + 1, text, 20, 20, 20);
          top += 10;
        }
      }
      y += static_cast<int>(c.bottom - c.top) * ZOOM + UNDER + GAP;
    }
  }
  return out;
}

// A grey ramp through the tone map and the output pass of the C++ reference, with the run's
// block: exposed luminance (mid grey 0.18) in, BT.2020 luminance in nits out.
struct TransferCurve {
  std::vector<double> exposure, nits;
  double top_level = 0;  // where the tone curve reaches its top, measured from the probe strip
};
// Runs a picture of two rows through both passes. Row 0 begins with the probe strip, from which
// the output pass takes its levels, and row 1 holds the ramp to the right of the strip's columns.
// Both rows must be tone-mapped before HdrOutput is called, since it is given the whole picture.
TransferCurve Transfer(const standin_game::Scene& scene, const standin_game::FrameConstants& frame,
                       ref::Inject inject) {
  constexpr std::uint32_t STEPS = 97;  // quarter stops over 24 stops
  ref::CustomPixelConsts tone, output;
  std::memcpy(tone.rows.data(), frame.tone_map_rows.values.data(), sizeof(tone.rows));
  std::memcpy(output.rows.data(), frame.output_rows.values.data(), sizeof(output.rows));
  ref::SharedPixelConsts shared;
  std::memcpy(shared.words.data(), frame.shared.data(), sizeof(shared.words));
  reference::Image ramp(PROBE_COUNT + STEPS, 2, {0, 0, 0, 1});
  for (std::uint32_t i = 0; i < STEPS; ++i) {
    // Step 48 is mid grey. Step 0 lies 12 stops below it, at about 0.000044, and step 96 lies 12
    // stops above, at about 737.
    const float v = 0.18f * std::exp2((static_cast<float>(i) - 48.f) / 4.f);
    ramp.at(PROBE_COUNT + i, 1) = {v, v, v, 1};
  }
  const reference::Image adapted = ToImage(scene.adapted_luminance);
  reference::Image picture(ramp.width, 2);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < ramp.width; ++x) {
      picture.at(x, y) = frame.tone_map == standin_game::ToneMapPass::ONE_CURVE
                             ? ref::ToneMapOneCurve(x, y, ramp, adapted, tone, shared, inject)
                             : ref::ToneMapTwoCurves(x, y, ramp, adapted, tone, shared, inject);
    }
  }
  // The interface layer is left as an empty image, so that the curve shows the scene alone.
  const reference::Image no_interface, rectangle = ToImage(scene.rectangle);
  TransferCurve curve;
  const ref::Probe probe = ref::AnalyseProbe(picture);
  curve.top_level = std::exp2(static_cast<double>(ref::CrossingExponent(probe, 0.99f * probe.peak)));
  for (std::uint32_t i = 0; i < STEPS; ++i) {
    const std::uint32_t x = PROBE_COUNT + i;
    const ref::HdrOutputPixel pixel = ref::HdrOutput(x, 1, picture, no_interface, rectangle, output, shared, inject);
    // The tone-mapped picture carries the exposed luminance in alpha. Taking it from there, and
    // not from the ramp's input, puts the curve on the same axis as the probe levels.
    curve.exposure.push_back(picture.at(x, 1)[3]);
    curve.nits.push_back(
        demo::Luminance2020(demo::PqToNits(pixel.hdr[0]), demo::PqToNits(pixel.hdr[1]), demo::PqToNits(pixel.hdr[2])));
  }
  return curve;
}

// Interpolates nits linearly over log2 of the exposure, so exposures must be positive and
// ascending. Between (1, 100) and (4, 300), an exposure of 2 gives t = 0.5 and 200 nits. Below the
// first point the clamp holds the first value, above the last the last value is returned, and an
// empty curve gives 0.
double At(const TransferCurve& c, double exposure) {
  for (std::size_t i = 1; i < c.exposure.size(); ++i) {
    if (c.exposure[i] >= exposure) {
      const double t = (std::log2(exposure) - std::log2(c.exposure[i - 1])) /
                       (std::log2(c.exposure[i]) - std::log2(c.exposure[i - 1]));
      return c.nits[i - 1] + (c.nits[i] - c.nits[i - 1]) * std::clamp(t, 0.0, 1.0);
    }
  }
  return c.nits.empty() ? 0 : c.nits.back();
}

// A horizontal line: the same nits at each x of the plot.
demo::Series Level(const char* name, const std::vector<double>& xs, double nits, std::uint8_t r, std::uint8_t g,
                   std::uint8_t b) {
  demo::Series s{name, xs, std::vector<double>(xs.size(), nits), r, g, b, false};
  s.dashed = true;
  return s;
}

// The game's curve and each run's of the frame, paper white and the display's peak as dashed
// lines, the game's expansion start and end and its curve top as markers.
demo::Rgba8Image CurvePlot(const standin_game::Scene& scene, const standin_game::FrameConstants& frame,
                           const std::vector<const Run*>& runs) {
  constexpr double X_MIN = 1.0 / 4096, X_MAX = 512, Y_MIN = 1e-4, Y_MAX = 10000;
  // The same block InjectOf gives for "Game as it is", so this one curve stands for both and the
  // loop below skips the F8 run.
  const TransferCurve game = Transfer(scene, frame, {0.f, 8.f, 0.7f, 0.f});
  std::vector<double> xs;
  // Quarter-stop steps over 21 stops, 85 points. The factor 1.001 keeps the last point at 512 if
  // rounding has pushed it slightly over.
  for (double x = X_MIN; x <= X_MAX * 1.001; x *= std::exp2(0.25)) xs.push_back(x);
  std::vector<demo::Series> series = {Level("paper white (the game's slider)", xs, frame.paper_white(), 120, 120, 120),
                                      Level("the display's peak (the game's slider)", xs, frame.peak_nits(), 0, 0, 0)};
  series.push_back({"the game, no add-on (and Game as it is)", game.exposure, game.nits, 20, 20, 20, false});
  for (const Run* run : runs) {
    if (run->press_f8) continue;
    const TransferCurve c = Transfer(scene, frame, InjectOf(*run));
    series.push_back({run->name, c.exposure, c.nits, run->r, run->g, run->b, false});
  }
  // These two elements of the output rows hold the start and end of the game's own expansion; main
  // reports the same two as `game_start` and `game_end`.
  const double start = frame.output_rows.row(2)[3], end = frame.output_rows.row(7)[2];
  demo::Series marks{
      "on the game's curve: expansion start, end, curve top", {start, end, game.top_level}, {}, 20, 20, 20, true};
  // Floored at the axis minimum, because a logarithmic axis has no place for 0.
  for (double x : marks.x) marks.y.push_back(std::max(At(game, x), Y_MIN));
  series.push_back(marks);
  demo::Axis x{X_MIN, X_MAX, true, "scene exposure: exposed luminance, mid grey 0.18 (log scale)", {}};
  // Ticks three stops apart, those below 1 labelled as fractions: 1/4096, 1/512, 1/64, 1/8, 1, 8,
  // 64, 512.
  for (double v = X_MIN; v <= X_MAX * 1.001; v *= 8) {
    x.ticks.push_back({v, v < 1 ? "1/" + Format("%g", 1 / v) : Format("%g", v)});
  }
  demo::Axis y{Y_MIN, Y_MAX, true, "output luminance, nits (log scale)", {}};
  for (double v = Y_MIN; v <= Y_MAX * 1.001; v *= 10) y.ticks.push_back({v, Format("%g", v)});
  return demo::Plot(series, x, y, 640, 480);
}

// The log-nits histogram of the run, with the game's under it.
demo::Rgba8Image Histogram(const demo::NitsImage& game, const demo::NitsImage* run, const std::string& run_name) {
  constexpr double LO = 0.001, HI = 10000;
  constexpr int BINS = 56;  // 8 a decade
  demo::Axis x{LO, HI, true, "luminance, nits (log scale; the first band holds everything up to 0.001, black too)", {}};
  for (double v = LO; v <= HI * 1.001; v *= 10) x.ticks.push_back({v, Format("%g", v)});
  std::vector<demo::Series> series;
  double top = 0;
  // Each call adds one image's series and raises the shared `top`, so the axis must be built after
  // the last call.
  const auto add = [&](const demo::NitsImage& image, const std::string& name, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b) {
    const std::vector<double> shares = demo::LogHistogram(image, LO, HI, BINS);
    demo::Series s{name, {}, {}, r, g, b, false};
    for (int i = 0; i < BINS; ++i) {
      // The middle of the band on the logarithmic scale: band 0 is drawn at 0.001 * 10^0.0625,
      // about 0.00115 nits.
      s.x.push_back(LO * std::pow(HI / LO, (i + 0.5) / BINS));
      s.y.push_back(shares[static_cast<std::size_t>(i)] * 100.0);
      top = std::max(top, s.y.back());
    }
    series.push_back(s);
  };
  add(game, "the game, no add-on", 120, 120, 120);
  if (run != nullptr) add(*run, run_name, 220, 60, 20);
  // Rounds up to a multiple of 5, so that the last tick falls on the axis end: 12.3 becomes 15
  // with ticks every 2.5, and 31 becomes 35 with ticks every 5.
  top = std::ceil(top / 5.0) * 5.0;
  demo::Axis y{0, top, false, "share of pixels, % per eighth of a decade", {}};
  for (double v = 0; v <= top + 1e-9; v += top > 20 ? 5 : 2.5) y.ticks.push_back({v, Format("%g", v)});
  return demo::Plot(series, x, y);
}

std::string PatchLine(const char* what, const demo::NitsImage& game, const demo::NitsImage& run,
                      const std::vector<standin_game::Box>& boxes) {
  std::string line = std::string(what) + ", mean nits, game -> this run:";
  for (const standin_game::Box& b : boxes) line += Format(" %.4g -> %.4g;", MeanNits(game, b), MeanNits(run, b));
  // Removes the semicolon after the last pair; the list of boxes must not be empty, or the colon
  // would go instead.
  line.pop_back();
  return line;
}

}  // namespace

// Works in three stages. The first renders each frame without the add-on, the second starts the
// add-on anew for each run and renders again, and both fill `outputs`. The third needs no device:
// it measures those pictures, compares each run with the game's, and writes the files and the
// page. An exception in any stage ends in the handler below, which prints the host's log and
// returns 1.
int main(int argc, char** argv) {
  const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path("out/demo");
  const std::string addon = argc > 2 ? argv[2] : BRELMO_DEMO_ADDON;
  try {
    fs::create_directories(out);
    sim::Host& host = sim::Host::Get();
    sim::RealImGui imgui;
    // Set before the first LoadAddon, so that the add-ons find the table when they start. `imgui`
    // lives until the end of the try block, past the last unload.
    host.imgui_table = imgui.Table();

    // key: frame slug + "/" + run slug ("game" without the add-on)
    std::map<std::string, Output> outputs;
    standin_game::Scene scene;

    Say("[1/3] rendering the game's frames without the add-on");
    {
      auto device = sim::vk::CreateDevice();
      {
        standin_game::StandinGame game(*device, {WIDTH, HEIGHT});
        scene = game.scene();
        for (const FrameKind& kind : FRAME_KINDS) outputs[std::string(kind.slug) + "/game"] = Render(game, kind);
      }
      sim::vk::DestroyDevice(std::move(device));
    }

    std::map<std::string, std::string> pages;  // run slug -> picture of the page
    for (const Run& run : RUNS) {
      // Without this, slider values stored for one run would carry over into the next. The
      // configuration has to be complete before LoadAddon, as it plays the part of a stored choice
      // found at start.
      host.config().Clear();
      const char* section = "tarnveilhdrdemo-preset1";
      host.config().Set(section, "Option", std::to_string(run.option));
      // Runs at the defaults store only the option and leave the sliders to the add-on. Their
      // numbers in RUNS must therefore equal the add-on's own defaults, because the plots and
      // reports use them.
      if (!run.defaults) {
        host.config().Set(section, "GameHdrPlusStart", Format("%g", run.start_percent));
        host.config().Set(section, "GameHdrPlusReach", Format("%g", run.reach));
        host.config().Set(section, "BlackLevelFix", Format("%g", run.black_fix_percent));
      }
      Say(std::string("[2/3] starting the add-on: ") + run.name + (run.press_f8 ? " (F8 on \"Game HDR +\")" : ""));
      sim::LoadResult loaded = sim::LoadAddon(addon);
      if (loaded.module == nullptr) throw std::runtime_error("the add-on did not load: " + loaded.error);
      {
        auto device = sim::vk::CreateDevice();
        sim::EffectRuntime runtime(device.get());
        {
          standin_game::StandinGame game(*device, {WIDTH, HEIGHT});
          // F8 is down in the second frame only, with a frame without it on either side, so it
          // counts as one press. The third frame draws the page as it stands afterwards, and that
          // one is saved. This must come before the rendering below, which should use the chosen
          // mode.
          for (int i = 0; i < 3; ++i)
            imgui.Frame(runtime,
                        run.press_f8 && i == 1 ? std::set<std::uint32_t>{mod::KEY_F8} : std::set<std::uint32_t>{});
          // The first run is the page as a fresh start shows it.
          const std::string page =
              &run == &RUNS[0] ? "settings-page.png" : std::string("settings-page-") + run.slug + ".png";
          imgui.SavePng((out / page).string());
          pages[run.slug] = page;
          for (const FrameKind& kind : FRAME_KINDS) {
            // Frames with `every_run` get all 7 runs and the others the 4 at the defaults, 34
            // renderings in all. The report gathers its runs by the same condition, and the two
            // must stay alike, or `outputs.at` throws.
            if (kind.every_run || run.defaults) outputs[std::string(kind.slug) + "/" + run.slug] = Render(game, kind);
          }
        }
        sim::vk::DestroyDevice(std::move(device));
      }
      // Unloaded last: the game, the device and the effect runtime have gone by now, so the add-on
      // stays loaded through their teardown.
      sim::UnloadAddon(loaded.module);
    }

    Say("[2/3] starting the shader census beside the add-on");
    {
      // Clears the values of the last run, so the add-on starts at its defaults beside the census.
      host.config().Clear();
      sim::LoadResult hdr = sim::LoadAddon(addon);
      if (hdr.module == nullptr) throw std::runtime_error("the add-on did not load: " + hdr.error);
      sim::LoadResult census = sim::LoadAddon(BRELMO_DEMO_CENSUS);
      if (census.module == nullptr) throw std::runtime_error("the census did not load: " + census.error);
      {
        auto device = sim::vk::CreateDevice();
        sim::EffectRuntime runtime(device.get());
        {
          standin_game::StandinGame game(*device, {WIDTH, HEIGHT});
          // The page opens in the first frame and lists the frame after the next.
          for (int i = 0; i < 3; ++i) {
            game.RenderFrame(standin_game::HableFrame(game.scene()));
            imgui.Frame(runtime);
          }
          imgui.SavePng((out / "census-page.png").string());
        }
        sim::vk::DestroyDevice(std::move(device));
      }
      // Unloaded in the reverse of the loading order, after the device and the runtime are gone.
      sim::UnloadAddon(census.module);
      sim::UnloadAddon(hdr.module);
    }

    Say("[3/3] writing pictures, measurements and the page to " + out.string());
    std::vector<demo::RunReport> runs;
    std::vector<demo::FrameSection> sections;
    // The names must match the files saved in the second stage. The tone-curve plots are added to
    // this list further down.
    std::vector<std::pair<std::string, std::string>> extras = {
        {"settings-page.png", "The add-on's settings page at a fresh start (its own size)"},
        {"census-page.png",
         "The shader census's page beside the add-on, on the Hable frame: the game's shaders by "
         "CRC-32, the four the add-on replaces marked"}};
    std::string checks, patches;
    for (const FrameKind& kind : FRAME_KINDS) {
      // Rebuilt from the copied scene, which gives the constants the frame was rendered with.
      const standin_game::FrameConstants frame = kind.make(scene);
      demo::NitsImage game_nits;
      double game_mean_nits = 0;
      // The null entry stands for the game without the add-on and must come first: its pass fills
      // `game_nits` and `game_mean_nits`, against which the later passes measure.
      std::vector<const Run*> kind_runs = {nullptr};
      for (const Run& run : RUNS) {
        if (kind.every_run || run.defaults) kind_runs.push_back(&run);
      }
      // HDR samples of the runs so far, to say which ones are byte for byte another's.
      std::vector<std::pair<std::string, std::vector<std::uint16_t>>> earlier;
      for (const Run* run : kind_runs) {
        const std::string run_slug = run == nullptr ? "game" : run->slug;
        const std::string run_name = run == nullptr ? "Game, no add-on" : run->name;
        const Output& o = outputs.at(std::string(kind.slug) + "/" + run_slug);
        const std::string stem = std::string(kind.slug) + "-" + run_slug;
        const int w = static_cast<int>(o.hdr.width), h = static_cast<int>(o.hdr.height);
        const std::vector<std::uint16_t> samples = demo::ToPng16(w, h, o.hdr.rgba);
        // Decoded from the 16-bit samples and not from the floats read back, so the measurements
        // describe what the PNG and the pixel script hold.
        const demo::NitsImage nits = demo::DecodePq16(w, h, samples);
        if (run == nullptr) game_nits = nits;

        demo::RunReport report;
        report.name = std::string(kind.name) + ", " + run_name;
        report.option = run_name;
        report.slug = stem;
        report.group = kind.name;
        report.game = run == nullptr;
        report.stats = demo::MeasureLuminance(nits);
        if (run == nullptr) game_mean_nits = report.stats.mean_nits;
        report.against.sky_nits = MeanNits(nits, scene.sky);
        report.paper_white_nits = frame.paper_white();
        report.display_peak_nits = frame.peak_nits();
        report.share_at_peak = demo::ShareAtPeak(nits, frame.peak_nits());
        report.gamut = demo::MeasureGamut(nits);
        report.ui_white_nits = UiWhiteNits(nits, scene);
        report.game_start = frame.output_rows.row(2)[3];
        report.game_end = frame.output_rows.row(7)[2];
        if (run != nullptr) {
          report.sliders = {true,       !run->press_f8,        run->option == 0, run->start_percent,
                            run->reach, run->black_fix_percent};
          // The F8 run also stores option 0, which MeasureLevels would take for "Game HDR +", so
          // its levels stay unset.
          if (!run->press_f8) report.levels = MeasureLevels(o.picture, *run);
          demo::AgainstGame& a = report.against;
          a.present = true;
          a.sky_game_nits = MeanNits(game_nits, scene.sky);
          a.mean_nits = report.stats.mean_nits, a.mean_game_nits = game_mean_nits;
          // Starts outside any real range, so the first lamp sets both ends. A lamp at 200 nits
          // against 100 in the game is +1 stop.
          a.lamp_stops_min = 1e9, a.lamp_stops_max = -1e9;
          for (const standin_game::Box& lamp : scene.colour_lamps) {
            const double stops = demo::StopsBetween(MeanNits(nits, lamp), MeanNits(game_nits, lamp));
            a.lamp_stops_min = std::min(a.lamp_stops_min, stops), a.lamp_stops_max = std::max(a.lamp_stops_max, stops);
          }
        }
        // The first match wins, so a run is named after the earliest one with equal samples. The
        // current run is added only after the search, or it would match itself.
        for (const auto& [name, other] : earlier) {
          if (other == samples && report.same_as.empty()) report.same_as = name;
        }
        earlier.emplace_back(run_name, samples);

        demo::HdrMetadata metadata;
        metadata.max_cll_nits = report.stats.max_cll_nits;
        metadata.max_fall_nits = report.stats.max_fall_nits;
        // The game's peak slider serves as the mastering maximum: 400, 1000 or 1500 nits,
        // depending on the frame. It is also the cap for the stored light levels.
        metadata.max_luminance_nits = frame.peak_nits();
        // Built from the same metadata and by the same StoredLightLevels as the PNG written below,
        // so the page states the values in the file.
        report.chunks = {demo::Cicp{}, demo::StoredLightLevels(metadata), metadata.max_luminance_nits,
                         metadata.min_luminance_nits};
        demo::RunPictures& pictures = report.pictures;
        // Each name starts with the stem, for example hable-400-rvt-a-hdr.png. The stem is also
        // the key the pixel script registers the samples under, so it must match the report's
        // slug.
        pictures.hdr = stem + "-hdr.png";
        pictures.data = stem + "-hdr.js";
        pictures.sdr = stem + "-sdr.png";
        pictures.luminance = stem + "-luminance.png";
        pictures.histogram = stem + "-histogram.png";
        pictures.chromaticity = stem + "-chromaticity.png";
        demo::WritePng16((out / pictures.hdr).string(), w, h, samples, demo::Cicp{}, metadata);
        std::ofstream(out / pictures.data) << demo::PixelDataScript(stem, w, h, samples);
        demo::WritePng8((out / pictures.sdr).string(), demo::SdrPreview(nits));
        demo::WritePng8((out / pictures.luminance).string(), demo::FalseColourWithLegend(nits, frame.peak_nits()));
        demo::WritePng8((out / pictures.histogram).string(),
                        Histogram(game_nits, run == nullptr ? nullptr : &nits, run_name));
        demo::WritePng8((out / pictures.chromaticity).string(), demo::ChromaticityPlot(nits, run_name));
        // The pictures that compare with the game, and the settings page, exist only for runs of
        // the add-on.
        if (run != nullptr) {
          pictures.stops = stem + "-stops.png";
          pictures.near_black = stem + "-near-black.png";
          pictures.page = pages.at(run->slug);
          demo::WritePng8((out / pictures.stops).string(), demo::StopsDifferenceWithLegend(nits, game_nits));
          demo::WritePng8((out / pictures.near_black).string(), NearBlack(game_nits, nits, run_name, scene));
          patches += stem + "\n  " + PatchLine("black patches", game_nits, nits, scene.black_patches) + "\n  " +
                     PatchLine("lamps R5 R50 R500 G5 G50 G500 B5 B50 B500", game_nits, nits, scene.colour_lamps) + "\n";
        }
        runs.push_back(report);
      }
      checks += std::string(kind.name) +
                Format(": the game's own expansion starts at %.3g and ends at %.3g (exposed luminance).\n",
                       frame.output_rows.row(2)[3], frame.output_rows.row(7)[2]);
      // Compares the floats as read back, so a difference too small to change a 16-bit sample
      // counts as well.
      const auto [differing, largest] = CompareOutsideStrip(outputs.at(std::string(kind.slug) + "/game").hdr,
                                                            outputs.at(std::string(kind.slug) + "/as-it-is").hdr);
      checks += std::string(kind.name) + ": \"Game as it is\" differs from the game in " + std::to_string(differing) +
                " pixels outside the probe strip (largest PQ difference " + std::to_string(largest) + ").\n";
      const std::string curves = std::string(kind.slug) + "-curves.png";
      demo::WritePng8((out / curves).string(),
                      CurvePlot(scene, frame, std::vector<const Run*>(kind_runs.begin() + 1, kind_runs.end())));
      sections.push_back({kind.name, kind.intro, curves});
      // The tone-curve plot and the strip check below are made just for the frames with
      // `every_run`, so anything needed for all frames must come before this line.
      if (!kind.every_run) continue;

      // The curve measured from the strip, against the constants' curve.
      std::vector<demo::Series> series;
      std::vector<double> inputs;
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) inputs.push_back(std::ldexp(1.0, static_cast<int>(i) - 5));
      const Output& modded = outputs.at(std::string(kind.slug) + "/game-hdr-plus");
      std::vector<double> measured;
      // Row 0 of the tone-mapped picture, the red channel: the strip the GPU wrote, in the order
      // of `inputs`.
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) measured.push_back(modded.picture.at(i, 0)[0]);
      // The defaults of the page: black level fix 100 %.
      const ref::Inject block = {0.f, 8.f, 0.7f, 1.f};
      const std::vector<double> analytic = AnalyticProbe(scene, frame, block);
      double worst = 0;
      for (std::uint32_t i = 0; i < PROBE_COUNT; ++i) worst = std::max(worst, std::fabs(measured[i] - analytic[i]));
      double top = 0;
      for (double v : analytic) top = std::max(top, v);
      for (double v : measured) top = std::max(top, v);
      series.push_back({"the constants' curve (C++ reference)", inputs, analytic, 40, 90, 200, false});
      series.push_back({"the probe strip written on the GPU", inputs, measured, 220, 60, 20, true});
      const std::string plot = std::string(kind.slug) + "-tone-curve.png";
      demo::WritePng8((out / plot).string(),
                      demo::PlotLogX(series, 1.0 / 32, 512, 0, top * 1.05, "exposed input (mid grey 0.18), log2 scale",
                                     "tone-mapped value, red channel (the picture's code, black level fix 100 %)"));
      extras.push_back({plot, std::string(kind.name) +
                                  ": the SDR tone curve at the probe inputs 1/32 to 512 (encoded values, not nits): "
                                  "the strip the GPU wrote against the curve of the frame's constants"});
      checks += std::string(kind.name) +
                Format(": strip measured on the GPU vs the constants' curve: largest difference %.3g.\n", worst);
    }
    const std::string table = demo::FormatTable(runs);
    const std::string intro =
        "<p>The stand-in game's frame rendered on a software GPU, without the add-on and then with it, each run a "
        "fresh start with the values stored: the three options at the page's defaults, \"Game as it is\" (F8), and "
        "\"Game HDR +\" with other slider values. RVT A and RVT B are the page's labels of Reverse Tone Mapper A "
        "and B, and the file names use rvt-a and rvt-b. Every run is shown beside the game at one mapping, in "
        "false colour and as a stops-difference map; point at any of those pictures for the pixel's nits and PQ "
        "code (the bar at the bottom).</p>";
    std::vector<std::string> check_lines;
    // Each check ends in a line break, so `at` reaches the end of the text without adding an empty
    // line. The min covers a last line without a break, where find returns npos.
    for (std::size_t at = 0, next; at < checks.size(); at = next + 1) {
      next = std::min(checks.find('\n', at), checks.size());
      check_lines.push_back(checks.substr(at, next - at));
    }
    std::ofstream(out / "index.html") << demo::RenderHtml("Tarnveil HDR Demo on the stand-in game", intro, sections,
                                                          runs, check_lines, extras);
    std::ofstream(out / "summary.txt") << table << '\n' << checks << '\n' << patches;
    std::ofstream(out / "host.log") << StableLog(host.FormatLog());
    std::printf("\n%s\n%s\n%s\nOutput: %s (open index.html; the host's log is in host.log)\n", table.c_str(),
                checks.c_str(), patches.c_str(), fs::absolute(out).string().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo failed: %s\n", error.what());
    // Printed with its addresses, unlike host.log, since here the log serves to trace one failed
    // run and not to compare runs.
    std::fputs(brelmo::sim::Host::Get().FormatLog().c_str(), stderr);
    return 1;
  }
}
