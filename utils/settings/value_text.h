// SPDX-License-Identifier: MIT
#pragma once
// The text forms of stored values.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brelmo::utils::settings {

inline constexpr std::uint32_t FLOAT_SIGN_BIT = 0x80000000u;
inline constexpr std::uint32_t FLOAT_EXPONENT_BITS = 0x7F800000u;
inline constexpr std::uint32_t FLOAT_QUIET_BIT = 0x00400000u;
inline constexpr std::uint32_t FLOAT_PAYLOAD_BITS = 0x003FFFFFu;

// The shortest decimal text that reads back to the same float; "inf", "-inf", and for the
// patterns that are not numbers "nan(ind)" (sign set, quiet, no payload), "nan(snan)"
// (signalling) or "nan".
inline std::string FormatFloat(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  if ((bits & FLOAT_EXPONENT_BITS) == FLOAT_EXPONENT_BITS && (bits & (FLOAT_QUIET_BIT | FLOAT_PAYLOAD_BITS)) != 0) {
    if ((bits & FLOAT_QUIET_BIT) == 0) return "nan(snan)";
    if ((bits & FLOAT_SIGN_BIT) != 0 && (bits & FLOAT_PAYLOAD_BITS) == 0) return "nan(ind)";
    return "nan";
  }
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof(text), value);
  if (error != std::errc()) return "0";
  return std::string(text, end);
}

// A general floating-point number at the start of the text; none when nothing parses.
inline std::optional<float> ParseFloat(std::string_view text) {
  // The two named patterns read back to the patterns they were written from.
  constexpr std::uint32_t INDETERMINATE_NAN = 0xFFC00000u;
  constexpr std::uint32_t SIGNALLING_NAN = 0x7FA00000u;
  for (auto [name, bits] : {std::pair{std::string_view("nan(ind)"), INDETERMINATE_NAN},
                            std::pair{std::string_view("nan(snan)"), SIGNALLING_NAN}}) {
    if (text.starts_with(name)) {
      float named = 0.f;
      std::memcpy(&named, &bits, sizeof(named));
      return named;
    }
  }
  float value = 0.f;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (end == text.data()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Out of range still names a direction: keep it so that clamping sees it.
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    const bool tiny = digits.find_first_of("eE") != std::string_view::npos &&
                      digits.substr(digits.find_first_of("eE") + 1).starts_with('-');
    if (tiny) return negative ? -0.f : 0.f;
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

// An optional "-" and decimal digits up to the first other character; none without digits or
// beyond 32 bits.
inline std::optional<std::int32_t> ParseInt(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  std::int64_t magnitude = 0;
  const std::size_t first_digit = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 2147483648ll) return std::nullopt;
  }
  if (i == first_digit) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

inline std::string FormatInt(std::int32_t value) { return std::to_string(value); }

}  // namespace brelmo::utils::settings
