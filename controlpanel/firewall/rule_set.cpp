/*
 * Keeps the ordered ring of rules together with its count and a one-entry position cache. Lookups
 * by position step on from the cached rule when they can. Appending leaves earlier positions valid
 * and so keeps the cache, while deleting, moving and freeing reset it.
 */
#include "firewall/rule_set.h"

namespace kestrel::firewall {
namespace {

void ResetCache(FirewallRuleSet& set) {
  set.cached_position = -2;
  set.cached_rule = nullptr;
}

}  // namespace

void FreeRuleSet(FirewallRuleSet& set) {
  set.rules = {};
  set.addresses = {};
  set.services = {};
  set.applications = {};
  set.groups = {};
  set.count = 0;
  set.incomplete = false;
  set.visit_epoch = 0;
  ResetCache(set);
  set.arena.Release();
}

std::int32_t RuleCount(const FirewallRuleSet& set) { return set.count; }

bool RuleAt(FirewallRuleSet& set, std::int32_t position, FirewallRule** rule) {
  if (set.rules.empty() || position < 0 || position >= set.count) return false;
  FirewallRule* at = nullptr;
  // After position 4, asking for 5 takes one step; asking for 4 again walks from the first rule.
  // The range check above keeps next from wrapping round.
  if (set.cached_rule && position == set.cached_position + 1) {
    at = set.cached_rule->next;
  } else {
    at = set.rules.first;
    for (std::int32_t i = 0; i < position; ++i) at = at->next;
  }
  set.cached_position = position;
  set.cached_rule = at;
  *rule = at;
  return true;
}

FirewallRule* AppendRule(FirewallRuleSet& set, std::int32_t* position) {
  FirewallRule* rule = set.arena.New<FirewallRule>();
  if (!rule) return nullptr;
  set.rules.Append(rule);
  if (position) *position = set.count;
  ++set.count;
  return rule;
}

void DeleteRule(FirewallRuleSet& set, FirewallRule* rule) {
  // The record's memory goes back with the arena.
  set.rules.Unlink(rule);
  --set.count;
  ResetCache(set);
}

void MoveRule(FirewallRuleSet& set, FirewallRule* rule, int direction) {
  if (direction < 0) {
    if (rule == set.rules.first) return;
    // Taken before Unlink, which nulls the rule's links. Moving C up in A, B, C leaves A, B, then
    // inserts before B.
    FirewallRule* previous = rule->prev;
    set.rules.Unlink(rule);
    set.rules.InsertBefore(previous, rule);
  } else {
    if (rule == set.rules.last()) return;
    FirewallRule* following = rule->next;
    set.rules.Unlink(rule);
    set.rules.InsertAfter(following, rule);
  }
  ResetCache(set);
}

}  // namespace kestrel::firewall
