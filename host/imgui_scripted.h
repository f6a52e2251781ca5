// SPDX-License-Identifier: MIT
#pragma once
// A Dear ImGui function table that records what the add-on draws and answers as a test says,
// deterministically, without Dear ImGui.
#include <string>
#include <vector>

#include "platform/imgui/function_table.h"

namespace brelmo::sim {

class ScriptedImGui {
 public:
  static ScriptedImGui& Get();
  const imgui::function_table* Table() const { return &table_; }

  void Reset();
  const std::vector<std::string>& Calls() const { return calls_; }
  void Record(std::string call) { calls_.push_back(std::move(call)); }

  ImGuiIO& io() { return *io_; }
  ImGuiStyle& style() { return *style_; }

 private:
  ScriptedImGui();
  imgui::function_table table_{};
  std::vector<std::string> calls_;
  ImGuiIO* io_;
  ImGuiStyle* style_;
};

}  // namespace brelmo::sim
