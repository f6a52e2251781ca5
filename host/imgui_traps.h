// SPDX-License-Identifier: MIT
#pragma once
// Entries of the Dear ImGui table that a simulated host does not serve: each one prints its
// index and name and aborts, so that a call into a wrong entry can never pass a test.
#include <cstddef>

#include "platform/imgui/function_table.h"

namespace brelmo::sim {

// Points every entry at its trap; a table then sets the entries it serves.
void FillWithTraps(imgui::function_table& table);
// The entry's Dear ImGui name ("Selectable"), null past the end.
const char* ImGuiEntryName(std::size_t index);

}  // namespace brelmo::sim
