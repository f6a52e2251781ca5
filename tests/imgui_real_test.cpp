// SPDX-License-Identifier: MIT
// The mod's page on real Dear ImGui, rendered headless on lavapipe: what the user sees and what
// the simulated mouse and keyboard do to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/imgui_real.h"
#include "host/imgui_scripted.h"
#include "host/loader.h"
#include "platform/os/os.h"
#include "tests/support/test_support.h"
#include "utils/settings/use.h"

namespace brelmo::test {
namespace {

using sim::Host;
using sim::RealImGui;

struct Pixel {
  int r, g, b;
};

class RealPage : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    setenv("MESA_SHADER_CACHE_DIR", BRELMO_BUILD_DIR "/mesa-cache", 1);
    imgui_ = std::make_unique<RealImGui>();
    Host::Get().imgui_table = imgui_->Table();
  }
  void TearDown() override {
    if (module_ != nullptr) sim::UnloadAddon(module_);
    module_ = nullptr;
    imgui_.reset();
    HostTest::TearDown();
  }
  void Load() {
    sim::LoadResult loaded = sim::LoadAddon(AddonPath());
    ASSERT_NE(loaded.module, nullptr) << loaded.error;
    module_ = loaded.module;
  }
  void Frame(const std::set<std::uint32_t>& keys = {}) { imgui_->Frame(runtime_, keys); }
  // The framework's own page in this test program, with presets on at the first.
  void AttachFrameworkPage(utils::settings::Setting& setting, std::uint8_t preset_display_flags = 0) {
    imgui_function_table = imgui_->Table();
    utils::settings::global_name = GLOBAL_SECTION;
    utils::settings::use_presets = true;
    utils::settings::preset_index = 1;
    utils::settings::preset_display_flags = preset_display_flags;
    page_list_.push_back(&setting);
    utils::settings::Use(os::PROCESS_ATTACH, &page_list_, nullptr, nullptr);
  }
  void DetachFrameworkPage() {
    utils::settings::Use(os::PROCESS_DETACH, &page_list_, nullptr, nullptr);
    utils::settings::preset_display_flags = 0;
    imgui_function_table = nullptr;
  }
  const RealImGui::Rect& Rect(const std::string& label) {
    const RealImGui::Rect* rect = imgui_->ItemRect(label);
    EXPECT_NE(rect, nullptr) << label;
    static const RealImGui::Rect none{0, 0, 1, 1};
    return rect != nullptr ? *rect : none;
  }
  // A click: the mouse moves there, goes down for a frame and comes up in the next.
  void Click(float x, float y) {
    imgui_->SetMouse(x, y, false);
    Frame();
    imgui_->SetMouse(x, y, true);
    Frame();
    imgui_->SetMouse(x, y, false);
    Frame();
  }
  void MoveMouseAway() { imgui_->SetMouse(-100.f, -100.f, false); }
  Pixel At(const std::vector<std::uint8_t>& pixels, float x, float y) {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(imgui_->Width()) + static_cast<std::size_t>(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
  // A point inside a button's frame, clear of its text.
  Pixel FillOf(const std::vector<std::uint8_t>& pixels, const std::string& label) {
    const RealImGui::Rect& r = Rect(label);
    return At(pixels, r.x0 + 2.f, r.y0 + 2.f);
  }

  std::unique_ptr<RealImGui> imgui_;
  os::ModuleHandle module_ = nullptr;
  sim::EffectRuntime runtime_;
  utils::settings::SettingList page_list_;  // the framework page's settings
};

bool Greenish(Pixel p) { return p.g > p.r + 30 && p.g > p.b + 15; }

TEST_F(RealPage, PageShowsTintsGreyResetButtonsAndTheIconGlyph) {
  Load();
  MoveMouseAway();
  Frame();
  Frame();
  const std::string png = BRELMO_BUILD_DIR "/settings-page.png";
  ASSERT_TRUE(imgui_->SavePng(png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  const auto pixels = imgui_->Render();

  struct Case {
    const char* label;
    bool (*check)(Pixel);
  };
  const Case cases[] = {
      {"Game HDR +", &Greenish},
      {"Game with the change", &Greenish},
      {"RVT A", [](Pixel p) { return !Greenish(p) && p.b >= p.r; }},
      {"Game as it is", [](Pixel p) { return !Greenish(p) && p.b >= p.r; }},
      {"Brelmo Discord", [](Pixel p) { return p.b > p.g + 40 && p.b > p.r + 40; }},  // blurple
      {"Pellrow's Ko-Fi", [](Pixel p) { return p.r > p.g + 30 && p.g > p.b; }},      // orange
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Pixel p = FillOf(pixels, c.label);
    EXPECT_TRUE(c.check(p)) << p.r << " " << p.g << " " << p.b;
  }
  // Every value at its default: the reset buttons are grey (no hue), and the glyph is real.
  const Pixel reset = FillOf(pixels, "\xEF\x83\xA2");
  EXPECT_LT(std::abs(reset.r - reset.g) + std::abs(reset.g - reset.b), 6)
      << reset.r << " " << reset.g << " " << reset.b;
  EXPECT_TRUE(imgui_->FontHasGlyph(0xF0E2));
  // The glyph draws light strokes in the middle of the grey button.
  const RealImGui::Rect& r = Rect("\xEF\x83\xA2");
  int light = 0;
  for (float y = r.y0; y < r.y1; y += 1.f) {
    for (float x = r.x0; x < r.x1; x += 1.f) light += At(pixels, x, y).r > reset.r + 40 ? 1 : 0;
  }
  EXPECT_GT(light, 5);
}

TEST_F(RealPage, RenderingIsDeterministic) {
  Load();
  MoveMouseAway();
  Frame();
  const auto first = imgui_->Render();
  Frame();
  const auto second = imgui_->Render();
  EXPECT_EQ(first, second);
}

TEST_F(RealPage, ClickingRvtBChoosesItAtTheNextFrame) {
  Load();
  MoveMouseAway();
  Frame();
  EXPECT_FALSE(Greenish(FillOf(imgui_->Render(), "RVT B")));
  const RealImGui::Rect target = Rect("RVT B");
  Click(target.CentreX(), target.CentreY());
  MoveMouseAway();
  Frame();  // the present of this frame applies the pending choice
  const auto pixels = imgui_->Render();
  EXPECT_TRUE(Greenish(FillOf(pixels, "RVT B")));
  EXPECT_FALSE(Greenish(FillOf(pixels, "Game HDR +")));
  // Applying the choice stored it.
  EXPECT_EQ(Host::Get().config().Get(PRESET1_SECTION, "Option"), "2");
}

TEST_F(RealPage, DraggingTheBlackLevelSliderIsSavedToTheIniFile) {
  const std::string path = BRELMO_BUILD_DIR "/real-page-test.ini";
  std::filesystem::remove(path);
  Host::Get().config().BindFile(path);
  Load();
  MoveMouseAway();
  Frame();
  const RealImGui::Rect slider = Rect("Black level fix");
  const float y = slider.CentreY();
  imgui_->SetMouse(slider.x1 - 3.f, y, false);
  Frame();
  imgui_->SetMouse(slider.x1 - 3.f, y, true);
  Frame();
  imgui_->SetMouse(slider.x0 + (slider.x1 - slider.x0) * 0.25f, y, true);
  Frame();
  imgui_->SetMouse(slider.x0 + (slider.x1 - slider.x0) * 0.25f, y, false);
  Frame();

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string ini = text.str();
  const auto key = ini.find("BlackLevelFix=");
  ASSERT_NE(key, std::string::npos) << ini;
  const float saved = std::stof(ini.substr(key + std::strlen("BlackLevelFix=")));
  EXPECT_GT(saved, 20.f) << ini;
  EXPECT_LT(saved, 30.f) << ini;
  EXPECT_NE(ini.find("[" + std::string(PRESET1_SECTION) + "]"), std::string::npos) << ini;
  std::filesystem::remove(path);
}

// The framework's segmented control on real Dear ImGui, through the preset selector of a page
// attached in this test program.
class RealSegmented : public RealPage {
 protected:
  void SetUp() override {
    RealPage::SetUp();
    AttachFrameworkPage(value_, utils::settings::SEGMENTED);
  }
  void TearDown() override {
    DetachFrameworkPage();
    RealPage::TearDown();
  }
  utils::settings::Setting value_{.key = "Value", .label = "Value"};
};

TEST_F(RealSegmented, ClickAndArrowKeysMoveThePreset) {
  MoveMouseAway();
  Frame();
  const RealImGui::Rect control = Rect("##Segments");
  const float quarter = (control.x1 - control.x0) / 4.f;
  Click(control.x0 + quarter * 3.5f, control.CentreY());
  EXPECT_EQ(utils::settings::preset_index, 3);
  // The click focused the control: the left arrow steps down, with key repeat off between frames.
  imgui_->SetKey(ImGuiKey_LeftArrow, true);
  Frame();
  imgui_->SetKey(ImGuiKey_LeftArrow, false);
  Frame();
  EXPECT_EQ(utils::settings::preset_index, 2);
  imgui_->SetKey(ImGuiKey_RightArrow, true);
  Frame();
  imgui_->SetKey(ImGuiKey_RightArrow, false);
  Frame();
  EXPECT_EQ(utils::settings::preset_index, 3);
  // The gamepad's d-pad does the same (1.86 has it as a navigation input).
  imgui_->SetKey(ImGuiKey_GamepadDpadLeft, true);
  Frame();
  imgui_->SetKey(ImGuiKey_GamepadDpadLeft, false);
  Frame();
  EXPECT_EQ(utils::settings::preset_index, 2);
}

// The real table without an add-on: what it translates between 1.92.5 and Debian's 1.86.
class RealTable : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    setenv("MESA_SHADER_CACHE_DIR", BRELMO_BUILD_DIR "/mesa-cache", 1);
    imgui_ = std::make_unique<RealImGui>();
  }
  void TearDown() override {
    imgui_.reset();
    HostTest::TearDown();
  }
  const imgui::function_table& Ui() { return *imgui_->Table(); }
  std::unique_ptr<RealImGui> imgui_;
};

TEST_F(RealTable, StyleCopyCarriesWritesAndPushesBothWays) {
  const imgui::function_table& ui = Ui();
  imgui::ImGuiStyle& style = ui.GetStyle();
  // Dear ImGui's dark style, at the 1.92.5 offsets.
  EXPECT_EQ(style.FramePadding.x, 4.f);
  EXPECT_EQ(style.FramePadding.y, 3.f);
  EXPECT_EQ(style.ItemInnerSpacing.x, 4.f);
  EXPECT_EQ(style.Alpha, 1.f);
  // A write to the copy takes effect at the next call, as a write to Dear ImGui's own style.
  const float font = ui.GetFontSize();
  style.FramePadding.y = 10.f;
  EXPECT_EQ(ui.GetFrameHeight(), font + 20.f);
  // Pushes show in the copy; a style variable of 20 or more is translated.
  style.FrameRounding = 7.f;
  ui.PushStyleVar(imgui::ImGuiStyleVar_FrameRounding, 3.f);
  EXPECT_EQ(style.FrameRounding, 3.f);
  const float grab_rounding = style.GrabRounding;
  ui.PushStyleVar(imgui::ImGuiStyleVar_GrabMinSize, 17.f);
  EXPECT_EQ(style.GrabMinSize, 17.f);
  EXPECT_EQ(style.GrabRounding, grab_rounding);
  ui.PopStyleVar(2);
  EXPECT_EQ(style.FrameRounding, 7.f);
  EXPECT_EQ(ui.GetStyle().FramePadding.y, 10.f);
}

TEST_F(RealTable, ColourIndicesAreTranslated) {
  const imgui::function_table& ui = Ui();
  struct Case {
    const char* name;
    int index;
  };
  const Case cases[] = {
      {"Button", imgui::ImGuiCol_Button},
      {"TextSelectedBg", imgui::ImGuiCol_TextSelectedBg},
      {"NavCursor", imgui::ImGuiCol_NavCursor},
      {"TreeLines (not in 1.86)", imgui::ImGuiCol_TreeLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const imgui::ImVec4 before = ui.GetStyleColorVec4(c.index);
    const imgui::ImVec4 pushed(0.25f, 0.5f, 0.75f, 1.f);
    ui.PushStyleColor2(c.index, pushed);
    const imgui::ImVec4 now = ui.GetStyleColorVec4(c.index);
    if (c.index != imgui::ImGuiCol_TreeLines) {
      EXPECT_EQ(now.x, pushed.x);
      EXPECT_EQ(now.z, pushed.z);
      EXPECT_EQ(ui.GetColorU32(c.index, 1.f), 0xFFBF8040u);  // ABGR of the pushed colour
    }
    // Each push takes a slot of 1.86's stack, so that the add-on's pop count fits.
    ui.PopStyleColor(1);
    EXPECT_EQ(ui.GetStyleColorVec4(c.index).x, before.x);
    EXPECT_EQ(ui.GetStyleColorVec4(c.index).z, before.z);
  }
  EXPECT_EQ(ui.GetStyle().Colors[imgui::ImGuiCol_NavCursor].x, ui.GetStyleColorVec4(imgui::ImGuiCol_NavCursor).x);
}

TEST_F(RealTable, UnservedEntriesAreTheTraps) {
  // The same trap functions as the scripted table's: entries neither the add-on nor the host calls.
  const imgui::function_table& traps = *sim::ScriptedImGui::Get().Table();
  EXPECT_EQ(Ui().Selectable, traps.Selectable);
  EXPECT_EQ(Ui().PushStyleColor, traps.PushStyleColor);
  EXPECT_NE(Ui().PushStyleColor2, traps.PushStyleColor2);
}

// A text input of the framework grows its string through the resize callback, which reads the
// 1.92.5 layout of the callback data.
class RealTextInput : public RealPage {
 protected:
  void SetUp() override {
    RealPage::SetUp();
    AttachFrameworkPage(name_);
  }
  void TearDown() override {
    DetachFrameworkPage();
    RealPage::TearDown();
  }
  utils::settings::Setting name_{
      .key = "Name", .value_type = utils::settings::SettingValueType::TEXT_INPUT, .label = "Name"};
};

TEST_F(RealTextInput, TypedTextLongerThanTheStringGrowsIt) {
  MoveMouseAway();
  Frame();
  const RealImGui::Rect input = Rect("Name");
  Click(input.CentreX(), input.CentreY());
  const std::string typed = "a name far longer than the string's own first buffer";
  ASSERT_GT(typed.size(), name_.value_as_string.capacity());
  imgui_->TypeText(typed);
  Frame();
  Frame();
  EXPECT_EQ(name_.value_as_string, typed);
  EXPECT_EQ(Host::Get().config().Get(PRESET1_SECTION, "Name"), typed);
}

}  // namespace
}  // namespace brelmo::test
