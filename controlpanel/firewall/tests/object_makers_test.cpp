/*
 * Exercises the makers that turn texts, addresses and ports into named objects listed in a
 * FirewallRuleSet. Each case works on a fresh set, because the name a maker gives depends on what
 * the set already lists, so the order of calls within a case matters. The current argument decides
 * whether a taken name is reused or gets a suffix. Refused input and a full arena both show as a
 * null result, and the set's lists are then checked for leftovers.
 */
#include "firewall/object_makers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall/address_text.h"
#include "firewall/tree_names.h"

namespace kestrel::firewall {
namespace {

constexpr std::uint32_t kLoopback = AddressOf(127, 0, 0, 1);

AddressObject* Host(FirewallRuleSet& set, AddressObject* current, const char* text, std::uint32_t address) {
  return MakeAddressObject(set, current, AddressKind::kHost, text, AddressValue::Address(address));
}

ServiceObject* Single(FirewallRuleSet& set, ServiceObject* current, const char* name, std::uint32_t port) {
  // The array ends with this call, yet a later check still reads http->ports, so the tests rely on
  // the object holding its own copy.
  const std::uint32_t ports[] = {port};
  return MakeServiceObject(set, current, ServiceMakeKind::kSingle, name, ports);
}

TEST(ObjectMakersTest, AddressKindsGetTheirNamesAndValues) {
  FirewallRuleSet set;
  AddressObject* host = Host(set, nullptr, "localhost", kLoopback);
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->name, "IPHosts\\localhost");
  EXPECT_STREQ(host->host_name, "localhost");
  EXPECT_EQ(host->first, kLoopback);

  const std::uint32_t addresses[] = {AddressOf(1, 1, 1, 1), AddressOf(2, 2, 2, 2), 0, AddressOf(3, 3, 3, 3)};
  AddressObject* list =
      MakeAddressObject(set, nullptr, AddressKind::kHostList, "mirror", AddressValue::Addresses(addresses));
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "IPHosts\\mirror");
  EXPECT_EQ(std::vector<std::uint32_t>(list->addresses.begin(), list->addresses.end()),
            (std::vector<std::uint32_t>{addresses[0], addresses[1]}));

  // The name argument carries the first address here and the value carries the second. The
  // object's name joins both, with a hyphen for a range and a colon for a network, so it tells the
  // whole value.
  AddressObject* range =
      MakeAddressObject(set, nullptr, AddressKind::kRange, "10.0.0.1", AddressValue::Text("10.0.0.9"));
  ASSERT_NE(range, nullptr);
  EXPECT_STREQ(range->name, "IPRanges\\10.0.0.1-10.0.0.9");
  EXPECT_EQ(range->second, AddressOf(10, 0, 0, 9));

  AddressObject* network =
      MakeAddressObject(set, nullptr, AddressKind::kNetwork, "192.168.1.0", AddressValue::Text("255.255.255.0"));
  ASSERT_NE(network, nullptr);
  EXPECT_STREQ(network->name, "IPNetworks\\192.168.1.0:255.255.255.0");
  EXPECT_EQ(network->second, AddressOf(255, 255, 255, 0));
}

TEST(ObjectMakersTest, UnsoundInputMakesNoObject) {
  FirewallRuleSet set;
  // One above 65535, the largest port that fits in sixteen bits.
  const std::uint32_t too_big[] = {65536};
  const std::uint32_t fine[] = {80};
  EXPECT_EQ(Host(set, nullptr, "", kLoopback), nullptr);
  // The name is fine here, so it is the zero address alone that is refused.
  EXPECT_EQ(Host(set, nullptr, "zero", 0), nullptr);
  // Both texts must parse as addresses: this call has a bad second one, the next a first one with
  // only three parts.
  EXPECT_EQ(MakeAddressObject(set, nullptr, AddressKind::kRange, "10.0.0.1", AddressValue::Text("ten")), nullptr);
  EXPECT_EQ(MakeAddressObject(set, nullptr, AddressKind::kNetwork, "1.2.3", AddressValue::Text("255.0.0.0")),
            nullptr);
  EXPECT_EQ(MakeAddressObject(set, nullptr, AddressKind::kGroupRef, "x", AddressValue{}), nullptr);
  EXPECT_EQ(MakeServiceObject(set, nullptr, ServiceMakeKind::kList, "", too_big), nullptr);
  EXPECT_EQ(MakeServiceObject(set, nullptr, ServiceMakeKind::kRange, "", fine, 65536), nullptr);
  // The port is sound, so only the empty name can refuse this. Lists and ranges do accept an empty
  // name, because they build their own from a number or from the ports.
  EXPECT_EQ(MakeServiceObject(set, nullptr, ServiceMakeKind::kSingle, "", fine), nullptr);
  EXPECT_EQ(MakeServiceObject(set, nullptr, ServiceMakeKind::kSingle, "http", {}), nullptr);
  EXPECT_EQ(MakeApplicationObject(set, nullptr, "", "/bin/true"), nullptr);
  EXPECT_EQ(MakeApplicationObject(set, nullptr, "true", ""), nullptr);
  // A path of exactly kMaxPath bytes is accepted and one byte more is refused.
  EXPECT_EQ(MakeApplicationObject(set, nullptr, "long", std::string(tree::kMaxPath + 1, 'p')), nullptr);
  EXPECT_NE(MakeApplicationObject(set, nullptr, "long", std::string(tree::kMaxPath, 'p')), nullptr);
  // Applications are left out of these checks because the path of just the right length did make
  // one.
  EXPECT_TRUE(set.addresses.empty());
  EXPECT_TRUE(set.services.empty());
}

// Which object a second make of the same name gives, by what is current.
TEST(ObjectMakersTest, ATakenNameIsReusedOnlyForTheCurrentObjectOrWithoutOne) {
  // kSame passes the object that already holds the wanted name, kOther one that holds a different
  // name.
  enum class Current { kNone, kSame, kOther };
  struct Case {
    Current current;
    bool reused;
    const char* name;
  };
  const Case cases[] = {
      {Current::kNone, true, "IPHosts\\host"},
      {Current::kSame, true, "IPHosts\\host"},
      {Current::kOther, false, "IPHosts\\host_1"},
  };
  for (const Case& c : cases) {
    FirewallRuleSet set;
    AddressObject* first = Host(set, nullptr, "host", AddressOf(1, 1, 1, 1));
    AddressObject* other = Host(set, nullptr, "other", AddressOf(2, 2, 2, 2));
    AddressObject* current = c.current == Current::kSame ? first : c.current == Current::kOther ? other : nullptr;
    AddressObject* second = Host(set, current, "host", AddressOf(9, 9, 9, 9));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second == first, c.reused);
    EXPECT_STREQ(second->name, c.name);
    EXPECT_EQ(second->first, AddressOf(9, 9, 9, 9));
    EXPECT_EQ(first->first, c.reused ? AddressOf(9, 9, 9, 9) : AddressOf(1, 1, 1, 1));
    // Being passed as current does not get other renamed or overwritten when the wanted name
    // belongs to someone else; a third object is made instead.
    EXPECT_EQ(other->first, AddressOf(2, 2, 2, 2));
  }

  // Services follow the same rule; suffixes count up to the first free one.
  FirewallRuleSet set;
  ServiceObject* http = Single(set, nullptr, "http", 80);
  ServiceObject* alt = Single(set, nullptr, "alt", 8080);
  EXPECT_EQ(Single(set, nullptr, "http", 80), http);
  // With alt as current, "http" belongs to another object, so port 81 goes to http_1. The next
  // call finds http and http_1 both taken and moves on to http_2.
  EXPECT_STREQ(Single(set, alt, "http", 81)->name, "Services\\http_1");
  EXPECT_STREQ(Single(set, alt, "http", 82)->name, "Services\\http_2");
  EXPECT_EQ(http->ports.items[0], 80u);
}

TEST(ObjectMakersTest, PortListsTakeTheSmallestFreeNumberAndRangesTheirPorts) {
  FirewallRuleSet set;
  const std::uint32_t netbios[] = {137, 138};
  std::vector<std::string> names;
  // The ports are the same in each turn, so an equal list is not looked up and shared: it gets the
  // next number, 0, then 1, then 2.
  for (int i = 0; i < 3; ++i) {
    ServiceObject* list = MakeServiceObject(set, nullptr, ServiceMakeKind::kList, "", netbios);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ports.count, 2u);
    names.emplace_back(list->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Services\\List 0", "Services\\List 1", "Services\\List 2"}));

  const std::uint32_t first[] = {1024};
  ServiceObject* range = MakeServiceObject(set, nullptr, ServiceMakeKind::kRange, "", first, 2048);
  ASSERT_NE(range, nullptr);
  EXPECT_STREQ(range->name, "Services\\1024 - 2048");
  EXPECT_EQ(range->kind, ServiceKind::kRange);
  EXPECT_EQ(range->range_first, 1024);
  EXPECT_EQ(range->range_last, 2048);
  // A range is named after its ports, so equal ports give an equal name, and without a current
  // object that returns the range already there.
  EXPECT_EQ(MakeServiceObject(set, nullptr, ServiceMakeKind::kRange, "", first, 2048), range);
}

TEST(ObjectMakersTest, ApplicationsAreNeverSharedBetweenSeparateMakes) {
  FirewallRuleSet set;
  ApplicationObject* first = MakeApplicationObject(set, nullptr, "Firefox", "/usr/bin/firefox");
  // With no current object an address or a service would be reused here. An application gets a
  // suffix instead, even though name and path are both equal.
  ApplicationObject* second = MakeApplicationObject(set, nullptr, "Firefox", "/usr/bin/firefox");
  ApplicationObject* third = MakeApplicationObject(set, first, "Firefox", "/opt/firefox/firefox");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first->name, "Applications\\Firefox");
  EXPECT_STREQ(second->name, "Applications\\Firefox_1");
  EXPECT_EQ(third, first);
  // Reuse replaces the path, so the count stays at 1 and does not grow to 2.
  ASSERT_EQ(first->paths.count, 1u);
  EXPECT_STREQ(first->paths.items[0], "/opt/firefox/firefox");
  // The current object is itself called Firefox_1, but the wanted "Firefox" belongs to first.
  // Firefox_1 counts as taken even by the current object, so the result is a new Firefox_2.
  ApplicationObject* fourth = MakeApplicationObject(set, second, "Firefox", "/usr/bin/firefox");
  EXPECT_STREQ(fourth->name, "Applications\\Firefox_2");
}

TEST(ObjectMakersTest, NamesCannotAddKeyLevelsAndAlwaysFitTheLimit) {
  FirewallRuleSet set;
  // A backslash separates registry key levels, so each one becomes an underscore in the object's
  // name, while host_name keeps the text as given.
  AddressObject* slashed = Host(set, nullptr, "a\\b\\c", kLoopback);
  ASSERT_NE(slashed, nullptr);
  EXPECT_STREQ(slashed->name, "IPHosts\\a_b_c");
  EXPECT_STREQ(slashed->host_name, "a\\b\\c");

  // Long texts, in two-byte letters, are cut on a character boundary; two
  // texts that cut alike are still two objects.
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "я";
  AddressObject* one = Host(set, nullptr, (long_text + "1").c_str(), AddressOf(1, 1, 1, 1));
  // Neither call passes a current object, which for equal short names would reuse the first. Names
  // that become equal only by cutting must not count as the same, or this call would overwrite
  // 1.1.1.1.
  AddressObject* two = Host(set, nullptr, (long_text + "2").c_str(), AddressOf(2, 2, 2, 2));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  for (AddressObject* object : {one, two}) {
    const std::string name = object->name;
    EXPECT_LE(name.size(), tree::kMaxName) << name;
    EXPECT_EQ(name.rfind("IPHosts\\", 0), 0u);
  }
  EXPECT_EQ(std::string(one->name).size() % 2, 0u);  // "IPHosts\" is 8 bytes, then whole letters
  EXPECT_NE(std::string(one->name), std::string(two->name));
  EXPECT_EQ(one->first, AddressOf(1, 1, 1, 1));
}

TEST(ObjectMakersTest, AnExhaustedArenaMakesNothing) {
  FirewallRuleSet set(Arena::kFirstBlock);
  // The number in each name keeps the makes from reusing one object, so made counts separate
  // objects up to the first null.
  int made = 0;
  while (Host(set, nullptr, ("host" + std::to_string(made)).c_str(), kLoopback)) ++made;
  EXPECT_GT(made, 5);
  // A make that runs out of memory halfway must not leave its object linked, so the list has to
  // hold exactly the successful ones, each with a name.
  int listed = 0;
  for (AddressObject* object : set.addresses) {
    EXPECT_NE(object->name, nullptr);
    ++listed;
  }
  EXPECT_EQ(listed, made);
  EXPECT_EQ(MakeApplicationObject(set, nullptr, "x", "/x"), nullptr);
}

}  // namespace
}  // namespace kestrel::firewall
