// SPDX-License-Identifier: MIT
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/os/os.h"

namespace brelmo::test {

std::string NativePath(const std::string& path) {
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') {
    std::string native = "Z:" + path;
    for (char& c : native) {
      if (c == '/') c = '\\';
    }
    return native;
  }
#endif
  return path;
}

std::string AddonPath() { return NativePath(BRELMO_ADDON_PATH); }

namespace {
// Copies are per process (tests run in parallel) and removed when the process ends, after the
// modules are unloaded.
std::vector<std::filesystem::path>& Copies() {
  static std::vector<std::filesystem::path> copies;
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      for (const auto& p : Copies()) std::filesystem::remove(p, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return copies;
}
}  // namespace

std::string CopyModule(const std::string& path, const std::string& suffix) {
  namespace fs = std::filesystem;
  fs::path source(path);
  fs::path copy = source.parent_path() / (source.stem().string() + "-" + suffix + "-" +
                                          std::to_string(os::GetCurrentProcessId()) + source.extension().string());
  // Removed first: overwrite_existing is not honoured everywhere (wine's CopyFile refuses).
  std::error_code ignored;
  fs::remove(copy, ignored);
  fs::copy_file(source, copy);
  Copies().push_back(copy);
  return copy.string();
}

std::string CopyAddon(const std::string& suffix) { return CopyModule(AddonPath(), suffix); }

}  // namespace brelmo::test
