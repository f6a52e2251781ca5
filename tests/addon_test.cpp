// SPDX-License-Identifier: MIT
// The add-on's start-up and shut-down, seen from the host.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "host/loader.h"
#include "platform/reshade/events.h"
#include "tests/support/test_support.h"

namespace brelmo::test {
namespace {

using reshade::addon_event;
using sim::Host;

// Loads the add-on module into the simulated host, then checks what the host holds for it:
// registration, callbacks, overlays and log lines. The module handle from the load ties these
// together, and a null handle means that the attach failed. Host::Get() gives one shared host, so
// a test whose load succeeds unloads the module again. The shut-down tests clear the log just
// before the unload, so that the lines they read come from the unload alone.
std::vector<std::string> AddonLines(const Host& host, os::ModuleHandle module) { return host.LogTexts(module); }

class AddonEntry : public HostTest {};

TEST_F(AddonEntry, AttachRegistersWithVersion18AndPresentCallback) {
  Host& host = Host::Get();
  sim::LoadResult loaded = sim::LoadAddon(AddonPath());
  ASSERT_NE(loaded.module, nullptr) << loaded.error;
  EXPECT_EQ(host.AddonApiVersion(loaded.module), 18u);
  EXPECT_EQ(host.CallbackCount(addon_event::reshade_present), 1u);
  // The settings page under the mod's title, not the framework's default.
  ASSERT_EQ(host.Overlays().size(), 1u);
  EXPECT_EQ(host.Overlays()[0].title, "Tarnveil HDR Demo");
  EXPECT_FALSE(host.Overlays()[0].settings_section);
  // The entry point itself writes nothing to the log; the machines it starts log their attach
  // lines at information level only.
  for (const sim::LogEntry& entry : host.LogEntries()) {
    // Lines logged under another handle, or under none, are skipped: the level rule is for the
    // add-on's own lines.
    if (entry.module == loaded.module) {
      EXPECT_EQ(entry.level, 3) << entry.text;
    }
  }
  // Without this check the loop above would also pass for an add-on that logged nothing at all.
  EXPECT_FALSE(AddonLines(host, loaded.module).empty());

  sim::UnloadAddon(loaded.module);
  // From here on the handle is only a key for questions to the host; the test reads nothing
  // through it.
  EXPECT_FALSE(host.IsRegistered(loaded.module));
  EXPECT_EQ(host.CallbackCount(addon_event::reshade_present), 0u);
  EXPECT_TRUE(host.Overlays().empty());
  EXPECT_EQ(host.AddonCount(), 0u);
}

TEST_F(AddonEntry, ExportsTheTextsTheHostShows) {
  sim::LoadResult loaded = sim::LoadAddon(AddonPath());
  ASSERT_NE(loaded.module, nullptr) << loaded.error;
  // The export is a variable of type const char*, so the lookup gives the address of that pointer,
  // and one more dereference is needed to reach the text.
  auto name = static_cast<const char* const*>(sim::FindExport(loaded.module, "NAME"));
  auto description = static_cast<const char* const*>(sim::FindExport(loaded.module, "DESCRIPTION"));
  ASSERT_NE(name, nullptr);
  ASSERT_NE(description, nullptr);
  // The texts are compared before the unload, since the exported pointers lie in the module and
  // are gone with it.
  EXPECT_STREQ(*name, "Tarnveil HDR Demo");
  EXPECT_STREQ(*description, "The Tarnveil HDR Demo by Quillan (F8 switches between the game and the change)");
  sim::UnloadAddon(loaded.module);
}

TEST_F(AddonEntry, RefusedRegistrationFailsAttachAndRegistersNothing) {
  Host& host = Host::Get();
  // Must be set before the load, because the add-on registers during its attach. The null module
  // then shows that the refusal was passed on as a failed attach, which leaves nothing to unload.
  host.accept_addons = false;
  sim::LoadResult loaded = sim::LoadAddon(AddonPath());
  EXPECT_EQ(loaded.module, nullptr);
  EXPECT_EQ(host.AddonCount(), 0u);
  EXPECT_EQ(host.CallbackCount(addon_event::reshade_present), 0u);
}

TEST_F(AddonEntry, HostWithoutImGuiTableFailsAttachAndUnregistersAgain) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> versions;
  };
  // The first case offers no table at all; the second offers one, but of a version the add-on does
  // not take. Both must end in the same way.
  const Case cases[] = {{"no table", {}}, {"other version only", {19180}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host& host = Host::Get();
    // The reset comes before the version list is set, so each case starts from a fresh host and
    // the list is in place when the attach asks for the table.
    host.Reset();
    host.imgui_table_versions = c.versions;
    sim::LoadResult loaded = sim::LoadAddon(AddonPath());
    EXPECT_EQ(loaded.module, nullptr);
    // It had been registered, and the detach that follows a failed attach took it back.
    bool registered_then_unregistered = false;
    for (const auto& line : host.LogTexts()) {
      // rfind with position 0 can match only at the start of the line, so this is a prefix test:
      // the text after the prefix may vary, and the same words further along do not count.
      if (line.rfind("Unregistered add-on", 0) == 0) registered_then_unregistered = true;
    }
    // The zero counts below would also hold for an add-on that never registered; only this log
    // line tells the two apart.
    EXPECT_TRUE(registered_then_unregistered) << host.FormatLog();
    EXPECT_EQ(host.AddonCount(), 0u);
    EXPECT_EQ(host.CallbackCount(addon_event::reshade_present), 0u);
  }
}

TEST_F(AddonEntry, ThreadNotificationsChangeNothing) {
  Host& host = Host::Get();
  sim::LoadResult loaded = sim::LoadAddon(AddonPath());
  ASSERT_NE(loaded.module, nullptr) << loaded.error;
  // A snapshot of the whole log as one string, so a line added by any module during the
  // notifications makes the later comparison fail.
  const std::string before = host.FormatLog();
  // On Windows the system loader delivers these for a real thread; on Linux the host does.
  std::thread([] {}).join();
  sim::NotifyThread(loaded.module, os::THREAD_ATTACH);
  sim::NotifyThread(loaded.module, os::THREAD_DETACH);
  EXPECT_EQ(host.FormatLog(), before);
  EXPECT_TRUE(host.IsRegistered(loaded.module));
  EXPECT_EQ(host.CallbackCount(addon_event::reshade_present), 1u);
  sim::UnloadAddon(loaded.module);
}

TEST_F(AddonEntry, UnloadRunsTheDetachStepsInOrder) {
  Host& host = Host::Get();
  sim::LoadResult loaded = sim::LoadAddon(AddonPath());
  ASSERT_NE(loaded.module, nullptr) << loaded.error;
  // Drops the lines of the load, so that front() below is the first line of the unload.
  host.ClearLog();
  sim::UnloadAddon(loaded.module);
  const auto lines = host.LogTexts();
  // An assertion and not an expectation, because front() and back() on an empty vector are
  // undefined.
  ASSERT_GE(lines.size(), 2u) << host.FormatLog();
  EXPECT_EQ(lines.front().rfind("Unregistered add-on", 0), 0u) << host.FormatLog();
  EXPECT_EQ(lines.back().rfind("Unloaded add-on", 0), 0u) << host.FormatLog();
  EXPECT_EQ(host.CallbackCount(addon_event::reshade_present), 0u);
}

// Per-thread state with destructors must not pin the module: the system loader would then never
// unload it, and its detach would not run when the host lets it go.
TEST_F(AddonEntry, UnloadAfterAGameUsedItRunsTheDetachOnEveryThread) {
  Host& host = Host::Get();
  sim::LoadResult loaded = sim::LoadAddon(AddonPath());
  ASSERT_NE(loaded.module, nullptr) << loaded.error;
  // One short game session that creates, draws and destroys, so the add-on's callbacks run on
  // whichever thread calls it. The command list is declared after the game and so is destroyed
  // before it, while the device it was built on still exists.
  auto play = [] {
    sim::Game game(reshade::api::device_api::d3d12);
    reshade::api::descriptor_range range{
        0, 0, 0, 1, reshade::api::shader_stage::pixel, 1, reshade::api::descriptor_type::texture_shader_resource_view};
    reshade::api::pipeline_layout_param table{};
    table.type = reshade::api::pipeline_layout_param_type::descriptor_table;
    // Holds a pointer to the local range, not a copy, so the range must still be alive when the
    // layout is created.
    table.descriptor_table = {1, &range};
    const reshade::api::pipeline_layout layout = game.CreatePipelineLayout({table});
    const std::uint8_t code[] = {1, 2, 3, 4};
    reshade::api::shader_desc ps{code, sizeof(code), nullptr, 0, nullptr, nullptr};
    reshade::api::pipeline_subobject sub{reshade::api::pipeline_subobject_type::pixel_shader, 1, &ps};
    const reshade::api::pipeline pipeline = game.CreatePipeline(layout, 1, &sub);
    sim::GameCommandList cmd(game.device());
    cmd.BindPipeline(reshade::api::pipeline_stage::all, pipeline);
    cmd.Draw(3, 1, 0, 0);
    // Released in reverse order of creation: the pipeline was built on the layout, so it goes
    // first.
    game.DestroyPipeline(pipeline);
    game.DestroyPipelineLayout(layout);
  };
  play();
  // The join ends the second thread before the unload, so its thread-local destructors have
  // already run, while those of the calling thread are still pending. Both situations are thus
  // covered by the one unload below.
  std::thread(play).join();
  host.ClearLog();
  sim::UnloadAddon(loaded.module);
  bool detached = false;
  for (const auto& line : host.LogTexts()) detached |= line.rfind("Unregistered add-on", 0) == 0;
  EXPECT_TRUE(detached) << host.FormatLog();
  EXPECT_EQ(host.AddonCount(), 0u);
  EXPECT_EQ(host.CallbackCount(addon_event::reshade_present), 0u);
  // Draw and layout creation are events that the session fired, so their callbacks are checked as
  // well as the present one.
  EXPECT_EQ(host.CallbackCount(addon_event::draw), 0u);
  EXPECT_EQ(host.CallbackCount(addon_event::create_pipeline_layout), 0u);
}

TEST_F(AddonEntry, TwoCopiesAreTwoAddonsWithTheirOwnStatics) {
  Host& host = Host::Get();
  sim::LoadResult first = sim::LoadAddon(AddonPath());
  // A copy under another path is needed, since loading the same file twice would make the system
  // loader return the module it already has.
  sim::LoadResult second = sim::LoadAddon(CopyAddon("second"));
  ASSERT_NE(first.module, nullptr) << first.error;
  ASSERT_NE(second.module, nullptr) << second.error;
  EXPECT_NE(first.module, second.module);
  EXPECT_EQ(host.AddonCount(), 2u);
  EXPECT_TRUE(host.IsRegistered(first.module));
  EXPECT_TRUE(host.IsRegistered(second.module));
  // Each registered under its own module handle: had the copies shared the cached own-module
  // static, the second would have registered the first one's handle.
  ASSERT_EQ(host.CallbackCount(addon_event::reshade_present), 2u);
  // Each copy brings its own code, so the same callback has a different address in each module.
  EXPECT_NE(host.Callbacks(addon_event::reshade_present)[0], host.Callbacks(addon_event::reshade_present)[1]);

  // Unloading the first copy must take back its own registration and callback only; the checks
  // after it would catch a clean-up that reached the second copy.
  sim::UnloadAddon(first.module);
  EXPECT_FALSE(host.IsRegistered(first.module));
  EXPECT_TRUE(host.IsRegistered(second.module));
  EXPECT_EQ(host.CallbackCount(addon_event::reshade_present), 1u);
  sim::UnloadAddon(second.module);
  EXPECT_EQ(host.AddonCount(), 0u);
}

}  // namespace
}  // namespace brelmo::test
