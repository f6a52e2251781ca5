// SPDX-License-Identifier: MIT
#include "host/imgui_scripted.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

namespace brelmo::sim {

namespace {
ScriptedImGui& S() { return ScriptedImGui::Get(); }

std::string Format(const char* fmt, va_list args) {
  char buffer[2048];
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  return buffer;
}

std::string Num(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  return text;
}

std::string Hex(ImU32 value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

std::string Vec(ImVec2 v) { return Num(v.x) + " " + Num(v.y); }

std::string Str(const char* text) { return text != nullptr ? text : "(null)"; }

ImU32 Pack(const ImVec4& c) {
  auto channel = [](float v) {
    v = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
    return static_cast<ImU32>(v * 255.f + 0.5f);
  };
  return channel(c.x) | channel(c.y) << 8 | channel(c.z) << 16 | channel(c.w) << 24;
}

ImGuiIO& GetIO() { return S().io(); }
ImGuiStyle& GetStyle() { return S().style(); }

#define BRELMO_FORMAT(fmt, out)   \
  va_list args;                   \
  va_start(args, fmt);            \
  std::string out = Format(fmt, args); \
  va_end(args)

void Text(const char* fmt, ...) {
  BRELMO_FORMAT(fmt, text);
  S().AddItem("Text", S().PathOf(text.c_str()));
  S().Record("Text(" + text + ")");
}
void TextUnformatted(const char* text, const char* text_end) {
  const std::string t = text_end ? std::string(text, text_end) : std::string(text);
  S().AddItem("TextUnformatted", S().PathOf(t.c_str()));
  S().Record("TextUnformatted(" + t + ")");
}
void TextWrapped(const char* fmt, ...) {
  BRELMO_FORMAT(fmt, text);
  S().AddItem("TextWrapped", S().PathOf(text.c_str()));
  S().Record("TextWrapped(" + text + ")");
}
void BulletText(const char* fmt, ...) {
  BRELMO_FORMAT(fmt, text);
  S().AddItem("BulletText", S().PathOf(text.c_str()));
  S().Record("BulletText(" + text + ")");
}
void LabelText(const char* label, const char* fmt, ...) {
  BRELMO_FORMAT(fmt, text);
  S().AddItem("LabelText", S().PathOf(label));
  S().Record("LabelText(" + Str(label) + ", " + text + ")");
}
void SetItemTooltip(const char* fmt, ...) {
  BRELMO_FORMAT(fmt, text);
  S().Record("SetItemTooltip(" + text + ")");
}
#undef BRELMO_FORMAT

bool Button(const char* label, const ImVec2& size) {
  const std::string path = S().PathOf(label);
  S().AddItem("Button", path);
  S().Record("Button(" + Str(label) + ")");
  (void)size;
  return S().TakePress(path);
}
bool InvisibleButton(const char* id, const ImVec2& size, ImGuiButtonFlags flags) {
  const std::string path = S().PathOf(id);
  S().AddItem("InvisibleButton", path);
  S().Record("InvisibleButton(" + Str(id) + ", " + Vec(size) + ", " + std::to_string(flags) + ")");
  S().last_item_size_ = size;
  return S().TakePress(path);
}
bool SliderFloat(const char* label, float* v, float v_min, float v_max, const char* format, ImGuiSliderFlags flags) {
  const std::string path = S().PathOf(label);
  S().AddItem("SliderFloat", path);
  S().Record("SliderFloat(" + Str(label) + ", " + Num(*v) + ", " + Num(v_min) + ", " + Num(v_max) + ", " + Str(format) +
             ", " + std::to_string(flags) + ")");
  float moved = 0.f;
  if (!S().TakeSlider(path, &moved) || moved == *v) return false;
  *v = moved;
  return true;
}
bool SliderInt(const char* label, int* v, int v_min, int v_max, const char* format, ImGuiSliderFlags flags) {
  const std::string path = S().PathOf(label);
  S().AddItem("SliderInt", path);
  S().Record("SliderInt(" + Str(label) + ", " + std::to_string(*v) + ", " + std::to_string(v_min) + ", " +
             std::to_string(v_max) + ", " + Str(format) + ", " + std::to_string(flags) + ")");
  float moved = 0.f;
  if (!S().TakeSlider(path, &moved) || static_cast<int>(moved) == *v) return false;
  *v = static_cast<int>(moved);
  return true;
}
bool InputTextWithHint(const char* label, const char* hint, char* buf, size_t buf_size, ImGuiInputTextFlags flags,
                       ImGuiInputTextCallback callback, void* user_data) {
  const std::string path = S().PathOf(label);
  S().AddItem("InputTextWithHint", path);
  S().Record("InputTextWithHint(" + Str(label) + ", " + Str(hint) + ", " + std::string(buf) + ", " +
             std::to_string(buf_size) + ", " + std::to_string(flags) + ")");
  std::string text;
  if (!S().TakeText(path, &text)) return false;
  // As Dear ImGui does, a resizable input asks for the new length at every applied edit.
  if ((flags & imgui::INPUT_TEXT_CALLBACK_RESIZE) != 0 && callback != nullptr) {
    // ImGuiInputTextCallbackData's constructor lives in Dear ImGui's library: zeroed storage.
    alignas(ImGuiInputTextCallbackData) unsigned char storage[sizeof(ImGuiInputTextCallbackData)] = {};
    auto* data = reinterpret_cast<ImGuiInputTextCallbackData*>(storage);
    data->EventFlag = imgui::INPUT_TEXT_CALLBACK_RESIZE;
    data->Flags = flags;
    data->UserData = user_data;
    data->Buf = buf;
    data->BufTextLen = static_cast<int>(text.size());
    data->BufSize = static_cast<int>(std::max(buf_size, text.size() + 1));
    callback(data);
    buf = data->Buf;
    buf_size = static_cast<std::size_t>(data->BufSize);
  }
  const std::size_t copied = std::min(buf_size - 1, text.size());
  std::memcpy(buf, text.data(), copied);
  buf[copied] = '\0';
  return true;
}
bool TreeNodeEx(const char* label, ImGuiTreeNodeFlags flags) {
  const std::string path = S().PathOf(label);
  S().AddItem("TreeNodeEx", path);
  S().Record("TreeNodeEx(" + Str(label) + ", " + std::to_string(flags) + ")");
  auto it = S().tree_open_.find(label);
  const bool open = it != S().tree_open_.end() ? it->second : (flags & ImGuiTreeNodeFlags_DefaultOpen) != 0;
  if (open) {
    ++S().tree_depth_;
    S().id_stack_.push_back(label);
  }
  return open;
}
void TreePop() {
  S().Record("TreePop()");
  if (S().tree_depth_ == 0 || S().id_stack_.empty()) {
    S().errors_.push_back("TreePop without an open tree node");
    return;
  }
  --S().tree_depth_;
  S().id_stack_.pop_back();
}

void SameLine(float offset, float spacing) { S().Record("SameLine(" + Num(offset) + ", " + Num(spacing) + ")"); }
void Indent(float w) { S().Record("Indent(" + Num(w) + ")"); }
void Unindent(float w) { S().Record("Unindent(" + Num(w) + ")"); }
void BeginGroup() {
  S().Record("BeginGroup()");
  ++S().group_depth_;
}
void EndGroup() {
  S().Record("EndGroup()");
  if (S().group_depth_-- == 0) S().errors_.push_back("EndGroup without BeginGroup");
}
void AlignTextToFramePadding() { S().Record("AlignTextToFramePadding()"); }
float GetCursorPosY() { return S().cursor_y_; }
void SetCursorPosY(float y) {
  S().Record("SetCursorPosY(" + Num(y) + ")");
  S().cursor_y_ = y;
}
float CalcItemWidth() { return ScriptedImGui::ITEM_WIDTH; }
ImVec2 CalcTextSize(const char* text, const char* text_end, bool hide_after_hash, float) {
  std::string t = text_end ? std::string(text, text_end) : std::string(text);
  if (hide_after_hash) {
    const auto hash = t.find("##");
    if (hash != std::string::npos) t.resize(hash);
  }
  return ImVec2(ScriptedImGui::GLYPH_WIDTH * static_cast<float>(t.size()), ScriptedImGui::FONT_SIZE);
}
float GetFontSize() { return S().font_stack_.empty() ? ScriptedImGui::FONT_SIZE : S().font_stack_.back(); }
float GetTextLineHeight() { return GetFontSize(); }
float GetFrameHeight() { return GetFontSize() + 2.f * S().style().FramePadding.y; }

void PushID(const char* id) {
  S().Record("PushID(" + Str(id) + ")");
  S().id_stack_.push_back(Str(id));
}
void PopID() {
  S().Record("PopID()");
  if (S().id_stack_.empty()) {
    S().errors_.push_back("PopID without PushID");
    return;
  }
  S().id_stack_.pop_back();
}
void PushStyleColor(ImGuiCol idx, const ImVec4& col) {
  S().Record("PushStyleColor(" + std::to_string(idx) + ", " + Num(col.x) + " " + Num(col.y) + " " + Num(col.z) + " " +
             Num(col.w) + ")");
  if (idx < 0 || idx >= imgui::COL_COUNT) {
    S().errors_.push_back("PushStyleColor of an unknown index");
    return;
  }
  S().colour_stack_.emplace_back(idx, S().Colour(idx));
  S().Colour(idx) = col;
}
void PopStyleColor(int count) {
  S().Record("PopStyleColor(" + std::to_string(count) + ")");
  for (int i = 0; i < count; ++i) {
    if (S().colour_stack_.empty()) {
      S().errors_.push_back("PopStyleColor beyond what was pushed");
      return;
    }
    S().Colour(S().colour_stack_.back().first) = S().colour_stack_.back().second;
    S().colour_stack_.pop_back();
  }
}
void PushStyleVar(ImGuiStyleVar idx, float val) {
  S().Record("PushStyleVar(" + std::to_string(idx) + ", " + Num(val) + ")");
  S().var_stack_.emplace_back(idx, val);
}
void PopStyleVar(int count) {
  S().Record("PopStyleVar(" + std::to_string(count) + ")");
  for (int i = 0; i < count; ++i) {
    if (S().var_stack_.empty()) {
      S().errors_.push_back("PopStyleVar beyond what was pushed");
      return;
    }
    S().var_stack_.pop_back();
  }
}
void PushFont(ImFont* font, float size) {
  S().Record(std::string("PushFont(") + (font == nullptr ? "null" : "font") + ", " + Num(size) + ")");
  S().font_stack_.push_back(size > 0.f ? size : GetFontSize());
}
void PopFont() {
  S().Record("PopFont()");
  if (S().font_stack_.empty()) {
    S().errors_.push_back("PopFont without PushFont");
    return;
  }
  S().font_stack_.pop_back();
}
void BeginDisabled(bool disabled) {
  S().Record(std::string("BeginDisabled(") + (disabled ? "true" : "false") + ")");
  S().disabled_stack_.push_back(disabled);
  if (disabled) ++S().disabled_depth_;
}
void EndDisabled() {
  S().Record("EndDisabled()");
  if (S().disabled_stack_.empty()) {
    S().errors_.push_back("EndDisabled without BeginDisabled");
    return;
  }
  if (S().disabled_stack_.back()) --S().disabled_depth_;
  S().disabled_stack_.pop_back();
}

const ImVec4& GetStyleColorVec4(ImGuiCol idx) {
  static const ImVec4 none{};
  if (idx < 0 || idx >= imgui::COL_COUNT) return none;
  return S().Colour(idx);
}
ImU32 GetColorU32(ImGuiCol idx, float alpha_mul) {
  ImVec4 c = GetStyleColorVec4(idx);
  c.w *= alpha_mul;
  return Pack(c);
}
ImVec2 GetItemRectMin() { return ImVec2(ScriptedImGui::ITEM_X, ScriptedImGui::ITEM_Y); }
ImVec2 GetItemRectMax() {
  return ImVec2(ScriptedImGui::ITEM_X + S().last_item_size_.x, ScriptedImGui::ITEM_Y + S().last_item_size_.y);
}
bool IsItemHovered(ImGuiHoveredFlags) { return S().hovered_.count(S().last_item_) != 0; }
bool IsItemActive() { return false; }
bool IsItemFocused() { return S().focused_.count(S().last_item_) != 0; }
bool IsKeyPressed(int key, bool) { return S().keys_.count(key) != 0; }
ImVec2 GetMousePos() { return S().mouse_; }

ImDrawList* GetWindowDrawList() {
  // Never dereferenced by the add-on: the draw-list operations below only record.
  alignas(ImDrawList) static unsigned char storage[sizeof(ImDrawList)];
  return reinterpret_cast<ImDrawList*>(storage);
}
void AddRectFilled(ImDrawList*, const ImVec2& a, const ImVec2& b, ImU32 col, float rounding, ImDrawFlags flags) {
  S().Record("AddRectFilled(" + Vec(a) + ", " + Vec(b) + ", " + Hex(col) + ", " + Num(rounding) + ", " +
             std::to_string(flags) + ")");
}
void AddRect(ImDrawList*, const ImVec2& a, const ImVec2& b, ImU32 col, float rounding, ImDrawFlags flags,
             float thickness) {
  S().Record("AddRect(" + Vec(a) + ", " + Vec(b) + ", " + Hex(col) + ", " + Num(rounding) + ", " +
             std::to_string(flags) + ", " + Num(thickness) + ")");
}
void AddLine(ImDrawList*, const ImVec2& a, const ImVec2& b, ImU32 col, float thickness) {
  S().Record("AddLine(" + Vec(a) + ", " + Vec(b) + ", " + Hex(col) + ", " + Num(thickness) + ")");
}
void AddText(ImDrawList*, const ImVec2& pos, ImU32 col, const char* begin, const char* end) {
  S().Record("AddText(" + Vec(pos) + ", " + Hex(col) + ", " + (end ? std::string(begin, end) : std::string(begin)) + ")");
}
void PushClipRect(ImDrawList*, const ImVec2& a, const ImVec2& b, bool intersect) {
  S().Record("PushClipRect(" + Vec(a) + ", " + Vec(b) + ", " + (intersect ? "true" : "false") + ")");
}
void PopClipRect(ImDrawList*) { S().Record("PopClipRect()"); }

// The colours of Dear ImGui's dark style for the indices the page uses; the rest stay grey.
void FillColours(std::array<ImVec4, imgui::COL_COUNT>& colours) {
  colours.fill(ImVec4(0.5f, 0.5f, 0.5f, 1.f));
  colours[0] = ImVec4(1.00f, 1.00f, 1.00f, 1.00f);
  colours[1] = ImVec4(0.50f, 0.50f, 0.50f, 1.00f);
  colours[5] = ImVec4(0.43f, 0.43f, 0.50f, 0.50f);
  colours[7] = ImVec4(0.16f, 0.29f, 0.48f, 0.54f);
  colours[8] = ImVec4(0.26f, 0.59f, 0.98f, 0.40f);
  colours[9] = ImVec4(0.26f, 0.59f, 0.98f, 0.67f);
  colours[19] = ImVec4(0.24f, 0.52f, 0.88f, 1.00f);
  colours[20] = ImVec4(0.26f, 0.59f, 0.98f, 1.00f);
  colours[21] = ImVec4(0.26f, 0.59f, 0.98f, 0.40f);
  colours[22] = ImVec4(0.26f, 0.59f, 0.98f, 1.00f);
  colours[23] = ImVec4(0.06f, 0.53f, 0.98f, 1.00f);
  colours[24] = ImVec4(0.26f, 0.59f, 0.98f, 0.31f);
  colours[25] = ImVec4(0.26f, 0.59f, 0.98f, 0.80f);
  colours[26] = ImVec4(0.26f, 0.59f, 0.98f, 1.00f);
  colours[imgui::COL_TEXT_SELECTED_BG] = ImVec4(0.26f, 0.59f, 0.98f, 0.35f);
  colours[imgui::COL_NAV_CURSOR] = ImVec4(0.26f, 0.59f, 0.98f, 1.00f);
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
  table_.TextWrapped = &TextWrapped;
  table_.BulletText = &BulletText;
  table_.LabelText = &LabelText;
  table_.Button = &Button;
  table_.InvisibleButton = &InvisibleButton;
  table_.SliderFloat = &SliderFloat;
  table_.SliderInt = &SliderInt;
  table_.InputTextWithHint = &InputTextWithHint;
  table_.TreeNodeEx = &TreeNodeEx;
  table_.TreePop = &TreePop;
  table_.SetItemTooltip = &SetItemTooltip;
  table_.SameLine = &SameLine;
  table_.Indent = &Indent;
  table_.Unindent = &Unindent;
  table_.BeginGroup = &BeginGroup;
  table_.EndGroup = &EndGroup;
  table_.AlignTextToFramePadding = &AlignTextToFramePadding;
  table_.GetCursorPosY = &GetCursorPosY;
  table_.SetCursorPosY = &SetCursorPosY;
  table_.CalcItemWidth = &CalcItemWidth;
  table_.CalcTextSize = &CalcTextSize;
  table_.GetTextLineHeight = &GetTextLineHeight;
  table_.GetFrameHeight = &GetFrameHeight;
  table_.PushID = &PushID;
  table_.PopID = &PopID;
  table_.PushStyleColor = &PushStyleColor;
  table_.PopStyleColor = &PopStyleColor;
  table_.PushStyleVar = &PushStyleVar;
  table_.PopStyleVar = &PopStyleVar;
  table_.PushFont = &PushFont;
  table_.PopFont = &PopFont;
  table_.BeginDisabled = &BeginDisabled;
  table_.EndDisabled = &EndDisabled;
  table_.GetFontSize = &GetFontSize;
  table_.GetStyleColorVec4 = &GetStyleColorVec4;
  table_.GetColorU32 = &GetColorU32;
  table_.GetItemRectMin = &GetItemRectMin;
  table_.GetItemRectMax = &GetItemRectMax;
  table_.IsItemHovered = &IsItemHovered;
  table_.IsItemActive = &IsItemActive;
  table_.IsItemFocused = &IsItemFocused;
  table_.IsKeyPressed = &IsKeyPressed;
  table_.GetMousePos = &GetMousePos;
  table_.GetWindowDrawList = &GetWindowDrawList;
  table_.DrawList_AddRectFilled = &AddRectFilled;
  table_.DrawList_AddRect = &AddRect;
  table_.DrawList_AddLine = &AddLine;
  table_.DrawList_AddText = &AddText;
  table_.DrawList_PushClipRect = &PushClipRect;
  table_.DrawList_PopClipRect = &PopClipRect;
  Reset();
}

void ScriptedImGui::Reset() {
  presses_.clear();
  slider_moves_.clear();
  text_entries_.clear();
  tree_open_.clear();
  hovered_.clear();
  focused_.clear();
  keys_.clear();
  mouse_ = ImVec2(0.f, 0.f);
  std::memset(static_cast<void*>(io_), 0, sizeof(ImGuiIO));
  std::memset(static_cast<void*>(style_), 0, sizeof(ImGuiStyle));
  io_->DisplaySize = ImVec2(1280, 720);
  io_->DeltaTime = 1.0f / 60.0f;
  style_->FramePadding = ImVec2(4.f, 3.f);
  style_->ItemInnerSpacing = ImVec2(4.f, 4.f);
  style_->ItemSpacing = ImVec2(8.f, 4.f);
  style_->FrameRounding = 0.f;
  style_->FrameBorderSize = 0.f;
  FillColours(colours_);
  NewFrame();
}

void ScriptedImGui::NewFrame() {
  calls_.clear();
  items_.clear();
  errors_.clear();
  id_stack_.clear();
  colour_stack_.clear();
  var_stack_.clear();
  font_stack_.clear();
  disabled_stack_.clear();
  disabled_depth_ = 0;
  tree_depth_ = 0;
  group_depth_ = 0;
  cursor_y_ = 100.f;
  last_item_.clear();
  last_item_size_ = ImVec2(0.f, 0.f);
  FillColours(colours_);
}

std::string ScriptedImGui::PathOf(const char* label) const {
  std::string path;
  for (const auto& id : id_stack_) path += id + "/";
  return path + (label != nullptr ? label : "");
}

void ScriptedImGui::AddItem(const char* kind, const std::string& path) {
  last_item_ = path;
  last_item_size_ = ImVec2(0.f, 0.f);
  items_.push_back({kind, path, Disabled(), colours_, GetFontSize()});
}

const ScriptedImGui::Item* ScriptedImGui::FindItem(const std::string& path) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->path == path) return &*it;
  }
  return nullptr;
}

bool ScriptedImGui::TakePress(const std::string& path) {
  if (presses_.erase(path) == 0) return false;
  return !Disabled();
}

bool ScriptedImGui::TakeSlider(const std::string& path, float* value) {
  auto it = slider_moves_.find(path);
  if (it == slider_moves_.end()) return false;
  *value = it->second;
  slider_moves_.erase(it);
  return !Disabled();
}

bool ScriptedImGui::TakeText(const std::string& path, std::string* text) {
  auto it = text_entries_.find(path);
  if (it == text_entries_.end()) return false;
  *text = it->second;
  text_entries_.erase(it);
  return !Disabled();
}

void ScriptedImGui::CheckBalanced() {
  if (!id_stack_.empty()) errors_.push_back("IDs or tree nodes left pushed");
  if (!colour_stack_.empty()) errors_.push_back("colours left pushed");
  if (!var_stack_.empty()) errors_.push_back("style variables left pushed");
  if (!font_stack_.empty()) errors_.push_back("fonts left pushed");
  if (!disabled_stack_.empty()) errors_.push_back("BeginDisabled without EndDisabled");
  if (group_depth_ != 0) errors_.push_back("BeginGroup without EndGroup");
}

}  // namespace brelmo::sim
