// SPDX-License-Identifier: MIT
#pragma once
// A row of segments, one per label, of which one is chosen: a click or the left and right keys
// (arrows or d-pad) change the choice. Drawn with the table's draw-list operations.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/common/host.h"

namespace brelmo::utils::settings {

namespace detail {
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }
}  // namespace detail

// Splits a label into lines no wider than `width` by `measure`, keeping at least one word per
// line; line feeds and carriage returns end a line.
inline std::vector<std::string> WrapLabel(std::string_view label, float width,
                                          const std::function<float(std::string_view)>& measure) {
  using detail::IsBlank;
  using detail::IsLineBreak;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  const std::size_t n = label.size();
  while (pos < n && IsBlank(label[pos])) ++pos;
  // Each pass emits one line. With room for "Very" but not for "Very High", "Very High" gives
  // "Very" and "High". A line break at the start of the label gives an empty first line, while a
  // later run of breaks counts as one, since the skip after each line consumes them all.
  while (pos < n) {
    const std::size_t line_start = pos;
    std::size_t line_end = pos;
    bool has_word = false;
    for (;;) {
      std::size_t word_end = pos;
      while (word_end < n && !IsBlank(label[word_end]) && !IsLineBreak(label[word_end])) ++word_end;
      // Only a second or later word can be refused, so a word wider than the line still gets a
      // line of its own and the loop always advances. On this exit pos is already at the refused
      // word, which starts the next line, and line_end still lies before the blanks.
      if (has_word && measure(label.substr(line_start, word_end - line_start)) > width) break;
      line_end = word_end;
      has_word = true;
      pos = word_end;
      std::size_t next = pos;
      while (next < n && IsBlank(label[next])) ++next;
      if (next >= n || IsLineBreak(label[next])) {
        pos = next;
        break;
      }
      pos = next;
    }
    // Blanks between words of the same line are kept as written; those at its end are left out.
    lines.emplace_back(label.substr(line_start, line_end - line_start));
    while (pos < n && (IsBlank(label[pos]) || IsLineBreak(label[pos]))) ++pos;
  }
  // An empty or all-blank label still gives one empty line, so the line count is at least 1.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

namespace detail {

inline float MeasureText(const imgui::function_table& ui, std::string_view text) {
  // The false keeps any "##" in the measured text, matching DrawSegment, which draws segment
  // labels whole; -1 turns off wrapping.
  return imgui::CalcTextSize(ui, text.data(), text.data() + text.size(), false, -1.f).x;
}

// The sizes of the row and each segment's label lines, measured before anything is drawn.
struct SegmentLayout {
  int count = 0;
  float width = 0.f;
  float segment_width = 0.f;
  float line_height = 0.f;
  float height = 0.f;
  std::vector<std::vector<std::string>> lines;  // per segment
};

inline SegmentLayout LayOutSegments(const imgui::function_table& ui, const ImGuiStyle& style,
                                    const std::vector<std::string>& labels, bool wrap) {
  SegmentLayout layout;
  layout.count = static_cast<int>(labels.size());
  layout.width = ui.CalcItemWidth();
  // Needs at least one label; DrawSegmented turns an empty list away before it gets here.
  layout.segment_width = layout.width / static_cast<float>(layout.count);

  // The floor of 1 keeps the wrap width positive when padding eats the whole segment. A 300 wide
  // row of 3 segments with a padding of 4 leaves 100 - 8 = 92.
  const float available = std::max(1.f, layout.segment_width - 2.f * style.FramePadding.x);
  auto measure = [&](std::string_view text) { return MeasureText(ui, text); };
  std::size_t most_lines = 1;
  for (const std::string& text : labels) {
    layout.lines.push_back(wrap ? WrapLabel(text, available, measure) : std::vector<std::string>{text});
    most_lines = std::max(most_lines, layout.lines.back().size());
  }
  layout.line_height = ui.GetTextLineHeight();
  // The segment with the most lines sets the height of the whole row: two lines of 13 with a
  // padding of 3 need 26 + 6 = 32. The frame height is the lower bound.
  layout.height = wrap ? std::max(layout.line_height * static_cast<float>(most_lines) + 2.f * style.FramePadding.y,
                                  ui.GetFrameHeight())
                       : ui.GetFrameHeight();
  return layout;
}

// A click on another segment, or the left and right keys while focused, change `*value`.
inline bool UpdateSegmentedChoice(const imgui::function_table& ui, int* value, int count, bool clicked,
                                  int hovered_segment, bool focused) {
  bool changed = false;
  // A hovered_segment of -1 means no segment is under the pointer. Clicking the segment already
  // chosen reports no change, so the caller doesn't reload anything.
  if (clicked && hovered_segment >= 0 && hovered_segment != *value) {
    *value = hovered_segment;
    changed = true;
  }
  if (focused) {
    // The bounds are tested on the value a click may just have set, and stop the keys at both ends
    // without wrapping round. The else allows one step per call, left winning over right; true
    // lets a held key repeat.
    if (*value >= 1 && (ui.IsKeyPressed(ImGuiKey_LeftArrow, true) || ui.IsKeyPressed(ImGuiKey_GamepadDpadLeft, true))) {
      --*value;
      changed = true;
    } else if (*value + 1 < count &&
               (ui.IsKeyPressed(ImGuiKey_RightArrow, true) || ui.IsKeyPressed(ImGuiKey_GamepadDpadRight, true))) {
      ++*value;
      changed = true;
    }
  }
  return changed;
}

// How the row's item was left by this frame's input.
struct SegmentedItem {
  ImVec2 min;
  ImVec2 max;
  bool active = false;
  int chosen = 0;
  int hovered_segment = -1;
};

// Segment `i`'s fill, rounded at the row's ends, and its label lines centred and clipped.
inline void DrawSegment(const imgui::function_table& ui, const ImGuiStyle& style, ImDrawList* draw_list,
                        const SegmentLayout& layout, const SegmentedItem& item, ImU32 text_colour, int i) {
  const int count = layout.count;
  const float x0 = item.min.x + layout.segment_width * static_cast<float>(i);
  // The last segment ends at the row's own edge, so rounding in the division can't leave a gap
  // there.
  const float x1 = i == count - 1 ? item.min.x + layout.width : x0 + layout.segment_width;
  ImGuiCol colour = ImGuiCol_FrameBg;
  // The chosen segment keeps its colour under the pointer. If the value is outside the row, no
  // segment is drawn as chosen.
  if (i == item.chosen) {
    colour = item.active ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab;
  } else if (i == item.hovered_segment) {
    colour = item.active ? ImGuiCol_FrameBgActive : ImGuiCol_FrameBgHovered;
  }
  ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
  if (count == 1) {
    corners = ImDrawFlags_RoundCornersAll;
  } else if (i == 0) {
    corners = ImDrawFlags_RoundCornersLeft;
  } else if (i == count - 1) {
    corners = ImDrawFlags_RoundCornersRight;
  }
  ui.ImDrawList_AddRectFilled(draw_list, ImVec2(x0, item.min.y), ImVec2(x1, item.max.y), ui.GetColorU32(colour, 1.f),
                              style.FrameRounding, corners);

  const auto& segment_lines = layout.lines[static_cast<std::size_t>(i)];
  // Centres the block of lines in the shared row height: one line of 13 in a row of 32 starts (32
  // - 13) / 2 = 9.5 below the top.
  float y = item.min.y + (layout.height - layout.line_height * static_cast<float>(segment_lines.size())) * 0.5f;
  // Intersects with the current clip rectangle, so text also stays inside the window's visible
  // area. The pop below must match it.
  ui.ImDrawList_PushClipRect(draw_list, ImVec2(x0 + style.FramePadding.x, item.min.y),
                             ImVec2(x1 - style.FramePadding.x, item.max.y), true);
  for (const std::string& line : segment_lines) {
    // A line wider than the segment gets a start left of x0, and the clip cuts it equally on both
    // sides.
    const float x = x0 + ((x1 - x0) - MeasureText(ui, line)) * 0.5f;
    ui.ImDrawList_AddText(draw_list, ImVec2(x, y), text_colour, line.data(), line.data() + line.size());
    y += layout.line_height;
  }
  ui.ImDrawList_PopClipRect(draw_list);
}

// The separators between segments, the row's border and, when focused, the navigation frame.
inline void DrawSegmentedBorders(const imgui::function_table& ui, const ImGuiStyle& style, ImDrawList* draw_list,
                                 const SegmentLayout& layout, ImVec2 min, ImVec2 max, bool focused) {
  const ImU32 border = ui.GetColorU32(ImGuiCol_Border, 1.f);
  // Starts at 1 because the outer edges belong to the border: 3 segments get 2 separators.
  for (int i = 1; i < layout.count; ++i) {
    const float x = min.x + layout.segment_width * static_cast<float>(i);
    ui.ImDrawList_AddLine(draw_list, ImVec2(x, min.y), ImVec2(x, max.y), border, 1.f);
  }
  // At least 1 thick, so the row has an outline even in a style without frame borders.
  ui.ImDrawList_AddRect(draw_list, min, max, border, style.FrameRounding, ImDrawFlags_RoundCornersAll,
                        std::max(1.f, style.FrameBorderSize));
  if (focused) {
    // Inset by 1 on each side so that it doesn't cover the border.
    ui.ImDrawList_AddRect(draw_list, ImVec2(min.x + 1.f, min.y + 1.f), ImVec2(max.x - 1.f, max.y - 1.f),
                          ui.GetColorU32(ImGuiCol_NavCursor, 1.f), style.FrameRounding, ImDrawFlags_RoundCornersAll,
                          1.f);
  }
}

// The visible part of `label` (before any "##"), to the right of the row.
inline void DrawSegmentedLabel(const imgui::function_table& ui, const ImGuiStyle& style, const char* label) {
  // Measured without the part from "##" on, so a label such as "##x" has no width and adds no text
  // or spacing.
  if (imgui::CalcTextSize(ui, label, nullptr, true, -1.f).x > 0.f) {
    ui.SameLine(0.f, style.ItemInnerSpacing.x);
    ui.AlignTextToFramePadding();
    const char* hidden = std::strstr(label, "##");
    ui.TextUnformatted(label, hidden != nullptr ? hidden : label + std::strlen(label));
  }
}

}  // namespace detail

inline bool DrawSegmented(const char* label, int* value, const std::vector<std::string>& labels, bool wrap) {
  // Returns before BeginGroup and PushID, so nothing is left open, and before the layout divides
  // by the label count.
  if (value == nullptr || labels.empty()) return false;
  const imgui::function_table& ui = *imgui_function_table;
  const ImGuiStyle& style = ui.GetStyle();
  const detail::SegmentLayout layout = detail::LayOutSegments(ui, style, labels, wrap);

  ui.BeginGroup();
  // Every row uses the same button name, so the label is what keeps the IDs of several rows apart.
  ui.PushID(label);
  const bool clicked =
      ui.InvisibleButton("##Segments", ImVec2(layout.width, layout.height), ImGuiButtonFlags_EnableNav);
  detail::SegmentedItem item;
  // This and the queries below refer to the last submitted item, so they must come before anything
  // else is submitted.
  item.min = imgui::GetItemRectMin(ui);
  item.max = imgui::GetItemRectMax(ui);
  const bool hovered = ui.IsItemHovered(0);
  item.active = ui.IsItemActive();
  const bool focused = ui.IsItemFocused();

  if (hovered) {
    // Scales the pointer's offset to segments: 150 in a 300 wide row of 3 gives 1.5, so segment 1.
    // The clamp covers the right edge, where 300 would give 3.
    const float relative = (imgui::GetMousePos(ui).x - item.min.x) / layout.width * static_cast<float>(layout.count);
    item.hovered_segment = std::clamp(static_cast<int>(relative), 0, layout.count - 1);
  }
  // Input is applied before drawing, so the fills show the new choice in the same frame.
  const bool changed = detail::UpdateSegmentedChoice(ui, value, layout.count, clicked, item.hovered_segment, focused);
  item.chosen = *value;

  ImDrawList* draw_list = ui.GetWindowDrawList();
  const ImU32 text_colour = ui.GetColorU32(ImGuiCol_Text, 1.f);
  for (int i = 0; i < layout.count; ++i) detail::DrawSegment(ui, style, draw_list, layout, item, text_colour, i);
  ui.PopID();

  // Drawn after all the fills, which would otherwise cover the separators and the border.
  detail::DrawSegmentedBorders(ui, style, draw_list, layout, item.min, item.max, focused);
  detail::DrawSegmentedLabel(ui, style, label);
  ui.EndGroup();
  return changed;
}

}  // namespace brelmo::utils::settings
