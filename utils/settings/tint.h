// SPDX-License-Identifier: MIT
#pragma once
// Recolouring of a record's widgets by its tint.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "utils/common/host.h"

namespace brelmo::utils::settings {

// Frame, slider-grab, button and header colours with their hovered and active variants.
inline constexpr std::array<int, 12> FRAME_COLOURS = {
    ImGuiCol_FrameBg,          ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_SliderGrab,
    ImGuiCol_SliderGrabActive, ImGuiCol_Button,         ImGuiCol_ButtonActive,  ImGuiCol_ButtonHovered,
    ImGuiCol_TextSelectedBg,   ImGuiCol_Header,         ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive,
};
inline constexpr std::array<int, 2> TEXT_COLOURS = {ImGuiCol_Text, ImGuiCol_TextDisabled};

// For colour channels in 0..1 all three fields stay in 0..1; h is a fraction of a full turn, not
// degrees.
struct Hsv {
  float h, s, v;
};

// The largest channel picks the third of the colour wheel and the other two the offset in it: (0,
// 0.5, 1) gives h = (4 - 0.5) / 6 = 0.583, s = 1, v = 1. Greys have no hue and get 0.
inline Hsv RgbToHsv(float r, float g, float b) {
  const float high = std::max({r, g, b});
  const float low = std::min({r, g, b});
  const float range = high - low;
  float h = 0.f;
  if (range > 0.f) {
    if (high == r) {
      h = (g - b) / range;
    } else if (high == g) {
      h = 2.f + (b - r) / range;
    } else {
      h = 4.f + (r - g) / range;
    }
    h /= 6.f;
    // Reds with more blue than green come out negative: (1, 0, 0.5) gives -0.083, wrapped to
    // 0.917.
    if (h < 0.f) h += 1.f;
  }
  return {h, high > 0.f ? range / high : 0.f, high};
}

inline ImVec4 HsvToRgb(Hsv hsv, float alpha) {
  if (hsv.s <= 0.f) return ImVec4(hsv.v, hsv.v, hsv.v, alpha);
  // The fmod folds a hue of exactly 1 back to 0, so it lands in sector 0 rather than in the
  // default case.
  const float h = std::fmod(hsv.h, 1.f) * 6.f;
  const int sector = static_cast<int>(h);
  const float f = h - static_cast<float>(sector);
  const float p = hsv.v * (1.f - hsv.s);
  const float q = hsv.v * (1.f - hsv.s * f);
  const float t = hsv.v * (1.f - hsv.s * (1.f - f));
  switch (sector) {
    case 0: return ImVec4(hsv.v, t, p, alpha);
    case 1: return ImVec4(q, hsv.v, p, alpha);
    case 2: return ImVec4(p, hsv.v, t, alpha);
    case 3: return ImVec4(p, q, hsv.v, alpha);
    case 4: return ImVec4(t, p, hsv.v, alpha);
    default: return ImVec4(hsv.v, p, q, alpha);
  }
}

// Reads the tint as 0xRRGGBB and ignores the top byte: 0xFF8000 becomes (1, 0.502, 0).
inline ImVec4 RgbOfTint(std::uint32_t tint) {
  return ImVec4(static_cast<float>((tint >> 16) & 0xFF) / 255.f, static_cast<float>((tint >> 8) & 0xFF) / 255.f,
                static_cast<float>(tint & 0xFF) / 255.f, 1.f);
}

// Pushes the tinted colours; returns how many were pushed. Text colours take the tint's red,
// green and blue; frame colours take its hue and keep their own saturation and value.
inline int PushTint(std::uint32_t tint, bool text_kind) {
  const imgui::function_table& ui = *imgui_function_table;
  const ImVec4 rgb = RgbOfTint(tint);
  int pushed = 0;
  if (text_kind) {
    for (int index : TEXT_COLOURS) {
      const ImVec4 style = ui.GetStyleColorVec4(index);
      // Both text colours get the same RGB, so only the alpha kept from the style can still tell
      // disabled text apart.
      ui.PushStyleColor2(index, ImVec4(rgb.x, rgb.y, rgb.z, style.w));
      ++pushed;
    }
    return pushed;
  }
  const float hue = RgbToHsv(rgb.x, rgb.y, rgb.z).h;
  for (int index : FRAME_COLOURS) {
    const ImVec4 style = ui.GetStyleColorVec4(index);
    Hsv own = RgbToHsv(style.x, style.y, style.z);
    // A grey style colour has zero saturation, so it stays grey whatever hue is set here.
    own.h = hue;
    ui.PushStyleColor2(index, HsvToRgb(own, style.w));
    ++pushed;
  }
  // ImGui needs a pop for every push: 12 on this path, 2 for text.
  return pushed;
}

}  // namespace brelmo::utils::settings
