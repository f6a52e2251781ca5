// SPDX-License-Identifier: MIT
#include "demo/report.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace brelmo::demo {

// Turns a list of RunReport values into a fixed-width text table (FormatTable) and an HTML page
// (RenderHtml). Both take their full set of figures from the COLUMNS array, so the two stay in
// step. RenderHtml passes one string stream through the helpers in page order: the findings table,
// the cards of each frame, the results table and the readout script. Slugs and group names serve
// as anchors that tie table rows to cards and sections. HtmlEscape leaves single quotes alone, so
// escaped attribute values have to stand in double quotes.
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

// Counts significant digits, not decimals, so small black levels keep their detail: with 3 digits
// 0.012345 gives 0.0123. Large values switch to an exponent, as 12345 gives 1.23e+04, and trailing
// zeros are dropped.
std::string Significant(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*g", digits, v);
  return text;
}

namespace {
// Fixed decimals, so the figures of one column line up: 203.46 with one decimal gives 203.5, and
// 203 gives 203.0.
std::string Number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, v);
  return text;
}
// Takes a fraction, not a percentage: 0.01234 gives 1.23. The sign is left out, so callers or
// column headers have to add it.
std::string Percent(double share) { return Significant(share * 100.0, 3); }
// The plus flag writes a sign for gains too, so 0.5 reads +0.50 and cannot be taken for a plain
// level.
std::string Stops(double stops) {
  char text[32];
  std::snprintf(text, sizeof(text), "%+.2f", stops);
  return text;
}

// The cell member is a plain function pointer, so a lambda used for it must not capture anything;
// whatever it needs has to come from the RunReport.
struct Column {
  const char* text_header;  // one word for summary.txt
  const char* html_header;
  std::string (*cell)(const RunReport&);
};

// Start and reach are shown only when the add-on, its HDR + mode and its change are all on;
// otherwise the cell is a dash. A start of 25 and a reach of 4 give 25%/4x, without spaces, so the
// text table still sees one word.
std::string StartReach(const RunReport& r) {
  if (!r.sliders.addon || !r.sliders.hdr_plus || !r.sliders.showing_change) return "-";
  return Number(r.sliders.start_percent, 0) + "%/" + Number(r.sliders.reach, 0) + "x";
}
// The order of the tests matters: a dash means there is no add-on, while off means the add-on is
// there but its change is not being shown.
std::string BlackFix(const RunReport& r) {
  if (!r.sliders.addon) return "-";
  if (!r.sliders.showing_change) return "off";
  return Number(r.sliders.black_fix_percent, 0) + "%";
}

// The measured levels: "Game HDR +"'s start and end, the curve's top, the input of SDR white.
std::string Level(const RunReport& r, double ProbeLevels::*field, bool hdr_plus_only) {
  // The member pointer picks the level, so one function serves four columns. Start and end pass
  // true and also need levels.hdr_plus; the curve top and the SDR white input need only a
  // measurement.
  if (!r.levels.measured || (hdr_plus_only && !r.levels.hdr_plus)) return "-";
  return Number(r.levels.*field, 3);
}

// The order here is the column order in both tables, and a new row appears in both without other
// edits, since the loops and the heading's colspan follow the array size. FormatTable pads cells
// to 11 characters, which start/reach fills exactly; a longer header would push its line out of
// step.
const Column COLUMNS[] = {
    {"peak", "peak, nits", [](const RunReport& r) { return Number(r.stats.peak_nits, 1); }},
    {"p99.9", "99.9th pct, nits", [](const RunReport& r) { return Number(r.stats.p99_9_nits, 1); }},
    {"mean", "mean, nits", [](const RunReport& r) { return Number(r.stats.mean_nits, 2); }},
    {"median", "median, nits", [](const RunReport& r) { return Number(r.stats.median_nits, 2); }},
    {"MaxCLL", "MaxCLL, nits", [](const RunReport& r) { return Number(r.stats.max_cll_nits, 1); }},
    {"MaxFALL", "MaxFALL, nits", [](const RunReport& r) { return Number(r.stats.max_fall_nits, 2); }},
    {"black_min", "black floor min, nits", [](const RunReport& r) { return Significant(r.stats.min_nits); }},
    {"black_p0.1", "black floor 0.1st pct, nits", [](const RunReport& r) { return Significant(r.stats.p0_1_nits); }},
    {"ui_white", "UI white, nits", [](const RunReport& r) { return Number(r.ui_white_nits, 1); }},
    {"paper", "paper white, nits", [](const RunReport& r) { return Number(r.paper_white_nits, 0); }},
    {"display", "display peak, nits", [](const RunReport& r) { return Number(r.display_peak_nits, 0); }},
    {"above_pw%", "above 203 nits, % of pixels",
     [](const RunReport& r) { return Percent(r.stats.share_above_paper_white); }},
    {"at_peak%", "at peak, % of pixels", [](const RunReport& r) { return Percent(r.share_at_peak); }},
    {"out709%", "outside BT.709, % of pixels", [](const RunReport& r) { return Percent(r.gamut.outside_709); }},
    {"start/reach", "Game HDR + start / reach", StartReach},
    {"black_fix", "black level fix", BlackFix},
    {"start", "start (measured)", [](const RunReport& r) { return Level(r, &ProbeLevels::start, true); }},
    {"end", "end (measured)", [](const RunReport& r) { return Level(r, &ProbeLevels::end, true); }},
    {"top", "curve top (measured)", [](const RunReport& r) { return Level(r, &ProbeLevels::top, false); }},
    {"white_in", "SDR white input (measured)",
     [](const RunReport& r) { return Level(r, &ProbeLevels::sdr_white, false); }},
};

// The class names and the readout id must match those written by the functions below. The four
// columns of .cmp and the three of .more fit the number of figures RunCard puts in them, and the
// 48px bottom margin of the body leaves room for the fixed readout bar.
const char* STYLE =
    "body{font-family:sans-serif;margin:16px 16px 48px;background:#f4f4f4;color:#111}"
    "p,li{max-width:1100px;line-height:1.4}"
    ".run{background:#fff;padding:8px 10px;margin:10px 0;border-radius:6px}"
    ".run h3{margin:2px 0 4px}.figs{font-size:13px;margin:2px 0 6px}"
    ".cmp{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:8px}"
    ".more{display:grid;grid-template-columns:2fr 1fr 1fr;gap:8px;margin-top:8px}"
    ".curves{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:8px}"
    "figure{margin:0}figure img{width:100%;height:auto;display:block}"
    "figcaption{font-size:12px;color:#333;margin-top:2px}"
    "img[data-hdr]{cursor:crosshair}"
    "table{border-collapse:collapse;background:#fff;font-size:12px;margin:8px 0}"
    "td,th{border:1px solid #ccc;padding:2px 5px;text-align:right;white-space:nowrap}"
    "th{background:#eee}td:first-child,th:first-child{text-align:left}"
    ".same{color:#a40}th[colspan]{text-align:left;background:#dde}.page img{width:auto;max-width:none}"
    "#readout{position:fixed;left:0;right:0;bottom:0;background:#222;color:#fff;font:13px monospace;"
    "padding:5px 12px;min-height:18px}";

// An empty file name writes nothing, so callers can pass pictures that were not made. With hdr_key
// the readout script handles the picture: it scales the pointer to the image's natural size and
// uses that pixel to index the HDR data of that key. Give a key only to pictures that match the
// HDR output pixel for pixel, not to histograms or charts.
void Figure(std::ostringstream& out, const std::string& file, const std::string& caption,
            const std::string& hdr_key = "", const std::string& hdr_name = "") {
  if (file.empty()) return;
  out << "<figure><a href=\"" << HtmlEscape(file) << "\"><img src=\"" << HtmlEscape(file) << "\" alt=\""
      << HtmlEscape(caption) << "\"";
  if (!hdr_key.empty())
    out << " data-hdr=\"" << HtmlEscape(hdr_key) << "\" data-name=\"" << HtmlEscape(hdr_name) << "\"";
  out << "></a><figcaption>" << HtmlEscape(caption) << "</figcaption></figure>\n";
}

// Returns plain text with a bare -> in it, so the result must go through HtmlEscape before it
// reaches the page, as RunCard does.
std::string FiguresLine(const RunReport& r) {
  std::string line = "peak " + Number(r.stats.peak_nits, 0) + " of the display's " + Number(r.display_peak_nits, 0) +
                     " nits; mean " + Significant(r.stats.mean_nits, 3) + " nits; black floor " +
                     Significant(r.stats.min_nits, 3) + " nits; above 203 nits " +
                     Percent(r.stats.share_above_paper_white) + " %; at peak " + Percent(r.share_at_peak) +
                     " %; outside BT.709 " + Percent(r.gamut.outside_709) + " % of pixels";
  // Only runs that were compared carry these values. StopsBetween gets this run's value first and
  // the game's second; FindingsTable uses the same order, so the two places agree in sign.
  if (r.against.present) {
    line += ". Against the game: sky " + Significant(r.against.sky_game_nits, 3) + " -> " +
            Significant(r.against.sky_nits, 3) + " nits (" +
            Stops(StopsBetween(r.against.sky_nits, r.against.sky_game_nits)) + " stops), mean " +
            Significant(r.against.mean_game_nits, 3) + " -> " + Significant(r.against.mean_nits, 3) + " nits (" +
            Stops(StopsBetween(r.against.mean_nits, r.against.mean_game_nits)) + "), saturated lamps " +
            Stops(r.against.lamp_stops_min) + " to " + Stops(r.against.lamp_stops_max) + " stops";
  }
  return line + ".";
}

// Only the numbers come from the report. The words in brackets and the BT.2020 primaries and D65
// white of mDCV are fixed text, which fits the cICP values 9/16/0/1 and must be changed by hand if
// the written chunks change.
std::string ChunkLine(const RunReport& r) {
  const ChunkValues& c = r.chunks;
  return "HDR PNG chunks: cICP " + std::to_string(c.cicp.primaries) + "/" + std::to_string(c.cicp.transfer) + "/" +
         std::to_string(c.cicp.matrix) + "/" + std::to_string(c.cicp.full_range) +
         " (BT.2020, PQ, RGB, full range); cLLI MaxCLL " + Number(c.levels.max_cll_nits, 4) + ", MaxFALL " +
         Number(c.levels.max_fall_nits, 4) + " nits; mDCV BT.2020 primaries, D65 white, " +
         Number(c.mastering_max_nits, 0) + " / " + Significant(c.mastering_min_nits) + " nits.";
}

// Writes one run's card. The slug does three jobs: it is the card's anchor for the tables, the key
// of the run's pixel data and, through the script, the start of the name of the file holding that
// data. For the game's own run, r and game are the same object.
void RunCard(std::ostringstream& out, const RunReport& r, const RunReport& game) {
  out << "<div class=\"run\" id=\"" << HtmlEscape(r.slug) << "\"><h3>" << HtmlEscape(r.option) << "</h3>\n";
  if (!r.same_as.empty()) {
    out << "<p class=\"same\">Its HDR output is byte for byte that of " << HtmlEscape(r.same_as)
        << ": the setting changes nothing in this frame.</p>\n";
  }
  out << "<p class=\"figs\">" << HtmlEscape(FiguresLine(r)) << "<br>" << HtmlEscape(ChunkLine(r)) << "</p>\n";
  out << "<div class=\"cmp\">\n";
  // Each branch closes the cmp block itself, because the second goes on to open a more block. The
  // outer run block stays open until the HDR link at the end.
  if (r.game) {
    Figure(out, r.pictures.sdr, "the game: SDR preview (one mapping for every run)", r.slug, r.name);
    Figure(out, r.pictures.luminance, "the game: false colour in nits", r.slug, r.name);
    Figure(out, r.pictures.histogram, "the game: luminance histogram");
    Figure(out, r.pictures.chromaticity, "the game: chromaticity (u'v')");
    out << "</div>\n";
  } else {
    // The game's picture carries the game's slug and name, not this run's, so hovering over it
    // reads the game's own pixels and the two can be compared at the same spot.
    Figure(out, game.pictures.sdr, "the game (no add-on)", game.slug, game.name);
    Figure(out, r.pictures.sdr, r.option + ", the same mapping", r.slug, r.name);
    Figure(out, r.pictures.luminance, r.option + ": false colour in nits", r.slug, r.name);
    Figure(out, r.pictures.stops, r.option + " over the game, stops: blue darker, red brighter", r.slug, r.name);
    out << "</div>\n<div class=\"more\">\n";
    Figure(out, r.pictures.near_black,
           "near black: the black patches and the deep shadow at 1, 0.01 and 0.0001 nits = white, each patch's "
           "nits and PQ code (of 1023) under it; the lamps at 1000 nits = white; the game left, this run right");
    Figure(out, r.pictures.histogram, "luminance histogram: the game grey, this run orange");
    Figure(out, r.pictures.chromaticity, "chromaticity (u'v') of this run");
    out << "</div>\n";
    if (!r.pictures.page.empty()) {
      out << "<details class=\"page\"><summary>the settings page as this run used it</summary><img src=\""
          << HtmlEscape(r.pictures.page) << "\" alt=\"settings page\"></details>\n";
    }
  }
  out << "<p class=\"figs\"><a href=\"" << HtmlEscape(r.pictures.hdr)
      << "\">HDR output</a> (16-bit PNG, BT.2020 PQ, with cICP, cLLI and mDCV)</p></div>\n";
}

// Expects the game's run first in each group, since that run triggers the heading row. The heading
// links to the group name, which reaches a section only if a FrameSection has the same name. The
// colspan of 9 is written by hand and must follow the number of columns.
void FindingsTable(std::ostringstream& out, const std::vector<RunReport>& runs) {
  out << "<table><tr><th>run</th><th>sky, nits (stops)</th><th>mean, nits (stops)</th>"
         "<th>lamps, stops</th><th>peak / display, nits</th><th>above 203 nits</th><th>at peak</th>"
         "<th>outside BT.709</th><th>black floor, nits</th></tr>\n";
  for (const RunReport& r : runs) {
    if (r.game) {
      out << "<tr><th colspan=\"9\"><a href=\"#" << HtmlEscape(r.group) << "\">" << HtmlEscape(r.group)
          << "</a></th></tr>\n";
    }
    out << "<tr><td><a href=\"#" << HtmlEscape(r.slug) << "\">" << HtmlEscape(r.option) << "</a></td>";
    if (r.against.present) {
      out << "<td>" << Significant(r.against.sky_game_nits, 3) << " &rarr; " << Significant(r.against.sky_nits, 3)
          << " (" << Stops(StopsBetween(r.against.sky_nits, r.against.sky_game_nits)) << ")</td><td>"
          << Significant(r.against.mean_game_nits, 3) << " &rarr; " << Significant(r.against.mean_nits, 3) << " ("
          << Stops(StopsBetween(r.against.mean_nits, r.against.mean_game_nits)) << ")</td><td>"
          << Stops(r.against.lamp_stops_min) << " to " << Stops(r.against.lamp_stops_max) << "</td>";
    } else {
      // Without a comparison there are single values instead of pairs, but still three cells, so
      // that with the run's name before them and the five figures after them the row keeps its
      // nine columns.
      out << "<td>" << Significant(r.against.sky_nits, 3) << "</td><td>" << Significant(r.stats.mean_nits, 3)
          << "</td><td>-</td>";
    }
    out << "<td>" << Number(r.stats.peak_nits, 0) << " / " << Number(r.display_peak_nits, 0) << "</td><td>"
        << Percent(r.stats.share_above_paper_white) << " %</td><td>" << Percent(r.share_at_peak) << " %</td><td>"
        << Percent(r.gamut.outside_709) << " %</td><td>" << Significant(r.stats.min_nits, 3) << "</td></tr>\n";
  }
  out << "</table>\n";
}

void ResultsTable(std::ostringstream& out, const std::vector<RunReport>& runs) {
  out << "<table><tr><th>run</th>";
  for (const Column& c : COLUMNS) out << "<th>" << HtmlEscape(c.html_header) << "</th>";
  out << "</tr>\n";
  std::string group;
  for (const RunReport& r : runs) {
    // A heading is written whenever the group name changes, so the runs of a group must stand
    // together or its heading repeats. The expansion start and end in it are those of the first
    // run met in the group.
    if (r.group != group) {
      group = r.group;
      // One more than the number of columns, for the run's name at the left.
      out << "<tr><th colspan=\"" << std::size(COLUMNS) + 1 << "\">" << HtmlEscape(group)
          << " (the game's own expansion: start " << Number(r.game_start, 3) << ", end " << Number(r.game_end, 3)
          << ")</th></tr>\n";
    }
    out << "<tr><td><a href=\"#" << HtmlEscape(r.slug) << "\">" << HtmlEscape(r.option) << "</a></td>";
    for (const Column& c : COLUMNS) out << "<td>" << HtmlEscape(c.cell(r)) << "</td>";
    out << "</tr>\n";
  }
  out << "</table>\n";
}

// The per-pixel readout: the hovered picture's 16-bit PQ samples come from the script the demo
// wrote beside the page (<script> loads from a local folder, where fetch may not).
const char* READOUT_SCRIPT = R"JS(
(function () {
  const out = document.getElementById('readout');
  const cache = {};
  function load(key) {
    if (!cache[key]) {
      cache[key] = new Promise(function (resolve, reject) {
        const s = document.createElement('script');
        s.src = key + '-hdr.js';
        s.onload = resolve;
        s.onerror = reject;
        document.head.appendChild(s);
      }).then(async function () {
        const d = window.brelmoPixels[key];
        const packed = Uint8Array.from(atob(d.zlib), function (c) { return c.charCodeAt(0); });
        const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate'));
        return {width: d.width, height: d.height, bytes: new Uint8Array(await new Response(stream).arrayBuffer())};
      });
    }
    return cache[key];
  }
  const M1 = 2610 / 16384, M2 = 2523 / 4096 * 128, C1 = 3424 / 4096, C2 = 2413 / 4096 * 32, C3 = 2392 / 4096 * 32;
  function nits(code) {
    if (!(code > 0)) return 0;
    const p = Math.pow(Math.min(code, 1), 1 / M2);
    return Math.pow(Math.max(p - C1, 0) / (C2 - C3 * p), 1 / M1) * 10000;
  }
  function show(img, x, y, d) {
    if (x < 0 || y < 0 || x >= d.width || y >= d.height) { out.textContent = 'outside the picture'; return; }
    const at = (y * d.width + x) * 6;
    const codes = [0, 1, 2].map(function (k) { return (d.bytes[at + 2 * k] << 8) | d.bytes[at + 2 * k + 1]; });
    const rgb = codes.map(function (c) { return nits(c / 65535); });
    const lum = 0.2627 * rgb[0] + 0.678 * rgb[1] + 0.0593 * rgb[2];
    const ten = codes.map(function (c) { return (c / 65535 * 1023).toFixed(1); });
    out.dataset.key = img.dataset.hdr; out.dataset.x = x; out.dataset.y = y; out.dataset.nits = lum;
    out.dataset.codes = codes.join(' ');
    out.textContent = img.dataset.name + ', pixel ' + x + ', ' + y + ': ' + lum.toPrecision(4) +
        ' nits (BT.2020 Y); PQ code R G B ' + ten.join(' ') + ' of 1023 (16-bit ' + codes.join(' ') +
        '); R ' + rgb[0].toPrecision(4) + ' G ' + rgb[1].toPrecision(4) + ' B ' + rgb[2].toPrecision(4) + ' nits';
  }
  document.querySelectorAll('img[data-hdr]').forEach(function (img) {
    img.addEventListener('mousemove', function (ev) {
      const x = Math.floor(ev.offsetX * img.naturalWidth / img.clientWidth);
      const y = Math.floor(ev.offsetY * img.naturalHeight / img.clientHeight);
      load(img.dataset.hdr).then(function (d) { show(img, x, y, d); },
                                 function () { out.textContent = 'no pixel data for ' + img.dataset.hdr; });
    });
  });
  out.dataset.ready = '1';
})();
)JS";
}  // namespace

// Lines are keyed by slug, left-aligned in 32 characters, followed by right-aligned cells of 11.
// The widths are minimums: a longer slug shifts the rest of its line, and the 64-byte buffer cuts
// one beyond 63 characters.
std::string FormatTable(const std::vector<RunReport>& runs) {
  std::ostringstream out;
  char cell[64];
  out << "# luminance in nits (BT.2020 Y of the 16-bit PQ PNG); levels in exposed luminance (mid grey 0.18)\n";
  std::snprintf(cell, sizeof(cell), "%-32s", "run");
  out << cell;
  for (const Column& c : COLUMNS) {
    std::snprintf(cell, sizeof(cell), " %11s", c.text_header);
    out << cell;
  }
  out << '\n';
  for (const RunReport& r : runs) {
    std::snprintf(cell, sizeof(cell), "%-32s", r.slug.c_str());
    out << cell;
    for (const Column& c : COLUMNS) {
      // The space before the padded field keeps neighbours apart even when a cell fills all 11
      // characters. The temporary string behind c_str() lives until the call has returned.
      std::snprintf(cell, sizeof(cell), " %11s", c.cell(r).c_str());
      out << cell;
    }
    out << '\n';
  }
  return out.str();
}

// Runs are matched to frames by group and name. A run whose group has no frame still gets its rows
// in both tables, but no card, so its links have no target.
std::string RenderHtml(const std::string& title, const std::string& intro, const std::vector<FrameSection>& frames,
                       const std::vector<RunReport>& runs, const std::vector<std::string>& checks,
                       const std::vector<std::pair<std::string, std::string>>& extra_images) {
  std::ostringstream out;
  // The intro goes in as it is, so the caller must pass finished HTML with its own text already
  // escaped. The title and the frames' intros are plain text and are escaped here.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << HtmlEscape(title)
      << "</title>\n<style>" << STYLE << "</style></head><body>\n<h1>" << HtmlEscape(title) << "</h1>\n"
      << intro << "\n<p>Frames:";
  for (const FrameSection& f : frames)
    out << " <a href=\"#" << HtmlEscape(f.name) << "\">" << HtmlEscape(f.name) << "</a>;";
  out << " <a href=\"#results\">all figures</a>.</p>\n<h2>What each run does, against the game of its frame</h2>\n";
  FindingsTable(out, runs);
  for (const FrameSection& f : frames) {
    out << "<h2 id=\"" << HtmlEscape(f.name) << "\">" << HtmlEscape(f.name) << "</h2>\n<p>" << HtmlEscape(f.intro)
        << "</p>\n<div class=\"curves\">\n";
    Figure(out, f.curve_plot,
           "transfer curves: scene exposure (exposed luminance, mid grey 0.18) to output nits, log-log, on a grey "
           "ramp without the glare layer; the markers on the game's curve are its expansion start and end and the "
           "curve top");
    out << "</div>\n";
    // Reset for each frame, so a run is never set against another frame's game. The game must come
    // before the other runs of its group: a run met while this is still null gets no card. The
    // pointer stays valid because the vector is not changed here.
    const RunReport* game = nullptr;
    for (const RunReport& r : runs) {
      if (r.group != f.name) continue;
      if (r.game) game = &r;
      if (game != nullptr) RunCard(out, r, *game);
    }
  }
  out << "<h2 id=\"results\">All figures</h2>\n";
  ResultsTable(out, runs);
  // The limits named here, such as 98 % of the peak, are fixed text; if the measuring code
  // changes, this paragraph has to be changed with it.
  out << "<p>Nits are BT.2020 luminance decoded from the 16-bit PQ PNGs. MaxCLL and MaxFALL follow the HDR10 "
         "static metadata (largest max(R,G,B), frame average of max(R,G,B)); the file stores them capped at the "
         "mastering maximum. A pixel is at peak when a channel reaches 98 % of the display's peak. The levels are "
         "in exposed luminance (mid grey 0.18): start and end of \"Game HDR +\", the input where the game's curve "
         "reaches its top, and the input that gives SDR white, as the output pass measures them from the probe "
         "strip. Start is a share of SDR white's input, reach a multiple of it; neither applies to RVT A and RVT B, "
         "and \"Game as it is\" turns the black level fix off.</p>\n<h2>Checks</h2>\n<ul>\n";
  for (const std::string& check : checks) out << "<li>" << HtmlEscape(check) << "</li>\n";
  out << "</ul>\n";
  // The page class shows these at their natural size, and they carry no pixel key, so the readout
  // ignores them.
  for (const auto& [file, caption] : extra_images) {
    out << "<h2>" << HtmlEscape(caption) << "</h2><div class=\"page\"><img src=\"" << HtmlEscape(file) << "\" alt=\""
        << HtmlEscape(caption) << "\"></div>\n";
  }
  // The readout block and the pictures must come before the script, which looks them up as soon as
  // it runs. Hovering loads a key's data file once and keeps the promise, so later moves reuse the
  // unpacked bytes. A pixel takes six bytes, three 16-bit samples with the high byte first: in a
  // picture 1920 wide, pixel 10, 2 starts at (2 * 1920 + 10) * 6 = 23100. The samples are decoded
  // from PQ to nits and weighted into one luminance.
  out << "<div id=\"readout\">Point at a picture for the pixel's nits and PQ code.</div>\n<script>" << READOUT_SCRIPT
      << "</script>\n</body></html>\n";
  return out.str();
}

}  // namespace brelmo::demo
