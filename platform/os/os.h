// SPDX-License-Identifier: MIT
#pragma once
// The operating-system services the framework uses, behind a few small functions: real Win32 on
// Windows, a POSIX stand-in on Linux with the same sizes and meanings.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "platform/os/os_win32.h"
#else
#include "platform/os/os_posix.h"
#endif

namespace brelmo::os {

static_assert(sizeof(SrwLock) == 8, "the slim reader/writer lock keeps the Windows size on every build");

}  // namespace brelmo::os

// Marks a symbol of an add-on or host module as exported.
#if defined(_WIN32)
#define BRELMO_EXPORT __declspec(dllexport)
#else
#define BRELMO_EXPORT __attribute__((visibility("default")))
#endif
