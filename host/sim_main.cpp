// SPDX-License-Identifier: MIT
// The simulated host as a program: loads the add-ons named on the command line, presents a few
// frames, unloads them and prints the host's log.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/loader.h"

int main(int argc, char** argv) {
  using namespace brelmo::sim;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ADDON [ADDON ...]\n", argv[0]);
    return 2;
  }
  Host& host = Host::Get();
  std::vector<brelmo::os::ModuleHandle> loaded;
  for (int i = 1; i < argc; ++i) {
    LoadResult result = LoadAddon(argv[i]);
    if (result.module != nullptr) loaded.push_back(result.module);
  }
  EffectRuntime runtime;
  for (int frame = 0; frame < 3; ++frame) runtime.Present({}, true);
  host.Log(nullptr, 3, ("Presented " + std::to_string(runtime.FrameCount()) + " frames.").c_str());
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) UnloadAddon(*it);
  std::fputs(host.FormatLog().c_str(), stdout);
  return loaded.size() == static_cast<std::size_t>(argc - 1) ? 0 : 1;
}
