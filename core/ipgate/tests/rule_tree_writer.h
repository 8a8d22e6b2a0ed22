// Writes hand-made "FirewallObjects" trees into the test's registry, value
// by value, the way the control panel stores them, and builds connection
// records from text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "firewall/connection_record.h"
#include "firewall/rule_set.h"

namespace kestrel::ipgate::test {

// Transmission order of a dotted address (0 for "*").
std::uint32_t Tx(const std::string& dotted);

struct RuleSpec {
  std::string name{};
  std::uint16_t action = firewall::kActionPermit;
  std::uint16_t protocol = firewall::kProtocolTcp;
  std::uint16_t direction = firewall::kDirectionOutbound;
  std::uint16_t logging = 0;
  std::uint32_t threshold = 1;
  std::uint32_t in_use = 1;
  // Object names; empty = any.
  std::string local_ip{}, local_service{}, remote_ip{}, remote_service{}, application{};
  bool timed = false;  // writes ActivationTimes\Rule<n> from `times`
  firewall::ActivationTimes times{};
};

class TreeWriter {
 public:
  // Rule<n> with RuleNumber n.
  void Rule(int n, const RuleSpec& spec);
  void Host(const std::string& name, const std::vector<std::string>& addresses);
  void Range(const std::string& name, const std::string& first, const std::string& last);
  void Network(const std::string& name, const std::string& network, const std::string& mask);
  void Group(const std::string& name, const std::vector<std::string>& members);
  void Ports(const std::string& name, const std::vector<std::uint32_t>& ports);
  void PortRange(const std::string& name, std::uint32_t first, std::uint32_t last);
  void Application(const std::string& name, const std::vector<std::string>& paths);
  // An empty rules key: a tree without rules.
  void NoRules();
};

// protocol 6/17/1, direction 1 out / 2 in, "a.b.c.d:port" ("*" parts are 0),
// the program's path.
fwfilter::ConnectionRecord Record(std::uint32_t protocol, std::uint32_t direction, const std::string& local,
                                  const std::string& remote, const std::string& path = "");

}  // namespace kestrel::ipgate::test
