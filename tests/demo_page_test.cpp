// SPDX-License-Identifier: MIT
// The demo's page in headless Chromium: the mouse is moved over a picture through the browser's
// own input (DevTools protocol over a pipe) and the readout must show that pixel's nits and PQ
// codes, as decoded here from the 16-bit PNG the demo wrote. Reads the folder in
// BRELMO_DEMO_OUTPUT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

#include "demo/analysis.h"

namespace brelmo::demo {
namespace {

std::string Folder() {
  const char* folder = std::getenv("BRELMO_DEMO_OUTPUT");
  return folder != nullptr ? folder : "";
}

// A JSON string's text from `at` (just past its opening quote), with the escapes Chromium writes.
std::string JsonString(const std::string& json, std::size_t at) {
  std::string out;
  for (; at < json.size() && json[at] != '"'; ++at) {
    if (json[at] != '\\' || at + 1 >= json.size()) {
      out += json[at];
      continue;
    }
    const char e = json[++at];
    if (e == 'n') {
      out += '\n';
    } else if (e == 'u' && at + 4 < json.size()) {
      out += static_cast<char>(std::stoi(json.substr(at + 1, 4), nullptr, 16));
      at += 4;
    } else {
      out += e;
    }
  }
  return out;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out + "\"";
}

// Chromium started with --remote-debugging-pipe: commands go to its fd 3, answers come from its
// fd 4, each message ending in a NUL.
class Browser {
 public:
  Browser(int width, int height) {
    profile_ = std::filesystem::temp_directory_path() / ("brelmo-page-test-" + std::to_string(getpid()));
    std::filesystem::remove_all(profile_);
    std::filesystem::create_directories(profile_);
    int to_browser[2], from_browser[2];
    if (pipe(to_browser) != 0 || pipe(from_browser) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_browser[0], 3);
      dup2(from_browser[1], 4);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<std::string> args = {"chromium",
                                       "--headless",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--user-data-dir=" + profile_.string(),
                                       "--remote-debugging-pipe",
                                       "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
      if (geteuid() == 0) args.push_back("--no-sandbox");
      args.push_back("about:blank");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("chromium", argv.data());
      _exit(127);
    }
    close(to_browser[0]);
    close(from_browser[1]);
    write_ = to_browser[1];
    read_ = from_browser[0];
  }
  ~Browser() {
    if (write_ >= 0) close(write_);
    if (read_ >= 0) close(read_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
  }

  // Sends a command and returns its answer, empty after `timeout_ms` without one.
  std::string Call(const std::string& method, const std::string& params, const std::string& session = "",
                   int timeout_ms = 20000) {
    const int id = ++next_id_;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (!session.empty()) message += ",\"sessionId\":\"" + session + "\"";
    message += "}";
    message.push_back('\0');
    if (write(write_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) return "";
    const std::string tag = "{\"id\":" + std::to_string(id) + ",";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t end; (end = buffer_.find('\0')) != std::string::npos;) {
        std::string one = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (one.rfind(tag, 0) == 0) return one;
      }
      pollfd p{read_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(read_, chunk, sizeof(chunk));
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return "";
  }

  // The value of a JavaScript expression that gives a string.
  std::string Evaluate(const std::string& session, const std::string& expression) {
    const std::string answer =
        Call("Runtime.evaluate", "{\"expression\":" + Quoted(expression) + ",\"returnByValue\":true}", session);
    const std::size_t at = answer.find("\"value\":\"");
    return at == std::string::npos ? "" : JsonString(answer, at + 9);
  }

  bool Started() const { return pid_ > 0 && write_ >= 0; }

 private:
  std::filesystem::path profile_;
  pid_t pid_ = -1;
  int write_ = -1, read_ = -1;
  int next_id_ = 0;
  std::string buffer_;
};

// The field after `key":"` in a DevTools answer.
std::string Field(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":\"");
  return at == std::string::npos ? "" : JsonString(json, at + key.size() + 4);
}

// Polls an expression until it gives a non-empty string, for up to 20 seconds.
std::string WaitFor(Browser& browser, const std::string& session, const std::string& expression) {
  for (int i = 0; i < 100; ++i) {
    const std::string value = browser.Evaluate(session, expression);
    if (!value.empty()) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "";
}

struct Pixel {
  int x, y;
  std::uint16_t codes[3];
  double nits;
};

std::optional<Pixel> FromPng(const std::string& path, int x, int y) {
  int w = 0, h = 0, channels = 0;
  stbi_us* data = stbi_load_16(path.c_str(), &w, &h, &channels, 3);
  if (data == nullptr || x >= w || y >= h) return std::nullopt;
  Pixel p{x, y, {}, 0};
  double rgb[3];
  for (std::size_t c = 0; c < 3; ++c) {
    p.codes[c] =
        data[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3 + c];
    rgb[c] = PqToNits(p.codes[c] / 65535.0);
  }
  stbi_image_free(data);
  p.nits = Luminance2020(rgb[0], rgb[1], rgb[2]);
  return p;
}

// Pointing at the picture's pixel (x, y) through the browser's mouse shows that pixel's values.
TEST(DemoPage, HoverReadoutShowsThePixelsNitsAndPqCodesAt1280Pixels) {
  ASSERT_FALSE(Folder().empty()) << "BRELMO_DEMO_OUTPUT names no folder";
  const std::string page = std::filesystem::absolute(Folder() + "/index.html").string();
  ASSERT_TRUE(std::filesystem::exists(page));
  Browser browser(1280, 900);
  ASSERT_TRUE(browser.Started());
  const std::string created = browser.Call("Target.createTarget", "{\"url\":" + Quoted("file://" + page) + "}");
  const std::string target = Field(created, "targetId");
  ASSERT_FALSE(target.empty()) << "no page target: " << created;
  const std::string session =
      Field(browser.Call("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}"), "sessionId");
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(WaitFor(browser, session,
                    "document.readyState === 'complete' && document.getElementById('readout').dataset.ready "
                    "? 'yes' : ''"),
            "yes");

  // The sun of the AgX frame under "RVT B" (bright), a lamp and the shadow: three pixels of
  // different decades, on the run's false-colour picture and on its SDR preview.
  struct Case {
    const char* picture;
    const char* key;
    int x, y;
  };
  constexpr Case CASES[] = {
      {"agx-rvt-b-luminance.png", "agx-rvt-b", 500, 60},
      {"agx-rvt-b-sdr.png", "agx-rvt-b", 100, 260},
      {"hable-game-sdr.png", "hable-game", 321, 181},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.picture);
    // Where the picture lies on the screen once scrolled into view; the mouse moves in whole CSS
    // pixels, so the pointer lands on the screen pixel nearest the picture pixel's centre.
    const std::string where = browser.Evaluate(
        session, std::string("(() => { const i = document.querySelector('img[src=\"") + c.picture +
                     "\"]'); if (!i) return ''; i.scrollIntoView({block: 'center'}); const r = "
                     "i.getBoundingClientRect(); return [r.left, r.top, r.width, r.height, i.naturalWidth, "
                     "i.naturalHeight].join(' '); })()");
    ASSERT_FALSE(where.empty()) << "no picture " << c.picture;
    double left = 0, top = 0, width = 0, height = 0, natural_w = 0, natural_h = 0;
    std::istringstream(where) >> left >> top >> width >> height >> natural_w >> natural_h;
    ASSERT_GT(width, 0);
    const double sx = std::round(left + (c.x + 0.5) * width / natural_w);
    const double sy = std::round(top + (c.y + 0.5) * height / natural_h);
    browser.Call("Input.dispatchMouseEvent",
                 "{\"type\":\"mouseMoved\",\"x\":" + std::to_string(sx) + ",\"y\":" + std::to_string(sy) + "}",
                 session);
    const std::string shown = WaitFor(
        browser, session,
        "(() => { const o = document.getElementById('readout'); return o.dataset.key === '" + std::string(c.key) +
            "' ? [o.dataset.x, o.dataset.y, o.textContent, o.dataset.codes, o.dataset.nits].join('|') : ''; })()");
    ASSERT_FALSE(shown.empty()) << "the readout never showed " << c.key << ", it shows: "
                                << browser.Evaluate(session, "document.getElementById('readout').textContent");
    std::istringstream parts(shown);
    std::string shown_x, shown_y;
    std::getline(parts, shown_x, '|');
    std::getline(parts, shown_y, '|');
    // The picture pixel under that screen pixel: the one aimed at, or one within the half CSS
    // pixel of rounding (a CSS pixel spans about two picture pixels at this width).
    const int x = std::atoi(shown_x.c_str()), y = std::atoi(shown_y.c_str());
    const double reach_x = 0.5 * natural_w / width + 1, reach_y = 0.5 * natural_h / height + 1;
    EXPECT_LE(std::abs(x - c.x), reach_x);
    EXPECT_LE(std::abs(y - c.y), reach_y);
    const std::optional<Pixel> expected = FromPng(Folder() + "/" + c.key + "-hdr.png", x, y);
    ASSERT_TRUE(expected.has_value());
    std::string text, codes, nits;
    std::getline(parts, text, '|');
    std::getline(parts, codes, '|');
    std::getline(parts, nits, '|');
    EXPECT_EQ(codes, std::to_string(expected->codes[0]) + " " + std::to_string(expected->codes[1]) + " " +
                         std::to_string(expected->codes[2]));
    EXPECT_NEAR(std::atof(nits.c_str()), expected->nits, 1e-9 * (1 + expected->nits));
    // The text shows the luminance to four significant digits.
    const std::size_t unit = text.find(" nits (BT.2020 Y)");
    ASSERT_NE(unit, std::string::npos) << text;
    const std::size_t number = text.rfind(' ', unit - 1);
    EXPECT_NEAR(std::atof(text.substr(number + 1, unit - number - 1).c_str()), expected->nits,
                5e-4 * expected->nits + 1e-12)
        << text;
    EXPECT_NE(text.find("pixel " + shown_x + ", " + shown_y + ":"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace brelmo::demo
