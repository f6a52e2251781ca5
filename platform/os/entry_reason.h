// SPDX-License-Identifier: MIT
#pragma once
// Why the loader calls a module's entry point, with the system's numbers. The framework's Use
// functions take the same reasons: attach and detach do the work, thread reasons are ignored.
#include <cstdint>

namespace brelmo::os {

inline constexpr std::uint32_t PROCESS_DETACH = 0;
inline constexpr std::uint32_t PROCESS_ATTACH = 1;
inline constexpr std::uint32_t THREAD_ATTACH = 2;
inline constexpr std::uint32_t THREAD_DETACH = 3;

}  // namespace brelmo::os
