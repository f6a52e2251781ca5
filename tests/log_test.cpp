// SPDX-License-Identifier: MIT
// The log line writer: what each formatter prints, how a line is framed and cut, and that a line
// costs no allocation of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/allocation_counter.h"
#include "tests/support/test_support.h"
#include "utils/common/log.h"

namespace brelmo::test {
namespace {

namespace log = utils::log;
using sim::Host;
using support::AllocationCounter;

// The text is copied into a string as the table is built, so the comparison below is by characters
// and not by pointer.
struct FormatCase {
  const char* name;
  std::string text;
  const char* expected;
};

// Handles are padded to 16 hex digits and hashes to 8, in lower case and with the prefix counted
// extra: 0x0000ABCD prints as 0x0000abcd. The number cases sit at the ends of their types, where a
// detour through a narrower or signed type would show, as UINT64_MAX turning into -1.
TEST(LogFormat, EachFormatterPrintsItsFixedForm) {
  const FormatCase cases[] = {
      {"handle 0", std::string(log::Handle(0)), "0x0000000000000000"},
      {"handle small", std::string(log::Handle(0x1234abcdu)), "0x000000001234abcd"},
      {"handle all bits", std::string(log::Handle(UINT64_MAX)), "0xffffffffffffffff"},
      {"handle upper half", std::string(log::Handle(0xA0B0C0D000000001u)), "0xa0b0c0d000000001"},
      {"hash 0", std::string(log::Hash(0)), "0x00000000"},
      {"hash small", std::string(log::Hash(0x0000ABCDu)), "0x0000abcd"},
      {"hash all bits", std::string(log::Hash(0xFFFFFFFFu)), "0xffffffff"},
      {"number 0", std::string(log::Number(0)), "0"},
      {"number uint32 max", std::string(log::Number(std::uint32_t{0xFFFFFFFF})), "4294967295"},
      {"number uint64 max", std::string(log::Number(UINT64_MAX)), "18446744073709551615"},
      {"number -1", std::string(log::Number(std::int32_t{-1})), "-1"},
      {"number int64 min", std::string(log::Number(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808"},
      {"address null", std::string(log::Address(nullptr)), "0"},
      {"pointer null", std::string(log::Pointer(nullptr)), "0"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// Addresses print as unsigned decimals, and "as the stream prints a pointer" where a line says
// so: both checked against the standard library's own forms.
TEST(LogFormat, AddressesPrintAsDecimalsAndPointersAsTheStreamDoes) {
  const int local = 0;
  // 0xABCDEF12 has the top bit of its low 32 bits set, so a sign extension on the way to 64 bits
  // would change the printed decimal.
  const std::vector<const void*> addresses = {&local, reinterpret_cast<const void*>(std::uintptr_t{0x10}),
                                              reinterpret_cast<const void*>(std::uintptr_t{0xABCDEF12}),
                                              reinterpret_cast<const void*>(UINTPTR_MAX), nullptr};
  for (const void* address : addresses) {
    // The standard leaves the form of a streamed pointer to the implementation, so the expected
    // text is made at run time instead of being written out here.
    std::ostringstream stream;
    stream << address;
    SCOPED_TRACE(stream.str());
    EXPECT_EQ(std::string(log::Address(address)), std::to_string(reinterpret_cast<std::uintptr_t>(address)));
    EXPECT_EQ(std::string(log::Pointer(address)), stream.str());
  }
}

class LogLine : public HostTest {
 protected:
  // Returned by value, so a list a test holds does not change with later lines. The counts the
  // tests expect need a log that is empty when the test starts.
  static std::vector<sim::LogEntry> Lines() { return Host::Get().LogEntries(); }
};

TEST_F(LogLine, IsTheFunctionNameAndItsPartsInParentheses) {
  const char* absent = nullptr;
  // A null C string adds nothing to the line: the expected text goes straight from "name: " to the
  // "!" of the last part.
  log::Write(log::LogLevel::warning, "utils::example::OnEvent", "count: ", 7u, ", offset: ", std::int64_t{-3},
             ", layout: ", log::Handle(0x2a), ", hash: ", log::Hash(0xbeef), ", name: ", absent, std::string("!"));
  log::OutOfMemory("utils::example::OnOther");
  log::Message(log::LogLevel::info, "Example attached.");
  log::Line line("mods::example");
  line << "built " << 3 << " parts";
  line.Write(log::LogLevel::debug);

  const auto lines = Lines();
  // This must stop the test: the loop below indexes the four expected entries by the number of
  // lines found.
  ASSERT_EQ(lines.size(), 4u);
  // The first value is the level as the host receives it: 1 error, 2 warning, 3 info, 4 debug.
  // OutOfMemory takes no level and arrives as an error.
  const std::pair<int, const char*> expected[] = {
      {2, "utils::example::OnEvent(count: 7, offset: -3, layout: 0x000000000000002a, hash: 0x0000beef, name: !)"},
      {1, "utils::example::OnOther(out of memory)"},
      {3, "Example attached."},
      {4, "mods::example(built 3 parts)"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].level, expected[i].first);
    EXPECT_EQ(lines[i].text, expected[i].second);
  }
}

// The buffer's end cuts the line, its closing parenthesis included; the host still gets it.
TEST_F(LogLine, LongerThanTheBufferIsCutNotLost) {
  const std::string long_text(2 * log::LINE_CAPACITY, 'x');
  struct Case {
    const char* name;
    std::size_t length;  // of the one part after "f("
    bool cut;
  };
  // The frame "f(" and ")" costs three characters. A part of LINE_CAPACITY - 3 fills the buffer
  // exactly, one character more loses the parenthesis, and a part of LINE_CAPACITY also loses its
  // own last two characters.
  const Case cases[] = {{"fits with its parenthesis", log::LINE_CAPACITY - 3, false},
                        {"parenthesis cut", log::LINE_CAPACITY - 2, true},
                        {"part cut", log::LINE_CAPACITY, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::Get().ClearLog();
    log::Line line("f");
    line << std::string(c.length, 'y');
    line.Write(log::LogLevel::info);
    const std::string whole = "f(" + std::string(c.length, 'y') + ")";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.cut ? whole.substr(0, log::LINE_CAPACITY) : whole);
    EXPECT_LE(lines[0].text.size(), log::LINE_CAPACITY);
  }
  Host::Get().ClearLog();
  log::Write(log::LogLevel::error, "g", long_text, "never seen");
  ASSERT_EQ(Lines().size(), 1u);
  // The name and its parenthesis take two characters, the first part fills the rest, and the
  // second part finds no room at all.
  EXPECT_EQ(Lines()[0].text, "g(" + long_text.substr(0, log::LINE_CAPACITY - 2));
}

// What a handler's catch runs right after an allocation failed: building the line allocates
// nothing, and writing it costs only what the host itself spends on recording a line.
TEST_F(LogLine, OutOfMemoryLineAllocatesNothingOfItsOwn) {
  // With "(out of memory)" the line has 415 characters, far beyond what a string stores inside
  // itself, so the host's copy of it has to allocate.
  const std::string function(400, 'n');
  const std::string expected = function + "(out of memory)";
  const std::string long_part(3 * log::LINE_CAPACITY, 'z');
  host::LogMessage(log::LogLevel::error, "warm-up: the host's log has room for a line");

  std::uint64_t building = 0;
  {
    // Counting starts before the line exists, so its constructor is included. The long part
    // overfills the buffer, which makes the formatters after it run against a full line as well.
    AllocationCounter counter;
    log::Line line(function);
    line << "out of memory" << long_part << log::Handle(1) << log::Hash(2) << log::Address(&line) << log::Pointer(&line)
         << std::uint64_t{3} << std::int64_t{-4};
    // The total is read before the assertion, whose own allocations would otherwise be able to
    // count.
    building = counter.Total();
    EXPECT_EQ(line.view().size(), log::LINE_CAPACITY);
  }
  EXPECT_EQ(building, 0u);

  std::uint64_t host_cost = 0;
  {
    // Both measurements start from a cleared log and hand over the same text at the same level, so
    // that their costs can be compared.
    Host::Get().ClearLog();
    AllocationCounter counter;
    host::LogMessage(log::LogLevel::error, expected.c_str());
    host_cost = counter.Total();
  }
  std::uint64_t line_cost = 0;
  {
    Host::Get().ClearLog();
    AllocationCounter counter;
    log::OutOfMemory(function);
    line_cost = counter.Total();
  }
  // Without this check a counter that saw nothing would let the comparison below pass as 0 == 0.
  EXPECT_GT(host_cost, 0u) << "the counter sees the host copy the line";
  EXPECT_EQ(line_cost, host_cost);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].text, expected);
}

}  // namespace
}  // namespace brelmo::test
