// SPDX-License-Identifier: MIT
#include "host/config.h"

#include <fstream>
#include <sstream>

namespace brelmo::sim {

// Keeps text values by section and key in nested maps and converts them to and from INI text. Once
// BindFile has named a file, Set and Remove change the maps and then rewrite the whole file
// through Save and ToIni; Load feeds FromIni in the other direction. One mutex guards the maps,
// and Get returns a copy, or nullopt when the section or key is absent.
std::optional<std::string> Config::Get(const std::string& section, const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

void Config::Set(const std::string& section, const std::string& key, const std::string& value) {
  {
    // The lock must end before Save, which calls ToIni: that takes the same non-recursive mutex
    // and would deadlock.
    std::lock_guard lock(mutex_);
    sections_[section][key] = value;
    ++set_count_;
  }
  if (!file_.empty()) Save(file_);
}

void Config::Remove(const std::string& section, const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    auto s = sections_.find(section);
    if (s != sections_.end()) s->second.erase(key);
    // Counts even when the key was absent. An emptied section stays, and ToIni still writes its
    // header.
    ++set_count_;
  }
  if (!file_.empty()) Save(file_);
}

std::string Config::EncodeElements(const std::vector<std::string>& elements) {
  std::string text;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != 0) text += ',';
    for (char c : elements[i]) {
      text += c;
      if (c == ',') text += ',';
    }
  }
  return text;
}

std::vector<std::string> Config::DecodeElements(const std::string& text) {
  std::vector<std::string> elements;
  if (text.empty()) return elements;
  elements.emplace_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') {
      elements.back() += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == ',') {
      // In "a,,b,c" the pair adds one comma and both characters are consumed; the single comma
      // then starts a new element, giving "a,b" and "c".
      elements.back() += ',';
      ++i;
    } else {
      elements.emplace_back();
    }
  }
  return elements;
}

void Config::Clear() {
  std::lock_guard lock(mutex_);
  sections_.clear();
  set_count_ = 0;
  file_.clear();
}

void Config::BindFile(const std::string& path) {
  // A failed load is ignored and leaves the contents as they were, so the file need not exist yet.
  Load(path);
  file_ = path;
}

std::string Config::ToIni() const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  bool first = true;
  for (const auto& [section, keys] : sections_) {
    if (!first) out << '\n';
    first = false;
    out << '[' << section << "]\n";
    for (const auto& [key, value] : keys) out << key << '=' << value << '\n';
  }
  return out.str();
}

void Config::FromIni(const std::string& text) {
  std::lock_guard lock(mutex_);
  sections_.clear();
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=': "k=a=b" gives key "k" and value "a=b". A repeated key keeps its
    // last value, and keys before any header go to the section with the empty name.
    sections_[section][line.substr(0, eq)] = line.substr(eq + 1);
  }
}

bool Config::Save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << ToIni();
  return static_cast<bool>(out);
}

bool Config::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  FromIni(text.str());
  return true;
}

}  // namespace brelmo::sim
