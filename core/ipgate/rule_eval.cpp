/*
 * Turns a connection record into a probe and finds the rule that decides it. MakeProbe normalises
 * protocol, direction, addresses, ports and path; Evaluate picks the index bucket for protocol and
 * direction, merges its candidate lists in ascending rule index, and tests each candidate against
 * its bounds first and its full terms second. The rule set is only read, so the one outside effect
 * is the observer's call. The probe's path is a view, so the record must outlive the evaluation.
 */
#include "ipgate/rule_eval.h"

#include <cstring>

namespace kestrel::ipgate {

namespace {

// A masked term keeps its network in a and its mask in b; otherwise a and b are the inclusive ends
// of a range.
bool AddressFits(const CompiledRuleSet& set, const TermSlice& slice, std::uint32_t address) {
  if (slice.any) return true;
  if (address == 0) return false;
  const AddressTerm* term = set.addresses.data() + slice.begin;
  for (const AddressTerm* end = term + slice.count; term != end; ++term) {
    if (term->masked ? (address & term->b) == term->a : address >= term->a && address <= term->b) return true;
  }
  return false;
}

// The caller says whether the port is known, because 0 means unknown for TCP and UDP but is a real
// type for ICMP.
bool PortFits(const CompiledRuleSet& set, const TermSlice& slice, std::uint32_t port, bool known) {
  if (slice.any) return true;
  if (!known) return false;
  const PortTerm* term = set.ports.data() + slice.begin;
  for (const PortTerm* end = term + slice.count; term != end; ++term) {
    if (port >= term->first && port <= term->last) return true;
  }
  return false;
}

bool PathFits(const CompiledRuleSet& set, const TermSlice& slice, std::string_view path) {
  if (slice.any) return true;
  if (path.empty()) return false;
  for (std::uint32_t i = slice.begin; i < slice.begin + slice.count; ++i) {
    if (set.paths[i] == path) return true;
  }
  return false;
}

bool Fits(const CompiledRuleSet& set, const CompiledRule& rule, const Probe& probe, const Moment& now) {
  if (probe.icmp) {
    // An ICMP rule names the type with either service.
    if (!PortFits(set, rule.local_service, probe.local_port, true) ||
        !PortFits(set, rule.remote_service, probe.remote_port, true))
      return false;
  } else if (!PortFits(set, rule.remote_service, probe.remote_port, probe.remote_port != 0) ||
             !PortFits(set, rule.local_service, probe.local_port, probe.local_port != 0)) {
    return false;
  }
  return AddressFits(set, rule.remote_address, probe.remote_address) &&
         AddressFits(set, rule.local_address, probe.local_address) && PathFits(set, rule.application, probe.path) &&
         TimesActive(set.times[rule.times_index], now);
}

// Maps the bit values 1, 2 and anything else to 0, 1 and 2, so protocol and direction together
// select one of six buckets.
int BitIndex(std::uint8_t bit) { return bit == 1 ? 0 : bit == 2 ? 1 : 2; }

}  // namespace

std::optional<Probe> MakeProbe(const fwfilter::ConnectionRecord& record) {
  Probe p;
  switch (record.protocol) {
    case 6: p.protocol_bit = kProtoTcp; break;
    case 17: p.protocol_bit = kProtoUdp; break;
    case 1: p.protocol_bit = kProtoIcmp; p.icmp = true; break;
    default: return std::nullopt;
  }
  switch (record.direction) {
    case 1: p.direction_bit = kDirOut; break;
    case 2: p.direction_bit = kDirIn; break;
    default: return std::nullopt;
  }
  p.local_address = HostOrder(record.local_address);
  p.remote_address = HostOrder(record.remote_address);
  if (p.icmp) {
    // The type sits on the local side inbound and on the remote side outbound.
    const std::uint32_t type = (p.direction_bit == kDirIn ? record.local_port : record.remote_port) & 0xFFFF;
    p.local_port = p.remote_port = type;
  } else {
    p.local_port = record.local_port & 0xFFFF;
    p.remote_port = record.remote_port & 0xFFFF;
  }
  const std::size_t length = strnlen(record.path, sizeof(record.path));
  const std::string_view path(record.path, length);
  // The placeholder leaves the path empty, which PathFits accepts only for a rule without a
  // program.
  if (path != fwfilter::kNoApplication) p.path = path;
  return p;
}

Decision Evaluate(const CompiledRuleSet& set, const Probe& probe, const Moment& now, MatchObserver* observer) {
  const RuleIndex& bucket = set.buckets[2 * BitIndex(probe.protocol_bit) + BitIndex(probe.direction_bit)];
  // The candidate lists, each ascending; walked together in rule order.
  struct Cursor {
    const std::uint32_t* at = nullptr;
    const std::uint32_t* end = nullptr;
  };
  Cursor lists[6];
  std::size_t count = 0;
  const auto add = [&](const std::vector<std::uint32_t>* list) {
    // Empty lists are left out, since the merge reads each cursor before checking its end.
    if (list && !list->empty()) lists[count++] = {list->data(), list->data() + list->size()};
  };
  const auto in = [](const auto& map, const auto& key) -> const std::vector<std::uint32_t>* {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
  };
  add(in(bucket.by_remote_port, probe.remote_port));
  add(in(bucket.by_local_port, probe.local_port));
  if (!probe.path.empty()) add(in(bucket.by_path, probe.path));
  add(in(bucket.by_remote_net, probe.remote_address >> 16));
  add(in(bucket.by_local_net, probe.local_address >> 16));
  add(&bucket.rest);
  while (count > 0) {
    std::size_t next = 0;
    for (std::size_t i = 1; i < count; ++i)
      if (*lists[i].at < *lists[next].at) next = i;
    const std::uint32_t index = *lists[next].at;
    // A used-up list is replaced by the last one, so every remaining cursor has a value.
    // Duplicates are not dropped: an index in two lists would be evaluated twice.
    if (++lists[next].at == lists[next].end) lists[next] = lists[--count];
    const RuleBounds& b = set.bounds[index];
    if (probe.remote_address < b.remote_low || probe.remote_address > b.remote_high ||
        probe.local_address < b.local_low || probe.local_address > b.local_high ||
        probe.remote_port < b.remote_port_low || probe.remote_port > b.remote_port_high ||
        probe.local_port < b.local_port_low || probe.local_port > b.local_port_high)
      continue;
    const CompiledRule& rule = set.rules[index];
    if (!Fits(set, rule, probe, now)) continue;
    // Reported before the action is looked at, so with a fitting Ignore at index 0 and Permit at
    // index 1 the observer gets 0, then 1, and the permit is returned.
    if (observer) observer->Matched(index);
    if (rule.action == firewall::kActionBlock || rule.action == firewall::kActionPermit)
      return Decision{rule.action, rule.position, index};
  }
  return Decision{};
}

}  // namespace kestrel::ipgate
