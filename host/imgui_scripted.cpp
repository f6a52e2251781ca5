// SPDX-License-Identifier: MIT
#include "host/imgui_scripted.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace brelmo::sim {

namespace {
ScriptedImGui& S() { return ScriptedImGui::Get(); }

std::string Format(const char* fmt, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  return buffer;
}

ImGuiIO& GetIO() { return S().io(); }
ImGuiStyle& GetStyle() { return S().style(); }
void Text(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  S().Record("Text(" + Format(fmt, args) + ")");
  va_end(args);
}
void TextUnformatted(const char* text, const char* text_end) {
  S().Record("TextUnformatted(" + (text_end ? std::string(text, text_end) : std::string(text)) + ")");
}
}  // namespace

ScriptedImGui& ScriptedImGui::Get() {
  static ScriptedImGui instance;
  return instance;
}

// ImGuiIO and ImGuiStyle have constructors in Dear ImGui's library, which the scripted table
// does not link: keep zeroed storage and fill what the add-on reads.
ScriptedImGui::ScriptedImGui() {
  alignas(ImGuiIO) static unsigned char io_storage[sizeof(ImGuiIO)];
  alignas(ImGuiStyle) static unsigned char style_storage[sizeof(ImGuiStyle)];
  io_ = reinterpret_cast<ImGuiIO*>(io_storage);
  style_ = reinterpret_cast<ImGuiStyle*>(style_storage);
  table_.GetIO = &GetIO;
  table_.GetStyle = &GetStyle;
  table_.Text = &Text;
  table_.TextUnformatted = &TextUnformatted;
  Reset();
}

void ScriptedImGui::Reset() {
  calls_.clear();
  std::memset(static_cast<void*>(io_), 0, sizeof(ImGuiIO));
  std::memset(static_cast<void*>(style_), 0, sizeof(ImGuiStyle));
  io_->DisplaySize = ImVec2(1280, 720);
  io_->DeltaTime = 1.0f / 60.0f;
}

}  // namespace brelmo::sim
