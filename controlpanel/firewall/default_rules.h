// The twelve default rules (DefaultRuleTable), made into a set and saved.
#pragma once
#include "firewall/rule_set.h"

namespace kestrel::firewall {

// Turns ICMP filtering on, appends the default rules to set (objects shared
// between rows that name the same one), saves the set and returns the result
// of the save. The firewall page runs it when there is no rule tree yet.
bool CreateDefaultRules(FirewallRuleSet& set);

}  // namespace kestrel::firewall
