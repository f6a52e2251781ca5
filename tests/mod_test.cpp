// SPDX-License-Identifier: MIT
// The mod's page and per-frame logic, seen from the host: the built add-on drawn on the scripted
// Dear ImGui table, its values in the host's configuration, and the constant block it computes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/imgui_scripted.h"
#include "host/loader.h"
#include "mod/inject_data.h"
#include "mod/links.h"
#include "platform/os/os.h"
#include "tests/support/test_support.h"
#include "utils/settings/tint.h"

namespace brelmo::test {
namespace {

using sim::Host;
using sim::ScriptedImGui;

// The label is the same for the reset buttons of all three sliders, so tests find one through
// ResetOf, which puts the setting's key into the path.
constexpr char RESET[] = "\xEF\x83\xA2";
constexpr std::uint32_t ACTIVE = 0x1F7A3A;
constexpr std::uint32_t INACTIVE = 0x2B3137;

// Paths of drawn items: "##Key" with the setting's key, a slash, then the visible label. The
// choice buttons have their label as the key, while the sliders below have the name their value is
// stored under. Items in a section have its name in front, as in "Links/##KeyGithub/Github".
constexpr char GAME_HDR_PLUS[] = "##KeyGame HDR +/Game HDR +";
constexpr char RVT_A[] = "##KeyRVT A/RVT A";
constexpr char RVT_B[] = "##KeyRVT B/RVT B";
constexpr char AS_IT_IS[] = "##KeyGame as it is/Game as it is";
constexpr char WITH_CHANGE[] = "##KeyGame with the change/Game with the change";
constexpr char START_LABEL[] = "Game HDR +: boost starts at (% of SDR white)";
constexpr char REACH_LABEL[] = "Game HDR +: full brightness at least at (x SDR white)";
constexpr char START[] = "##KeyGameHdrPlusStart/Game HDR +: boost starts at (% of SDR white)";
constexpr char REACH[] = "##KeyGameHdrPlusReach/Game HDR +: full brightness at least at (x SDR white)";
constexpr char BLACK[] = "##KeyBlackLevelFix/Black level fix";

std::string ResetOf(const char* key) { return std::string("##Reset") + key + "/" + RESET; }

float HueOf(std::uint32_t tint) {
  const ImVec4 c = utils::settings::RgbOfTint(tint);
  return utils::settings::RgbToHsv(c.x, c.y, c.z).h;
}

// Loads the built add-on and drives it one presented frame at a time. A test scripts its input
// with Press or MoveSlider, calls Frame to have it taken up, and then looks at the drawn items,
// the recorded calls or the stored values. A choice made with a button needs a second Frame,
// because the next present applies it.
class ModPage : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ScriptedImGui::Get().Reset();
  }
  void TearDown() override {
    // The add-on goes first, while the host that it is attached to is still set up.
    Unload();
    HostTest::TearDown();
  }

  void Load() {
    sim::LoadResult loaded = sim::LoadAddon(AddonPath());
    // A failed assertion leaves only this helper and not the calling test; module_ then stays null
    // and Unload does nothing.
    ASSERT_NE(loaded.module, nullptr) << loaded.error;
    module_ = loaded.module;
    // Attaching may itself log, so tests compare against this count instead of against zero.
    lines_after_attach_ = Host::Get().LogTexts(module_).size();
  }
  void Unload() {
    // Safe to call twice: some tests unload midway, and TearDown calls this again.
    if (module_ != nullptr) sim::UnloadAddon(module_);
    module_ = nullptr;
  }
  // One presented frame with the page open; fails the test on unbalanced Dear ImGui calls.
  const std::vector<std::string>& Frame(const std::set<std::uint32_t>& keys = {}) {
    ScriptedImGui& ui = ScriptedImGui::Get();
    ui.NewFrame();
    runtime_.Present(keys, true);
    ui.CheckBalanced();
    // The message is evaluated only when the check fails, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(ui.Errors().empty()) << ui.Errors().front();
    return ui.Calls();
  }
  const ScriptedImGui::Item& Item(const std::string& path) {
    const ScriptedImGui::Item* item = ScriptedImGui::Get().FindItem(path);
    EXPECT_NE(item, nullptr) << path;
    // A missing item fails the test but does not stop it: the caller gets an empty item to read
    // from. It is static because a reference to it leaves the function.
    static const ScriptedImGui::Item none{};
    return item != nullptr ? *item : none;
  }
  // The tint a button was drawn with, told apart by the hue of its button colour.
  bool DrawnWith(const std::string& path, std::uint32_t tint) {
    const ImVec4 c = Item(path).colours[ImGuiCol_Button];
    // Only the hue is compared, so a button drawn lighter or darker than its tint still matches.
    return std::fabs(utils::settings::RgbToHsv(c.x, c.y, c.z).h - HueOf(tint)) < 1e-3f;
  }
  std::string SliderCall(const std::vector<std::string>& calls, const char* label) {
    for (const auto& call : calls) {
      // The comma after the label keeps a label from matching a longer one that begins with it.
      // The call goes on with value, minimum, maximum, format and flags, so ", 70, 50, 100," means
      // 70 in the range 50 to 100. With no such slider the result is empty, and the searches in it
      // fail.
      if (call.rfind(std::string("SliderFloat(") + label + ",", 0) == 0) return call;
    }
    return "";
  }
  // A key that was never stored gives an empty optional, which is unequal to any expected text.
  std::optional<std::string> Stored(const char* key) { return Host::Get().config().Get(PRESET1_SECTION, key); }
  ScriptedImGui& Ui() { return ScriptedImGui::Get(); }

  os::ModuleHandle module_ = nullptr;
  std::size_t lines_after_attach_ = 0;  // the lines of the utilities that the injection attaches
  sim::EffectRuntime runtime_;
};

TEST_F(ModPage, PageShowsTheRecordsInOrder) {
  Load();
  std::vector<std::string> layout;
  for (const auto& call : Frame()) {
    // Keeps the calls that place something on the page and drops the rest, such as tooltips, so
    // the comparison covers order and rows alone.
    if (call.rfind("Button(", 0) == 0 || call.rfind("Slider", 0) == 0 || call.rfind("TreeNodeEx(", 0) == 0 ||
        call.rfind("TextWrapped(", 0) == 0 || call.rfind("SameLine(", 0) == 0 || call.rfind("Text(", 0) == 0) {
      layout.push_back(call);
    }
  }
  const std::string reset = std::string("Button(") + RESET + ")";
  // SameLine joins an item to the one before it, and an item without it starts a new row: the
  // three options share the first row, the two views the second.
  const std::vector<std::string> expected = {
      "Button(Game HDR +)",
      "SameLine(0, -1)",
      "Button(RVT A)",
      "SameLine(0, -1)",
      "Button(RVT B)",
      "Button(Game as it is)",
      "SameLine(0, -1)",
      "Button(Game with the change)",
      std::string("SliderFloat(") + START_LABEL + ", 70, 50, 100, %.0f%%, 0)",
      "SameLine(0, -1)",
      reset,
      std::string("SliderFloat(") + REACH_LABEL + ", 8, 4, 32, %.0fx, 0)",
      "SameLine(0, -1)",
      reset,
      "SliderFloat(Black level fix, 100, 0, 100, %.0f%%, 0)",
      "SameLine(0, -1)",
      reset,
      "TreeNodeEx(Links, 4128)",
      "Button(Brelmo Discord)",
      "SameLine(0, -1)",
      "Button(Glowhall Discord)",
      "SameLine(0, -1)",
      "Button(More Mods)",
      "SameLine(0, -1)",
      "Button(Github)",
      "Button(Pellrow's Ko-Fi)",
      "TreeNodeEx(About, 4128)",
      "TextWrapped(The Tarnveil HDR Demo by Quillan)",
      "TextWrapped(Brelmo framework by Pellrow)",
      "TextWrapped(Requires HDR enabled in the game. Paper white and max nits are set with the game's own HDR "
      "sliders.)",
      std::string("TextWrapped(Build: ") + BRELMO_BUILD_STAMP + ")",
  };
  EXPECT_EQ(layout, expected);
  // "Option" and "Showing" are stored but never drawn.
  for (const auto& item : Ui().Items()) {
    EXPECT_EQ(item.path.find("Option"), std::string::npos) << item.path;
    EXPECT_EQ(item.path.find("Showing"), std::string::npos) << item.path;
  }
}

TEST_F(ModPage, ButtonsAndSlidersCarryTheirTooltips) {
  Load();
  const auto& calls = Frame();
  struct Case {
    const char* tooltip;
  };
  const Case cases[] = {
      {"Game HDR +"},
      {"Reverse Tone Mapper A"},
      {"Reverse Tone Mapper B"},
      {"The game's own HDR, untouched (F8 switches)"},
      {"The chosen option and the black level fix (F8 switches)"},
      {"Lower = more of the SDR image's top (snow, clouds, bright surfaces) is spread out; bright walls rise too.\n"
       "100 = nothing at or below SDR white is lifted (walls exactly at paper white)."},
      {"Lower = livelier skies and fires; too low = things just above white jump toward peak.\n"
       "The mod uses the point where the game's curve reaches its top, but never less than this."},
      {"The toe of the game's tone curve lifts black above zero, by a different amount in each area.\n"
       "The mod calculates that lift from the curve's own settings and removes it. 100 = black is black, 0 = the "
       "game's black level."},
  };
  std::size_t tooltips = 0;
  for (const auto& call : calls) tooltips += call.rfind("SetItemTooltip(", 0) == 0 ? 1u : 0u;
  // The texts below all differ, so this count and finding each of them together leave no room for
  // an unexpected tooltip.
  EXPECT_EQ(tooltips, std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tooltip);
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("SetItemTooltip(") + c.tooltip + ")"), calls.end());
  }
}

TEST_F(ModPage, FreshStartShowsTheDefaultsAndWritesNothing) {
  Load();
  const auto& calls = Frame();
  EXPECT_NE(SliderCall(calls, START_LABEL).find(", 70, 50, 100,"), std::string::npos);
  EXPECT_NE(SliderCall(calls, REACH_LABEL).find(", 8, 4, 32,"), std::string::npos);
  EXPECT_NE(SliderCall(calls, "Black level fix").find(", 100, 0, 100,"), std::string::npos);
  // The defaults are option 0 and showing 1, which light one button in each of the two rows.
  EXPECT_TRUE(DrawnWith(GAME_HDR_PLUS, ACTIVE));
  EXPECT_TRUE(DrawnWith(RVT_A, INACTIVE));
  EXPECT_TRUE(DrawnWith(RVT_B, INACTIVE));
  EXPECT_TRUE(DrawnWith(AS_IT_IS, INACTIVE));
  EXPECT_TRUE(DrawnWith(WITH_CHANGE, ACTIVE));
  EXPECT_TRUE(DrawnWith("Links/##KeyBrelmo Discord/Brelmo Discord", 0x5865F2));
  EXPECT_TRUE(DrawnWith("Links/##KeyGithub/Github", INACTIVE));
  EXPECT_TRUE(DrawnWith("Links/##KeyPellrow's Ko-Fi/Pellrow's Ko-Fi", 0xFF5A16));
  // Every value at its default: the reset buttons are greyed out.
  for (const char* key : {"GameHdrPlusStart", "GameHdrPlusReach", "BlackLevelFix"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(Item(ResetOf(key)).disabled);
  }
  // The second present is where a pending choice would be applied and stored, so it has to pass
  // without a write too.
  Frame();
  EXPECT_EQ(Host::Get().config().SetCount(), 0u);
  // The settings framework logs nothing, at attach or while the page is drawn.
  for (const auto& line : Host::Get().LogTexts(module_)) EXPECT_NE(line.rfind("utils::settings", 0), 0u) << line;
  EXPECT_EQ(Host::Get().LogTexts(module_).size(), lines_after_attach_);
}

TEST_F(ModPage, GameHdrPlusSlidersAreEditableOnlyWithItsOption) {
  struct Case {
    const char* button;
    bool sliders_disabled;
  };
  // The default option comes last: the sliders have to be disabled first for their return to prove
  // anything.
  constexpr Case CASES[] = {{RVT_A, true}, {RVT_B, true}, {GAME_HDR_PLUS, false}};
  Load();
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.button);
    Ui().Press(c.button);
    Frame();  // the press: the choice is pending
    Frame();  // the next present applies it
    EXPECT_EQ(Item(START).disabled, c.sliders_disabled);
    EXPECT_EQ(Item(REACH).disabled, c.sliders_disabled);
    // The black level fix belongs to no single option and stays editable under all three.
    EXPECT_FALSE(Item(BLACK).disabled);
    EXPECT_TRUE(DrawnWith(c.button, ACTIVE));
  }
}

TEST_F(ModPage, ChoosingAnOptionWhileTheGameIsShownAlsoShowsTheChange) {
  Load();
  // Two frames bring the page to showing 0, the state from which choosing an option has to switch
  // the view back.
  Ui().Press(AS_IT_IS);
  Frame();
  Frame();
  EXPECT_TRUE(DrawnWith(AS_IT_IS, ACTIVE));
  EXPECT_TRUE(DrawnWith(WITH_CHANGE, INACTIVE));

  Ui().Press(RVT_B);
  Frame();
  // The press saved in its own pass, before the present applied it: the values before the press.
  EXPECT_EQ(Stored("Option"), "0");
  EXPECT_EQ(Stored("Showing"), "0");
  Frame();
  EXPECT_TRUE(DrawnWith(RVT_B, ACTIVE));
  EXPECT_TRUE(DrawnWith(RVT_A, INACTIVE));
  EXPECT_TRUE(DrawnWith(GAME_HDR_PLUS, INACTIVE));
  EXPECT_TRUE(DrawnWith(WITH_CHANGE, ACTIVE));
  EXPECT_TRUE(DrawnWith(AS_IT_IS, INACTIVE));
  // Applying the choice stored it, with no further change on the page.
  EXPECT_EQ(Stored("Option"), "2");
  EXPECT_EQ(Stored("Showing"), "1");
}

TEST_F(ModPage, AButtonChoiceSurvivesAnUnloadWithoutAnyOtherChange) {
  Load();
  Ui().Press(RVT_A);
  Frame();
  // This frame applies the choice and stores it, so the unload that follows has nothing left to
  // save.
  Frame();
  Unload();
  EXPECT_EQ(Stored("Option"), "1");
  // Only the scripted page is reset. The host keeps its configuration, which is where the second
  // load finds option 1.
  Ui().Reset();
  Load();
  Frame();
  EXPECT_TRUE(DrawnWith(RVT_A, ACTIVE));
  EXPECT_TRUE(Item(START).disabled);
}

TEST_F(ModPage, F8SwitchesTheViewAndTwiceReturnsToIt) {
  Load();
  Frame();
  EXPECT_TRUE(DrawnWith(WITH_CHANGE, ACTIVE));
  // Unlike a button press, the key takes effect before the page is drawn in the same present, so
  // this one frame already shows the other view.
  Frame({KEY_F8});
  EXPECT_TRUE(DrawnWith(WITH_CHANGE, INACTIVE));
  EXPECT_TRUE(DrawnWith(AS_IT_IS, ACTIVE));
  Frame();  // a frame without the key changes nothing
  EXPECT_TRUE(DrawnWith(AS_IT_IS, ACTIVE));
  Frame({KEY_F8});
  EXPECT_TRUE(DrawnWith(WITH_CHANGE, ACTIVE));
  EXPECT_TRUE(DrawnWith(AS_IT_IS, INACTIVE));
  // F8 is a change from code: nothing saved by itself.
  EXPECT_EQ(Host::Get().config().SetCount(), 0u);
}

TEST_F(ModPage, ResetRestoresTheDefaultAndSaves) {
  Load();
  Ui().MoveSlider(BLACK, 25.f);
  Frame();
  // A slider's value is stored in the frame that moves it, with no pending step as for the option
  // buttons. The frame after it draws the slider at the new value.
  EXPECT_EQ(Stored("BlackLevelFix"), "25");
  auto calls = Frame();
  EXPECT_EQ(SliderCall(calls, "Black level fix"), "SliderFloat(Black level fix, 25, 0, 100, %.0f%%, 0)");
  EXPECT_FALSE(Item(ResetOf("BlackLevelFix")).disabled);
  // The reset buttons are independent: moving one slider leaves the others' greyed out.
  EXPECT_TRUE(Item(ResetOf("GameHdrPlusStart")).disabled);

  Ui().Press(ResetOf("BlackLevelFix"));
  Frame();
  // Reset writes the default as a value and does not remove the key from the configuration.
  EXPECT_EQ(Stored("BlackLevelFix"), "100");
  calls = Frame();
  EXPECT_EQ(SliderCall(calls, "Black level fix"), "SliderFloat(Black level fix, 100, 0, 100, %.0f%%, 0)");
  EXPECT_TRUE(Item(ResetOf("BlackLevelFix")).disabled);
}

TEST_F(ModPage, StoredValuesAreClampedWhenLoaded) {
  // The values have to be in place before Load, which reads them. Numbers out of range go to the
  // nearer end, so 1e9 becomes 32 and -5 becomes 0, while text that is no number leaves the
  // default, here 70.
  Host::Get().config().Set(PRESET1_SECTION, "Option", "5");
  Host::Get().config().Set(PRESET1_SECTION, "Showing", "-3");
  Host::Get().config().Set(PRESET1_SECTION, "GameHdrPlusReach", "1e9");
  Host::Get().config().Set(PRESET1_SECTION, "GameHdrPlusStart", "abc");
  Host::Get().config().Set(PRESET1_SECTION, "BlackLevelFix", "-5");
  Load();
  const auto& calls = Frame();
  EXPECT_TRUE(DrawnWith(RVT_B, ACTIVE));     // option 5 became 2
  EXPECT_TRUE(DrawnWith(AS_IT_IS, ACTIVE));  // showing -3 became 0
  // The clamped option counts as a real one: option 2 disables the sliders of option 0.
  EXPECT_TRUE(Item(START).disabled);
  EXPECT_NE(SliderCall(calls, REACH_LABEL).find(", 32, 4, 32,"), std::string::npos);
  EXPECT_NE(SliderCall(calls, START_LABEL).find(", 70, 50, 100,"), std::string::npos);
  EXPECT_NE(SliderCall(calls, "Black level fix").find(", 0, 0, 100,"), std::string::npos);
}

TEST_F(ModPage, ValuesLiveInThePresetSectionOfTheModsName) {
  Load();
  Ui().MoveSlider(START, 55.f);
  Frame();
  // Moving one slider saves all five values, including the two that are never drawn, so the whole
  // section appears after a single change.
  EXPECT_EQ(Host::Get().config().ToIni(),
            "[tarnveilhdrdemo-preset1]\n"
            "BlackLevelFix=100\n"
            "GameHdrPlusReach=8\n"
            "GameHdrPlusStart=55\n"
            "Option=0\n"
            "Showing=1\n");
  EXPECT_EQ(Host::Get().LogTexts(module_).size(), lines_after_attach_) << Host::Get().FormatLog();
}

TEST_F(ModPage, ValuesSurviveUnloadAndReloadThroughTheIniFile) {
  // The process id keeps test programs that run at the same time from sharing a file.
  const std::string path = std::filesystem::temp_directory_path().string() + "/brelmo-mod-test-" +
                           std::to_string(os::GetCurrentProcessId()) + ".ini";
  // A file left by an earlier run would be read as stored values.
  std::filesystem::remove(path);
  Host::Get().config().BindFile(path);
  Load();
  Ui().MoveSlider(REACH, 12.f);
  Ui().Press(RVT_A);
  Frame();
  // The press becomes the applied option only here; the slider move that follows then saves option
  // 1 along with its own value.
  Frame();
  Ui().MoveSlider(BLACK, 60.f);  // saves the applied option too
  Frame();
  Unload();

  // This drops the values held in memory, so whatever the second load shows can only have come
  // from the file. The file has to be bound again before that load.
  Host::Get().Reset();
  Ui().Reset();
  Host::Get().config().BindFile(path);
  Load();
  const auto& calls = Frame();
  EXPECT_NE(SliderCall(calls, REACH_LABEL).find(", 12, 4, 32,"), std::string::npos);
  EXPECT_NE(SliderCall(calls, "Black level fix").find(", 60, 0, 100,"), std::string::npos);
  EXPECT_TRUE(DrawnWith(RVT_A, ACTIVE));
  std::stringstream text;
  {
    std::ifstream in(path);
    text << in.rdbuf();
  }
  EXPECT_NE(text.str().find("GameHdrPlusReach=12\n"), std::string::npos) << text.str();
  // Unloading comes before the removal, so that a save during detach could not bring the file
  // back.
  Unload();
  std::filesystem::remove(path);
}

TEST_F(ModPage, BuildLineCarriesTheConfigureTimeStamp) {
  Load();
  const auto& calls = Frame();
  // The stamp's shape is checked apart from the page, since the page check compares the macro with
  // itself and would accept any text.
  EXPECT_TRUE(std::regex_match(BRELMO_BUILD_STAMP, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("TextWrapped(Build: ") + BRELMO_BUILD_STAMP + ")"),
            calls.end());
}

TEST_F(ModPage, ClosedSectionsDrawNothingOfTheirs) {
  Ui().SetTreeNodeOpen("Links", false);
  Load();
  const auto& calls = Frame();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "Button(Github)"), calls.end());
  // The other section is still open, so its text shows that closing affects the named section
  // alone.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "TextWrapped(Brelmo framework by Pellrow)"), calls.end());
}

#if !defined(_WIN32)
// The link opener is looked up on PATH: a recording stand-in sees the requests, nothing opens.
class LinkOpener : public ModPage {
 protected:
  void SetUp() override {
    ModPage::SetUp();
    folder_ = std::filesystem::temp_directory_path() / ("brelmo-opener-" + std::to_string(os::GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
    log_ = folder_ / "opened.txt";
    std::filesystem::remove(log_);
    const auto script = folder_ / os::LINK_OPENER;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", folder_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    std::filesystem::remove_all(folder_);
    ModPage::TearDown();
  }
  // The opener runs detached; wait until it wrote the expected number of lines.
  std::vector<std::string> Opened(std::size_t expected) {
    std::vector<std::string> lines;
    // Waits about ten seconds at most, reading the file afresh on each try. On a timeout it
    // returns what has arrived, and the caller's comparison fails.
    for (int attempt = 0; attempt < 1000 && lines.size() < expected; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // Detached processes finish in no fixed order, so the lines are sorted, and a caller expecting
    // several has to sort its own list too.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  std::filesystem::path folder_, log_;
  std::string saved_path_;
};

TEST_F(LinkOpener, AddressReachesTheOpenerAsOneArgument) {
  // The spaces, the semicolon and the $(...) would split the address or run commands if a shell
  // read it. It has to arrive unchanged as one argument.
  os::OpenLink("https://example.test/a b;touch /tmp/never $(id)");
  EXPECT_EQ(Opened(1), std::vector<std::string>{"1|https://example.test/a b;touch /tmp/never $(id)"});
}

TEST_F(LinkOpener, EachLinkButtonOpensItsAddressAndCountsAsAChange) {
  Load();
  for (const char* label : {"Brelmo Discord", "Glowhall Discord", "More Mods", "Github", "Pellrow's Ko-Fi"}) {
    // All five presses are queued for the single frame below, so five openers start close
    // together.
    Ui().Press(std::string("Links/##Key") + label + "/" + label);
  }
  Frame();
  std::vector<std::string> expected = {
      "1|" + mod::ChatInvite(mod::BRELMO_CHAT_INVITE), "1|" + mod::ChatInvite(mod::GLOWHALL_CHAT_INVITE),
      std::string("1|") + mod::MORE_MODS_ADDRESS,      std::string("1|") + mod::SOURCE_ADDRESS,
      std::string("1|") + mod::DONATION_ADDRESS,
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Opened(expected.size()), expected);
  EXPECT_EQ(Stored("BlackLevelFix"), "100");  // the press saved the values
}
#else
// The shell's "open" verb on a batch file runs it: the request went through ShellExecuteExA.
TEST(LinkOpener, ShellOpensTheAddress) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("brelmo-opener-" + std::to_string(os::GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const auto marker = folder / "opened.txt";
  // The space in the name shows that the path reaches the shell whole.
  const auto script = folder / "open me.bat";
  std::ofstream(script) << "@echo opened> \"" << marker.string() << "\"\r\n";
  os::OpenLink(script.string().c_str());
  bool opened = false;
  for (int attempt = 0; attempt < 1000 && !opened; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The redirection creates the file before anything is written to it, so its existence alone
    // does not prove that the command ran.
    opened = std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0;
  }
  EXPECT_TRUE(opened);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the shell release the files
  // With an error code the removal does not throw, so files still held by the shell cannot fail
  // the test.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
#endif

// ---------------------------------------------------------------------------------------------
// The constant block.

TEST(ShaderInjectData, StartsAtTheValuesBeforeTheFirstFrame) {
  const mod::ShaderInjectData block;
  // Mode 0 and a fix of 0 are also what the block holds when the view shows the game as it is.
  // Reach and start already match the sliders' defaults, with 70 % stored as 0.7.
  EXPECT_EQ(block.option_mode, 0.f);
  EXPECT_EQ(block.game_hdr_plus_reach, 8.f);
  EXPECT_EQ(block.game_hdr_plus_start, 0.7f);
  EXPECT_EQ(block.black_level_fix, 0.f);
  EXPECT_EQ(mod::SHADER_INJECT_DATA_VALUES, 4u);
}

TEST(ShaderInjectData, BlockFollowsTheOptionAndTheView) {
  // The inputs are the page's values; x, y, z and w are the expected mode, reach, start and fix.
  // Options 0, 1 and 2 become modes 8, 5 and 9, and the percentages become fractions: option 2
  // with start 50, reach 32 and fix 40 gives 9, 32, 0.5 and 0.4.
  struct Case {
    const char* name;
    float option, showing, start, reach, fix;
    float x, y, z, w;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Options are truncated toward zero, and one outside 0 to 2 or not a number counts as 0. Showing
  // is on from 0.5 upwards, so NaN is off. Switching it off clears only the mode and the fix:
  // reach 16 and start 60 still come out as 16 and 0.6.
  const Case cases[] = {
      {"defaults", 0, 1, 70, 8, 100, 8, 8, 0.7f, 1},
      {"option 1", 1, 1, 70, 8, 100, 5, 8, 0.7f, 1},
      {"option 2", 2, 1, 50, 32, 40, 9, 32, 0.5f, 0.4f},
      {"option 2.9 is option 2", 2.9f, 1, 70, 8, 100, 9, 8, 0.7f, 1},
      {"option 3 is option 0", 3, 1, 70, 8, 100, 8, 8, 0.7f, 1},
      {"option -1 is option 0", -1, 1, 70, 8, 100, 8, 8, 0.7f, 1},
      {"option -0.5 truncates to 0", -0.5f, 1, 70, 8, 100, 8, 8, 0.7f, 1},
      {"option nan is option 0", nan, 1, 70, 8, 100, 8, 8, 0.7f, 1},
      {"showing off", 2, 0, 60, 16, 100, 0, 16, 0.6f, 0},
      {"showing 0.49 is off", 1, 0.49f, 70, 8, 100, 0, 8, 0.7f, 0},
      {"showing 0.5 is on", 1, 0.5f, 70, 8, 100, 5, 8, 0.7f, 1},
      {"showing nan is off", 0, nan, 70, 8, 100, 0, 8, 0.7f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mod::ShaderInjectData block = mod::ComputeShaderInjectData(c.option, c.showing, c.start, c.reach, c.fix);
    // The comparisons are exact, so the conversion from percent has to round to the same float as
    // the literals in the table, such as 70 to 0.7f.
    EXPECT_EQ(block.option_mode, c.x);
    EXPECT_EQ(block.game_hdr_plus_reach, c.y);
    EXPECT_EQ(block.game_hdr_plus_start, c.z);
    EXPECT_EQ(block.black_level_fix, c.w);
  }
}

}  // namespace
}  // namespace brelmo::test
