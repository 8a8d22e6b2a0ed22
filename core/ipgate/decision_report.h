// What the engine writes into the "Firewall" log and tells the dashboard:
// the rule decisions (1120 to 1152), the state notes 1101 and 1144 to 1146,
// and notice 10014 carrying a decision's text at data offset 260.
#pragma once
#include <cstdint>
#include <string>

#include "firewall/connection_record.h"
#include "ipgate/core_links.h"

namespace kestrel::ipgate {

inline constexpr std::uint32_t kNoticeDecision = 10014;
inline constexpr std::size_t kNoticeTextOffset = 260;

// Event types: a blocked connection is recorded as removed, the rest as
// information.
inline constexpr std::uint32_t kTypeInfo = 4;
inline constexpr std::uint32_t kTypeRemoved = 16;

struct DecisionFacts {
  const fwfilter::ConnectionRecord* record = nullptr;
  std::uint32_t icmp_code = 0;
  const std::string* rule_name = nullptr;
  std::int32_t position = 0;
  std::uint32_t matches = 0;
  std::uint16_t action = 0;  // Block, Permit or Ignore
};

// Message 1101 with the rule count, or 1144; with the firewall on also 1145
// or 1146 for the learning mode.
void ReportState(const CoreLinks& links, bool enabled, bool learning, std::int32_t rules);

void ReportDecision(const CoreLinks& links, const DecisionFacts& facts);

// The decision's text as the log shows it (no final line break); empty when
// the catalogue has no message for it.
std::string DecisionText(const DecisionFacts& facts);

// Notice 10014 with DecisionText.
void NotifyDecision(const CoreLinks& links, const DecisionFacts& facts);

}  // namespace kestrel::ipgate
