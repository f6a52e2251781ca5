// SPDX-License-Identifier: MIT
#pragma once
// The "DXBC" shader container of Direct3D 10 to 12: its header, its part table and its digest.
// The runtime refuses a container whose digest is not the one computed here, so the build checks
// every DXIL container it embeds with these functions (at compile time) and the simulated
// Direct3D 12 device refuses, as the runtime does, what fails them.
// - Every function is constexpr and bounds-checked: a truncated or hostile container is answered
//   "no", never read past its end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brelmo::d3d12 {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t CONTAINER_HEADER_BYTES = 32;  // magic, digest, version, size, part count
inline constexpr std::size_t DIGEST_OFFSET = 4;
inline constexpr std::size_t DIGEST_BYTES = 16;
inline constexpr std::size_t DIGEST_COVERS_FROM = 20;  // the digest covers the version word to the end
inline constexpr std::size_t PART_HEADER_BYTES = 8;    // fourcc, size
inline constexpr std::size_t TOTAL_SIZE_OFFSET = 24;
inline constexpr std::size_t PART_COUNT_OFFSET = 28;

using Digest = std::array<std::uint8_t, DIGEST_BYTES>;

constexpr std::uint32_t ReadLe32(Bytes bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

constexpr bool FourCcIs(Bytes bytes, std::size_t at, const char (&fourcc)[5]) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (bytes[at + i] != static_cast<std::uint8_t>(fourcc[i])) return false;
  }
  return true;
}

namespace detail {

// MD5's rounds over one 64-byte block (RFC 1321); the container digest differs only in how the
// message ends.
struct Md5 {
  std::uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;

  static constexpr std::uint32_t Rotate(std::uint32_t x, std::uint32_t n) { return x << n | x >> (32 - n); }

  constexpr void Block(const std::array<std::uint8_t, 64>& block) {
    constexpr std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    constexpr std::uint32_t SHIFT[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
    std::uint32_t m[16] = {};
    for (std::size_t i = 0; i < 16; ++i) m[i] = ReadLe32(block, i * 4);
    std::uint32_t aa = a, bb = b, cc = c, dd = d;
    for (std::uint32_t i = 0; i < 64; ++i) {
      std::uint32_t f = 0;
      std::uint32_t g = 0;
      if (i < 16) {
        f = (bb & cc) | (~bb & dd);
        g = i;
      } else if (i < 32) {
        f = (dd & bb) | (~dd & cc);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ cc ^ dd;
        g = (3 * i + 5) % 16;
      } else {
        f = cc ^ (bb | ~dd);
        g = (7 * i) % 16;
      }
      const std::uint32_t rotated = Rotate(aa + f + K[i] + m[g], SHIFT[(i / 16) * 4 + i % 4]);
      aa = dd;
      dd = cc;
      cc = bb;
      bb = bb + rotated;
    }
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }

  constexpr Digest Result() const {
    Digest out = {};
    const std::uint32_t words[4] = {a, b, c, d};
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return out;
  }
};

constexpr void PutLe32(std::array<std::uint8_t, 64>& block, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace detail

// MD5's rounds over `message`, ended as the container digest ends it: with n its length, the last
// block holds 8n as its first word, the leftover bytes, 0x80, zeros and 2n | 1 as its last word;
// 56 or more leftover bytes and 0x80 fill a block of their own, and the two words go into a block
// of zeros after it.
constexpr Digest DxbcDigest(Bytes message) {
  detail::Md5 md5;
  const std::size_t n = message.size();
  const std::size_t whole = n / 64 * 64;
  std::array<std::uint8_t, 64> block = {};
  for (std::size_t at = 0; at < whole; at += 64) {
    for (std::size_t i = 0; i < 64; ++i) block[i] = message[at + i];
    md5.Block(block);
  }
  const std::size_t left = n - whole;
  const auto bits = static_cast<std::uint32_t>(n << 3);
  const auto last = static_cast<std::uint32_t>((n << 1) | 1);
  block = {};
  if (left >= 56) {
    for (std::size_t i = 0; i < left; ++i) block[i] = message[whole + i];
    block[left] = 0x80;
    md5.Block(block);
    block = {};
    detail::PutLe32(block, 0, bits);
    detail::PutLe32(block, 60, last);
  } else {
    detail::PutLe32(block, 0, bits);
    for (std::size_t i = 0; i < left; ++i) block[4 + i] = message[whole + i];
    block[4 + left] = 0x80;
    detail::PutLe32(block, 60, last);
  }
  md5.Block(block);
  return md5.Result();
}

// Magic, a total size equal to the span's, and every part's header and data inside the span.
constexpr bool IsWellFormedContainer(Bytes c) {
  if (c.size() < CONTAINER_HEADER_BYTES || !FourCcIs(c, 0, "DXBC")) return false;
  if (ReadLe32(c, TOTAL_SIZE_OFFSET) != c.size()) return false;
  const std::uint64_t parts = ReadLe32(c, PART_COUNT_OFFSET);
  if (CONTAINER_HEADER_BYTES + parts * 4 > c.size()) return false;
  for (std::uint64_t i = 0; i < parts; ++i) {
    const std::uint64_t offset = ReadLe32(c, CONTAINER_HEADER_BYTES + static_cast<std::size_t>(i) * 4);
    if (offset + PART_HEADER_BYTES > c.size()) return false;
    const std::uint64_t size = ReadLe32(c, static_cast<std::size_t>(offset) + 4);
    if (offset + PART_HEADER_BYTES + size > c.size()) return false;
  }
  return true;
}

// The digest a well-formed container must carry at byte 4.
constexpr Digest ExpectedDigest(Bytes c) { return DxbcDigest(c.subspan(DIGEST_COVERS_FROM)); }

constexpr bool DigestMatches(Bytes c) {
  if (!IsWellFormedContainer(c)) return false;
  const Digest expected = ExpectedDigest(c);
  for (std::size_t i = 0; i < DIGEST_BYTES; ++i) {
    if (c[DIGEST_OFFSET + i] != expected[i]) return false;
  }
  return true;
}

// The data of the first part named `fourcc`; empty when there is none or the container is not
// well formed.
constexpr Bytes FindPart(Bytes c, const char (&fourcc)[5]) {
  if (!IsWellFormedContainer(c)) return {};
  const std::uint32_t parts = ReadLe32(c, PART_COUNT_OFFSET);
  for (std::uint32_t i = 0; i < parts; ++i) {
    const std::size_t offset = ReadLe32(c, CONTAINER_HEADER_BYTES + i * 4);
    if (FourCcIs(c, offset, fourcc)) return c.subspan(offset + PART_HEADER_BYTES, ReadLe32(c, offset + 4));
  }
  return {};
}

constexpr bool HasPart(Bytes c, const char (&fourcc)[5]) {
  if (!IsWellFormedContainer(c)) return false;
  const std::uint32_t parts = ReadLe32(c, PART_COUNT_OFFSET);
  for (std::uint32_t i = 0; i < parts; ++i) {
    if (FourCcIs(c, ReadLe32(c, CONTAINER_HEADER_BYTES + i * 4), fourcc)) return true;
  }
  return false;
}

// The DXIL part's program header: the program's stage and shader model, then its bitcode header.
inline constexpr std::uint32_t DXIL_MAGIC = 0x4c495844;  // "DXIL"
inline constexpr std::size_t DXIL_PROGRAM_HEADER_BYTES = 24;
inline constexpr std::uint32_t PIXEL_SHADER_KIND = 0;

struct ProgramVersion {
  std::uint32_t kind = 0;  // 0 pixel, 1 vertex, 2 geometry, 3 hull, 4 domain, 5 compute, ...
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool valid = false;  // a DXIL part with a whole program header
};

constexpr ProgramVersion ReadProgramVersion(Bytes c) {
  const Bytes dxil = FindPart(c, "DXIL");
  if (dxil.size() < DXIL_PROGRAM_HEADER_BYTES || ReadLe32(dxil, 8) != DXIL_MAGIC) return {};
  const std::uint32_t version = ReadLe32(dxil, 0);
  return {version >> 16, (version >> 4) & 0xf, version & 0xf, true};
}

// Whether the DXIL part's program is LLVM bitcode, as a compiler writes it; test containers carry
// a marker instead.
constexpr bool HasLlvmBitcode(Bytes c) {
  const Bytes dxil = FindPart(c, "DXIL");
  if (dxil.size() < DXIL_PROGRAM_HEADER_BYTES || ReadLe32(dxil, 8) != DXIL_MAGIC) return false;
  const std::uint64_t start = 8 + static_cast<std::uint64_t>(ReadLe32(dxil, 16));
  if (start + 4 > dxil.size()) return false;
  const auto at = static_cast<std::size_t>(start);
  return dxil[at] == 'B' && dxil[at + 1] == 'C' && dxil[at + 2] == 0xc0 && dxil[at + 3] == 0xde;
}

// What stops a container from being embedded as a shader model 6 pixel shader, first fault
// first; NONE when it may be.
enum class PixelShaderFault : std::uint8_t {
  NONE,
  NOT_A_CONTAINER,  // magic, size or part table
  MISSING_PART,
  NO_PROGRAM_HEADER,
  NOT_A_PIXEL_SHADER,
  NOT_SHADER_MODEL_6,
  WRONG_DIGEST,
};

// The parts a compiled pixel shader of shader model 6 carries (STAT is left out by stripping).
inline constexpr const char REQUIRED_PARTS[][5] = {"SFI0", "ISG1", "OSG1", "PSV0", "HASH", "DXIL"};

constexpr PixelShaderFault CheckPixelShader(Bytes c) {
  if (!IsWellFormedContainer(c)) return PixelShaderFault::NOT_A_CONTAINER;
  for (const auto& part : REQUIRED_PARTS) {
    if (!HasPart(c, part)) return PixelShaderFault::MISSING_PART;
  }
  const ProgramVersion version = ReadProgramVersion(c);
  if (!version.valid) return PixelShaderFault::NO_PROGRAM_HEADER;
  if (version.kind != PIXEL_SHADER_KIND) return PixelShaderFault::NOT_A_PIXEL_SHADER;
  if (version.major != 6) return PixelShaderFault::NOT_SHADER_MODEL_6;
  if (!DigestMatches(c)) return PixelShaderFault::WRONG_DIGEST;
  return PixelShaderFault::NONE;
}

constexpr const char* PixelShaderFaultText(PixelShaderFault fault) {
  switch (fault) {
    case PixelShaderFault::NONE: return "a DXIL pixel shader";
    case PixelShaderFault::NOT_A_CONTAINER: return "not a well-formed DXBC container";
    case PixelShaderFault::MISSING_PART: return "a part of a compiled pixel shader is missing";
    case PixelShaderFault::NO_PROGRAM_HEADER: return "no DXIL program header";
    case PixelShaderFault::NOT_A_PIXEL_SHADER: return "the program is not a pixel shader";
    case PixelShaderFault::NOT_SHADER_MODEL_6: return "the program is not of shader model 6";
    case PixelShaderFault::WRONG_DIGEST: return "the container digest is wrong";
  }
  return "unknown";
}

}  // namespace brelmo::d3d12
