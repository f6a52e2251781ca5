// SPDX-License-Identifier: MIT
#pragma once
// The demo's summary: one row per run, printed to the terminal and written to summary.txt, and an
// HTML page laid out for comparing each option with the game, picture beside picture.
#include <string>
#include <utility>
#include <vector>

#include "demo/analysis.h"
#include "demo/compare.h"
#include "demo/image.h"

namespace brelmo::demo {

// The levels an option used, in exposed luminance (the scale of the tone map's input, mid grey
// 0.18 at the game's exposure), measured from the probe strip as the output pass measures it.
struct ProbeLevels {
  bool measured = false;
  bool hdr_plus = false;  // start and end are those of "Game HDR +"
  double start = 0, end = 0, top = 0, sdr_white = 0;
};

// The page's slider values a run used, in the page's units.
struct Sliders {
  bool addon = false;
  bool showing_change = true;  // false for "Game as it is": no option and no black level fix
  bool hdr_plus = false;       // start and reach apply
  double start_percent = 70, reach = 8, black_fix_percent = 100;
};

// The run against the game of its frame, in nits and stops.
struct AgainstGame {
  bool present = false;
  double sky_nits = 0, sky_game_nits = 0;         // mean of the open sky
  double mean_nits = 0, mean_game_nits = 0;       // mean of the frame
  double lamp_stops_min = 0, lamp_stops_max = 0;  // the nine saturated lamps
};

// The file's chunk values as stored.
struct ChunkValues {
  Cicp cicp;
  StoredLevels levels;
  double mastering_max_nits = 0, mastering_min_nits = 0;
};

// The pictures of one run, file names in the output folder (empty when the run has none).
struct RunPictures {
  std::string sdr, luminance, stops, histogram, near_black, chromaticity, page, hdr, data;
};

struct RunReport {
  std::string name;    // e.g. "AgX frame, RVT A"
  std::string option;  // e.g. "RVT A", or "Game, no add-on"
  std::string slug;    // file name stem, e.g. "agx-rvt-a"
  std::string group;   // the frame it belongs to, e.g. "AgX frame"
  bool game = false;   // the game without the add-on
  LuminanceStats stats;
  double paper_white_nits = 0;  // the game's constant
  double ui_white_nits = 0;     // measured on the interface's white text
  double display_peak_nits = 0;
  double share_at_peak = 0;
  GamutShare gamut;
  ChunkValues chunks;
  Sliders sliders;
  ProbeLevels levels;
  double game_start = 0, game_end = 0;  // the game's own expansion bounds (its constants)
  AgainstGame against;
  std::string same_as;  // the name of an earlier run of the frame whose HDR output is byte-identical
  RunPictures pictures;
};

// A frame's section: its transfer-curve plot and a line on what it is.
struct FrameSection {
  std::string name;
  std::string intro;
  std::string curve_plot;
};

// Fixed-width text; the first column is the slug, the figures follow as plain numbers.
std::string FormatTable(const std::vector<RunReport>& runs);
std::string RenderHtml(const std::string& title, const std::string& intro, const std::vector<FrameSection>& frames,
                       const std::vector<RunReport>& runs, const std::vector<std::string>& checks,
                       const std::vector<std::pair<std::string, std::string>>& extra_images);

// Escapes text for HTML.
std::string HtmlEscape(const std::string& text);
// Figures as the page and summary.txt print them: significant digits, so that 4.4e-05 is not
// 0.0000.
std::string Significant(double v, int digits = 4);

}  // namespace brelmo::demo
