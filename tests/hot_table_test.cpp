// SPDX-License-Identifier: MIT
#include "utils/common/hot_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using brelmo::utils::HashSlot;
using Table = brelmo::utils::HotTable<1, 4>;

// Keys 1, 2, ... whose records share key 1's bucket.
std::vector<std::uint64_t> KeysOfOneBucket(std::size_t n) {
  std::vector<std::uint64_t> keys;
  for (std::uint64_t key = 1; keys.size() < n; ++key) {
    if (HashSlot<4>(key) == HashSlot<4>(1)) keys.push_back(key);
  }
  return keys;
}

struct Case {
  const char* name;
  std::uint64_t write_changes;
  std::uint64_t read_changes;
  bool found;
};
constexpr Case CASES[] = {
    {"under the count it was filled under", 7, 7, true},
    {"after the count moved", 7, 8, false},
    {"under an earlier count", 7, 6, false},
};

TEST(HotTable, RecordAnswersOnlyUnderItsCount) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Table table;
    table.Open();
    table.Write(42, c.write_changes, 5, {99});
    std::uint32_t flags = 0;
    std::uint64_t words[1] = {};
    EXPECT_EQ(table.Read(42, c.read_changes, flags, words), c.found);
    if (c.found) {
      EXPECT_EQ(flags, 5u);
      EXPECT_EQ(words[0], 99u);
    }
    EXPECT_FALSE(table.Read(43, c.write_changes, flags, words));
  }
}

TEST(HotTable, ThirdKeyOfABucketTakesTheSecondWayAndStaleWaysGoFirst) {
  const std::vector<std::uint64_t> keys = KeysOfOneBucket(3);
  Table table;
  table.Open();
  std::uint32_t flags = 0;
  std::uint64_t words[1] = {};
  table.Write(keys[0], 1, 0, {10});
  table.Write(keys[1], 1, 0, {11});
  table.Write(keys[2], 1, 0, {12});
  EXPECT_TRUE(table.Read(keys[0], 1, flags, words));  // the first way keeps the first key
  EXPECT_FALSE(table.Read(keys[1], 1, flags, words));
  EXPECT_TRUE(table.Read(keys[2], 1, flags, words));
  EXPECT_EQ(words[0], 12u);
  // Under a new count both ways are stale: the first one is taken again.
  table.Write(keys[1], 2, 0, {21});
  EXPECT_TRUE(table.Read(keys[1], 2, flags, words));
  EXPECT_EQ(words[0], 21u);
  EXPECT_FALSE(table.Read(keys[0], 1, flags, words));
}

TEST(HotTable, WithoutMemoryEveryReadMisses) {
  Table table;  // not opened
  table.Write(1, 1, 1, {1});
  std::uint32_t flags = 0;
  std::uint64_t words[1] = {};
  EXPECT_FALSE(table.Read(1, 1, flags, words));
}

// A key's second section is a record of its own (its own count, its own payload) in the way that
// holds the key's first section, so the line a bind's read brings in is the one the draw reads.
TEST(HotTable, ASecondSectionAnswersUnderItsOwnCountInItsKeysWay) {
  using Sections = brelmo::utils::HotTable<1, 4, 2>;
  const std::vector<std::uint64_t> keys = KeysOfOneBucket(3);
  Sections table;
  table.Open();
  std::uint32_t flags = 0;
  std::uint64_t words[1] = {};
  table.Write(keys[0], 1, 0, {10});  // first sections: keys[0] in the first way, keys[1] in the second
  table.Write(keys[1], 1, 0, {11});
  table.Write<1>(keys[1], 50, 7, {21});
  table.Write<1>(keys[0], 50, 6, {20});
  EXPECT_FALSE(table.Read<1>(keys[0], 1, flags, words));  // the first section's count is not the second's
  ASSERT_TRUE(table.Read<1>(keys[0], 50, flags, words));
  EXPECT_EQ(flags, 6u);
  EXPECT_EQ(words[0], 20u);
  ASSERT_TRUE(table.Read(keys[0], 1, flags, words));  // the first section is untouched
  EXPECT_EQ(words[0], 10u);
  // A key without a first section takes the second way's second section: keys[1]'s, whose first
  // section is there; keys[0]'s stays with its first section.
  table.Write<1>(keys[2], 50, 8, {22});
  EXPECT_TRUE(table.Read<1>(keys[0], 50, flags, words));
  EXPECT_FALSE(table.Read<1>(keys[1], 50, flags, words));
  ASSERT_TRUE(table.Read<1>(keys[2], 50, flags, words));
  EXPECT_EQ(words[0], 22u);
}

// Writers fill two keys of one bucket over and over, each record with every word the same; a
// reader must never see a record that mixes two fills.
TEST(HotTable, ReadersNeverSeeAHalfWrittenRecord) {
  using Wide = brelmo::utils::HotTable<11, 2>;
  Wide table;
  table.Open();
  std::uint64_t first = 1;
  std::uint64_t second = 2;
  while (HashSlot<2>(second) != HashSlot<2>(first)) ++second;
  constexpr std::uint64_t FILLS = 20000;
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (const std::uint64_t key : {first, second}) {
    writers.emplace_back([&table, key] {
      for (std::uint64_t i = 1; i <= FILLS; ++i) {
        std::uint64_t words[11];
        for (auto& w : words) w = key * 1000000 + i;
        table.Write(key, 1, static_cast<std::uint32_t>(i), words);
      }
    });
  }
  std::uint64_t seen = 0;
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      for (const std::uint64_t key : {first, second}) {
        std::uint32_t flags = 0;
        std::uint64_t words[11] = {};
        if (!table.Read(key, 1, flags, words)) continue;
        ++seen;
        for (const std::uint64_t w : words) ASSERT_EQ(w, key * 1000000 + flags);
      }
    }
  });
  for (auto& w : writers) w.join();
  done.store(true, std::memory_order_release);
  reader.join();
  std::uint32_t flags = 0;
  std::uint64_t words[11] = {};
  EXPECT_TRUE(table.Read(first, 1, flags, words) || table.Read(second, 1, flags, words));
  RecordProperty("reads", static_cast<int>(seen));
}

}  // namespace
