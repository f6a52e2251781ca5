// SPDX-License-Identifier: MIT
#include "demo/report.h"

#include <cstdio>
#include <sstream>

namespace brelmo::demo {

// Turns a list of runs into a plain text table and an HTML page. Both loop over COLUMNS, where an
// entry pairs its two headers with the function that formats its cell, so a column added there
// appears in both. RenderHtml writes a summary table linking to a section for each run, then the
// extra images. Its text arguments pass through HtmlEscape, which handles one character at a time
// and so never escapes its own output twice. Single quotes pass unchanged, so attributes here need
// double quotes.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
// Fixed notation with trailing zeros kept: 0.18 with 3 decimals gives "0.180". Text beyond 63
// characters is cut off.
std::string Number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, v);
  return text;
}

// The cell is a plain function pointer, so a lambda used for it can't capture anything.
struct Column {
  const char* text_header;  // one word for summary.txt
  const char* html_header;
  std::string (*cell)(const RunReport&);
};

// Joins three rounded numbers without spaces, so the cell stays one word in the text table: a
// start of 50, a reach of 4 and a black fix of 10 give "50%/4x/10%".
std::string SliderText(const RunReport& r) {
  if (!r.sliders.addon) return "-";
  return Number(r.sliders.start_percent, 0) + "%/" + Number(r.sliders.reach, 0) + "x/" +
         Number(r.sliders.black_fix_percent, 0) + "%";
}

// The measured levels: "Game HDR +"'s start and end, the curve's top, the input of SDR white.
std::string Level(const RunReport& r, double ProbeLevels::*field, bool hdr_plus_only) {
  if (!r.levels.measured || (hdr_plus_only && !r.levels.hdr_plus)) return "-";
  return Number(r.levels.*field, 3);
}

// The order here is the column order in both outputs.
const Column COLUMNS[] = {
    {"peak", "peak", [](const RunReport& r) { return Number(r.stats.peak_nits, 1); }},
    {"p99.9", "99.9th percentile", [](const RunReport& r) { return Number(r.stats.p99_9_nits, 1); }},
    {"mean", "mean", [](const RunReport& r) { return Number(r.stats.mean_nits, 2); }},
    {"median", "median", [](const RunReport& r) { return Number(r.stats.median_nits, 2); }},
    {"MaxCLL", "MaxCLL", [](const RunReport& r) { return Number(r.stats.max_cll_nits, 1); }},
    {"MaxFALL", "MaxFALL", [](const RunReport& r) { return Number(r.stats.max_fall_nits, 2); }},
    {"black_min", "black floor: minimum", [](const RunReport& r) { return Number(r.stats.min_nits, 4); }},
    {"black_p0.1", "black floor: 0.1st percentile", [](const RunReport& r) { return Number(r.stats.p0_1_nits, 4); }},
    {"ui_white", "UI white", [](const RunReport& r) { return Number(r.ui_white_nits, 1); }},
    {"paper", "paper white", [](const RunReport& r) { return Number(r.paper_white_nits, 0); }},
    {"sliders", "sliders: start / reach / black fix", SliderText},
    {"start", "start (measured)", [](const RunReport& r) { return Level(r, &ProbeLevels::start, true); }},
    {"end", "end (measured)", [](const RunReport& r) { return Level(r, &ProbeLevels::end, true); }},
    {"top", "curve top (measured)", [](const RunReport& r) { return Level(r, &ProbeLevels::top, false); }},
    {"white_in", "SDR white input (measured)",
     [](const RunReport& r) { return Level(r, &ProbeLevels::sdr_white, false); }},
};
}  // namespace

std::string FormatTable(const std::vector<RunReport>& runs) {
  std::ostringstream out;
  // One buffer serves every header and cell, so text is cut at 63 characters. The widths are
  // minimums: a slug over 30 characters pushes the rest of its row to the right, while the space
  // before each column still keeps neighbours apart.
  char cell[64];
  out << "# luminance in nits (BT.2020 Y of the 16-bit PQ PNG); levels in exposed luminance (mid grey 0.18)\n";
  std::snprintf(cell, sizeof(cell), "%-30s", "run");
  out << cell;
  for (const Column& c : COLUMNS) {
    std::snprintf(cell, sizeof(cell), " %11s", c.text_header);
    out << cell;
  }
  out << '\n';
  for (const RunReport& r : runs) {
    std::snprintf(cell, sizeof(cell), "%-30s", r.slug.c_str());
    out << cell;
    for (const Column& c : COLUMNS) {
      std::snprintf(cell, sizeof(cell), " %11s", c.cell(r).c_str());
      out << cell;
    }
    out << '\n';
  }
  return out.str();
}

std::string RenderHtml(const std::string& title, const std::string& intro, const std::vector<RunReport>& runs,
                       const std::vector<std::pair<std::string, std::string>>& extra_images) {
  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << HtmlEscape(title)
      << "</title>\n<style>body{font-family:sans-serif;margin:24px;background:#f4f4f4}"
         ".runs{display:flex;flex-wrap:wrap;gap:16px}.run{background:#fff;padding:12px;border-radius:6px;"
         "max-width:660px}img{max-width:640px;display:block;margin:6px 0}table{border-collapse:collapse;"
         "background:#fff;font-size:13px}td,th{border:1px solid #ccc;padding:3px 6px;text-align:right}"
         "th:first-child,td:first-child{text-align:left}figure{margin:8px 0}figcaption{font-size:13px;color:#333}"
         "</style></head><body>\n<h1>"
      << HtmlEscape(title) << "</h1>\n<p>" << HtmlEscape(intro) << "</p>\n";
  out << "<table><tr><th>run</th>";
  for (const Column& c : COLUMNS) out << "<th>" << HtmlEscape(c.html_header) << "</th>";
  out << "</tr>\n";
  std::string group;
  for (const RunReport& r : runs) {
    // A heading row appears whenever the group changes from the previous run, so runs of one group
    // must be adjacent or the heading repeats. The start and end it shows come from the first run
    // of that group.
    if (r.group != group) {
      group = r.group;
      // The extra one is for the run name column: 15 columns give a span of 16.
      out << "<tr><th colspan=\"" << std::size(COLUMNS) + 1 << "\">" << HtmlEscape(group)
          << " (the game's own expansion: start " << Number(r.game_start, 3) << ", end " << Number(r.game_end, 3)
          << ")</th></tr>\n";
    }
    // The link leads to the id written for the same slug further down, so slugs need to be unique
    // within the page.
    out << "<tr><td><a href=\"#" << HtmlEscape(r.slug) << "\">" << HtmlEscape(r.name) << "</a></td>";
    for (const Column& c : COLUMNS) out << "<td>" << HtmlEscape(c.cell(r)) << "</td>";
    out << "</tr>\n";
  }
  out << "</table>\n<p>Nits are BT.2020 luminance decoded from the 16-bit PQ PNGs. MaxCLL and MaxFALL follow "
         "the HDR10 static metadata (largest max(R,G,B), frame average of max(R,G,B)). The levels are in "
         "exposed luminance (mid grey 0.18): start and end of \"Game HDR +\", the input where the game's curve "
         "reaches its top, and the input that gives SDR white, as the output pass measures them from the probe "
         "strip; the sliders are start (% of SDR white), reach (x SDR white) and the black level fix.</p>\n";
  // The second pass must start with no group. With a single group, the name left over from the
  // table would match the first run, and neither the heading nor the opening div would be written.
  group.clear();
  for (const RunReport& r : runs) {
    if (r.group != group) {
      // A group's div stays open until the next group begins, so the last one is closed after the
      // loop.
      if (!group.empty()) out << "</div>\n";
      group = r.group;
      out << "<h2>" << HtmlEscape(group) << "</h2>\n<div class=\"runs\">\n";
    }
    out << "<div class=\"run\" id=\"" << HtmlEscape(r.slug) << "\"><h3>" << HtmlEscape(r.name) << "</h3>\n";
    for (std::size_t i = 0; i < r.images.size(); ++i) {
      // Captions pair with images by index. An image past the end of the captions uses its own
      // file name as caption and alternative text.
      const std::string caption = i < r.captions.size() ? r.captions[i] : r.images[i];
      out << "<figure><a href=\"" << HtmlEscape(r.images[i]) << "\"><img src=\"" << HtmlEscape(r.images[i])
          << "\" alt=\"" << HtmlEscape(caption) << "\"></a><figcaption>" << HtmlEscape(caption)
          << "</figcaption></figure>\n";
    }
    out << "</div>\n";
  }
  if (!group.empty()) out << "</div>\n";
  // The file comes first in each pair. The caption serves as both heading and alternative text.
  for (const auto& [file, caption] : extra_images) {
    out << "<h2>" << HtmlEscape(caption) << "</h2><img src=\"" << HtmlEscape(file) << "\" alt=\"" << HtmlEscape(caption)
        << "\">\n";
  }
  out << "</body></html>\n";
  return out.str();
}

}  // namespace brelmo::demo
