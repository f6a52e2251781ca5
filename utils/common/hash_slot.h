// SPDX-License-Identifier: MIT
#pragma once
// The slot of a 64-bit key (a handle, a thread identity) in a small table of SLOTS entries:
// Fibonacci hashing, the top bits of the key times 2^64 over the golden ratio, so that keys that
// differ only in their low or aligned bits still spread over the table.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace brelmo::utils {

template <std::size_t SLOTS>
constexpr std::size_t HashSlot(std::uint64_t key) {
  static_assert(SLOTS >= 2 && std::has_single_bit(SLOTS), "the slot is the hash's top bits: a power of two");
  constexpr int SLOT_BITS = std::countr_zero(SLOTS);
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - SLOT_BITS));
}

}  // namespace brelmo::utils
