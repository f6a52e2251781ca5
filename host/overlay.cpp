// SPDX-License-Identifier: MIT
#include "host/overlay.h"

#include <string>

#include "host/host.h"
#include "platform/imgui/function_table.h"

namespace brelmo::sim {

// Makes two passes over one copy of the host's overlay list. The first draws each titled overlay
// in its own window and only notes whether a settings section exists; the second draws those
// sections together in one shared window. Without a table nothing is drawn, and without sections
// the shared window is not opened.
void DrawOverlays(reshade::api::effect_runtime* runtime, const std::function<void()>& place_window) {
  Host& host = Host::Get();
  const auto* ui = static_cast<const imgui::function_table*>(host.imgui_table);
  if (ui == nullptr) return;
  // A copy: a page may unregister itself.
  const std::vector<Overlay> overlays = host.Overlays();
  bool any_section = false;
  for (const Overlay& overlay : overlays) {
    if (overlay.settings_section) {
      any_section = true;
      continue;
    }
    if (place_window) place_window();
    if (ui->Begin(overlay.title.c_str(), nullptr, imgui::ImGuiWindowFlags_NoFocusOnAppearing)) {
      overlay.callback(runtime);
    }
    ui->End();
  }
  if (!any_section) return;
  if (place_window) place_window();
  if (ui->Begin(ADDON_LIST_TITLE, nullptr, imgui::ImGuiWindowFlags_NoFocusOnAppearing)) {
    int index = 0;
    for (const Overlay& overlay : overlays) {
      if (!overlay.settings_section) continue;
      ui->Separator();
      // The running number keeps the child ids apart: the first two sections get "##settings0" and
      // "##settings1".
      const std::string id = "##settings" + std::to_string(index++);
      ui->BeginChild(id.c_str(), imgui::ImVec2(0.f, 0.f), imgui::ImGuiChildFlags_None, imgui::ImGuiWindowFlags_None);
      overlay.callback(runtime);
      ui->EndChild();
    }
  }
  ui->End();
}

}  // namespace brelmo::sim
