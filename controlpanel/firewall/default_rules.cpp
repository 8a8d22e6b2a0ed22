/*
 * Turns the rows of DefaultRuleTable into rules, with the objects they refer to made or shared
 * through the object makers. HostOf and ServiceOf return null both for an empty column and for a
 * failure, so CreateDefaultRules compares each finished rule with its row to tell the two apart.
 * Rules are saved only after the last row is complete; a failure before that returns false and
 * leaves the rules appended so far in the set.
 */
#include "firewall/default_rules.h"

#include <span>

#include "firewall/address_text.h"
#include "firewall/builtin_tables.h"
#include "firewall/firewall_control.h"
#include "firewall/object_makers.h"
#include "firewall/rule_tree.h"

namespace kestrel::firewall {
namespace {

// Passing no current object lets the maker reuse one of the same name, so both loopback rows point
// to a single "localhost".
AddressObject* HostOf(FirewallRuleSet& set, const char* host_name, const char* address_text) {
  std::uint32_t address = 0;
  if (!host_name || !address_text || !ParseDottedAddress(address_text, &address)) return nullptr;
  return MakeAddressObject(set, nullptr, AddressKind::kHost, host_name, AddressValue::Address(address));
}

ServiceObject* ServiceOf(FirewallRuleSet& set, const DefaultService& service) {
  if (service.count == 0) return nullptr;
  const std::span<const std::uint32_t> ports(service.ports, service.count);
  // The list maker ignores the name and numbers its objects itself, hence the empty text.
  return service.name ? MakeServiceObject(set, nullptr, ServiceMakeKind::kSingle, service.name, ports)
                      : MakeServiceObject(set, nullptr, ServiceMakeKind::kList, "", ports);
}

}  // namespace

bool CreateDefaultRules(FirewallRuleSet& set) {
  // Comes before the rules are built, so the filter setting is not undone when a later step fails.
  EnableIcmpFiltering();
  for (const DefaultRuleRow& row : DefaultRuleTable) {
    FirewallRule* rule = AppendRule(set);
    if (!rule) return false;
    rule->in_use = 1;
    rule->action = row.action;
    rule->name = set.arena.CopyText(row.name);
    rule->logging = row.logging;
    rule->threshold = 1;
    rule->direction = row.direction;
    rule->protocol = row.protocol;
    if (row.application_name && row.application_path) {
      rule->application = MakeApplicationObject(set, nullptr, row.application_name, row.application_path);
    }
    rule->remote_address = HostOf(set, row.host_name, row.remote_address);
    rule->local_address = HostOf(set, row.host_name, row.local_address);
    rule->remote_service = ServiceOf(set, row.remote_service);
    rule->local_service = ServiceOf(set, row.local_service);
    // A row whose object could not be made would save as a rule for any
    // address or port, wider than the table says: save nothing instead.
    const bool complete = rule->name && (!row.application_name || rule->application) &&
                          (!row.remote_address || rule->remote_address) &&
                          (!row.local_address || rule->local_address) &&
                          (row.remote_service.count == 0 || rule->remote_service) &&
                          (row.local_service.count == 0 || rule->local_service);
    if (!complete) return false;
  }
  return SaveRuleSet(set);
}

}  // namespace kestrel::firewall
