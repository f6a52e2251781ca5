// SPDX-License-Identifier: MIT
// The demo's report against the pictures it wrote: figures recomputed from the 16-bit PQ PNGs,
// decoded by another PNG reader, and the light levels their cLLI chunks carry. Reads the folder
// in BRELMO_DEMO_OUTPUT, written by the demo run before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "demo/analysis.h"

namespace brelmo::demo {
namespace {

std::string Folder() {
  const char* folder = std::getenv("BRELMO_DEMO_OUTPUT");
  return folder != nullptr ? folder : "";
}

// summary.txt: a header line starting "run", then one line per run of whitespace-separated cells.
using Table = std::map<std::string, std::map<std::string, std::string>>;
Table ReadSummary(const std::string& path) {
  std::ifstream in(path);
  Table table;
  std::vector<std::string> columns;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) break;  // the table ends at the first blank line
    if (line[0] == '#') continue;
    std::istringstream cells(line);
    std::vector<std::string> row;
    for (std::string cell; cells >> cell;) row.push_back(cell);
    if (row.empty()) continue;
    if (row[0] == "run") {
      columns = row;
      continue;
    }
    for (std::size_t i = 1; i < row.size() && i < columns.size(); ++i) table[row[0]][columns[i]] = row[i];
  }
  return table;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint16_t> rgb;
  std::vector<std::uint8_t> bytes;
};

Picture Load(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  p.bytes.assign(std::istreambuf_iterator<char>(in), {});
  int channels = 0;
  stbi_us* data =
      stbi_load_16_from_memory(p.bytes.data(), static_cast<int>(p.bytes.size()), &p.width, &p.height, &channels, 3);
  if (data != nullptr) {
    p.rgb.assign(data, data + static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
    stbi_image_free(data);
  }
  return p;
}

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The body of the first chunk of `type`, empty when there is none.
std::vector<std::uint8_t> Chunk(const std::vector<std::uint8_t>& png, const char* type) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(&png[at]);
    if (at + 12 + length > png.size()) break;
    if (std::memcmp(&png[at + 4], type, 4) == 0) return {&png[at + 8], &png[at + 8 + length]};
    at += 12 + length;
  }
  return {};
}

// The figures, computed here from the samples alone.
struct Figures {
  double peak = 0, mean = 0, min = 1e30, max_cll = 0, max_fall = 0;
};
Figures Recompute(const Picture& p) {
  Figures f;
  const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  for (std::size_t i = 0; i < n; ++i) {
    double c[3];
    for (std::size_t k = 0; k < 3; ++k) c[k] = PqToNits(p.rgb[i * 3 + k] / 65535.0);
    const double y = std::max(0.0, 0.2627 * c[0] + 0.678 * c[1] + 0.0593 * c[2]);
    const double m = std::max({0.0, c[0], c[1], c[2]});
    f.peak = std::max(f.peak, y);
    f.min = std::min(f.min, y);
    f.mean += y / static_cast<double>(n);
    f.max_cll = std::max(f.max_cll, m);
    f.max_fall += m / static_cast<double>(n);
  }
  return f;
}

double Cell(const Table& t, const std::string& run, const std::string& column) {
  const auto row = t.find(run);
  if (row == t.end()) return std::nan("");
  const auto cell = row->second.find(column);
  return cell == row->second.end() ? std::nan("") : std::atof(cell->second.c_str());
}

// The table prints one or two decimals (four significant digits for the black floor): half the
// last one, and a little for the float arithmetic between.
constexpr double HALF_PRINTED = 0.051;
constexpr double HALF_SIGNIFICANT = 0.00051;

TEST(DemoReport, FiguresAreThoseOfThePicturesAndOfTheirLightLevelChunks) {
  ASSERT_FALSE(Folder().empty()) << "BRELMO_DEMO_OUTPUT names no folder";
  const Table table = ReadSummary(Folder() + "/summary.txt");
  ASSERT_GE(table.size(), 20u);
  for (const char* run : {"agx-game", "agx-game-hdr-plus", "agx-game-hdr-plus-fix-0", "hable-rvt-b", "agx-filter-rvt-a",
                          "hable-400-rvt-a", "agx-1500-game"}) {
    SCOPED_TRACE(run);
    const Picture p = Load(Folder() + "/" + run + "-hdr.png");
    ASSERT_GT(p.width, 0) << stbi_failure_reason();
    const Figures f = Recompute(p);
    EXPECT_NEAR(Cell(table, run, "peak"), f.peak, HALF_PRINTED);
    EXPECT_NEAR(Cell(table, run, "mean"), f.mean, HALF_PRINTED / 10);
    EXPECT_NEAR(Cell(table, run, "MaxCLL"), f.max_cll, HALF_PRINTED);
    EXPECT_NEAR(Cell(table, run, "MaxFALL"), f.max_fall, HALF_PRINTED / 10);
    EXPECT_NEAR(Cell(table, run, "black_min"), f.min, HALF_SIGNIFICANT * f.min);
    const std::vector<std::uint8_t> clli = Chunk(p.bytes, "cLLI");
    ASSERT_EQ(clli.size(), 8u);
    // Capped at the mastering maximum, which a clipped peak exceeds by a PQ quantisation step.
    const double display = Cell(table, run, "display");
    const double stored_cll = std::min(f.max_cll, display);
    EXPECT_NEAR(Be32(&clli[0]) * 0.0001, stored_cll, 0.0002 + 1e-6 * f.max_cll);
    EXPECT_NEAR(Be32(&clli[4]) * 0.0001, f.max_fall, 0.0002 + 1e-6 * f.max_fall);
    const std::vector<std::uint8_t> mdcv = Chunk(p.bytes, "mDCV");
    ASSERT_EQ(mdcv.size(), 24u);
    EXPECT_NEAR(Be32(&mdcv[16]) * 0.0001, display, 1e-9) << "the game's peak as the mastering display's";
    EXPECT_EQ(Chunk(p.bytes, "cICP"), (std::vector<std::uint8_t>{9, 16, 0, 1}));
  }
}

// Every HDR picture the demo wrote carries the light-level and mastering chunks under the names
// of PNG's third edition, never the draft's, and its MaxCLL and MaxFALL stay within the mastering
// display's maximum (the 400- and 1500-nit runs as well as the 1000-nit ones).
TEST(DemoReport, EveryHdrPictureHasTheStandardChunkNamesAndLevelsWithinTheMasteringMaximum) {
  ASSERT_FALSE(Folder().empty()) << "BRELMO_DEMO_OUTPUT names no folder";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-hdr.png") == 0) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 40u);
  std::set<std::uint32_t> masterings;  // 0.0001 nits
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const Picture p = Load(Folder() + "/" + name);
    const std::vector<std::uint8_t> clli = Chunk(p.bytes, "cLLI");
    const std::vector<std::uint8_t> mdcv = Chunk(p.bytes, "mDCV");
    ASSERT_EQ(clli.size(), 8u);
    ASSERT_EQ(mdcv.size(), 24u);
    EXPECT_TRUE(Chunk(p.bytes, "cLLi").empty());
    EXPECT_TRUE(Chunk(p.bytes, "mDCv").empty());
    const std::uint32_t mastering = Be32(&mdcv[16]);
    EXPECT_LE(Be32(&clli[0]), mastering);
    EXPECT_LE(Be32(&clli[4]), Be32(&clli[0]));
    masterings.insert(mastering);
  }
  EXPECT_EQ(masterings, (std::set<std::uint32_t>{4000000u, 10000000u, 15000000u}));
}

// What the report must show, from its own figures: the fix at 100 % takes the black floor to 0,
// at 0 % it keeps the game's, which "Game HDR +" shows at two thirds of paper white, as it shows
// the interface's white.
TEST(DemoReport, BlackFloorAndInterfaceWhiteFollowTheFixAndThePaperWhiteOfEachOption) {
  ASSERT_FALSE(Folder().empty()) << "BRELMO_DEMO_OUTPUT names no folder";
  const Table t = ReadSummary(Folder() + "/summary.txt");
  const double game_black = Cell(t, "agx-game", "black_min");
  EXPECT_GT(game_black, 0.1) << "the AgX toe lifts black by at least 0.1 nits";
  EXPECT_EQ(Cell(t, "agx-game-hdr-plus", "black_min"), 0.0);
  EXPECT_NEAR(Cell(t, "agx-game-hdr-plus-fix-0", "black_min"), game_black * 2.0 / 3.0, 0.001);
  EXPECT_EQ(Cell(t, "agx-as-it-is", "black_min"), game_black);
  const double paper = Cell(t, "agx-game", "paper");
  EXPECT_EQ(paper, 203);
  EXPECT_NEAR(Cell(t, "agx-game", "ui_white"), paper, 0.1);
  EXPECT_NEAR(Cell(t, "agx-game-hdr-plus", "ui_white"), paper * 2.0 / 3.0, 0.1);
  EXPECT_NEAR(Cell(t, "agx-rvt-a", "ui_white"), paper, 0.1);
}

}  // namespace
}  // namespace brelmo::demo
