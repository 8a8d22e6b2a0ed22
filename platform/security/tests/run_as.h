// Runs a piece of a test under other credentials, in a forked child (the test
// process must be root to switch).
#pragma once
#include <functional>

#include "security/identity.h"

namespace kestrel::test {

// Switches this process to the supplementary groups, then the group, then
// the user of `as`; false when any step fails.
bool SwitchTo(const security::Identity& as);

// Runs `body` in a forked child switched to `as`. Returns the child's exit
// code, or -1 when the switch or the child failed.
int RunAs(const security::Identity& as, const std::function<int()>& body);

// The unprivileged account used by the tests.
inline constexpr uid_t kNobody = 65534;

}  // namespace kestrel::test
