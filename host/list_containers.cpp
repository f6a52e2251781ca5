// SPDX-License-Identifier: MIT
// brelmo-containers FILE...: the shader containers each file carries, one line each, and what
// they mean for a game.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/container_scan.h"

// Reads each named file whole into memory, scans it and prints its containers followed by a
// summary line. An unreadable file is reported on stderr and skipped, so the rest are still
// listed; the exit status is then 1, and 2 when no file was named.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      status = 1;
      continue;
    }
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<brelmo::sim::FoundContainer> found = brelmo::sim::ScanForContainers(bytes);
    std::printf("%s:\n", argv[i]);
    for (const brelmo::sim::FoundContainer& c : found) {
      const bool spirv = c.format == brelmo::sim::FoundContainer::Format::SPIRV;
      std::printf("  %-6s at 0x%08zx, %6zu bytes: %s%s\n", spirv ? "SPIR-V" : "DXBC", c.offset, c.bytes.size(),
                  c.repeat ? "the bytes of an earlier one again (debug information?), " : "", c.description.c_str());
    }
    // Printed outside the loop, so a file with no containers still gets its summary line.
    std::printf("  %s\n", brelmo::sim::DescribeContainers(found).c_str());
  }
  return status;
}
