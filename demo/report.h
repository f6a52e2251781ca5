// SPDX-License-Identifier: MIT
#pragma once
// The demo's summary: one row per run, printed to the terminal and written to summary.txt, and an
// HTML page that shows the figures and the pictures of each run.
#include <string>
#include <utility>
#include <vector>

#include "demo/analysis.h"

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
  double start_percent = 70, reach = 8, black_fix_percent = 100;
};

struct RunReport {
  std::string name;   // e.g. "AgX frame, Reverse Tone Mapper A"
  std::string slug;   // file name stem, e.g. "agx-rtm-a"
  std::string group;  // the frame it belongs to, e.g. "AgX frame"
  LuminanceStats stats;
  double paper_white_nits = 0;  // the game's constant
  double ui_white_nits = 0;     // measured on the interface's white text
  Sliders sliders;
  ProbeLevels levels;
  double game_start = 0, game_end = 0;  // the game's own expansion bounds (its constants)
  std::vector<std::string> images;      // file names in the output folder, with a caption each
  std::vector<std::string> captions;
};

// Fixed-width text; the first column is the slug, the figures follow as plain numbers.
std::string FormatTable(const std::vector<RunReport>& runs);
std::string RenderHtml(const std::string& title, const std::string& intro, const std::vector<RunReport>& runs,
                       const std::vector<std::pair<std::string, std::string>>& extra_images);

// Escapes text for HTML.
std::string HtmlEscape(const std::string& text);

}  // namespace brelmo::demo
