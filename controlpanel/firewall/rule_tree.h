// The rule set's registry form, the tree "FirewallObjects" (HKEY_LOCAL_MACHINE
// Software\ZVN\VEX\FirewallObjects, layout in firewall/tree_names.h). The
// control panel is its only writer; the firewall engine reads it on reload.
#pragma once
#include "firewall/rule_set.h"

namespace kestrel::firewall {

// Replaces the set's contents by the tree. True when the key
// FirewallObjects\IPFilterRules exists (even without rules); false leaves the
// set empty but usable. Missing or damaged values take their defaults,
// unknown references read as any, unreadable subkeys are skipped. Rules come
// out in RuleNumber order, equal numbers in enumeration order.
bool LoadRuleSet(FirewallRuleSet& set);

// Replaces the whole tree by the set. The previous tree is saved to a private
// backup file first and restored when any write fails, so a failed save
// leaves the tree as it was (and no tree when there was none). False when the
// backup cannot be taken (nothing is then changed), when writing fails, and
// for a set whose load ran out of memory. Objects that no saved rule and no
// group refers to are dropped; unnamed rules are not saved; every saved
// rule's number becomes its position.
bool SaveRuleSet(FirewallRuleSet& set);

}  // namespace kestrel::firewall
