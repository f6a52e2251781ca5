// SPDX-License-Identifier: MIT
// The replacement programs as the add-on carries them: one complete container per game shader.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "shaders/embedded.h"

namespace {

using brelmo::shaders::ContainerFormat;
using brelmo::shaders::REPLACEMENT_PROGRAMS;

// Copies through memcpy because a byte span promises no 4-byte alignment. The index is not
// checked, so callers must know that byte index * 4 + 3 lies inside the span.
std::uint32_t Word(std::span<const std::uint8_t> code, std::size_t index) {
  std::uint32_t w;
  std::memcpy(&w, code.data() + index * 4, 4);
  return w;
}

constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
constexpr std::uint32_t OP_ENTRY_POINT = 15;
constexpr std::uint32_t OP_VARIABLE = 59;
constexpr std::uint32_t EXECUTION_MODEL_FRAGMENT = 4;
constexpr std::uint32_t STORAGE_CLASS_PUSH_CONSTANT = 9;

struct SpirvSummary {
  bool instructions_end_at_span_end = false;
  bool fragment_main = false;
  int push_constant_blocks = 0;
};

// Walks the instruction stream by each instruction's own length. A malformed length ends the walk
// early and leaves instructions_end_at_span_end false, while the other fields keep what was found
// so far.
SpirvSummary Summarise(std::span<const std::uint8_t> code) {
  SpirvSummary s;
  const std::size_t words = code.size() / 4;
  std::size_t at = 5;  // after the header
  while (at < words) {
    const std::uint32_t first = Word(code, at);
    // The count includes this first word: 0x0004003B is a four-word instruction with opcode 59, a
    // variable.
    const std::uint32_t count = first >> 16, opcode = first & 0xFFFF;
    // A zero count would loop forever, and one running past the end would let the operand reads
    // below leave the span.
    if (count == 0 || at + count > words) return s;
    if (opcode == OP_ENTRY_POINT && count >= 4 && Word(code, at + 1) == EXECUTION_MODEL_FRAGMENT) {
      const char* name = reinterpret_cast<const char*>(code.data() + (at + 3) * 4);
      // The name starts at word 3, so the search for its terminator is limited to the
      // instruction's remaining words. With several fragment entry points the last one decides.
      s.fragment_main = std::string(name, strnlen(name, (count - 3) * 4)) == "main";
    }
    if (opcode == OP_VARIABLE && count >= 4 && Word(code, at + 3) == STORAGE_CLASS_PUSH_CONSTANT)
      ++s.push_constant_blocks;
    at += count;
  }
  s.instructions_end_at_span_end = at == words;
  return s;
}

TEST(EmbeddedShaders, HashesAreTheGameShadersInTableOrder) {
  constexpr std::uint32_t EXPECTED[] = {0x8f5737b5, 0x382cdbdb, 0x724e225f, 0xfb1b4062};
  // Must stop the test on a mismatch, as the loop indexes the table by the length of EXPECTED.
  ASSERT_EQ(std::size(REPLACEMENT_PROGRAMS), std::size(EXPECTED));
  for (std::size_t i = 0; i < std::size(EXPECTED); ++i) EXPECT_EQ(REPLACEMENT_PROGRAMS[i].crc32, EXPECTED[i]) << i;
}

TEST(EmbeddedShaders, EachSpanIsExactlyOneContainer) {
  std::set<const std::uint8_t*> starts;
  for (const auto& program : REPLACEMENT_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const std::span<const std::uint8_t> code = program.code();
    // Fatal because the header reads below go as far as word 6, which ends at byte 28.
    ASSERT_GE(code.size(), 32u);
    // Insertion fails if two table entries point at the same bytes.
    EXPECT_TRUE(starts.insert(code.data()).second);
    if (brelmo::shaders::EmbeddedContainerFormat() == ContainerFormat::DXIL) {
      EXPECT_EQ(std::memcmp(code.data(), "DXBC", 4), 0);
      EXPECT_EQ(Word(code, 6), code.size());  // the container's total size at byte 24
    } else {
      // Summarise rounds down to whole words, so stray trailing bytes would otherwise pass
      // unnoticed.
      ASSERT_EQ(code.size() % 4, 0u);
      EXPECT_EQ(Word(code, 0), SPIRV_MAGIC);
      EXPECT_GE(Word(code, 1), 0x00010600u);  // SPIR-V 1.6, Vulkan 1.3
      EXPECT_GT(Word(code, 3), 0u);           // id bound
      const SpirvSummary s = Summarise(code);
      EXPECT_TRUE(s.instructions_end_at_span_end);
      EXPECT_TRUE(s.fragment_main);
    }
  }
}

// The settings block reaches the tone map and output programs as a push constant; the overlay
// blend does not read it.
TEST(EmbeddedShaders, InjectedBlockIsAPushConstantWhereItIsRead) {
  if (brelmo::shaders::EmbeddedContainerFormat() != ContainerFormat::SPIRV) GTEST_SKIP() << "DXIL embedded";
  for (const auto& program : REPLACEMENT_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const int expected = program.crc32 == brelmo::shaders::OVERLAY_BLEND_CRC32 ? 0 : 1;
    EXPECT_EQ(Summarise(program.code()).push_constant_blocks, expected);
  }
}

TEST(EmbeddedShaders, NamedAccessorsMatchTheTable) {
  // Compares addresses, not contents: accessor and table entry must share the same storage. The
  // fixed indices depend on the table order that the hash test pins.
  EXPECT_EQ(REPLACEMENT_PROGRAMS[0].code().data(), brelmo::shaders::HdrOutputCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[1].code().data(), brelmo::shaders::ToneMapOneCurveCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[2].code().data(), brelmo::shaders::ToneMapTwoCurvesCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[3].code().data(), brelmo::shaders::OverlayBlendCode().data());
}

}  // namespace
