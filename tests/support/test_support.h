// SPDX-License-Identifier: MIT
#pragma once
// What the tests share: where the built add-on is, copies of it, a fresh host per test, the
// add-on's configuration sections and key, and the game's pipeline-layout parameters.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "mod/keys.h"
#include "support/game_layout.h"

namespace brelmo::test {

// The host configuration sections of the add-on: its global values, and its values of preset 1
// (the only preset this mod uses). The tests' own copy: the add-on must write exactly these.
inline constexpr char GLOBAL_SECTION[] = "tarnveilhdrdemo";
inline constexpr char PRESET1_SECTION[] = "tarnveilhdrdemo-preset1";
// F8, the key that switches between the game as it is and the change.
using mod::KEY_F8;

using support::Constants;
using support::GAME_SRV_RANGE;
using support::GameRootSignature;
using support::RootDescriptor;
using support::Table;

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
