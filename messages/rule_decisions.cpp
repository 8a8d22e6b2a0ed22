/*
 * Turns a rule decision and an ICMP type into catalogue ids by linear search, the former over the
 * same table the decision texts are composed from, so an id and its wording stay in step.
 */
#include "messages/rule_decisions.h"

#include "messages/rule_decision_texts.h"

namespace kestrel::evtmsg {

std::optional<std::uint32_t> RuleDecisionMessageId(std::uint32_t protocol,
                                                   std::uint32_t direction,
                                                   std::uint32_t action, bool local_side) {
  for (const detail::RuleDecision& d : detail::kRuleDecisions) {
    if (d.protocol == protocol && d.direction == direction && d.action == action &&
        d.local_side == local_side) {
      return d.id;
    }
  }
  return std::nullopt;
}

std::uint32_t IcmpTypeStringId(std::uint32_t icmp_type) {
  // ICMP types named by strings 2800-2814, in string order.
  constexpr std::uint32_t kNamedTypes[] = {0, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  constexpr std::uint32_t kFirstName = 2800;
  constexpr std::uint32_t kUnknownType = 2815;
  for (std::uint32_t i = 0; i < std::size(kNamedTypes); ++i) {
    // The position fixes the id: type 8 sits at index 4 and gives 2804, so reordering or inserting
    // types shifts the later names.
    if (kNamedTypes[i] == icmp_type) return kFirstName + i;
  }
  return kUnknownType;
}

}  // namespace kestrel::evtmsg
