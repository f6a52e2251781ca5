// SPDX-License-Identifier: MIT
#pragma once
// The host's configuration: sections of keys with text values, in memory, written to and read
// from an INI file on request.
// - A value is kept as the file holds it: a list of elements separated by single commas, a
//   doubled comma standing for a literal one. Get and Set see that text; the host's exports
//   encode and decode the elements.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brelmo::sim {

class Config {
 public:
  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  void Set(const std::string& section, const std::string& key, const std::string& value);
  void Remove(const std::string& section, const std::string& key);  // counts as a write
  void Clear();
  std::size_t SetCount() const { return set_count_; }  // how many writes since Clear

  // The file's text of a list, and back; an empty text is the empty list.
  static std::string EncodeElements(const std::vector<std::string>& elements);
  static std::vector<std::string> DecodeElements(const std::string& text);

  std::string ToIni() const;
  void FromIni(const std::string& text);  // replaces the contents
  bool Save(const std::string& path) const;
  bool Load(const std::string& path);
  // Keeps the configuration in an INI file: loads it now (when it exists) and writes it after
  // every change, so that values survive an unload and a reload. Clear() forgets the file.
  void BindFile(const std::string& path);
  const std::string& BoundFile() const { return file_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::string>> sections_;
  std::size_t set_count_ = 0;
  std::string file_;
};

}  // namespace brelmo::sim
