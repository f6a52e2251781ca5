// SPDX-License-Identifier: MIT
#include "host/container_scan.h"

#include <cstring>
#include <string_view>

#include "platform/d3d12/container.h"

namespace brelmo::sim {

namespace {

// Steps through a file's bytes four at a time, testing each stop first for a DXBC container and
// then for a SPIR-V module; a hit is described, stored and jumped over whole, so nothing nested
// inside it is reported. A second pass over the finished list marks byte-for-byte repeats, which
// DescribeContainers then leaves out of its counts. The results hold spans into the caller's
// buffer, so that buffer must outlive them.
constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
constexpr std::uint32_t OP_ENTRY_POINT = 15;
constexpr std::uint32_t OP_FUNCTION_END = 56;
constexpr std::uint32_t LAST_KNOWN_OPCODE = 0x2000;  // beyond every core and extension opcode

std::uint32_t Word(std::span<const std::uint8_t> bytes, std::size_t at) { return d3d12::ReadLe32(bytes, at); }

const char* ExecutionModelName(std::uint32_t model) {
  switch (model) {
    case 0: return "vertex";
    case 4: return "fragment";
    case 5: return "compute";
    default: return "other-stage";
  }
}

// A module ends with its last function's OpFunctionEnd: walk the instructions as long as they
// parse and keep the end of the last one.
std::size_t SpirvLength(std::span<const std::uint8_t> rest, std::string* entry) {
  const std::uint32_t version = Word(rest, 4);
  // The caller guarantees 20 bytes, the five-word header, so the word at byte 16 can be read; it
  // is reserved and zero in a valid module. A result of 0 means no module here.
  if (version < 0x00010000 || version > 0x0001ff00 || Word(rest, 16) != 0) return 0;
  std::size_t at = 20;
  std::size_t end = 0;
  while (at + 4 <= rest.size()) {
    const std::uint32_t first = Word(rest, at);
    // The next container starts here: modules are embedded back to back.
    if (first == SPIRV_MAGIC || std::memcmp(rest.data() + at, "DXBC", 4) == 0) break;
    // The first word packs the length in words above the opcode: 0x00020011 is two words long with
    // opcode 17. A length of zero would keep the walk in place for ever.
    const std::size_t count = first >> 16;
    const std::uint32_t opcode = first & 0xffff;
    if (count == 0 || opcode > LAST_KNOWN_OPCODE || at + count * 4 > rest.size()) break;
    if (opcode == OP_ENTRY_POINT && count >= 4 && entry->empty()) {
      // The name starts after three words: the opcode word, the execution model and the function
      // id. With a count of 5 it has at most 8 bytes, and strnlen keeps an unterminated name
      // inside the instruction.
      const auto* name = reinterpret_cast<const char*>(rest.data() + at + 12);
      // Appended piece by piece: gcc 12 at -O3 warns falsely on chained + of strings (-Wrestrict).
      entry->append(ExecutionModelName(Word(rest, at + 4)));
      entry->append(" shader \"");
      entry->append(name, strnlen(name, (count - 3) * 4));
      entry->append("\"");
    }
    at += count * 4;
    // Instructions that still parse after the last function do not move the end, and without any
    // function it stays 0, so the caller rejects the candidate.
    if (opcode == OP_FUNCTION_END) end = at;
  }
  return end;
}

// Reads part offsets without checking them, so c must have passed IsWellFormedContainer first.
std::string DescribeDxbc(std::span<const std::uint8_t> c, bool* digest_ok, bool* compiled) {
  std::string text;
  const d3d12::ProgramVersion version = d3d12::ReadProgramVersion(c);
  if (version.valid) {
    constexpr const char* KINDS[] = {"ps", "vs", "gs", "hs", "ds", "cs"};
    text += version.kind < std::size(KINDS) ? KINDS[version.kind] : "other";
    text.append("_").append(std::to_string(version.major)).append("_").append(std::to_string(version.minor));
  } else {
    text += d3d12::HasPart(c, "SHEX") || d3d12::HasPart(c, "SHDR") ? "DXBC program" : "no program";
  }
  text += ", parts";
  const std::uint32_t parts = d3d12::ReadLe32(c, d3d12::PART_COUNT_OFFSET);
  for (std::uint32_t i = 0; i < parts; ++i) {
    const std::size_t offset = d3d12::ReadLe32(c, d3d12::CONTAINER_HEADER_BYTES + i * 4);
    text.append(" ").append(reinterpret_cast<const char*>(c.data() + offset), 4);
  }
  *digest_ok = d3d12::DigestMatches(c);
  text += *digest_ok ? ", digest correct" : ", digest WRONG (the runtime refuses it)";
  *compiled = version.valid ? d3d12::HasLlvmBitcode(c) : d3d12::HasPart(c, "SHEX") || d3d12::HasPart(c, "SHDR");
  if (version.valid && !*compiled) text += ", no LLVM bitcode: a test container, not a compiled program";
  return text;
}

}  // namespace

std::vector<FoundContainer> ScanForContainers(std::span<const std::uint8_t> file) {
  std::vector<FoundContainer> found;
  std::size_t at = 0;
  while (at + 20 <= file.size()) {
    const std::span<const std::uint8_t> rest = file.subspan(at);
    if (std::memcmp(rest.data(), "DXBC", 4) == 0 && rest.size() >= d3d12::CONTAINER_HEADER_BYTES) {
      const std::size_t size = Word(rest, d3d12::TOTAL_SIZE_OFFSET);
      if (size <= rest.size() && d3d12::IsWellFormedContainer(rest.first(size))) {
        FoundContainer c{FoundContainer::Format::DXBC, at, rest.first(size), {}, false, false};
        c.description = DescribeDxbc(c.bytes, &c.digest_ok, &c.compiled);
        found.push_back(std::move(c));
        // Rounds up to the next aligned offset: a container of 101 bytes advances the scan by 104.
        at += (size + 3) / 4 * 4;
        continue;
      }
    }
    if (Word(rest, 0) == SPIRV_MAGIC) {
      std::string entry;
      if (const std::size_t size = SpirvLength(rest, &entry); size != 0) {
        found.push_back({FoundContainer::Format::SPIRV, at, rest.first(size), entry.empty() ? "no entry point" : entry,
                         false, true});
        at += size;
        continue;
      }
    }
    at += 4;
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t k = 0; k < i && !found[i].repeat; ++k) {
      // Comparing only with first copies suffices: of three equal containers, the second and third
      // both match the first.
      found[i].repeat = !found[k].repeat && found[k].bytes.size() == found[i].bytes.size() &&
                        std::memcmp(found[k].bytes.data(), found[i].bytes.data(), found[i].bytes.size()) == 0;
    }
  }
  return found;
}

std::string DescribeContainers(const std::vector<FoundContainer>& found) {
  std::size_t spirv = 0, dxil = 0, dxil_compiled = 0;
  for (const FoundContainer& c : found) {
    if (c.repeat) continue;
    if (c.format == FoundContainer::Format::SPIRV) ++spirv;
    if (c.format == FoundContainer::Format::DXBC && d3d12::HasPart(c.bytes, "DXIL")) {
      ++dxil;
      // A DXIL container counts as usable only with bitcode and a matching digest; one such is
      // enough for the first verdict below.
      dxil_compiled += c.compiled && c.digest_ok ? 1 : 0;
    }
  }
  std::string text = std::to_string(spirv);
  text.append(" SPIR-V modules (Vulkan), ").append(std::to_string(dxil)).append(" DXIL containers (Direct3D 12)");
  if (dxil_compiled > 0) return text.append(": a Direct3D 12 game gets the programs");
  if (dxil > 0) return text.append(": the DXIL are test containers, for tests only");
  return text.append(": no DXIL, so a Direct3D 12 game keeps its own shaders");
}

}  // namespace brelmo::sim
