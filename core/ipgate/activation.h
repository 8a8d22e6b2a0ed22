// When a rule's activation times let it take part: an optional first and
// last moment (FILETIME, UTC) and a window per weekday in local time.
#pragma once
#include <cstdint>

#include "firewall/rule_set.h"

namespace kestrel::ipgate {

// One moment as the rules see it.
struct Moment {
  std::uint64_t filetime = 0;        // UTC
  std::uint32_t weekday = 0;         // local, 0 = Sunday
  std::uint64_t since_midnight = 0;  // local, 100 ns units
};

Moment CurrentMoment();

// A window runs from its begin to the end of its end's second; one whose
// begin equals its end is all day when both are 0 and never otherwise; a
// begin after its end wraps past midnight (22:00 - 06:00). Expiration is the
// first moment the rule is off.
bool TimesActive(const firewall::ActivationTimes& times, const Moment& now);

}  // namespace kestrel::ipgate
