// The rule set in the flat form the engine evaluates: made once per load
// from a FirewallRuleSet, immutable afterwards except for the match counts.
// Addresses are numbers in host order (10.0.0.1 is 0x0A000001) so that
// ranges compare as numbers; groups are expanded into their members.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "firewall/rule_set.h"

namespace kestrel::ipgate {

// Protocol and direction bits of a rule and of a connection.
inline constexpr std::uint8_t kProtoTcp = 1;
inline constexpr std::uint8_t kProtoUdp = 2;
inline constexpr std::uint8_t kProtoIcmp = 4;
inline constexpr std::uint8_t kDirOut = 1;
inline constexpr std::uint8_t kDirIn = 2;

// One address term: with `masked`, x & b == a; otherwise a <= x <= b.
struct AddressTerm {
  std::uint32_t a;
  std::uint32_t b;
  bool masked;
};

// Ports or ICMP types from first to last.
struct PortTerm {
  std::uint32_t first;
  std::uint32_t last;
};

// A slice of one of the set's term arrays; `any` when the rule has no object
// for it (an object without terms matches nothing).
struct TermSlice {
  std::uint32_t begin = 0;
  std::uint32_t count = 0;
  bool any = true;
};

struct CompiledRule {
  std::uint8_t protocols = 0;
  std::uint8_t directions = 0;
  std::uint16_t action = 0;
  std::uint16_t logging = 0;
  std::int32_t position = 0;  // in RuleNumber order, disabled rules counted
  std::uint32_t threshold = 1;
  std::uint32_t times_index = 0;  // into times; 0 when the rule has none set
  TermSlice local_address;
  TermSlice remote_address;
  TermSlice local_service;
  TermSlice remote_service;
  TermSlice application;
};

// A cheap first test of a rule: the smallest intervals that hold every
// address and port it can fit (0 to all ones for "any").
struct RuleBounds {
  std::uint32_t remote_low, remote_high;
  std::uint32_t local_low, local_high;
  std::uint32_t remote_port_low, remote_port_high;
  std::uint32_t local_port_low, local_port_high;
};

// The rules of one protocol and direction, each filed once under what
// narrows it most: one of the remote ports it lists, else one of the local
// ports, else one of its programs, else the /16 network that holds all its
// remote (else local) addresses, else with the rest. A connection's
// candidates are the lists of its ports, program and networks and the
// rest, merged back into rule order. Indices into CompiledRuleSet::rules,
// ascending.
struct RuleIndex {
  using Lists = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;
  Lists by_remote_port;
  Lists by_local_port;
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> by_path;
  Lists by_remote_net;  // address >> 16
  Lists by_local_net;
  std::vector<std::uint32_t> rest;
};

struct CompiledRuleSet {
  std::vector<CompiledRule> rules;  // enabled rules only, in order
  std::vector<RuleBounds> bounds;   // parallel to rules
  std::vector<std::string> names;   // parallel to rules
  std::vector<AddressTerm> addresses;
  std::vector<PortTerm> ports;
  std::vector<std::string> paths;
  std::vector<firewall::ActivationTimes> times;  // [0] is never used
  // For each protocol bit (tcp, udp, icmp) and direction bit (out, in):
  // bucket 2 * protocol + direction.
  RuleIndex buckets[6];
  std::int32_t total = 0;  // rules in the tree, disabled ones included
  // How often each rule has matched since the load.
  std::unique_ptr<std::atomic<std::uint32_t>[]> matches;
};

// Host order of an address held in transmission order from the lowest byte.
constexpr std::uint32_t HostOrder(std::uint32_t transmission) {
  return (transmission & 0xFFu) << 24 | ((transmission >> 8) & 0xFFu) << 16 |
         ((transmission >> 16) & 0xFFu) << 8 | transmission >> 24;
}

std::shared_ptr<const CompiledRuleSet> CompileRuleSet(firewall::FirewallRuleSet& set);

}  // namespace kestrel::ipgate
