// SPDX-License-Identifier: MIT
#pragma once
// The host's Dear ImGui function table, version 19250: one pointer per Dear ImGui operation the
// add-on uses. Types come from Dear ImGui's own header; the add-on never links Dear ImGui.
#include <imgui.h>

#include <cstdint>

namespace imgui {

inline constexpr std::uint32_t FUNCTION_TABLE_VERSION = 19250;

struct function_table {
  ImGuiIO& (*GetIO)();
  ImGuiStyle& (*GetStyle)();
  void (*Text)(const char* fmt, ...);
  void (*TextUnformatted)(const char* text, const char* text_end);
};

}  // namespace imgui
