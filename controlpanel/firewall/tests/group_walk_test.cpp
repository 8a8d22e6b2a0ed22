/*
 * Checks that walking nested address groups ends and enters each reachable group once, even where
 * groups contain themselves or each other. The first test builds small group graphs in memory from
 * member names and counts the visits reported through WalkGroup's two callbacks. The second plants
 * cyclic groups in the registry, loads, saves and loads them again, and compares reference counts,
 * stored members and summaries.
 */
#include "firewall/group_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "firewall/address_text.h"
#include "firewall/rule_tree.h"
#include "firewall/tests/rule_tree_fixture.h"

namespace kestrel::firewall {
namespace {

// Groups "g0", "g1" ... and hosts "a0", "a1" ..., wired by member lists:
// "gN" names a group, "aN" an address.
struct Topology {
  const char* title;
  std::vector<std::vector<std::string>> members;  // per group
  // Counts memberships, not distinct addresses: in the ring g0 and g1 both hold a0, so it is
  // visited twice, while in the diamond g3 is entered once and a0 counted once. An address left
  // out must not be visited.
  std::map<std::string, int> expected_address_visits;
};

TEST(GroupWalkTest, EveryReachableGroupIsVisitedOnceWhateverTheCycles) {
  const Topology topologies[] = {
      {"contains itself", {{"g0", "a0"}}, {{"a0", 1}}},
      {"two contain each other", {{"g1", "a0"}, {"g0", "a1"}}, {{"a0", 1}, {"a1", 1}}},
      {"three in a ring sharing an address", {{"g1", "a0"}, {"g2", "a0"}, {"g0", "a1"}}, {{"a0", 2}, {"a1", 1}}},
      {"diamond", {{"g1", "g2"}, {"g3"}, {"g3"}, {"a0"}}, {{"a0", 1}}},
      {"only cycles", {{"g1"}, {"g0"}}, {}},
  };
  for (const Topology& t : topologies) {
    FirewallRuleSet set;
    std::vector<AddressGroup*> groups;
    std::map<std::string, AddressObject*> addresses;
    // Creates the groups first, so that a member list can point to a group that comes later, as g0
    // does to g1.
    for (std::size_t i = 0; i < t.members.size(); ++i) {
      AddressGroup* group = set.arena.New<AddressGroup>();
      group->name = set.arena.CopyText("IPGroups\\g" + std::to_string(i));
      set.groups.Append(group);
      groups.push_back(group);
    }
    for (std::size_t i = 0; i < t.members.size(); ++i) {
      for (const std::string& name : t.members[i]) {
        GroupMember member{};
        if (name[0] == 'g') {
          member.kind = MemberKind::kGroup;
          member.group = groups[std::stoul(name.substr(1))];
        } else {
          // A reference into the map: the first mention of a name creates the object and later
          // ones reuse it, which is what makes a0 shared between groups.
          AddressObject*& object = addresses[name];
          if (!object) object = set.arena.New<AddressObject>();
          member.kind = MemberKind::kAddress;
          member.address = object;
        }
        ASSERT_TRUE(groups[i]->members.Append(set.arena, member));
      }
    }
    // Walk twice: the marks of the first walk must not hide groups from the second.
    for (int round = 0; round < 2; ++round) {
      std::map<const AddressGroup*, int> group_visits;
      std::map<const AddressObject*, int> address_visits;
      WalkGroup(
          set, groups[0], [&](AddressGroup* g) { ++group_visits[g]; },
          [&](AddressObject* a) { ++address_visits[a]; });
      for (const auto& [group, visits] : group_visits) EXPECT_EQ(visits, 1) << t.title << " " << group->name;
      // Holds because each topology is wired so that g0 reaches all its groups; a new one with an
      // unreachable group would fail here.
      EXPECT_EQ(group_visits.size(), t.members.size()) << t.title;
      std::map<std::string, int> seen;
      for (const auto& [name, object] : addresses) {
        // Asks count first, since operator[] alone would add unvisited addresses with a zero and
        // spoil the comparison.
        if (address_visits.count(object)) seen[name] = address_visits[object];
      }
      EXPECT_EQ(seen, t.expected_address_visits) << t.title << " round " << round;
    }
  }
}

class GroupCycleTreeTest : public test::RuleTreeTest {};

// Cyclic groups from an edited registry load, save and load again, keeping
// their members.
TEST_F(GroupCycleTreeTest, CyclicGroupsSaveAndReload) {
  PlantNumber("IPHosts\\a", "IPAddress", AddressOf(10, 0, 0, 1));
  PlantNumber("IPHosts\\b", "IPAddress", AddressOf(10, 0, 0, 2));
  PlantText("IPGroups\\Self", "IPGroupList1", "IPGroups\\Self");
  PlantText("IPGroups\\Self", "IPGroupList2", "IPHosts\\a");
  PlantText("IPGroups\\Ping", "IPGroupList1", "IPGroups\\Pong");
  PlantText("IPGroups\\Pong", "IPGroupList1", "IPGroups\\Ping");
  PlantText("IPGroups\\Pong", "IPGroupList2", "IPHosts\\b");
  PlantText("IPFilterRules\\Rule0", "RuleDescription", "self");
  PlantText("IPFilterRules\\Rule0", "RuleRemoteIPObject", "IPGroups\\Self");
  PlantNumber("IPFilterRules\\Rule1", "RuleNumber", 1);
  PlantText("IPFilterRules\\Rule1", "RuleDescription", "ping");
  PlantText("IPFilterRules\\Rule1", "RuleLocalIPObject", "IPGroups\\Ping");

  FirewallRuleSet set;
  ASSERT_TRUE(LoadRuleSet(set));
  // Taken before the save, so the final comparison is with what the first load read.
  const std::string before = test::Summary(set);
  ASSERT_TRUE(SaveRuleSet(set));
  // One count from the rule's walk (each group entered once), one for being a member.
  EXPECT_EQ(FindObject(set.groups, "IPGroups\\Self")->ref_count, 2u);
  // The walk from Ping enters Ping and then Pong, one count each; each is also a member of the
  // other, which makes 2.
  EXPECT_EQ(FindObject(set.groups, "IPGroups\\Ping")->ref_count, 2u);
  EXPECT_EQ(FindObject(set.groups, "IPGroups\\Pong")->ref_count, 2u);
  EXPECT_EQ(StoredText("IPGroups\\Self", "IPGroupList1"), "IPGroups\\Self");
  EXPECT_EQ(StoredText("IPGroups\\Pong", "IPGroupList2"), "IPHosts\\b");
  EXPECT_EQ(StoredNumber("IPHosts\\a", "IPAddress"), AddressOf(10, 0, 0, 1));
  EXPECT_EQ(StoredNumber("IPHosts\\b", "IPAddress"), AddressOf(10, 0, 0, 2));

  FirewallRuleSet again;
  ASSERT_TRUE(LoadRuleSet(again));
  EXPECT_EQ(test::Summary(again), before);
}

}  // namespace
}  // namespace kestrel::firewall
