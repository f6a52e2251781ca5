// SPDX-License-Identifier: MIT
#pragma once
// The mod's own pieces that the entry point hands to the framework: its settings page and
// per-frame callback, its constant block and its shader table.
#include "mod/inject_data.h"
#include "mod/settings.h"
#include "mod/shader_table.h"
#include "mods/shader/use.h"
#include "utils/settings/setting.h"
