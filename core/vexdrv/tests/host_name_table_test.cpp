// The host-name table: learning, replacing, eviction at the bound, several
// addresses of one name, and the names it refuses.
#include "vexdrv/host_name_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kestrel::vexdrv {
namespace {

// One Learn call and the answer it must give; a row with learned false expects a refusal.
struct Learned {
  std::uint32_t address;
  std::string name;
  bool learned;
};

// An empty name expects an address without a name, because NameOf answers "" for it.
struct Lookup {
  std::uint32_t address;
  const char* name;
};

struct TableCase {
  const char* title;
  std::vector<Learned> learn;
  std::vector<Lookup> lookups;
};

TEST(HostNameTable, LearnsReplacesAndRefuses) {
  // Exactly kNameLimit characters is still accepted; the last case adds one more, which is refused
  // and leaves the earlier name in place.
  const std::string longest(HostNameTable::kNameLimit, 'a');
  const TableCase cases[] = {
      {"learn", {{1, "www.one.test", true}}, {{1, "www.one.test"}, {2, ""}}},
      {"replace", {{1, "old.test", true}, {1, "new.test", true}}, {{1, "new.test"}}},
      {"two addresses, one name", {{1, "www.test", true}, {2, "www.test", true}}, {{1, "www.test"}, {2, "www.test"}}},
      {"empty name", {{1, "", false}}, {{1, ""}}},
      {"name with a zero byte", {{1, std::string("a\0b", 3), false}}, {{1, ""}}},
      {"longest name", {{1, longest, true}}, {{1, longest.c_str()}}},
      {"overlong name keeps the old one", {{1, "kept.test", true}, {1, longest + "a", false}}, {{1, "kept.test"}}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.title);
    HostNameTable table;
    // The rows run in order on a table made new for the case, so a later row may replace what an
    // earlier one learned, and no case sees another's names.
    for (const Learned& l : c.learn) EXPECT_EQ(table.Learn(l.address, l.name), l.learned) << l.name;
    for (const Lookup& l : c.lookups) EXPECT_EQ(table.NameOf(l.address), l.name) << l.address;
  }
}

TEST(HostNameTable, AddressesOfANameLatestFirstIgnoringCase) {
  HostNameTable table;
  ASSERT_TRUE(table.Learn(1, "www.Shop.test"));
  ASSERT_TRUE(table.Learn(2, "other.test"));
  ASSERT_TRUE(table.Learn(3, "WWW.shop.TEST"));
  ASSERT_TRUE(table.Learn(4, "www.shop.test"));
  // The learning order is now 2, 3, 4, 1. Address 2 has another name, so the latest-first answer
  // is 1, 4, 3.
  ASSERT_TRUE(table.Learn(1, "www.shop.test"));  // relearned: the latest now
  std::uint32_t out[8] = {};
  ASSERT_EQ(table.AddressesOf("www.shop.test", out), 3u);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 4u);
  EXPECT_EQ(out[2], 3u);
  // With room for two, the result is the number written, not the three addresses that match.
  EXPECT_EQ(table.AddressesOf("www.shop.test", std::span(out, 2)), 2u);
  // The whole name must match; a prefix finds nothing.
  EXPECT_EQ(table.AddressesOf("www.shop.tes", out), 0u);
  EXPECT_EQ(table.AddressesOf("", out), 0u);
  // An address that moved to another name is no longer the old name's.
  ASSERT_TRUE(table.Learn(4, "moved.test"));
  // Addresses 1 and 3 remain.
  EXPECT_EQ(table.AddressesOf("www.shop.test", out), 2u);
}

TEST(HostNameTable, EvictsTheLeastRecentlyLearnedAtTheBound) {
  HostNameTable table;
  const auto kCapacity = static_cast<std::uint32_t>(HostNameTable::kCapacity);
  // Fills the table exactly to its bound, with a different name for each address so that the
  // lookups below show which entries survived.
  for (std::uint32_t a = 1; a <= kCapacity; ++a) ASSERT_TRUE(table.Learn(a, "h" + std::to_string(a)));
  ASSERT_TRUE(table.Learn(1, "h1"));  // refreshed: address 2 is now the oldest
  ASSERT_TRUE(table.Learn(kCapacity + 1, "new"));
  EXPECT_EQ(table.size(), HostNameTable::kCapacity);
  EXPECT_EQ(table.NameOf(2), "");
  EXPECT_EQ(table.NameOf(1), "h1");
  EXPECT_EQ(table.NameOf(3), "h3");
  EXPECT_EQ(table.NameOf(kCapacity + 1), "new");
  // Replacing a name takes no room.
  ASSERT_TRUE(table.Learn(3, "renamed"));
  // Address 4 is the oldest once 3 is learned again, so it would be the one to go if a rename took
  // a new place.
  EXPECT_EQ(table.size(), HostNameTable::kCapacity);
  EXPECT_EQ(table.NameOf(4), "h4");
}

TEST(HostNameTable, ThreadsLearnAndReadAtOnce) {
  HostNameTable table;
  // Each thread has its own range, 0 to 499, 500 to 999 and so on, so the 2000 addresses are
  // distinct and none replaces another.
  constexpr std::uint32_t kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&table, t] {
      std::uint32_t out[4];
      for (std::uint32_t i = 0; i < kEach; ++i) {
        const std::uint32_t address = t * kEach + i;
        table.Learn(address, "t" + std::to_string(t));
        // The other address of an even and odd pair: for an even one it is not learned yet, for an
        // odd one it was learned just before. It stays in the thread's own range, since t * 500 is
        // even.
        table.NameOf(address ^ 1);
        // Searches for thread 0's name from every thread, so reads by name overlap with the
        // learning of that name.
        table.AddressesOf("t0", out);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(table.size(), kThreads * kEach);
  for (std::uint32_t t = 0; t < kThreads; ++t) EXPECT_EQ(table.NameOf(t * kEach + kEach - 1), "t" + std::to_string(t));
}

}  // namespace
}  // namespace kestrel::vexdrv
