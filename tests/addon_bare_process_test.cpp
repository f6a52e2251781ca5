// SPDX-License-Identifier: MIT
// A process without the host's exports: the add-on must refuse to start and leave nothing behind.
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/loader.h"
#include "tests/support/test_support.h"

namespace brelmo::test {
namespace {

TEST(AddonWithoutHost, AttachFailsAndNothingIsRegistered) {
  sim::Host& host = sim::Host::Get();
  host.Reset();
  sim::LoadResult loaded = sim::LoadAddon(AddonPath());
  EXPECT_EQ(loaded.module, nullptr);
  EXPECT_EQ(host.AddonCount(), 0u);
  EXPECT_EQ(host.CallbackCount(reshade::addon_event::reshade_present), 0u);
  for (const auto& entry : host.LogEntries()) EXPECT_EQ(entry.module, nullptr) << entry.text;
}

}  // namespace
}  // namespace brelmo::test
