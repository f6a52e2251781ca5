// SPDX-License-Identifier: MIT
#include "demo/report.h"

#include <cstdio>
#include <sstream>

namespace brelmo::demo {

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
std::string Number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, v);
  return text;
}
}  // namespace

std::string FormatTable(const std::vector<RunReport>& runs) {
  std::ostringstream out;
  char line[256];
  std::snprintf(line, sizeof(line), "%-36s %10s %10s %10s %12s %12s\n", "run", "peak nits", "mean nits",
                "median", "> 203 nits", "black nits");
  out << line;
  for (const RunReport& r : runs) {
    std::snprintf(line, sizeof(line), "%-36s %10.1f %10.2f %10.2f %11.2f%% %12.4f\n", r.name.c_str(), r.stats.peak_nits,
                  r.stats.mean_nits, r.stats.median_nits, r.stats.share_above_paper_white * 100.0,
                  r.stats.black_level_nits);
    out << line;
  }
  return out.str();
}

std::string RenderHtml(const std::string& title, const std::string& intro, const std::vector<RunReport>& runs,
                       const std::vector<std::pair<std::string, std::string>>& extra_images) {
  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << HtmlEscape(title)
      << "</title>\n<style>body{font-family:sans-serif;margin:24px;background:#f4f4f4}"
         ".runs{display:flex;flex-wrap:wrap;gap:16px}.run{background:#fff;padding:12px;border-radius:6px}"
         "img{max-width:480px;display:block;margin:6px 0}table{border-collapse:collapse}"
         "td,th{border:1px solid #ccc;padding:4px 8px;text-align:right}th:first-child,td:first-child{text-align:left}"
         "</style></head><body>\n<h1>"
      << HtmlEscape(title) << "</h1>\n<p>" << HtmlEscape(intro) << "</p>\n";
  out << "<table><tr><th>run</th><th>peak nits</th><th>mean nits</th><th>median nits</th>"
         "<th>pixels above 203 nits</th><th>black level (darkest tenth), nits</th></tr>\n";
  for (const RunReport& r : runs) {
    out << "<tr><td>" << HtmlEscape(r.name) << "</td><td>" << Number(r.stats.peak_nits, 1) << "</td><td>"
        << Number(r.stats.mean_nits, 2) << "</td><td>" << Number(r.stats.median_nits, 2) << "</td><td>"
        << Number(r.stats.share_above_paper_white * 100.0, 2) << " %</td><td>" << Number(r.stats.black_level_nits, 4)
        << "</td></tr>\n";
  }
  out << "</table>\n<div class=\"runs\">\n";
  for (const RunReport& r : runs) {
    out << "<div class=\"run\"><h2>" << HtmlEscape(r.name) << "</h2>\n";
    for (std::size_t i = 0; i < r.images.size(); ++i) {
      out << "<figure><img src=\"" << HtmlEscape(r.images[i]) << "\" alt=\""
          << HtmlEscape(i < r.captions.size() ? r.captions[i] : r.images[i]) << "\"><figcaption>"
          << HtmlEscape(i < r.captions.size() ? r.captions[i] : r.images[i]) << "</figcaption></figure>\n";
    }
    out << "</div>\n";
  }
  out << "</div>\n";
  for (const auto& [file, caption] : extra_images) {
    out << "<h2>" << HtmlEscape(caption) << "</h2><img src=\"" << HtmlEscape(file) << "\" alt=\"" << HtmlEscape(caption)
        << "\">\n";
  }
  out << "</body></html>\n";
  return out.str();
}

}  // namespace brelmo::demo
