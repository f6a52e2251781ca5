// SPDX-License-Identifier: MIT
#pragma once
// What the tests share: where the built add-on is, copies of it, and a fresh host per test.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"

namespace brelmo::test {

// The built add-on, as a path the program's own loader understands.
std::string AddonPath();
// A copy of the add-on under another file name (a second add-on for the loader); removed when
// the test program ends.
std::string CopyAddon(const std::string& suffix);
std::string CopyModule(const std::string& path, const std::string& suffix);
// Native form of a path of the build machine (a drive path under wine).
std::string NativePath(const std::string& path);

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Host::Get().Reset(); }
  void TearDown() override { sim::Host::Get().Reset(); }
};

}  // namespace brelmo::test
