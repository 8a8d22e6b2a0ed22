/*
 * Runs LoadRuleSet and SaveRuleSet on stored trees at the edges: absent keys and values, odd
 * numbering, doubtful service keys and references that lead nowhere. Cases plant raw values or
 * build a set in memory, then check the loaded objects, the stored keys or both, so a fault in
 * loading is not hidden by a matching one in saving. A save makes the tree match the set: rules
 * are renumbered by place, and what is no longer needed disappears.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall/address_text.h"
#include "firewall/object_makers.h"
#include "firewall/rule_tree.h"
#include "firewall/tests/rule_tree_fixture.h"

namespace kestrel::firewall {
namespace {

class RuleTreeEdgeTest : public test::RuleTreeTest {};

TEST_F(RuleTreeEdgeTest, NoTreeLoadsEmptyAndAnEmptyRulesKeyLoadsTrue) {
  FirewallRuleSet set;
  // False means that there is no tree at all, while a rules key without rules loads as true, so a
  // caller can tell the two apart.
  EXPECT_FALSE(LoadRuleSet(set));
  EXPECT_EQ(RuleCount(set), 0);
  EXPECT_NE(AppendRule(set), nullptr);  // empty but usable

  PlantKey("IPFilterRules");
  // The set still holds the rule appended above, so a count of 0 also shows that loading replaces
  // the old content and does not add to it.
  EXPECT_TRUE(LoadRuleSet(set));
  EXPECT_EQ(RuleCount(set), 0);
}

TEST_F(RuleTreeEdgeTest, MissingValuesTakeTheirDefaults) {
  // Rule3 has no number and takes 0, which puts it ahead of Rule7 with its number 1.
  PlantText("IPFilterRules\\Rule3", "RuleDescription", "only a name");
  PlantNumber("IPFilterRules\\Rule7", "RuleNumber", 1);
  FirewallRuleSet set;
  ASSERT_TRUE(LoadRuleSet(set));
  ASSERT_EQ(RuleCount(set), 2);
  FirewallRule* named = test::Rule(set, 0);
  EXPECT_STREQ(named->name, "only a name");
  EXPECT_EQ(named->number, 0u);
  EXPECT_EQ(named->in_use, 1);
  EXPECT_EQ(named->action, kActionIgnore);
  EXPECT_EQ(named->protocol, kProtocolTcpOrUdp);
  EXPECT_EQ(named->direction, kDirectionEither);
  EXPECT_EQ(named->logging, 0);
  EXPECT_EQ(named->threshold, 1u);
  EXPECT_EQ(named->times.times_set, 0u);
  // The five references have different pointer types; as const void* they fit in one list.
  for (const void* ref : {static_cast<const void*>(named->local_address), static_cast<const void*>(named->remote_address),
                          static_cast<const void*>(named->local_service), static_cast<const void*>(named->remote_service),
                          static_cast<const void*>(named->application)}) {
    EXPECT_EQ(ref, nullptr);
  }
  // A rule without a description is named after its key.
  EXPECT_STREQ(test::Rule(set, 1)->name, "Rule7");
}

TEST_F(RuleTreeEdgeTest, RulesLoadInNumberOrderAndSaveRenumbered) {
  // Sorted as text, Rule10 would come before Rule2. The stored numbers, 2 and 1, must put it
  // after.
  const std::pair<const char*, std::uint32_t> stored[] = {{"Rule0", 0}, {"Rule10", 2}, {"Rule2", 1}};
  for (const auto& [key, number] : stored) {
    PlantNumber(std::string("IPFilterRules\\") + key, "RuleNumber", number);
  }
  // Equal numbers keep the enumeration order (Rule4 before Rule5).
  PlantNumber("IPFilterRules\\Rule5", "RuleNumber", 7);
  // Planted after Rule5 but expected before it, so the order of creation cannot be what decides a
  // tie.
  PlantNumber("IPFilterRules\\Rule4", "RuleNumber", 7);
  FirewallRuleSet set;
  ASSERT_TRUE(LoadRuleSet(set));
  EXPECT_EQ(test::RuleNames(set), (std::vector<std::string>{"Rule0", "Rule2", "Rule10", "Rule4", "Rule5"}));
  // Each rule is saved under its place in the list, so the five become Rule0 to Rule4 and the old
  // keys Rule5 and Rule10 must be gone.
  ASSERT_TRUE(SaveRuleSet(set));
  EXPECT_EQ(Subkeys("IPFilterRules"), (std::vector<std::string>{"Rule0", "Rule1", "Rule2", "Rule3", "Rule4"}));
  for (std::uint32_t n = 0; n < 5; ++n) {
    EXPECT_EQ(StoredNumber("IPFilterRules\\Rule" + std::to_string(n), "RuleNumber"), n);
  }
  // Rule10 had no description and took its key's name on loading. The save writes that name out,
  // so it stays with the rule although the key is now Rule2.
  EXPECT_EQ(StoredText("IPFilterRules\\Rule2", "RuleDescription"), "Rule10");
}

TEST_F(RuleTreeEdgeTest, AHostAddressListEndsAtTheFirstZero) {
  PlantNumber("IPHosts\\h", "IPAddress", 0);
  PlantNumber("IPHosts\\h", "IPAddressList1", AddressOf(1, 1, 1, 1));
  PlantNumber("IPHosts\\h", "IPAddressList2", 0);
  PlantNumber("IPHosts\\h", "IPAddressList3", AddressOf(3, 3, 3, 3));
  FirewallRuleSet set;
  // No rules key was planted, so the result is not looked at; the objects have to load all the
  // same.
  LoadRuleSet(set);
  AddressObject* host = FindObject(set.addresses, "IPHosts\\h");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->kind, AddressKind::kHostList);
  EXPECT_EQ(host->host_name, nullptr);
  ASSERT_EQ(host->addresses.count, 1u);
  EXPECT_EQ(host->addresses.items[0], AddressOf(1, 1, 1, 1));
}

TEST_F(RuleTreeEdgeTest, ServiceKeysReadAsListsWhenTheLowSixteenBitsMarkIt) {
  struct Case {
    const char* key;
    std::vector<std::pair<const char*, std::uint32_t>> values;
    ServiceKind kind;
    std::vector<std::uint32_t> ports;  // kList
    std::uint16_t first, last;         // kRange
  };
  // The mark is a beginning whose low sixteen bits are all ones: 65535 is 0xFFFF, and 0x1FFFF ends
  // in the same bits. Every value of such a key then counts as a port, the mark itself and the
  // ending included, at full 32-bit width. A key without a beginning is a list too, whatever its
  // values are called. A beginning of 0 alone is a range whose ending falls back to 0.
  const Case cases[] = {
      {"Services\\marker", {{"ServiceRangeBeginning", 65535}}, ServiceKind::kList, {65535}, 0, 0},
      {"Services\\marker32", {{"ServiceRangeBeginning", 0x1FFFF}, {"ServiceRangeEnding", 9}}, ServiceKind::kList,
       {0x1FFFF, 9}, 0, 0},
      {"Services\\any names", {{"a", 21}, {"ServiceList9", 22}, {"zz", 23}}, ServiceKind::kList, {21, 22, 23}, 0, 0},
      {"Services\\range", {{"ServiceRangeBeginning", 6000}, {"ServiceRangeEnding", 6010}}, ServiceKind::kRange, {},
       6000, 6010},
      {"Services\\half range", {{"ServiceRangeBeginning", 0}}, ServiceKind::kRange, {}, 0, 0},
  };
  // All keys are planted before the one load, so the cases also must not disturb each other.
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.values) PlantNumber(c.key, name, value);
  }
  FirewallRuleSet set;
  LoadRuleSet(set);
  for (const Case& c : cases) {
    ServiceObject* service = FindObject(set.services, c.key);
    ASSERT_NE(service, nullptr) << c.key;
    EXPECT_EQ(service->kind, c.kind) << c.key;
    if (c.kind == ServiceKind::kList) {
      EXPECT_EQ(std::vector<std::uint32_t>(service->ports.begin(), service->ports.end()), c.ports) << c.key;
    } else {
      EXPECT_EQ(service->range_first, c.first) << c.key;
      EXPECT_EQ(service->range_last, c.last) << c.key;
    }
  }
  // After a save the list values are named ServiceList1 ... in enumeration order.
  FirewallRule* rule = AppendRule(set);
  rule->name = set.arena.CopyText("r");
  // Only this service is used by a rule, so the save keeps it and drops the others, as the check
  // on the range key shows.
  rule->remote_service = FindObject(set.services, "Services\\any names");
  ASSERT_TRUE(SaveRuleSet(set));
  EXPECT_EQ(ValueNamesOf("Services\\any names"),
            (std::vector<std::string>{"ServiceList1", "ServiceList2", "ServiceList3"}));
  // The values were a, ServiceList9 and zz; the third becomes ServiceList3 and keeps its 23.
  EXPECT_EQ(StoredNumber("Services\\any names", "ServiceList3"), 23u);
  EXPECT_FALSE(KeyExists("Services\\range"));
}

TEST_F(RuleTreeEdgeTest, GroupReferencesSurviveAndUnusedObjectsGo) {
  PlantNumber("IPHosts\\member", "IPAddress", AddressOf(10, 1, 1, 1));
  PlantNumber("IPHosts\\kept by group", "IPAddress", AddressOf(10, 2, 2, 2));
  PlantNumber("IPHosts\\unused", "IPAddress", AddressOf(10, 3, 3, 3));
  // Office has one member that exists and one that does not, Idle has a good member but no rule
  // that uses it, and Dangling has only missing members.
  PlantText("IPGroups\\Office", "IPGroupList1", "IPHosts\\member");
  PlantText("IPGroups\\Office", "IPGroupList2", "IPHosts\\nowhere");
  PlantText("IPGroups\\Idle", "IPGroupList1", "IPHosts\\kept by group");
  PlantText("IPGroups\\Dangling", "IPGroupList1", "IPHosts\\nowhere");
  PlantText("IPGroups\\Dangling", "IPGroupList2", "IPGroups\\Nowhere");
  PlantText("IPFilterRules\\Rule0", "RuleRemoteIPObject", "IPGroups\\Office");
  PlantText("IPFilterRules\\Rule0", "RuleLocalIPObject", "IPHosts\\nowhere");
  FirewallRuleSet set;
  ASSERT_TRUE(LoadRuleSet(set));
  FirewallRule* rule = test::Rule(set, 0);
  // A reference to a missing object becomes null and does not make the load fail.
  EXPECT_EQ(rule->local_address, nullptr);
  ASSERT_NE(rule->remote_address, nullptr);
  // A rule's address fields point to address objects, so a group is reached through an object of
  // kind kGroupRef that stands in the field for it.
  EXPECT_EQ(rule->remote_address->kind, AddressKind::kGroupRef);
  EXPECT_EQ(FindObject(set.addresses, "IPGroups\\Office"), nullptr);  // the reference is not listed
  // The missing member stays in the loaded group, marked as unresolved; it is the save that leaves
  // it out.
  EXPECT_EQ(FindObject(set.groups, "IPGroups\\Office")->members.items[1].kind, MemberKind::kUnresolved);

  ASSERT_TRUE(SaveRuleSet(set));
  EXPECT_EQ(StoredText("IPFilterRules\\Rule0", "RuleRemoteIPObject"), "IPGroups\\Office");
  EXPECT_EQ(ValueNamesOf("IPGroups\\Office"), std::vector<std::string>{"IPGroupList1"});
  EXPECT_EQ(StoredText("IPGroups\\Office", "IPGroupList1"), "IPHosts\\member");
  EXPECT_TRUE(KeyExists("IPHosts\\member"));
  // A group is kept while it has a member that exists, even if no rule uses it, and it keeps that
  // member's key alive too. Dangling has nothing left to write and goes.
  EXPECT_TRUE(KeyExists("IPGroups\\Idle"));
  EXPECT_TRUE(KeyExists("IPHosts\\kept by group"));
  EXPECT_FALSE(KeyExists("IPHosts\\unused"));
  EXPECT_FALSE(KeyExists("IPGroups\\Dangling"));
}

TEST_F(RuleTreeEdgeTest, SeparateRulesShareAHostButNotAnApplication) {
  FirewallRuleSet set;
  for (const char* name : {"one", "two"}) {
    FirewallRule* rule = AppendRule(set);
    rule->name = set.arena.CopyText(name);
    // The second turn asks for the same name without a current object and gets the first turn's
    // host back, so two rules lead to one stored key.
    rule->remote_address = MakeAddressObject(set, nullptr, AddressKind::kHost, "server",
                                             AddressValue::Address(AddressOf(10, 0, 0, 7)));
    rule->application = MakeApplicationObject(set, nullptr, "Mail", "/usr/bin/mail");
  }
  ASSERT_TRUE(SaveRuleSet(set));
  EXPECT_EQ(Subkeys("IPHosts"), std::vector<std::string>{"server"});
  EXPECT_EQ(Subkeys("Applications"), (std::vector<std::string>{"Mail", "Mail_1"}));
  // The second rule must refer to the suffixed name, or both rules would load with the first
  // application.
  EXPECT_EQ(StoredText("IPFilterRules\\Rule1", "RuleApplicationObject"), "Applications\\Mail_1");
}

TEST_F(RuleTreeEdgeTest, AllZeroTimesAreNotSavedAndAnEmptySetRemovesTheTree) {
  FirewallRuleSet set;
  FirewallRule* rule = AppendRule(set);
  rule->name = set.arena.CopyText("quiet");
  rule->times.times_set = 0;
  ASSERT_TRUE(SaveRuleSet(set));
  // Without times neither the reference in the rule nor the key for the times objects is written.
  EXPECT_FALSE(Raw("IPFilterRules\\Rule0", "RuleActivationTimesObject").has_value());
  EXPECT_FALSE(KeyExists("ActivationTimes"));

  FirewallRuleSet empty;
  // The save above left a tree, so this one has something to remove, down to the tree's own key.
  // Loading then reports false, as if nothing had been stored.
  ASSERT_TRUE(SaveRuleSet(empty));
  EXPECT_FALSE(KeyExists(""));
  EXPECT_FALSE(LoadRuleSet(empty));
}

}  // namespace
}  // namespace kestrel::firewall
