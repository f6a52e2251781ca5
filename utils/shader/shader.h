// SPDX-License-Identifier: MIT
#pragma once
// utils::shader: swaps replacement code for game shaders, recognised by the CRC-32 of their
// bytecode, into pipelines at creation (compile-time) or into a second pipeline bound in the
// game's place (runtime).
// - Fill the replacement lists and options of store.h while attaching, before devices exist.
#include "utils/shader/crc32.h"
#include "utils/shader/device_replacements.h"
#include "utils/shader/store.h"
#include "utils/shader/subobject_clone.h"
