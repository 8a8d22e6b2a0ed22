/*
 * Checks the conversion between IPv4 addresses and dotted text, the text given for host, list,
 * range, network and group objects, and the built-in ICMP type table. Each test compares whole
 * results against a table, so a new case is usually one more row. Address objects are built by
 * hand on the stack, with no arena or registry behind them. Buffer sizes sit around the lengths at
 * which text stops fitting, because the returned length must be right there too.
 */
#include "firewall/address_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "firewall/builtin_tables.h"

namespace kestrel::firewall {
namespace {

TEST(AddressTextTest, DottedFormsParseStrictlyInTransmissionOrder) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0x0100007F},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"10.1.2.3", true, 0x0302010A},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..2.3", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.4 ", false, 0},
      {"-1.2.3.4", false, 0},
      {"1.2.3.0004", false, 0},
      {"localhost", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(ParseDottedAddress(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(DottedAddress(value), c.text);
    }
  }
  EXPECT_EQ(AddressOf(127, 0, 0, 1), 0x0100007Fu);
}

TEST(AddressTextTest, DescribeAddressGivesEveryKindItsText) {
  AddressGroup group{};
  group.name = "IPGroups\\Office";
  const std::uint32_t list[] = {AddressOf(10, 0, 0, 1), AddressOf(10, 0, 0, 2), AddressOf(192, 168, 7, 200)};
  auto make = [](AddressKind kind, std::uint32_t first, std::uint32_t second, const char* host) {
    AddressObject object{};
    object.kind = kind;
    object.first = first;
    object.second = second;
    object.host_name = host;
    return object;
  };
  AddressObject host_named = make(AddressKind::kHost, AddressOf(127, 0, 0, 1), 0, "localhost");
  AddressObject host_bare = make(AddressKind::kHost, AddressOf(127, 0, 0, 1), 0, nullptr);
  AddressObject host_empty_name = make(AddressKind::kHost, AddressOf(1, 2, 3, 4), 0, "");
  AddressObject list_named = make(AddressKind::kHostList, 0, 0, "mirror.example");
  AddressObject list_bare = make(AddressKind::kHostList, 0, 0, nullptr);
  // The list stays owned by this test: items points at the local array, which must outlive the
  // calls below and must not be written through, since it is const.
  list_bare.addresses.items = const_cast<std::uint32_t*>(list);
  list_bare.addresses.count = list_bare.addresses.capacity = 3;
  AddressObject range = make(AddressKind::kRange, AddressOf(10, 0, 0, 1), AddressOf(10, 0, 0, 9), nullptr);
  AddressObject network = make(AddressKind::kNetwork, AddressOf(192, 168, 1, 0), AddressOf(255, 255, 255, 0), nullptr);
  AddressObject group_ref = make(AddressKind::kGroupRef, 0, 0, nullptr);
  group_ref.group = &group;

  struct Case {
    const AddressObject* object;
    std::size_t size;
    std::string expected;
  };
  // Sizes include the terminator. The full list is 8 + 1 + 8 + 1 + 13 = 31 characters and needs 32
  // bytes, so at 31 the third address goes. At 9 one eight-character address just fits, at 8 none
  // does. The network loses its whole mask at 12, which holds 11 characters and the terminator.
  const Case cases[] = {
      {&host_named, 64, "localhost"},
      {&host_bare, 64, "127.0.0.1"},
      {&host_empty_name, 64, "1.2.3.4"},
      {&list_named, 64, "mirror.example"},
      {&list_bare, 64, "10.0.0.1,10.0.0.2,192.168.7.200"},
      {&list_bare, 31, "10.0.0.1,10.0.0.2"},  // only whole addresses that fit
      {&list_bare, 9, "10.0.0.1"},
      {&list_bare, 8, ""},
      {&range, 64, "10.0.0.1 - 10.0.0.9"},
      {&network, 64, "192.168.1.0 : 255.255.255.0"},
      {&network, 12, "192.168.1.0"},
      {&group_ref, 64, "Office"},
      {nullptr, 64, ""},
  };
  for (const Case& c : cases) {
    // Filled with x so that the terminator has to come from the call, even when the text is empty.
    std::vector<char> buffer(c.size, 'x');
    const std::size_t length = DescribeAddress(c.object, buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.data()), c.expected) << "size " << c.size;
    EXPECT_EQ(length, c.expected.size());
  }
  EXPECT_EQ(DescribeAddress(&range, nullptr, 0), 0u);
}

TEST(AddressTextTest, DescribeAddressNeverSplitsACharacter) {
  AddressObject host{};
  host.kind = AddressKind::kHost;
  host.host_name = "сервер";  // six two-byte letters
  // A size of 6 leaves 5 bytes for text, which is two whole letters or 4 bytes; 13 is the first
  // size that holds all 12.
  for (std::size_t size = 1; size <= 14; ++size) {
    std::vector<char> buffer(size);
    const std::size_t length = DescribeAddress(&host, buffer.data(), size);
    EXPECT_EQ(length % 2, 0u) << size;
    EXPECT_EQ(length, std::min<std::size_t>(12, (size - 1) / 2 * 2));
  }
}

TEST(IcmpTypeTableTest, HoldsTheFifteenTypesInOrderWithTheirNames) {
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {0, "Echo Reply"},
      {3, "Destination Unreachable"},
      {4, "Source Quench"},
      {5, "Redirect"},
      {8, "Echo Request"},
      {9, "Router Advertisement"},
      {10, "Router Solicitation"},
      {11, "Time Exceeded for a Datagram"},
      {12, "Parameter Problem on a Datagram"},
      {13, "Timestamp Request"},
      {14, "Timestamp Reply"},
      {15, "Information Request"},
      {16, "Information Replay"},
      {17, "Address-Mask Request"},
      {18, "Address-Mask Reply"},
  };
  // Stops here on a different row count, because the loop indexes both tables with the same i.
  ASSERT_EQ(std::size(IcmpTypeTable), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(IcmpTypeTable[i].type, expected[i].first) << i;
    EXPECT_EQ(std::string(IcmpTypeTable[i].name), expected[i].second) << i;
  }
}

}  // namespace
}  // namespace kestrel::firewall
