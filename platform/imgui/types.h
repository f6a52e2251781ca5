// SPDX-License-Identifier: MIT
#pragma once
// Dear ImGui 1.92.5-docking as the host's table 19250 hands it out: the types, fields and
// numbers the add-on touches, at the host's layout. Types only named in the table's signatures
// stay incomplete.
// - Everything lives in namespace imgui, so that the simulated host can include Dear ImGui's own
//   (older) header beside this one.
// - Numbers are 1.92.5's; an older Dear ImGui numbers many of them differently.
//
// Index of this file:
//   [SECTION] Scalar and flag types
//   [SECTION] Forward declarations
//   [SECTION] Vectors and texture references
//   [SECTION] Enumerations and flags
//   [SECTION] Style
//   [SECTION] Callbacks
#include <cstddef>
#include <cstdint>

namespace imgui {

// -------------------------------------------------------------------------------------------------
// [SECTION] Scalar and flag types
// -------------------------------------------------------------------------------------------------
using ImU32 = std::uint32_t;
using ImU64 = std::uint64_t;
using ImS64 = std::int64_t;
using ImWchar = unsigned short;
using ImGuiID = unsigned int;
using ImTextureID = ImU64;

using ImGuiCol = int;
using ImGuiCond = int;
using ImGuiDataType = int;
using ImGuiMouseButton = int;
using ImGuiMouseCursor = int;
using ImGuiStyleVar = int;
using ImGuiTableBgTarget = int;
using ImGuiKeyChord = int;

using ImDrawFlags = int;
using ImGuiButtonFlags = int;
using ImGuiChildFlags = int;
using ImGuiColorEditFlags = int;
using ImGuiComboFlags = int;
using ImGuiConfigFlags = int;
using ImGuiBackendFlags = int;
using ImGuiDockNodeFlags = int;
using ImGuiDragDropFlags = int;
using ImGuiFocusedFlags = int;
using ImGuiHoveredFlags = int;
using ImGuiInputFlags = int;
using ImGuiInputTextFlags = int;
using ImGuiItemFlags = int;
using ImGuiKeyMods = int;
using ImGuiMultiSelectFlags = int;
using ImGuiPopupFlags = int;
using ImGuiSelectableFlags = int;
using ImGuiSliderFlags = int;
using ImGuiTabBarFlags = int;
using ImGuiTabItemFlags = int;
using ImGuiTableColumnFlags = int;
using ImGuiTableFlags = int;
using ImGuiTableRowFlags = int;
using ImGuiTreeNodeFlags = int;
using ImGuiWindowFlags = int;
using ImGuiSelectionUserData = ImS64;

// The fixed int underlying type keeps each direction field in ImGuiStyle four bytes wide, which
// the offsets asserted below depend on. None is -1, so a direction used as an array index has to
// be tested for it first.
enum ImGuiDir : int { ImGuiDir_None = -1, ImGuiDir_Left = 0, ImGuiDir_Right = 1, ImGuiDir_Up = 2, ImGuiDir_Down = 3 };

// -------------------------------------------------------------------------------------------------
// [SECTION] Forward declarations
// -------------------------------------------------------------------------------------------------
struct ImDrawCmd;
// Incomplete here, so code can hold and pass an ImDrawList pointer but can't take its size, copy
// it or reach its members. The same goes for the other types in this list.
struct ImDrawList;
struct ImDrawListSharedData;
struct ImFont;
struct ImFontAtlas;
struct ImFontBaked;
struct ImGuiContext;
struct ImGuiListClipper;
struct ImGuiMultiSelectIO;
struct ImGuiPayload;
// A function matching ImGuiSizeCallback can be declared with this type, but its body can't read
// the constraint data unless a full definition is added.
struct ImGuiSizeCallbackData;
struct ImGuiStorage;
struct ImGuiTableSortSpecs;
struct ImGuiViewport;
struct ImGuiWindowClass;
struct ImTextureData;

// -------------------------------------------------------------------------------------------------
// [SECTION] Vectors and texture references
// -------------------------------------------------------------------------------------------------
struct ImVec2 {
  float x, y;
  // Zeroes both members, so a default-constructed vector has a definite value, unlike a plain
  // struct of two floats.
  constexpr ImVec2() : x(0.f), y(0.f) {}
  // Declaring constructors also affects calls: under the Windows x64 convention, a class with its
  // own constructors is returned through a hidden pointer, not in a register. Dropping them would
  // change how a table function returning ImVec2 by value has to be called, even though the size
  // stays 8.
  constexpr ImVec2(float x_, float y_) : x(x_), y(y_) {}
};
// Vectors are embedded in ImGuiStyle and ImGuiIO, so a change in size here would move every field
// that follows one there.
static_assert(sizeof(ImVec2) == 8 && offsetof(ImVec2, y) == 4);

struct ImVec4 {
  float x, y, z, w;
  constexpr ImVec4() : x(0.f), y(0.f), z(0.f), w(0.f) {}
  constexpr ImVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};
// ImGuiStyle::Colors is an array of these, so the 16 bytes are also its stride: colour n starts 16
// * n bytes into the array.
static_assert(sizeof(ImVec4) == 16 && offsetof(ImVec4, w) == 12);

// Passed by value where the table takes a texture.
struct ImTextureRef {
  // Set when the texture is managed through an ImTextureData object, which then supplies the
  // identifier; null when _TexID carries a raw identifier. Dear ImGui expects one of the two to be
  // in use, not both.
  ImTextureData* _TexData;
  // There are no constructors or default initialisers, so a local declared without braces holds
  // garbage in both members. Wrap a raw identifier as { nullptr, id }.
  ImTextureID _TexID;
};
// Pointer plus 64-bit identifier. Because the struct travels by value, its size decides how the
// argument is passed, so an added member would break the call as well as the layout.
static_assert(sizeof(ImTextureRef) == 16 && offsetof(ImTextureRef, _TexID) == 8);

// -------------------------------------------------------------------------------------------------
// [SECTION] Enumerations and flags
// -------------------------------------------------------------------------------------------------
// Colour indices (ImGuiStyle::Colors, PushStyleColor ...).
enum ImGuiCol_ : int {
  // These values are positions in the host's colour array, so they have to match its numbering
  // exactly. The asserts on ImGuiStyle notice a wrong total but not two swapped entries, which
  // would just recolour the wrong item.
  ImGuiCol_Text = 0,
  ImGuiCol_TextDisabled = 1,
  ImGuiCol_WindowBg = 2,
  ImGuiCol_ChildBg = 3,
  ImGuiCol_PopupBg = 4,
  ImGuiCol_Border = 5,
  ImGuiCol_BorderShadow = 6,
  ImGuiCol_FrameBg = 7,
  ImGuiCol_FrameBgHovered = 8,
  ImGuiCol_FrameBgActive = 9,
  ImGuiCol_TitleBg = 10,
  ImGuiCol_TitleBgActive = 11,
  ImGuiCol_TitleBgCollapsed = 12,
  ImGuiCol_MenuBarBg = 13,
  ImGuiCol_ScrollbarBg = 14,
  ImGuiCol_ScrollbarGrab = 15,
  ImGuiCol_ScrollbarGrabHovered = 16,
  ImGuiCol_ScrollbarGrabActive = 17,
  ImGuiCol_CheckMark = 18,
  ImGuiCol_SliderGrab = 19,
  ImGuiCol_SliderGrabActive = 20,
  ImGuiCol_Button = 21,
  ImGuiCol_ButtonHovered = 22,
  ImGuiCol_ButtonActive = 23,
  ImGuiCol_Header = 24,
  ImGuiCol_HeaderHovered = 25,
  ImGuiCol_HeaderActive = 26,
  ImGuiCol_Separator = 27,
  ImGuiCol_SeparatorHovered = 28,
  ImGuiCol_SeparatorActive = 29,
  ImGuiCol_ResizeGrip = 30,
  ImGuiCol_ResizeGripHovered = 31,
  ImGuiCol_ResizeGripActive = 32,
  ImGuiCol_InputTextCursor = 33,
  ImGuiCol_TabHovered = 34,
  ImGuiCol_Tab = 35,
  ImGuiCol_TabSelected = 36,
  ImGuiCol_TabSelectedOverline = 37,
  ImGuiCol_TabDimmed = 38,
  ImGuiCol_TabDimmedSelected = 39,
  ImGuiCol_TabDimmedSelectedOverline = 40,
  ImGuiCol_DockingPreview = 41,
  ImGuiCol_DockingEmptyBg = 42,
  ImGuiCol_PlotLines = 43,
  ImGuiCol_PlotLinesHovered = 44,
  ImGuiCol_PlotHistogram = 45,
  ImGuiCol_PlotHistogramHovered = 46,
  ImGuiCol_TableHeaderBg = 47,
  ImGuiCol_TableBorderStrong = 48,
  ImGuiCol_TableBorderLight = 49,
  ImGuiCol_TableRowBg = 50,
  ImGuiCol_TableRowBgAlt = 51,
  ImGuiCol_TextLink = 52,
  ImGuiCol_TextSelectedBg = 53,
  ImGuiCol_TreeLines = 54,
  ImGuiCol_DragDropTarget = 55,
  ImGuiCol_DragDropTargetBg = 56,
  ImGuiCol_UnsavedMarker = 57,
  ImGuiCol_NavCursor = 58,  // keyboard focus highlight
  ImGuiCol_NavWindowingHighlight = 59,
  ImGuiCol_NavWindowingDimBg = 60,
  ImGuiCol_ModalWindowDimBg = 61,
  // Not a colour but the array length, one past the last valid index. It sizes ImGuiStyle::Colors:
  // 62 * 16 = 992 bytes, from offset 308 to 1300. Changing it moves everything behind the array
  // and trips the asserts.
  ImGuiCol_COUNT = 62,
};

// Style variables (PushStyleVar).
enum ImGuiStyleVar_ : int {
  // Each variable is either a float or an ImVec2, as its field in ImGuiStyle shows, and the push
  // has to use the matching form: Alpha takes a float, WindowPadding an ImVec2.
  ImGuiStyleVar_Alpha = 0,
  ImGuiStyleVar_DisabledAlpha = 1,
  ImGuiStyleVar_WindowPadding = 2,
  ImGuiStyleVar_WindowRounding = 3,
  ImGuiStyleVar_WindowBorderSize = 4,
  ImGuiStyleVar_WindowMinSize = 5,
  ImGuiStyleVar_WindowTitleAlign = 6,
  ImGuiStyleVar_ChildRounding = 7,
  ImGuiStyleVar_ChildBorderSize = 8,
  ImGuiStyleVar_PopupRounding = 9,
  ImGuiStyleVar_PopupBorderSize = 10,
  ImGuiStyleVar_FramePadding = 11,
  ImGuiStyleVar_FrameRounding = 12,
  ImGuiStyleVar_FrameBorderSize = 13,
  ImGuiStyleVar_ItemSpacing = 14,
  ImGuiStyleVar_ItemInnerSpacing = 15,
  ImGuiStyleVar_IndentSpacing = 16,
  // The numbering doesn't follow field order: CellPadding comes after IndentSpacing here but
  // before it in ImGuiStyle. An index can't be turned into a field offset by counting.
  ImGuiStyleVar_CellPadding = 17,
  ImGuiStyleVar_ScrollbarSize = 18,
  ImGuiStyleVar_ScrollbarRounding = 19,
  ImGuiStyleVar_ScrollbarPadding = 20,
  ImGuiStyleVar_GrabMinSize = 21,
  ImGuiStyleVar_GrabRounding = 22,
  ImGuiStyleVar_ImageBorderSize = 23,
  ImGuiStyleVar_TabRounding = 24,
  ImGuiStyleVar_TabBorderSize = 25,
  ImGuiStyleVar_TabMinWidthBase = 26,
  ImGuiStyleVar_TabMinWidthShrink = 27,
  ImGuiStyleVar_TabBarBorderSize = 28,
  ImGuiStyleVar_TabBarOverlineSize = 29,
  ImGuiStyleVar_TableAngledHeadersAngle = 30,
  ImGuiStyleVar_TableAngledHeadersTextAlign = 31,
  ImGuiStyleVar_TreeLinesSize = 32,
  ImGuiStyleVar_TreeLinesRounding = 33,
  ImGuiStyleVar_ButtonTextAlign = 34,
  ImGuiStyleVar_SelectableTextAlign = 35,
  ImGuiStyleVar_SeparatorTextBorderSize = 36,
  ImGuiStyleVar_SeparatorTextAlign = 37,
  ImGuiStyleVar_SeparatorTextPadding = 38,
  ImGuiStyleVar_DockingSeparatorSize = 39,
  ImGuiStyleVar_COUNT = 40,
};

// Keys: named keys count from 512; gamepad keys exist as keys.
enum ImGuiKey : int {
  ImGuiKey_None = 0,
  // Shares 512 with Tab, so a switch can't have a case for both. Subtracting it turns a key into a
  // zero-based index: F8 gives 579 - 512 = 67.
  ImGuiKey_NamedKey_BEGIN = 512,
  ImGuiKey_Tab = 512,
  ImGuiKey_LeftArrow = 513,
  ImGuiKey_RightArrow = 514,
  ImGuiKey_UpArrow = 515,
  ImGuiKey_DownArrow = 516,
  // The values jump where keys are left out, so each one is written explicitly. A key added
  // without a number would take the previous value plus one and could stand for a different key in
  // the host.
  ImGuiKey_Space = 524,
  ImGuiKey_Enter = 525,
  ImGuiKey_Escape = 526,
  ImGuiKey_F8 = 579,
  ImGuiKey_GamepadStart = 632,
  ImGuiKey_GamepadFaceDown = 637,
  ImGuiKey_GamepadDpadLeft = 638,
  ImGuiKey_GamepadDpadRight = 639,
  ImGuiKey_GamepadDpadUp = 640,
  ImGuiKey_GamepadDpadDown = 641,
  // Exclusive end of the range: 667 - 512 = 155 named keys, and the last valid value is 666.
  ImGuiKey_NamedKey_END = 667,
};

enum ImDrawFlags_ : int {
  // Zero doesn't mean square corners. With no corner bit set, Dear ImGui's rectangle calls round
  // all four when the rounding radius is above zero.
  ImDrawFlags_None = 0,
  ImDrawFlags_Closed = 1 << 0,
  ImDrawFlags_RoundCornersTopLeft = 1 << 4,
  ImDrawFlags_RoundCornersTopRight = 1 << 5,
  ImDrawFlags_RoundCornersBottomLeft = 1 << 6,
  ImDrawFlags_RoundCornersBottomRight = 1 << 7,
  // A bit of its own, because zero already selects the default. Pass it to get square corners
  // despite a non-zero radius.
  ImDrawFlags_RoundCornersNone = 1 << 8,
  // The side masks are unions of corner bits: top is 0x10 | 0x20 = 0x30, bottom is 0x40 | 0x80 =
  // 0xC0, and together they make 0xF0 for all corners.
  ImDrawFlags_RoundCornersTop = ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersTopRight,
  ImDrawFlags_RoundCornersBottom = ImDrawFlags_RoundCornersBottomLeft | ImDrawFlags_RoundCornersBottomRight,
  ImDrawFlags_RoundCornersLeft = ImDrawFlags_RoundCornersBottomLeft | ImDrawFlags_RoundCornersTopLeft,
  ImDrawFlags_RoundCornersRight = ImDrawFlags_RoundCornersBottomRight | ImDrawFlags_RoundCornersTopRight,
  ImDrawFlags_RoundCornersAll = ImDrawFlags_RoundCornersTop | ImDrawFlags_RoundCornersBottom,
  ImDrawFlags_RoundCornersDefault_ = ImDrawFlags_RoundCornersAll,
  // Covers the four corners and the explicit none bit, 0xF0 | 0x100 = 0x1F0. If flags & mask is
  // zero, the caller made no corner choice and the default applies.
  ImDrawFlags_RoundCornersMask_ = ImDrawFlags_RoundCornersAll | ImDrawFlags_RoundCornersNone,
};

enum ImGuiInputTextFlags_ : int {
  ImGuiInputTextFlags_None = 0,
  ImGuiInputTextFlags_CharsDecimal = 1 << 0,
  // Makes the widget return true when Enter is pressed instead of on each edit, so the caller sees
  // one commit rather than every keystroke.
  ImGuiInputTextFlags_EnterReturnsTrue = 1 << 6,
  // Needs a callback passed along with it. That callback receives ImGuiInputTextCallbackData with
  // EventFlag equal to this bit.
  ImGuiInputTextFlags_CallbackResize = 1 << 22,  // the callback grows the buffer
};

enum ImGuiButtonFlags_ : int {
  ImGuiButtonFlags_None = 0,
  ImGuiButtonFlags_EnableNav = 1 << 3,  // an invisible button takes keyboard and gamepad focus
};

enum ImGuiSliderFlags_ : int {
  ImGuiSliderFlags_None = 0,
  ImGuiSliderFlags_Logarithmic = 1 << 5,
  ImGuiSliderFlags_NoInput = 1 << 7,
  // Two bits in one name, 0x200 | 0x400 = 0x600. A test for the whole option has to compare (flags
  // & AlwaysClamp) with AlwaysClamp, since a non-zero result also occurs when just one bit is set.
  // Without clamping, a value typed into a slider can fall outside its range.
  ImGuiSliderFlags_AlwaysClamp = (1 << 9) | (1 << 10),
};

enum ImGuiTreeNodeFlags_ : int {
  ImGuiTreeNodeFlags_None = 0,
  ImGuiTreeNodeFlags_Framed = 1 << 1,
  // Sets the initial state only; once the user has toggled the node, its stored state wins.
  ImGuiTreeNodeFlags_DefaultOpen = 1 << 5,
  ImGuiTreeNodeFlags_SpanFullWidth = 1 << 12,
};

enum ImGuiHoveredFlags_ : int {
  ImGuiHoveredFlags_None = 0,
  ImGuiHoveredFlags_AllowWhenDisabled = 1 << 10,
  // Stands for a set of flags taken from the style: HoverFlagsForTooltipMouse or
  // HoverFlagsForTooltipNav, depending on the input in use. Tooltip delays therefore follow the
  // host's style.
  ImGuiHoveredFlags_ForTooltip = 1 << 12,
};

enum ImGuiWindowFlags_ : int {
  ImGuiWindowFlags_None = 0,
  ImGuiWindowFlags_NoResize = 1 << 1,
  ImGuiWindowFlags_NoMove = 1 << 2,
  ImGuiWindowFlags_NoCollapse = 1 << 5,
  // Keeps the window's position and size out of the settings file, so they're neither restored nor
  // written.
  ImGuiWindowFlags_NoSavedSettings = 1 << 8,
  ImGuiWindowFlags_NoFocusOnAppearing = 1 << 12,
};

enum ImGuiChildFlags_ : int {
  ImGuiChildFlags_None = 0,
};

enum ImGuiConfigFlags_ : int {
  ImGuiConfigFlags_None = 0,
  // These bits go into ImGuiIO::ConfigFlags, which belongs to the host's context. Combine them
  // with |= so that bits already set there survive.
  ImGuiConfigFlags_NavEnableKeyboard = 1 << 0,
  ImGuiConfigFlags_NavEnableGamepad = 1 << 1,
};

enum ImGuiCond_ : int {
  // Conditions are alternatives, not flags to combine, although the values are powers of two. None
  // acts like Always.
  ImGuiCond_None = 0,
  ImGuiCond_Always = 1 << 0,
  // Applies the value only if the window has no saved settings, so a position the user chose
  // earlier is kept.
  ImGuiCond_FirstUseEver = 1 << 2,
};

// -------------------------------------------------------------------------------------------------
// [SECTION] Style
// -------------------------------------------------------------------------------------------------
struct ImGuiStyle {
  // The three font fields multiply into the size used for text: a base of 20 with main scale 1.5
  // and DPI scale 1 gives 30.
  float FontSizeBase;
  float FontScaleMain;
  float FontScaleDpi;
  float Alpha;
  // Multiplied with Alpha inside a disabled block: 0.8 and 0.6 give an opacity of 0.48.
  float DisabledAlpha;
  ImVec2 WindowPadding;
  float WindowRounding;
  float WindowBorderSize;
  float WindowBorderHoverPadding;
  ImVec2 WindowMinSize;
  ImVec2 WindowTitleAlign;
  ImGuiDir WindowMenuButtonPosition;
  float ChildRounding;
  float ChildBorderSize;
  float PopupRounding;
  float PopupBorderSize;
  ImVec2 FramePadding;
  float FrameRounding;
  float FrameBorderSize;
  ImVec2 ItemSpacing;
  ImVec2 ItemInnerSpacing;
  ImVec2 CellPadding;
  ImVec2 TouchExtraPadding;
  float IndentSpacing;
  float ColumnsMinSpacing;
  float ScrollbarSize;
  float ScrollbarRounding;
  float ScrollbarPadding;
  float GrabMinSize;
  float GrabRounding;
  float LogSliderDeadzone;
  float ImageBorderSize;
  float TabRounding;
  float TabBorderSize;
  float TabMinWidthBase;
  float TabMinWidthShrink;
  float TabCloseButtonMinWidthSelected;
  float TabCloseButtonMinWidthUnselected;
  float TabBarBorderSize;
  float TabBarOverlineSize;
  // In radians, like the other angles in Dear ImGui, not degrees.
  float TableAngledHeadersAngle;
  ImVec2 TableAngledHeadersTextAlign;
  ImGuiTreeNodeFlags TreeLinesFlags;
  float TreeLinesSize;
  float TreeLinesRounding;
  float DragDropTargetRounding;
  float DragDropTargetBorderSize;
  float DragDropTargetPadding;
  ImGuiDir ColorButtonPosition;
  ImVec2 ButtonTextAlign;
  ImVec2 SelectableTextAlign;
  float SeparatorTextBorderSize;
  ImVec2 SeparatorTextAlign;
  ImVec2 SeparatorTextPadding;
  ImVec2 DisplayWindowPadding;
  ImVec2 DisplaySafeAreaPadding;
  // A lone bool at 284; three padding bytes follow so that the next float lands on 288.
  bool DockingNodeHasCloseButton;
  float DockingSeparatorSize;
  float MouseCursorScale;
  // Three bools fill 296 to 298 and one padding byte follows, putting CurveTessellationTol at 300.
  // A fourth bool would fit in that gap without moving anything, so the asserts wouldn't notice
  // it.
  bool AntiAliasedLines;
  bool AntiAliasedLinesUseTex;
  bool AntiAliasedFill;
  float CurveTessellationTol;
  float CircleTessellationMaxError;
  // Indexed by ImGuiCol_ values; ImGuiCol_COUNT itself is out of bounds.
  ImVec4 Colors[ImGuiCol_COUNT];
  float HoverStationaryDelay;
  float HoverDelayShort;
  float HoverDelayNormal;
  ImGuiHoveredFlags HoverFlagsForTooltipMouse;
  ImGuiHoveredFlags HoverFlagsForTooltipNav;
  float _MainScale;
  // Working state of the library for font size changes that take effect on the next frame, not a
  // setting to style with.
  float _NextFrameFontSizeBase;
};
// The offset checks that follow are spread through the struct, so a field added, dropped or
// resized fails near where it happened. They can't see two neighbours of equal type being
// exchanged.
static_assert(sizeof(ImGuiStyle) == 1328);
static_assert(offsetof(ImGuiStyle, Alpha) == 12 && offsetof(ImGuiStyle, WindowPadding) == 20);
static_assert(offsetof(ImGuiStyle, FramePadding) == 76 && offsetof(ImGuiStyle, FrameRounding) == 84);
static_assert(offsetof(ImGuiStyle, FrameBorderSize) == 88 && offsetof(ImGuiStyle, ItemSpacing) == 92);
static_assert(offsetof(ImGuiStyle, ItemInnerSpacing) == 100 && offsetof(ImGuiStyle, IndentSpacing) == 124);
static_assert(offsetof(ImGuiStyle, ColorButtonPosition) == 228 && offsetof(ImGuiStyle, ButtonTextAlign) == 232);
static_assert(offsetof(ImGuiStyle, DockingNodeHasCloseButton) == 284 && offsetof(ImGuiStyle, MouseCursorScale) == 292);
static_assert(offsetof(ImGuiStyle, AntiAliasedFill) == 298 && offsetof(ImGuiStyle, CurveTessellationTol) == 300);
static_assert(offsetof(ImGuiStyle, Colors) == 308 && offsetof(ImGuiStyle, HoverStationaryDelay) == 1300);
static_assert(offsetof(ImGuiStyle, _NextFrameFontSizeBase) == 1324);

// -------------------------------------------------------------------------------------------------
// [SECTION] Callbacks
// -------------------------------------------------------------------------------------------------
// What an input-text callback receives (the add-on's resize callback).
struct ImGuiInputTextCallbackData {
  ImGuiContext* Ctx;
  ImGuiInputTextFlags EventFlag;  // the one callback flag this call is for
  ImGuiInputTextFlags Flags;
  void* UserData;
  // Two bytes wide, followed by two of padding before EventKey at 28.
  ImWchar EventChar;
  ImGuiKey EventKey;
  char* Buf;  // a resize callback may point it at a new buffer of BufSize bytes
  // Length in bytes without the terminating zero, so UTF-8 text can count more than its visible
  // characters.
  int BufTextLen;
  // Capacity in bytes including the terminating zero. On a resize it is the size being asked for:
  // text of 5 bytes needs at least 6.
  int BufSize;
  // To be set by a callback that edits the text in place, so that the widget picks up the change.
  bool BufDirty;
  // The cursor and both selection ends are byte offsets into Buf, not character counts.
  int CursorPos;
  int SelectionStart;
  int SelectionEnd;
};
// This total and the offsets below hold only with 8-byte pointers, so a 32-bit build stops here at
// compile time rather than misreading the host's data.
static_assert(sizeof(ImGuiInputTextCallbackData) == 64);
static_assert(offsetof(ImGuiInputTextCallbackData, EventFlag) == 8 &&
              offsetof(ImGuiInputTextCallbackData, UserData) == 16);
static_assert(offsetof(ImGuiInputTextCallbackData, EventKey) == 28 && offsetof(ImGuiInputTextCallbackData, Buf) == 32);
static_assert(offsetof(ImGuiInputTextCallbackData, BufTextLen) == 40 &&
              offsetof(ImGuiInputTextCallbackData, BufSize) == 44);
static_assert(offsetof(ImGuiInputTextCallbackData, BufDirty) == 48 &&
              offsetof(ImGuiInputTextCallbackData, SelectionEnd) == 60);

using ImGuiInputTextCallback = int (*)(ImGuiInputTextCallbackData* data);
using ImGuiSizeCallback = void (*)(ImGuiSizeCallbackData* data);
using ImGuiMemAllocFunc = void* (*)(std::size_t size, void* user_data);
using ImGuiMemFreeFunc = void (*)(void* ptr, void* user_data);
using ImDrawCallback = void (*)(const ImDrawList* parent_list, const ImDrawCmd* cmd);

// The fields an overlay commonly reads; the rest of the host's object is kept opaque.
struct ImGuiIO {
  // Use this struct through a pointer or reference to the host's object. A locally created one
  // would have the right size but no working contents behind the opaque bytes.
  ImGuiConfigFlags ConfigFlags;
  ImGuiBackendFlags BackendFlags;
  ImVec2 DisplaySize;
  ImVec2 DisplayFramebufferScale;
  float DeltaTime;
  // Fills 28 to 56, where Fonts begins. To expose a field from an opaque run, split the run around
  // it and keep the total, counting any alignment padding the new field brings.
  unsigned char _unread0[28];
  ImFontAtlas* Fonts;
  // May be null, in which case Dear ImGui falls back to the first font in the atlas.
  ImFont* FontDefault;
  unsigned char _unread1[112];
  // True when Dear ImGui wants the mouse for itself; the application underneath should then ignore
  // mouse input. The next field says the same for the keyboard.
  bool WantCaptureMouse;
  bool WantCaptureKeyboard;
  bool WantTextInput;
  // Two bytes at 187 and 188, which put NavActive at 189. The compiler adds one more at 191 to
  // align Framerate to 192.
  unsigned char _unread2[2];
  bool NavActive;
  bool NavVisible;
  float Framerate;
  unsigned char _unread3[36];
  // Holds a huge negative value on both axes when no mouse position is available, so check it
  // before using it as a coordinate.
  ImVec2 MousePos;
  // Indexed by mouse button: 0 left, 1 right, 2 middle. Five bytes end at 245, and three of
  // padding bring MouseWheel to 248.
  bool MouseDown[5];
  float MouseWheel;
  unsigned char _unread4[12];
  bool KeyCtrl;
  bool KeyShift;
  bool KeyAlt;
  bool KeySuper;
  ImGuiKeyMods KeyMods;
  // Runs from 272 to the end: 272 + 2792 = 3064, the size asserted below.
  unsigned char _unread5[2792];
};
// Checks the sum of named fields, opaque runs and compiler padding. The offsets below it matter
// just as much, since two wrong run lengths could cancel out and leave the total intact.
static_assert(sizeof(ImGuiIO) == 3064);
static_assert(offsetof(ImGuiIO, DisplaySize) == 8 && offsetof(ImGuiIO, DeltaTime) == 24);
static_assert(offsetof(ImGuiIO, Fonts) == 56 && offsetof(ImGuiIO, FontDefault) == 64);
static_assert(offsetof(ImGuiIO, WantCaptureMouse) == 184 && offsetof(ImGuiIO, NavActive) == 189);
static_assert(offsetof(ImGuiIO, Framerate) == 192 && offsetof(ImGuiIO, MousePos) == 232);
static_assert(offsetof(ImGuiIO, MouseDown) == 240 && offsetof(ImGuiIO, MouseWheel) == 248);
static_assert(offsetof(ImGuiIO, KeyCtrl) == 264 && offsetof(ImGuiIO, KeyMods) == 268);

}  // namespace imgui
