// SPDX-License-Identifier: MIT
#pragma once
// How the framework and the mod write host log lines: "<qualified function>(<message>)", built
// in a fixed buffer on the stack, so that writing a line neither allocates nor throws. A line
// longer than LINE_CAPACITY is cut there.
//
// The host boundary:
// - A handler the host calls lets nothing escape: its body runs in `try`, and the handler's
//   outermost catch is `catch (...)` followed by OutOfMemory(<its qualified name>) and the
//   neutral answer (nothing, false, the game's call unchanged). The framework raises no
//   exception but allocation failure (std::bad_alloc, or a container's length error), and
//   whatever else reaches a handler is answered the same way.
// - Inner `catch (...)` blocks undo a half-done step and rethrow, or drop that step and carry
//   on: logging as above, or silently where a comment says why the loss needs no line.
// - Registered callbacks that have no catch of their own go through NO_THROW.
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "utils/common/host.h"

namespace brelmo::utils {
namespace log {

using host::LogLevel;

// Bytes of text a line holds, its terminator not counted.
inline constexpr std::size_t LINE_CAPACITY = 1023;

// A formatted value held by value: `Size` characters at most, terminated.
template <std::size_t Size>
class Text {
 public:
  std::string_view view() const noexcept { return {chars_, size_}; }
  const char* c_str() const noexcept { return chars_; }
  // Where a text is kept rather than logged (a test's expected line); these allocate.
  operator std::string() const { return std::string(view()); }
  friend std::string operator+(std::string left, const Text& right) { return left.append(right.view()); }

  // Appends what fits and drops the rest.
  void Append(std::string_view text) noexcept {
    const std::size_t n = text.size() < Size - size_ ? text.size() : Size - size_;
    if (n == 0) return;
    std::memcpy(chars_ + size_, text.data(), n);
    size_ += n;
    chars_[size_] = '\0';
  }

 private:
  char chars_[Size + 1] = {};
  std::size_t size_ = 0;
};

namespace detail {
template <std::size_t Digits, std::size_t Size>
Text<Size> Hex(std::uint64_t value) noexcept {
  static_assert(Size == Digits + 2);
  char chars[Size];
  chars[0] = '0';
  chars[1] = 'x';
  for (std::size_t i = 0; i < Digits; ++i) {
    chars[Size - 1 - i] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  Text<Size> text;
  text.Append({chars, Size});
  return text;
}
}  // namespace detail

using NumberText = Text<20>;  // the longest 64-bit decimal: "-9223372036854775808", "18446744073709551615"

// "0x" and 16 lower-case digits: resources, views, pipelines, layouts, and a device where the
// line says "on 0x...".
inline Text<18> Handle(std::uint64_t handle) noexcept { return detail::Hex<16, 18>(handle); }
// "0x" and 8 lower-case digits: a shader's CRC-32.
inline Text<10> Hash(std::uint32_t hash) noexcept { return detail::Hex<8, 10>(hash); }

// A decimal number.
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) NumberText Number(T value)
noexcept {
  char chars[20];
  const auto [end, error] = std::to_chars(chars, chars + sizeof(chars), value);
  NumberText text;
  if (error == std::errc()) text.Append({chars, static_cast<std::size_t>(end - chars)});
  return text;
}
// An address (a device, a block, an array) as an unsigned decimal.
inline NumberText Address(const void* address) noexcept { return Number(reinterpret_cast<std::uintptr_t>(address)); }
// An address as a C++ stream prints a pointer: "0x" and the lower-case digits without padding,
// "0" for null.
inline Text<18> Pointer(const void* address) noexcept {
  Text<18> text;
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  if (value == 0) {
    text.Append("0");
    return text;
  }
  char chars[16];
  const auto [end, error] = std::to_chars(chars, chars + sizeof(chars), value, 16);
  text.Append("0x");
  if (error == std::errc()) text.Append({chars, static_cast<std::size_t>(end - chars)});
  return text;
}

namespace detail {
// How a part of a line is written: text as it is, a formatted value, an integer in decimal.
template <std::size_t Size>
void AppendPart(Text<Size>& text, std::string_view part) noexcept {
  text.Append(part);
}
template <std::size_t Size>
void AppendPart(Text<Size>& text, const char* part) noexcept {
  if (part != nullptr) text.Append(part);
}
template <std::size_t Size, std::size_t PartSize>
void AppendPart(Text<Size>& text, const Text<PartSize>& part) noexcept {
  text.Append(part.view());
}
template <std::size_t Size, std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void AppendPart(Text<Size>& text, T part) noexcept {
  text.Append(Number(part).view());
}
}  // namespace detail

// Parts formatted as a line formats them, kept for a line written later (a decision whose
// message is logged by its caller).
template <typename... Parts>
Text<LINE_CAPACITY> Compose(const Parts&... parts) noexcept {
  Text<LINE_CAPACITY> text;
  (detail::AppendPart(text, parts), ...);
  return text;
}

// One line under construction: "<function>(", then the parts, then ")" when written.
//   log::Line line("utils::shader::OnInitDevice");
//   line << "Replacing " << log::Hash(crc) << ", index: " << index;
//   line.Write(log::LogLevel::debug);
class Line {
 public:
  explicit Line(std::string_view function) noexcept {
    text_.Append(function);
    text_.Append("(");
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  template <typename Part>
  Line& operator<<(const Part& part) noexcept {
    detail::AppendPart(text_, part);
    return *this;
  }

  // The line so far, without the closing ")".
  std::string_view view() const noexcept { return text_.view(); }
  // Closes the line with ")" and hands it to the host.
  void Write(LogLevel level) noexcept {
    text_.Append(")");
    host::LogMessage(level, text_.c_str());
  }

 private:
  Text<LINE_CAPACITY> text_;
};

// "<function>(<parts...>)" at `level`. Not inlined: the line's buffer stays out of the frames of
// callers on the draw path.
template <typename... Parts>
[[gnu::noinline]] void Write(LogLevel level, std::string_view function, const Parts&... parts) noexcept {
  Line line(function);
  (line << ... << parts);
  line.Write(level);
}

// A line that is not about one function ("PipelineUtil attached."), as it is.
inline void Message(LogLevel level, const char* text) noexcept { host::LogMessage(level, text); }

// "<function>(out of memory)" at error level: what a handler's outermost catch writes.
inline void OutOfMemory(std::string_view function) noexcept { Write(LogLevel::error, function, "out of memory"); }

}  // namespace log

namespace detail {
template <const char* Name, auto Handler, typename R, typename... Args>
R NoThrowCall(Args... args) noexcept {
  try {
    return Handler(std::forward<Args>(args)...);
  } catch (...) {
    log::OutOfMemory(Name);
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
