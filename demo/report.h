// SPDX-License-Identifier: MIT
#pragma once
// The demo's summary: one row per run, printed to the terminal and written as an HTML page
// that shows the pictures side by side.
#include <string>
#include <vector>

#include "demo/analysis.h"

namespace brelmo::demo {

struct RunReport {
  std::string name;         // e.g. "Reverse Tone Mapper A"
  std::string slug;         // file name stem, e.g. "rtm-a"
  LuminanceStats stats;
  std::vector<std::string> images;  // file names in the output folder, with a caption each
  std::vector<std::string> captions;
};

std::string FormatTable(const std::vector<RunReport>& runs);  // fixed-width text
std::string RenderHtml(const std::string& title, const std::string& intro, const std::vector<RunReport>& runs,
                       const std::vector<std::pair<std::string, std::string>>& extra_images);

// Escapes text for HTML.
std::string HtmlEscape(const std::string& text);

}  // namespace brelmo::demo
