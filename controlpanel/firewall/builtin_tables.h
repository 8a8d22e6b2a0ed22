// Built-in tables: the ICMP message types that the rule editor, the assistant
// and the rule list name, and the twelve default rules.
#pragma once
#include <cstdint>
#include <iterator>

#include "firewall/rule_set.h"

namespace kestrel::firewall {

struct IcmpTypeEntry {
  const char* name;
  std::uint32_t type;
};

// The numbers have gaps, so a position is not a type: Echo Request stands at index 4 but has type
// 8. Look entries up by their type field.
inline constexpr IcmpTypeEntry IcmpTypeTable[] = {
    {"Echo Reply", 0},
    {"Destination Unreachable", 3},
    {"Source Quench", 4},
    {"Redirect", 5},
    {"Echo Request", 8},
    {"Router Advertisement", 9},
    {"Router Solicitation", 10},
    {"Time Exceeded for a Datagram", 11},
    {"Parameter Problem on a Datagram", 12},
    {"Timestamp Request", 13},
    {"Timestamp Reply", 14},
    {"Information Request", 15},
    {"Information Replay", 16},
    {"Address-Mask Request", 17},
    {"Address-Mask Reply", 18},
};

// A service of a default rule: a name with one port, or a nameless port list.
struct DefaultService {
  // With a name, ServiceOf makes a single-port object called by it and only the first port counts;
  // null leads to a list object with a generated name.
  const char* name;
  // Only the first count entries are read. The unused ones are 0, which the service maker would
  // accept as a port, so count has to be right.
  std::uint32_t ports[3];
  std::uint32_t count;  // 0: no service
};

// One default rule as CreateDefaultRules reads it. A null address or a service with count 0 leaves
// that part of the rule null, meaning any address or port.
struct DefaultRuleRow {
  // Must not be null: it is copied without a test.
  const char* name;
  std::uint16_t direction;
  std::uint16_t protocol;
  // A name without a path makes no object, and the row then counts as incomplete.
  const char* application_name;  // display name and path; no row has one
  const char* application_path;
  // Serves both address columns and is required wherever one is filled: an address without a host
  // name makes HostOf return null, which ends the run.
  const char* host_name;
  const char* local_address;   // dotted text
  const char* remote_address;  // dotted text
  DefaultService local_service;
  DefaultService remote_service;
  // Flags joined with |; 0 sets none.
  std::uint16_t logging;
  std::uint16_t action;
};

inline constexpr DefaultService kNoService{nullptr, {}, 0};

// Rules are appended in this order. Rows with the same named service or host share one object, as
// both DNS rows do with "domain", while each nameless port list gets an object of its own. Inbound
// rows put the loopback address and the NetBIOS ports on the local side, outbound rows on the
// remote side.
inline constexpr DefaultRuleRow DefaultRuleTable[] = {
    {"Default Inbound ICMP", kDirectionInbound, kProtocolIcmp, nullptr, nullptr, nullptr, nullptr, nullptr,
     kNoService, kNoService, 0, kActionPermit},
    {"Default Outbound ICMP", kDirectionOutbound, kProtocolIcmp, nullptr, nullptr, nullptr, nullptr, nullptr,
     kNoService, kNoService, 0, kActionPermit},
    {"Default Inbound DNS", kDirectionInbound, kProtocolUdp, nullptr, nullptr, nullptr, nullptr, nullptr,
     kNoService, {"domain", {53}, 1}, 0, kActionPermit},
    {"Default Outbound DNS", kDirectionOutbound, kProtocolUdp, nullptr, nullptr, nullptr, nullptr, nullptr,
     kNoService, {"domain", {53}, 1}, 0, kActionPermit},
    {"Default Inbound Bootp", kDirectionInbound, kProtocolUdp, nullptr, nullptr, nullptr, nullptr, nullptr,
     {"bootpc", {68}, 1}, {"bootp", {67}, 1}, 0, kActionPermit},
    {"Default Outbound Bootp", kDirectionOutbound, kProtocolUdp, nullptr, nullptr, nullptr, nullptr, nullptr,
     {"bootpc", {68}, 1}, {"bootp", {67}, 1}, 0, kActionPermit},
    {"Default Inbound NetBIOS", kDirectionInbound, kProtocolUdp, nullptr, nullptr, nullptr, nullptr, nullptr,
     {nullptr, {137, 138}, 2}, kNoService, 0, kActionPermit},
    {"Default Outbound NetBIOS", kDirectionOutbound, kProtocolUdp, nullptr, nullptr, nullptr, nullptr, nullptr,
     kNoService, {nullptr, {137, 138}, 2}, 0, kActionPermit},
    {"Default Inbound Loopback", kDirectionInbound, kProtocolTcpOrUdp, nullptr, nullptr, "localhost", "127.0.0.1",
     nullptr, kNoService, kNoService, 0, kActionPermit},
    {"Default Outbound Loopback", kDirectionOutbound, kProtocolTcpOrUdp, nullptr, nullptr, "localhost", nullptr,
     "127.0.0.1", kNoService, kNoService, 0, kActionPermit},
    {"Default Block Back Orifice 2000", kDirectionInbound, kProtocolTcpOrUdp, nullptr, nullptr, nullptr, nullptr,
     nullptr, {nullptr, {54320, 54321, 31337}, 3}, kNoService, kLogEvent | kLogNotify, kActionBlock},
    {"Default Block NetBus", kDirectionInbound, kProtocolTcp, nullptr, nullptr, nullptr, nullptr, nullptr,
     {nullptr, {20034, 12345, 12346}, 3}, kNoService, kLogEvent | kLogNotify, kActionBlock},
};
// Breaks the build when a row is added or dropped without changing the count here.
static_assert(std::size(DefaultRuleTable) == 12);

}  // namespace kestrel::firewall
