// SPDX-License-Identifier: MIT
// The replacement programs as the add-on carries them: one complete container per game shader
// and format, SPIR-V always and DXIL when the build found DXC; the checks a DXIL container must
// pass to be embedded; and what the container lister finds in the built add-ons.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/container_scan.h"
#include "platform/d3d12/container.h"
#include "shaders/embedded.h"
#include "support/dxil_fixture.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace d3d12 = brelmo::d3d12;
using brelmo::shaders::REPLACEMENT_PROGRAMS;
using brelmo::test::DxilFixtureOptions;
using brelmo::test::MakeDxilFixture;
using d3d12::PixelShaderFault;

// Copies four bytes in host order, so the span needs no alignment. There is no bounds check:
// callers must make sure that (index + 1) * 4 does not exceed the span's size.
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

// The defaults are the failing answers, so a walk that stops early on a malformed stream leaves
// the end flag false, while the other two fields keep what was seen up to that point.
struct SpirvSummary {
  bool instructions_end_at_span_end = false;
  // Assigned anew at each fragment entry point, so it holds the verdict on the last one met.
  bool fragment_main = false;
  int push_constant_blocks = 0;
};

// Steps through the module one instruction at a time, using the word count each carries. A span
// shorter than the five-word header skips the loop and fails the final comparison, so an empty
// span gives all defaults.
SpirvSummary Summarise(std::span<const std::uint8_t> code) {
  SpirvSummary s;
  const std::size_t words = code.size() / 4;
  std::size_t at = 5;  // after the header
  while (at < words) {
    const std::uint32_t first = Word(code, at);
    // An instruction's first word holds its length in words, itself included, in the high half and
    // its opcode in the low half: 0x0004003B is a four-word instruction with opcode 59, a
    // variable.
    const std::uint32_t count = first >> 16, opcode = first & 0xFFFF;
    // A count of zero would keep the loop on the same word forever, and a count past the end would
    // let the operand reads below leave the span.
    if (count == 0 || at + count > words) return s;
    // The operands are the execution model, the function id and then the name, so the name starts
    // at word 3 and a count of at least 4 guarantees it has one word to read.
    if (opcode == OP_ENTRY_POINT && count >= 4 && Word(code, at + 1) == EXECUTION_MODEL_FRAGMENT) {
      const char* name = reinterpret_cast<const char*>(code.data() + (at + 3) * 4);
      // The search for the terminator is bounded by the instruction's own bytes: a count of 5
      // allows (5 - 3) * 4 = 8. Interface ids may follow the name, so the terminator decides its
      // length, not the count.
      s.fragment_main = std::string(name, strnlen(name, (count - 3) * 4)) == "main";
    }
    // Word 3 of a variable is its storage class, after the result type and the result id.
    if (opcode == OP_VARIABLE && count >= 4 && Word(code, at + 3) == STORAGE_CLASS_PUSH_CONSTANT)
      ++s.push_constant_blocks;
    at += count;
  }
  // No step can pass the end, so for a module with a full header inequality means the walk was cut
  // short.
  s.instructions_end_at_span_end = at == words;
  return s;
}

TEST(EmbeddedShaders, HashesAreTheGameShadersInTableOrder) {
  constexpr std::uint32_t EXPECTED[] = {0x8f5737b5, 0x382cdbdb, 0x724e225f, 0xfb1b4062};
  // Fatal on a mismatch because the loop below indexes both arrays with one counter.
  ASSERT_EQ(std::size(REPLACEMENT_PROGRAMS), std::size(EXPECTED));
  for (std::size_t i = 0; i < std::size(EXPECTED); ++i) EXPECT_EQ(REPLACEMENT_PROGRAMS[i].crc32, EXPECTED[i]) << i;
}

TEST(EmbeddedShaders, EachSpanIsExactlyOneContainer) {
  // Start addresses of SPIR-V and DXIL containers together. An insert that reports false means two
  // table entries hand out the same storage.
  std::set<const std::uint8_t*> starts;
  for (const auto& program : REPLACEMENT_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const std::span<const std::uint8_t> spirv = program.spirv();
    // Twenty bytes are the five header words. This has to be fatal and come first, since the Word
    // calls below do not check the length.
    ASSERT_GE(spirv.size(), 20u);
    EXPECT_TRUE(starts.insert(spirv.data()).second);
    ASSERT_EQ(spirv.size() % 4, 0u);
    EXPECT_EQ(Word(spirv, 0), SPIRV_MAGIC);
    EXPECT_GE(Word(spirv, 1), 0x00010600u);  // SPIR-V 1.6, Vulkan 1.3
    EXPECT_GT(Word(spirv, 3), 0u);           // id bound
    const SpirvSummary s = Summarise(spirv);
    EXPECT_TRUE(s.instructions_end_at_span_end);
    EXPECT_TRUE(s.fragment_main);

    const std::span<const std::uint8_t> dxil = program.dxil();
    EXPECT_EQ(dxil.empty(), !brelmo::shaders::EmbedsDxil()) << "all four or none";
    if (dxil.empty()) continue;
    EXPECT_TRUE(starts.insert(dxil.data()).second);
    EXPECT_EQ(d3d12::CheckPixelShader(dxil), PixelShaderFault::NONE)
        << d3d12::PixelShaderFaultText(d3d12::CheckPixelShader(dxil));
  }
  EXPECT_EQ(std::string(brelmo::shaders::dxil::Compiler()).empty(), !brelmo::shaders::EmbedsDxil());
}

// The settings block reaches the tone map and output programs as a push constant; the overlay
// blend does not read it.
TEST(EmbeddedShaders, InjectedBlockIsAPushConstantWhereItIsRead) {
  for (const auto& program : REPLACEMENT_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const int expected = program.crc32 == brelmo::shaders::OVERLAY_BLEND_CRC32 ? 0 : 1;
    EXPECT_EQ(Summarise(program.spirv()).push_constant_blocks, expected);
  }
}

TEST(EmbeddedShaders, NamedAccessorsMatchTheTable) {
  namespace spirv = brelmo::shaders::spirv;
  namespace dxil = brelmo::shaders::dxil;
  // Compares addresses, not contents, so an accessor must return the very storage its table entry
  // does. The fixed indices rely on the table order that the hash test pins down.
  EXPECT_EQ(REPLACEMENT_PROGRAMS[0].spirv().data(), spirv::HdrOutputCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[1].spirv().data(), spirv::ToneMapOneCurveCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[2].spirv().data(), spirv::ToneMapTwoCurvesCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[3].spirv().data(), spirv::OverlayBlendCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[0].dxil().data(), dxil::HdrOutputCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[1].dxil().data(), dxil::ToneMapOneCurveCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[2].dxil().data(), dxil::ToneMapTwoCurvesCode().data());
  EXPECT_EQ(REPLACEMENT_PROGRAMS[3].dxil().data(), dxil::OverlayBlendCode().data());
}

// ---------------------------------------------------------------------------------------------
// The checks the build runs on every DXIL container it embeds.

// The same checks run at compile time, where the build runs them.
static_assert(d3d12::CheckPixelShader(MakeDxilFixture().code()) == PixelShaderFault::NONE);
// The fixture is a temporary that lives until the end of the full expression, long enough for the
// check to read it through the span.
static_assert(d3d12::CheckPixelShader(MakeDxilFixture({.wrong_digest = true}).code()) ==
              PixelShaderFault::WRONG_DIGEST);

TEST(DxilContainerCheck, PassesACompiledPixelShadersPartsAndNothingLess) {
  struct Case {
    const char* name;
    // Fields not named in a row keep their defaults, which describe a passing container, so a
    // failure can be put down to what the row changes.
    DxilFixtureOptions options;
    std::size_t cut = 0;  // bytes taken off the end
    PixelShaderFault expected;
  };
  const Case CASES[] = {
      {"a pixel shader of shader model 6.6", {}, 0, PixelShaderFault::NONE},
      {"shader model 6.0", {.minor = 0}, 0, PixelShaderFault::NONE},
      {"a wrong digest", {.wrong_digest = true}, 0, PixelShaderFault::WRONG_DIGEST},
      {"no SFI0", {.omitted_part = "SFI0"}, 0, PixelShaderFault::MISSING_PART},
      {"no ISG1", {.omitted_part = "ISG1"}, 0, PixelShaderFault::MISSING_PART},
      {"no OSG1", {.omitted_part = "OSG1"}, 0, PixelShaderFault::MISSING_PART},
      {"no PSV0", {.omitted_part = "PSV0"}, 0, PixelShaderFault::MISSING_PART},
      {"no HASH", {.omitted_part = "HASH"}, 0, PixelShaderFault::MISSING_PART},
      {"no DXIL", {.omitted_part = "DXIL"}, 0, PixelShaderFault::MISSING_PART},
      {"a vertex shader", {.kind = 1}, 0, PixelShaderFault::NOT_A_PIXEL_SHADER},
      {"a compute shader", {.kind = 5}, 0, PixelShaderFault::NOT_A_PIXEL_SHADER},
      {"shader model 5.1", {.major = 5, .minor = 1}, 0, PixelShaderFault::NOT_SHADER_MODEL_6},
      {"cut by a byte", {}, 1, PixelShaderFault::NOT_A_CONTAINER},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const brelmo::test::DxilFixture fixture = MakeDxilFixture(c.options);
    // Cutting the span leaves the header untouched, so its total size then claims one byte more
    // than is there.
    const std::span<const std::uint8_t> code = fixture.code().first(fixture.size - c.cut);
    EXPECT_EQ(d3d12::CheckPixelShader(code), c.expected) << d3d12::PixelShaderFaultText(d3d12::CheckPixelShader(code));
  }
}

// A part table that points past the end, or a size field that lies, is no container; nothing is
// read beyond the span.
TEST(DxilContainerCheck, HostileHeadersAreNoContainer) {
  const brelmo::test::DxilFixture good = MakeDxilFixture();
  struct Case {
    const char* name;
    // Byte offset of the 32-bit field that the case overwrites.
    std::size_t at;
    std::uint32_t value;
  };
  // The large values also catch 32-bit wraparound: 0x40000000 table entries of 4 bytes make 2^32,
  // and 0xfffffff8 plus an 8-byte part header makes 2^32, both 0 if the sum is kept in 32 bits. In
  // the last row word 8, the first table entry, gives the offset of a part, whose size follows its
  // four-character name, hence the + 4.
  const Case CASES[] = {
      {"total size one more", d3d12::TOTAL_SIZE_OFFSET, static_cast<std::uint32_t>(good.size + 1)},
      {"part count past the end", d3d12::PART_COUNT_OFFSET, 0x40000000},
      {"a part offset past the end", d3d12::CONTAINER_HEADER_BYTES, 0xfffffff8},
      {"a part size past the end", Word(good.code(), 8) + 4, 0xfffffff0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one damaged field never carries over into the next.
    std::vector<std::uint8_t> bytes(good.code().begin(), good.code().end());
    std::memcpy(bytes.data() + c.at, &c.value, 4);
    EXPECT_FALSE(d3d12::IsWellFormedContainer(bytes));
    // The altered field leaves the stored digest stale as well, yet the structural fault is the
    // one that must be reported.
    EXPECT_EQ(d3d12::CheckPixelShader(bytes), PixelShaderFault::NOT_A_CONTAINER);
    EXPECT_TRUE(d3d12::FindPart(bytes, "DXIL").empty());
  }
}

// The digest's rounds are MD5's: with MD5's own ending they give the published digests.
TEST(DxilContainerCheck, DigestRoundsAreMd5s) {
  struct Case {
    std::string message;
    const char* md5;
  };
  // The lengths exercise the padding: 43 characters end in one block, while 56 leave no room for
  // the marker and the length, so they grow to 120 + 8 = 128 bytes, two blocks.
  const Case CASES[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
                        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.message);
    std::vector<std::uint8_t> message(c.message.begin(), c.message.end());
    // The marker byte is added whatever the length; zeros then fill up to 8 bytes short of a
    // block.
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    // Taken from the unpadded message, in bits, and appended low byte first: "abc" gives 24,
    // stored as 0x18 and seven zero bytes.
    const std::uint64_t bits = c.message.size() * 8;
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    d3d12::detail::Md5 md5;
    // The padding has made the size a multiple of 64, so each copy reads a full block.
    for (std::size_t at = 0; at < message.size(); at += 64) {
      std::array<std::uint8_t, 64> block = {};
      std::memcpy(block.data(), message.data() + at, 64);
      md5.Block(block);
    }
    char hex[33] = {};
    const d3d12::Digest digest = md5.Result();
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator lands in the 33rd byte.
    for (std::size_t i = 0; i < digest.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, c.md5);
  }
}

#ifdef _WIN32
// Containers written by the system's shader compiler carry the digest computed here, whichever of
// the two endings their length takes; one changed byte breaks it.
TEST(DxilContainerCheck, DigestIsTheOneTheSystemCompilerWrites) {
  using Compile = HRESULT(WINAPI*)(const void*, SIZE_T, const char*, const void*, void*, const char*, const char*, UINT,
                                   UINT, void**, void**);
  // Loaded at run time, so a system without the library skips the test instead of failing to start
  // the program.
  HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
  if (compiler == nullptr) GTEST_SKIP() << "no d3dcompiler_47.dll";
  // The step through void* avoids a compiler warning about casting between unlike function types.
  // A missing export stays null and is caught by the next line.
  const auto compile = reinterpret_cast<Compile>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DCompile")));
  ASSERT_NE(compile, nullptr);
  // The order of the slots is the binary interface: query and add_ref are not called here but must
  // stay, or release, pointer and size would call the wrong functions.
  struct Blob {  // ID3DBlob: IUnknown's three slots, then the pointer and the size
    struct Table {
      void* query;
      void* add_ref;
      ULONG(WINAPI* release)(Blob*);
      void*(WINAPI* pointer)(Blob*);
      SIZE_T(WINAPI* size)(Blob*);
    } * table;
  };
  std::set<bool> endings;  // whether 56 or more bytes were left over for the last block
  // Each further term changes the shader and so can change the container's length; the loop stops
  // as soon as both endings have been seen.
  for (int terms = 1; terms <= 24 && endings.size() < 2; ++terms) {
    std::string source = "float4 main(float4 p : SV_Position) : SV_Target { float4 c = p;";
    // The first term reads "c = c * 2.5 + p.yzwx;", the second uses 3.5, and so on.
    for (int t = 0; t < terms; ++t) source += " c = c * " + std::to_string(t + 2) + ".5 + p.yzwx;";
    source += " return c; }";
    Blob* blob = nullptr;
    Blob* errors = nullptr;
    const HRESULT hr = compile(source.data(), source.size(), "probe", nullptr, nullptr, "main", "ps_4_0", 0, 0,
                               reinterpret_cast<void**>(&blob), reinterpret_cast<void**>(&errors));
    // The compiler can return messages even on success, and the assertion below leaves the
    // function on failure, so this release comes first.
    if (errors != nullptr) errors->table->release(errors);
    ASSERT_TRUE(SUCCEEDED(hr) && blob != nullptr) << source;
    const auto* data = static_cast<const std::uint8_t*>(blob->table->pointer(blob));
    // The bytes belong to the blob, so they are copied before it is released.
    std::vector<std::uint8_t> bytes(data, data + blob->table->size(blob));
    blob->table->release(blob);
    SCOPED_TRACE(bytes.size());
    ASSERT_TRUE(d3d12::IsWellFormedContainer(bytes));
    EXPECT_TRUE(d3d12::DigestMatches(bytes));
    // Counts only the bytes the digest covers: 180 of them leave 52 and give false, 184 leave 56
    // and give true, where the closing padding no longer fits in the same block.
    endings.insert((bytes.size() - d3d12::DIGEST_COVERS_FROM) % 64 >= 56);
    // The last byte lies outside the header, so the container's sizes still agree and only the
    // digest can notice the change.
    bytes.back() ^= 0x01;
    EXPECT_FALSE(d3d12::DigestMatches(bytes));
  }
  // Fails when 24 terms were not enough to meet both endings, since one of them would then have
  // gone untested.
  EXPECT_EQ(endings.size(), 2u) << "both endings met";
}
#endif

// ---------------------------------------------------------------------------------------------
// What the container lister finds in the built add-ons.

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  // Binary mode keeps Windows from translating line endings. A file that cannot be opened yields
  // an empty vector, which the caller must check for.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The sizes are compared first, so memcmp never reads past the shorter span.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

TEST(ContainerLister, FindsExactlyTheContainersEachAddonCarries) {
  struct Case {
    const char* name;
    std::string path;
    bool dxil;
    bool test_containers;  // its DXIL carries no program
  };
  // A build whose DXC is the stand-in carries test containers too.
  const bool built_by_standin =
      std::string(brelmo::shaders::dxil::Compiler()).find("test containers") != std::string::npos;
  // The first row follows whatever this build embeds; the second add-on is expected to carry test
  // containers in every build.
  const Case CASES[] = {
      {"the add-on", brelmo::test::AddonPath(), brelmo::shaders::EmbedsDxil(), built_by_standin},
      {"the add-on with test containers", BRELMO_DXIL_FIXTURE_ADDON_PATH, true, true},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> file = ReadFile(c.path);
    ASSERT_FALSE(file.empty()) << c.path;
    std::vector<brelmo::sim::FoundContainer> found = brelmo::sim::ScanForContainers(file);
    // Repeats of a container already found are dropped, so the count below is of distinct ones.
    std::erase_if(found, [](const brelmo::sim::FoundContainer& f) { return f.repeat; });
    // Four SPIR-V programs, plus four DXIL containers where the add-on has them.
    ASSERT_EQ(found.size(), c.dxil ? 8u : 4u) << brelmo::sim::DescribeContainers(found);
    for (const auto& program : REPLACEMENT_PROGRAMS) {
      SCOPED_TRACE(program.name);
      std::size_t spirv = 0, dxil = 0;
      // Tagging the fixture with the program's hash ties it to that program. It must reproduce the
      // container in the fixture add-on byte for byte.
      const brelmo::test::DxilFixture fixture = MakeDxilFixture({.tag = program.crc32});
      for (const brelmo::sim::FoundContainer& f : found) {
        spirv += Same(f.bytes, program.spirv()) ? 1u : 0u;
        // The real add-on is compared with the programs linked into this test, so both must come
        // from the same build.
        const std::span<const std::uint8_t> expected =
            c.path == BRELMO_DXIL_FIXTURE_ADDON_PATH ? fixture.code() : program.dxil();
        if (c.dxil && Same(f.bytes, expected)) {
          ++dxil;
          EXPECT_TRUE(f.digest_ok);
          // A test container has a valid digest but no program, so the lister must not report it
          // as compiled.
          EXPECT_EQ(f.compiled, !c.test_containers) << f.description;
        }
      }
      // One match for each program, together with the exact total above, leaves no room for a
      // container that nobody expected.
      EXPECT_EQ(spirv, 1u);
      EXPECT_EQ(dxil, c.dxil ? 1u : 0u);
    }
  }
}

}  // namespace
