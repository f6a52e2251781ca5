// SPDX-License-Identifier: MIT
#pragma once
// DXIL test containers: what a compiled pixel shader's container carries (SFI0, ISG1, OSG1, PSV0,
// HASH, DXIL with a program header) and a correct digest, around a marker instead of bitcode.
// They exercise what reads and checks containers; none is a compiled program, and nothing may
// hand one to a real driver. Built at compile time, so both toolchains embed the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/d3d12/container.h"

namespace brelmo::test {

// Where a test container's bitcode would be; the container lister names such containers.
inline constexpr std::string_view DXIL_FIXTURE_MARKER = "brelmo DXIL test container, not a compiled program";

struct DxilFixtureOptions {
  std::uint32_t kind = d3d12::PIXEL_SHADER_KIND;
  std::uint32_t major = 6;
  std::uint32_t minor = 6;
  const char* omitted_part = nullptr;  // one of the six parts, left out
  bool wrong_digest = false;
  std::uint32_t tag = 0;  // kept in the HASH part: containers of other tags differ
};

inline constexpr std::size_t DXIL_FIXTURE_CAPACITY = 512;

struct DxilFixture {
  std::array<std::uint8_t, DXIL_FIXTURE_CAPACITY> bytes = {};
  std::size_t size = 0;
  constexpr std::span<const std::uint8_t> code() const { return {bytes.data(), size}; }
};

namespace detail {

constexpr void Put32(DxilFixture& f, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) f.bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr bool SameFourCc(const char* a, const char* b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

constexpr std::uint32_t FixturePartSize(const char* fourcc) {
  if (SameFourCc(fourcc, "SFI0")) return 8;   // feature flags
  if (SameFourCc(fourcc, "ISG1")) return 8;   // element count 0, elements at 8
  if (SameFourCc(fourcc, "OSG1")) return 8;   // the same
  if (SameFourCc(fourcc, "PSV0")) return 56;  // runtime information size and a zero record
  if (SameFourCc(fourcc, "HASH")) return 20;  // flags and a 16-byte shader hash
  const auto marker = static_cast<std::uint32_t>((DXIL_FIXTURE_MARKER.size() + 3) / 4 * 4);
  return static_cast<std::uint32_t>(d3d12::DXIL_PROGRAM_HEADER_BYTES) + marker;
}

constexpr void WritePartData(DxilFixture& f, std::size_t at, const char* fourcc, const DxilFixtureOptions& o) {
  const std::uint32_t size = FixturePartSize(fourcc);
  if (SameFourCc(fourcc, "ISG1") || SameFourCc(fourcc, "OSG1")) Put32(f, at + 4, 8);
  if (SameFourCc(fourcc, "PSV0")) Put32(f, at, size - 4);
  if (SameFourCc(fourcc, "HASH")) Put32(f, at + 4, o.tag);
  if (!SameFourCc(fourcc, "DXIL")) return;
  Put32(f, at, o.kind << 16 | (o.major & 0xf) << 4 | (o.minor & 0xf));
  Put32(f, at + 4, size / 4);
  Put32(f, at + 8, d3d12::DXIL_MAGIC);
  Put32(f, at + 12, 0x100 | (o.minor & 0xf));  // DXIL 1.x alongside shader model 6.x
  Put32(f, at + 16, 16);                       // bitcode right after this header, from its magic
  Put32(f, at + 20, size - static_cast<std::uint32_t>(d3d12::DXIL_PROGRAM_HEADER_BYTES));
  for (std::size_t i = 0; i < DXIL_FIXTURE_MARKER.size(); ++i) {
    f.bytes[at + d3d12::DXIL_PROGRAM_HEADER_BYTES + i] = static_cast<std::uint8_t>(DXIL_FIXTURE_MARKER[i]);
  }
}

}  // namespace detail

constexpr DxilFixture MakeDxilFixture(const DxilFixtureOptions& o = {}) {
  DxilFixture f;
  std::uint32_t count = 0;
  for (const auto& part : d3d12::REQUIRED_PARTS)
    count += o.omitted_part && detail::SameFourCc(part, o.omitted_part) ? 0u : 1u;
  std::size_t at = d3d12::CONTAINER_HEADER_BYTES + count * 4;
  std::uint32_t index = 0;
  for (const auto& part : d3d12::REQUIRED_PARTS) {
    if (o.omitted_part && detail::SameFourCc(part, o.omitted_part)) continue;
    detail::Put32(f, d3d12::CONTAINER_HEADER_BYTES + index++ * 4, static_cast<std::uint32_t>(at));
    for (std::size_t i = 0; i < 4; ++i) f.bytes[at + i] = static_cast<std::uint8_t>(part[i]);
    detail::Put32(f, at + 4, detail::FixturePartSize(part));
    detail::WritePartData(f, at + d3d12::PART_HEADER_BYTES, part, o);
    at += d3d12::PART_HEADER_BYTES + detail::FixturePartSize(part);
  }
  f.size = at;
  for (std::size_t i = 0; i < 4; ++i) f.bytes[i] = static_cast<std::uint8_t>("DXBC"[i]);
  detail::Put32(f, 20, 1);  // container version 1.0
  detail::Put32(f, d3d12::TOTAL_SIZE_OFFSET, static_cast<std::uint32_t>(f.size));
  detail::Put32(f, d3d12::PART_COUNT_OFFSET, count);
  const d3d12::Digest digest = d3d12::ExpectedDigest(f.code());
  for (std::size_t i = 0; i < d3d12::DIGEST_BYTES; ++i) f.bytes[d3d12::DIGEST_OFFSET + i] = digest[i];
  if (o.wrong_digest) f.bytes[d3d12::DIGEST_OFFSET] ^= 0x01;
  return f;
}

}  // namespace brelmo::test
