// SPDX-License-Identifier: MIT
// Renders an add-on's overlay page with real Dear ImGui to a PNG: loads the add-on into the
// simulated host, presents a few frames with the page open and writes the last one.
//   brelmo-render-page ADDON OUTPUT.png [CONFIG.ini]
#include <cstdio>
#include <exception>
#include <string>

#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/imgui_real.h"
#include "host/loader.h"

int main(int argc, char** argv) {
  using namespace brelmo::sim;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDON OUTPUT.png [CONFIG.ini]\n", argv[0]);
    return 2;
  }
  try {
    RealImGui imgui;
    Host& host = Host::Get();
    host.imgui_table = imgui.Table();
    if (argc > 3) host.config().BindFile(argv[3]);
    LoadResult loaded = LoadAddon(argv[1]);
    if (loaded.module == nullptr) {
      std::fprintf(stderr, "%s", host.FormatLog().c_str());
      std::fprintf(stderr, "loading %s failed: %s\n", argv[1], loaded.error.c_str());
      return 1;
    }
    EffectRuntime runtime;
    // The first frames settle the window and the per-frame tints.
    for (int frame = 0; frame < 3; ++frame) imgui.Frame(runtime);
    const bool written = imgui.SavePng(argv[2]);
    UnloadAddon(loaded.module);
    if (!written) {
      std::fprintf(stderr, "writing %s failed\n", argv[2]);
      return 1;
    }
    std::printf("wrote %s (%dx%d)\n", argv[2], imgui.Width(), imgui.Height());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
