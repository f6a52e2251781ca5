// SPDX-License-Identifier: MIT
#include "host/effect_runtime.h"

#include "host/host.h"

namespace brelmo::sim {

void EffectRuntime::Present(const std::set<std::uint32_t>& pressed, bool overlay_open) {
  pressed_ = pressed;
  Host& host = Host::Get();
  host.Dispatch<reshade::addon_event::reshade_present>(static_cast<reshade::api::effect_runtime*>(this));
  if (overlay_open) {
    // A copy: a page may unregister itself.
    auto overlays = host.Overlays();
    for (const auto& overlay : overlays) overlay.callback(this);
  }
  pressed_.clear();
  ++frames_;
}

}  // namespace brelmo::sim
