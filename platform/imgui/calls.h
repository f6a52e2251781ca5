// SPDX-License-Identifier: MIT
#pragma once
// The add-on's forms of the table entries that the table cannot declare as Dear ImGui does:
// results by value for the ImVec2 entries the add-on reads, and printf-style helpers over the va_list entries.
#include <cstdarg>

#include "platform/imgui/function_table.h"

namespace imgui {

inline ImVec2 GetItemRectMin(const function_table& ui) {
  ImVec2 out;
  ui.GetItemRectMin(&out);
  return out;
}
inline ImVec2 GetItemRectMax(const function_table& ui) {
  ImVec2 out;
  ui.GetItemRectMax(&out);
  return out;
}
inline ImVec2 GetMousePos(const function_table& ui) {
  ImVec2 out;
  ui.GetMousePos(&out);
  return out;
}
// text_end null: up to the terminating zero; wrap_width < 0: no wrapping.
inline ImVec2 CalcTextSize(const function_table& ui, const char* text, const char* text_end = nullptr,
                           bool hide_text_after_double_hash = false, float wrap_width = -1.f) {
  ImVec2 out;
  ui.CalcTextSize(&out, text, text_end, hide_text_after_double_hash, wrap_width);
  return out;
}

// - Pass no long double: MSVC's is 8 bytes, mingw's 16.
inline void Text(const function_table& ui, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ui.TextV(fmt, args);
  va_end(args);
}
inline void TextWrapped(const function_table& ui, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ui.TextWrappedV(fmt, args);
  va_end(args);
}
inline void BulletText(const function_table& ui, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ui.BulletTextV(fmt, args);
  va_end(args);
}
inline void LabelText(const function_table& ui, const char* label, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ui.LabelTextV(label, fmt, args);
  va_end(args);
}
// The tooltip of the last item, shown while it is hovered.
inline void SetItemTooltip(const function_table& ui, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ui.SetItemTooltipV(fmt, args);
  va_end(args);
}

}  // namespace imgui
