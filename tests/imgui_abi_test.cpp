// SPDX-License-Identifier: MIT
// The Dear ImGui table and types against the host's binary interface: every entry the add-on,
// the framework or the host's overlay drawing calls sits at the host's index, the types have the
// host's sizes and offsets, the numbers are 1.92.5's, and an ImVec2 result reaches a callee of
// the host's compiler. The expected numbers are the host's, as measured, not read from our code.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "utils/common/host.h"
#include "host/imgui_scripted.h"
#include "host/imgui_traps.h"

namespace brelmo::test {
namespace {

// One row pairs what the compiler computes from our declaration with an index written down by
// hand, so the two sides cannot drift together.
struct Entry {
  const char* name;
  std::size_t offset;  // in our declaration
  std::size_t index;   // the host's
};
// The member's name is used once as text and once as the field, so a row cannot be labelled with
// one entry while it measures another, and a name missing from the declaration does not compile.
#define BRELMO_ENTRY(name, index) \
  { #name, offsetof(imgui::function_table, name), index }
// The indices skip entries that are not listed. Those are still covered in part: a pointer added
// to or dropped from the declaration moves everything behind it by 8 bytes, so the listed entries
// after that place fail.
constexpr Entry ENTRIES[] = {
    BRELMO_ENTRY(GetIO, 0),
    BRELMO_ENTRY(GetStyle, 1),
    BRELMO_ENTRY(Begin, 3),
    BRELMO_ENTRY(End, 4),
    BRELMO_ENTRY(BeginChild, 5),
    BRELMO_ENTRY(EndChild, 7),
    BRELMO_ENTRY(GetWindowDrawList, 12),
    BRELMO_ENTRY(PushFont, 44),
    BRELMO_ENTRY(PopFont, 45),
    BRELMO_ENTRY(GetFontSize, 47),
    BRELMO_ENTRY(PushStyleColor2, 50),
    BRELMO_ENTRY(PopStyleColor, 51),
    BRELMO_ENTRY(PushStyleVar, 52),
    BRELMO_ENTRY(PopStyleVar, 56),
    BRELMO_ENTRY(CalcItemWidth, 62),
    BRELMO_ENTRY(GetColorU32, 66),
    BRELMO_ENTRY(GetStyleColorVec4, 69),
    BRELMO_ENTRY(GetCursorPosY, 75),
    BRELMO_ENTRY(SetCursorPosY, 78),
    BRELMO_ENTRY(Separator, 80),
    BRELMO_ENTRY(SameLine, 81),
    BRELMO_ENTRY(Indent, 85),
    BRELMO_ENTRY(Unindent, 86),
    BRELMO_ENTRY(BeginGroup, 87),
    BRELMO_ENTRY(EndGroup, 88),
    BRELMO_ENTRY(AlignTextToFramePadding, 89),
    BRELMO_ENTRY(GetTextLineHeight, 90),
    BRELMO_ENTRY(GetFrameHeight, 92),
    BRELMO_ENTRY(PushID, 94),
    BRELMO_ENTRY(PopID, 98),
    BRELMO_ENTRY(TextUnformatted, 103),
    BRELMO_ENTRY(TextV, 104),
    BRELMO_ENTRY(TextWrappedV, 107),
    BRELMO_ENTRY(LabelTextV, 108),
    BRELMO_ENTRY(BulletTextV, 109),
    BRELMO_ENTRY(Button, 111),
    BRELMO_ENTRY(InvisibleButton, 113),
    BRELMO_ENTRY(SliderFloat, 144),
    BRELMO_ENTRY(SliderInt, 149),
    BRELMO_ENTRY(InputTextWithHint, 160),
    BRELMO_ENTRY(TreeNodeEx, 181),
    BRELMO_ENTRY(TreePop, 186),
    BRELMO_ENTRY(SetItemTooltipV, 222),
    BRELMO_ENTRY(BeginDisabled, 279),
    BRELMO_ENTRY(EndDisabled, 280),
    BRELMO_ENTRY(IsItemHovered, 287),
    BRELMO_ENTRY(IsItemActive, 288),
    BRELMO_ENTRY(IsItemFocused, 289),
    BRELMO_ENTRY(GetItemRectMin, 301),
    BRELMO_ENTRY(GetItemRectMax, 302),
    BRELMO_ENTRY(CalcTextSize, 314),
    BRELMO_ENTRY(IsKeyPressed, 320),
    BRELMO_ENTRY(GetMousePos, 338),
    BRELMO_ENTRY(ImDrawList_PushClipRect, 375),
    BRELMO_ENTRY(ImDrawList_PopClipRect, 377),
    BRELMO_ENTRY(ImDrawList_AddLine, 380),
    BRELMO_ENTRY(ImDrawList_AddRect, 381),
    BRELMO_ENTRY(ImDrawList_AddRectFilled, 382),
    BRELMO_ENTRY(ImDrawList_AddText, 394),
    BRELMO_ENTRY(ImFont_IsGlyphInFont, 420),
};
#undef BRELMO_ENTRY

// The table is 3368 / 8 = 421 pointers, numbered 0 to 420. The size check catches a change behind
// the last listed entry, and the loop catches one before it.
TEST(ImGuiTableLayout, EveryCalledEntrySitsAtTheHostsIndex) {
  EXPECT_EQ(sizeof(imgui::function_table), 3368u);
  EXPECT_EQ(imgui::FUNCTION_TABLE_VERSION, 19250u);
  for (const Entry& e : ENTRIES) {
    SCOPED_TRACE(e.name);
    // Entries are 8-byte pointers, so Begin at index 3 must lie at byte 24 and CalcTextSize at
    // index 314 at byte 2512. This holds only in a 64-bit build.
    EXPECT_EQ(e.offset, 8 * e.index);
    // The simulated host's traps name the entry at that index the same way.
    EXPECT_EQ(std::string(sim::ImGuiEntryName(e.index)), e.name);
  }
  // One past the last index has no name, which keeps the list of names as long as the table.
  EXPECT_EQ(sim::ImGuiEntryName(421), nullptr);
}

// A row holds either the size of a type or the offset of a field; the label tells which, as in
// "ImVec2" and "ImVec2::y".
struct Layout {
  const char* what;
  std::size_t ours;
  std::size_t host;
};
#define BRELMO_SIZE(type, host) \
  { #type, sizeof(imgui::type), host }
// The adjacent string literals merge into one label such as "ImGuiStyle::Alpha".
#define BRELMO_FIELD(type, field, host) \
  { #type "::" #field, offsetof(imgui::type, field), host }
// A field that is missing or has the wrong width shifts those after it, so offsets spread along a
// struct narrow down where it went wrong, and the total size covers its tail. In ImGuiStyle,
// Colors starts at 308 and takes 62 x 16 = 992 bytes, which puts HoverStationaryDelay at 1300.
// BufDirty is a one-byte flag at 48, yet CursorPos is at 52, so the padding between them counts
// too.
constexpr Layout LAYOUTS[] = {
    BRELMO_SIZE(ImVec2, 8),
    BRELMO_FIELD(ImVec2, y, 4),
    BRELMO_SIZE(ImVec4, 16),
    BRELMO_FIELD(ImVec4, w, 12),
    BRELMO_SIZE(ImTextureRef, 16),
    BRELMO_SIZE(ImGuiStyle, 1328),
    BRELMO_FIELD(ImGuiStyle, FontSizeBase, 0),
    BRELMO_FIELD(ImGuiStyle, Alpha, 12),
    BRELMO_FIELD(ImGuiStyle, WindowPadding, 20),
    BRELMO_FIELD(ImGuiStyle, WindowMenuButtonPosition, 56),
    BRELMO_FIELD(ImGuiStyle, FramePadding, 76),
    BRELMO_FIELD(ImGuiStyle, FrameRounding, 84),
    BRELMO_FIELD(ImGuiStyle, FrameBorderSize, 88),
    BRELMO_FIELD(ImGuiStyle, ItemSpacing, 92),
    BRELMO_FIELD(ImGuiStyle, ItemInnerSpacing, 100),
    BRELMO_FIELD(ImGuiStyle, IndentSpacing, 124),
    BRELMO_FIELD(ImGuiStyle, GrabMinSize, 144),
    BRELMO_FIELD(ImGuiStyle, TabRounding, 160),
    BRELMO_FIELD(ImGuiStyle, TreeLinesFlags, 204),
    BRELMO_FIELD(ImGuiStyle, ColorButtonPosition, 228),
    BRELMO_FIELD(ImGuiStyle, ButtonTextAlign, 232),
    BRELMO_FIELD(ImGuiStyle, DisplaySafeAreaPadding, 276),
    BRELMO_FIELD(ImGuiStyle, DockingNodeHasCloseButton, 284),
    BRELMO_FIELD(ImGuiStyle, MouseCursorScale, 292),
    BRELMO_FIELD(ImGuiStyle, AntiAliasedLines, 296),
    BRELMO_FIELD(ImGuiStyle, CircleTessellationMaxError, 304),
    BRELMO_FIELD(ImGuiStyle, Colors, 308),
    BRELMO_FIELD(ImGuiStyle, HoverStationaryDelay, 1300),
    BRELMO_FIELD(ImGuiStyle, HoverFlagsForTooltipNav, 1316),
    BRELMO_FIELD(ImGuiStyle, _NextFrameFontSizeBase, 1324),
    BRELMO_SIZE(ImGuiInputTextCallbackData, 64),
    BRELMO_FIELD(ImGuiInputTextCallbackData, Ctx, 0),
    BRELMO_FIELD(ImGuiInputTextCallbackData, EventFlag, 8),
    BRELMO_FIELD(ImGuiInputTextCallbackData, Flags, 12),
    BRELMO_FIELD(ImGuiInputTextCallbackData, UserData, 16),
    BRELMO_FIELD(ImGuiInputTextCallbackData, EventChar, 24),
    BRELMO_FIELD(ImGuiInputTextCallbackData, EventKey, 28),
    BRELMO_FIELD(ImGuiInputTextCallbackData, Buf, 32),
    BRELMO_FIELD(ImGuiInputTextCallbackData, BufTextLen, 40),
    BRELMO_FIELD(ImGuiInputTextCallbackData, BufSize, 44),
    BRELMO_FIELD(ImGuiInputTextCallbackData, BufDirty, 48),
    BRELMO_FIELD(ImGuiInputTextCallbackData, CursorPos, 52),
    BRELMO_FIELD(ImGuiInputTextCallbackData, SelectionStart, 56),
    BRELMO_FIELD(ImGuiInputTextCallbackData, SelectionEnd, 60),
    BRELMO_SIZE(ImGuiIO, 3064),
    BRELMO_FIELD(ImGuiIO, DisplaySize, 8),
    BRELMO_FIELD(ImGuiIO, DeltaTime, 24),
    BRELMO_FIELD(ImGuiIO, Fonts, 56),
    BRELMO_FIELD(ImGuiIO, WantCaptureKeyboard, 185),
    BRELMO_FIELD(ImGuiIO, Framerate, 192),
    BRELMO_FIELD(ImGuiIO, MousePos, 232),
    BRELMO_FIELD(ImGuiIO, KeyMods, 268),
};
#undef BRELMO_SIZE
#undef BRELMO_FIELD

TEST(ImGuiTypes, SizesAndOffsetsAreTheHosts) {
  for (const Layout& l : LAYOUTS) {
    SCOPED_TRACE(l.what);
    EXPECT_EQ(l.ours, l.host);
  }
  // The offsets around Colors fix only its size in bytes; this fixes the number of elements, 992 /
  // 16 = 62, the same as ImGuiCol_COUNT in the table of numbers below.
  EXPECT_EQ(sizeof(imgui::ImGuiStyle::Colors) / sizeof(imgui::ImVec4), 62u);
}

// The constants come from several enums, so both sides are widened to long long, which lets one
// table and one loop serve them all.
struct Number {
  const char* name;
  long long ours;
  long long host;
};
#define BRELMO_NUMBER(name, host) \
  { #name, imgui::name, host }
// Colours, style variables and keys are positions in a sequence, so a value inserted in our enums
// shifts the later ones; rows spread along each sequence and its end marker reveal that. Flags are
// bits and can be checked by sum: corners top 48 and bottom 192 make 240, as do left 80 and right
// 160, and the mask 496 adds the 256 that means no rounding.
constexpr Number NUMBERS[] = {
    BRELMO_NUMBER(ImGuiCol_Text, 0),
    BRELMO_NUMBER(ImGuiCol_TextDisabled, 1),
    BRELMO_NUMBER(ImGuiCol_Border, 5),
    BRELMO_NUMBER(ImGuiCol_FrameBg, 7),
    BRELMO_NUMBER(ImGuiCol_FrameBgHovered, 8),
    BRELMO_NUMBER(ImGuiCol_FrameBgActive, 9),
    BRELMO_NUMBER(ImGuiCol_SliderGrab, 19),
    BRELMO_NUMBER(ImGuiCol_SliderGrabActive, 20),
    BRELMO_NUMBER(ImGuiCol_Button, 21),
    BRELMO_NUMBER(ImGuiCol_ButtonHovered, 22),
    BRELMO_NUMBER(ImGuiCol_ButtonActive, 23),
    BRELMO_NUMBER(ImGuiCol_Header, 24),
    BRELMO_NUMBER(ImGuiCol_HeaderHovered, 25),
    BRELMO_NUMBER(ImGuiCol_HeaderActive, 26),
    BRELMO_NUMBER(ImGuiCol_ResizeGripActive, 32),
    BRELMO_NUMBER(ImGuiCol_InputTextCursor, 33),
    BRELMO_NUMBER(ImGuiCol_Tab, 35),
    BRELMO_NUMBER(ImGuiCol_PlotLines, 43),
    BRELMO_NUMBER(ImGuiCol_TextSelectedBg, 53),
    BRELMO_NUMBER(ImGuiCol_DragDropTarget, 55),
    BRELMO_NUMBER(ImGuiCol_NavCursor, 58),
    BRELMO_NUMBER(ImGuiCol_ModalWindowDimBg, 61),
    BRELMO_NUMBER(ImGuiCol_COUNT, 62),
    BRELMO_NUMBER(ImGuiStyleVar_FrameRounding, 12),
    BRELMO_NUMBER(ImGuiStyleVar_ScrollbarRounding, 19),
    BRELMO_NUMBER(ImGuiStyleVar_GrabMinSize, 21),
    BRELMO_NUMBER(ImGuiStyleVar_TabRounding, 24),
    BRELMO_NUMBER(ImGuiStyleVar_ButtonTextAlign, 34),
    BRELMO_NUMBER(ImGuiStyleVar_COUNT, 40),
    BRELMO_NUMBER(ImGuiKey_Tab, 512),
    BRELMO_NUMBER(ImGuiKey_LeftArrow, 513),
    BRELMO_NUMBER(ImGuiKey_RightArrow, 514),
    BRELMO_NUMBER(ImGuiKey_UpArrow, 515),
    BRELMO_NUMBER(ImGuiKey_DownArrow, 516),
    BRELMO_NUMBER(ImGuiKey_Space, 524),
    BRELMO_NUMBER(ImGuiKey_Enter, 525),
    BRELMO_NUMBER(ImGuiKey_Escape, 526),
    BRELMO_NUMBER(ImGuiKey_F8, 579),
    BRELMO_NUMBER(ImGuiKey_GamepadStart, 632),
    BRELMO_NUMBER(ImGuiKey_GamepadFaceDown, 637),
    BRELMO_NUMBER(ImGuiKey_GamepadDpadLeft, 638),
    BRELMO_NUMBER(ImGuiKey_GamepadDpadRight, 639),
    BRELMO_NUMBER(ImGuiKey_GamepadDpadUp, 640),
    BRELMO_NUMBER(ImGuiKey_GamepadDpadDown, 641),
    BRELMO_NUMBER(ImGuiKey_NamedKey_END, 667),
    BRELMO_NUMBER(ImGuiInputTextFlags_CharsDecimal, 1),
    BRELMO_NUMBER(ImGuiInputTextFlags_EnterReturnsTrue, 64),
    BRELMO_NUMBER(ImGuiInputTextFlags_CallbackResize, 4194304),
    BRELMO_NUMBER(ImGuiButtonFlags_EnableNav, 8),
    BRELMO_NUMBER(ImGuiSliderFlags_Logarithmic, 32),
    BRELMO_NUMBER(ImGuiSliderFlags_NoInput, 128),
    BRELMO_NUMBER(ImGuiSliderFlags_AlwaysClamp, 1536),
    BRELMO_NUMBER(ImGuiTreeNodeFlags_Framed, 2),
    BRELMO_NUMBER(ImGuiTreeNodeFlags_DefaultOpen, 32),
    BRELMO_NUMBER(ImGuiTreeNodeFlags_SpanFullWidth, 4096),
    BRELMO_NUMBER(ImGuiHoveredFlags_AllowWhenDisabled, 1024),
    BRELMO_NUMBER(ImGuiHoveredFlags_ForTooltip, 4096),
    BRELMO_NUMBER(ImGuiWindowFlags_NoResize, 2),
    BRELMO_NUMBER(ImGuiWindowFlags_NoMove, 4),
    BRELMO_NUMBER(ImGuiWindowFlags_NoCollapse, 32),
    BRELMO_NUMBER(ImGuiWindowFlags_NoSavedSettings, 256),
    BRELMO_NUMBER(ImGuiWindowFlags_NoFocusOnAppearing, 4096),
    BRELMO_NUMBER(ImGuiConfigFlags_NavEnableKeyboard, 1),
    BRELMO_NUMBER(ImGuiConfigFlags_NavEnableGamepad, 2),
    BRELMO_NUMBER(ImGuiCond_Always, 1),
    BRELMO_NUMBER(ImGuiCond_FirstUseEver, 4),
    BRELMO_NUMBER(ImDrawFlags_Closed, 1),
    BRELMO_NUMBER(ImDrawFlags_RoundCornersNone, 256),
    BRELMO_NUMBER(ImDrawFlags_RoundCornersTop, 48),
    BRELMO_NUMBER(ImDrawFlags_RoundCornersBottom, 192),
    BRELMO_NUMBER(ImDrawFlags_RoundCornersLeft, 80),
    BRELMO_NUMBER(ImDrawFlags_RoundCornersRight, 160),
    BRELMO_NUMBER(ImDrawFlags_RoundCornersAll, 240),
    BRELMO_NUMBER(ImDrawFlags_RoundCornersMask_, 496),
};
#undef BRELMO_NUMBER

// A wrong number here would still compile and run, but the host would read it as another colour,
// key or flag, so the values are compared one by one and each failure is reported under its name.
TEST(ImGuiNumbers, KeysFlagsAndIndicesAreTheHosts) {
  for (const Number& n : NUMBERS) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(n.ours, n.host);
  }
}

// An entry the simulated host does not serve stops the program and names itself.
TEST(ImGuiTableTraps, UnservedEntryAbortsNamingIt) {
  // The child starts the test binary again and fetches the table itself, so the trap fires there
  // and this process goes on to the second check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const imgui::function_table& ui = *sim::ScriptedImGui::Get().Table();
  // The text must carry both index and name, so a trap placed in the wrong position fails as well.
  // The second check concerns index 49, right beside PushStyleColor2 at 50 in the table above:
  // code that picks the wrong overload stops at once instead of passing a packed colour unnoticed.
  EXPECT_DEATH(ui.Selectable("x", false, 0, imgui::ImVec2()), "unserved Dear ImGui entry 192 Selectable");
  // The ImU32 form of PushStyleColor is not the one the add-on means.
  EXPECT_DEATH(ui.PushStyleColor(imgui::ImGuiCol_Button, 0xFFFFFFFFu), "unserved Dear ImGui entry 49 PushStyleColor");
}

#if defined(BRELMO_MSVC_CALLEE)
// These are data symbols holding the addresses of the callees, not the functions themselves. C
// linkage keeps their names free of C++ mangling, and a build that defines BRELMO_MSVC_CALLEE has
// to link their definitions.
extern "C" void* const brelmo_msvc_CalcTextSize;
extern "C" void* const brelmo_msvc_GetItemRectMin;
extern "C" void* const brelmo_msvc_GetMouseDragDelta;

// Callees built by clang for the MSVC ABI, called through our entry types as the add-on calls.
TEST(ImGuiCallingConvention, ImVec2ResultsReachAnMsvcCallee) {
  // Every entry starts as null and only the three below are filled, so this table must not be used
  // for other calls.
  imgui::function_table ui{};
  // The address arrives untyped; casting it to the type of the entry makes the call use exactly
  // the signature our table declares, which is what the test is about.
  ui.CalcTextSize = reinterpret_cast<decltype(ui.CalcTextSize)>(brelmo_msvc_CalcTextSize);
  ui.GetItemRectMin = reinterpret_cast<decltype(ui.GetItemRectMin)>(brelmo_msvc_GetItemRectMin);
  ui.GetMouseDragDelta = reinterpret_cast<decltype(ui.GetMouseDragDelta)>(brelmo_msvc_GetMouseDragDelta);

  const char text[] = "a#label";
  // The starting values match no expected result, so a callee that wrote to some other place would
  // be noticed.
  imgui::ImVec2 out(-100.f, -100.f);
  // The Microsoft x64 convention returns a class that has constructors through an address the
  // caller passes first, and hands that address back. The entry therefore takes &out ahead of the
  // real arguments and has to return it.
  EXPECT_EQ(ui.CalcTextSize(&out, text, text + 4, true, 2.5f), &out);
  EXPECT_EQ(out.x, 10.f);  // 4 characters x 2.5
  // The second component shows that the flag arrived: with true it is the code of '#', 35, and
  // with false, as in the next call, it is -1.
  EXPECT_EQ(out.y, static_cast<float>('#'));
  EXPECT_EQ(ui.CalcTextSize(&out, text, text + 7, false, 0.5f), &out);
  // All 7 characters times 0.5; changing the end pointer, the flag and the float together shows
  // that each argument reaches its own place.
  EXPECT_EQ(out.x, 3.5f);
  EXPECT_EQ(out.y, -1.f);
  // The add-on's by-value form.
  const imgui::ImVec2 size = imgui::CalcTextSize(ui, text, text + 2, true, 3.f);
  // Two characters times 3. The helper supplies the result address itself, so its caller gets a
  // plain value.
  EXPECT_EQ(size.x, 6.f);
  EXPECT_EQ(size.y, static_cast<float>('#'));

  // With no other arguments, a result address passed wrongly has nothing to hide behind. The
  // variable still holds 3.5 and -1 from before, so the new values must come from this call.
  EXPECT_EQ(ui.GetItemRectMin(&out), &out);
  EXPECT_EQ(out.x, 12.5f);
  EXPECT_EQ(out.y, -3.f);
  const imgui::ImVec2 min = imgui::GetItemRectMin(ui);
  EXPECT_EQ(min.x, 12.5f);
  EXPECT_EQ(min.y, -3.f);

  // The callee hands its two arguments back as x and y. Registers in this convention go by
  // position, so the result address in front moves the integer to the second place and the float
  // to the third; reading 2 and 0.75 shows that both sides count alike.
  EXPECT_EQ(ui.GetMouseDragDelta(&out, 2, 0.75f), &out);
  EXPECT_EQ(out.x, 2.f);
  EXPECT_EQ(out.y, 0.75f);
}
#endif

}  // namespace
}  // namespace brelmo::test
