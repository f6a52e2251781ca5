// SPDX-License-Identifier: MIT
// Gives a SPIR-V module a chosen CRC-32: inserts one unused 32-bit integer constant after the
// module's 32-bit integer type and solves its value. CRC-32 is affine in the message bits, so
// flipping bit i of the constant flips a fixed 32-bit pattern of the CRC; 32 patterns and one
// Gaussian elimination give the value.
//   spirv_crc_patch <in.spv> <crc32 in hexadecimal> <out.spv>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace {

constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
constexpr std::uint32_t OP_TYPE_INT = 21;
constexpr std::uint32_t OP_CONSTANT = 43;
constexpr std::size_t HEADER_WORDS = 5;
constexpr std::size_t BOUND_WORD = 3;

std::uint32_t Crc32(const std::vector<std::uint32_t>& words) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint32_t w : words) {
    for (int b = 0; b < 4; ++b) {  // little-endian bytes, as the module is stored
      crc ^= (w >> (8 * b)) & 0xFFu;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// x with sum over set bits i of columns[i] == rhs, or nothing when the columns are dependent.
std::optional<std::uint32_t> Solve(const std::array<std::uint32_t, 32>& columns, std::uint32_t rhs) {
  // Rows of the augmented system: row r holds bit r of every column, and bit r of rhs at bit 32.
  std::array<std::uint64_t, 32> rows{};
  for (std::size_t r = 0; r < 32; ++r) {
    for (std::size_t c = 0; c < 32; ++c) rows[r] |= std::uint64_t{(columns[c] >> r) & 1u} << c;
    rows[r] |= std::uint64_t{(rhs >> r) & 1u} << 32;
  }
  constexpr std::size_t NO_PIVOT = 32;
  for (std::size_t c = 0; c < 32; ++c) {
    std::size_t pivot = NO_PIVOT;
    for (std::size_t r = c; r < 32 && pivot == NO_PIVOT; ++r) {
      if ((rows[r] >> c) & 1u) pivot = r;
    }
    if (pivot == NO_PIVOT) return std::nullopt;
    std::swap(rows[c], rows[pivot]);
    for (std::size_t r = 0; r < 32; ++r) {
      if (r != c && ((rows[r] >> c) & 1u)) rows[r] ^= rows[c];
    }
  }
  std::uint32_t x = 0;
  for (std::size_t r = 0; r < 32; ++r) x |= static_cast<std::uint32_t>((rows[r] >> 32) & 1u) << r;
  return x;
}

int Fail(const char* message) {
  std::fprintf(stderr, "spirv_crc_patch: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: spirv_crc_patch <in.spv> <crc32 hex> <out.spv>");
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() % 4 != 0 || bytes.size() < HEADER_WORDS * 4) return Fail("not a SPIR-V module");
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto byte = [&](std::size_t k) {
      return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[4 * i + k]));
    };
    words[i] = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  }
  if (words[0] != SPIRV_MAGIC) return Fail("not a SPIR-V module");
  const std::uint32_t target = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));

  // The first 32-bit integer type (unsigned preferred); the constant goes right after it.
  std::size_t insert_at = 0;
  std::uint32_t type_id = 0;
  for (std::size_t at = HEADER_WORDS; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    const std::uint32_t opcode = words[at] & 0xFFFFu;
    if (count == 0 || at + count > words.size()) return Fail("malformed instruction");
    if (opcode == OP_TYPE_INT && count == 4 && words[at + 2] == 32 && (type_id == 0 || words[at + 3] == 0)) {
      type_id = words[at + 1];
      insert_at = at + count;
      if (words[at + 3] == 0) break;
    }
    at += count;
  }
  if (type_id == 0) return Fail("no 32-bit integer type to carry the constant");

  const std::uint32_t constant_id = words[BOUND_WORD]++;
  const std::uint32_t constant[] = {(4u << 16) | OP_CONSTANT, type_id, constant_id, 0};
  words.insert(words.begin() + static_cast<std::ptrdiff_t>(insert_at), std::begin(constant), std::end(constant));
  const std::size_t value_at = insert_at + 3;

  const std::uint32_t base = Crc32(words);
  std::array<std::uint32_t, 32> columns{};
  for (std::size_t i = 0; i < 32; ++i) {
    words[value_at] = 1u << i;
    columns[i] = Crc32(words) ^ base;
  }
  const auto value = Solve(columns, target ^ base);
  if (!value) return Fail("the constant cannot reach that CRC-32");
  words[value_at] = *value;
  if (Crc32(words) != target) return Fail("solved value does not give the CRC-32");

  std::ofstream out(argv[3], std::ios::binary);
  for (std::uint32_t w : words) {
    const char b[4] = {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(w >> 16),
                       static_cast<char>(w >> 24)};
    out.write(b, 4);
  }
  return out ? 0 : Fail("cannot write the output");
}
