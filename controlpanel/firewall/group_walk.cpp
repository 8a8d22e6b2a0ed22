/*
 * Visits a group and those nested in it from an explicit stack. The marks live in the groups
 * themselves, so a callback must not start another walk over them: it would overwrite the marks
 * this one relies on.
 */
#include "firewall/group_walk.h"

#include <vector>

namespace kestrel::firewall {

void WalkGroup(FirewallRuleSet& set, AddressGroup* group, const std::function<void(AddressGroup*)>& on_group,
               const std::function<void(AddressObject*)>& on_address) {
  // A new mark per walk; a long chain of groups needs no deep recursion.
  const std::uint32_t mark = ++set.visit_epoch;
  std::vector<AddressGroup*> pending{group};
  group->visit_mark = mark;
  while (!pending.empty()) {
    AddressGroup* at = pending.back();
    pending.pop_back();
    on_group(at);
    for (const GroupMember& member : at->members) {
      if (member.kind == MemberKind::kAddress) {
        on_address(member.address);
      } else if (member.kind == MemberKind::kGroup && member.group->visit_mark != mark) {
        // Marked when pushed, not when popped, so two parents cannot queue it twice.
        member.group->visit_mark = mark;
        pending.push_back(member.group);
      }
    }
  }
}

}  // namespace kestrel::firewall
