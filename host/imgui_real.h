// SPDX-License-Identifier: MIT
#pragma once
// A Dear ImGui function table over real Dear ImGui (Debian's 1.86), rendered headless on a
// Vulkan device (lavapipe here) and read back to a PNG. Linux only.
// - One instance at a time: Dear ImGui keeps one current context.
// - Input is given before a frame and takes effect in it; a click needs a frame with the button
//   down and one with it up.
// - The table serves the 19250 layout over 1.86: 1.92.5 objects (style, input-text callback
//   data) are copies kept in step with 1.86's, numbers (colours, style variables, keys, flags)
//   are translated, and calls 1.86 lacks are built from its calls. Entries the add-on and the
//   host's overlay drawing do not call trap.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/imgui/function_table.h"

namespace brelmo::sim {

class EffectRuntime;

class RealImGui {
 public:
  struct Options {
    int width = 1280;  // wide enough for the longest slider label and its reset button
    int height = 560;
    float font_size = 16.f;
  };
  // Throws std::runtime_error when no Vulkan device or font can be set up.
  explicit RealImGui(const Options& options);
  RealImGui() : RealImGui(Options{}) {}
  ~RealImGui();
  RealImGui(const RealImGui&) = delete;
  RealImGui& operator=(const RealImGui&) = delete;

  const imgui::function_table* Table() const;
  // Whether every baked font size has this glyph (the icon font is merged into each).
  bool FontHasGlyph(std::uint32_t codepoint) const;

  // One presented frame: `reshade_present` with `keys`, then every registered overlay page in a
  // window of its title that fills the picture.
  void Frame(EffectRuntime& runtime, const std::set<std::uint32_t>& keys = {});

  void SetMouse(float x, float y, bool left_down);
  // A key or gamepad button by its 1.92.5 number (imgui::ImGuiKey_LeftArrow,
  // imgui::ImGuiKey_GamepadDpadLeft ...); keys the table does not translate are ignored.
  void SetKey(int key, bool down);
  // Characters typed before the next frame, UTF-8.
  void TypeText(const std::string& text);

  struct Rect {
    float x0, y0, x1, y1;
    float CentreX() const { return (x0 + x1) * 0.5f; }
    float CentreY() const { return (y0 + y1) * 0.5f; }
  };
  // Screen rectangle of the last item drawn with this label in the last frame (for sliders and
  // inputs the frame, without the label).
  const Rect* ItemRect(const std::string& label) const;

  // Renders the last frame and returns its pixels, RGBA, row by row.
  std::vector<std::uint8_t> Render();
  bool SavePng(const std::string& path);
  int Width() const;
  int Height() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brelmo::sim
