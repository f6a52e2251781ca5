// SPDX-License-Identifier: MIT
// The settings framework driven through the simulated host: records, the page walk on the
// scripted Dear ImGui table, and the values in the host's configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "utils/common/host.h"
#include "host/effect_runtime.h"
#include "host/host.h"
#include "host/imgui_scripted.h"
#include "tests/support/test_support.h"
#include "utils/settings/use.h"

namespace brelmo::test {
namespace {

namespace settings = utils::settings;
using settings::Setting;
using settings::SettingValueType;
using sim::Host;
using sim::ScriptedImGui;

// Attaches a list of records to the settings framework, scripts what the user does, runs one
// overlay pass and checks three results: the recorded Dear ImGui calls, the bound variables and
// the texts in the configuration. Attaching loads the stored values, so a page test fills the
// configuration first, then attaches, then scripts input, and only then runs the frame that
// consumes it. The host, the scripted UI and the framework's settings are global state shared by
// the page tests, so the fixture brings them to a known start. The plain tests work on single
// records or on conversion functions and need no page.
constexpr char PRESET2[] = "tarnveilhdrdemo-preset2";
// Label of the reset button. Tests append it to "##Reset" plus the key and a slash to find that
// button, so the bytes have to equal what the framework passes to Dear ImGui.
constexpr char RESET[] = "\xEF\x83\xA2";

// Copies the bytes instead of casting a pointer, which keeps the conversion well defined. Tests
// use it to build values a literal can't express, such as a signalling NaN or a bit mask held in a
// float.
float FloatOfBits(std::uint32_t bits) {
  float value = 0.f;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
// Comparing bits is stricter than comparing floats: == takes -0 and 0 for equal and finds a NaN
// unequal to itself, while the bits tell the first pair apart and let a NaN be matched.
std::uint32_t BitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}
float HueOf(const ImVec4& c) { return settings::RgbToHsv(c.x, c.y, c.z).h; }

// Matches the whole recorded text, arguments included, so a call with one different argument
// counts as absent.
bool Contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}
// An absent call gives calls.size(). In an "A before B" check a missing A therefore fails, because
// its index can't be lower than any other.
std::size_t IndexOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}
// rfind with position 0 looks at the start of the text and nowhere else. Callers include the
// opening bracket in the prefix, so that "Text(" does not also collect "TextWrapped(" or
// "TextUnformatted(".
bool StartsWithAny(const std::string& call, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (call.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A page of records owned by the test, attached to the framework of this test program.
class SettingsPage : public HostTest {
 protected:
  // The framework's settings are globals that outlive a test, so each one that a test here may
  // change is set again. Sections start open, because records in a closed section are not drawn
  // and could not be found by the checks.
  void SetUp() override {
    HostTest::SetUp();
    ScriptedImGui::Get().Reset();
    imgui_function_table = ScriptedImGui::Get().Table();
    settings::global_name = GLOBAL_SECTION;
    settings::use_presets = false;
    settings::preset_index = 1;
    settings::preset_display_flags = 0;
    settings::open_all_sections = true;
    settings::open_sections.clear();
  }
  // Detaches while list_ and its records still exist, since the framework was given the address of
  // the list. The function table goes after that. A test that has already detached is fine: a
  // second detach does nothing, as the last test checks.
  void TearDown() override {
    settings::Use(os::PROCESS_DETACH, &list_, nullptr, nullptr);
    imgui_function_table = nullptr;
    HostTest::TearDown();
  }

  // Each record gets its own heap allocation, so the returned pointer and the one in list_ stay
  // valid when owned_ grows. The two vectors run in parallel; a test that starts over clears both,
  // after detaching.
  Setting* Add(Setting setting) {
    owned_.push_back(std::make_unique<Setting>(std::move(setting)));
    list_.push_back(owned_.back().get());
    return owned_.back().get();
  }
  // Loads the stored values into the records and their bindings, so configuration texts must be
  // set before this call and records added before it.
  void Attach(settings::PresetCallback off = nullptr, settings::PresetCallback changed = nullptr) {
    settings::Use(os::PROCESS_ATTACH, &list_, off, changed);
  }
  // One overlay pass; fails the test on unbalanced Dear ImGui calls.
  const std::vector<std::string>& Frame(const std::set<std::uint32_t>& keys = {}) {
    // Input scripted before this call is what the pass sees. The result refers to the call list
    // kept by the scripted UI, so a test that needs the calls after a further frame takes a copy.
    ScriptedImGui& ui = ScriptedImGui::Get();
    ui.NewFrame();
    runtime_.Present(keys, true);
    ui.CheckBalanced();
    // The streamed part of a gtest assertion is evaluated only on failure, so front() is not
    // reached while the error list is empty.
    EXPECT_TRUE(ui.Errors().empty()) << ui.Errors().front();
    return ui.Calls();
  }
  // Keeps an absent key apart from one stored with an empty text: the first has no value, the
  // second holds "".
  std::optional<std::string> Stored(const char* section, const char* key) {
    return Host::Get().config().Get(section, key);
  }
  ScriptedImGui& Ui() { return ScriptedImGui::Get(); }

  // What the framework walks, in drawing order. The pointers don't own anything; the records
  // belong to owned_, and both have to outlive the attachment.
  settings::SettingList list_;
  std::vector<std::unique_ptr<Setting>> owned_;
  sim::EffectRuntime runtime_;
};

// ---------------------------------------------------------------------------------------------
// The record.

TEST(SettingRecord, GetMaxFollowsTheKind) {
  struct Case {
    const char* name;
    SettingValueType type;
    std::vector<std::string> labels;
    float max;
    float expected;
  };
  // Every case carries a max that differs from the result where max is to be ignored: three labels
  // give the last index, 3 - 1 = 2, and a boolean gives 1, both in spite of 50. The float has a
  // label to show that labels narrow integers but not floats.
  const Case cases[] = {
      {"integer with three labels ignores max", SettingValueType::INTEGER, {"a", "b", "c"}, 50.f, 2.f},
      {"integer without labels", SettingValueType::INTEGER, {}, 50.f, 50.f},
      {"boolean", SettingValueType::BOOLEAN, {}, 50.f, 1.f},
      {"float", SettingValueType::FLOAT, {"a"}, 7.f, 7.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setting setting{.value_type = c.type, .labels = c.labels, .max = c.max};
    EXPECT_EQ(setting.GetMax(), c.expected);
  }
}

TEST(SettingRecord, GetValueReadsTheFieldOfTheKind) {
  struct Case {
    SettingValueType type;
    float value;
    int value_as_int;
    float expected;
  };
  // Both fields are filled with different numbers, so reading the wrong one shows: a float must
  // give 2.5 and an integer 9. A boolean reduces any non-zero integer to 1, and a kind without a
  // number gives 0 whatever the fields hold.
  constexpr Case CASES[] = {
      {SettingValueType::FLOAT, 2.5f, 9, 2.5f},  {SettingValueType::INTEGER, 2.5f, 9, 9.f},
      {SettingValueType::BOOLEAN, 2.5f, 9, 1.f}, {SettingValueType::BOOLEAN, 2.5f, 0, 0.f},
      {SettingValueType::BUTTON, 2.5f, 9, 0.f},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Setting setting{.value_type = c.type};
    setting.value = c.value;
    setting.value_as_int = c.value_as_int;
    EXPECT_EQ(setting.GetValue(), c.expected);
  }
}

TEST(SettingRecord, DefaultsStartTheCurrentValue) {
  // The fraction is chosen to tell truncation from rounding: the integer starts at 2, where
  // rounding would give 3, while the float field keeps 2.75.
  Setting setting{.value_type = SettingValueType::INTEGER, .default_value = 2.75f};
  EXPECT_EQ(setting.value, 2.75f);
  EXPECT_EQ(setting.value_as_int, 2);
  EXPECT_TRUE(setting.can_reset);
  EXPECT_EQ(setting.format, "%.0f");
  EXPECT_EQ(setting.max, 100.f);
  // The callbacks of a record that sets none can still be called. Their defaults matter to the
  // walk: a button press counts as a change, a custom drawing does not, and parse returns its
  // argument unchanged.
  EXPECT_TRUE(setting.is_enabled());
  EXPECT_TRUE(setting.on_click());
  EXPECT_FALSE(setting.on_draw());
  EXPECT_EQ(setting.parse(3.5f), 3.5f);
}

TEST(SettingRecord, WriteStoresTheParsedValue) {
  float bound = 0.f;
  // The binding receives parse(value) and not the value itself: 50 on the slider becomes 50 / 100
  // = 0.5 in the variable. Records use this to show percentages while the bound variable holds a
  // fraction.
  Setting setting{.binding = &bound, .value_type = SettingValueType::FLOAT, .parse = [](float v) { return v / 100.f; }};
  setting.value = 50.f;
  setting.Write();
  EXPECT_EQ(bound, 0.5f);
}

TEST(SettingRecord, WriteOfBitMasksSetsTheChosenMaskAndKeepsForeignBits) {
  struct Case {
    const char* name;
    std::uint32_t old_bits;
    int chosen;
    float default_index;
    std::uint32_t expected;
  };
  // Write first clears all label masks, here 0x1|0x2|0x4 = 0x7, then sets the chosen one. In the
  // first case 0x12 loses 0x2 and leaves 0x10, and index 2 adds 0x4, giving 0x14. With index 7
  // outside the labels, default index 1 adds 0x2 to the remaining 0x20. If the default lies
  // outside too, the known bits are just cleared.
  constexpr Case CASES[] = {
      {"choosing index 2 over 0x10|0x2", 0x12, 2, 0.f, 0x14},
      {"choosing index 0 clears the others", 0x6, 0, 0.f, 0x1},
      {"a choice outside the labels takes the default's mask", 0x20, 7, 1.f, 0x22},
      {"a default outside the labels sets nothing", 0x27, 7, 9.f, 0x20},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // The bound float is used as a container for 32 flag bits, not as a number, so it is built and
    // compared through its bits.
    float bound = FloatOfBits(c.old_bits);
    Setting setting{.binding = &bound,
                    .value_type = SettingValueType::INTEGER,
                    .default_value = c.default_index,
                    .label_bit_masks = {0x1, 0x2, 0x4}};
    setting.value_as_int = c.chosen;
    setting.Write();
    EXPECT_EQ(BitsOf(bound), c.expected);
  }
}

TEST(SettingRecord, TextBindingReceivesWhatFits) {
  struct Case {
    std::size_t size;
    const char* text;
    const char* expected;
  };
  // The size counts the terminator: a size of 4 leaves room for "hel", and a size of 1 for the
  // empty text alone.
  constexpr Case CASES[] = {{1, "hello", ""}, {4, "hello", "hel"}, {8, "hello", "hello"}, {8, "", ""}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.size);
    char buffer[8];
    // The filler leaves no zero byte in the buffer, so the comparison below can succeed only if
    // Write puts the terminator itself.
    std::memset(buffer, 'x', sizeof(buffer));
    Setting setting{.text_binding = buffer, .text_binding_size = c.size, .value_type = SettingValueType::TEXT_INPUT};
    setting.value_as_string = c.text;
    setting.Write();
    EXPECT_STREQ(buffer, c.expected);
    // GetText agrees with the buffer: with a size of 4 it gives "hel", although "hello" was
    // assigned to the record.
    EXPECT_EQ(setting.GetText(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Text forms of stored values.

TEST(ValueText, FloatsAreTheShortestTextThatReadsBack) {
  struct Case {
    std::uint32_t bits;
    const char* text;
  };
  // The text has just enough digits to read back as the same float, so 0x3F333333 is "0.7" and not
  // a longer expansion. Zero keeps its sign. A NaN gets one of three names by its pattern:
  // 0xFFC00000 has its own, a cleared quiet bit makes it "nan(snan)", and the remaining ones are
  // plain "nan".
  constexpr Case CASES[] = {
      {0x428C0000, "70"},       {0x3F333333, "0.7"},           {0xC0200000, "-2.5"},      {0x00000000, "0"},
      {0x80000000, "-0"},       {0x7F800000, "inf"},           {0xFF800000, "-inf"},      {0x7FC00000, "nan"},
      {0xFFC00000, "nan(ind)"}, {0x7FA00000, "nan(snan)"},     {0xFF800001, "nan(snan)"}, {0xFFC00001, "nan"},
      {0x00000001, "1e-45"},    {0x7F7FFFFF, "3.4028235e+38"}, {0x3DCCCCCD, "0.1"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    const float value = FloatOfBits(c.bits);
    EXPECT_EQ(settings::FormatFloat(value), c.text);
    auto read = settings::ParseFloat(c.text);
    ASSERT_TRUE(read.has_value());
    // A NaN can't be compared with ==, and several patterns share one text, such as 0x7FC00000 and
    // 0xFFC00001 for "nan". For plain "nan" it is therefore enough that a NaN comes back.
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(*read));
      // The named patterns read back as those patterns.
      const std::string text = c.text;
      if (text == "nan(ind)") {
        EXPECT_EQ(BitsOf(*read), 0xFFC00000u);
      } else if (text == "nan(snan)") {
        // Two different signalling patterns in the table share this text, so the exact bits can't
        // be expected. What must survive is the cleared quiet bit, and with it the same text when
        // formatted again.
        EXPECT_EQ(BitsOf(*read) & settings::FLOAT_QUIET_BIT, 0u);
        EXPECT_EQ(settings::FormatFloat(*read), "nan(snan)");
      }
    } else {
      EXPECT_EQ(BitsOf(*read), c.bits);
    }
  }
}

TEST(ValueText, IntegersReadDigitsUpToTheFirstOtherCharacter) {
  struct Case {
    const char* text;
    bool parses;
    std::int32_t value;
  };
  // An optional minus and at least one digit are required; a plus sign is refused. A number
  // outside 32 bits fails as a whole and is not clamped, so 2147483647 parses and 2147483648 does
  // not. The lowest value is spelled as a subtraction because 2147483648 does not fit an int.
  constexpr Case CASES[] = {
      {"12abc", true, 12},
      {"-5", true, -5},
      {"007", true, 7},
      {"abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"+3", false, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    auto read = settings::ParseInt(c.text);
    EXPECT_EQ(read.has_value(), c.parses);
    // A failed EXPECT doesn't end the test, so the result is dereferenced only when there is one.
    if (c.parses && read) {
      EXPECT_EQ(*read, c.value);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Loading and saving through the host's configuration.

TEST_F(SettingsPage, LoadingParsesClampsAndFallsBack) {
  struct Case {
    const char* name;
    SettingValueType type;
    const char* stored;  // null: absent
    float min, max, default_value;
    std::vector<std::string> labels;
    float expected;
  };
  // Readable numbers are clamped, unreadable ones give the default. The two kinds differ on
  // overflow: float text "1e99" still ends at the maximum, but integer text "4294967296" counts as
  // unreadable and gives 3. Labels and booleans override max, so "5" with three labels becomes 2
  // and a boolean "7" becomes 1 in spite of the 100.
  const Case cases[] = {
      {"float text abc gives the default", SettingValueType::FLOAT, "abc", 0, 100, 42, {}, 42},
      {"float 1e9 is clamped to the maximum", SettingValueType::FLOAT, "1e9", 0, 100, 42, {}, 100},
      {"float below the minimum", SettingValueType::FLOAT, "-3", 0, 100, 42, {}, 0},
      {"float 0.7", SettingValueType::FLOAT, "0.7", 0, 100, 42, {}, 0.7f},
      {"float inf", SettingValueType::FLOAT, "inf", 0, 100, 42, {}, 100},
      {"float -inf", SettingValueType::FLOAT, "-inf", 0, 100, 42, {}, 0},
      {"float beyond float range", SettingValueType::FLOAT, "1e99", 0, 100, 42, {}, 100},
      {"float nan is unreadable and gives the default", SettingValueType::FLOAT, "nan", 0, 100, 42, {}, 42},
      {"float absent", SettingValueType::FLOAT, nullptr, 0, 100, 42, {}, 42},
      {"float empty", SettingValueType::FLOAT, "", 0, 100, 42, {}, 42},
      {"integer -5 with minimum 0", SettingValueType::INTEGER, "-5", 0, 100, 3, {}, 0},
      {"integer 12abc", SettingValueType::INTEGER, "12abc", 0, 100, 3, {}, 12},
      {"integer without digits", SettingValueType::INTEGER, "x1", 0, 100, 3, {}, 3},
      {"integer beyond 32 bits", SettingValueType::INTEGER, "4294967296", 0, 100, 3, {}, 3},
      {"integer 5 with three labels is clamped to 2", SettingValueType::INTEGER, "5", 0, 100, 0, {"a", "b", "c"}, 2},
      {"boolean 7 reads as 1", SettingValueType::BOOLEAN, "7", 0, 100, 0, {}, 1},
      {"boolean absent", SettingValueType::BOOLEAN, nullptr, 0, 100, 1, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty configuration and an empty list. Clearing the records is
    // allowed here because the previous round ended with a detach.
    Host::Get().Reset();
    list_.clear();
    owned_.clear();
    // No case expects -1, so a binding that was not written would be noticed.
    float bound = -1.f;
    Setting* setting = Add({.key = "Value",
                            .binding = &bound,
                            .value_type = c.type,
                            .default_value = c.default_value,
                            .labels = c.labels,
                            .min = c.min,
                            .max = c.max});
    if (c.stored != nullptr) Host::Get().config().Set(PRESET1_SECTION, "Value", c.stored);
    Attach();
    EXPECT_EQ(setting->GetValue(), c.expected);
    EXPECT_EQ(bound, c.expected);  // loading writes the binding
    settings::Use(os::PROCESS_DETACH, &list_, nullptr, nullptr);
  }
}

// Texts that parse but name no usable value: what is loaded, shown on the slider (the page
// shows "%.0f%%" of it) and saved back at the next change of another record.
TEST_F(SettingsPage, StoredNotANumberGivesTheDefaultAndNegativeZeroReadsAsZero) {
  struct Case {
    const char* stored;
    std::uint32_t loaded_bits;  // of the value and of its binding
    const char* shown;          // the value as the slider call receives it
    const char* saved;
  };
  // The bits of 42.f, the default of the record below. Cases that must fall back to the default
  // expect exactly this pattern.
  constexpr std::uint32_t FORTY_TWO = 0x42280000u;
  constexpr Case CASES[] = {
      {"nan", FORTY_TWO, "42", "42"},
      {"-nan", FORTY_TWO, "42", "42"},
      {"nan(ind)", FORTY_TWO, "42", "42"},
      {"nan(snan)", FORTY_TWO, "42", "42"},
      {"-0", 0u, "0", "0"},
      {"-0.0", 0u, "0", "0"},
      {"-0e7", 0u, "0", "0"},
      {"-1e-60", 0u, "0", "0"},  // below the smallest float: a negative zero
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.stored);
    Host::Get().Reset();
    ScriptedImGui::Get().Reset();
    list_.clear();
    owned_.clear();
    float bound = -1.f;
    // The range reaches below zero on purpose. With a minimum of 0 the clamp could turn a negative
    // zero into 0 and hide whether loading does so itself.
    Setting* setting = Add({.key = "Value",
                            .binding = &bound,
                            .value_type = SettingValueType::FLOAT,
                            .default_value = 42.f,
                            .label = "Value",
                            .min = -100.f,
                            .max = 100.f,
                            .format = "%.0f%%"});
    // A second record to edit. Its change saves the keyed values of the page, and so shows what is
    // written for "Value" without anyone touching that slider.
    Add({.key = "Other", .value_type = SettingValueType::FLOAT, .default_value = 1.f, .label = "Other"});
    Host::Get().config().Set(PRESET1_SECTION, "Value", c.stored);
    Attach();
    // Compared by bits, because a loaded -0 would pass an ordinary comparison with 0.
    EXPECT_EQ(BitsOf(setting->value), c.loaded_bits);
    EXPECT_EQ(BitsOf(bound), c.loaded_bits);
    Ui().MoveSlider("##KeyOther/Other", 2.f);
    const auto& calls = Frame();
    EXPECT_TRUE(Contains(calls, std::string("SliderFloat(Value, ") + c.shown + ", -100, 100, %.0f%%, 0)"));
    EXPECT_EQ(Stored(PRESET1_SECTION, "Value"), c.saved);
    settings::Use(os::PROCESS_DETACH, &list_, nullptr, nullptr);
  }
}

TEST_F(SettingsPage, NumericValuesAreReadThroughThirtyOneCharacters) {
  float bound = 0.f;
  // The maximum is raised because the standard one of 100 would clamp the number and hide how many
  // digits were read.
  Add({.key = "Long", .binding = &bound, .value_type = SettingValueType::FLOAT, .max = 1e30f});
  // 30 characters reach the parser: "1" followed by 29 zeros is 1e29.
  Host::Get().config().Set(PRESET1_SECTION, "Long", "1" + std::string(40, '0'));
  // Read whole, the 41 characters would mean 1e40, which is beyond the float range and would end
  // at the maximum of 1e30. Getting 1e29 shows that the text was cut before it was parsed.
  Attach();
  EXPECT_FLOAT_EQ(bound, 1e29f);
}

TEST_F(SettingsPage, TextValuesAreReadWhole) {
  char buffer[64] = {};
  Setting* text = Add({.key = "Name",
                       .text_binding = buffer,
                       .text_binding_size = sizeof(buffer),
                       .value_type = SettingValueType::TEXT_INPUT,
                       .default_text = "none"});
  Setting* other = Add({.key = "Other", .value_type = SettingValueType::TEXT_INPUT, .default_text = "fallback"});
  // 45 characters are more than a numeric value is read through and still fit the 64 byte buffer,
  // so a text cut at the numeric limit would be noticed.
  Host::Get().config().Set(PRESET1_SECTION, "Name", std::string(45, 'n'));
  Host::Get().config().Set(PRESET1_SECTION, "Other", "");
  Attach();
  EXPECT_EQ(text->GetText(), std::string(45, 'n'));
  // An empty stored text is treated like an absent one and gives the default text.
  EXPECT_EQ(other->GetText(), "fallback");
}

TEST_F(SettingsPage, GlobalRecordsLoadFromTheGlobalSection) {
  float global = 0.f, preset = 0.f;
  // The two records share a key and differ only in is_global. The section is part of a value's
  // address, so neither may read or overwrite the other's number.
  Add({.key = "Shared", .binding = &global, .value_type = SettingValueType::FLOAT, .is_global = true});
  Add({.key = "Shared", .binding = &preset, .value_type = SettingValueType::FLOAT});
  Host::Get().config().Set(GLOBAL_SECTION, "Shared", "11");
  Host::Get().config().Set(PRESET1_SECTION, "Shared", "22");
  Attach();
  EXPECT_EQ(global, 11.f);
  EXPECT_EQ(preset, 22.f);
}

TEST_F(SettingsPage, FirstStartWithAnEmptyConfigurationWritesNothing) {
  float bound = 0.f;
  Add({.key = "Value", .binding = &bound, .value_type = SettingValueType::FLOAT, .default_value = 70.f});
  Add({.key = "Flag", .value_type = SettingValueType::BOOLEAN, .default_value = 1.f, .is_global = true});
  Attach();
  Frame();
  Frame();
  EXPECT_EQ(bound, 70.f);
  // Using the defaults is not a change. Neither loading nor drawing may write, or a mere start
  // would fix today's defaults in the user's configuration.
  EXPECT_EQ(Host::Get().config().SetCount(), 0u);
  EXPECT_TRUE(Host::Get().LogTexts().empty()) << Host::Get().FormatLog();
}

TEST_F(SettingsPage, AChangeSavesEveryKeyedValueWithItsTextForm) {
  Add({.key = "Level", .value_type = SettingValueType::FLOAT, .default_value = 0.7f, .min = 0.f, .max = 1.f});
  // The minimum lies below the default, so that the clamp on loading leaves the -3 alone and a
  // negative integer gets saved.
  Add({.key = "Count", .value_type = SettingValueType::INTEGER, .default_value = -3.f, .min = -10.f});
  Add({.key = "Flag", .value_type = SettingValueType::BOOLEAN, .default_value = 1.f, .is_global = true});
  Add({.key = "Name", .value_type = SettingValueType::TEXT_INPUT, .default_text = "a b"});
  Add({.value_type = SettingValueType::FLOAT, .label = "No key"});
  Add({.key = "Button", .value_type = SettingValueType::BUTTON, .label = "Press"});
  Attach();
  // Items are addressed by their ID path: the pushed "##Key" plus key, a slash, then the widget's
  // label. This record has no label, so the path ends with the slash.
  Ui().MoveSlider("##KeyLevel/", 0.25f);
  Frame();
  EXPECT_EQ(Stored(PRESET1_SECTION, "Level"), "0.25");
  EXPECT_EQ(Stored(PRESET1_SECTION, "Count"), "-3");
  EXPECT_EQ(Stored(PRESET1_SECTION, "Name"), "a b");
  EXPECT_EQ(Stored(GLOBAL_SECTION, "Flag"), "1");
  EXPECT_FALSE(Stored(PRESET1_SECTION, "Flag").has_value());
  EXPECT_FALSE(Stored(PRESET1_SECTION, "Button").has_value());
  EXPECT_FALSE(Stored(PRESET1_SECTION, "").has_value());
  // One edit saves Level, Count, Flag and Name, which makes four writes. The record without a key
  // has nowhere to go, and a button has no value to store.
  EXPECT_EQ(Host::Get().config().SetCount(), 4u);
}

TEST_F(SettingsPage, ChangingAGlobalRecordInPresetTwoSavesThePresetAndTheGlobalSection) {
  settings::use_presets = true;
  Add({.key = "Ordinary", .value_type = SettingValueType::FLOAT, .default_value = 5.f});
  Add({.key = "Global", .value_type = SettingValueType::FLOAT, .default_value = 1.f, .is_global = true});
  Host::Get().config().Set(PRESET2, "Ordinary", "9");
  Attach();
  Ui().MoveSlider("Preset", 2.f);
  Frame();
  EXPECT_EQ(settings::preset_index, 2);
  // The value comes from the configuration text set before attaching; the preset selector replaced
  // the default of 5 during the walk.
  EXPECT_EQ(list_[0]->value, 9.f);  // preset 2 was loaded
  const std::size_t writes_after_preset_change = Host::Get().config().SetCount();
  EXPECT_EQ(writes_after_preset_change, 1u);  // only the test's own value: the preset change saved nothing

  // Only the global record is edited, but the save covers the active preset as well as the global
  // section. Preset 1 is not active and must stay untouched.
  Ui().MoveSlider("##KeyGlobal/", 3.f);
  Frame();
  EXPECT_EQ(Stored(PRESET2, "Ordinary"), "9");
  EXPECT_EQ(Stored(GLOBAL_SECTION, "Global"), "3");
  EXPECT_FALSE(Stored(PRESET1_SECTION, "Ordinary").has_value());
}

TEST_F(SettingsPage, AChangeInTheWalkThatChangedThePresetIsNotSaved) {
  settings::use_presets = true;
  Add({.key = "Value", .value_type = SettingValueType::FLOAT, .default_value = 5.f});
  Attach();
  // Both moves happen in the same pass. The selector is drawn before the record, so the new preset
  // is loaded first and the edit of the record then lands on top of it.
  Ui().MoveSlider("Preset", 3.f);
  Ui().MoveSlider("##KeyValue/", 8.f);
  const auto& calls = Frame();
  EXPECT_TRUE(Contains(calls, "SliderInt(Preset, 1, 0, 3, Preset #1, 128)"));
  // The edit stays in memory although nothing is saved in this pass. Writing here would mix a
  // change of preset with a change of value.
  EXPECT_EQ(list_[0]->value, 8.f);
  EXPECT_EQ(Host::Get().config().SetCount(), 0u);
}

// The preset callbacks handed to Attach capture nothing, so they count in these variables. They
// keep their values between tests, and a test that uses them sets them to zero first.
int preset_off_calls = 0;
int preset_changed_calls = 0;

TEST_F(SettingsPage, PresetOffDisablesEveryRecordAndHidesTheResetButtons) {
  preset_off_calls = preset_changed_calls = 0;
  settings::use_presets = true;
  Add({.key = "Value", .value_type = SettingValueType::FLOAT, .default_value = 5.f});
  Add({.value_type = SettingValueType::BUTTON, .label = "Go"});
  Attach([] { ++preset_off_calls; }, [] { ++preset_changed_calls; });
  // Preset 0 means off. The choice runs both callbacks, and its effect on the records is checked
  // in the next pass, which starts with the preset already off.
  Ui().MoveSlider("Preset", 0.f);
  Frame();
  EXPECT_EQ(preset_off_calls, 1);
  EXPECT_EQ(preset_changed_calls, 1);

  // A press that got through would count as a change, since on_click returns true by default, and
  // the save would write "Value". The write count of 0 at the end shows that the disabled button
  // ignored it.
  Ui().Press("##KeyGo/Go");
  const auto& calls = Frame();
  EXPECT_TRUE(Ui().FindItem("##KeyValue/")->disabled);
  EXPECT_TRUE(Ui().FindItem("##KeyGo/Go")->disabled);
  // Looked up by item and by pushed ID, because the button must be missing and not merely
  // disabled.
  EXPECT_EQ(Ui().FindItem(std::string("##ResetValue/") + RESET), nullptr);
  EXPECT_FALSE(Contains(calls, "PushID(##ResetValue)"));
  EXPECT_EQ(Host::Get().config().SetCount(), 0u);
}

TEST_F(SettingsPage, ChoosingAPresetLoadsItsSectionAndRunsTheCallbacksInOrder) {
  preset_off_calls = preset_changed_calls = 0;
  settings::use_presets = true;
  settings::preset_display_flags = settings::SEGMENTED;
  float bound = 0.f;
  // Draws this record above the selector, so its slider still shows 0 in the pass that changes the
  // preset. The binding gets the new value after that, when the choice loads preset 3.
  Add({.key = "Value", .binding = &bound, .value_type = SettingValueType::FLOAT, .draw_before_presets = true});
  Host::Get().config().Set("tarnveilhdrdemo-preset3", "Value", "33");
  Attach(nullptr, [] { ++preset_changed_calls; });
  // The segmented selector: the mouse over the last of four segments.
  Ui().Hover("Preset/##Segments");
  Ui().Press("Preset/##Segments");
  // The control covers x from 20 to 260, so four segments are 60 wide. x = 259 is 239 into the
  // control, and 239 / 60 falls in segment 3, which is also the preset number.
  Ui().SetMousePos(ImVec2(ScriptedImGui::ITEM_X + ScriptedImGui::ITEM_WIDTH - 1.f, 45.f));
  const auto& calls = Frame();
  EXPECT_LT(IndexOf(calls, "SliderFloat(, 0, 0, 100, %.0f, 0)"), IndexOf(calls, "PushID(Preset)"));
  EXPECT_EQ(settings::preset_index, 3);
  EXPECT_EQ(bound, 33.f);
  EXPECT_EQ(preset_changed_calls, 1);
  EXPECT_EQ(preset_off_calls, 0);
}

// ---------------------------------------------------------------------------------------------
// The walk.

TEST_F(SettingsPage, InvisibleRecordOpensNoSectionAndDrawsNoPresetSelector) {
  settings::use_presets = true;
  // A first record without draw_before_presets would normally bring up the selector. Being
  // invisible, it must be skipped before it can do that or open its section.
  Add({.key = "Hidden", .section = "Hidden", .is_visible = [] { return false; }});
  Add({.key = "First", .draw_before_presets = true});
  Attach();
  const auto& drawn = Frame();
  EXPECT_FALSE(Contains(drawn, "TreeNodeEx(Hidden, 4128)"));
  EXPECT_EQ(Ui().FindItem("Hidden/##KeyHidden/"), nullptr);
  // The selector comes after the last record, not before the invisible first one.
  EXPECT_LT(IndexOf(drawn, "PushID(##KeyFirst)"), IndexOf(drawn, "SliderInt(Preset, 1, 0, 3, Preset #1, 128)"));
}

TEST_F(SettingsPage, ConsecutiveRecordsOfOneGroupShareALine) {
  Add({.value_type = SettingValueType::BUTTON, .label = "A", .group = "line"});
  Add({.value_type = SettingValueType::BUTTON, .label = "B", .group = "line"});
  Add({.value_type = SettingValueType::BUTTON, .label = "C", .group = "line"});
  Add({.value_type = SettingValueType::BUTTON, .label = "D", .group = "other"});
  Add({.value_type = SettingValueType::BUTTON, .label = "E"});
  Add({.value_type = SettingValueType::BUTTON, .label = "F"});
  Attach();
  std::vector<std::string> layout;
  for (const auto& call : Frame()) {
    if (StartsWithAny(call, {"Button(", "SameLine("})) layout.push_back(call);
  }
  // A record goes on the previous line only if both have the same group and the group is not
  // empty. B and C follow A, D starts a line because its group differs, and E and F stay apart
  // because two empty groups don't match.
  const std::vector<std::string> expected = {"Button(A)", "SameLine(0, -1)", "Button(B)", "SameLine(0, -1)",
                                             "Button(C)", "Button(D)",       "Button(E)", "Button(F)"};
  EXPECT_EQ(layout, expected);
}

TEST_F(SettingsPage, SectionsOpenTreeNodesAndCloseThemWithIndentAndTreePop) {
  struct Case {
    const char* name;
    bool open_all;
    std::vector<std::string> open_sections;
    bool user_closes_b;
    std::vector<std::string> expected;
  };
  // Consecutive records of one section share a node, so a1 and a2 follow a single TreeNodeEx. The
  // flags are 4128 where a section starts open and 4096 where it doesn't. Unindent, Indent and
  // TreePop appear only for a node that is really open; a closed one leaves nothing to balance.
  const Case cases[] = {
      {"all open",
       true,
       {},
       false,
       {"Text(top)", "TreeNodeEx(A, 4128)", "Unindent(0)", "Text(a1)", "Text(a2)", "Indent(0)", "TreePop()",
        "TreeNodeEx(B, 4128)", "Unindent(0)", "Text(b1)", "Indent(0)", "TreePop()"}},
      {"only B listed",
       false,
       {"B"},
       false,
       {"Text(top)", "TreeNodeEx(A, 4096)", "TreeNodeEx(B, 4128)", "Unindent(0)", "Text(b1)", "Indent(0)",
        "TreePop()"}},
      {"B closed by the user",
       true,
       {},
       true,
       {"Text(top)", "TreeNodeEx(A, 4128)", "Unindent(0)", "Text(a1)", "Text(a2)", "Indent(0)", "TreePop()",
        "TreeNodeEx(B, 4128)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first round nothing is attached yet and this has no effect. Later it releases the
    // previous list before its records are destroyed.
    settings::Use(os::PROCESS_DETACH, &list_, nullptr, nullptr);
    list_.clear();
    owned_.clear();
    Ui().Reset();
    settings::open_all_sections = c.open_all;
    settings::open_sections = c.open_sections;
    Add({.value_type = SettingValueType::TEXT_NOWRAP, .label = "top"});
    Add({.value_type = SettingValueType::TEXT_NOWRAP, .label = "a1", .section = "A"});
    Add({.value_type = SettingValueType::TEXT_NOWRAP, .label = "a2", .section = "A"});
    Add({.value_type = SettingValueType::TEXT_NOWRAP, .label = "b1", .section = "B"});
    // Has to follow the reset of the scripted UI above, which would otherwise drop it. It stands
    // for the user's own choice, which wins over the open flag the framework passes.
    if (c.user_closes_b) Ui().SetTreeNodeOpen("B", false);
    Attach();
    std::vector<std::string> layout;
    for (const auto& call : Frame()) {
      if (StartsWithAny(call, {"Text(", "TreeNodeEx(", "TreePop(", "Indent(", "Unindent("})) layout.push_back(call);
    }
    EXPECT_EQ(layout, c.expected);
  }
}

TEST_F(SettingsPage, TintsReplaceTheHueOfFrameColoursAndTheColourOfText) {
  constexpr std::uint32_t GREEN = 0x1F7A3A;
  // Two tinted records of different kinds and a plain one share a section, so the checks can tell
  // a tint that colours its own record from one that leaks into the next.
  Add({.value_type = SettingValueType::BUTTON, .label = "Tinted", .section = "Tinted section", .tint = GREEN});
  Add({.value_type = SettingValueType::TEXT, .label = "Green text", .section = "Tinted section", .tint = GREEN});
  Add({.value_type = SettingValueType::BUTTON, .label = "Plain", .section = "Tinted section"});
  Attach();
  Frame();
  const ImVec4 tint = settings::RgbOfTint(GREEN);
  const ScriptedImGui::Item* header = Ui().FindItem("Tinted section");
  const ScriptedImGui::Item* button = Ui().FindItem("Tinted section/##KeyTinted/Tinted");
  const ScriptedImGui::Item* text = Ui().FindItem("Tinted section/##KeyGreen text/Green text");
  const ScriptedImGui::Item* plain = Ui().FindItem("Tinted section/##KeyPlain/Plain");
  // Stops the test if an item was not drawn, since all four pointers are dereferenced below.
  ASSERT_TRUE(header && button && text && plain);
  for (int index : settings::FRAME_COLOURS) {
    SCOPED_TRACE(index);
    const ImVec4 style = ScriptedImGui::Get().Colour(index);
    const ImVec4 pushed = button->colours[static_cast<std::size_t>(index)];
    // A tint replaces the hue only. Saturation, brightness and alpha stay those of the style, so
    // the different states of a frame remain distinguishable under any tint.
    EXPECT_NEAR(HueOf(pushed), HueOf(tint), 1e-4);
    const auto own = settings::RgbToHsv(style.x, style.y, style.z);
    const auto got = settings::RgbToHsv(pushed.x, pushed.y, pushed.z);
    EXPECT_NEAR(got.s, own.s, 1e-5);
    EXPECT_NEAR(got.v, own.v, 1e-5);
    EXPECT_EQ(pushed.w, style.w);
    // Pushed before the section opened, so the header is tinted too.
    EXPECT_NEAR(HueOf(header->colours[static_cast<std::size_t>(index)]), HueOf(tint), 1e-4);
    // The record after the tinted ones sees the style's own colour again, so the pushed colours
    // were popped.
    EXPECT_EQ(plain->colours[static_cast<std::size_t>(index)].x, style.x);
  }
  for (int index : settings::TEXT_COLOURS) {
    const ImVec4 pushed = text->colours[static_cast<std::size_t>(index)];
    // Text takes the tint's full colour, unlike frames, and keeps just the alpha of the style.
    EXPECT_EQ(pushed.x, tint.x);
    EXPECT_EQ(pushed.y, tint.y);
    EXPECT_EQ(pushed.z, tint.z);
    EXPECT_EQ(pushed.w, ScriptedImGui::Get().Colour(index).w);
  }
  // Text records do not recolour frames.
  EXPECT_EQ(text->colours[21].x, ScriptedImGui::Get().Colour(21).x);
}

TEST_F(SettingsPage, WidgetsAreDrawnWithTheRecordsArguments) {
  Add({.key = "F",
       .value_type = SettingValueType::FLOAT,
       .label = "Float",
       .min = 1.f,
       .max = 9.f,
       .format = "%.1f",
       .is_logarithmic = true});
  // With labels the slider runs over the label indices, here 0 to 1, and the label of the current
  // value is passed as the format, so the user reads "one" instead of 1.
  Add({.key = "I",
       .value_type = SettingValueType::INTEGER,
       .default_value = 1.f,
       .label = "Int",
       .labels = {"zero", "one"}});
  Add({.key = "J",
       .value_type = SettingValueType::INTEGER,
       .default_value = 7.f,
       .label = "Outside",
       .labels = {"zero", "one"}});
  // The limits are floats and are truncated for an integer slider, which turns the maximum of 8.9
  // into 8.
  Add({.key = "K",
       .value_type = SettingValueType::INTEGER,
       .default_value = 4.f,
       .label = "Plain",
       .min = 2.f,
       .max = 8.9f,
       .format = "%d items"});
  Add({.key = "B", .value_type = SettingValueType::BOOLEAN, .default_value = 1.f, .label = "Bool"});
  Add({.value_type = SettingValueType::LABEL, .label = "Label", .labels = {"first", "second"}});
  Add({.value_type = SettingValueType::LABEL, .label = "Empty label"});
  Add({.value_type = SettingValueType::BULLET, .label = "Bullet"});
  Add({.value_type = SettingValueType::TEXT, .label = "100% wrapped"});
  Add({.key = "T",
       .value_type = SettingValueType::TEXT_INPUT,
       .label = "Input",
       .hint = "type",
       .input_text_flags = 16});
  // A value outside the named kinds, to see that the walk passes over it without drawing anything.
  Add({.key = "Odd", .value_type = static_cast<SettingValueType>(12), .label = "Odd"});
  Add({.key = "Tip", .value_type = SettingValueType::BUTTON, .label = "Tip", .tooltip = "50% off"});
  Attach();
  list_[2]->value_as_int = 7;  // loading clamped it; a value from code may still lie outside
  const auto& calls = Frame();
  EXPECT_TRUE(Contains(calls, "SliderFloat(Float, 1, 1, 9, %.1f, 32)"));
  EXPECT_TRUE(Contains(calls, "SliderInt(Int, 1, 0, 1, one, 128)"));
  // No label exists for index 7, so the text is empty and the labels are not read out of range.
  EXPECT_TRUE(Contains(calls, "SliderInt(Outside, 7, 0, 1, , 128)"));
  EXPECT_TRUE(Contains(calls, "SliderInt(Plain, 4, 2, 8, %d items, 128)"));
  EXPECT_TRUE(Contains(calls, "SliderInt(Bool, 1, 0, 1, On, 128)"));
  EXPECT_TRUE(Contains(calls, "LabelText(Label, first)"));
  EXPECT_TRUE(Contains(calls, "LabelText(Empty label, )"));
  EXPECT_TRUE(Contains(calls, "BulletText(Bullet)"));
  // The percent sign arrives as plain text; taken as a format it would swallow the characters that
  // follow it.
  EXPECT_TRUE(Contains(calls, "TextWrapped(100% wrapped)"));
  // The flags are the record's own 16 plus 4194304. A record with a text_binding doesn't get that
  // addition, as its test below shows, because its buffer has a fixed size.
  EXPECT_TRUE(Contains(calls, "InputTextWithHint(Input, type, , 16, 4194320)"));
  EXPECT_TRUE(Contains(calls, "SetItemTooltip(50% off)"));
  // An unknown kind draws no widget and no reset button.
  const std::size_t odd = IndexOf(calls, "PushID(##KeyOdd)");
  // Fails as well when the call is absent, because the index is then the size of the list.
  ASSERT_LT(odd + 1, calls.size());
  EXPECT_EQ(calls[odd + 1], "PopID()");
  EXPECT_FALSE(Contains(calls, "PushID(##ResetOdd)"));
}

TEST_F(SettingsPage, DisabledRecordIsGreyedAndIgnoresTheUser) {
  bool enabled = false;
  float bound = 0.f;
  // The condition reads a local by reference and is asked again in each walk, so flipping the
  // variable later is enough to enable the record without attaching again.
  Add({.key = "Value",
       .binding = &bound,
       .value_type = SettingValueType::FLOAT,
       .default_value = 5.f,
       .label = "Value",
       .is_enabled = [&] { return enabled; }});
  Attach();
  Ui().MoveSlider("##KeyValue/Value", 9.f);
  auto calls = Frame();
  EXPECT_LT(IndexOf(calls, "BeginDisabled(true)"), IndexOf(calls, "PushID(##KeyValue)"));
  EXPECT_TRUE(Ui().FindItem("##KeyValue/Value")->disabled);
  // The scripted move to 9 was dropped and the loaded default remains in the binding.
  EXPECT_EQ(bound, 5.f);

  enabled = true;
  Ui().MoveSlider("##KeyValue/Value", 9.f);
  Frame();
  EXPECT_FALSE(Ui().FindItem("##KeyValue/Value")->disabled);
  EXPECT_EQ(bound, 9.f);
}

// A value typed into a widget (Ctrl+click on a slider) is held to the record's range before the
// change callbacks see it, the binding (the constant block's source) receives it and it is saved.
TEST_F(SettingsPage, TypedValuesAreClampedBeforeTheyAreBoundAndSaved) {
  struct Case {
    const char* name;
    SettingValueType type;
    float min, max, default_value;
    std::vector<std::string> labels;
    float typed;
    float expected;
    const char* saved;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The default lies inside the range and differs from both ends wherever that matters, so a NaN
  // that gives 70 can't be mistaken for a clamp to 0 or 100. Labels and booleans set their own
  // limits again: 7 over three labels ends at 2, and a boolean 5 at 1.
  const Case cases[] = {
      {"float 500 over 0..100", SettingValueType::FLOAT, 0, 100, 70, {}, 500, 100, "100"},
      {"float -250 over 0..100", SettingValueType::FLOAT, 0, 100, 70, {}, -250, 0, "0"},
      {"float 1e30 over 4..32", SettingValueType::FLOAT, 4, 32, 8, {}, 1e30f, 32, "32"},
      {"float -inf over 50..100", SettingValueType::FLOAT, 50, 100, 70, {}, -INFINITY, 50, "50"},
      {"float nan gives the default", SettingValueType::FLOAT, 0, 100, 70, {}, nan, 70, "70"},
      {"float -0 is 0", SettingValueType::FLOAT, -5, 5, 1, {}, -0.f, 0, "0"},
      {"float inside stays", SettingValueType::FLOAT, 0, 100, 70, {}, 55.5f, 55.5f, "55.5"},
      {"integer 500 over 0..10", SettingValueType::INTEGER, 0, 10, 3, {}, 500, 10, "10"},
      {"integer -250 over 0..10", SettingValueType::INTEGER, 0, 10, 3, {}, -250, 0, "0"},
      {"integer 7 over three labels", SettingValueType::INTEGER, 0, 100, 0, {"a", "b", "c"}, 7, 2, "2"},
      {"boolean 5", SettingValueType::BOOLEAN, 0, 100, 0, {}, 5, 1, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::Get().Reset();
    ScriptedImGui::Get().Reset();
    list_.clear();
    owned_.clear();
    float bound = -1.f;
    float reported = -1.f;
    float seen_by_on_change = -1.f;
    // Declared before the record is built, because on_change captures it by reference. Add has
    // assigned it by the time a frame calls the callback.
    Setting* setting = nullptr;
    setting = Add({.key = "Value",
                   .binding = &bound,
                   .value_type = c.type,
                   .default_value = c.default_value,
                   .label = "Value",
                   .labels = c.labels,
                   .min = c.min,
                   .max = c.max,
                   .on_change = [&] { seen_by_on_change = setting->GetValue(); },
                   .on_change_value = [&](float, float now) { reported = now; }});
    Attach();
    Ui().MoveSlider("##KeyValue/Value", c.typed);
    Frame();
    // Bits again, because the "-0" case must give a positive zero in all four places.
    EXPECT_EQ(BitsOf(setting->GetValue()), BitsOf(c.expected));
    EXPECT_EQ(BitsOf(bound), BitsOf(c.expected));
    EXPECT_EQ(BitsOf(reported), BitsOf(c.expected));
    EXPECT_EQ(BitsOf(seen_by_on_change), BitsOf(c.expected));
    EXPECT_EQ(Stored(PRESET1_SECTION, "Value"), c.saved);
    settings::Use(os::PROCESS_DETACH, &list_, nullptr, nullptr);
  }
}

// Filled by the callbacks of the reset test. previous and current hold the arguments of the latest
// call, and -1 in both means that there was none.
struct Counters {
  int on_change = 0;
  int on_change_value = 0;
  float previous = -1.f;
  float current = -1.f;
};

TEST_F(SettingsPage, ResetButtonIsGreyAtTheDefaultAndRestoresItWhenPressed) {
  Counters counters;
  float bound = 0.f;
  Add({.key = "Value",
       .binding = &bound,
       .value_type = SettingValueType::FLOAT,
       .default_value = 5.f,
       .label = "Value",
       .on_change = [&] { ++counters.on_change; },
       .on_change_value =
           [&](float previous, float current) {
             ++counters.on_change_value;
             counters.previous = previous;
             counters.current = current;
           }});
  Attach();
  const std::string reset = std::string("##ResetValue/") + RESET;

  // At the default: disabled, grey, pressing does nothing.
  Ui().Press(reset);
  auto calls = Frame();
  const ScriptedImGui::Item* button = Ui().FindItem(reset);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->disabled);
  EXPECT_FLOAT_EQ(button->colours[21].x, 0.6f);
  EXPECT_FLOAT_EQ(button->colours[22].x, 0.7f);
  EXPECT_FLOAT_EQ(button->colours[23].x, 0.8f);
  EXPECT_EQ(button->colours[21].x, button->colours[21].z);  // no saturation
  // The button is drawn smaller than the text around it: 13 x 0.75 = 9.75, the size the PushFont
  // call below shows.
  EXPECT_FLOAT_EQ(button->font_size, ScriptedImGui::FONT_SIZE * 0.75f);
  EXPECT_TRUE(Contains(calls, "PushFont(null, 9.75)"));
  EXPECT_TRUE(Contains(calls, "PushStyleVar(12, 19.5)"));
  EXPECT_TRUE(Contains(calls, "SetCursorPosY(101.625)"));  // down by (13 - 9.75) / 2
  EXPECT_EQ(Host::Get().config().SetCount(), 0u);

  // Away from the default: a slider move calls both callbacks and saves.
  Ui().MoveSlider("##KeyValue/Value", 9.f);
  Frame();
  EXPECT_EQ(counters.on_change, 1);
  EXPECT_EQ(counters.on_change_value, 1);
  EXPECT_EQ(Stored(PRESET1_SECTION, "Value"), "9");

  // The reset: enabled and coloured as usual; restores, writes, reports and saves.
  Ui().Press(reset);
  Frame();
  // Looked up again, because the state and colours belong to the frame in which the item was
  // drawn.
  button = Ui().FindItem(reset);
  EXPECT_FALSE(button->disabled);
  EXPECT_FLOAT_EQ(button->colours[21].x, ScriptedImGui::Get().Colour(21).x);
  EXPECT_EQ(bound, 5.f);
  EXPECT_EQ(counters.on_change, 1);  // a reset is not the user's edit of the widget
  // The reset reports the change of value with the old and new number, 9 and 5, while on_change
  // stays at the one call from the slider.
  EXPECT_EQ(counters.on_change_value, 2);
  EXPECT_EQ(counters.previous, 9.f);
  EXPECT_EQ(counters.current, 5.f);
  // The default is stored as an explicit value; a reset does not remove the key.
  EXPECT_EQ(Stored(PRESET1_SECTION, "Value"), "5");
}

TEST_F(SettingsPage, ResetButtonOnlyForResettableValueKinds) {
  struct Case {
    const char* key;
    SettingValueType type;
    bool can_reset;
    bool drawn;
  };
  // Two conditions have to hold: the record allows a reset, and its kind holds a value. NoReset
  // fails the first, while Button, Custom and Label fail the second although can_reset is true.
  constexpr Case CASES[] = {
      {"Float", SettingValueType::FLOAT, true, true},     {"Int", SettingValueType::INTEGER, true, true},
      {"Bool", SettingValueType::BOOLEAN, true, true},    {"Text", SettingValueType::TEXT_INPUT, true, true},
      {"NoReset", SettingValueType::FLOAT, false, false}, {"Button", SettingValueType::BUTTON, true, false},
      {"Custom", SettingValueType::CUSTOM, true, false},  {"Label", SettingValueType::LABEL, true, false},
  };
  for (const Case& c : CASES) Add({.key = c.key, .value_type = c.type, .can_reset = c.can_reset});
  Attach();
  const auto& calls = Frame();
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Contains(calls, std::string("PushID(##Reset") + c.key + ")"), c.drawn);
  }
}

TEST_F(SettingsPage, NotANumberIsNeverAtTheDefault) {
  Add({.key = "Value", .value_type = SettingValueType::FLOAT, .default_value = 5.f});
  Attach();
  // Loads and widgets turn a NaN into the default; code can still set one.
  ASSERT_TRUE(settings::UpdateSetting("Value", std::numeric_limits<float>::quiet_NaN()));
  Ui().Press(std::string("##ResetValue/") + RESET);
  Frame();
  EXPECT_FALSE(Ui().FindItem(std::string("##ResetValue/") + RESET)->disabled);
  EXPECT_EQ(list_[0]->value, 5.f);
  EXPECT_EQ(Stored(PRESET1_SECTION, "Value"), "5");
}

TEST_F(SettingsPage, ButtonCountsAsAChangeOnlyWhenItsClickSaysSo) {
  struct Case {
    const char* name;
    bool click_result;
    int on_change;
    std::size_t writes;
  };
  constexpr Case CASES[] = {{"click returns true", true, 1, 1}, {"click returns false", false, 0, 0}};
  // Every round begins with a detach, because the records about to be destroyed are still attached
  // from the round before.
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    settings::Use(os::PROCESS_DETACH, &list_, nullptr, nullptr);
    Host::Get().Reset();
    list_.clear();
    owned_.clear();
    int clicks = 0, changes = 0;
    // The button has no key and nothing of its own to save. This record gives the save something
    // to write, so that a change is visible as exactly one write.
    Add({.key = "Value", .value_type = SettingValueType::FLOAT});
    Add({.value_type = SettingValueType::BUTTON,
         .label = "Go",
         .on_change = [&] { ++changes; },
         .on_click =
             [&] {
               ++clicks;
               return c.click_result;
             }});
    Attach();
    Ui().Press("##KeyGo/Go");
    Frame();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(changes, c.on_change);
    EXPECT_EQ(Host::Get().config().SetCount(), c.writes);
  }
}

TEST_F(SettingsPage, CustomRecordDrawsItselfAndReportsItsChange) {
  int draws = 0, changes = 0;
  Add({.key = "Value", .value_type = SettingValueType::FLOAT});
  Add({.value_type = SettingValueType::CUSTOM,
       .label = "Custom",
       .on_change = [&] { ++changes; },
       .on_draw =
           [&] {
             ++draws;
             return draws == 2;
           }});
  Attach();
  Frame();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(Host::Get().config().SetCount(), 0u);
  Frame();
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(changes, 1);
  // The change of a custom record saves the other keyed values of the page, here the untouched 0.
  EXPECT_EQ(Stored(PRESET1_SECTION, "Value"), "0");
}

TEST_F(SettingsPage, TextInputGrowsItsStringAndReportsTheTexts) {
  std::string previous, current;
  Add({.key = "Name",
       .value_type = SettingValueType::TEXT_INPUT,
       .default_text = "abc",
       .label = "Name",
       .on_change_text = [&](const std::string& p, const std::string& c) {
         previous = p;
         current = c;
       }});
  Attach();
  // Far longer than the three characters the string holds, so the edit succeeds only if the string
  // grows while the widget is using it.
  const std::string typed(300, 'z');
  Ui().EnterText("##KeyName/Name", typed);
  Frame();
  EXPECT_EQ(list_[0]->value_as_string, typed);
  // The callback gets the text from before the edit, which has to be kept aside because the widget
  // writes into the record's own string.
  EXPECT_EQ(previous, "abc");
  EXPECT_EQ(current, typed);
  EXPECT_EQ(Stored(PRESET1_SECTION, "Name"), typed);

  Ui().Press(std::string("##ResetName/") + RESET);
  Frame();
  EXPECT_EQ(list_[0]->GetText(), "abc");
  EXPECT_EQ(Stored(PRESET1_SECTION, "Name"), "abc");

  // A shorter text shrinks the string too.
  Ui().EnterText("##KeyName/Name", "x");
  Frame();
  EXPECT_EQ(list_[0]->value_as_string, "x");
  EXPECT_EQ(Stored(PRESET1_SECTION, "Name"), "x");
}

TEST_F(SettingsPage, TextInputWithABindingEditsTheBuffer) {
  // The 6 bytes hold five characters and the terminator. "old" does not survive attaching: nothing
  // is stored, so loading writes the empty default text into the buffer.
  char buffer[6] = "old";
  Add({.key = "Name",
       .text_binding = buffer,
       .text_binding_size = sizeof(buffer),
       .value_type = SettingValueType::TEXT_INPUT,
       .label = "Name"});
  Attach();
  Ui().EnterText("##KeyName/Name", "longer than six");
  const auto& calls = Frame();
  EXPECT_TRUE(Contains(calls, "InputTextWithHint(Name, , , 6, 0)"));  // loading found nothing: default text
  EXPECT_STREQ(buffer, "longe");
  // The record's string follows the buffer, so it holds the shortened text, and that is also what
  // gets saved.
  EXPECT_EQ(list_[0]->value_as_string, "longe");
  EXPECT_EQ(Stored(PRESET1_SECTION, "Name"), "longe");
}

// ---------------------------------------------------------------------------------------------
// Segmented control.

TEST(SegmentedControl, WrapKeepsWordsOnLinesThatFit) {
  struct Case {
    const char* label;
    float width;
    std::vector<std::string> lines;
  };
  // A space is a possible break, a tab is not, and CR and LF force one; a run of them counts once.
  // "one two" is exactly 7 wide and stays together, while adding " three" would make 13. A word
  // wider than the line is kept whole on a line of its own. Blank input gives one empty line, so
  // callers get at least one.
  const Case cases[] = {
      {"one two three", 7.f, {"one two", "three"}},
      {"  lead", 10.f, {"lead"}},
      {"averyveryverylongword x", 4.f, {"averyveryverylongword", "x"}},
      {"a\nb", 10.f, {"a", "b"}},
      {"a \r\n\n b", 10.f, {"a", "b"}},
      {"", 10.f, {""}},
      {"   ", 10.f, {""}},
      {"tab\tsep word", 7.f, {"tab\tsep", "word"}},
  };
  // Makes each character one unit wide, so the widths in the table are plain character counts.
  auto measure = [](std::string_view text) { return static_cast<float>(text.size()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(settings::WrapLabel(c.label, c.width, measure), c.lines);
  }
}

TEST_F(SettingsPage, SegmentedControlFollowsClicksAndKeys) {
  int changes = 0;
  Add({.key = "Mode",
       .value_type = SettingValueType::INTEGER,
       .label = "Mode",
       .labels = {"Low", "Mid", "High"},
       .display_flags = settings::SEGMENTED,
       .on_change = [&] { ++changes; }});
  Attach();
  // The path names the invisible button that covers the whole control. There is one item for all
  // segments, and the mouse position decides which one is meant.
  const std::string control = "##KeyMode/Mode/##Segments";
  const float segment = ScriptedImGui::ITEM_WIDTH / 3.f;

  struct Step {
    const char* name;
    float mouse_segment;  // < 0: no click
    int key;              // 0: none
    bool focused;
    int expected;
  };
  // The steps build on each other, each starting from the value the previous one left, so their
  // order matters. Moving past either end stays there and does not wrap around.
  constexpr Step STEPS[] = {
      {"click on the third segment", 2.5f, 0, false, 2},
      {"click on the chosen segment changes nothing", 2.2f, 0, false, 2},
      {"right arrow at the last segment stays", -1.f, ImGuiKey_RightArrow, true, 2},
      {"left arrow", -1.f, ImGuiKey_LeftArrow, true, 1},
      {"d-pad left", -1.f, ImGuiKey_GamepadDpadLeft, true, 0},
      {"left at the first segment stays", -1.f, ImGuiKey_LeftArrow, true, 0},
      {"keys without focus do nothing", -1.f, ImGuiKey_RightArrow, false, 0},
      {"d-pad right", -1.f, ImGuiKey_GamepadDpadRight, true, 1},
  };
  int expected_changes = 0;
  int previous = 0;
  for (const Step& step : STEPS) {
    SCOPED_TRACE(step.name);
    // Drops the hover, press, focus and keys of the previous step. The page stays attached, so the
    // chosen value carries over.
    Ui().Reset();
    if (step.mouse_segment >= 0.f) {
      Ui().Hover(control);
      Ui().Press(control);
      // With segments 80 wide, 2.5 gives x = 20 + 200 = 220, the middle of the third one.
      Ui().SetMousePos(ImVec2(ScriptedImGui::ITEM_X + segment * step.mouse_segment, 45.f));
    }
    if (step.focused) Ui().Focus(control);
    if (step.key != 0) Ui().HoldKey(step.key);
    Frame();
    EXPECT_EQ(list_[0]->value_as_int, step.expected);
    // on_change is expected only when the value really moves. Clicking the chosen segment or
    // pressing an arrow at the end must not count, which leaves four changes over the eight steps.
    if (step.expected != previous) ++expected_changes;
    previous = step.expected;
    EXPECT_EQ(changes, expected_changes);
  }
  EXPECT_EQ(Stored(PRESET1_SECTION, "Mode"), "1");
}

TEST_F(SettingsPage, SegmentedControlDrawsSegmentsLabelsAndFocus) {
  Add({.key = "Mode",
       .value_type = SettingValueType::BOOLEAN,
       .default_value = 1.f,
       .label = "Mode##hidden",
       .display_flags = settings::SEGMENTED});
  Attach();
  Ui().Focus("##KeyMode/Mode##hidden/##Segments");
  const auto& calls = Frame();
  std::vector<std::string> drawn;
  for (const auto& call : calls) {
    if (StartsWithAny(call,
                      {"InvisibleButton(", "AddRectFilled(", "AddText(", "AddLine(", "AddRect(", "TextUnformatted("}))
      drawn.push_back(call);
  }
  // Two segments of 120 over the default boolean labels; the chosen one (On) in colour 19.
  const auto u32 = [](int index) {
    // Room for eight hex digits and the terminator. The colours are asked from the same table the
    // framework draws with, so the expectation follows the scripted style.
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", ScriptedImGui::Get().Table()->GetColorU32(index, 1.f));
    return std::string(text);
  };
  // Labels are centred in their segment with glyphs 7 wide: "Off" is 21, so it starts at 20 + (120
  // - 21) / 2 = 69.5, and "On" at 140 + (120 - 14) / 2 = 193. The height of 19 is one line of 13
  // plus 3 above and below. The focus frame lies one pixel inside the outer one and comes last, so
  // the segments don't cover it.
  const std::vector<std::string> expected = {
      "InvisibleButton(##Segments, 240 19, 8)",
      "AddRectFilled(20 40, 140 59, " + u32(7) + ", 0, " + std::to_string(ImDrawFlags_RoundCornersLeft) + ")",
      "AddText(69.5 43, " + u32(0) + ", Off)",
      "AddRectFilled(140 40, 260 59, " + u32(19) + ", 0, " + std::to_string(ImDrawFlags_RoundCornersRight) + ")",
      "AddText(193 43, " + u32(0) + ", On)",
      "AddLine(140 40, 140 59, " + u32(5) + ", 1)",
      "AddRect(20 40, 260 59, " + u32(5) + ", 0, " + std::to_string(ImDrawFlags_RoundCornersAll) + ", 1)",
      "AddRect(21 41, 259 58, " + u32(ImGuiCol_NavCursor) + ", 0, " + std::to_string(ImDrawFlags_RoundCornersAll) +
          ", 1)",
      "TextUnformatted(Mode)",
  };
  EXPECT_EQ(drawn, expected);
}

TEST_F(SettingsPage, WrappedSegmentsGrowToTheirLongestLabel) {
  Add({.key = "Mode",
       .value_type = SettingValueType::INTEGER,
       .label = "##nolabel",
       .labels = {"short", "a label that wraps onto many lines"},
       .display_flags = settings::SEGMENTED | settings::WRAP_LABELS});
  Attach();
  const auto& calls = Frame();
  // Segment width 120, less 2 x 4 padding: 16 glyphs of 7 per line at most.
  EXPECT_TRUE(Contains(calls, "InvisibleButton(##Segments, 240 45, 8)"));  // 3 lines x 13 + 2 x 3
  std::vector<std::string> texts;
  for (const auto& call : calls) {
    // Keeps what follows the last comma, which is the label with the closing bracket of the call
    // still attached.
    if (call.rfind("AddText(", 0) == 0) texts.push_back(call.substr(call.rfind(", ") + 2));
  }
  // "a label that" has 12 glyphs, and " wraps" would make 18, more than the 16 that fit. "wraps
  // onto many" has 15, so "lines" goes to a third line. The longest label sets the height of the
  // whole control, the one-line segment included.
  EXPECT_EQ(texts, (std::vector<std::string>{"short)", "a label that)", "wraps onto many)", "lines)"}));
  // A label that is nothing but an ID has no visible part, so no text call may follow the control.
  for (const auto& call : calls) EXPECT_NE(call.rfind("TextUnformatted(", 0), 0u) << call;
}

TEST_F(SettingsPage, SegmentedControlWithoutLabelsDrawsNothing) {
  Add({.key = "Mode", .value_type = SettingValueType::INTEGER, .label = "Mode", .display_flags = settings::SEGMENTED});
  Attach();
  const auto& calls = Frame();
  // An integer without labels falls back to the slider; the control itself refuses empty lists.
  EXPECT_TRUE(Contains(calls, "SliderInt(Mode, 0, 0, 100, %.0f, 128)"));
  int value = 0;
  // Without labels there is no segment to choose, and without a value there is nothing to write
  // to; both calls return false, which means no change.
  EXPECT_FALSE(settings::DrawSegmented("x", &value, {}, false));
  EXPECT_FALSE(settings::DrawSegmented("x", nullptr, {"a"}, false));
}

// ---------------------------------------------------------------------------------------------
// Code changes and attach.

TEST_F(SettingsPage, UpdateSettingWritesTheBindingButCallsAndSavesNothing) {
  int callbacks = 0;
  float bound = 0.f;
  Add({.key = "Value",
       .binding = &bound,
       .value_type = SettingValueType::INTEGER,
       .on_change = [&] { ++callbacks; },
       .on_change_value = [&](float, float) { ++callbacks; }});
  Add({.key = "Button", .value_type = SettingValueType::BUTTON});
  Attach();
  struct Case {
    const char* key;
    float value;
    bool result;
    float bound;
  };
  // The float is truncated towards zero, so 2.9 gives 2 and -1.5 gives -1. The latter lies below
  // the record's minimum of 0 and still stands, because values set by code are not clamped. Keys
  // are compared with case, and a refused call leaves the binding as it was.
  constexpr Case CASES[] = {
      {"Value", 2.9f, true, 2.f}, {"Unknown", 5.f, false, 2.f}, {"Button", 5.f, false, 2.f},
      {"value", 5.f, false, 2.f}, {"Value", -1.5f, true, -1.f},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(settings::UpdateSetting(c.key, c.value), c.result);
    EXPECT_EQ(bound, c.bound);
  }
  EXPECT_EQ(callbacks, 0);
  // Changes made by code last for the session; they reach the configuration when a later change by
  // the user saves the page.
  EXPECT_EQ(Host::Get().config().SetCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The host's window around the page.

TEST_F(SettingsPage, PageRunsInsideTheHostsWindowOnlyWhileItIsNotCollapsed) {
  Add({.key = "Value", .value_type = SettingValueType::FLOAT, .label = "Value"});
  Attach();
  const std::vector<std::string> open = Frame();
  ASSERT_GE(open.size(), 3u);
  EXPECT_EQ(open.front(), "Begin(brelmo, null, 4096)");  // 4096: no focus on appearing
  EXPECT_EQ(open.back(), "End()");
  EXPECT_TRUE(Contains(open, "PushID(##KeyValue)"));

  Ui().SetWindowsCollapsed(true);
  // Dear ImGui needs End after Begin even when Begin reports a collapsed window, so the pair
  // remains and the page between them is skipped.
  EXPECT_EQ(Frame(), (std::vector<std::string>{"Begin(brelmo, null, 4096)", "End()"}));
}

// Draws through the function table that the fixture installs, as the framework does, so the call
// shows up in the recorded list.
void DrawUntitledSection(reshade::api::effect_runtime*) {
  imgui_function_table->TextUnformatted("Section body", nullptr);
}

TEST_F(SettingsPage, UntitledOverlayIsASectionOfTheHostsAddOnList) {
  // An overlay without a title gets no window of its own. No page is attached in this test, so the
  // recorded calls belong to the host and this one section.
  Host::Get().RegisterOverlay(nullptr, &DrawUntitledSection);
  const std::vector<std::string> expected = {
      "Begin(Add-ons, null, 4096)",    "Separator()", "BeginChild(##settings0, 0 0, 0, 0)",
      "TextUnformatted(Section body)", "EndChild()",  "End()",
  };
  EXPECT_EQ(Frame(), expected);
  Ui().SetWindowsCollapsed(true);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"Begin(Add-ons, null, 4096)", "End()"}));
  // Takes the same title and function as the registration. With the last section gone the host
  // doesn't even open the list, so the next frame records nothing.
  Host::Get().UnregisterOverlay(nullptr, &DrawUntitledSection);
  EXPECT_TRUE(Frame().empty());
}

TEST_F(SettingsPage, AttachOnceDetachOnceOtherReasonsIgnored) {
  Add({.key = "Value", .value_type = SettingValueType::FLOAT});
  Host& host = Host::Get();
  // A thread starting is not the module being loaded; attaching here would register the page too
  // early.
  settings::Use(os::THREAD_ATTACH, &list_, nullptr, nullptr);
  EXPECT_TRUE(host.Overlays().empty());
  Attach();
  // The second attach must not add a second overlay, or the page would be drawn twice in a frame.
  Attach();
  ASSERT_EQ(host.Overlays().size(), 1u);
  EXPECT_EQ(host.Overlays()[0].title, "brelmo");  // the framework's own default; each mod sets its title
  settings::Use(os::THREAD_DETACH, &list_, nullptr, nullptr);
  EXPECT_EQ(host.Overlays().size(), 1u);
  settings::Use(os::PROCESS_DETACH, &list_, nullptr, nullptr);
  EXPECT_TRUE(host.Overlays().empty());
  EXPECT_FALSE(settings::UpdateSetting("Value", 1.f));  // the list is forgotten
  // The repeated detach has to be harmless, since the fixture detaches once more after each test.
  // The empty log shows that the host was not asked to remove something it doesn't have.
  settings::Use(os::PROCESS_DETACH, &list_, nullptr, nullptr);
  EXPECT_TRUE(host.LogTexts().empty()) << host.FormatLog();
}

}  // namespace
}  // namespace brelmo::test
