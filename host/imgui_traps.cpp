// SPDX-License-Identifier: MIT
#include "host/imgui_traps.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace brelmo::sim {

namespace {

// The names of the 19250 table's entries, in its order.
// Packed, as the table it names.
// clang-format off
constexpr const char* ENTRY_NAMES[] = {
    "GetIO", "GetStyle", "GetVersion", "Begin", "End", "BeginChild", "BeginChild2", "EndChild", "IsWindowAppearing",
    "IsWindowCollapsed", "IsWindowFocused", "IsWindowHovered", "GetWindowDrawList", "GetWindowDpiScale",
    "GetWindowPos", "GetWindowSize", "GetWindowWidth", "GetWindowHeight", "SetNextWindowPos", "SetNextWindowSize",
    "SetNextWindowSizeConstraints", "SetNextWindowContentSize", "SetNextWindowCollapsed", "SetNextWindowFocus",
    "SetNextWindowScroll", "SetNextWindowBgAlpha", "SetWindowPos", "SetWindowSize", "SetWindowCollapsed",
    "SetWindowFocus", "SetWindowPos2", "SetWindowSize2", "SetWindowCollapsed2", "SetWindowFocus2", "GetScrollX",
    "GetScrollY", "SetScrollX", "SetScrollY", "GetScrollMaxX", "GetScrollMaxY", "SetScrollHereX", "SetScrollHereY",
    "SetScrollFromPosX", "SetScrollFromPosY", "PushFont", "PopFont", "GetFont", "GetFontSize", "GetFontBaked",
    "PushStyleColor", "PushStyleColor2", "PopStyleColor", "PushStyleVar", "PushStyleVar2", "PushStyleVarX",
    "PushStyleVarY", "PopStyleVar", "PushItemFlag", "PopItemFlag", "PushItemWidth", "PopItemWidth",
    "SetNextItemWidth", "CalcItemWidth", "PushTextWrapPos", "PopTextWrapPos", "GetFontTexUvWhitePixel", "GetColorU32",
    "GetColorU322", "GetColorU323", "GetStyleColorVec4", "GetCursorScreenPos", "SetCursorScreenPos",
    "GetContentRegionAvail", "GetCursorPos", "GetCursorPosX", "GetCursorPosY", "SetCursorPos", "SetCursorPosX",
    "SetCursorPosY", "GetCursorStartPos", "Separator", "SameLine", "NewLine", "Spacing", "Dummy", "Indent",
    "Unindent", "BeginGroup", "EndGroup", "AlignTextToFramePadding", "GetTextLineHeight",
    "GetTextLineHeightWithSpacing", "GetFrameHeight", "GetFrameHeightWithSpacing", "PushID", "PushID2", "PushID3",
    "PushID4", "PopID", "GetID", "GetID2", "GetID3", "GetID4", "TextUnformatted", "TextV", "TextColoredV",
    "TextDisabledV", "TextWrappedV", "LabelTextV", "BulletTextV", "SeparatorText", "Button", "SmallButton",
    "InvisibleButton", "ArrowButton", "Checkbox", "CheckboxFlags", "CheckboxFlags2", "RadioButton", "RadioButton2",
    "ProgressBar", "Bullet", "TextLink", "TextLinkOpenURL", "Image", "ImageWithBg", "ImageButton", "BeginCombo",
    "EndCombo", "Combo", "Combo2", "Combo3", "DragFloat", "DragFloat2", "DragFloat3", "DragFloat4", "DragFloatRange2",
    "DragInt", "DragInt2", "DragInt3", "DragInt4", "DragIntRange2", "DragScalar", "DragScalarN", "SliderFloat",
    "SliderFloat2", "SliderFloat3", "SliderFloat4", "SliderAngle", "SliderInt", "SliderInt2", "SliderInt3",
    "SliderInt4", "SliderScalar", "SliderScalarN", "VSliderFloat", "VSliderInt", "VSliderScalar", "InputText",
    "InputTextMultiline", "InputTextWithHint", "InputFloat", "InputFloat2", "InputFloat3", "InputFloat4", "InputInt",
    "InputInt2", "InputInt3", "InputInt4", "InputDouble", "InputScalar", "InputScalarN", "ColorEdit3", "ColorEdit4",
    "ColorPicker3", "ColorPicker4", "ColorButton", "SetColorEditOptions", "TreeNode", "TreeNodeV", "TreeNodeV2",
    "TreeNodeEx", "TreeNodeExV", "TreeNodeExV2", "TreePush", "TreePush2", "TreePop", "GetTreeNodeToLabelSpacing",
    "CollapsingHeader", "CollapsingHeader2", "SetNextItemOpen", "SetNextItemStorageID", "Selectable", "Selectable2",
    "BeginMultiSelect", "EndMultiSelect", "SetNextItemSelectionUserData", "IsItemToggledSelection", "BeginListBox",
    "EndListBox", "ListBox", "ListBox2", "PlotLines", "PlotLines2", "PlotHistogram", "PlotHistogram2", "Value",
    "Value2", "Value3", "Value4", "BeginMenuBar", "EndMenuBar", "BeginMainMenuBar", "EndMainMenuBar", "BeginMenu",
    "EndMenu", "MenuItem", "MenuItem2", "BeginTooltip", "EndTooltip", "SetTooltipV", "BeginItemTooltip",
    "SetItemTooltipV", "BeginPopup", "BeginPopupModal", "EndPopup", "OpenPopup", "OpenPopup2", "OpenPopupOnItemClick",
    "CloseCurrentPopup", "BeginPopupContextItem", "BeginPopupContextWindow", "BeginPopupContextVoid", "IsPopupOpen",
    "BeginTable", "EndTable", "TableNextRow", "TableNextColumn", "TableSetColumnIndex", "TableSetupColumn",
    "TableSetupScrollFreeze", "TableHeader", "TableHeadersRow", "TableAngledHeadersRow", "TableGetSortSpecs",
    "TableGetColumnCount", "TableGetColumnIndex", "TableGetRowIndex", "TableGetColumnName", "TableGetColumnFlags",
    "TableSetColumnEnabled", "TableGetHoveredColumn", "TableSetBgColor", "Columns", "NextColumn", "GetColumnIndex",
    "GetColumnWidth", "SetColumnWidth", "GetColumnOffset", "SetColumnOffset", "GetColumnsCount", "BeginTabBar",
    "EndTabBar", "BeginTabItem", "EndTabItem", "TabItemButton", "SetTabItemClosed", "DockSpace",
    "SetNextWindowDockID", "SetNextWindowClass", "GetWindowDockID", "IsWindowDocked", "BeginDragDropSource",
    "SetDragDropPayload", "EndDragDropSource", "BeginDragDropTarget", "AcceptDragDropPayload", "EndDragDropTarget",
    "GetDragDropPayload", "BeginDisabled", "EndDisabled", "PushClipRect", "PopClipRect", "SetItemDefaultFocus",
    "SetKeyboardFocusHere", "SetNavCursorVisible", "SetNextItemAllowOverlap", "IsItemHovered", "IsItemActive",
    "IsItemFocused", "IsItemClicked", "IsItemVisible", "IsItemEdited", "IsItemActivated", "IsItemDeactivated",
    "IsItemDeactivatedAfterEdit", "IsItemToggledOpen", "IsAnyItemHovered", "IsAnyItemActive", "IsAnyItemFocused",
    "GetItemID", "GetItemRectMin", "GetItemRectMax", "GetItemRectSize", "GetBackgroundDrawList",
    "GetForegroundDrawList", "IsRectVisible", "IsRectVisible2", "GetTime", "GetFrameCount", "GetDrawListSharedData",
    "GetStyleColorName", "SetStateStorage", "GetStateStorage", "CalcTextSize", "ColorConvertU32ToFloat4",
    "ColorConvertFloat4ToU32", "ColorConvertRGBtoHSV", "ColorConvertHSVtoRGB", "IsKeyDown", "IsKeyPressed",
    "IsKeyReleased", "IsKeyChordPressed", "GetKeyPressedAmount", "GetKeyName", "SetNextFrameWantCaptureKeyboard",
    "Shortcut", "SetNextItemShortcut", "SetItemKeyOwner", "IsMouseDown", "IsMouseClicked", "IsMouseReleased",
    "IsMouseDoubleClicked", "IsMouseReleasedWithDelay", "GetMouseClickedCount", "IsMouseHoveringRect",
    "IsMousePosValid", "IsAnyMouseDown", "GetMousePos", "GetMousePosOnOpeningCurrentPopup", "IsMouseDragging",
    "GetMouseDragDelta", "ResetMouseDragDelta", "GetMouseCursor", "SetMouseCursor", "SetNextFrameWantCaptureMouse",
    "GetClipboardText", "SetClipboardText", "SetAllocatorFunctions", "GetAllocatorFunctions", "MemAlloc", "MemFree",
    "ImGuiStorage_GetInt", "ImGuiStorage_SetInt", "ImGuiStorage_GetBool", "ImGuiStorage_SetBool",
    "ImGuiStorage_GetFloat", "ImGuiStorage_SetFloat", "ImGuiStorage_GetVoidPtr", "ImGuiStorage_SetVoidPtr",
    "ImGuiStorage_GetIntRef", "ImGuiStorage_GetBoolRef", "ImGuiStorage_GetFloatRef", "ImGuiStorage_GetVoidPtrRef",
    "ImGuiStorage_BuildSortByKey", "ImGuiStorage_SetAllInt", "ConstructImGuiListClipper", "DestructImGuiListClipper",
    "ImGuiListClipper_Begin", "ImGuiListClipper_End", "ImGuiListClipper_Step", "ImGuiListClipper_IncludeItemsByIndex",
    "ImGuiListClipper_SeekCursorForItem", "ConstructImDrawList", "DestructImDrawList", "ImDrawList_PushClipRect",
    "ImDrawList_PushClipRectFullScreen", "ImDrawList_PopClipRect", "ImDrawList_PushTexture", "ImDrawList_PopTexture",
    "ImDrawList_AddLine", "ImDrawList_AddRect", "ImDrawList_AddRectFilled", "ImDrawList_AddRectFilledMultiColor",
    "ImDrawList_AddQuad", "ImDrawList_AddQuadFilled", "ImDrawList_AddTriangle", "ImDrawList_AddTriangleFilled",
    "ImDrawList_AddCircle", "ImDrawList_AddCircleFilled", "ImDrawList_AddNgon", "ImDrawList_AddNgonFilled",
    "ImDrawList_AddEllipse", "ImDrawList_AddEllipseFilled", "ImDrawList_AddText", "ImDrawList_AddText2",
    "ImDrawList_AddBezierCubic", "ImDrawList_AddBezierQuadratic", "ImDrawList_AddPolyline",
    "ImDrawList_AddConvexPolyFilled", "ImDrawList_AddConcavePolyFilled", "ImDrawList_AddImage",
    "ImDrawList_AddImageQuad", "ImDrawList_AddImageRounded", "ImDrawList_PathArcTo", "ImDrawList_PathArcToFast",
    "ImDrawList_PathEllipticalArcTo", "ImDrawList_PathBezierCubicCurveTo", "ImDrawList_PathBezierQuadraticCurveTo",
    "ImDrawList_PathRect", "ImDrawList_AddCallback", "ImDrawList_AddDrawCmd", "ImDrawList_CloneOutput",
    "ImDrawList_PrimReserve", "ImDrawList_PrimUnreserve", "ImDrawList_PrimRect", "ImDrawList_PrimRectUV",
    "ImDrawList_PrimQuadUV", "ConstructImFont", "DestructImFont", "ImFont_IsGlyphInFont",
};
// clang-format on
static_assert(std::size(ENTRY_NAMES) == imgui::FUNCTION_TABLE_ENTRIES);

// Each index gets its own instantiation, because a call through a table slot carries nothing that
// says which slot was used. The index therefore has to be part of the function itself, fixed at
// compile time. Trap<3>, for example, is a separate function from Trap<4> and reports "Begin", the
// fourth name in the list.
template <std::size_t I>
void Trap() {
  std::fprintf(stderr, "unserved Dear ImGui entry %u %s\n", static_cast<unsigned>(I), ENTRY_NAMES[I]);
  // std::abort does not promise to flush open streams, so the message is pushed out first. Without
  // this it could be lost whenever stderr has been given a buffer, and the process would end with
  // no hint of which entry was called.
  std::fflush(stderr);
  // The trap must not return. Its caller expects the result of the real entry, such as a pointer
  // or a bool, and this function produces none, so ending the process here keeps the caller from
  // going on with a meaningless value.
  std::abort();
}

using Slot = void (*)();

template <std::size_t... I>
constexpr std::array<Slot, sizeof...(I)> MakeTraps(std::index_sequence<I...>) {
  // The pack expands in order, so element i is the address of Trap<i>. FillWithTraps relies on
  // this when it copies by position, because otherwise a trap would report the index and name of
  // another entry.
  return {&Trap<I>...};
}

// This line is what instantiates the traps, one for each index from 0 to FUNCTION_TABLE_ENTRIES -
// 1. The array is a compile-time constant, so it needs no start-up code and is ready even if a
// table is filled while other static objects are still being constructed. When the table's entry
// count changes, the array follows by itself, but the name list has to be extended by hand.
constexpr auto TRAPS = MakeTraps(std::make_index_sequence<imgui::FUNCTION_TABLE_ENTRIES>());

}  // namespace

// The index is the entry's position in the table, counted from 0, the same number that a trap
// prints. The result points to a string literal, so it stays valid for the whole run and the
// caller must not free it.
const char* ImGuiEntryName(std::size_t index) {
  // One comparison guards the name array as well, since both have the same length. The first index
  // to give null is FUNCTION_TABLE_ENTRIES itself, and a negative number passed by mistake turns
  // into a huge unsigned value and also gives null.
  return index < imgui::FUNCTION_TABLE_ENTRIES ? ENTRY_NAMES[index] : nullptr;
}

// This overwrites the whole table, whatever it held before, so it has to run before any served
// entry is set. Called afterwards, it would turn those entries back into traps. The table receives
// plain function addresses and nothing here keeps a reference to it.
void FillWithTraps(imgui::function_table& table) {
  // Every entry is a function pointer of the same size: the table is an array of them.
  auto* slots = reinterpret_cast<Slot*>(&table);
  // The copy goes by position, so it depends on the table holding exactly FUNCTION_TABLE_ENTRIES
  // pointers with no other member before or between them. Slot 3 receives Trap<3>, and the report
  // is right only if the fourth member really is Begin. Two swapped names would still satisfy the
  // static_assert, which compares only the counts, so keep the name list in the member order of
  // the table.
  for (std::size_t i = 0; i < TRAPS.size(); ++i) slots[i] = TRAPS[i];
}

}  // namespace brelmo::sim
