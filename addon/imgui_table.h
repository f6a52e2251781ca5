// SPDX-License-Identifier: MIT
#pragma once
#include "platform/imgui/function_table.h"

namespace brelmo {

// The host's Dear ImGui table, taken once at start-up; null until start-up succeeded. Every
// Dear ImGui call of the add-on goes through it.
inline const imgui::function_table* imgui_function_table = nullptr;

}  // namespace brelmo
