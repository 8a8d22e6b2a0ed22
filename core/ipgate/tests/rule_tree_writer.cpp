/*
 * Writes firewall rules and the objects they name into the machine-scope settings, in the layout
 * the rule loader reads, and builds connection records to try against them. Rules refer to objects
 * by name only and nothing here checks the reference, so the two may be written in either order,
 * as long as both are there before the tree is loaded. Addresses in tree and records go through
 * the same conversion, so both sides use one byte order.
 */
#include "rule_tree_writer.h"

#include <arpa/inet.h>

#include <cstring>

#include "firewall/tree_names.h"
#include "settings/settings.h"

namespace kestrel::ipgate::test {

namespace {

using namespace firewall::tree;
using settings::ScopeMachine;

std::string Under(const char* category, const std::string& name) {
  return std::string(kRoot) + "\\" + category + "\\" + name;
}

// Object names carry their category key; the key path adds the root.
std::string ObjectKey(const std::string& full_name) { return std::string(kRoot) + "\\" + full_name; }

void Number(const std::string& key, const std::string& name, std::uint32_t value) {
  settings::SettingsWriteNumber(ScopeMachine, key.c_str(), name.c_str(), value);
}

void Text(const std::string& key, const std::string& name, const std::string& value) {
  settings::SettingsWriteString(ScopeMachine, key.c_str(), name.c_str(), value.c_str());
}

// Stored as the eight raw bytes of the number, in the machine's own byte order.
void Time(const std::string& key, const std::string& name, std::uint64_t value) {
  settings::SettingsWriteBinary(ScopeMachine, key.c_str(), name.c_str(), &value, sizeof(value));
}

}  // namespace

std::uint32_t Tx(const std::string& dotted) {
  if (dotted == "*" || dotted.empty()) return 0;
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

// The number n both names the rule's key and is stored as its rule number, so writing the same n
// again overwrites that rule's values.
void TreeWriter::Rule(int n, const RuleSpec& s) {
  const std::string key = Under(kRules, kRulePrefix + std::to_string(n));
  Text(key, kRuleDescription, s.name);
  Number(key, kRuleNumber, static_cast<std::uint32_t>(n));
  Number(key, kRuleInUse, s.in_use);
  Number(key, kRuleAction, s.action);
  Number(key, kRuleProtocol, s.protocol);
  Number(key, kRuleDirection, s.direction);
  Number(key, kRuleLogging, s.logging);
  Number(key, kRuleLoggingThreshold, s.threshold);
  // An empty reference is not written at all: a missing value is how a rule says that it has no
  // such condition.
  if (!s.local_ip.empty()) Text(key, kRuleLocalIPObject, s.local_ip);
  if (!s.local_service.empty()) Text(key, kRuleLocalServiceObject, s.local_service);
  if (!s.remote_ip.empty()) Text(key, kRuleRemoteIPObject, s.remote_ip);
  if (!s.remote_service.empty()) Text(key, kRuleRemoteServiceObject, s.remote_service);
  if (!s.application.empty()) Text(key, kRuleApplicationObject, s.application);
  if (!s.timed) return;
  // The times object takes the rule's own name under another category, so no two rules share one.
  const std::string times_name = std::string(kActivationTimes) + "\\" + kRulePrefix + std::to_string(n);
  Text(key, kRuleActivationTimesObject, times_name);
  const std::string times_key = ObjectKey(times_name);
  // 0 stands for no limit and is left out. The day windows below are written even when 0, where a
  // pair of zeros means the whole day.
  if (s.times.activation) Time(times_key, kFilterActivationTime, s.times.activation);
  if (s.times.expiration) Time(times_key, kFilterExpirationTime, s.times.expiration);
  for (int d = 0; d < 7; ++d) {
    Time(times_key, std::string(kDayNames[d]) + "BeginTime", s.times.begin[d]);
    Time(times_key, std::string(kDayNames[d]) + "EndTime", s.times.end[d]);
  }
}

void TreeWriter::Host(const std::string& name, const std::vector<std::string>& addresses) {
  const std::string key = ObjectKey(name);
  settings::SettingsEnsureKey(ScopeMachine, key.c_str());
  // A single address has its own value name; two or more become numbered entries, so both stored
  // forms can be tested.
  if (addresses.size() == 1) {
    Number(key, kIPAddress, Tx(addresses[0]));
    return;
  }
  for (std::size_t i = 0; i < addresses.size(); ++i)
    Number(key, kIPAddressList + std::to_string(i + 1), Tx(addresses[i]));
}

void TreeWriter::Range(const std::string& name, const std::string& first, const std::string& last) {
  Number(ObjectKey(name), kIPRangeBeginning, Tx(first));
  Number(ObjectKey(name), kIPRangeEnding, Tx(last));
}

// The mask is stored as a full address and not as a prefix length, which leaves room for masks
// with gaps.
void TreeWriter::Network(const std::string& name, const std::string& network, const std::string& mask) {
  Number(ObjectKey(name), kIPNetworkAddress, Tx(network));
  Number(ObjectKey(name), kIPNetworkMask, Tx(mask));
}

void TreeWriter::Group(const std::string& name, const std::vector<std::string>& members) {
  const std::string key = ObjectKey(name);
  // Without this a group with no members would write nothing and its key would not exist.
  settings::SettingsEnsureKey(ScopeMachine, key.c_str());
  // Members are full object names with their category, and entries count from 1.
  for (std::size_t i = 0; i < members.size(); ++i) Text(key, kIPGroupList + std::to_string(i + 1), members[i]);
}

void TreeWriter::Ports(const std::string& name, const std::vector<std::uint32_t>& ports) {
  const std::string key = ObjectKey(name);
  settings::SettingsEnsureKey(ScopeMachine, key.c_str());
  for (std::size_t i = 0; i < ports.size(); ++i) Number(key, kServiceList + std::to_string(i + 1), ports[i]);
}

// Shares the category of port lists; the value names alone tell a range from a list.
void TreeWriter::PortRange(const std::string& name, std::uint32_t first, std::uint32_t last) {
  Number(ObjectKey(name), kServiceRangeBeginning, first);
  Number(ObjectKey(name), kServiceRangeEnding, last);
}

void TreeWriter::Application(const std::string& name, const std::vector<std::string>& paths) {
  const std::string key = ObjectKey(name);
  for (std::size_t i = 0; i < paths.size(); ++i) Text(key, kApplicationList + std::to_string(i + 1), paths[i]);
}

// Leaves a rules key with nothing under it, which differs from a tree that was never written.
void TreeWriter::NoRules() {
  const std::string key = std::string(kRoot) + "\\" + kRules;
  settings::SettingsEnsureKey(ScopeMachine, key.c_str());
}

fwfilter::ConnectionRecord Record(std::uint32_t protocol, std::uint32_t direction, const std::string& local,
                                  const std::string& remote, const std::string& path) {
  fwfilter::ConnectionRecord r{};
  r.size = fwfilter::kConnectionRecordSize;
  r.protocol = protocol;
  r.direction = direction;
  const auto split = [](const std::string& text, std::uint32_t* address, std::uint32_t* port) {
    const auto colon = text.find(':');
    *address = Tx(text.substr(0, colon));
    const std::string p = colon == std::string::npos ? "*" : text.substr(colon + 1);
    *port = p == "*" ? 0 : static_cast<std::uint32_t>(std::stoul(p));
  };
  split(local, &r.local_address, &r.local_port);
  split(remote, &r.remote_address, &r.remote_port);
  // The record starts zeroed and the last byte is never written, so a path too long for the field
  // is cut but still terminated.
  std::strncpy(r.path, path.c_str(), sizeof(r.path) - 1);
  return r;
}

}  // namespace kestrel::ipgate::test
