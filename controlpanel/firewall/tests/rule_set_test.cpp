/*
 * Checks the ordered rule list of a FirewallRuleSet and the arena that its memory comes from.
 * Rules are named after their starting positions, so the names show which rule ended up where
 * after a delete or a move. RuleAt remembers a place between calls, and for that reason the cases
 * look up a position both before and after they change the list. Small arenas then show what
 * happens when memory runs out and after it is released.
 */
#include "firewall/rule_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall/tests/rule_tree_fixture.h"

namespace kestrel::firewall {
namespace {

using test::RuleNames;

// A set of rules named "0", "1", ...
void Fill(FirewallRuleSet& set, int count) {
  for (int i = 0; i < count; ++i) {
    // Starts at an impossible position, so a call that does not write it fails the check below.
    std::int32_t position = -1;
    FirewallRule* rule = AppendRule(set, &position);
    // A fatal assertion leaves only this helper; the calling test goes on with a shorter set.
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(position, i);
    // The temporary string ends with this statement, so the name needs a copy that lives as long
    // as the set.
    rule->name = set.arena.CopyText(std::to_string(i));
  }
}

TEST(RuleSetTest, AppendedRulesAreZeroedAndCounted) {
  FirewallRuleSet set;
  Fill(set, 3);
  EXPECT_EQ(RuleCount(set), 3);
  FirewallRule* rule = AppendRule(set);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->name, nullptr);
  EXPECT_EQ(rule->action, 0);
  EXPECT_EQ(rule->times.times_set, 0u);
  EXPECT_EQ(rule->remote_address, nullptr);
  EXPECT_EQ(set.rules.last(), rule);
}

TEST(RuleSetTest, RuleAtFindsEveryPositionInAnyOrderAndRefusesOthers) {
  FirewallRuleSet set;
  FirewallRule* rule = nullptr;
  EXPECT_FALSE(RuleAt(set, 0, &rule));
  Fill(set, 5);
  // Sequential, backwards and jumping walks must all agree with the list.
  for (int position : {0, 1, 2, 3, 4, 4, 2, 0, 3, 1}) {
    // After the walk from 0 to 4 come a repeat of 4, steps back to 2 and 0, a jump ahead to 3 and
    // a step back to 1, so the cached place is approached from both sides.
    ASSERT_TRUE(RuleAt(set, position, &rule));
    EXPECT_EQ(std::string(rule->name), std::to_string(position));
  }
  for (int position : {-1, 5, 100}) EXPECT_FALSE(RuleAt(set, position, &rule)) << position;
}

TEST(RuleSetTest, DeleteRuleRelinksAndResetsTheCache) {
  struct Case {
    int remove;
    std::vector<std::string> left;
  };
  for (const Case& c : {Case{0, {"1", "2"}}, Case{1, {"0", "2"}}, Case{2, {"0", "1"}}}) {
    FirewallRuleSet set;
    Fill(set, 3);
    FirewallRule* doomed = nullptr;
    // This lookup also leaves the cache on the rule about to go. If the cache outlived the delete,
    // position 1 could still give a removed rule; after removing 1 it must give "2".
    ASSERT_TRUE(RuleAt(set, c.remove, &doomed));
    DeleteRule(set, doomed);
    EXPECT_EQ(RuleCount(set), 2);
    EXPECT_EQ(RuleNames(set), c.left) << "removing " << c.remove;
    FirewallRule* second = nullptr;
    ASSERT_TRUE(RuleAt(set, 1, &second));
    EXPECT_EQ(std::string(second->name), c.left[1]);
  }
  FirewallRuleSet single;
  Fill(single, 1);
  // The only rule is its own neighbour in the ring, so relinking alone would not empty the list.
  DeleteRule(single, single.rules.first);
  EXPECT_TRUE(single.rules.empty());
  FirewallRule* rule = nullptr;
  EXPECT_FALSE(RuleAt(single, 0, &rule));
}

TEST(RuleSetTest, MoveRuleSwapsWithItsNeighbour) {
  struct Case {
    int position;
    int direction;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {1, -1, {"1", "0", "2", "3"}},  // into first place
      {0, 1, {"1", "0", "2", "3"}},   // out of first place
      {2, 1, {"0", "1", "3", "2"}},   // into last place
      {3, -1, {"0", "1", "3", "2"}},  // out of last place
      {0, -1, {"0", "1", "2", "3"}},  // the first does not move up
      {3, 1, {"0", "1", "2", "3"}},   // the last does not move down
  };
  for (const Case& c : cases) {
    FirewallRuleSet set;
    Fill(set, 4);
    FirewallRule* rule = nullptr;
    ASSERT_TRUE(RuleAt(set, c.position, &rule));
    MoveRule(set, rule, c.direction);
    EXPECT_EQ(RuleNames(set), c.order) << c.position << " by " << c.direction;
    // The cache was reset: positions read fresh from the list.
    ASSERT_TRUE(RuleAt(set, c.position + 1 < 4 ? c.position + 1 : 0, &rule));
    // Reads the position after the moved rule's old one, wrapping to 0 at the end: a case at
    // position 1 reads 2, a case at position 3 reads 0.
    EXPECT_EQ(std::string(rule->name), c.order[c.position + 1 < 4 ? c.position + 1 : 0]);
    // The ring stays closed both ways.
    EXPECT_EQ(set.rules.first->prev->next, set.rules.first);
  }
}

TEST(RuleSetTest, ExhaustedArenaMakesAppendFailWithoutDamage) {
  FirewallRuleSet set(Arena::kFirstBlock);
  int appended = 0;
  while (AppendRule(set)) ++appended;
  EXPECT_GT(appended, 10);
  EXPECT_EQ(RuleCount(set), appended);
  EXPECT_LE(set.arena.reserved(), Arena::kFirstBlock);
  // Releasing brings the reserved size back to zero, so the set that was full can take rules
  // again.
  FreeRuleSet(set);
  EXPECT_EQ(RuleCount(set), 0);
  EXPECT_EQ(set.arena.reserved(), 0u);
  EXPECT_NE(AppendRule(set), nullptr);
}

TEST(ArenaTest, BlocksGrowAndEveryPieceIsZeroedAndAligned) {
  Arena arena(1u << 20);
  std::vector<std::uint64_t*> pieces;
  for (int i = 0; i < 2000; ++i) {
    auto* piece = static_cast<std::uint64_t*>(arena.Allocate(24, alignof(std::uint64_t)));
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % alignof(std::uint64_t), 0u);
    EXPECT_EQ(piece[0] | piece[1] | piece[2], 0u);
    // Filling each piece with ones exposes overlap: a later piece sharing its bytes would not read
    // as zero, and the last loop finds ones that were overwritten.
    piece[0] = piece[1] = piece[2] = ~0ull;
    pieces.push_back(piece);
  }
  // One request larger than any block so far gets a block of its own.
  EXPECT_NE(arena.Allocate(100000, 1), nullptr);
  // The 2000 pieces take 48000 bytes and the large one 100000, well within the limit of 1048576.
  // This request for 2097152 exceeds the limit by itself.
  EXPECT_EQ(arena.Allocate(2u << 20, 1), nullptr);
  for (auto* piece : pieces) EXPECT_EQ(piece[2], ~0ull);
}

}  // namespace
}  // namespace kestrel::firewall
