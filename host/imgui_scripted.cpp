// SPDX-License-Identifier: MIT
#include "host/imgui_scripted.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/imgui_traps.h"

namespace brelmo::sim {

namespace {
using namespace ::imgui;

// The table holds plain function pointers with no user argument, so the functions below reach
// their state through the single instance.
ScriptedImGui& S() { return ScriptedImGui::Get(); }

// vsnprintf stops at the buffer's end and terminates the text, so anything longer than 2047 bytes
// is recorded cut off. It also uses up args, so callers format once and reuse the string.
std::string Format(const char* fmt, va_list args) {
  char buffer[2048];
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  return buffer;
}

// %g keeps six significant digits and drops trailing zeros, so expected call texts read "0.5",
// "-1" or "240", not "0.500000".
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

// Clamps each channel to 0..1, rounds it to a byte and packs red lowest, alpha highest. For
// example 0.26 0.59 0.98 0.40 becomes 66, 150, 250 and 102, which Hex prints as 66FA9642.
ImU32 Pack(const ImVec4& c) {
  auto channel = [](float v) {
    v = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
    return static_cast<ImU32>(v * 255.f + 0.5f);
  };
  return channel(c.x) | channel(c.y) << 8 | channel(c.z) << 16 | channel(c.w) << 24;
}

ImGuiIO& GetIO() { return S().io(); }
ImGuiStyle& GetStyle() { return S().style(); }

bool Begin(const char* name, bool* p_open, ImGuiWindowFlags flags) {
  S().Record("Begin(" + Str(name) + ", " + (p_open != nullptr ? "open" : "null") + ", " + std::to_string(flags) + ")");
  // The depth rises even when the answer is false, because Dear ImGui wants an End for every
  // Begin, collapsed or not.
  ++S().window_depth_;
  return !S().windows_collapsed_;
}
void End() {
  S().Record("End()");
  // The comparison sees the depth before the decrement: 1 drops to 0 quietly, while 0 means there
  // was no window to end.
  if (S().window_depth_-- == 0) S().errors_.push_back("End without Begin");
}
bool BeginChild(const char* id, const ImVec2& size, ImGuiChildFlags child_flags, ImGuiWindowFlags window_flags) {
  S().Record("BeginChild(" + Str(id) + ", " + Vec(size) + ", " + std::to_string(child_flags) + ", " +
             std::to_string(window_flags) + ")");
  ++S().child_depth_;
  // The collapsed setting does not reach children; only Begin answers with it.
  return true;
}
void EndChild() {
  S().Record("EndChild()");
  if (S().child_depth_-- == 0) S().errors_.push_back("EndChild without BeginChild");
}
void Separator() { S().Record("Separator()"); }

// The ...V entries: the recorded call shows the formatted text under Dear ImGui's own name.
void TextV(const char* fmt, va_list args) {
  // The formatted text doubles as the item's label, so a test looks the item up by its final
  // wording, below any pushed IDs.
  const std::string text = Format(fmt, args);
  S().AddItem("Text", S().PathOf(text.c_str()));
  S().Record("Text(" + text + ")");
}
void TextUnformatted(const char* text, const char* text_end) {
  // A null text_end means the text runs to its terminator; otherwise the range stops just before
  // text_end and needs no terminator.
  const std::string t = text_end ? std::string(text, text_end) : std::string(text);
  S().AddItem("TextUnformatted", S().PathOf(t.c_str()));
  S().Record("TextUnformatted(" + t + ")");
}
void TextWrappedV(const char* fmt, va_list args) {
  const std::string text = Format(fmt, args);
  S().AddItem("TextWrapped", S().PathOf(text.c_str()));
  S().Record("TextWrapped(" + text + ")");
}
void BulletTextV(const char* fmt, va_list args) {
  const std::string text = Format(fmt, args);
  S().AddItem("BulletText", S().PathOf(text.c_str()));
  S().Record("BulletText(" + text + ")");
}
void LabelTextV(const char* label, const char* fmt, va_list args) {
  const std::string text = Format(fmt, args);
  // The path uses the label and not the value, so the item can still be found when its value
  // changes.
  S().AddItem("LabelText", S().PathOf(label));
  S().Record("LabelText(" + Str(label) + ", " + text + ")");
}
// No item is added, so the hover and focus queries still refer to the item the tooltip belongs to.
// The call is recorded whether or not that item is hovered.
void SetItemTooltipV(const char* fmt, va_list args) { S().Record("SetItemTooltip(" + Format(fmt, args) + ")"); }

bool Button(const char* label, const ImVec2& size) {
  const std::string path = S().PathOf(label);
  // The item is added before the press is taken, so a button shows up in Items() even when nobody
  // presses it or it is disabled.
  S().AddItem("Button", path);
  S().Record("Button(" + Str(label) + ")");
  (void)size;
  return S().TakePress(path);
}
bool InvisibleButton(const char* id, const ImVec2& size, ImGuiButtonFlags flags) {
  const std::string path = S().PathOf(id);
  S().AddItem("InvisibleButton", path);
  S().Record("InvisibleButton(" + Str(id) + ", " + Vec(size) + ", " + std::to_string(flags) + ")");
  // This has to follow AddItem, which resets the size to zero. GetItemRectMax reads it afterwards.
  S().last_item_size_ = size;
  return S().TakePress(path);
}
bool SliderFloat(const char* label, float* v, float v_min, float v_max, const char* format, ImGuiSliderFlags flags) {
  const std::string path = S().PathOf(label);
  S().AddItem("SliderFloat", path);
  S().Record("SliderFloat(" + Str(label) + ", " + Num(*v) + ", " + Num(v_min) + ", " + Num(v_max) + ", " + Str(format) +
             ", " + std::to_string(flags) + ")");
  float moved = 0.f;
  // The answer is used up even when it equals the current value, and the slider then reports no
  // change. A real change is written as given, without applying v_min or v_max.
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
  // The cast drops the fraction before comparing, so a move to 2.9 on a slider at 2 counts as no
  // change.
  if (!S().TakeSlider(path, &moved) || static_cast<int>(moved) == *v) return false;
  *v = static_cast<int>(moved);
  return true;
}
bool InputTextWithHint(const char* label, const char* hint, char* buf, size_t buf_size, ImGuiInputTextFlags flags,
                       ImGuiInputTextCallback callback, void* user_data) {
  const std::string path = S().PathOf(label);
  S().AddItem("InputTextWithHint", path);
  // Recorded before any answer is applied, so the call shows the text the caller passed in and not
  // the one typed.
  S().Record("InputTextWithHint(" + Str(label) + ", " + Str(hint) + ", " + std::string(buf) + ", " +
             std::to_string(buf_size) + ", " + std::to_string(flags) + ")");
  std::string text;
  if (!S().TakeText(path, &text)) return false;
  // As Dear ImGui does, a resizable input asks for the new length at every applied edit.
  if ((flags & ImGuiInputTextFlags_CallbackResize) != 0 && callback != nullptr) {
    ImGuiInputTextCallbackData data{};
    data.EventFlag = ImGuiInputTextFlags_CallbackResize;
    data.Flags = flags;
    data.UserData = user_data;
    data.Buf = buf;
    data.BufTextLen = static_cast<int>(text.size());
    // Asks for room for the text and its terminator, but never for less than there already is: a
    // 16-byte buffer and 40 characters give 41, while 5 characters leave it at 16.
    data.BufSize = static_cast<int>(std::max(buf_size, text.size() + 1));
    callback(&data);
    // The callback may have moved the text to a new allocation, so the old pointer must not be
    // used after this. The copy below relies on Buf pointing at BufSize writable bytes.
    buf = data.Buf;
    buf_size = static_cast<std::size_t>(data.BufSize);
  }
  // One byte is kept for the terminator: without a resize callback, ten characters typed into an
  // 8-byte buffer are cut to seven.
  const std::size_t copied = std::min(buf_size - 1, text.size());
  std::memcpy(buf, text.data(), copied);
  buf[copied] = '\0';
  return true;
}
bool TreeNodeEx(const char* label, ImGuiTreeNodeFlags flags) {
  const std::string path = S().PathOf(label);
  S().AddItem("TreeNodeEx", path);
  S().Record("TreeNodeEx(" + Str(label) + ", " + std::to_string(flags) + ")");
  // Open states are looked up by label alone, not by path, so one setting covers that label under
  // every parent. The DefaultOpen flag decides only when no setting exists.
  auto it = S().tree_open_.find(label);
  const bool open = it != S().tree_open_.end() ? it->second : (flags & ImGuiTreeNodeFlags_DefaultOpen) != 0;
  if (open) {
    ++S().tree_depth_;
    // An open node's label becomes part of its children's paths: a button "B" inside node "A" is
    // "A/B". A closed node pushes nothing, so the caller must call TreePop only after a true
    // answer.
    S().id_stack_.push_back(label);
  }
  return open;
}
void TreePop() {
  S().Record("TreePop()");
  // Tree nodes and PushID share id_stack_. The separate depth keeps TreePop from removing a plain
  // ID when no node is open, and the early return avoids popping an empty vector.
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
// Drawing items does not move this cursor. It starts at 100 in every frame and changes only
// through SetCursorPosY.
float GetCursorPosY() { return S().cursor_y_; }
void SetCursorPosY(float y) {
  S().Record("SetCursorPosY(" + Num(y) + ")");
  S().cursor_y_ = y;
}
float CalcItemWidth() { return ScriptedImGui::ITEM_WIDTH; }
// The width is 7 per byte and the height is always 13, whatever font is pushed. With
// hide_after_hash, "Reset##x" is measured as "Reset", giving 35 by 13.
ImVec2* CalcTextSize(ImVec2* out, const char* text, const char* text_end, bool hide_after_hash, float) {
  std::string t = text_end ? std::string(text, text_end) : std::string(text);
  if (hide_after_hash) {
    const auto hash = t.find("##");
    if (hash != std::string::npos) t.resize(hash);
  }
  *out = ImVec2(ScriptedImGui::GLYPH_WIDTH * static_cast<float>(t.size()), ScriptedImGui::FONT_SIZE);
  return out;
}
float GetFontSize() { return S().font_stack_.empty() ? ScriptedImGui::FONT_SIZE : S().font_stack_.back(); }
float GetTextLineHeight() { return GetFontSize(); }
// With the padding set by Reset and no pushed font this is 13 + 2 * 3 = 19.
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
void PushStyleColor2(ImGuiCol idx, const ImVec4& col) {
  S().Record("PushStyleColor(" + std::to_string(idx) + ", " + Num(col.x) + " " + Num(col.y) + " " + Num(col.z) + " " +
             Num(col.w) + ")");
  // Colour() indexes the array without a check, so an unknown index has to be turned away first.
  // Nothing is stacked for it.
  if (idx < 0 || idx >= ImGuiCol_COUNT) {
    S().errors_.push_back("PushStyleColor of an unknown index");
    return;
  }
  // The old colour must be saved before the next line overwrites it, since PopStyleColor restores
  // from this stack.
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
    // Undoing the newest push first matters when one index was pushed twice: the last pop brings
    // back the colour from before both pushes.
    S().Colour(S().colour_stack_.back().first) = S().colour_stack_.back().second;
    S().colour_stack_.pop_back();
  }
}
// The value is kept for recording and balance checks only. style() does not change, so
// GetFrameHeight gives the same result after a FramePadding push.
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
  // A size of zero or less keeps the current size but still adds an entry, so each PopFont has one
  // to remove. Pushing 20 and then 0 leaves 20 on top twice.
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
  // Every flag is stacked, false ones too, so EndDisabled knows whether its partner raised the
  // depth. BeginDisabled(false) inside BeginDisabled(true) leaves the depth at 1, and items stay
  // disabled.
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
  // Static because the function returns a reference, which must outlive the call.
  static const ImVec4 none{};
  if (idx < 0 || idx >= ImGuiCol_COUNT) return none;
  return S().Colour(idx);
}
ImU32 GetColorU32(ImGuiCol idx, float alpha_mul) {
  // A copy, so scaling the alpha leaves the style colour alone. An alpha of 0.40 with alpha_mul
  // 0.5 becomes 0.2, which packs to 51.
  ImVec4 c = GetStyleColorVec4(idx);
  c.w *= alpha_mul;
  return Pack(c);
}
ImVec2* GetItemRectMin(ImVec2* out) {
  *out = ImVec2(ScriptedImGui::ITEM_X, ScriptedImGui::ITEM_Y);
  return out;
}
ImVec2* GetItemRectMax(ImVec2* out) {
  *out = ImVec2(ScriptedImGui::ITEM_X + S().last_item_size_.x, ScriptedImGui::ITEM_Y + S().last_item_size_.y);
  return out;
}
// Unlike presses, hovering and focus are not used up: they hold for each later drawing of that
// path until Reset.
bool IsItemHovered(ImGuiHoveredFlags) { return S().hovered_.count(S().last_item_) != 0; }
bool IsItemActive() { return false; }
bool IsItemFocused() { return S().focused_.count(S().last_item_) != 0; }
// A held key reads as pressed on every call, in every frame, until ReleaseKeys or Reset; the
// repeat argument makes no difference.
bool IsKeyPressed(ImGuiKey key, bool) { return S().keys_.count(key) != 0; }
ImVec2* GetMousePos(ImVec2* out) {
  *out = S().mouse_;
  return out;
}

ImDrawList* GetWindowDrawList() {
  // Never dereferenced by the add-on: the draw-list operations below only record.
  static unsigned char storage[64];
  // The static storage gives a pointer that is not null and stays the same between calls.
  return reinterpret_cast<ImDrawList*>(storage);
}
// Draw-list calls are recorded but add no item, so the last item and its rectangle stay as they
// were.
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
  S().Record("AddText(" + Vec(pos) + ", " + Hex(col) + ", " + (end ? std::string(begin, end) : std::string(begin)) +
             ")");
}
void PushClipRect(ImDrawList*, const ImVec2& a, const ImVec2& b, bool intersect) {
  S().Record("PushClipRect(" + Vec(a) + ", " + Vec(b) + ", " + (intersect ? "true" : "false") + ")");
}
void PopClipRect(ImDrawList*) { S().Record("PopClipRect()"); }

// The colours of Dear ImGui's dark style for the indices the page uses; the rest stay grey.
void FillColours(std::array<ImVec4, ImGuiCol_COUNT>& colours) {
  // The fill comes first because the lines below overwrite single entries of it.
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
  colours[ImGuiCol_TextSelectedBg] = ImVec4(0.26f, 0.59f, 0.98f, 0.35f);
  colours[ImGuiCol_NavCursor] = ImVec4(0.26f, 0.59f, 0.98f, 1.00f);
}
}  // namespace

ScriptedImGui& ScriptedImGui::Get() {
  // Built on first use. The constructor must not call Get() or S(), as that would re-enter this
  // initialisation before it has finished.
  static ScriptedImGui instance;
  return instance;
}

ScriptedImGui::ScriptedImGui() {
  // Must come before the assignments, which replace the traps of the supported entries. An entry
  // added later needs its line below this one.
  FillWithTraps(table_);
  table_.GetIO = &GetIO;
  table_.GetStyle = &GetStyle;
  table_.Begin = &Begin;
  table_.End = &End;
  table_.BeginChild = &BeginChild;
  table_.EndChild = &EndChild;
  table_.Separator = &Separator;
  table_.TextV = &TextV;
  table_.TextUnformatted = &TextUnformatted;
  table_.TextWrappedV = &TextWrappedV;
  table_.BulletTextV = &BulletTextV;
  table_.LabelTextV = &LabelTextV;
  table_.Button = &Button;
  table_.InvisibleButton = &InvisibleButton;
  table_.SliderFloat = &SliderFloat;
  table_.SliderInt = &SliderInt;
  table_.InputTextWithHint = &InputTextWithHint;
  table_.TreeNodeEx = &TreeNodeEx;
  table_.TreePop = &TreePop;
  table_.SetItemTooltipV = &SetItemTooltipV;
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
  table_.PushStyleColor2 = &PushStyleColor2;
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
  table_.ImDrawList_AddRectFilled = &AddRectFilled;
  table_.ImDrawList_AddRect = &AddRect;
  table_.ImDrawList_AddLine = &AddLine;
  table_.ImDrawList_AddText = &AddText;
  table_.ImDrawList_PushClipRect = &PushClipRect;
  table_.ImDrawList_PopClipRect = &PopClipRect;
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
  windows_collapsed_ = false;
  // Fresh objects drop whatever callers wrote through GetIO or GetStyle; the values tests rely on
  // are then set again.
  io_ = ImGuiIO{};
  style_ = ImGuiStyle{};
  io_.DisplaySize = ImVec2(1280, 720);
  io_.DeltaTime = 1.0f / 60.0f;
  style_.FramePadding = ImVec2(4.f, 3.f);
  style_.ItemInnerSpacing = ImVec2(4.f, 4.f);
  style_.ItemSpacing = ImVec2(8.f, 4.f);
  style_.FrameRounding = 0.f;
  style_.FrameBorderSize = 0.f;
  FillColours(colours_);
  NewFrame();
}

// Clears the stacks and depths as well as the records, so a frame that ended unbalanced cannot
// affect the next. CheckBalanced therefore has to run before this. Hovering, focus, keys, mouse,
// open nodes and style sizes are kept.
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
  window_depth_ = 0;
  child_depth_ = 0;
  cursor_y_ = 100.f;
  last_item_.clear();
  last_item_size_ = ImVec2(0.f, 0.f);
  // A colour still pushed at the end of the last frame would otherwise stay in effect. Changes
  // made directly through Colour() are lost here too.
  FillColours(colours_);
}

// With "A" and "B" pushed, label "C" gives "A/B/C" and a null label gives "A/B/". Any "##" part is
// kept, so tests must spell it out.
std::string ScriptedImGui::PathOf(const char* label) const {
  std::string path;
  for (const auto& id : id_stack_) path += id + "/";
  return path + (label != nullptr ? label : "");
}

void ScriptedImGui::AddItem(const char* kind, const std::string& path) {
  last_item_ = path;
  last_item_size_ = ImVec2(0.f, 0.f);
  // The disabled state, colours and font size are copied at this moment, so later pops do not
  // alter what the item shows.
  items_.push_back({kind, path, Disabled(), colours_, GetFontSize()});
}

const ScriptedImGui::Item* ScriptedImGui::FindItem(const std::string& path) const {
  // Searches from the newest item back. The pointer leads into items_, so it must not be kept
  // across another AddItem or NewFrame.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->path == path) return &*it;
  }
  return nullptr;
}

bool ScriptedImGui::TakePress(const std::string& path) {
  // The press is removed before the disabled check, so one aimed at a disabled item is lost and
  // does not fire once the item is enabled. Pressing a path twice before it is drawn counts once.
  if (presses_.erase(path) == 0) return false;
  return !Disabled();
}

bool ScriptedImGui::TakeSlider(const std::string& path, float* value) {
  auto it = slider_moves_.find(path);
  if (it == slider_moves_.end()) return false;
  *value = it->second;
  slider_moves_.erase(it);
  // The value has already been written by now, even for a disabled item, so callers must go by the
  // return value.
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
  // Also covers open tree nodes, whose labels are on this stack, so tree_depth_ needs no check of
  // its own.
  if (!id_stack_.empty()) errors_.push_back("IDs or tree nodes left pushed");
  if (!colour_stack_.empty()) errors_.push_back("colours left pushed");
  if (!var_stack_.empty()) errors_.push_back("style variables left pushed");
  if (!font_stack_.empty()) errors_.push_back("fonts left pushed");
  // Tests the stack and not disabled_depth_, which stays 0 after an unmatched
  // BeginDisabled(false).
  if (!disabled_stack_.empty()) errors_.push_back("BeginDisabled without EndDisabled");
  if (group_depth_ != 0) errors_.push_back("BeginGroup without EndGroup");
  if (window_depth_ != 0) errors_.push_back("Begin without End");
  if (child_depth_ != 0) errors_.push_back("BeginChild without EndChild");
}

}  // namespace brelmo::sim
