// SPDX-License-Identifier: MIT
#pragma once
#include "platform/imgui/calls.h"
#include "platform/imgui/function_table.h"

namespace brelmo {

// The add-on's code names Dear ImGui's types and numbers as Dear ImGui code does; they are the
// host's 1.92.5 declarations.
using namespace ::imgui;

// The host's Dear ImGui table, taken once at start-up; null until start-up succeeded. Every
// Dear ImGui call of the add-on goes through it.
inline const imgui::function_table* imgui_function_table = nullptr;

}  // namespace brelmo
