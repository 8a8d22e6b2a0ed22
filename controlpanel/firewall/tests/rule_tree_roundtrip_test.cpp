/*
 * Checks that the stored rule tree and the rule set in memory turn into each other without loss.
 * One test plants registry values by hand, loads them, inspects the resulting objects and saves
 * again, expecting an identical dump. The other starts in memory with the maker functions, saves,
 * loads into a second set and compares both the summaries and the dumps. Object references run
 * through both directions as texts of the form collection\name, so a rule and the object it names
 * must be written under matching keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "firewall/address_text.h"
#include "firewall/object_makers.h"
#include "firewall/rule_tree.h"
#include "firewall/tests/rule_tree_fixture.h"

namespace kestrel::firewall {
namespace {

class RoundTripTest : public test::RuleTreeTest {
 protected:
  // A tree in exactly the form a save writes: every object kind, a group
  // holding a host and another group, activation times, Russian and German
  // rule names.
  static void PlantCanonicalTree() {
    // Rule keys are this prefix plus the position from 0, so rule 4 lives in IPFilterRules\Rule4.
    const std::string r = "IPFilterRules\\Rule";
    // Plants the eight values every rule here carries. References to objects are planted
    // separately after each call because they differ from rule to rule.
    auto rule = [&](int n, const char* name, std::uint32_t action, std::uint32_t protocol, std::uint32_t direction,
                    std::uint32_t logging, std::uint32_t threshold) {
      const std::string key = r + std::to_string(n);
      PlantText(key, "RuleDescription", name);
      PlantNumber(key, "RuleNumber", n);
      // Rule 3 is stored switched off, which proves that a load keeps disabled rules instead of
      // dropping them.
      PlantNumber(key, "RuleInUse", n == 3 ? 0 : 1);
      PlantNumber(key, "RuleAction", action);
      PlantNumber(key, "RuleProtocol", protocol);
      PlantNumber(key, "RuleDirection", direction);
      PlantNumber(key, "RuleLogging", logging);
      PlantNumber(key, "RuleLoggingThreshold", threshold);
    };
    // Non-ASCII names are UTF-8 bytes in this source and must come back unchanged. The numbers
    // here mean permit, TCP, direction 1, logging 1 and threshold 5.
    rule(0, "Браузер", 2, 6, 1, 1, 5);
    // A reference is the object's key relative to the tree root, so this text has to match the key
    // planted for the service below.
    PlantText(r + "0", "RuleRemoteServiceObject", "Services\\http");
    PlantText(r + "0", "RuleApplicationObject", "Applications\\Firefox");
    rule(1, "Büro", 2, 0, 3, 0, 1);
    PlantText(r + "1", "RuleRemoteIPObject", "IPGroups\\Office");
    rule(2, "Gesperrter Bereich", 1, 17, 2, 3, 1);
    PlantText(r + "2", "RuleLocalServiceObject", "Services\\1024 - 2048");
    PlantText(r + "2", "RuleRemoteIPObject", "IPRanges\\10.0.0.1-10.0.0.9");
    rule(3, "Netz", 2, 0, 3, 0, 1);
    PlantText(r + "3", "RuleLocalIPObject", "IPNetworks\\192.168.1.0:255.255.255.0");
    PlantText(r + "3", "RuleLocalServiceObject", "Services\\List 0");
    // Threshold 7 and logging 2 occur in no other rule, so a value that ends up in the wrong rule
    // shows in the dump.
    rule(4, "Mirror", 3, 6, 1, 2, 7);
    PlantText(r + "4", "RuleRemoteIPObject", "IPHosts\\mirror.example");
    PlantText(r + "4", "RuleActivationTimesObject", "ActivationTimes\\Rule4");
    rule(5, "Ping", 2, 1, 2, 0, 1);
    // For ICMP the service object holds a message type where TCP and UDP hold a port; Echo Request
    // is stored as 8 below.
    PlantText(r + "5", "RuleLocalServiceObject", "Services\\Echo Request");

    // The times key bears the same RuleN name as its rule, so position 4 appears in both places.
    const std::string t = "ActivationTimes\\Rule4";
    // Only the activation moment is planted. A zero expiration is not stored, so planting one here
    // would make the saved dump differ.
    Plant(t, "FilterActivationTime", reg::kBinary, test::Qword(0x01D0000000000000ull));
    const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int day = 0; day < 7; ++day) {
      // Sunday gets one second for both begin and end, an equal but non-zero pair. The other days
      // run from day o'clock for eight hours, so Saturday (6) is 06:00 to 14:00, and each day has
      // distinct values.
      const std::uint64_t begin = day == 0 ? kTicksPerSecond : day * 3600 * kTicksPerSecond;
      const std::uint64_t end = day == 0 ? kTicksPerSecond : (day + 8) * 3600 * kTicksPerSecond;
      Plant(t, (std::string(days[day]) + "BeginTime").c_str(), reg::kBinary, test::Qword(begin));
      Plant(t, (std::string(days[day]) + "EndTime").c_str(), reg::kBinary, test::Qword(end));
    }

    PlantText("IPHosts\\mirror.example", "IPHostname", "mirror.example");
    // Numbered address values make this a host list, while the printer below has the single
    // IPAddress value of a plain host.
    PlantNumber("IPHosts\\mirror.example", "IPAddressList1", AddressOf(1, 2, 3, 4));
    PlantNumber("IPHosts\\mirror.example", "IPAddressList2", AddressOf(5, 6, 7, 8));
    PlantText("IPHosts\\printer", "IPHostname", "printer");
    // No rule names the printer directly; it is reached only through the Office group, so a save
    // must follow group members to write it again.
    PlantNumber("IPHosts\\printer", "IPAddress", AddressOf(10, 0, 0, 50));
    PlantNumber("IPRanges\\10.0.0.1-10.0.0.9", "IPRangeBeginning", AddressOf(10, 0, 0, 1));
    PlantNumber("IPRanges\\10.0.0.1-10.0.0.9", "IPRangeEnding", AddressOf(10, 0, 0, 9));
    PlantNumber("IPNetworks\\192.168.1.0:255.255.255.0", "IPNetworkAddress", AddressOf(192, 168, 1, 0));
    PlantNumber("IPNetworks\\192.168.1.0:255.255.255.0", "IPNetworkMask", AddressOf(255, 255, 255, 0));
    // A single port is stored as a list with one entry, not as a value of its own.
    PlantNumber("Services\\http", "ServiceList1", 80);
    PlantNumber("Services\\1024 - 2048", "ServiceRangeBeginning", 1024);
    PlantNumber("Services\\1024 - 2048", "ServiceRangeEnding", 2048);
    PlantNumber("Services\\List 0", "ServiceList1", 137);
    PlantNumber("Services\\List 0", "ServiceList2", 138);
    PlantNumber("Services\\Echo Request", "ServiceList1", 8);
    PlantText("Applications\\Firefox", "ApplicationList1", "/usr/lib/firefox/firefox");
    // The order of the members counts: the test expects the nested group as the second item.
    PlantText("IPGroups\\Office", "IPGroupList1", "IPHosts\\printer");
    PlantText("IPGroups\\Office", "IPGroupList2", "IPGroups\\Lab");
    // Lab shares its network with the local address of rule 3, so one stored object serves two
    // users and must still be written as one key.
    PlantText("IPGroups\\Lab", "IPGroupList1", "IPNetworks\\192.168.1.0:255.255.255.0");
  }
};

TEST_F(RoundTripTest, ACanonicalTreeLoadsAsWrittenAndSavesBackByteForByte) {
  PlantCanonicalTree();
  // Taken before the load, so it holds exactly the planted values and nothing a load or save could
  // have added.
  const std::string planted = Dump();
  FirewallRuleSet set;
  ASSERT_TRUE(LoadRuleSet(set));
  ASSERT_EQ(RuleCount(set), 6);
  EXPECT_EQ(test::RuleNames(set),
            (std::vector<std::string>{"Браузер", "Büro", "Gesperrter Bereich", "Netz", "Mirror", "Ping"}));

  FirewallRule* browser = test::Rule(set, 0);
  EXPECT_EQ(browser->action, kActionPermit);
  EXPECT_EQ(browser->protocol, kProtocolTcp);
  EXPECT_EQ(browser->threshold, 5u);
  ASSERT_NE(browser->application, nullptr);
  EXPECT_STREQ(browser->application->paths.items[0], "/usr/lib/firefox/firefox");
  EXPECT_EQ(browser->remote_service->ports.items[0], 80u);
  // Rule 0 has no RuleLocalIPObject value, and a missing reference loads as a null pointer.
  EXPECT_EQ(browser->local_address, nullptr);

  FirewallRule* office = test::Rule(set, 1);
  ASSERT_NE(office->remote_address, nullptr);
  EXPECT_EQ(office->remote_address->kind, AddressKind::kGroupRef);
  EXPECT_STREQ(office->remote_address->name, "IPGroups\\Office");
  ASSERT_EQ(office->remote_address->group->members.count, 2u);
  // The nested group stays a reference to a group; its network is not copied into Office.
  EXPECT_EQ(office->remote_address->group->members.items[1].kind, MemberKind::kGroup);

  FirewallRule* range = test::Rule(set, 2);
  EXPECT_EQ(range->remote_address->kind, AddressKind::kRange);
  EXPECT_EQ(range->local_service->kind, ServiceKind::kRange);
  EXPECT_EQ(range->local_service->range_last, 2048);
  EXPECT_EQ(test::Rule(set, 3)->in_use, 0);
  EXPECT_EQ(test::Rule(set, 3)->local_address->kind, AddressKind::kNetwork);

  FirewallRule* mirror = test::Rule(set, 4);
  EXPECT_EQ(mirror->remote_address->kind, AddressKind::kHostList);
  EXPECT_EQ(mirror->remote_address->addresses.count, 2u);
  // No planted value holds this flag, so the load has to derive it from the presence of the times.
  EXPECT_EQ(mirror->times.times_set, 1u);
  EXPECT_EQ(mirror->times.activation, 0x01D0000000000000ull);
  EXPECT_EQ(mirror->times.expiration, 0u);
  EXPECT_EQ(mirror->times.begin[0], kTicksPerSecond);
  // Index 6 is Saturday, whose end was planted as 6 + 8 = 14 hours.
  EXPECT_EQ(mirror->times.end[6], 14 * 3600 * kTicksPerSecond);

  ASSERT_TRUE(SaveRuleSet(set));
  // Comparing whole dumps catches lost and changed values as well as extra ones that the checks
  // above would not notice.
  EXPECT_EQ(Dump(), planted);
}

TEST_F(RoundTripTest, ASetMadeWithTheMakersComesBackAlike) {
  FirewallRuleSet set;
  // Appends a rule with the fields the rules here have in common. The name is copied into the
  // set's own arena, and the rule number is left alone because the save assigns it.
  auto add = [&](const char* name, std::uint16_t action, std::uint16_t protocol, std::uint16_t direction) {
    FirewallRule* rule = AppendRule(set);
    rule->name = set.arena.CopyText(name);
    rule->in_use = 1;
    rule->action = action;
    rule->protocol = protocol;
    rule->direction = direction;
    rule->threshold = 1;
    return rule;
  };
  const std::uint32_t http[] = {80};
  const std::uint32_t low[] = {1};
  const std::uint32_t lists[] = {AddressOf(1, 1, 1, 1), AddressOf(8, 8, 8, 8)};
  FirewallRule* web = add("web", kActionPermit, kProtocolTcp, kDirectionOutbound);
  web->application = MakeApplicationObject(set, nullptr, "Firefox", "/usr/bin/firefox");
  web->remote_service = MakeServiceObject(set, nullptr, ServiceMakeKind::kSingle, "http", http);
  web->remote_address = MakeAddressObject(set, nullptr, AddressKind::kHostList, "dns",
                                          AddressValue::Addresses(lists));
  FirewallRule* lan = add("lan", kActionBlock, kProtocolUdp, kDirectionInbound);
  lan->local_address =
      MakeAddressObject(set, nullptr, AddressKind::kNetwork, "192.168.0.0", AddressValue::Text("255.255.0.0"));
  // The array gives the first port and the last argument the final one, so this range is 1 to
  // 1023.
  lan->local_service = MakeServiceObject(set, nullptr, ServiceMakeKind::kRange, "", low, 1023);
  lan->remote_address =
      MakeAddressObject(set, nullptr, AddressKind::kRange, "10.0.0.1", AddressValue::Text("10.0.0.99"));
  lan->logging = kLogEvent | kLogNotify;
  lan->times.times_set = 1;
  // Activation stays zero, so the expiration must be the first value in the times key, as checked
  // below.
  lan->times.expiration = 0x01DA000000000000ull;
  for (int day = 1; day < 6; ++day) lan->times.end[day] = 17 * 3600 * kTicksPerSecond;
  // It sits between lan and loop on purpose: from here on, the position in memory and the saved
  // number differ by one.
  FirewallRule* unnamed = AppendRule(set);  // not saved
  unnamed->remote_address = MakeAddressObject(set, nullptr, AddressKind::kHost, "lost",
                                              AddressValue::Address(AddressOf(6, 6, 6, 6)));
  FirewallRule* loop = add("loop", kActionPermit, kProtocolTcpOrUdp, kDirectionEither);
  loop->remote_address = MakeAddressObject(set, nullptr, AddressKind::kHost, "localhost",
                                           AddressValue::Address(AddressOf(127, 0, 0, 1)));
  // Echo Reply is ICMP type 0, so a stored zero must survive the trip and not pass for a missing
  // value.
  const std::uint32_t pong[] = {0};
  FirewallRule* ping = add("ping", kActionPermit, kProtocolIcmp, kDirectionOutbound);
  ping->remote_service = MakeServiceObject(set, nullptr, ServiceMakeKind::kSingle, "Echo Reply", pong);

  ASSERT_TRUE(SaveRuleSet(set));
  EXPECT_EQ(StoredNumber("IPHosts\\localhost", "IPAddress"), 0x0100007Fu);
  // The saved numbers close the gap: web 0, lan 1, loop 2, ping 3.
  EXPECT_EQ(StoredNumber("IPFilterRules\\Rule2", "RuleNumber"), 2u);
  EXPECT_EQ(StoredText("IPFilterRules\\Rule2", "RuleDescription"), "loop");
  EXPECT_EQ(StoredText("IPFilterRules\\Rule1", "RuleActivationTimesObject"), "ActivationTimes\\Rule1");
  EXPECT_EQ(ValueNamesOf("ActivationTimes\\Rule1").front(), "FilterExpirationTime");
  // One expiration plus a begin and an end for each of seven days: 1 + 7 * 2 = 15.
  EXPECT_EQ(ValueNamesOf("ActivationTimes\\Rule1").size(), 15u);
  // An object used only by the unsaved rule is not written either.
  EXPECT_FALSE(KeyExists("IPHosts\\lost"));
  EXPECT_FALSE(KeyExists("ActivationTimes\\Rule0"));
  EXPECT_EQ(test::Rule(set, 3)->number, 2u);  // the unnamed rule took no number

  // In memory the unnamed rule is still there; the tree no longer has it.
  DeleteRule(set, unnamed);
  // Taken after the deletion; with the unnamed rule still in the set, the loaded summary could not
  // match.
  const std::string saved = test::Summary(set);
  const std::string tree = Dump();
  FirewallRuleSet loaded;
  ASSERT_TRUE(LoadRuleSet(loaded));
  EXPECT_EQ(test::Summary(loaded), saved);
  // Saving the loaded set must reproduce the same tree, which shows that the load neither adds nor
  // drops anything the summary might leave out.
  ASSERT_TRUE(SaveRuleSet(loaded));
  EXPECT_EQ(Dump(), tree);
}

}  // namespace
}  // namespace kestrel::firewall
