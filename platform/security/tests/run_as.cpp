/*
 * Switches credentials for good, so RunAs does it in a forked child.
 */
#include "security/tests/run_as.h"

#include <grp.h>
#include <unistd.h>

#include "testsupport/child_process.h"

namespace kestrel::test {
namespace {

// Reserved: a body returning 120 is reported as -1 too.
constexpr int kSwitchFailed = 120;

}  // namespace

bool SwitchTo(const security::Identity& as) {
  // The user goes last, since giving up root also gives up the right to change groups.
  return setgroups(as.groups.size(), as.groups.data()) == 0 && setgid(as.gid) == 0 && setuid(as.uid) == 0;
}

int RunAs(const security::Identity& as, const std::function<int()>& body) {
  ChildProcess child([&](ChildProcess&) { return SwitchTo(as) ? body() : kSwitchFailed; });
  if (!child.started()) return -1;
  const int code = child.Join();
  return code < 0 || code == kSwitchFailed ? -1 : code;
}

}  // namespace kestrel::test
