// SPDX-License-Identifier: MIT
// A stand-in for DXC's command line, for exercising the build's DXIL branch where DXC is not
// installed: `-T ps_6_x ... -Fo OUT SOURCE` writes a DXIL test container (the parts and digest
// of a compiled pixel shader around a marker, no program) to OUT. Its output is never a compiled
// program, and an add-on built with it swaps test containers into Direct3D 12 pipelines.
// BRELMO_DXC_STANDIN_FAULT=digest|part|stage|model writes a container the build must refuse.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/dxil_fixture.h"
#include "utils/common/crc32.h"

namespace {

bool ParseProfile(const std::string& profile, brelmo::test::DxilFixtureOptions* options) {
  // "ps_6_6": stage, major, minor.
  if (profile.size() != 6 || profile[2] != '_' || profile[4] != '_') return false;
  const std::string stage = profile.substr(0, 2);
  constexpr const char* STAGES[] = {"ps", "vs", "gs", "hs", "ds", "cs"};
  options->kind = 99;
  for (std::uint32_t i = 0; i < std::size(STAGES); ++i) {
    if (stage == STAGES[i]) options->kind = i;
  }
  options->major = static_cast<std::uint32_t>(profile[3] - '0');
  options->minor = static_cast<std::uint32_t>(profile[5] - '0');
  return options->kind != 99 && options->major <= 9 && options->minor <= 9;
}

void ApplyFault(const char* fault, brelmo::test::DxilFixtureOptions* options) {
  if (fault == nullptr) return;
  if (std::strcmp(fault, "digest") == 0) options->wrong_digest = true;
  if (std::strcmp(fault, "part") == 0) options->omitted_part = "PSV0";
  if (std::strcmp(fault, "stage") == 0) options->kind = 1;
  if (std::strcmp(fault, "model") == 0) options->major = 5;
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile, output, source;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::printf("brelmo dxc stand-in: writes DXIL test containers, not compiled programs\n");
      return 0;
    }
    if ((arg == "-T" || arg == "-Fo" || arg == "-E" || arg == "-HV" || arg == "-I") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "-T") profile = value;
      if (arg == "-Fo") output = value;
    } else if (!arg.empty() && arg[0] != '-') {
      source = arg;
    }
  }
  brelmo::test::DxilFixtureOptions options;
  if (output.empty() || source.empty() || !ParseProfile(profile, &options)) {
    std::fprintf(stderr, "dxc stand-in: usage: -T ps_6_x [...] -Fo OUT SOURCE\n");
    return 2;
  }
  // Each source gets its own container: the tag is the CRC-32 of its name.
  options.tag = brelmo::utils::ComputeCrc32(reinterpret_cast<const std::uint8_t*>(source.data()), source.size());
  ApplyFault(std::getenv("BRELMO_DXC_STANDIN_FAULT"), &options);
  const brelmo::test::DxilFixture fixture = brelmo::test::MakeDxilFixture(options);
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(fixture.code().data()), static_cast<std::streamsize>(fixture.size));
  if (!out) {
    std::fprintf(stderr, "dxc stand-in: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
