// The in-memory firewall rule set: an ordered ring of rules and the named
// objects they point to (addresses, services, applications, address groups),
// all of them records in the set's arena. A set is used by one thread at a
// time. Object names always begin with their category key and a backslash
// ("IPHosts\localhost"); rules refer to objects by those names in the registry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firewall/arena.h"
#include "firewall/ring_list.h"

namespace kestrel::firewall {

// RuleAction
inline constexpr std::uint16_t kActionBlock = 1;
inline constexpr std::uint16_t kActionPermit = 2;
inline constexpr std::uint16_t kActionIgnore = 3;
// RuleProtocol
inline constexpr std::uint16_t kProtocolTcpOrUdp = 0;
inline constexpr std::uint16_t kProtocolIcmp = 1;
inline constexpr std::uint16_t kProtocolTcp = 6;
inline constexpr std::uint16_t kProtocolUdp = 17;
// RuleDirection
inline constexpr std::uint16_t kDirectionOutbound = 1;
inline constexpr std::uint16_t kDirectionInbound = 2;
inline constexpr std::uint16_t kDirectionEither = 3;
// RuleLogging bits
inline constexpr std::uint16_t kLogEvent = 1;
inline constexpr std::uint16_t kLogNotify = 2;

// 100-nanosecond units in one second.
inline constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// Copied as a whole between a rule and the rule editor. Weekday times count
// 100 ns units since midnight, Sunday first; begin = end = 0 is all day, any
// other equal pair (the editor writes one second) is never.
struct ActivationTimes {
  std::uint32_t times_set;  // 1 when any value below is non-zero
  std::uint32_t spare;
  std::uint64_t activation;  // FILETIME; 0 = not set
  std::uint64_t expiration;  // FILETIME; 0 = not set
  std::uint64_t begin[7];
  std::uint64_t end[7];
};
static_assert(sizeof(ActivationTimes) == 136);
static_assert(offsetof(ActivationTimes, activation) == 8);
static_assert(offsetof(ActivationTimes, begin) == 24);
static_assert(offsetof(ActivationTimes, end) == 80);

enum class AddressKind : std::uint32_t {
  kHost = 0,        // one address, optional host name
  kHostList = 1,    // several addresses, optional host name
  kRange = 2,       // first and last address
  kNetwork = 3,     // network address and mask
  kGroupRef = 4,    // a rule's reference to a group; made by the loader, never listed
};

struct AddressGroup;

// Addresses hold the four octets in transmission order from the least
// significant byte up (127.0.0.1 is 0x0100007F).
struct AddressObject {
  AddressObject* next;
  AddressObject* prev;
  const char* name;
  std::uint32_t ref_count;
  AddressKind kind;
  std::uint32_t first;              // kHost: the address; kRange: first; kNetwork: network
  std::uint32_t second;             // kRange: last; kNetwork: mask
  const char* host_name;            // kHost, kHostList; null when none
  ArenaArray<std::uint32_t> addresses;  // kHostList
  AddressGroup* group;              // kGroupRef
};

enum class ServiceKind : std::uint32_t { kList = 1, kRange = 2 };

// Ports (or, for ICMP rules, ICMP types) in host order.
struct ServiceObject {
  ServiceObject* next;
  ServiceObject* prev;
  const char* name;
  std::uint32_t ref_count;
  ServiceKind kind;
  ArenaArray<std::uint32_t> ports;  // kList
  std::uint16_t range_first;        // kRange
  std::uint16_t range_last;
};

struct ApplicationObject {
  ApplicationObject* next;
  ApplicationObject* prev;
  const char* name;
  std::uint32_t ref_count;
  ArenaArray<const char*> paths;
};

enum class MemberKind : std::uint32_t { kUnresolved = 0, kGroup = 4, kAddress = 5 };

struct GroupMember {
  MemberKind kind;
  AddressGroup* group;      // kGroup
  AddressObject* address;   // kAddress
};

struct AddressGroup {
  AddressGroup* next;
  AddressGroup* prev;
  const char* name;
  std::uint32_t ref_count;
  ArenaArray<GroupMember> members;
  std::uint32_t visit_mark;  // the expansion that last entered this group
};

struct FirewallRule {
  FirewallRule* next;
  FirewallRule* prev;
  const char* name;  // a rule without a name is not saved
  std::uint32_t number;
  std::uint16_t in_use;
  std::uint16_t action;
  std::uint16_t protocol;
  std::uint16_t direction;
  std::uint16_t logging;
  std::uint32_t threshold;
  ActivationTimes times;
  AddressObject* remote_address;
  ServiceObject* remote_service;
  AddressObject* local_address;
  ServiceObject* local_service;
  ApplicationObject* application;
  std::uint32_t spare;
};

// Enough for tens of thousands of rules; a set that needs more is refused
// rather than growing without bound on a damaged registry tree.
inline constexpr std::size_t kArenaLimit = 64u << 20;

struct FirewallRuleSet {
  explicit FirewallRuleSet(std::size_t arena_limit = kArenaLimit) : arena(arena_limit) {}
  FirewallRuleSet(const FirewallRuleSet&) = delete;
  FirewallRuleSet& operator=(const FirewallRuleSet&) = delete;

  RingList<FirewallRule> rules;
  RingList<AddressObject> addresses;
  RingList<ServiceObject> services;
  RingList<ApplicationObject> applications;
  RingList<AddressGroup> groups;
  std::int32_t count = 0;
  std::int32_t cached_position = -2;  // -2: nothing cached
  FirewallRule* cached_rule = nullptr;
  // Set when a load ran out of arena: the set lacks part of the tree, and
  // saving it would drop what is missing, so SaveRuleSet refuses it.
  bool incomplete = false;
  std::uint32_t visit_epoch = 0;
  Arena arena;
};

// Empties every list and releases the arena; the set stays usable.
void FreeRuleSet(FirewallRuleSet& set);

std::int32_t RuleCount(const FirewallRuleSet& set);

// False when the set is empty or position is outside 0 .. count - 1. A walk
// from 0 upwards costs one step per call.
bool RuleAt(FirewallRuleSet& set, std::int32_t position, FirewallRule** rule);

// A zeroed rule linked at the end; *position (optional) receives the old
// count. Null when the arena is exhausted.
FirewallRule* AppendRule(FirewallRuleSet& set, std::int32_t* position = nullptr);

// Unlinks the rule; its objects stay in the set.
void DeleteRule(FirewallRuleSet& set, FirewallRule* rule);

// Swaps the rule with its previous (direction < 0) or next neighbour. The
// first rule does not move up, nor the last one down.
void MoveRule(FirewallRuleSet& set, FirewallRule* rule, int direction);

// The object whose name equals name exactly (case-sensitive), or null.
template <typename T>
T* FindObject(const RingList<T>& list, std::string_view name) {
  for (T* item : list) {
    if (name == item->name) return item;
  }
  return nullptr;
}

}  // namespace kestrel::firewall
