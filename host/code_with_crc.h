// SPDX-License-Identifier: MIT
#pragma once
// Shader bytes with a chosen CRC-32, for simulated games whose shaders the mod must recognise
// (tests and benchmarks).
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "utils/common/crc32.h"

namespace brelmo::sim {

// A prefix and four bytes solved for over GF(2): the CRC is linear in the message bits.
inline std::vector<std::uint8_t> BytesWithCrc(std::uint32_t crc, const std::string& prefix = "game shader ") {
  std::vector<std::uint8_t> bytes(prefix.begin(), prefix.end());
  const std::size_t tail = bytes.size();
  bytes.resize(tail + 4, 0);
  auto crc_with = [&](std::uint32_t x) {
    std::memcpy(&bytes[tail], &x, 4);
    return utils::ComputeCrc32(bytes.data(), bytes.size());
  };
  const std::uint32_t base = crc_with(0);
  std::uint32_t rows[32] = {};
  std::uint32_t rhs[32] = {};
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t column = crc_with(1u << i) ^ base;
    for (int r = 0; r < 32; ++r) rows[r] |= ((column >> r) & 1u) << i;
  }
  for (int r = 0; r < 32; ++r) rhs[r] = ((crc ^ base) >> r) & 1u;
  int pivot[32] = {};
  int rank = 0;
  for (int c = 0; c < 32; ++c) {
    int p = rank;
    while (p < 32 && ((rows[p] >> c) & 1u) == 0) ++p;
    if (p == 32) continue;
    std::swap(rows[p], rows[rank]);
    std::swap(rhs[p], rhs[rank]);
    for (int r = 0; r < 32; ++r) {
      if (r != rank && ((rows[r] >> c) & 1u) != 0) {
        rows[r] ^= rows[rank];
        rhs[r] ^= rhs[rank];
      }
    }
    pivot[c] = rank++;
  }
  std::uint32_t x = 0;
  for (int c = 0; c < 32; ++c) x |= rhs[pivot[c]] << c;
  crc_with(x);
  return bytes;
}

}  // namespace brelmo::sim
