// Expanding an address group into the groups and address objects it holds.
//
// Groups may name each other in a cycle (only an edited registry makes one).
// A walk marks each group it enters and never enters a marked group again, so
// a cycle ends the walk: a group met again counts as the members already
// seen. Every reachable group is visited once; an address object is visited
// once per membership.
#pragma once
#include <functional>

#include "firewall/rule_set.h"

namespace kestrel::firewall {

void WalkGroup(FirewallRuleSet& set, AddressGroup* group, const std::function<void(AddressGroup*)>& on_group,
               const std::function<void(AddressObject*)>& on_address);

}  // namespace kestrel::firewall
