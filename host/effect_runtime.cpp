// SPDX-License-Identifier: MIT
#include "host/effect_runtime.h"

#include "host/host.h"
#include "host/overlay.h"

namespace brelmo::sim {

// Holds the pressed keys just while the present callbacks and overlay pages run, then clears them,
// so that no key carries over between frames.
void EffectRuntime::Present(const std::set<std::uint32_t>& pressed, bool overlay_open) {
  pressed_ = pressed;
  Host& host = Host::Get();
  host.Dispatch<reshade::addon_event::reshade_present>(static_cast<reshade::api::effect_runtime*>(this));
  if (overlay_open) DrawOverlays(this);
  pressed_.clear();
  ++frames_;
}

}  // namespace brelmo::sim
