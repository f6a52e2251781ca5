// SPDX-License-Identifier: MIT
#include "host/imgui_real.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_vulkan.h>
#include <stb/stb_image_write.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/imgui_traps.h"
#include "host/overlay.h"

namespace brelmo::sim {

namespace {

// Runs pages written against the 1.92.5 function table on Dear ImGui 1.86 and draws them offscreen
// with Vulkan. The table's entries translate flags, indices and structures, call 1.86, and for
// labelled widgets note the rectangle drawn, which ItemRect later looks up. A second copy of the
// style in the 1.92.5 layout is kept in step with 1.86's around these calls. Input setters change
// the io state, Frame builds one frame from it, and Render or SavePng then turns that frame's draw
// data into pixels. The free functions reach the live object through one global pointer, so a
// second object is refused.
constexpr char TEXT_FONT[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char ICON_FONT[] = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";
// Pairs of first and last code point, both included, closed by a zero. The atlas keeps the pointer
// and not a copy until it is built, so the array has to outlive LoadFonts; static storage sees to
// that.
constexpr ImWchar ICON_RANGE[] = {0xF000, 0xF2E0, 0};
// Fonts baked into the atlas, as multiples of the base size: a pushed size takes the nearest.
constexpr float FONT_SCALES[] = {1.f, 0.75f};

// Anything but VK_SUCCESS throws, positive status codes such as VK_TIMEOUT included. The text
// carries the numeric result: an image creation that returns -2 gives "vkCreateImage failed (-2)".
void Check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) throw std::runtime_error(std::string(what) + " failed (" + std::to_string(result) + ")");
}

// The 1.92.5 colour index's colour in 1.86 (some were renamed), -1 where 1.86 has none.
int ColourIndex(int index) {
  // The lower bound matters too: a negative index falls through to the switch and comes out as -1,
  // so callers may use any result from 0 upwards to index 1.86's colour array.
  if (index >= 0 && index <= imgui::ImGuiCol_ResizeGripActive) return index;  // the same up to there
  switch (index) {
    case imgui::ImGuiCol_TabHovered: return ImGuiCol_TabHovered;
    case imgui::ImGuiCol_Tab: return ImGuiCol_Tab;
    case imgui::ImGuiCol_TabSelected: return ImGuiCol_TabActive;
    case imgui::ImGuiCol_TabDimmed: return ImGuiCol_TabUnfocused;
    case imgui::ImGuiCol_TabDimmedSelected: return ImGuiCol_TabUnfocusedActive;
    case imgui::ImGuiCol_PlotLines: return ImGuiCol_PlotLines;
    case imgui::ImGuiCol_PlotLinesHovered: return ImGuiCol_PlotLinesHovered;
    case imgui::ImGuiCol_PlotHistogram: return ImGuiCol_PlotHistogram;
    case imgui::ImGuiCol_PlotHistogramHovered: return ImGuiCol_PlotHistogramHovered;
    case imgui::ImGuiCol_TableHeaderBg: return ImGuiCol_TableHeaderBg;
    case imgui::ImGuiCol_TableBorderStrong: return ImGuiCol_TableBorderStrong;
    case imgui::ImGuiCol_TableBorderLight: return ImGuiCol_TableBorderLight;
    case imgui::ImGuiCol_TableRowBg: return ImGuiCol_TableRowBg;
    case imgui::ImGuiCol_TableRowBgAlt: return ImGuiCol_TableRowBgAlt;
    case imgui::ImGuiCol_TextSelectedBg: return ImGuiCol_TextSelectedBg;
    case imgui::ImGuiCol_DragDropTarget: return ImGuiCol_DragDropTarget;
    case imgui::ImGuiCol_NavCursor: return ImGuiCol_NavHighlight;
    case imgui::ImGuiCol_NavWindowingHighlight: return ImGuiCol_NavWindowingHighlight;
    case imgui::ImGuiCol_NavWindowingDimBg: return ImGuiCol_NavWindowingDimBg;
    case imgui::ImGuiCol_ModalWindowDimBg: return ImGuiCol_ModalWindowDimBg;
    default: return -1;
  }
}

// The 1.92.5 style variable's in 1.86, -1 where 1.86 has none.
int StyleVarIndex(int index) {
  // Variables outside the shared run and the cases below give -1, which PushStyleVar turns into a
  // push without effect.
  if (index >= 0 && index <= imgui::ImGuiStyleVar_ScrollbarRounding) return index;  // the same up to there
  switch (index) {
    case imgui::ImGuiStyleVar_GrabMinSize: return ImGuiStyleVar_GrabMinSize;
    case imgui::ImGuiStyleVar_GrabRounding: return ImGuiStyleVar_GrabRounding;
    case imgui::ImGuiStyleVar_TabRounding: return ImGuiStyleVar_TabRounding;
    case imgui::ImGuiStyleVar_ButtonTextAlign: return ImGuiStyleVar_ButtonTextAlign;
    case imgui::ImGuiStyleVar_SelectableTextAlign: return ImGuiStyleVar_SelectableTextAlign;
    default: return -1;
  }
}

// 1.92.5 keys: 1.86 has the named ones in its key map and the gamepad's as navigation inputs.
struct KeyOf186 {
  imgui::ImGuiKey key;
  int key_index;  // ImGuiKey_ of 1.86, or -1
  int nav_input;  // ImGuiNavInput_ of 1.86, or -1
};
// Each row fills one of the two 1.86 columns and leaves the other at -1. Zero is a real index in
// both (Tab among the keys, Activate among the navigation inputs), so users of the table must test
// for >= 0 and not for non-zero.
constexpr KeyOf186 KEYS[] = {
    {imgui::ImGuiKey_Tab, ImGuiKey_Tab, -1},
    {imgui::ImGuiKey_LeftArrow, ImGuiKey_LeftArrow, -1},
    {imgui::ImGuiKey_RightArrow, ImGuiKey_RightArrow, -1},
    {imgui::ImGuiKey_UpArrow, ImGuiKey_UpArrow, -1},
    {imgui::ImGuiKey_DownArrow, ImGuiKey_DownArrow, -1},
    {imgui::ImGuiKey_Space, ImGuiKey_Space, -1},
    {imgui::ImGuiKey_Enter, ImGuiKey_Enter, -1},
    {imgui::ImGuiKey_Escape, ImGuiKey_Escape, -1},
    {imgui::ImGuiKey_GamepadFaceDown, -1, ImGuiNavInput_Activate},
    {imgui::ImGuiKey_GamepadDpadLeft, -1, ImGuiNavInput_DpadLeft},
    {imgui::ImGuiKey_GamepadDpadRight, -1, ImGuiNavInput_DpadRight},
    {imgui::ImGuiKey_GamepadDpadUp, -1, ImGuiNavInput_DpadUp},
    {imgui::ImGuiKey_GamepadDpadDown, -1, ImGuiNavInput_DpadDown},
};
// A linear search by the 1.92.5 value; null means that 1.86 has no counterpart here, which SetKey
// takes as nothing to do and IsKeyPressed as not pressed.
const KeyOf186* FindKey(int key) {
  for (const KeyOf186& k : KEYS) {
    if (k.key == key) return &k;
  }
  return nullptr;
}
// The way back, for the key that 1.86 reports to a text callback. The >= 0 test keeps the gamepad
// rows, whose key_index is -1, from matching a key_index of -1.
imgui::ImGuiKey KeyFrom186(int key_index) {
  for (const KeyOf186& k : KEYS) {
    if (k.key_index >= 0 && k.key_index == key_index) return k.key;
  }
  return imgui::ImGuiKey_None;
}

// Flags whose bits moved; bits 1.86 lacks are dropped.
struct FlagOf186 {
  int flag;
  int flag_186;
};
constexpr FlagOf186 INPUT_TEXT_FLAGS[] = {
    {imgui::ImGuiInputTextFlags_CharsDecimal, ImGuiInputTextFlags_CharsDecimal},
    {imgui::ImGuiInputTextFlags_EnterReturnsTrue, ImGuiInputTextFlags_EnterReturnsTrue},
    {imgui::ImGuiInputTextFlags_CallbackResize, ImGuiInputTextFlags_CallbackResize},
};
// A flag left out of these tables is dropped without notice when To186 translates the word, so a
// page that starts to use another flag needs a row here first.
constexpr FlagOf186 SLIDER_FLAGS[] = {
    {imgui::ImGuiSliderFlags_Logarithmic, ImGuiSliderFlags_Logarithmic},
    {imgui::ImGuiSliderFlags_NoInput, ImGuiSliderFlags_NoInput},
    {imgui::ImGuiSliderFlags_AlwaysClamp, ImGuiSliderFlags_AlwaysClamp},
};
// 1.86 has no tooltip hover flags: a tooltip's hover answers also for a disabled item, as
// 1.92.5's default tooltip flags do.
constexpr FlagOf186 HOVERED_FLAGS[] = {
    {imgui::ImGuiHoveredFlags_AllowWhenDisabled, ImGuiHoveredFlags_AllowWhenDisabled},
    {imgui::ImGuiHoveredFlags_ForTooltip, ImGuiHoveredFlags_AllowWhenDisabled},
};
constexpr FlagOf186 TREE_NODE_FLAGS[] = {
    {imgui::ImGuiTreeNodeFlags_Framed, ImGuiTreeNodeFlags_Framed},
    {imgui::ImGuiTreeNodeFlags_DefaultOpen, ImGuiTreeNodeFlags_DefaultOpen},
    {imgui::ImGuiTreeNodeFlags_SpanFullWidth, ImGuiTreeNodeFlags_SpanFullWidth},
};
constexpr FlagOf186 WINDOW_FLAGS[] = {
    {imgui::ImGuiWindowFlags_NoResize, ImGuiWindowFlags_NoResize},
    {imgui::ImGuiWindowFlags_NoMove, ImGuiWindowFlags_NoMove},
    {imgui::ImGuiWindowFlags_NoCollapse, ImGuiWindowFlags_NoCollapse},
    {imgui::ImGuiWindowFlags_NoSavedSettings, ImGuiWindowFlags_NoSavedSettings},
    {imgui::ImGuiWindowFlags_NoFocusOnAppearing, ImGuiWindowFlags_NoFocusOnAppearing},
};
// Builds the 1.86 word from nothing, so that no 1.92.5 bit gets through at its old position.
// Comparing with f.flag and not with zero makes a flag of several bits count when the whole group
// is set; half of it gives nothing.
template <std::size_t N>
int To186(int flags, const FlagOf186 (&map)[N]) {
  int own = 0;
  for (const FlagOf186& f : map) {
    if ((flags & f.flag) == f.flag) own |= f.flag_186;
  }
  return own;
}
// The same walk with the columns swapped, used for the flags that a text callback gets to see.
template <std::size_t N>
int From186(int flags, const FlagOf186 (&map)[N]) {
  int theirs = 0;
  for (const FlagOf186& f : map) {
    if ((flags & f.flag_186) == f.flag_186) theirs |= f.flag;
  }
  return theirs;
}

::ImVec2 To186(const imgui::ImVec2& v) { return ::ImVec2(v.x, v.y); }
::ImVec4 To186(const imgui::ImVec4& v) { return ::ImVec4(v.x, v.y, v.z, v.w); }
// Both versions' vectors are distinct types to the compiler, so values cross by member and not by
// cast.
imgui::ImVec2 From186(const ::ImVec2& v) { return imgui::ImVec2(v.x, v.y); }
imgui::ImVec4 From186(const ::ImVec4& v) { return imgui::ImVec4(v.x, v.y, v.z, v.w); }

}  // namespace

// Vulkan handles start as null and are filled in by CreateDevice and CreateTarget. That lets
// Destroy run on a half-built object, since Vulkan's destroy and free calls ignore null handles.
struct RealImGui::Impl {
  Options options;
  ImGuiContext* context = nullptr;
  // Owned by the atlas in the context, not by this vector. The order follows FONT_SCALES, so the
  // front one is the base size.
  std::vector<ImFont*> fonts;
  imgui::function_table table{};
  // The style as the table hands it out, and as it was when last synchronised with 1.86's.
  imgui::ImGuiStyle style{};
  // Comparing style with this snapshot is how a write by the add-on is noticed: GetStyle hands out
  // a plain reference, so there is no call to intercept. Whoever changes style from this side must
  // refresh the snapshot too, or the change is taken for the add-on's.
  imgui::ImGuiStyle style_seen{};
  // Keyed by the visible part of the label, holding left, top, right and bottom. Frame empties it
  // and the widget entries fill it again, so it describes the latest frame; of two widgets with
  // the same key the later one stays.
  std::map<std::string, Rect> rects;

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory image_memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkBuffer readback = VK_NULL_HANDLE;
  VkDeviceMemory readback_memory = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // Set once the Vulkan backend's init has succeeded, so that Destroy shuts down just a backend
  // that was started.
  bool backend = false;

  void CreateDevice();
  void CreateTarget();
  std::uint32_t MemoryType(std::uint32_t bits, VkMemoryPropertyFlags flags) const;
  void Submit(const std::function<void(VkCommandBuffer)>& record);
  void LoadFonts();
  void FillTable();
  void StyleWritesTo186();
  void SyncStyle();
  void Destroy();
};

namespace {
// The table holds plain function pointers without room for an object, so its entries find their
// state here. The constructor sets it and the destructor clears it; calling an entry outside that
// span would go through a null pointer.
RealImGui::Impl* current = nullptr;

// The style fields both versions have, copied both ways.
// clang-format off
#define BRELMO_SHARED_STYLE_FIELDS(X)                                                                            \
  X(Alpha) X(DisabledAlpha) X(WindowPadding) X(WindowRounding) X(WindowBorderSize) X(WindowMinSize)             \
  X(WindowTitleAlign) X(WindowMenuButtonPosition) X(ChildRounding) X(ChildBorderSize) X(PopupRounding)          \
  X(PopupBorderSize) X(FramePadding) X(FrameRounding) X(FrameBorderSize) X(ItemSpacing) X(ItemInnerSpacing)     \
  X(CellPadding) X(TouchExtraPadding) X(IndentSpacing) X(ColumnsMinSpacing) X(ScrollbarSize)                    \
  X(ScrollbarRounding) X(GrabMinSize) X(GrabRounding) X(LogSliderDeadzone) X(TabRounding) X(TabBorderSize)      \
  X(ColorButtonPosition) X(ButtonTextAlign) X(SelectableTextAlign) X(DisplayWindowPadding)                      \
  X(DisplaySafeAreaPadding) X(MouseCursorScale) X(AntiAliasedLines) X(AntiAliasedLinesUseTex) X(AntiAliasedFill) \
  X(CurveTessellationTol) X(CircleTessellationMaxError)
// clang-format on

void StyleTo186(const imgui::ImGuiStyle& from, ImGuiStyle& to) {
// The fields are of different types in the two versions, though alike in layout, hence the byte
// copy. The assertion stops the build when a field's size differs, where memcpy would run past the
// smaller one; #field names the culprit.
#define BRELMO_COPY(field)                                       \
  static_assert(sizeof(from.field) == sizeof(to.field), #field); \
  std::memcpy(static_cast<void*>(&to.field), &from.field, sizeof(to.field));
  BRELMO_SHARED_STYLE_FIELDS(BRELMO_COPY)
#undef BRELMO_COPY
  for (int i = 0; i < imgui::ImGuiCol_COUNT; ++i) {
    // Several positions differ, so colours go one by one through ColourIndex: TabSelected, for
    // example, lands in TabActive's slot. Colours without a slot in 1.86 are left out and live on
    // in the 1.92.5 copy.
    const int own = ColourIndex(i);
    if (own >= 0) to.Colors[own] = To186(from.Colors[i]);
  }
}

// Colours 1.86 lacks keep what the copy holds.
void StyleFrom186(const ImGuiStyle& from, imgui::ImGuiStyle& to) {
// The sizes were already asserted equal in StyleTo186, which goes through the same field list.
#define BRELMO_COPY(field) std::memcpy(static_cast<void*>(&to.field), &from.field, sizeof(to.field));
  BRELMO_SHARED_STYLE_FIELDS(BRELMO_COPY)
#undef BRELMO_COPY
  for (int i = 0; i < imgui::ImGuiCol_COUNT; ++i) {
    const int own = ColourIndex(i);
    if (own >= 0) to.Colors[i] = From186(from.Colors[own]);
  }
}
#undef BRELMO_SHARED_STYLE_FIELDS

// Reads the rectangle of the last item, so it must come straight after the widget, before another
// item is submitted. The key ends where the shown text does: "Save##2" is stored as "Save", and a
// later "Save##3" in the same frame replaces it.
void NoteRect(const char* label) {
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  current->rects[std::string(label, end)] = {min.x, min.y, max.x, max.y};
}
// Sliders and inputs: the frame only, without the label beside it.
void NoteFrameRect(const char* label) {
  // The item's own rectangle also spans the label to the right of the frame. Its top left corner
  // is still the frame's, so the right and bottom edges are worked out from the item width and the
  // frame height.
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 min = ImGui::GetItemRectMin();
  current->rects[std::string(label, end)] = {min.x, min.y, min.x + ImGui::CalcItemWidth(),
                                             min.y + ImGui::GetFrameHeight()};
}

// The table's entries, where 1.86 differs from 1.92.5.
imgui::ImGuiStyle& GetStyle() {
  // Syncing before handing out the reference lets the add-on read 1.86's present values, pushed
  // ones included. What it then writes through the reference is picked up at the next served call,
  // or by Frame.
  current->SyncStyle();
  return current->style;
}
bool Begin(const char* name, bool* p_open, imgui::ImGuiWindowFlags flags) {
  return ImGui::Begin(name, p_open, To186(flags, WINDOW_FLAGS));
}
// The child flags are ignored and the border argument is fixed to false, so a child drawn through
// here has no border whatever the page asks for.
bool BeginChild(const char* id, const imgui::ImVec2& size, imgui::ImGuiChildFlags, imgui::ImGuiWindowFlags flags) {
  return ImGui::BeginChild(id, To186(size), false, To186(flags, WINDOW_FLAGS));
}
void SetItemTooltipV(const char* fmt, va_list args) {
  // Put together from two 1.86 calls. The hover test refers to the last item, so the page has to
  // call this right after the widget that the tooltip belongs to.
  if (ImGui::IsItemHovered()) ImGui::SetTooltipV(fmt, args);
}
// The result is held back until the rectangle is noted; the widget entries below follow the same
// pattern.
bool Button(const char* label, const imgui::ImVec2& size) {
  const bool pressed = ImGui::Button(label, To186(size));
  NoteRect(label);
  return pressed;
}
// 1.86 has no flag that makes an invisible button take focus: a click focuses it anyway.
bool InvisibleButton(const char* id, const imgui::ImVec2& size, imgui::ImGuiButtonFlags flags) {
  const bool pressed = ImGui::InvisibleButton(id, To186(size), flags & ImGuiButtonFlags_MouseButtonMask_);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  current->rects[id] = {min.x, min.y, max.x, max.y};  // its id is all "##": keep it whole
  return pressed;
}
bool SliderFloat(const char* label, float* v, float v_min, float v_max, const char* format,
                 imgui::ImGuiSliderFlags flags) {
  // Translated flags matter here: a 1.92.5 bit passed on as it is could mean something else to
  // 1.86, or hit one of its invalid bits.
  const bool changed = ImGui::SliderFloat(label, v, v_min, v_max, format, To186(flags, SLIDER_FLAGS));
  NoteFrameRect(label);
  return changed;
}
bool SliderInt(const char* label, int* v, int v_min, int v_max, const char* format, imgui::ImGuiSliderFlags flags) {
  const bool changed = ImGui::SliderInt(label, v, v_min, v_max, format, To186(flags, SLIDER_FLAGS));
  NoteFrameRect(label);
  return changed;
}

// Carries the add-on's callback and pointer through 1.86's single user data slot, so that the
// translator can find both.
struct InputCallback {
  imgui::ImGuiInputTextCallback callback;
  void* user_data;
};
// The add-on's callback sees a 1.92.5 object; what it may change is copied back.
int TranslateInputCallback(ImGuiInputTextCallbackData* data) {
  // UserData is the InputCallback that InputTextWithHint put on its stack, not the add-on's
  // pointer; that one is handed over in the proxy below.
  auto* chained = static_cast<InputCallback*>(data->UserData);
  imgui::ImGuiInputTextCallbackData proxy{};
  // An opaque handle for the callback to pass along. The object behind it has 1.86's layout and
  // must not be read through the 1.92.5 type.
  proxy.Ctx = reinterpret_cast<imgui::ImGuiContext*>(ImGui::GetCurrentContext());
  proxy.EventFlag = From186(data->EventFlag, INPUT_TEXT_FLAGS);
  proxy.Flags = From186(data->Flags, INPUT_TEXT_FLAGS);
  proxy.UserData = chained->user_data;
  proxy.EventChar = data->EventChar;
  proxy.EventKey = KeyFrom186(data->EventKey);
  proxy.Buf = data->Buf;
  proxy.BufTextLen = data->BufTextLen;
  proxy.BufSize = data->BufSize;
  proxy.BufDirty = data->BufDirty;
  proxy.CursorPos = data->CursorPos;
  proxy.SelectionStart = data->SelectionStart;
  proxy.SelectionEnd = data->SelectionEnd;
  const int result = chained->callback(&proxy);
  // A filter callback changes EventChar, an edit moves the length and cursor, and a resize
  // callback may put a new buffer in Buf. 1.86 goes on with its own structure after the return, so
  // without these copies such changes would be lost. Event, flags and key are input to the
  // callback and are not copied back.
  data->EventChar = proxy.EventChar;
  data->Buf = proxy.Buf;
  data->BufTextLen = proxy.BufTextLen;
  data->BufSize = proxy.BufSize;
  data->BufDirty = proxy.BufDirty;
  data->CursorPos = proxy.CursorPos;
  data->SelectionStart = proxy.SelectionStart;
  data->SelectionEnd = proxy.SelectionEnd;
  return result;
}
bool InputTextWithHint(const char* label, const char* hint, char* buf, size_t size, imgui::ImGuiInputTextFlags flags,
                       imgui::ImGuiInputTextCallback callback, void* user_data) {
  // May live on the stack because 1.86 runs the callback inside the call below and not after it
  // returns.
  InputCallback chained{callback, user_data};
  const bool changed = ImGui::InputTextWithHint(label, hint, buf, size, To186(flags, INPUT_TEXT_FLAGS),
                                                callback != nullptr ? &TranslateInputCallback : nullptr,
                                                callback != nullptr ? &chained : nullptr);
  NoteFrameRect(label);
  return changed;
}
bool TreeNodeEx(const char* label, imgui::ImGuiTreeNodeFlags flags) {
  return ImGui::TreeNodeEx(label, To186(flags, TREE_NODE_FLAGS));
}
// ImGui::PushID is overloaded, so its address alone would be ambiguous in the table; this wrapper
// picks the string version.
void PushID(const char* id) { ImGui::PushID(id); }
// An index 1.86 lacks still takes a slot, so that the add-on's pop count stays right.
void PushStyleColor2(imgui::ImGuiCol idx, const imgui::ImVec4& col) {
  // The add-on's direct writes have to reach 1.86 before the push, since the push saves the
  // present colour for the pop to restore. The sync after it brings the pushed colour into the
  // copy; a stale copy would put the old colour back at the next write, because StyleTo186 copies
  // the whole set and not just the changed field.
  current->SyncStyle();
  const int own = ColourIndex(idx);
  if (own < 0) {
    // Pushes the text colour over itself: nothing changes to the eye, yet the stack grows by one.
    // With three pushes, one of them unknown to 1.86, PopStyleColor(3) still takes off exactly
    // these three.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_Text));
  } else {
    ImGui::PushStyleColor(own, To186(col));
  }
  current->SyncStyle();
}
void PopStyleColor(int count) {
  ImGui::PopStyleColor(count);
  // The copy still holds the popped colours at this point. Left so, the next write by the add-on
  // to some other field would carry them back into 1.86.
  current->SyncStyle();
}
void PushStyleVar(imgui::ImGuiStyleVar idx, float val) {
  current->SyncStyle();
  const int own = StyleVarIndex(idx);
  if (own < 0) {
    // The same filler as for colours: Alpha is pushed at its present value to keep the stack depth
    // right.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha);
  } else {
    ImGui::PushStyleVar(own, val);
  }
  current->SyncStyle();
}
void PopStyleVar(int count) {
  ImGui::PopStyleVar(count);
  // Needed for the same reason as in PopStyleColor, here for the sizes and the alpha.
  current->SyncStyle();
}
// 1.86 takes no size: a size is served by the baked font nearest to it; a null font with no
// size keeps the current one.
void PushFont(imgui::ImFont* font, float size) {
  ImFont* own = reinterpret_cast<ImFont*>(font);
  if (own == nullptr && size > 0.f) {
    // With a base size of 20 the baked fonts are 20 and 15. A request for 16 is 4 away from the
    // first and 1 from the second, so 15 is taken; 17.5 is equally far from both and stays with
    // the first, as the comparison is strict.
    for (ImFont* candidate : current->fonts) {
      if (own == nullptr || std::fabs(candidate->FontSize - size) < std::fabs(own->FontSize - size)) own = candidate;
    }
  }
  // Something is pushed in each case, even if it is the font already in use, so that the page's
  // PopFont has an entry to take off. A font passed in wins over the size, which is then not
  // looked at.
  ImGui::PushFont(own != nullptr ? own : ImGui::GetFont());
}
void BeginDisabled(bool disabled) { ImGui::BeginDisabled(disabled); }
const imgui::ImVec4& GetStyleColorVec4(imgui::ImGuiCol idx) {
  current->SyncStyle();
  // An index out of range gets the text colour instead of reading past the array. The reference
  // points into the shared copy, so its value can change with the next sync; callers that need the
  // colour for longer should copy it.
  return current->style.Colors[idx >= 0 && idx < imgui::ImGuiCol_COUNT ? idx : imgui::ImGuiCol_Text];
}
imgui::ImU32 GetColorU32(imgui::ImGuiCol idx, float alpha_mul) {
  const int own = ColourIndex(idx);
  if (own >= 0) return ImGui::GetColorU32(own, alpha_mul);
  // A colour that 1.86 lacks is looked up in the copy, then faded as 1.86 does for its own: an
  // alpha of 0.5 under a style Alpha of 0.8 and a multiplier of 0.5 comes out as 0.5 * 0.8 * 0.5 =
  // 0.2.
  ImVec4 colour = To186(GetStyleColorVec4(idx));
  colour.w *= ImGui::GetStyle().Alpha * alpha_mul;
  return ImGui::ColorConvertFloat4ToU32(colour);
}
bool IsItemHovered(imgui::ImGuiHoveredFlags flags) { return ImGui::IsItemHovered(To186(flags, HOVERED_FLAGS)); }
bool IsKeyPressed(imgui::ImGuiKey key, bool repeat) {
  const KeyOf186* own = FindKey(key);
  if (own == nullptr) return false;
  // GetKeyIndex goes through io.KeyMap to the slot in KeysDown, the same way SetKey takes when it
  // stores the key.
  if (own->key_index >= 0) return ImGui::IsKeyPressed(ImGui::GetKeyIndex(own->key_index), repeat);
  // Gamepad buttons are not keys in 1.86 but analogue navigation inputs, so the press is read from
  // those, with the repeat choice expressed as a read mode.
  return ImGui::IsNavInputTest(own->nav_input, repeat ? ImGuiInputReadMode_Repeat : ImGuiInputReadMode_Pressed);
}
// The vector comes back through a pointer that the caller supplies and gets returned, which is the
// shape the table's slots have for functions giving an ImVec2. The three getters below do the
// same.
imgui::ImVec2* CalcTextSize(imgui::ImVec2* out, const char* text, const char* end, bool hide, float wrap) {
  *out = From186(ImGui::CalcTextSize(text, end, hide, wrap));
  return out;
}
imgui::ImVec2* GetItemRectMin(imgui::ImVec2* out) {
  *out = From186(ImGui::GetItemRectMin());
  return out;
}
imgui::ImVec2* GetItemRectMax(imgui::ImVec2* out) {
  *out = From186(ImGui::GetItemRectMax());
  return out;
}
imgui::ImVec2* GetMousePos(imgui::ImVec2* out) {
  *out = From186(ImGui::GetMousePos());
  return out;
}

ImDrawList* Own(imgui::ImDrawList* list) { return reinterpret_cast<ImDrawList*>(list); }
imgui::ImDrawList* GetWindowDrawList() { return reinterpret_cast<imgui::ImDrawList*>(ImGui::GetWindowDrawList()); }
void AddRectFilled(imgui::ImDrawList* list, const imgui::ImVec2& a, const imgui::ImVec2& b, imgui::ImU32 col,
                   float rounding, imgui::ImDrawFlags flags) {
  Own(list)->AddRectFilled(To186(a), To186(b), col, rounding, flags);
}
void AddRect(imgui::ImDrawList* list, const imgui::ImVec2& a, const imgui::ImVec2& b, imgui::ImU32 col, float rounding,
             imgui::ImDrawFlags flags, float thickness) {
  Own(list)->AddRect(To186(a), To186(b), col, rounding, flags, thickness);
}
void AddLine(imgui::ImDrawList* list, const imgui::ImVec2& a, const imgui::ImVec2& b, imgui::ImU32 col,
             float thickness) {
  Own(list)->AddLine(To186(a), To186(b), col, thickness);
}
void AddText(imgui::ImDrawList* list, const imgui::ImVec2& pos, imgui::ImU32 col, const char* begin, const char* end) {
  Own(list)->AddText(To186(pos), col, begin, end);
}
void PushClipRect(imgui::ImDrawList* list, const imgui::ImVec2& a, const imgui::ImVec2& b, bool intersect) {
  Own(list)->PushClipRect(To186(a), To186(b), intersect);
}
void PopClipRect(imgui::ImDrawList* list) { Own(list)->PopClipRect(); }
}  // namespace

// What the add-on wrote to its copy since the last look goes to 1.86's style.
void RealImGui::Impl::StyleWritesTo186() {
  // The usual case: nothing was written and the call costs one comparison. The snapshot is taken
  // with memcpy and not by assignment, so padding bytes agree as well and cannot show up as a
  // difference.
  if (std::memcmp(&style, &style_seen, sizeof(style)) == 0) return;
  StyleTo186(style, ImGui::GetStyle());
  std::memcpy(static_cast<void*>(&style_seen), &style, sizeof(style));
}

// Both ways: the add-on's writes first, then the copy takes 1.86's values, pushed ones included.
void RealImGui::Impl::SyncStyle() {
  // The order decides who wins. If the add-on set Alpha to 0.5 in the copy while 1.86 holds 1.0,
  // this line first moves 0.5 over; reading from 1.86 first would overwrite it with 1.0 and lose
  // the write.
  StyleWritesTo186();
  StyleFrom186(ImGui::GetStyle(), style);
  std::memcpy(static_cast<void*>(&style_seen), &style, sizeof(style));
}

namespace {
// Every served entry first hands 1.86 what the add-on wrote to its style copy, as a write to
// Dear ImGui's own style takes effect at once.
template <auto F, typename Signature>
struct SyncedEntry;
// Splits the function's type into result and arguments, so that Call gets the very same signature
// and its address fits the table slot. A table entry cannot be a capturing lambda, hence the
// function as a template parameter.
template <auto F, typename R, typename... Args>
struct SyncedEntry<F, R (*)(Args...)> {
  static R Call(Args... args) {
    current->StyleWritesTo186();
    return F(args...);
  }
};
// Synced<&Begin> is the address of a Call made for Begin alone. A function whose name is
// overloaded cannot be given this way and needs a wrapper with a name of its own.
template <auto F>
constexpr auto Synced = &SyncedEntry<F, decltype(F)>::Call;
}  // namespace

// Entries neither the add-on nor the host's overlay drawing calls stay traps.
void RealImGui::Impl::FillTable() {
  // Has to come first, as it fills the table as a whole; run later it would replace the entries
  // set below.
  FillWithTraps(table);
  // Goes in without Synced because its body starts with SyncStyle, which already hands over the
  // add-on's writes. The other entries need the wrapper, new ones too, or they would draw with a
  // style older than the page's last write.
  table.GetStyle = &GetStyle;
  table.Begin = Synced<&Begin>;
  table.End = Synced<&ImGui::End>;
  table.BeginChild = Synced<&BeginChild>;
  table.EndChild = Synced<&ImGui::EndChild>;
  table.Separator = Synced<&ImGui::Separator>;
  table.TextV = Synced<&ImGui::TextV>;
  table.TextUnformatted = Synced<&ImGui::TextUnformatted>;
  table.TextWrappedV = Synced<&ImGui::TextWrappedV>;
  table.BulletTextV = Synced<&ImGui::BulletTextV>;
  table.LabelTextV = Synced<&ImGui::LabelTextV>;
  table.Button = Synced<&Button>;
  table.InvisibleButton = Synced<&InvisibleButton>;
  table.SliderFloat = Synced<&SliderFloat>;
  table.SliderInt = Synced<&SliderInt>;
  table.InputTextWithHint = Synced<&InputTextWithHint>;
  table.TreeNodeEx = Synced<&TreeNodeEx>;
  table.TreePop = Synced<&ImGui::TreePop>;
  table.SetItemTooltipV = Synced<&SetItemTooltipV>;
  table.SameLine = Synced<&ImGui::SameLine>;
  table.Indent = Synced<&ImGui::Indent>;
  table.Unindent = Synced<&ImGui::Unindent>;
  table.BeginGroup = Synced<&ImGui::BeginGroup>;
  table.EndGroup = Synced<&ImGui::EndGroup>;
  table.AlignTextToFramePadding = Synced<&ImGui::AlignTextToFramePadding>;
  table.GetCursorPosY = Synced<&ImGui::GetCursorPosY>;
  table.SetCursorPosY = Synced<&ImGui::SetCursorPosY>;
  table.CalcItemWidth = Synced<&ImGui::CalcItemWidth>;
  table.CalcTextSize = Synced<&CalcTextSize>;
  table.GetTextLineHeight = Synced<&ImGui::GetTextLineHeight>;
  table.GetFrameHeight = Synced<&ImGui::GetFrameHeight>;
  table.PushID = Synced<&PushID>;
  table.PopID = Synced<&ImGui::PopID>;
  table.PushStyleColor2 = Synced<&PushStyleColor2>;
  table.PopStyleColor = Synced<&PopStyleColor>;
  table.PushStyleVar = Synced<&PushStyleVar>;
  table.PopStyleVar = Synced<&PopStyleVar>;
  table.PushFont = Synced<&PushFont>;
  table.PopFont = Synced<&ImGui::PopFont>;
  table.BeginDisabled = Synced<&BeginDisabled>;
  table.EndDisabled = Synced<&ImGui::EndDisabled>;
  table.GetFontSize = Synced<&ImGui::GetFontSize>;
  table.GetStyleColorVec4 = Synced<&GetStyleColorVec4>;
  table.GetColorU32 = Synced<&GetColorU32>;
  table.GetItemRectMin = Synced<&GetItemRectMin>;
  table.GetItemRectMax = Synced<&GetItemRectMax>;
  table.IsItemHovered = Synced<&IsItemHovered>;
  table.IsItemActive = Synced<&ImGui::IsItemActive>;
  table.IsItemFocused = Synced<&ImGui::IsItemFocused>;
  table.IsKeyPressed = Synced<&IsKeyPressed>;
  table.GetMousePos = Synced<&GetMousePos>;
  table.GetWindowDrawList = Synced<&GetWindowDrawList>;
  table.ImDrawList_AddRectFilled = Synced<&AddRectFilled>;
  table.ImDrawList_AddRect = Synced<&AddRect>;
  table.ImDrawList_AddLine = Synced<&AddLine>;
  table.ImDrawList_AddText = Synced<&AddText>;
  table.ImDrawList_PushClipRect = Synced<&PushClipRect>;
  table.ImDrawList_PopClipRect = Synced<&PopClipRect>;
}

std::uint32_t RealImGui::Impl::MemoryType(std::uint32_t bits, VkMemoryPropertyFlags flags) const {
  VkPhysicalDeviceMemoryProperties properties;
  vkGetPhysicalDeviceMemoryProperties(physical, &properties);
  for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
    // Bit i of the mask says whether type i may be used. With a mask of 6 (types 1 and 2) and a
    // type 1 that is not host visible, a request for host visible memory skips type 0 by the mask
    // and type 1 by its flags and gives 2.
    if ((bits & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & flags) == flags) return i;
  }
  throw std::runtime_error("no suitable Vulkan memory type");
}

// Takes the first device listed and its first queue family with graphics. No extensions are
// requested, neither surface nor swapchain: the picture goes to an image and is read back, so no
// window system is needed.
void RealImGui::Impl::CreateDevice() {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "brelmo-host";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instance_info{};
  instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_info.pApplicationInfo = &app;
  Check(vkCreateInstance(&instance_info, nullptr, &instance), "vkCreateInstance");

  std::uint32_t count = 0;
  // The first call asks for the number alone and the second fills the vector; the queue families
  // are fetched in the same two steps.
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  if (count == 0) throw std::runtime_error("no Vulkan device");
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  physical = devices[0];

  std::uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> family_properties(families);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, family_properties.data());
  bool found = false;
  for (std::uint32_t i = 0; i < families && !found; ++i) {
    if ((family_properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
      queue_family = i;
      found = true;
    }
  }
  if (!found) throw std::runtime_error("no graphics queue");
  const float priority = 1.f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  Check(vkCreateDevice(physical, &device_info, nullptr, &device), "vkCreateDevice");
  vkGetDeviceQueue(device, queue_family, 0, &queue);

  VkCommandPoolCreateInfo pool_info{};

  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Submit resets and records the one command buffer again for each use, which Vulkan allows just
  // for pools created with this flag.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = queue_family;
  Check(vkCreateCommandPool(device, &pool_info, nullptr, &command_pool), "vkCreateCommandPool");
  VkCommandBufferAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.commandPool = command_pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  Check(vkAllocateCommandBuffers(device, &allocate, &commands), "vkAllocateCommandBuffers");
  // Starts unsignalled; Submit resets it before each use anyway, so one fence serves all
  // submissions.
  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  Check(vkCreateFence(device, &fence_info, nullptr, &fence), "vkCreateFence");

  VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16}};
  VkDescriptorPoolCreateInfo descriptor_info{};
  descriptor_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  descriptor_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  // The limit counts sets, and the pool size above counts descriptors: 16 sets with one image
  // sampler each use up both together.
  descriptor_info.maxSets = 16;
  descriptor_info.poolSizeCount = 1;
  descriptor_info.pPoolSizes = sizes;
  Check(vkCreateDescriptorPool(device, &descriptor_info, nullptr, &descriptor_pool), "vkCreateDescriptorPool");
}

// Builds the colour image to draw into and the buffer from which the processor reads it. The
// render pass comes first because the framebuffer refers to it, and the constructor later passes
// it to the backend.
void RealImGui::Impl::CreateTarget() {
  // Four bytes per pixel in the order red, green, blue, alpha, which is what SavePng hands on as
  // four components. The buffer size and the row stride rest on this too, so another format means
  // changing them as well.
  const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The pass clears the image, so its former content need not be kept and the layout left by the
  // frame before does not matter.
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass itself leaves the image ready to be copied from, so Render records the copy without a
  // layout barrier.
  attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkSubpassDependency dependency{};
  // Makes the copy that follows the pass wait until the colour writes are finished and visible to
  // transfer reads. Without it the copy could start on a half-drawn image.
  dependency.srcSubpass = 0;
  dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo pass_info{};
  pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  pass_info.attachmentCount = 1;
  pass_info.pAttachments = &attachment;
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  pass_info.dependencyCount = 1;
  pass_info.pDependencies = &dependency;
  Check(vkCreateRenderPass(device, &pass_info, nullptr, &render_pass), "vkCreateRenderPass");

  VkImageCreateInfo image_info{};

  image_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  image_info.imageType = VK_IMAGE_TYPE_2D;
  image_info.format = format;
  image_info.extent = {static_cast<std::uint32_t>(options.width), static_cast<std::uint32_t>(options.height), 1};
  image_info.mipLevels = 1;
  image_info.arrayLayers = 1;
  image_info.samples = VK_SAMPLE_COUNT_1_BIT;
  // Optimal tiling has no pixel order that the processor could rely on, which is why the picture
  // goes through the readback buffer instead of being mapped directly.
  image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
  image_info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  Check(vkCreateImage(device, &image_info, nullptr, &image), "vkCreateImage");
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device, image, &requirements);
  VkMemoryAllocateInfo memory_info{};
  memory_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  memory_info.allocationSize = requirements.size;
  memory_info.memoryTypeIndex = MemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  Check(vkAllocateMemory(device, &memory_info, nullptr, &image_memory), "vkAllocateMemory");
  vkBindImageMemory(device, image, image_memory, 0);

  VkImageViewCreateInfo view_info{};

  view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view_info.image = image;
  view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view_info.format = format;
  view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  Check(vkCreateImageView(device, &view_info, nullptr, &view), "vkCreateImageView");
  VkFramebufferCreateInfo framebuffer_info{};
  framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  framebuffer_info.renderPass = render_pass;
  framebuffer_info.attachmentCount = 1;
  framebuffer_info.pAttachments = &view;
  framebuffer_info.width = static_cast<std::uint32_t>(options.width);
  framebuffer_info.height = static_cast<std::uint32_t>(options.height);
  framebuffer_info.layers = 1;
  Check(vkCreateFramebuffer(device, &framebuffer_info, nullptr, &framebuffer), "vkCreateFramebuffer");

  VkBufferCreateInfo buffer_info{};

  buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // Widened before the multiplication, so the product is formed in 64 bits. A picture of 1280 by
  // 720 needs 1280 * 720 * 4 = 3686400 bytes.
  buffer_info.size = static_cast<VkDeviceSize>(options.width) * static_cast<VkDeviceSize>(options.height) * 4;
  buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  Check(vkCreateBuffer(device, &buffer_info, nullptr, &readback), "vkCreateBuffer");
  // Reuses the two structures from the image; both fields that depend on the resource are set
  // again before the allocation.
  vkGetBufferMemoryRequirements(device, readback, &requirements);
  memory_info.allocationSize = requirements.size;
  // Host visible so that it can be mapped, coherent so that Render may read it after mapping
  // without invalidating the range first.
  memory_info.memoryTypeIndex = MemoryType(requirements.memoryTypeBits,
                                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  Check(vkAllocateMemory(device, &memory_info, nullptr, &readback_memory), "vkAllocateMemory");
  vkBindBufferMemory(device, readback, readback_memory, 0);
}

// Records, submits and waits until the device is done. Callers build on that wait: LoadFonts frees
// the upload buffers straight afterwards and Render maps the result. It also makes the single
// command buffer and fence free for the next call.
void RealImGui::Impl::Submit(const std::function<void(VkCommandBuffer)>& record) {
  Check(vkResetCommandBuffer(commands, 0), "vkResetCommandBuffer");
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  Check(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");
  record(commands);
  Check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  // Reset just before the submission, as Vulkan wants an unsignalled fence there; the wait at the
  // end of the last call left it signalled.
  Check(vkResetFences(device, 1, &fence), "vkResetFences");
  Check(vkQueueSubmit(queue, 1, &submit, fence), "vkQueueSubmit");
  Check(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
}

// Every size the page may push is baked before the font texture is made; each carries the
// icon font merged in, so that icon glyphs show at every size.
void RealImGui::Impl::LoadFonts() {
  // Needs a current context and a started backend, because the texture upload at the end goes
  // through both.
  ImGuiIO& io = ImGui::GetIO();
  if (!std::filesystem::exists(TEXT_FONT) || !std::filesystem::exists(ICON_FONT)) {
    throw std::runtime_error(std::string("fonts missing: ") + TEXT_FONT + ", " + ICON_FONT);
  }
  for (float scale : FONT_SCALES) {
    // Whole pixel sizes, halves rounded up: a base of 18 gives 18 and 18 * 0.75 = 13.5, so 14.
    const float size = std::round(options.font_size * scale);
    ImFont* font = io.Fonts->AddFontFromFileTTF(TEXT_FONT, size);
    ImFontConfig merge;
    // Merging adds the glyphs to the font added last, so the icon font must follow its text font
    // directly, within the same turn of the loop.
    merge.MergeMode = true;
    // Gives narrow icons an advance of at least the font size, so that text after different icons
    // lines up.
    merge.GlyphMinAdvanceX = size;
    io.Fonts->AddFontFromFileTTF(ICON_FONT, size, &merge, ICON_RANGE);
    if (font == nullptr) throw std::runtime_error("font loading failed");
    fonts.push_back(font);
  }
  io.FontDefault = fonts.front();
  Submit([](VkCommandBuffer cmd) { ImGui_ImplVulkan_CreateFontsTexture(cmd); });
  // Frees the staging memory of the upload, which is allowed here because Submit has waited for
  // the copy to finish.
  ImGui_ImplVulkan_DestroyFontUploadObjects();
}

// Serves the destructor and a constructor that failed halfway. It does not reset the handles, so
// it may run once per object; the two callers exclude each other, as an object whose constructor
// throws gets no destructor call.
void RealImGui::Impl::Destroy() {
  if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
  // The backend keeps its data in the ImGui context and its objects on the device, so it has to go
  // before either of them.
  if (backend) ImGui_ImplVulkan_Shutdown();
  if (context != nullptr) ImGui::DestroyContext(context);
  if (device != VK_NULL_HANDLE) {
    vkDestroyFence(device, fence, nullptr);
    // Takes the command buffer allocated from it along, so that one has no release of its own.
    vkDestroyCommandPool(device, command_pool, nullptr);
    vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
    vkDestroyBuffer(device, readback, nullptr);
    vkFreeMemory(device, readback_memory, nullptr);
    // Users go before what they use: framebuffer, then view, then image, then the memory bound to
    // it. The device follows its objects, and the instance comes last.
    vkDestroyFramebuffer(device, framebuffer, nullptr);
    vkDestroyImageView(device, view, nullptr);
    vkDestroyImage(device, image, nullptr);
    vkFreeMemory(device, image_memory, nullptr);
    vkDestroyRenderPass(device, render_pass, nullptr);
    vkDestroyDevice(device, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

RealImGui::RealImGui(const Options& options) : impl_(std::make_unique<Impl>()) {
  // Stands before the try block on purpose: the handler there clears current, which would cut the
  // object already living off from its table.
  if (current != nullptr) throw std::runtime_error("one RealImGui at a time");
  impl_->options = options;
  try {
    impl_->CreateDevice();
    impl_->CreateTarget();
    IMGUI_CHECKVERSION();
    impl_->context = ImGui::CreateContext();
    current = impl_.get();
    ImGuiIO& io = ImGui::GetIO();
    // A null name switches the settings file off, so window positions from an earlier run cannot
    // influence the picture; the log file goes the same way.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(static_cast<float>(options.width), static_cast<float>(options.height));
    io.DeltaTime = 1.f / 60.f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // 1.86 wants both for gamepad navigation: the config flag that allows it and this backend flag
    // saying that a gamepad is there.
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    // An identity map, so KeysDown is indexed by 1.86's own key values. SetKey and IsKeyPressed
    // both go through it and agree for that reason.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    ImGui::StyleColorsDark();
    // The overlay window fills the picture: no collapse button, no resize grip to see.
    ImGuiStyle& style = ImGui::GetStyle();
    // Set before the first SyncStyle, which carries it and the transparent grips over into the
    // add-on's copy.
    style.WindowMenuButtonPosition = ImGuiDir_None;
    for (ImGuiCol grip : {ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive}) {
      style.Colors[grip].w = 0.f;
    }

    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = impl_->instance;
    info.PhysicalDevice = impl_->physical;
    info.Device = impl_->device;
    info.QueueFamily = impl_->queue_family;
    info.Queue = impl_->queue;
    info.DescriptorPool = impl_->descriptor_pool;
    info.MinImageCount = 2;  // the backend insists even offscreen
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    // The backend builds its pipeline for this render pass, so both the pass and the device have
    // to exist by now, and Render must draw within that same pass.
    if (!ImGui_ImplVulkan_Init(&info, impl_->render_pass)) throw std::runtime_error("ImGui_ImplVulkan_Init failed");
    impl_->backend = true;
    impl_->LoadFonts();
    impl_->FillTable();
    // First filling of the copy from 1.86. It comes before the loop below, which takes the text
    // colour out of the copy.
    impl_->SyncStyle();
    // Colours 1.86 lacks start as its text colour; sizes as the baked base font.
    for (int i = 0; i < imgui::ImGuiCol_COUNT; ++i) {
      if (ColourIndex(i) < 0) impl_->style.Colors[i] = impl_->style.Colors[imgui::ImGuiCol_Text];
    }
    // These three are not among the shared fields, so later syncs leave them as they are set here.
    impl_->style.FontSizeBase = options.font_size;
    impl_->style.FontScaleMain = 1.f;
    impl_->style.FontScaleDpi = 1.f;
    // Takes the values just set into the snapshot, so that they do not look like a write by the
    // add-on at the first served call.
    std::memcpy(static_cast<void*>(&impl_->style_seen), &impl_->style, sizeof(impl_->style));
  } catch (...) {
    impl_->Destroy();
    current = nullptr;
    throw;
  }
}

RealImGui::~RealImGui() {
  impl_->Destroy();
  current = nullptr;
}

const imgui::function_table* RealImGui::Table() const { return &impl_->table; }

// True when each baked size has the glyph, text and merged icons alike. The lookup without
// fallback is needed because the ordinary one answers a missing glyph with a substitute. Without
// fonts the answer is false.
bool RealImGui::FontHasGlyph(std::uint32_t codepoint) const {
  if (impl_->fonts.empty()) return false;
  for (ImFont* font : impl_->fonts) {
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)) == nullptr) return false;
  }
  return true;
}
int RealImGui::Width() const { return impl_->options.width; }
int RealImGui::Height() const { return impl_->options.height; }

// Sets a state and not an event: position and button stay until the next call and take effect with
// the next Frame. A click therefore needs a frame with the button down and another with it up.
void RealImGui::SetMouse(float x, float y, bool left_down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(x, y);
  io.MouseDown[0] = left_down;
}

// Takes a 1.92.5 key value and ignores one that is not in KEYS. The key stays down over the
// following frames until it is released with down as false.
void RealImGui::SetKey(int key, bool down) {
  const KeyOf186* own = FindKey(key);
  if (own == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  if (own->key_index >= 0) io.KeysDown[io.KeyMap[own->key_index]] = down;
  // Navigation inputs are analogue in 1.86, so a button is either fully pressed at 1 or at rest at
  // 0.
  if (own->nav_input >= 0) io.NavInputs[own->nav_input] = down ? 1.f : 0.f;
}

// The characters wait in the input queue for the text field active in the next frame; the end of
// that frame empties the queue, taken or not.
void RealImGui::TypeText(const std::string& text) { ImGui::GetIO().AddInputCharactersUTF8(text.c_str()); }

// Looks up the visible label, without a "##" suffix, except for invisible buttons, which are
// stored under their full id. Null means that no such widget was noted in the latest frame. The
// pointer lasts until the next Frame, which clears the map.
const RealImGui::Rect* RealImGui::ItemRect(const std::string& label) const {
  auto it = impl_->rects.find(label);
  return it == impl_->rects.end() ? nullptr : &it->second;
}

// Builds one complete frame on the processor side; the pixels follow when Render is called. Input
// set beforehand is seen by this frame.
void RealImGui::Frame(EffectRuntime& runtime, const std::set<std::uint32_t>& keys) {
  runtime.Present(keys, false);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(impl_->options.width), static_cast<float>(impl_->options.height));
  // A fixed step instead of the clock, so that key repeat and other timed behaviour depend on the
  // number of frames and not on the speed of the machine.
  io.DeltaTime = 1.f / 60.f;
  impl_->rects.clear();
  // Hands over what was written to the style copy between frames, before NewFrame starts to work
  // with the style.
  impl_->SyncStyle();
  ImGui_ImplVulkan_NewFrame();
  ImGui::NewFrame();
  // Each window fills the picture and has the focus, as if the user had clicked into it; opaque,
  // so that of several pages the last one drawn is the one seen.
  DrawOverlays(&runtime, [&io] {
    ImGui::SetNextWindowPos(ImVec2(0.f, 0.f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::SetNextWindowFocus();
    ImGui::SetNextWindowBgAlpha(1.f);
  });
  // Catches writes made after the last served call, which had no later entry to carry them over.
  impl_->SyncStyle();
  ImGui::Render();
}

std::vector<std::uint8_t> RealImGui::Render() {
  Impl& impl = *impl_;
  // Belongs to the latest Frame, so calling this twice draws the same frame again. Before the
  // first frame it is null, and the picture then shows nothing but the clear colour.
  ImDrawData* draw_data = ImGui::GetDrawData();
  impl.Submit([&](VkCommandBuffer cmd) {
    VkClearValue clear{};
    clear.color = {{0.05f, 0.05f, 0.06f, 1.f}};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = impl.render_pass;
    begin.framebuffer = impl.framebuffer;
    begin.renderArea.extent = {static_cast<std::uint32_t>(impl.options.width),
                               static_cast<std::uint32_t>(impl.options.height)};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    if (draw_data != nullptr) ImGui_ImplVulkan_RenderDrawData(draw_data, cmd);
    vkCmdEndRenderPass(cmd);
    // Row length and image height stay zero, which means tightly packed rows: pixel (x, y) starts
    // at byte (y * width + x) * 4, so (10, 2) in a picture 1280 wide starts at 10280.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<std::uint32_t>(impl.options.width),
                          static_cast<std::uint32_t>(impl.options.height), 1};
    vkCmdCopyImageToBuffer(cmd, impl.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, impl.readback, 1, &region);
  });
  const std::size_t size =
      static_cast<std::size_t>(impl.options.width) * static_cast<std::size_t>(impl.options.height) * 4;
  // A copy of its own, so the result stays valid when the next call overwrites the readback
  // buffer.
  std::vector<std::uint8_t> pixels(size);
  void* mapped = nullptr;
  Check(vkMapMemory(impl.device, impl.readback_memory, 0, size, 0, &mapped), "vkMapMemory");
  std::memcpy(pixels.data(), mapped, size);
  vkUnmapMemory(impl.device, impl.readback_memory);
  // Blending leaves partial alpha where the page is translucent; the picture is opaque.
  for (std::size_t i = 3; i < size; i += 4) pixels[i] = 255;
  return pixels;
}

// False means that the file could not be written; a Vulkan failure while rendering throws instead.
// The last argument is the length of a row in bytes, with no padding, as Render returns it.
bool RealImGui::SavePng(const std::string& path) {
  const std::vector<std::uint8_t> pixels = Render();
  return stbi_write_png(path.c_str(), impl_->options.width, impl_->options.height, 4, pixels.data(),
                        impl_->options.width * 4) != 0;
}

}  // namespace brelmo::sim
