// SPDX-License-Identifier: MIT
#include "tests/support/test_support.h"

#include <filesystem>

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

std::string CopyAddon(const std::string& suffix) {
  namespace fs = std::filesystem;
  fs::path source(AddonPath());
  fs::path copy = source.parent_path() / (source.stem().string() + "-" + suffix + source.extension().string());
  // Removed first: overwrite_existing is not honoured everywhere (wine's CopyFile refuses).
  std::error_code ignored;
  fs::remove(copy, ignored);
  fs::copy_file(source, copy);
  return copy.string();
}

}  // namespace brelmo::test
