// SPDX-License-Identifier: MIT
// Callees of the host's compiler (built for x86_64-pc-windows-msvc, linked into the Windows
// ABI test): table entries returning ImVec2 by value, as the host defines them. Their results
// encode the arguments they received.
// - No runtime: the object is built without default libraries.

namespace {

// As Dear ImGui declares it: the constructor is what makes MSVC return it through a hidden pointer.
struct ImVec2 {
  float x, y;
  ImVec2(float x_, float y_) : x(x_), y(y_) {}
};

// x: the text's length times the wrap width; y: its second character when the hash part is hidden.
ImVec2 CalcTextSize(const char* text, const char* text_end, bool hide_text_after_double_hash, float wrap_width) {
  return ImVec2(static_cast<float>(text_end - text) * wrap_width,
                hide_text_after_double_hash ? static_cast<float>(text[1]) : -1.f);
}

ImVec2 GetItemRectMin() { return ImVec2(12.5f, -3.f); }

ImVec2 GetMouseDragDelta(int button, float lock_threshold) {
  return ImVec2(static_cast<float>(button), lock_threshold);
}

}  // namespace

// Reached through pointers, so that the test calls them through the table's entry types.
extern "C" void* const brelmo_msvc_CalcTextSize = reinterpret_cast<void*>(&CalcTextSize);
extern "C" void* const brelmo_msvc_GetItemRectMin = reinterpret_cast<void*>(&GetItemRectMin);
extern "C" void* const brelmo_msvc_GetMouseDragDelta = reinterpret_cast<void*>(&GetMouseDragDelta);
