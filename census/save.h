// SPDX-License-Identifier: MIT
#pragma once
// "Save code": a shader's bytes as the game created them, to 0x%08x.cso (Direct3D) or .spv
// (SPIR-V) in a folder inside the game's folder. The folder's text comes from the host's
// configuration, so it is outside input: it is taken only as a relative path of plain names,
// every folder on the way must lie inside the game's folder once links are followed, and an
// existing file is never written (one with the same bytes counts as saved).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/files.h"

namespace brelmo::census {

inline constexpr char DEFAULT_SAVE_FOLDER[] = "brelmo-shaders";

// The folder's names, or why the text is refused: empty means the default; "/" and "\" both
// separate names; "." is skipped.
inline std::optional<std::vector<std::string>> FolderNames(const std::string& text, std::string* why) {
  const std::string configured = text.empty() ? std::string(DEFAULT_SAVE_FOLDER) : text;
  if (configured[0] == '/' || configured[0] == '\\') {
    *why = "an absolute path";
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 0; i <= configured.size(); ++i) {
    const char c = i < configured.size() ? configured[i] : '/';
    if (c == ':') {
      *why = "a drive or stream name (\":\")";
      return std::nullopt;
    }
    if (c != '/' && c != '\\') {
      name.push_back(c);
      continue;
    }
    if (name == "..") {
      *why = "a step out (\"..\")";
      return std::nullopt;
    }
    if (!name.empty() && name != ".") names.push_back(name);
    name.clear();
  }
  return names;
}

// True when `path` (which exists) is `base` or lies below it, both with every link followed.
inline bool LiesInside(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return false;
  const std::filesystem::path real_base = std::filesystem::canonical(base, error);
  if (error) return false;
  const std::filesystem::path relative = real.lexically_relative(real_base);
  return !relative.empty() && *relative.begin() != "..";
}

// Makes (as far as missing) the folder of `names` under `base`, each step checked to stay inside
// `base`; the folder, or why not.
inline std::optional<std::filesystem::path> MakeFolder(const std::filesystem::path& base,
                                                       const std::vector<std::string>& names, std::string* why) {
  std::filesystem::path folder = base;
  for (const std::string& name : names) {
    folder /= name;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
    if (!std::filesystem::exists(status)) {
      std::filesystem::create_directory(folder, error);
      if (error) {
        *why = "cannot make the folder " + folder.string() + " (" + error.message() + ")";
        return std::nullopt;
      }
    }
    if (!LiesInside(folder, base)) {
      *why = folder.string() + " leads out of the game's folder";
      return std::nullopt;
    }
    if (!std::filesystem::is_directory(folder, error)) {
      *why = folder.string() + " is no folder";
      return std::nullopt;
    }
  }
  return folder;
}

inline bool IsSpirv(const std::vector<std::uint8_t>& code) {
  return code.size() >= 4 && code[0] == 0x03 && code[1] == 0x02 && code[2] == 0x23 && code[3] == 0x07;
}

inline std::string FileNameOf(std::uint32_t crc32, const std::vector<std::uint8_t>& code) {
  char name[32];
  std::snprintf(name, sizeof(name), "0x%08x.%s", crc32, IsSpirv(code) ? "spv" : "cso");
  return name;
}

inline bool HoldsBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& code) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return false;
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return in.good() || in.eof() ? held == code : false;
}

// Writes the code and says what happened, in the page's words.
inline std::string SaveCode(const std::filesystem::path& base, const std::string& folder_text, std::uint32_t crc32,
                            const std::vector<std::uint8_t>& code) {
  std::string why;
  if (base.empty()) return "Not saved: the game's folder is not known";
  const std::optional<std::vector<std::string>> names = FolderNames(folder_text, &why);
  if (!names) return "Not saved: the folder \"" + folder_text + "\" is refused: " + why;
  const std::optional<std::filesystem::path> folder = MakeFolder(base, *names, &why);
  if (!folder) return "Not saved: " + why;
  const std::filesystem::path file = *folder / FileNameOf(crc32, code);
  switch (os::WriteNewFile(file, code.data(), code.size())) {
    case os::NewFile::WRITTEN: return "Saved to " + file.string();
    case os::NewFile::EXISTS:
      return HoldsBytes(file, code) ? "Already saved: " + file.string() + " holds the same bytes"
                                    : "Not saved: " + file.string() + " exists with other content";
    default: return "Not saved: cannot write " + file.string();
  }
}

}  // namespace brelmo::census
