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
  while (pos < n) {
    const std::size_t line_start = pos;
    std::size_t line_end = pos;
    bool has_word = false;
    for (;;) {
      std::size_t word_end = pos;
      while (word_end < n && !IsBlank(label[word_end]) && !IsLineBreak(label[word_end])) ++word_end;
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
    lines.emplace_back(label.substr(line_start, line_end - line_start));
    while (pos < n && (IsBlank(label[pos]) || IsLineBreak(label[pos]))) ++pos;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

inline bool DrawSegmented(const char* label, int* value, const std::vector<std::string>& labels, bool wrap) {
  if (value == nullptr || labels.empty()) return false;
  const imgui::function_table& ui = *imgui_function_table;
  const ImGuiStyle& style = ui.GetStyle();
  const int count = static_cast<int>(labels.size());
  const float width = ui.CalcItemWidth();
  const float segment_width = width / static_cast<float>(count);

  const float available = std::max(1.f, segment_width - 2.f * style.FramePadding.x);
  auto measure = [&](std::string_view text) {
    return imgui::CalcTextSize(ui, text.data(), text.data() + text.size(), false, -1.f).x;
  };
  std::vector<std::vector<std::string>> lines;
  std::size_t most_lines = 1;
  for (const std::string& text : labels) {
    lines.push_back(wrap ? WrapLabel(text, available, measure) : std::vector<std::string>{text});
    most_lines = std::max(most_lines, lines.back().size());
  }
  const float line_height = ui.GetTextLineHeight();
  const float height = wrap ? std::max(line_height * static_cast<float>(most_lines) + 2.f * style.FramePadding.y,
                                       ui.GetFrameHeight())
                            : ui.GetFrameHeight();

  ui.BeginGroup();
  ui.PushID(label);
  const bool clicked = ui.InvisibleButton("##Segments", ImVec2(width, height), ImGuiButtonFlags_EnableNav);
  const ImVec2 min = imgui::GetItemRectMin(ui);
  const ImVec2 max = imgui::GetItemRectMax(ui);
  const bool hovered = ui.IsItemHovered(0);
  const bool active = ui.IsItemActive();
  const bool focused = ui.IsItemFocused();

  int hovered_segment = -1;
  if (hovered) {
    const float relative = (imgui::GetMousePos(ui).x - min.x) / width * static_cast<float>(count);
    hovered_segment = std::clamp(static_cast<int>(relative), 0, count - 1);
  }
  bool changed = false;
  if (clicked && hovered_segment >= 0 && hovered_segment != *value) {
    *value = hovered_segment;
    changed = true;
  }
  if (focused) {
    if (*value >= 1 &&
        (ui.IsKeyPressed(ImGuiKey_LeftArrow, true) || ui.IsKeyPressed(ImGuiKey_GamepadDpadLeft, true))) {
      --*value;
      changed = true;
    } else if (*value + 1 < count &&
               (ui.IsKeyPressed(ImGuiKey_RightArrow, true) || ui.IsKeyPressed(ImGuiKey_GamepadDpadRight, true))) {
      ++*value;
      changed = true;
    }
  }

  ImDrawList* draw_list = ui.GetWindowDrawList();
  const ImU32 text_colour = ui.GetColorU32(ImGuiCol_Text, 1.f);
  for (int i = 0; i < count; ++i) {
    const float x0 = min.x + segment_width * static_cast<float>(i);
    const float x1 = i == count - 1 ? min.x + width : x0 + segment_width;
    ImGuiCol colour = ImGuiCol_FrameBg;
    if (i == *value) {
      colour = active ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab;
    } else if (i == hovered_segment) {
      colour = active ? ImGuiCol_FrameBgActive : ImGuiCol_FrameBgHovered;
    }
    ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
    if (count == 1) {
      corners = ImDrawFlags_RoundCornersAll;
    } else if (i == 0) {
      corners = ImDrawFlags_RoundCornersLeft;
    } else if (i == count - 1) {
      corners = ImDrawFlags_RoundCornersRight;
    }
    ui.ImDrawList_AddRectFilled(draw_list, ImVec2(x0, min.y), ImVec2(x1, max.y), ui.GetColorU32(colour, 1.f),
                                style.FrameRounding, corners);

    const auto& segment_lines = lines[static_cast<std::size_t>(i)];
    float y = min.y + (height - line_height * static_cast<float>(segment_lines.size())) * 0.5f;
    ui.ImDrawList_PushClipRect(draw_list, ImVec2(x0 + style.FramePadding.x, min.y),
                               ImVec2(x1 - style.FramePadding.x, max.y), true);
    for (const std::string& line : segment_lines) {
      const float x = x0 + ((x1 - x0) - measure(line)) * 0.5f;
      ui.ImDrawList_AddText(draw_list, ImVec2(x, y), text_colour, line.data(), line.data() + line.size());
      y += line_height;
    }
    ui.ImDrawList_PopClipRect(draw_list);
  }
  ui.PopID();

  const ImU32 border = ui.GetColorU32(ImGuiCol_Border, 1.f);
  for (int i = 1; i < count; ++i) {
    const float x = min.x + segment_width * static_cast<float>(i);
    ui.ImDrawList_AddLine(draw_list, ImVec2(x, min.y), ImVec2(x, max.y), border, 1.f);
  }
  ui.ImDrawList_AddRect(draw_list, min, max, border, style.FrameRounding, ImDrawFlags_RoundCornersAll,
                        std::max(1.f, style.FrameBorderSize));
  if (focused) {
    ui.ImDrawList_AddRect(draw_list, ImVec2(min.x + 1.f, min.y + 1.f), ImVec2(max.x - 1.f, max.y - 1.f),
                          ui.GetColorU32(ImGuiCol_NavCursor, 1.f), style.FrameRounding, ImDrawFlags_RoundCornersAll,
                          1.f);
  }

  if (imgui::CalcTextSize(ui, label, nullptr, true, -1.f).x > 0.f) {
    ui.SameLine(0.f, style.ItemInnerSpacing.x);
    ui.AlignTextToFramePadding();
    const char* hidden = std::strstr(label, "##");
    ui.TextUnformatted(label, hidden != nullptr ? hidden : label + std::strlen(label));
  }
  ui.EndGroup();
  return changed;
}

}  // namespace brelmo::utils::settings
