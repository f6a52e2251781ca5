// SPDX-License-Identifier: MIT
#pragma once
// A Dear ImGui function table that records what the add-on draws and answers as a test says,
// deterministically, without Dear ImGui.
// - Every call is recorded as text, e.g. "Button(RVT B)" or "SameLine(0, -1)".
// - Items are named by their path: the pushed IDs and the label, joined by "/", e.g.
//   "##KeyRVT B/RVT B" or "##ResetBlackLevelFix/\xEF\x83\xA2".
// - Answers (presses, slider moves, typed text) are used once, by the next matching item; an
//   item drawn disabled ignores them, as Dear ImGui does.
// - It serves the 19250 layout: the entries the add-on and the host's overlay drawing call;
//   every other entry traps.
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/imgui/function_table.h"

namespace brelmo::sim {

class ScriptedImGui {
 public:
  static ScriptedImGui& Get();
  const imgui::function_table* Table() const { return &table_; }

  void Reset();     // answers, records and style back to the start
  void NewFrame();  // forgets what the last frames drew; answers stay
  const std::vector<std::string>& Calls() const { return calls_; }
  void Record(std::string call) { calls_.push_back(std::move(call)); }

  // Answers.
  void Press(const std::string& path) { presses_.insert(path); }
  void MoveSlider(const std::string& path, float value) { slider_moves_[path] = value; }
  void EnterText(const std::string& path, const std::string& text) { text_entries_[path] = text; }
  void SetTreeNodeOpen(const std::string& label, bool open) { tree_open_[label] = open; }
  void Hover(const std::string& path) { hovered_.insert(path); }
  void Focus(const std::string& path) { focused_.insert(path); }
  void HoldKey(int key) { keys_.insert(key); }
  void ReleaseKeys() { keys_.clear(); }
  void SetMousePos(imgui::ImVec2 pos) { mouse_ = pos; }
  // Begin() answers false (a collapsed window) while set.
  void SetWindowsCollapsed(bool collapsed) { windows_collapsed_ = collapsed; }
  bool HasPendingAnswers() const { return !presses_.empty() || !slider_moves_.empty() || !text_entries_.empty(); }

  // What was drawn since the last NewFrame.
  struct Item {
    std::string kind;  // "Button", "SliderFloat", ...
    std::string path;
    bool disabled;
    std::array<imgui::ImVec4, imgui::ImGuiCol_COUNT> colours;  // style colours in effect when drawn
    float font_size;
  };
  const std::vector<Item>& Items() const { return items_; }
  const Item* FindItem(const std::string& path) const;  // the last one with this path
  // Unbalanced Push/Pop, Begin/End or tree nodes seen since the last NewFrame.
  const std::vector<std::string>& Errors() const { return errors_; }
  void CheckBalanced();  // records an error for anything still pushed

  imgui::ImGuiIO& io() { return io_; }
  imgui::ImGuiStyle& style() { return style_; }
  imgui::ImVec4& Colour(int index) { return colours_[static_cast<std::size_t>(index)]; }

  // Used by the table's functions.
  std::string PathOf(const char* label) const;
  void AddItem(const char* kind, const std::string& path);
  bool TakePress(const std::string& path);
  bool TakeSlider(const std::string& path, float* value);
  bool TakeText(const std::string& path, std::string* text);
  bool Disabled() const { return disabled_depth_ > 0; }

  std::vector<std::string> id_stack_;
  std::vector<std::pair<int, imgui::ImVec4>> colour_stack_;
  std::vector<std::pair<int, float>> var_stack_;
  std::vector<float> font_stack_;
  std::vector<bool> disabled_stack_;
  int disabled_depth_ = 0;
  int tree_depth_ = 0;
  int group_depth_ = 0;
  int window_depth_ = 0;
  int child_depth_ = 0;
  bool windows_collapsed_ = false;
  float cursor_y_ = 0.f;
  std::string last_item_;
  imgui::ImVec2 last_item_size_{0.f, 0.f};
  std::map<std::string, bool> tree_open_;
  std::set<std::string> hovered_;
  std::set<std::string> focused_;
  std::set<int> keys_;
  imgui::ImVec2 mouse_{0.f, 0.f};
  std::array<imgui::ImVec4, imgui::ImGuiCol_COUNT> colours_{};
  std::vector<std::string> errors_;

  static constexpr float FONT_SIZE = 13.f;
  static constexpr float GLYPH_WIDTH = 7.f;
  static constexpr float ITEM_WIDTH = 240.f;
  static constexpr float ITEM_X = 20.f;
  static constexpr float ITEM_Y = 40.f;

 private:
  ScriptedImGui();
  imgui::function_table table_{};
  std::vector<std::string> calls_;
  std::vector<Item> items_;
  std::set<std::string> presses_;
  std::map<std::string, float> slider_moves_;
  std::map<std::string, std::string> text_entries_;
  imgui::ImGuiIO io_{};
  imgui::ImGuiStyle style_{};
};

}  // namespace brelmo::sim
