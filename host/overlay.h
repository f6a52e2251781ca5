// SPDX-License-Identifier: MIT
#pragma once
// The host's drawing of the registered overlays through its current Dear ImGui table.
// - A titled overlay gets a window of its title; its callback runs only when Begin() returned
//   true, and End() always follows.
// - Overlays registered without a title are add-ons' settings sections: each is drawn in a child
//   window after a separator, inside the host's add-on list.
#include <functional>

#include "platform/reshade/device.h"

namespace brelmo::sim {

inline constexpr char ADDON_LIST_TITLE[] = "Add-ons";

// `place_window` runs before each of the host's Begin() calls (a host may size its windows).
void DrawOverlays(reshade::api::effect_runtime* runtime, const std::function<void()>& place_window = {});

}  // namespace brelmo::sim
