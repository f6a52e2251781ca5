// SPDX-License-Identifier: MIT
#pragma once
// The host boundary: the one exception the framework raises is allocation failure, and it stops
// at the handler the host called, with one error line built without allocating.
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "utils/common/host.h"

namespace brelmo::utils {

// "<function>(out of memory)" at error level, `function` being the qualified handler name. The
// text is built on the stack: it runs where an allocation has just failed.
inline void LogOutOfMemory(const char* function) noexcept {
  char text[192];
  std::snprintf(text, sizeof(text), "%s(out of memory)", function);
  host::LogMessage(host::LogLevel::error, text);
}

// "<prefix><device>)" at `level`, the device as an unsigned decimal, without allocating.
inline void LogWithAddress(host::LogLevel level, const char* prefix, const void* address) noexcept {
  char text[192];
  std::snprintf(text, sizeof(text), "%s%llu)", prefix,
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  host::LogMessage(level, text);
}

namespace detail {
template <const char* Name, auto Handler, typename R, typename... Args>
R NoThrowCall(Args... args) noexcept {
  try {
    return Handler(std::forward<Args>(args)...);
  } catch (...) {
    LogOutOfMemory(Name);
    if constexpr (!std::is_void_v<R>) return R{};
  }
}
template <const char* Name, auto Handler, typename R, typename... Args>
constexpr auto NoThrowOf(R (*)(Args...)) {
  return &NoThrowCall<Name, Handler, R, Args...>;
}
}  // namespace detail

// `Handler` as the callback the host gets: whatever it throws is logged under `Name` and the
// host gets the neutral answer (nothing, false: the game's call unchanged). Register and
// unregister the same NO_THROW<...>.
template <const char* Name, auto Handler>
inline constexpr auto NO_THROW = detail::NoThrowOf<Name, Handler>(Handler);

}  // namespace brelmo::utils
