// Rule evaluation: the first rule in RuleNumber order whose protocol,
// direction, addresses, ports, program and activation times fit decides
// when it blocks or permits; an Ignore rule that fits is reported and the
// walk goes on. No rule deciding leaves the connection to the caller
// (a question, or the implicit block rule).
//
// Unknown parts of a connection (address 0, TCP/UDP port 0, an empty path or
// "N/A") fit only rules that ask nothing of them.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "firewall/connection_record.h"
#include "ipgate/activation.h"
#include "ipgate/compiled_rules.h"

namespace kestrel::ipgate {

// A connection as the rules see it.
struct Probe {
  std::uint8_t protocol_bit = 0;
  std::uint8_t direction_bit = 0;
  std::uint32_t local_address = 0;   // host order
  std::uint32_t remote_address = 0;  // host order
  std::uint32_t local_port = 0;      // ICMP: the type on both sides
  std::uint32_t remote_port = 0;
  bool icmp = false;
  std::string_view path;  // empty when unknown
};

// None for a protocol or direction that no rule can fit. The probe refers
// to the record's path.
std::optional<Probe> MakeProbe(const fwfilter::ConnectionRecord& record);

struct Decision {
  std::uint16_t action = 0;    // firewall::kActionBlock or kActionPermit; 0 = no rule decided
  std::int32_t position = -1;  // of the deciding rule
  std::uint32_t rule = 0;      // its index in CompiledRuleSet::rules when action != 0
};

// Called for each rule that fits, Ignore rules and the deciding one.
class MatchObserver {
 public:
  virtual void Matched(std::uint32_t rule_index) = 0;

 protected:
  ~MatchObserver() = default;
};

Decision Evaluate(const CompiledRuleSet& set, const Probe& probe, const Moment& now,
                  MatchObserver* observer = nullptr);

}  // namespace kestrel::ipgate
