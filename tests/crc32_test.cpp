// SPDX-License-Identifier: MIT
// The shader hash's fast paths against its definition, one table lookup per byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "utils/common/crc32.h"

namespace brelmo::test {
namespace {

// Lengths around every block size of the fast paths (16-byte slices, 64-byte folding blocks and
// the size below which the tables are used), and a few shader-sized ones.
std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 320; ++n) lengths.push_back(n);
  for (std::size_t n : {511u, 512u, 513u, 1000u, 1023u, 1024u, 1025u, 4095u, 4096u, 4097u, 32768u + 7u, 262144u}) {
    lengths.push_back(n);
  }
  return lengths;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

TEST(ShaderCodeHashFastPath, EqualsTheBytewiseDefinitionForEveryLengthAndAlignment) {
  constexpr std::size_t MAX_OFFSET = 16;
  const std::vector<std::uint8_t> buffer = RandomBytes(262144 + MAX_OFFSET, 20261222);
  for (std::size_t length : Lengths()) {
    for (std::size_t offset = 0; offset < MAX_OFFSET; ++offset) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", offset " << offset);
      const std::uint8_t* data = buffer.data() + offset;
      const std::uint32_t expected = utils::ComputeCrc32Bytewise(data, length);
      ASSERT_EQ(utils::ComputeCrc32(data, length), expected);
      // The table path by itself, as a machine without carry-less multiplication runs it.
      ASSERT_EQ(utils::detail::UpdateSliced(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu, expected);
    }
  }
}

std::vector<std::uint8_t> Ramp(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST(ShaderCodeHashFastPath, KnownValuesOfLongInputs) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc32;
  };
  // Check values of the standard CRC-32 (zlib's crc32 gives the same).
  const Case cases[] = {
      {"4096 zero bytes", std::vector<std::uint8_t>(4096, 0), 0xC71C0011u},
      {"4096 bytes 0xFF", std::vector<std::uint8_t>(4096, 0xFF), 0xF154670Au},
      {"bytes 0 to 255, 1024 times", Ramp(256 * 1024), 0xC790BFF6u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utils::ComputeCrc32Bytewise(c.bytes.data(), c.bytes.size()), c.crc32);
    EXPECT_EQ(utils::ComputeCrc32(c.bytes.data(), c.bytes.size()), c.crc32);
  }
}

TEST(ShaderCodeHashFastPath, FlippingAnyBitOfALongInputChangesTheHash) {
  std::vector<std::uint8_t> bytes = RandomBytes(1024, 7);
  const std::uint32_t original = utils::ComputeCrc32(bytes.data(), bytes.size());
  for (std::size_t bit = 0; bit < bytes.size() * 8; bit += 37) {
    SCOPED_TRACE(bit);
    bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_NE(utils::ComputeCrc32(bytes.data(), bytes.size()), original);
    EXPECT_EQ(utils::ComputeCrc32(bytes.data(), bytes.size()), utils::ComputeCrc32Bytewise(bytes.data(), bytes.size()));
    bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
}

}  // namespace
}  // namespace brelmo::test
