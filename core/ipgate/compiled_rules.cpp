/*
 * Turns a rule set into flat arrays and lookup indexes for matching. For each enabled rule the
 * Compiler appends its address, port and path terms to shared arrays, keeps slices of them in a
 * CompiledRule, works out the enclosing bounds and files the rule's index under protocol and
 * direction. The slices must exist before the bounds, and the bounds before the filing, because
 * each step reads the results of the one before.
 */
#include "ipgate/compiled_rules.h"

#include <algorithm>

#include "firewall/group_walk.h"

namespace kestrel::ipgate {

namespace {

using namespace firewall;

// Each protocol is one bit, and its bit number later selects the bucket, so these constants and
// the loop in Rule depend on each other.
std::uint8_t ProtocolBits(std::uint16_t protocol) {
  switch (protocol) {
    case kProtocolTcpOrUdp: return kProtoTcp | kProtoUdp;
    case kProtocolIcmp: return kProtoIcmp;
    case kProtocolTcp: return kProtoTcp;
    case kProtocolUdp: return kProtoUdp;
    default: return 0;  // matches nothing
  }
}

std::uint8_t DirectionBits(std::uint16_t direction) {
  switch (direction) {
    case kDirectionOutbound: return kDirOut;
    case kDirectionInbound: return kDirIn;
    case kDirectionEither: return kDirOut | kDirIn;
    // With no direction bit the rule is filed in no bucket.
    default: return 0;
  }
}

class Compiler {
 public:
  Compiler(FirewallRuleSet& set, CompiledRuleSet& out) : set_(set), out_(out) {}

  void Rule(const FirewallRule& rule) {
    CompiledRule c;
    c.protocols = ProtocolBits(rule.protocol);
    c.directions = DirectionBits(rule.direction);
    c.action = rule.action;
    c.logging = rule.logging;
    // The position counts disabled rules too, because CompileRuleSet raises the total for every
    // rule.
    c.position = out_.total;
    c.threshold = rule.threshold;
    if (rule.times.times_set != 0) {
      // Never 0, because CompileRuleSet puts a placeholder entry first.
      c.times_index = static_cast<std::uint32_t>(out_.times.size());
      out_.times.push_back(rule.times);
    }
    c.local_address = Addresses(rule.local_address);
    c.remote_address = Addresses(rule.remote_address);
    c.local_service = Ports(rule.local_service);
    c.remote_service = Ports(rule.remote_service);
    c.application = Paths(rule.application);
    // Rules, bounds and names are parallel arrays: each gets one entry here, and this index is
    // valid for all three.
    const auto index = static_cast<std::uint32_t>(out_.rules.size());
    out_.rules.push_back(c);
    out_.bounds.push_back(Bounds(c));
    const RuleBounds& b = out_.bounds.back();
    out_.names.emplace_back(rule.name ? rule.name : "");
    for (int p = 0; p < 3; ++p) {
      for (int d = 0; d < 2; ++d) {
        // Buckets are numbered 2 * protocol bit + direction bit, six in all. A rule for TCP or UDP
        // in either direction is filed in four of them.
        if ((c.protocols & (1 << p)) && (c.directions & (1 << d))) File(out_.buckets[2 * p + d], c, b, index);
      }
    }
  }

 private:
  RuleBounds Bounds(const CompiledRule& c) const {
    RuleBounds b{};
    AddressBounds(c.remote_address, &b.remote_low, &b.remote_high);
    AddressBounds(c.local_address, &b.local_low, &b.local_high);
    PortBounds(c.remote_service, &b.remote_port_low, &b.remote_port_high);
    PortBounds(c.local_service, &b.local_port_low, &b.local_port_high);
    return b;
  }

  // An object without terms gets an empty interval (low above high).
  void AddressBounds(const TermSlice& slice, std::uint32_t* low, std::uint32_t* high) const {
    *low = slice.any ? 0 : UINT32_MAX;
    *high = slice.any ? UINT32_MAX : 0;
    // Widens the interval to enclose all terms, so it may also cover addresses between them. It
    // can rule an address out but cannot prove a match.
    for (std::uint32_t i = slice.begin; i < slice.begin + slice.count; ++i) {
      const AddressTerm& t = out_.addresses[i];
      // A network's members lie between its address and all its host bits set.
      const std::uint32_t last = t.masked ? t.a | ~t.b : t.b;
      *low = std::min(*low, t.a);
      *high = std::max(*high, last);
    }
  }

  void PortBounds(const TermSlice& slice, std::uint32_t* low, std::uint32_t* high) const {
    *low = slice.any ? 0 : UINT32_MAX;
    *high = slice.any ? UINT32_MAX : 0;
    for (std::uint32_t i = slice.begin; i < slice.begin + slice.count; ++i) {
      *low = std::min(*low, out_.ports[i].first);
      *high = std::max(*high, out_.ports[i].last);
    }
  }

  // A list of single ports; ranges are left to the rest.
  bool PortList(const TermSlice& slice) const {
    // An object without ports must not count as a list, or the rule would be filed under no port
    // at all.
    if (slice.any || slice.count == 0) return false;
    for (std::uint32_t i = slice.begin; i < slice.begin + slice.count; ++i)
      if (out_.ports[i].first != out_.ports[i].last) return false;
    return true;
  }

  void FilePorts(RuleIndex::Lists& map, const TermSlice& slice,
                 std::uint32_t index) {
    for (std::uint32_t i = slice.begin; i < slice.begin + slice.count; ++i) {
      std::vector<std::uint32_t>& list = map[out_.ports[i].first];
      // Rules are filed in rising index order, so a repeat for the same rule can only be at the
      // back. This also keeps each list sorted by rule.
      if (list.empty() || list.back() != index) list.push_back(index);  // a port listed twice
    }
  }

  // Files the rule under the first criterion that fits, in a fixed order: remote ports, local
  // ports, paths, remote network, local network, rest. Within a bucket only one kind of index
  // holds it, so a lookup has to consult every kind to find all candidates.
  void File(RuleIndex& bucket, const CompiledRule& c, const RuleBounds& b, std::uint32_t index) {
    if (PortList(c.remote_service)) {
      FilePorts(bucket.by_remote_port, c.remote_service, index);
    } else if (PortList(c.local_service)) {
      FilePorts(bucket.by_local_port, c.local_service, index);
    } else if (!c.application.any && c.application.count > 0) {
      for (std::uint32_t i = c.application.begin; i < c.application.begin + c.application.count; ++i) {
        std::vector<std::uint32_t>& list = bucket.by_path[out_.paths[i]];
        if (list.empty() || list.back() != index) list.push_back(index);
      }
    } else if (!c.remote_address.any && b.remote_low <= b.remote_high && b.remote_low >> 16 == b.remote_high >> 16) {
      bucket.by_remote_net[b.remote_low >> 16].push_back(index);
    } else if (!c.local_address.any && b.local_low <= b.local_high && b.local_low >> 16 == b.local_high >> 16) {
      bucket.by_local_net[b.local_low >> 16].push_back(index);
    } else {
      // Takes whatever has no usable key, such as a rule with only a port range or with no limits
      // at all.
      bucket.rest.push_back(index);
    }
  }

  // Appends the terms of one object. Addresses are stored in network order and converted here,
  // since ranges and bounds need numeric comparison.
  void AddAddress(const AddressObject& object) {
    switch (object.kind) {
      case AddressKind::kHost:
        out_.addresses.push_back({HostOrder(object.first), HostOrder(object.first), false});
        break;
      case AddressKind::kHostList:
        for (std::uint32_t address : object.addresses)
          out_.addresses.push_back({HostOrder(address), HostOrder(address), false});
        break;
      case AddressKind::kRange:
        out_.addresses.push_back({HostOrder(object.first), HostOrder(object.second), false});
        break;
      case AddressKind::kNetwork: {
        const std::uint32_t mask = HostOrder(object.second);
        out_.addresses.push_back({HostOrder(object.first) & mask, mask, true});
        break;
      }
      case AddressKind::kGroupRef:
        if (object.group) {
          // Flattens the group: the terms of all plain members join the slice of the rule that
          // refers to it.
          WalkGroup(set_, object.group, [](AddressGroup*) {}, [this](AddressObject* member) {
            // A group never holds a reference to itself; members are plain objects.
            if (member->kind != AddressKind::kGroupRef) AddAddress(*member);
          });
        }
        break;
    }
  }

  TermSlice Addresses(const AddressObject* object) {
    // No object gives the default slice. That differs from an object without terms, whose slice
    // has any set to false and a count of 0.
    if (!object) return {};
    // Slices hold offsets, not pointers, because the shared array may move as it grows.
    TermSlice slice{static_cast<std::uint32_t>(out_.addresses.size()), 0, false};
    AddAddress(*object);
    slice.count = static_cast<std::uint32_t>(out_.addresses.size()) - slice.begin;
    return slice;
  }

  TermSlice Ports(const ServiceObject* object) {
    if (!object) return {};
    TermSlice slice{static_cast<std::uint32_t>(out_.ports.size()), 0, false};
    if (object->kind == ServiceKind::kRange) {
      out_.ports.push_back({object->range_first, object->range_last});
    } else {
      // A single port becomes a range of one, so matching needs only one form; PortList recognises
      // such entries by their equal ends.
      for (std::uint32_t port : object->ports) out_.ports.push_back({port, port});
    }
    slice.count = static_cast<std::uint32_t>(out_.ports.size()) - slice.begin;
    return slice;
  }

  TermSlice Paths(const ApplicationObject* object) {
    if (!object) return {};
    TermSlice slice{static_cast<std::uint32_t>(out_.paths.size()), 0, false};
    for (const char* path : object->paths) {
      // Null entries are skipped, so the count can be lower than the number of stored items.
      if (path) out_.paths.emplace_back(path);
    }
    slice.count = static_cast<std::uint32_t>(out_.paths.size()) - slice.begin;
    return slice;
  }

  FirewallRuleSet& set_;
  CompiledRuleSet& out_;
};

}  // namespace

std::shared_ptr<const CompiledRuleSet> CompileRuleSet(FirewallRuleSet& set) {
  auto out = std::make_shared<CompiledRuleSet>();
  out->times.emplace_back();
  Compiler compiler(set, *out);
  for (const FirewallRule* rule : set.rules) {
    // Disabled rules are left out but still counted: with rules on, off, on, the compiled
    // positions are 0 and 2.
    if (rule->in_use != 0) compiler.Rule(*rule);
    ++out->total;
  }
  // Allocated last, when the number of compiled rules is final, with one counter per rule starting
  // at zero. The counters are reached through a pointer, so they can still be raised in the const
  // set that is returned.
  out->matches = std::make_unique<std::atomic<std::uint32_t>[]>(out->rules.size());
  return out;
}

}  // namespace kestrel::ipgate
