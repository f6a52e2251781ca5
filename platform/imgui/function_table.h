// SPDX-License-Identifier: MIT
#pragma once
// The host's Dear ImGui function table, version 19250: every Dear ImGui 1.92.5 function the host
// exports, one pointer each, in the host's order (entry i at byte offset 8 * i). The add-on calls
// Dear ImGui only through it and never links Dear ImGui.
// - Overloads carry a number suffix (PushStyleColor takes an ImU32, PushStyleColor2 an ImVec4).
// - The entries whose Dear ImGui form returns an ImVec2 return ImVec2* and take the result
//   pointer `out` first: the host is built with MSVC, which returns ImVec2 (a class with
//   constructors) through a hidden pointer in the first argument register, where g++ would read
//   it from RAX. The host writes *out and returns out. platform/imgui/calls.h has by-value forms.
//
// Index of this file (the number is the first entry's index):
//   [SECTION] 0: Windows and child windows.
//   [SECTION] 34: Scrolling.
//   [SECTION] 44: Fonts and the style stacks: always call a matching Pop for each Push.
//   [SECTION] 65: Colours and the cursor.
//   [SECTION] 80: Layout.
//   [SECTION] 94: ID stack.
//   [SECTION] 103: Text: the ...V entries take a va_list (the table has no variadic entry).
//   [SECTION] 111: Widgets.
//   [SECTION] 178: Trees, selectables, list boxes, plots, values.
//   [SECTION] 210: Menus, tooltips and popups.
//   [SECTION] 234: Tables and columns.
//   [SECTION] 261: Tabs, docking, drag and drop.
//   [SECTION] 279: Disabled blocks, clipping, focus and item queries.
//   [SECTION] 304: Viewports, time, storage, text and colour utilities.
//   [SECTION] 319: Keyboard, gamepad and mouse.
//   [SECTION] 346: Clipboard and memory.
//   [SECTION] 352: ImGuiStorage: the object is the first parameter.
//   [SECTION] 366: ImGuiListClipper: the object is the first parameter.
//   [SECTION] 373: ImDrawList: the draw list is the first parameter.
//   [SECTION] 418: ImFont.
#include <cstddef>
#include <cstdarg>
#include <cstdint>

#include "platform/imgui/types.h"

namespace imgui {

// The number packs 1.92.5 as 1 * 10000 + 92 * 100 + 5 * 10 = 19250. It belongs to the exact member
// order below: a table of another version may hold other functions at the same offsets, so number
// and struct change together.
inline constexpr std::uint32_t FUNCTION_TABLE_VERSION = 19250;
// The last section starts at 418 and has three entries, so the last index is 420 and the count
// 421. It is kept by hand; the assertion after the struct fails when a member is added or removed
// without it.
inline constexpr std::size_t FUNCTION_TABLE_ENTRIES = 421;

// A binary contract: a call loads the pointer at the member's offset, so member order decides
// which host function runs and names play no part. Inserting, removing or swapping members
// redirects the calls after that point. Function pointers cannot carry default arguments, so
// callers spell out each argument that Dear ImGui's own header would fill in, for example
// Begin(name, nullptr, 0).
struct function_table {
  // [SECTION] 0: Windows and child windows.
  ImGuiIO& (*GetIO)();
  // Returns a reference to the live style inside the host's context, not a copy. A write through
  // it lasts beyond the current window, whereas the Push entries below can be undone.
  ImGuiStyle& (*GetStyle)();
  const char* (*GetVersion)();
  // The result only says whether the contents are worth submitting. End is due even after false,
  // unlike the menu, popup, combo and table pairs, which are closed only after true. A null p_open
  // gives a window without a close button.
  bool (*Begin)(const char* name, bool* p_open, ImGuiWindowFlags flags);
  void (*End)();
  // Like Begin, it needs its EndChild whatever it returns. A zero in either axis of size takes the
  // space that remains in the parent.
  bool (*BeginChild)(const char* str_id, const ImVec2& size, ImGuiChildFlags child_flags,
                     ImGuiWindowFlags window_flags);
  // Takes a ready ID instead of hashing a string. An ID from GetID depends on the ID stack at that
  // moment, so compute it at the level where it should be unique.
  bool (*BeginChild2)(ImGuiID id, const ImVec2& size, ImGuiChildFlags child_flags, ImGuiWindowFlags window_flags);
  void (*EndChild)();
  bool (*IsWindowAppearing)();
  bool (*IsWindowCollapsed)();
  bool (*IsWindowFocused)(ImGuiFocusedFlags flags);
  bool (*IsWindowHovered)(ImGuiHoveredFlags flags);
  // The host owns the list and refills it each frame: fetch it again each frame and do not pass it
  // to DestructImDrawList. It is the first argument for the ImDrawList_ entries.
  ImDrawList* (*GetWindowDrawList)();
  float (*GetWindowDpiScale)();
  // The first entry with the `out` form. The caller supplies the ImVec2, and null is not allowed
  // because the host writes through it. calls.h wraps only four such entries, so this one is
  // called with a local variable.
  ImVec2* (*GetWindowPos)(ImVec2* out);
  ImVec2* (*GetWindowSize)(ImVec2* out);
  float (*GetWindowWidth)();
  float (*GetWindowHeight)();
  // The SetNextWindow entries store values that the following Begin consumes, so they come before
  // it. The pivot is a fraction of the window's size: pos (960, 540) with pivot (0.5, 0.5) puts a
  // 400 x 200 window's top left corner at (760, 440). A cond of 0 acts as ImGuiCond_Always.
  void (*SetNextWindowPos)(const ImVec2& pos, ImGuiCond cond, const ImVec2& pivot);
  // An axis of 0 asks for automatic fitting on that axis, not for an empty window.
  void (*SetNextWindowSize)(const ImVec2& size, ImGuiCond cond);
  // The callback runs inside the host when it resizes the window, so custom_callback_data must
  // still be alive then. Pass null for both when the two limits are enough.
  void (*SetNextWindowSizeConstraints)(const ImVec2& size_min, const ImVec2& size_max,
                                       ImGuiSizeCallback custom_callback, void* custom_callback_data);
  void (*SetNextWindowContentSize)(const ImVec2& size);
  void (*SetNextWindowCollapsed)(bool collapsed, ImGuiCond cond);
  void (*SetNextWindowFocus)();
  void (*SetNextWindowScroll)(const ImVec2& scroll);
  void (*SetNextWindowBgAlpha)(float alpha);
  // Acts on the current window, so it belongs between Begin and End; the forms with a name further
  // down can be called from elsewhere.
  void (*SetWindowPos)(const ImVec2& pos, ImGuiCond cond);
  void (*SetWindowSize)(const ImVec2& size, ImGuiCond cond);
  void (*SetWindowCollapsed)(bool collapsed, ImGuiCond cond);
  void (*SetWindowFocus)();
  void (*SetWindowPos2)(const char* name, const ImVec2& pos, ImGuiCond cond);
  void (*SetWindowSize2)(const char* name, const ImVec2& size, ImGuiCond cond);
  void (*SetWindowCollapsed2)(const char* name, bool collapsed, ImGuiCond cond);
  // A null name takes the focus away from every window instead of selecting one.
  void (*SetWindowFocus2)(const char* name);

  // [SECTION] 34: Scrolling.
  float (*GetScrollX)();
  float (*GetScrollY)();
  // Scroll values are pixels from 0 up to the matching GetScrollMax result. A request takes effect
  // when the window is next laid out, so GetScrollX does not reflect it at once.
  void (*SetScrollX)(float scroll_x);
  void (*SetScrollY)(float scroll_y);
  float (*GetScrollMaxX)();
  float (*GetScrollMaxY)();
  // The ratio says where the current cursor position lands in the visible area: 0 is the left
  // edge, 0.5 the centre, 1 the right edge. The vertical form reads top, centre and bottom.
  void (*SetScrollHereX)(float center_x_ratio);
  void (*SetScrollHereY)(float center_y_ratio);
  // Takes a position local to the window instead of using the cursor; the ratio has the same
  // meaning as in SetScrollHereX.
  void (*SetScrollFromPosX)(float local_x, float center_x_ratio);
  void (*SetScrollFromPosY)(float local_y, float center_y_ratio);

  // [SECTION] 44: Fonts and the style stacks: always call a matching Pop for each Push.
  void (*PushFont)(ImFont* font, float font_size_base_unscaled);
  // Restores both the font and the size, because PushFont saves the two together.
  void (*PopFont)();
  ImFont* (*GetFont)();
  // The size in use, with the global scale factors already applied. Handing it back to PushFont,
  // which expects an unscaled size, would apply the scale twice.
  float (*GetFontSize)();
  ImFontBaked* (*GetFontBaked)();
  // Takes a packed 32-bit colour, the ImVec4 form four floats. The two are separate entries of one
  // stack, and PopStyleColor undoes either.
  void (*PushStyleColor)(ImGuiCol idx, ImU32 col);
  void (*PushStyleColor2)(ImGuiCol idx, const ImVec4& col);
  // The count is the number of pushes to undo, so a block that pushed three colours can end with
  // one call of 3. Pushes made under a condition need the same condition here.
  void (*PopStyleColor)(int count);
  // Only for style variables that are a single float; a variable that is an ImVec2 goes through
  // the next entry. The compiler cannot tell them apart, as idx has the same type in both.
  void (*PushStyleVar)(ImGuiStyleVar idx, float val);
  void (*PushStyleVar2)(ImGuiStyleVar idx, const ImVec2& val);
  // Changes one component of an ImVec2 variable and keeps the other. It is still one entry on the
  // stack and takes one PopStyleVar.
  void (*PushStyleVarX)(ImGuiStyleVar idx, float val_x);
  void (*PushStyleVarY)(ImGuiStyleVar idx, float val_y);
  void (*PopStyleVar)(int count);
  void (*PushItemFlag)(ImGuiItemFlags option, bool enabled);
  void (*PopItemFlag)();
  // A positive width is in pixels, and a negative one is measured back from the right edge of the
  // content region: -100 leaves 100 pixels for the label. Zero selects the default width.
  void (*PushItemWidth)(float item_width);
  void (*PopItemWidth)();
  // Holds for one item only and has no Pop.
  void (*SetNextItemWidth)(float item_width);
  float (*CalcItemWidth)();
  // Zero wraps at the end of the window, a positive value at that local x, and a negative value
  // turns wrapping off.
  void (*PushTextWrapPos)(float wrap_local_pos_x);
  void (*PopTextWrapPos)();

  // [SECTION] 65: Colours and the cursor.
  ImVec2* (*GetFontTexUvWhitePixel)(ImVec2* out);
  // The style's global alpha is multiplied in as well as alpha_mul. Pass 1 for the plain colour; 0
  // yields a fully transparent one.
  ImU32 (*GetColorU32)(ImGuiCol idx, float alpha_mul);
  ImU32 (*GetColorU322)(const ImVec4& col);
  ImU32 (*GetColorU323)(ImU32 col, float alpha_mul);
  // Refers to the colour stored in the style, without the global alpha. Copy it if it must outlive
  // a following push or pop of that colour.
  const ImVec4& (*GetStyleColorVec4)(ImGuiCol idx);
  // Absolute coordinates, the ones ImDrawList entries expect. GetCursorPos is relative to the
  // window and includes scrolling, so the two must not be mixed.
  ImVec2* (*GetCursorScreenPos)(ImVec2* out);
  // Moving the cursor alone does not enlarge the window; submit an item afterwards, such as Dummy,
  // to claim the space.
  void (*SetCursorScreenPos)(const ImVec2& pos);
  ImVec2* (*GetContentRegionAvail)(ImVec2* out);
  ImVec2* (*GetCursorPos)(ImVec2* out);
  float (*GetCursorPosX)();
  float (*GetCursorPosY)();
  void (*SetCursorPos)(const ImVec2& local_pos);
  void (*SetCursorPosX)(float local_x);
  void (*SetCursorPosY)(float local_y);
  ImVec2* (*GetCursorStartPos)(ImVec2* out);

  // [SECTION] 80: Layout.
  void (*Separator)();
  // Offset 0 continues right after the previous item, and a negative spacing takes the style's
  // spacing. The plain form is therefore SameLine(0, -1): passing 0 for spacing makes the items
  // touch.
  void (*SameLine)(float offset_from_start_x, float spacing);
  void (*NewLine)();
  void (*Spacing)();
  void (*Dummy)(const ImVec2& size);
  // Zero means the style's indent width, not no indent. Unindent must get the same argument to
  // return to the old position.
  void (*Indent)(float indent_w);
  void (*Unindent)(float indent_w);
  void (*BeginGroup)();
  // Turns everything since BeginGroup into one item, so SameLine and item queries such as
  // IsItemHovered or GetItemRectMin then refer to the whole group.
  void (*EndGroup)();
  void (*AlignTextToFramePadding)();
  float (*GetTextLineHeight)();
  float (*GetTextLineHeightWithSpacing)();
  // Font size plus twice the vertical frame padding: a 13 pixel font with padding 3 gives 19. The
  // WithSpacing form adds the vertical item spacing, so spacing 4 makes a row step of 23.
  // GetTextLineHeight is the 13 alone.
  float (*GetFrameHeight)();
  float (*GetFrameHeightWithSpacing)();

  // [SECTION] 94: ID stack.
  void (*PushID)(const char* str_id);
  // Hashes the characters from begin up to but not including end, so the text needs no terminating
  // zero.
  void (*PushID2)(const char* str_id_begin, const char* str_id_end);
  // Hashes the address, not what it points to. An object that moves, such as an element of a
  // vector that grows, gets another ID and loses its open or active state.
  void (*PushID3)(const void* ptr_id);
  void (*PushID4)(int int_id);
  // Undoes one push of whichever of the four forms was used.
  void (*PopID)();
  // Combines the string with the whole current ID stack: the same text gives different results at
  // different levels. It changes no state.
  ImGuiID (*GetID)(const char* str_id);
  ImGuiID (*GetID2)(const char* str_id_begin, const char* str_id_end);
  ImGuiID (*GetID3)(const void* ptr_id);
  ImGuiID (*GetID4)(int int_id);

  // [SECTION] 103: Text: the ...V entries take a va_list (the table has no variadic entry).
  void (*TextUnformatted)(const char* text, const char* text_end);
  // The text passes through printf formatting, so a % in outside text would read arguments that
  // are not there. Such text goes through TextUnformatted or as the argument of "%s". The caller
  // starts and ends the va_list, as Text in calls.h does.
  void (*TextV)(const char* fmt, va_list args);
  void (*TextColoredV)(const ImVec4& col, const char* fmt, va_list args);
  void (*TextDisabledV)(const char* fmt, va_list args);
  void (*TextWrappedV)(const char* fmt, va_list args);
  // The label is taken literally; only fmt is formatted with args.
  void (*LabelTextV)(const char* label, const char* fmt, va_list args);
  void (*BulletTextV)(const char* fmt, va_list args);
  void (*SeparatorText)(const char* label);

  // [SECTION] 111: Widgets.
  bool (*Button)(const char* label, const ImVec2& size);
  bool (*SmallButton)(const char* label);
  // Draws nothing but takes clicks like a button, which suits areas painted through a draw list.
  // Both sizes must be non-zero.
  bool (*InvisibleButton)(const char* str_id, const ImVec2& size, ImGuiButtonFlags flags);
  bool (*ArrowButton)(const char* str_id, ImGuiDir dir);
  // True only in the frame in which the user toggles it, and *v is already changed by then. The
  // current state is *v, not the result.
  bool (*Checkbox)(const char* label, bool* v);
  // The box is ticked when all bits of flags_value are set, and a click sets or clears them
  // together. With *flags 1 and flags_value 6 a click gives 7, and the next one 1 again; other
  // bits are kept.
  bool (*CheckboxFlags)(const char* label, int* flags, int flags_value);
  bool (*CheckboxFlags2)(const char* label, unsigned int* flags, unsigned int flags_value);
  // Only draws the state it is given and reports the click; the caller changes the selection. The
  // next form compares *v with v_button and stores v_button itself.
  bool (*RadioButton)(const char* label, bool active);
  bool (*RadioButton2)(const char* label, int* v, int v_button);
  // The fraction runs from 0 to 1, and a null overlay prints it as a percentage, 0.25 as 25%. A
  // negative fraction shows an animated bar without a definite value.
  void (*ProgressBar)(float fraction, const ImVec2& size_arg, const char* overlay);
  void (*Bullet)();
  bool (*TextLink)(const char* label);
  bool (*TextLinkOpenURL)(const char* label, const char* url);
  // tex_ref goes by value across the two compilers, so its size and layout in types.h must match
  // the host's. The uv pair selects the part of the texture: (0, 0) and (1, 1) show all of it,
  // while equal corners show a single point.
  void (*Image)(ImTextureRef tex_ref, const ImVec2& image_size, const ImVec2& uv0, const ImVec2& uv1);
  // bg_col is painted behind the image and tint_col multiplies its pixels. An all-zero tint hides
  // the image, so pass (1, 1, 1, 1) for no tint.
  void (*ImageWithBg)(ImTextureRef tex_ref, const ImVec2& image_size, const ImVec2& uv0, const ImVec2& uv1,
                      const ImVec4& bg_col, const ImVec4& tint_col);
  bool (*ImageButton)(const char* str_id, ImTextureRef tex_ref, const ImVec2& image_size, const ImVec2& uv0,
                      const ImVec2& uv1, const ImVec4& bg_col, const ImVec4& tint_col);
  // Call EndCombo only after true. The preview is plain text, so the caller keeps it in step with
  // its selection.
  bool (*BeginCombo)(const char* label, const char* preview_value, ImGuiComboFlags flags);
  void (*EndCombo)();
  // *current_item is an index into items and is rewritten on a choice. Pass -1 as the last
  // argument for the default popup height.
  bool (*Combo)(const char* label, int* current_item, const char* const items[], int items_count,
                int popup_max_height_in_items);
  // One string holds all items, each ended by a zero and the list by an empty item. The literal
  // "Off\0On\0" works because the compiler appends the second zero; index 1 is then "On". Without
  // it the host reads past the end.
  bool (*Combo2)(const char* label, int* current_item, const char* items_separated_by_zeros,
                 int popup_max_height_in_items);
  // The getter runs inside the host during this call, once for each item text it needs, and its
  // strings must stay valid while they are used.
  bool (*Combo3)(const char* label, int* current_item, const char* (*getter)(void* user_data, int idx), void* user_data,
                 int items_count, int popup_max_height_in_items);
  // v_speed is the change per pixel of mouse movement. The limits apply only when v_min is below
  // v_max, so 0 and 0 leave the value unbounded.
  bool (*DragFloat)(const char* label, float* v, float v_speed, float v_min, float v_max, const char* format,
                    ImGuiSliderFlags flags);
  // The array bound is only a hint, since the parameter is a pointer. The host writes v[0] and
  // v[1], so a shorter array is overrun without a compiler warning.
  bool (*DragFloat2)(const char* label, float v[2], float v_speed, float v_min, float v_max, const char* format,
                     ImGuiSliderFlags flags);
  bool (*DragFloat3)(const char* label, float v[3], float v_speed, float v_min, float v_max, const char* format,
                     ImGuiSliderFlags flags);
  bool (*DragFloat4)(const char* label, float v[4], float v_speed, float v_min, float v_max, const char* format,
                     ImGuiSliderFlags flags);
  // Edits two values and keeps the minimum from passing the maximum. A null format_max reuses
  // format for the second.
  bool (*DragFloatRange2)(const char* label, float* v_current_min, float* v_current_max, float v_speed, float v_min,
                          float v_max, const char* format, const char* format_max, ImGuiSliderFlags flags);
  bool (*DragInt)(const char* label, int* v, float v_speed, int v_min, int v_max, const char* format,
                  ImGuiSliderFlags flags);
  bool (*DragInt2)(const char* label, int v[2], float v_speed, int v_min, int v_max, const char* format,
                   ImGuiSliderFlags flags);
  bool (*DragInt3)(const char* label, int v[3], float v_speed, int v_min, int v_max, const char* format,
                   ImGuiSliderFlags flags);
  bool (*DragInt4)(const char* label, int v[4], float v_speed, int v_min, int v_max, const char* format,
                   ImGuiSliderFlags flags);
  bool (*DragIntRange2)(const char* label, int* v_current_min, int* v_current_max, float v_speed, int v_min, int v_max,
                        const char* format, const char* format_max, ImGuiSliderFlags flags);
  // p_data, p_min and p_max are read as data_type, so a mismatch reads or writes the wrong number
  // of bytes: ImGuiDataType_Double on a float touches four bytes too many. A null limit leaves
  // that side open.
  bool (*DragScalar)(const char* label, ImGuiDataType data_type, void* p_data, float v_speed, const void* p_min,
                     const void* p_max, const char* format, ImGuiSliderFlags flags);
  // p_data points to `components` values in a row, while the two limits point to one value each,
  // shared by all components.
  bool (*DragScalarN)(const char* label, ImGuiDataType data_type, void* p_data, int components, float v_speed,
                      const void* p_min, const void* p_max, const char* format, ImGuiSliderFlags flags);
  // The limits define the track, but a value typed with Ctrl+click can lie outside them unless
  // ImGuiSliderFlags_AlwaysClamp is set.
  bool (*SliderFloat)(const char* label, float* v, float v_min, float v_max, const char* format,
                      ImGuiSliderFlags flags);
  bool (*SliderFloat2)(const char* label, float v[2], float v_min, float v_max, const char* format,
                       ImGuiSliderFlags flags);
  bool (*SliderFloat3)(const char* label, float v[3], float v_min, float v_max, const char* format,
                       ImGuiSliderFlags flags);
  bool (*SliderFloat4)(const char* label, float v[4], float v_min, float v_max, const char* format,
                       ImGuiSliderFlags flags);
  // The variable is in radians and only the limits and the display are in degrees: a handle at 90
  // stores about 1.5708.
  bool (*SliderAngle)(const char* label, float* v_rad, float v_degrees_min, float v_degrees_max, const char* format,
                      ImGuiSliderFlags flags);
  bool (*SliderInt)(const char* label, int* v, int v_min, int v_max, const char* format, ImGuiSliderFlags flags);
  bool (*SliderInt2)(const char* label, int v[2], int v_min, int v_max, const char* format, ImGuiSliderFlags flags);
  bool (*SliderInt3)(const char* label, int v[3], int v_min, int v_max, const char* format, ImGuiSliderFlags flags);
  bool (*SliderInt4)(const char* label, int v[4], int v_min, int v_max, const char* format, ImGuiSliderFlags flags);
  // Both limits are needed here, unlike in DragScalar, because they give the track its length.
  bool (*SliderScalar)(const char* label, ImGuiDataType data_type, void* p_data, const void* p_min, const void* p_max,
                       const char* format, ImGuiSliderFlags flags);
  bool (*SliderScalarN)(const char* label, ImGuiDataType data_type, void* p_data, int components, const void* p_min,
                        const void* p_max, const char* format, ImGuiSliderFlags flags);
  bool (*VSliderFloat)(const char* label, const ImVec2& size, float* v, float v_min, float v_max, const char* format,
                       ImGuiSliderFlags flags);
  bool (*VSliderInt)(const char* label, const ImVec2& size, int* v, int v_min, int v_max, const char* format,
                     ImGuiSliderFlags flags);
  bool (*VSliderScalar)(const char* label, const ImVec2& size, ImGuiDataType data_type, void* p_data, const void* p_min,
                        const void* p_max, const char* format, ImGuiSliderFlags flags);
  // buf_size counts the terminating zero: 8 leaves room for 7 bytes of UTF-8. The host edits buf
  // in place and it must hold a terminated string on entry. The callback runs only for the events
  // chosen in flags and may be null otherwise.
  bool (*InputText)(const char* label, char* buf, size_t buf_size, ImGuiInputTextFlags flags,
                    ImGuiInputTextCallback callback, void* user_data);
  bool (*InputTextMultiline)(const char* label, char* buf, size_t buf_size, const ImVec2& size,
                             ImGuiInputTextFlags flags, ImGuiInputTextCallback callback, void* user_data);
  bool (*InputTextWithHint)(const char* label, const char* hint, char* buf, size_t buf_size, ImGuiInputTextFlags flags,
                            ImGuiInputTextCallback callback, void* user_data);
  // A step above 0 adds minus and plus buttons, and step_fast applies while Ctrl is held. A step
  // of 0 leaves the buttons out.
  bool (*InputFloat)(const char* label, float* v, float step, float step_fast, const char* format,
                     ImGuiInputTextFlags flags);
  bool (*InputFloat2)(const char* label, float v[2], const char* format, ImGuiInputTextFlags flags);
  bool (*InputFloat3)(const char* label, float v[3], const char* format, ImGuiInputTextFlags flags);
  bool (*InputFloat4)(const char* label, float v[4], const char* format, ImGuiInputTextFlags flags);
  bool (*InputInt)(const char* label, int* v, int step, int step_fast, ImGuiInputTextFlags flags);
  bool (*InputInt2)(const char* label, int v[2], ImGuiInputTextFlags flags);
  bool (*InputInt3)(const char* label, int v[3], ImGuiInputTextFlags flags);
  bool (*InputInt4)(const char* label, int v[4], ImGuiInputTextFlags flags);
  bool (*InputDouble)(const char* label, double* v, double step, double step_fast, const char* format,
                      ImGuiInputTextFlags flags);
  // The steps point to values of data_type, like p_data; a null p_step leaves the buttons out.
  bool (*InputScalar)(const char* label, ImGuiDataType data_type, void* p_data, const void* p_step,
                      const void* p_step_fast, const char* format, ImGuiInputTextFlags flags);
  bool (*InputScalarN)(const char* label, ImGuiDataType data_type, void* p_data, int components, const void* p_step,
                       const void* p_step_fast, const char* format, ImGuiInputTextFlags flags);
  // Reads and writes three floats, usually from 0 to 1. The next form also touches col[3], so it
  // needs an array of four.
  bool (*ColorEdit3)(const char* label, float col[3], ImGuiColorEditFlags flags);
  bool (*ColorEdit4)(const char* label, float col[4], ImGuiColorEditFlags flags);
  bool (*ColorPicker3)(const char* label, float col[3], ImGuiColorEditFlags flags);
  // ref_col points to four floats shown as the original colour for comparison, or is null.
  bool (*ColorPicker4)(const char* label, float col[4], ImGuiColorEditFlags flags, const float* ref_col);
  bool (*ColorButton)(const char* desc_id, const ImVec4& col, ImGuiColorEditFlags flags, const ImVec2& size);
  void (*SetColorEditOptions)(ImGuiColorEditFlags flags);

  // [SECTION] 178: Trees, selectables, list boxes, plots, values.
  bool (*TreeNode)(const char* label);
  // True means open and pushed: submit the children and call TreePop. After false TreePop must not
  // be called, as it would remove an enclosing level.
  bool (*TreeNodeV)(const char* str_id, const char* fmt, va_list args);
  bool (*TreeNodeV2)(const void* ptr_id, const char* fmt, va_list args);
  // With ImGuiTreeNodeFlags_NoTreePushOnOpen nothing is pushed, so no TreePop follows even after
  // true.
  bool (*TreeNodeEx)(const char* label, ImGuiTreeNodeFlags flags);
  bool (*TreeNodeExV)(const char* str_id, ImGuiTreeNodeFlags flags, const char* fmt, va_list args);
  bool (*TreeNodeExV2)(const void* ptr_id, ImGuiTreeNodeFlags flags, const char* fmt, va_list args);
  // Indents and pushes an ID without drawing a node. It is unconditional, and so is its TreePop.
  void (*TreePush)(const char* str_id);
  void (*TreePush2)(const void* ptr_id);
  void (*TreePop)();
  float (*GetTreeNodeToLabelSpacing)();
  // Pushes nothing on the tree or ID stack, so it takes no TreePop.
  bool (*CollapsingHeader)(const char* label, ImGuiTreeNodeFlags flags);
  // A non-null p_visible adds a close button that sets *p_visible to false; while it is false the
  // header is not shown at all.
  bool (*CollapsingHeader2)(const char* label, bool* p_visible, ImGuiTreeNodeFlags flags);
  void (*SetNextItemOpen)(bool is_open, ImGuiCond cond);
  void (*SetNextItemStorageID)(ImGuiID storage_id);
  // `selected` only affects the drawing, and the caller reacts to the returned click. The next
  // form toggles *p_selected itself.
  bool (*Selectable)(const char* label, bool selected, ImGuiSelectableFlags flags, const ImVec2& size);
  bool (*Selectable2)(const char* label, bool* p_selected, ImGuiSelectableFlags flags, const ImVec2& size);
  // The returned structure belongs to the host and carries selection requests. Apply them before
  // submitting the items, then apply those from EndMultiSelect too, otherwise the caller's
  // selection falls behind. Pass -1 for a size that is not known.
  ImGuiMultiSelectIO* (*BeginMultiSelect)(ImGuiMultiSelectFlags flags, int selection_size, int items_count);
  ImGuiMultiSelectIO* (*EndMultiSelect)();
  // Tags the next item, so it is called before each item between BeginMultiSelect and
  // EndMultiSelect; the requests name items by this value.
  void (*SetNextItemSelectionUserData)(ImGuiSelectionUserData selection_user_data);
  bool (*IsItemToggledSelection)();
  // EndListBox follows only after true.
  bool (*BeginListBox)(const char* label, const ImVec2& size);
  void (*EndListBox)();
  bool (*ListBox)(const char* label, int* current_item, const char* const items[], int items_count,
                  int height_in_items);
  bool (*ListBox2)(const char* label, int* current_item, const char* (*getter)(void* user_data, int idx),
                   void* user_data, int items_count, int height_in_items);
  // values_offset lets a ring buffer be drawn oldest first: with 4 values and offset 3 the order
  // is 3, 0, 1, 2. The stride is in bytes, sizeof(float) for a packed array. FLT_MAX for either
  // scale limit derives it from the data.
  void (*PlotLines)(const char* label, const float* values, int values_count, int values_offset,
                    const char* overlay_text, float scale_min, float scale_max, ImVec2 graph_size, int stride);
  // Has no stride, since the getter maps an index to its value; values_offset is applied before
  // the getter is called.
  void (*PlotLines2)(const char* label, float (*values_getter)(void* data, int idx), void* data, int values_count,
                     int values_offset, const char* overlay_text, float scale_min, float scale_max, ImVec2 graph_size);
  void (*PlotHistogram)(const char* label, const float* values, int values_count, int values_offset,
                        const char* overlay_text, float scale_min, float scale_max, ImVec2 graph_size, int stride);
  void (*PlotHistogram2)(const char* label, float (*values_getter)(void* data, int idx), void* data, int values_count,
                         int values_offset, const char* overlay_text, float scale_min, float scale_max,
                         ImVec2 graph_size);
  void (*Value)(const char* prefix, bool b);
  void (*Value2)(const char* prefix, int v);
  void (*Value3)(const char* prefix, unsigned int v);
  // A null float_format prints three decimals.
  void (*Value4)(const char* prefix, float v, const char* float_format);

  // [SECTION] 210: Menus, tooltips and popups.
  bool (*BeginMenuBar)();
  // Only after BeginMenuBar returned true; the other Begin and End pairs for menus follow the same
  // rule.
  void (*EndMenuBar)();
  bool (*BeginMainMenuBar)();
  void (*EndMainMenuBar)();
  bool (*BeginMenu)(const char* label, bool enabled);
  void (*EndMenu)();
  // The shortcut is only text at the right of the item. Pressing those keys does nothing unless
  // the caller tests for them, for example with Shortcut.
  bool (*MenuItem)(const char* label, const char* shortcut, bool selected, bool enabled);
  bool (*MenuItem2)(const char* label, const char* shortcut, bool* p_selected, bool enabled);
  // EndTooltip is due only after true. BeginItemTooltip adds the test whether the last item is
  // hovered and closes with the same EndTooltip.
  bool (*BeginTooltip)();
  void (*EndTooltip)();
  void (*SetTooltipV)(const char* fmt, va_list args);
  bool (*BeginItemTooltip)();
  void (*SetItemTooltipV)(const char* fmt, va_list args);
  // True while the popup is open, and EndPopup is called only then. It does not open anything:
  // OpenPopup does, earlier.
  bool (*BeginPopup)(const char* str_id, ImGuiWindowFlags flags);
  bool (*BeginPopupModal)(const char* name, bool* p_open, ImGuiWindowFlags flags);
  void (*EndPopup)();
  // Call it on an event, not in each frame. The ID depends on the ID stack, so it must run at the
  // same level as its BeginPopup; inside another PushID or menu it marks a different popup as
  // open.
  void (*OpenPopup)(const char* str_id, ImGuiPopupFlags popup_flags);
  // Takes a finished ID, which lets a caller open the popup from another level of the ID stack
  // after computing the ID at the right one.
  void (*OpenPopup2)(ImGuiID id, ImGuiPopupFlags popup_flags);
  void (*OpenPopupOnItemClick)(const char* str_id, ImGuiPopupFlags popup_flags);
  void (*CloseCurrentPopup)();
  // The low bits of popup_flags choose the mouse button, with 0 for left and 1 for right. Passing
  // 0 as a neutral value therefore gives a left-click menu. A null str_id uses the last item's ID.
  bool (*BeginPopupContextItem)(const char* str_id, ImGuiPopupFlags popup_flags);
  bool (*BeginPopupContextWindow)(const char* str_id, ImGuiPopupFlags popup_flags);
  bool (*BeginPopupContextVoid)(const char* str_id, ImGuiPopupFlags popup_flags);
  bool (*IsPopupOpen)(const char* str_id, ImGuiPopupFlags flags);

  // [SECTION] 234: Tables and columns.
  bool (*BeginTable)(const char* str_id, int columns, ImGuiTableFlags flags, const ImVec2& outer_size,
                     float inner_width);
  // Only after BeginTable returned true.
  void (*EndTable)();
  void (*TableNextRow)(ImGuiTableRowFlags row_flags, float min_row_height);
  // Moves to the next column and starts a new row after the last one: in a table of three columns
  // the fourth call opens row two. The result is false when the column is not visible, and its
  // contents can then be skipped.
  bool (*TableNextColumn)();
  bool (*TableSetColumnIndex)(int column_n);
  // Declared once per column, in order, after BeginTable and before the first row. Whether
  // init_width_or_weight is pixels or a share depends on the fixed or stretch flag.
  void (*TableSetupColumn)(const char* label, ImGuiTableColumnFlags flags, float init_width_or_weight, ImGuiID user_id);
  void (*TableSetupScrollFreeze)(int cols, int rows);
  void (*TableHeader)(const char* label);
  // Submits a row from the labels given to TableSetupColumn, so it comes after them.
  void (*TableHeadersRow)();
  void (*TableAngledHeadersRow)();
  // Null when the table is not sortable. When SpecsDirty is set, sort the data and clear the flag;
  // the pointer must not be kept for later frames.
  ImGuiTableSortSpecs* (*TableGetSortSpecs)();
  int (*TableGetColumnCount)();
  int (*TableGetColumnIndex)();
  int (*TableGetRowIndex)();
  const char* (*TableGetColumnName)(int column_n);
  ImGuiTableColumnFlags (*TableGetColumnFlags)(int column_n);
  void (*TableSetColumnEnabled)(int column_n, bool v);
  int (*TableGetHoveredColumn)();
  void (*TableSetBgColor)(ImGuiTableBgTarget target, ImU32 color, int column_n);
  // The older column layout, separate from the tables above. A count of 1 returns to normal
  // layout.
  void (*Columns)(int count, const char* id, bool borders);
  void (*NextColumn)();
  int (*GetColumnIndex)();
  // A column_index of -1 stands for the current column, here and in the neighbouring width and
  // offset entries.
  float (*GetColumnWidth)(int column_index);
  void (*SetColumnWidth)(int column_index, float width);
  float (*GetColumnOffset)(int column_index);
  void (*SetColumnOffset)(int column_index, float offset_x);
  int (*GetColumnsCount)();

  // [SECTION] 261: Tabs, docking, drag and drop.
  bool (*BeginTabBar)(const char* str_id, ImGuiTabBarFlags flags);
  void (*EndTabBar)();
  // EndTabItem follows only after true, which means this tab is the selected one. A close button
  // appears when p_open is not null, and pressing it sets *p_open to false.
  bool (*BeginTabItem)(const char* label, bool* p_open, ImGuiTabItemFlags flags);
  void (*EndTabItem)();
  bool (*TabItemButton)(const char* label, ImGuiTabItemFlags flags);
  void (*SetTabItemClosed)(const char* tab_or_docked_window_label);
  ImGuiID (*DockSpace)(ImGuiID dockspace_id, const ImVec2& size, ImGuiDockNodeFlags flags,
                       const ImGuiWindowClass* window_class);
  void (*SetNextWindowDockID)(ImGuiID dock_id, ImGuiCond cond);
  void (*SetNextWindowClass)(const ImGuiWindowClass* window_class);
  ImGuiID (*GetWindowDockID)();
  bool (*IsWindowDocked)();
  bool (*BeginDragDropSource)(ImGuiDragDropFlags flags);
  // The host copies sz bytes of data, so a local variable will do. Pointers inside those bytes are
  // copied as they are and must remain valid until the drop.
  bool (*SetDragDropPayload)(const char* type, const void* data, size_t sz, ImGuiCond cond);
  void (*EndDragDropSource)();
  bool (*BeginDragDropTarget)();
  // Null until a payload of exactly this type is dropped here, unless the flags ask for it
  // earlier. The data belongs to the host.
  const ImGuiPayload* (*AcceptDragDropPayload)(const char* type, ImGuiDragDropFlags flags);
  void (*EndDragDropTarget)();
  const ImGuiPayload* (*GetDragDropPayload)();

  // [SECTION] 279: Disabled blocks, clipping, focus and item queries.
  void (*BeginDisabled)(bool disabled);
  // Needed for every BeginDisabled, including one called with false, which also pushes a level. An
  // inner false does not enable items inside an outer true.
  void (*EndDisabled)();
  // Also limits which items the mouse can hit. ImDrawList_PushClipRect clips the drawing only.
  void (*PushClipRect)(const ImVec2& clip_rect_min, const ImVec2& clip_rect_max, bool intersect_with_current_clip_rect);
  void (*PopClipRect)();
  void (*SetItemDefaultFocus)();
  // Zero targets the next item and -1 the one just submitted.
  void (*SetKeyboardFocusHere)(int offset);
  void (*SetNavCursorVisible)(bool visible);
  void (*SetNextItemAllowOverlap)();
  // The IsItem entries describe the last submitted item, so they come directly after it; another
  // widget in between changes the answer.
  bool (*IsItemHovered)(ImGuiHoveredFlags flags);
  bool (*IsItemActive)();
  bool (*IsItemFocused)();
  bool (*IsItemClicked)(ImGuiMouseButton mouse_button);
  bool (*IsItemVisible)();
  bool (*IsItemEdited)();
  bool (*IsItemActivated)();
  bool (*IsItemDeactivated)();
  // True once when editing ends with a changed value, which suits costly work such as saving.
  // IsItemEdited can be true in many frames of one drag.
  bool (*IsItemDeactivatedAfterEdit)();
  bool (*IsItemToggledOpen)();
  bool (*IsAnyItemHovered)();
  bool (*IsAnyItemActive)();
  bool (*IsAnyItemFocused)();
  ImGuiID (*GetItemID)();
  // Screen coordinates, ready for the ImDrawList entries. The by-value form in calls.h fills a
  // local through this entry.
  ImVec2* (*GetItemRectMin)(ImVec2* out);
  ImVec2* (*GetItemRectMax)(ImVec2* out);
  ImVec2* (*GetItemRectSize)(ImVec2* out);

  // [SECTION] 304: Viewports, time, storage, text and colour utilities.
  ImDrawList* (*GetBackgroundDrawList)(ImGuiViewport* viewport);
  ImDrawList* (*GetForegroundDrawList)(ImGuiViewport* viewport);
  bool (*IsRectVisible)(const ImVec2& size);
  // Tests a rectangle in screen coordinates; the form before it takes a size and starts at the
  // cursor.
  bool (*IsRectVisible2)(const ImVec2& rect_min, const ImVec2& rect_max);
  double (*GetTime)();
  int (*GetFrameCount)();
  ImDrawListSharedData* (*GetDrawListSharedData)();
  const char* (*GetStyleColorName)(ImGuiCol idx);
  void (*SetStateStorage)(ImGuiStorage* storage);
  ImGuiStorage* (*GetStateStorage)();
  ImVec2* (*CalcTextSize)(ImVec2* out, const char* text, const char* text_end, bool hide_text_after_double_hash,
                          float wrap_width);
  // No `out` parameter, unlike the ImVec2 entries: ImVec4 is 16 bytes, too large for RAX, so both
  // compilers return it through a hidden pointer and agree.
  ImVec4 (*ColorConvertU32ToFloat4)(ImU32 in);
  ImU32 (*ColorConvertFloat4ToU32)(const ImVec4& in);
  // The three results are references, so the host writes to the caller's floats. All values run
  // from 0 to 1, the hue too: pure red (1, 0, 0) gives (0, 1, 1).
  void (*ColorConvertRGBtoHSV)(float r, float g, float b, float& out_h, float& out_s, float& out_v);
  void (*ColorConvertHSVtoRGB)(float h, float s, float v, float& out_r, float& out_g, float& out_b);

  // [SECTION] 319: Keyboard, gamepad and mouse.
  bool (*IsKeyDown)(ImGuiKey key);
  bool (*IsKeyPressed)(ImGuiKey key, bool repeat);
  bool (*IsKeyReleased)(ImGuiKey key);
  // A chord joins modifiers and one key, such as ImGuiMod_Ctrl | ImGuiKey_S. It only tests the
  // input, whereas Shortcut also settles which window or item receives the keys.
  bool (*IsKeyChordPressed)(ImGuiKeyChord key_chord);
  int (*GetKeyPressedAmount)(ImGuiKey key, float repeat_delay, float rate);
  const char* (*GetKeyName)(ImGuiKey key);
  void (*SetNextFrameWantCaptureKeyboard)(bool want_capture_keyboard);
  bool (*Shortcut)(ImGuiKeyChord key_chord, ImGuiInputFlags flags);
  void (*SetNextItemShortcut)(ImGuiKeyChord key_chord, ImGuiInputFlags flags);
  void (*SetItemKeyOwner)(ImGuiKey key);
  bool (*IsMouseDown)(ImGuiMouseButton button);
  // True in the frame of the press, and again at intervals while held if repeat is true.
  // IsMouseDown is true throughout.
  bool (*IsMouseClicked)(ImGuiMouseButton button, bool repeat);
  bool (*IsMouseReleased)(ImGuiMouseButton button);
  bool (*IsMouseDoubleClicked)(ImGuiMouseButton button);
  bool (*IsMouseReleasedWithDelay)(ImGuiMouseButton button, float delay);
  int (*GetMouseClickedCount)(ImGuiMouseButton button);
  bool (*IsMouseHoveringRect)(const ImVec2& r_min, const ImVec2& r_max, bool clip);
  // Null tests the current position. With no mouse available the position is a large negative
  // number, so check it before computing with it.
  bool (*IsMousePosValid)(const ImVec2* mouse_pos);
  bool (*IsAnyMouseDown)();
  ImVec2* (*GetMousePos)(ImVec2* out);
  ImVec2* (*GetMousePosOnOpeningCurrentPopup)(ImVec2* out);
  // A negative lock_threshold uses the threshold from ImGuiIO, while 0 counts the smallest
  // movement as a drag.
  bool (*IsMouseDragging)(ImGuiMouseButton button, float lock_threshold);
  // `out` stays first and the ordinary parameters follow. The result is measured from the press
  // and is (0, 0) until the threshold has been passed.
  ImVec2* (*GetMouseDragDelta)(ImVec2* out, ImGuiMouseButton button, float lock_threshold);
  void (*ResetMouseDragDelta)(ImGuiMouseButton button);
  ImGuiMouseCursor (*GetMouseCursor)();
  void (*SetMouseCursor)(ImGuiMouseCursor cursor_type);
  void (*SetNextFrameWantCaptureMouse)(bool want_capture_mouse);

  // [SECTION] 346: Clipboard and memory.
  const char* (*GetClipboardText)();
  void (*SetClipboardText)(const char* text);
  void (*SetAllocatorFunctions)(ImGuiMemAllocFunc alloc_func, ImGuiMemFreeFunc free_func, void* user_data);
  void (*GetAllocatorFunctions)(ImGuiMemAllocFunc* p_alloc_func, ImGuiMemFreeFunc* p_free_func, void** p_user_data);
  // Uses the host's allocator, so the block goes back through MemFree. The add-on's own free or
  // delete may belong to another heap.
  void* (*MemAlloc)(size_t size);
  void (*MemFree)(void* ptr);

  // [SECTION] 352: ImGuiStorage: the object is the first parameter.
  int (*ImGuiStorage_GetInt)(const ImGuiStorage* _this, ImGuiID key, int default_val);
  // Inserts the key when it is absent. Getters for a missing key return their default and insert
  // nothing.
  void (*ImGuiStorage_SetInt)(ImGuiStorage* _this, ImGuiID key, int val);
  bool (*ImGuiStorage_GetBool)(const ImGuiStorage* _this, ImGuiID key, bool default_val);
  void (*ImGuiStorage_SetBool)(ImGuiStorage* _this, ImGuiID key, bool val);
  float (*ImGuiStorage_GetFloat)(const ImGuiStorage* _this, ImGuiID key, float default_val);
  void (*ImGuiStorage_SetFloat)(ImGuiStorage* _this, ImGuiID key, float val);
  void* (*ImGuiStorage_GetVoidPtr)(const ImGuiStorage* _this, ImGuiID key);
  void (*ImGuiStorage_SetVoidPtr)(ImGuiStorage* _this, ImGuiID key, void* val);
  // Inserts the default when the key is absent and returns the address of the stored value. A
  // later insertion may move the storage, so use the pointer before adding another key.
  int* (*ImGuiStorage_GetIntRef)(ImGuiStorage* _this, ImGuiID key, int default_val);
  bool* (*ImGuiStorage_GetBoolRef)(ImGuiStorage* _this, ImGuiID key, bool default_val);
  float* (*ImGuiStorage_GetFloatRef)(ImGuiStorage* _this, ImGuiID key, float default_val);
  void** (*ImGuiStorage_GetVoidPtrRef)(ImGuiStorage* _this, ImGuiID key, void* default_val);
  // Lookups are binary searches by key. Sorting once here pays off only for entries appended
  // directly to the storage in bulk; the Set entries keep the order themselves.
  void (*ImGuiStorage_BuildSortByKey)(ImGuiStorage* _this);
  void (*ImGuiStorage_SetAllInt)(ImGuiStorage* _this, int val);

  // [SECTION] 366: ImGuiListClipper: the object is the first parameter.
  void (*ConstructImGuiListClipper)(ImGuiListClipper* _this);
  void (*DestructImGuiListClipper)(ImGuiListClipper* _this);
  // items_height is the distance from one row to the next, spacing included. With -1 the first
  // Step lets one item through and measures it.
  void (*ImGuiListClipper_Begin)(ImGuiListClipper* _this, int items_count, float items_height);
  void (*ImGuiListClipper_End)(ImGuiListClipper* _this);
  // Called in a loop until it returns false; after each true the caller submits the items from
  // DisplayStart up to but not including DisplayEnd. It may return true several times, so a single
  // call is not enough.
  bool (*ImGuiListClipper_Step)(ImGuiListClipper* _this);
  // Keeps items processed although they are off screen. Call it after Begin and before the first
  // Step; item_end is exclusive.
  void (*ImGuiListClipper_IncludeItemsByIndex)(ImGuiListClipper* _this, int item_begin, int item_end);
  void (*ImGuiListClipper_SeekCursorForItem)(ImGuiListClipper* _this, int item_index);

  // [SECTION] 373: ImDrawList: the draw list is the first parameter.
  void (*ConstructImDrawList)(ImDrawList* _this, ImDrawListSharedData* shared_data);
  // Only for lists set up through ConstructImDrawList or obtained from ImDrawList_CloneOutput. It
  // releases the buffers inside the object, not the object's own memory.
  void (*DestructImDrawList)(ImDrawList* _this);
  void (*ImDrawList_PushClipRect)(ImDrawList* _this, const ImVec2& clip_rect_min, const ImVec2& clip_rect_max,
                                  bool intersect_with_current_clip_rect);
  void (*ImDrawList_PushClipRectFullScreen)(ImDrawList* _this);
  void (*ImDrawList_PopClipRect)(ImDrawList* _this);
  void (*ImDrawList_PushTexture)(ImDrawList* _this, ImTextureRef tex_ref);
  void (*ImDrawList_PopTexture)(ImDrawList* _this);
  // Positions in this section are screen coordinates, so add the result of GetCursorScreenPos to
  // local ones. Drawing order is call order: later shapes cover earlier ones.
  void (*ImDrawList_AddLine)(ImDrawList* _this, const ImVec2& p1, const ImVec2& p2, ImU32 col, float thickness);
  void (*ImDrawList_AddRect)(ImDrawList* _this, const ImVec2& p_min, const ImVec2& p_max, ImU32 col, float rounding,
                             ImDrawFlags flags, float thickness);
  void (*ImDrawList_AddRectFilled)(ImDrawList* _this, const ImVec2& p_min, const ImVec2& p_max, ImU32 col,
                                   float rounding, ImDrawFlags flags);
  // The colours go clockwise from the upper left, so the lower right comes before the lower left.
  void (*ImDrawList_AddRectFilledMultiColor)(ImDrawList* _this, const ImVec2& p_min, const ImVec2& p_max,
                                             ImU32 col_upr_left, ImU32 col_upr_right, ImU32 col_bot_right,
                                             ImU32 col_bot_left);
  void (*ImDrawList_AddQuad)(ImDrawList* _this, const ImVec2& p1, const ImVec2& p2, const ImVec2& p3, const ImVec2& p4,
                             ImU32 col, float thickness);
  void (*ImDrawList_AddQuadFilled)(ImDrawList* _this, const ImVec2& p1, const ImVec2& p2, const ImVec2& p3,
                                   const ImVec2& p4, ImU32 col);
  void (*ImDrawList_AddTriangle)(ImDrawList* _this, const ImVec2& p1, const ImVec2& p2, const ImVec2& p3, ImU32 col,
                                 float thickness);
  void (*ImDrawList_AddTriangleFilled)(ImDrawList* _this, const ImVec2& p1, const ImVec2& p2, const ImVec2& p3,
                                       ImU32 col);
  // Zero segments lets the host choose a count that fits the radius. AddNgon draws exactly the
  // number given, so 6 makes a hexagon.
  void (*ImDrawList_AddCircle)(ImDrawList* _this, const ImVec2& center, float radius, ImU32 col, int num_segments,
                               float thickness);
  void (*ImDrawList_AddCircleFilled)(ImDrawList* _this, const ImVec2& center, float radius, ImU32 col,
                                     int num_segments);
  void (*ImDrawList_AddNgon)(ImDrawList* _this, const ImVec2& center, float radius, ImU32 col, int num_segments,
                             float thickness);
  void (*ImDrawList_AddNgonFilled)(ImDrawList* _this, const ImVec2& center, float radius, ImU32 col, int num_segments);
  void (*ImDrawList_AddEllipse)(ImDrawList* _this, const ImVec2& center, const ImVec2& radius, ImU32 col, float rot,
                                int num_segments, float thickness);
  void (*ImDrawList_AddEllipseFilled)(ImDrawList* _this, const ImVec2& center, const ImVec2& radius, ImU32 col,
                                      float rot, int num_segments);
  void (*ImDrawList_AddText)(ImDrawList* _this, const ImVec2& pos, ImU32 col, const char* text_begin,
                             const char* text_end);
  // A null font and a font_size of 0 mean the current ones. A wrap_width of 0 turns wrapping off
  // here, whereas CalcTextSize uses a negative value for that.
  void (*ImDrawList_AddText2)(ImDrawList* _this, ImFont* font, float font_size, const ImVec2& pos, ImU32 col,
                              const char* text_begin, const char* text_end, float wrap_width,
                              const ImVec4* cpu_fine_clip_rect);
  void (*ImDrawList_AddBezierCubic)(ImDrawList* _this, const ImVec2& p1, const ImVec2& p2, const ImVec2& p3,
                                    const ImVec2& p4, ImU32 col, float thickness, int num_segments);
  void (*ImDrawList_AddBezierQuadratic)(ImDrawList* _this, const ImVec2& p1, const ImVec2& p2, const ImVec2& p3,
                                        ImU32 col, float thickness, int num_segments);
  // Joins the points in order and leaves the shape open unless ImDrawFlags_Closed is set.
  void (*ImDrawList_AddPolyline)(ImDrawList* _this, const ImVec2* points, int num_points, ImU32 col, ImDrawFlags flags,
                                 float thickness);
  // Expects a convex outline; a shape with a dent is filled wrongly and needs the concave form
  // below, which costs more.
  void (*ImDrawList_AddConvexPolyFilled)(ImDrawList* _this, const ImVec2* points, int num_points, ImU32 col);
  void (*ImDrawList_AddConcavePolyFilled)(ImDrawList* _this, const ImVec2* points, int num_points, ImU32 col);
  // col multiplies the texture, so opaque white shows it unchanged and 0 makes it invisible.
  void (*ImDrawList_AddImage)(ImDrawList* _this, ImTextureRef tex_ref, const ImVec2& p_min, const ImVec2& p_max,
                              const ImVec2& uv_min, const ImVec2& uv_max, ImU32 col);
  void (*ImDrawList_AddImageQuad)(ImDrawList* _this, ImTextureRef tex_ref, const ImVec2& p1, const ImVec2& p2,
                                  const ImVec2& p3, const ImVec2& p4, const ImVec2& uv1, const ImVec2& uv2,
                                  const ImVec2& uv3, const ImVec2& uv4, ImU32 col);
  void (*ImDrawList_AddImageRounded)(ImDrawList* _this, ImTextureRef tex_ref, const ImVec2& p_min, const ImVec2& p_max,
                                     const ImVec2& uv_min, const ImVec2& uv_max, ImU32 col, float rounding,
                                     ImDrawFlags flags);
  // The Path entries only append points to the list's current path. The table has no entry that
  // strokes or fills this path. Angles are in radians, with 0 to the right and growing clockwise,
  // since y points down.
  void (*ImDrawList_PathArcTo)(ImDrawList* _this, const ImVec2& center, float radius, float a_min, float a_max,
                               int num_segments);
  // Angles are twelfths of a circle, as on a clock: 0 is right, 3 down, 6 left, and 0 to 3 gives
  // the lower right quarter.
  void (*ImDrawList_PathArcToFast)(ImDrawList* _this, const ImVec2& center, float radius, int a_min_of_12,
                                   int a_max_of_12);
  void (*ImDrawList_PathEllipticalArcTo)(ImDrawList* _this, const ImVec2& center, const ImVec2& radius, float rot,
                                         float a_min, float a_max, int num_segments);
  // There is no p1: the curve starts at the last point of the path, so the path must not be empty.
  void (*ImDrawList_PathBezierCubicCurveTo)(ImDrawList* _this, const ImVec2& p2, const ImVec2& p3, const ImVec2& p4,
                                            int num_segments);
  void (*ImDrawList_PathBezierQuadraticCurveTo)(ImDrawList* _this, const ImVec2& p2, const ImVec2& p3,
                                                int num_segments);
  void (*ImDrawList_PathRect)(ImDrawList* _this, const ImVec2& rect_min, const ImVec2& rect_max, float rounding,
                              ImDrawFlags flags);
  // With userdata_size 0 the pointer is stored as it is and must live until the list is rendered.
  // With a larger size the host copies that many bytes and hands the callback the copy.
  void (*ImDrawList_AddCallback)(ImDrawList* _this, ImDrawCallback callback, void* userdata, size_t userdata_size);
  void (*ImDrawList_AddDrawCmd)(ImDrawList* _this);
  // Returns a new list that the caller owns: run DestructImDrawList on it and then give the memory
  // to MemFree.
  ImDrawList* (*ImDrawList_CloneOutput)(const ImDrawList* _this);
  // Must come before the Prim entries below, which write without checking for room. One rectangle
  // takes 6 indices and 4 vertices, so ten need PrimReserve(list, 60, 40). Anything reserved but
  // not written goes back through PrimUnreserve.
  void (*ImDrawList_PrimReserve)(ImDrawList* _this, int idx_count, int vtx_count);
  void (*ImDrawList_PrimUnreserve)(ImDrawList* _this, int idx_count, int vtx_count);
  void (*ImDrawList_PrimRect)(ImDrawList* _this, const ImVec2& a, const ImVec2& b, ImU32 col);
  void (*ImDrawList_PrimRectUV)(ImDrawList* _this, const ImVec2& a, const ImVec2& b, const ImVec2& uv_a,
                                const ImVec2& uv_b, ImU32 col);
  void (*ImDrawList_PrimQuadUV)(ImDrawList* _this, const ImVec2& a, const ImVec2& b, const ImVec2& c, const ImVec2& d,
                                const ImVec2& uv_a, const ImVec2& uv_b, const ImVec2& uv_c, const ImVec2& uv_d,
                                ImU32 col);

  // [SECTION] 418: ImFont.
  void (*ConstructImFont)(ImFont* _this);
  void (*DestructImFont)(ImFont* _this);
  bool (*ImFont_IsGlyphInFont)(ImFont* _this, ImWchar c);
};
// Both halves must hold: the size follows from the entry count, and 421 * 8 = 3368 also rejects a
// build with 4-byte pointers. A wrong parameter list or two swapped members would still pass.
static_assert(sizeof(function_table) == FUNCTION_TABLE_ENTRIES * sizeof(void*) && sizeof(function_table) == 3368);
// Pins both ends: the last entry lies at 8 * 420 = 3360, so the table ends right after it at 3368.
static_assert(offsetof(function_table, GetIO) == 0 && offsetof(function_table, ImFont_IsGlyphInFont) == 8 * 420);

}  // namespace imgui
