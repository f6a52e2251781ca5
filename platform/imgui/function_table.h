// SPDX-License-Identifier: MIT
#pragma once
// The host's Dear ImGui function table, version 19250: one pointer per Dear ImGui operation the
// add-on uses. Types come from Dear ImGui's own header; the add-on never links Dear ImGui.
// - Numbers passed through the table (colour indices, key codes, flags) are the table version's,
//   not those of the header the types come from; a host over another Dear ImGui translates them.
// - Draw-list operations take the draw list as their first argument.
#include <imgui.h>

#include <cstdint>

namespace imgui {

inline constexpr std::uint32_t FUNCTION_TABLE_VERSION = 19250;

// Colour indices of the table version that have no equal number in older headers.
inline constexpr int COL_TEXT_SELECTED_BG = 53;
inline constexpr int COL_NAV_CURSOR = 58;  // keyboard focus highlight
inline constexpr int COL_COUNT = 60;

// Key codes of the table version.
inline constexpr int KEY_LEFT_ARROW = 513;
inline constexpr int KEY_RIGHT_ARROW = 514;
inline constexpr int KEY_GAMEPAD_DPAD_LEFT = 621;
inline constexpr int KEY_GAMEPAD_DPAD_RIGHT = 622;

// Flags of the table version.
inline constexpr int INPUT_TEXT_CALLBACK_RESIZE = 0x400000;
inline constexpr int BUTTON_ENABLE_NAV = 8;  // lets an invisible button take keyboard focus

struct function_table {
  ImGuiIO& (*GetIO)();
  ImGuiStyle& (*GetStyle)();

  // Text.
  void (*Text)(const char* fmt, ...);
  void (*TextUnformatted)(const char* text, const char* text_end);
  void (*TextWrapped)(const char* fmt, ...);
  void (*BulletText)(const char* fmt, ...);
  void (*LabelText)(const char* label, const char* fmt, ...);

  // Widgets: each returns true when the user changed or pressed it in this frame.
  bool (*Button)(const char* label, const ImVec2& size);
  bool (*InvisibleButton)(const char* str_id, const ImVec2& size, ImGuiButtonFlags flags);
  bool (*SliderFloat)(const char* label, float* v, float v_min, float v_max, const char* format,
                      ImGuiSliderFlags flags);
  bool (*SliderInt)(const char* label, int* v, int v_min, int v_max, const char* format, ImGuiSliderFlags flags);
  bool (*InputTextWithHint)(const char* label, const char* hint, char* buf, size_t buf_size,
                            ImGuiInputTextFlags flags, ImGuiInputTextCallback callback, void* user_data);
  bool (*TreeNodeEx)(const char* label, ImGuiTreeNodeFlags flags);  // true: open, call TreePop()
  void (*TreePop)();
  void (*SetItemTooltip)(const char* fmt, ...);  // tooltip of the last item while it is hovered

  // Layout.
  void (*SameLine)(float offset_from_start_x, float spacing);
  void (*Indent)(float indent_w);
  void (*Unindent)(float indent_w);
  void (*BeginGroup)();
  void (*EndGroup)();
  void (*AlignTextToFramePadding)();
  float (*GetCursorPosY)();
  void (*SetCursorPosY)(float local_y);
  float (*CalcItemWidth)();
  ImVec2 (*CalcTextSize)(const char* text, const char* text_end, bool hide_text_after_double_hash, float wrap_width);
  float (*GetTextLineHeight)();
  float (*GetFrameHeight)();

  // Always call a matching Pop for each Push, and EndDisabled() for each BeginDisabled().
  void (*PushID)(const char* str_id);
  void (*PopID)();
  void (*PushStyleColor)(ImGuiCol idx, const ImVec4& col);
  void (*PopStyleColor)(int count);
  void (*PushStyleVar)(ImGuiStyleVar idx, float val);
  void (*PopStyleVar)(int count);
  void (*PushFont)(ImFont* font, float font_size);  // null font: the current one, at that size
  void (*PopFont)();
  void (*BeginDisabled)(bool disabled);
  void (*EndDisabled)();
  float (*GetFontSize)();

  // Style and item queries.
  const ImVec4& (*GetStyleColorVec4)(ImGuiCol idx);
  ImU32 (*GetColorU32)(ImGuiCol idx, float alpha_mul);
  ImVec2 (*GetItemRectMin)();
  ImVec2 (*GetItemRectMax)();
  bool (*IsItemHovered)(ImGuiHoveredFlags flags);
  bool (*IsItemActive)();
  bool (*IsItemFocused)();
  bool (*IsKeyPressed)(int key, bool repeat);
  ImVec2 (*GetMousePos)();

  // Draw list.
  ImDrawList* (*GetWindowDrawList)();
  void (*DrawList_AddRectFilled)(ImDrawList* list, const ImVec2& p_min, const ImVec2& p_max, ImU32 col,
                                 float rounding, ImDrawFlags flags);
  void (*DrawList_AddRect)(ImDrawList* list, const ImVec2& p_min, const ImVec2& p_max, ImU32 col, float rounding,
                           ImDrawFlags flags, float thickness);
  void (*DrawList_AddLine)(ImDrawList* list, const ImVec2& p1, const ImVec2& p2, ImU32 col, float thickness);
  void (*DrawList_AddText)(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* text_begin,
                           const char* text_end);
  void (*DrawList_PushClipRect)(ImDrawList* list, const ImVec2& clip_min, const ImVec2& clip_max,
                                bool intersect_with_current);
  void (*DrawList_PopClipRect)(ImDrawList* list);
};

}  // namespace imgui
