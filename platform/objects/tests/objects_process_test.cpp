// Named objects shared by real processes: each case forks the other side.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "objects/event.h"
#include "objects/mutex.h"
#include "objects/shared_memory.h"
#include "objects/tests/wait_status_print.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"

namespace kestrel::obj {
namespace {

using test::ChildProcess;

// Long enough never to run out on a sound implementation; keeps a broken one from hanging.
constexpr std::uint32_t kPatienceMs = 10000;

// The root is built before a test body forks its child, so parent and child resolve names under
// the same directory.
class ObjectsProcessTest : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

struct AbandonCase {
  const char* name;
  bool killed;    // the owner is killed instead of exiting
  bool wait_any;  // the survivor waits among other objects
};

void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }

class AbandonTest : public ObjectsProcessTest, public ::testing::WithParamInterface<AbandonCase> {};

// The four cases cross two ways for the owner to end with two ways to wait. Each must report the
// abandonment and still hand over the mutex.
TEST_P(AbandonTest, OwnerProcessThatEndsAbandonsTheMutex) {
  const AbandonCase& c = GetParam();
  Mutex mutex;
  ASSERT_EQ(Mutex::Create("VexEventFileMutex", false, Security::kAllAccess, &mutex), err::kSuccess);
  // The child's return value becomes its exit code, which the parent reads through Join; each
  // non-zero value marks the step that failed.
  ChildProcess child([](ChildProcess& self) {
    Mutex m;
    if (Mutex::Open("VexEventFileMutex", &m) != err::kSuccess) return 1;
    if (m.Wait(kInfinite).status != WaitStatus::kSignaled) return 2;
    self.Tell('L');
    // Blocks until the parent writes, which keeps the mutex owned during the parent's time-out
    // check. In the killed cases nothing is written and the child dies here.
    self.Hear();
    return 0;  // ends owning it
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Hear(), 'L');
  EXPECT_EQ(mutex.Wait(0).status, WaitStatus::kTimeout);
  if (c.killed) {
    child.Kill();
  } else {
    child.Tell('X');
    ASSERT_EQ(child.Join(), 0);
  }

  Event other;
  // Never set, so the wait on both objects has to pass over index 0 and report the mutex at index
  // 1.
  ASSERT_EQ(Event::Create("", false, false, Security::kDefault, &other), err::kSuccess);
  const Waitable* set[] = {&other, &mutex};
  const WaitResult r = c.wait_any ? WaitForAny(set, kPatienceMs) : mutex.Wait(kPatienceMs);
  EXPECT_EQ(r.status, WaitStatus::kAbandoned);
  // A wait on a single object leaves the index at its default of 0.
  EXPECT_EQ(r.index, c.wait_any ? 1u : 0u);
  // An abandoned mutex is still a taken one: the survivor owns it and has to release it like any
  // other.
  EXPECT_EQ(mutex.Release(), err::kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Ends, AbandonTest,
                         ::testing::Values(AbandonCase{"ExitSingleWait", false, false},
                                           AbandonCase{"KilledSingleWait", true, false},
                                           AbandonCase{"ExitWaitAny", false, true},
                                           AbandonCase{"KilledWaitAny", true, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ObjectsProcessTest, MutexOwnedByAnotherProcessExcludesUntilReleased) {
  ChildProcess child([](ChildProcess& self) {
    Mutex m;
    if (Mutex::Create("ZVN_VEX_WIZARDBLOCKER", true, Security::kDefault, &m) != err::kSuccess) return 1;
    self.Tell('L');
    self.Hear();
    if (m.Release() != err::kSuccess) return 2;
    self.Tell('R');
    // Staying alive after the release matters: the parent must see kSignaled because of the
    // Release, not kAbandoned because the owner ended.
    self.Hear();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Hear(), 'L');
  Mutex mutex;
  bool existed = false;
  ASSERT_EQ(Mutex::Create("ZVN_VEX_WIZARDBLOCKER", false, Security::kDefault, &mutex, &existed), err::kSuccess);
  EXPECT_TRUE(existed);
  // Zero goes through the single try in Waitable::Wait and 30 through the path with a deadline;
  // both must leave the mutex with the child.
  EXPECT_EQ(mutex.Wait(0).status, WaitStatus::kTimeout);
  EXPECT_EQ(mutex.Wait(30).status, WaitStatus::kTimeout);
  // A refused release must not free the mutex either; the child's own Release still has to succeed
  // afterwards.
  EXPECT_EQ(mutex.Release(), err::kNotOwner);

  child.Tell('G');
  // Hearing 'R' proves the release has happened, so a single try is enough on the next line.
  ASSERT_EQ(child.Hear(), 'R');
  EXPECT_EQ(mutex.Wait(0).status, WaitStatus::kSignaled);
  EXPECT_EQ(mutex.Release(), err::kSuccess);
  child.Tell('X');
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(ObjectsProcessTest, EventSetHereWakesAWaiterThere) {
  Event pending;
  Event exit;
  ASSERT_EQ(Event::Create("PLX_ALERT_PENDING_1", false, false, Security::kDefault, &pending), err::kSuccess);
  ASSERT_EQ(Event::Create("PLX_ALERT_EXIT_1", false, false, Security::kDefault, &exit), err::kSuccess);
  ChildProcess child([](ChildProcess& self) {
    Event p;
    Event e;
    if (Event::Open("PLX_ALERT_PENDING_1", &p) != err::kSuccess) return 1;
    if (Event::Open("PLX_ALERT_EXIT_1", &e) != err::kSuccess) return 2;
    // Sent once both events are open, though perhaps before the wait begins. That is harmless, as
    // an auto-reset event stays set until a waiter takes it.
    self.Tell('W');
    const Waitable* set[] = {&p, &e};
    int pendings = 0;
    for (;;) {
      const WaitResult r = WaitForAny(set, kPatienceMs);
      if (r.status != WaitStatus::kSignaled) return 3;
      // The exit code tells what went wrong: the exit event with no pending seen gives 10, a
      // second pending gives 12, and exactly one pending followed by exit gives 0.
      if (r.index == 1) return pendings == 1 ? 0 : 10 + pendings;
      if (++pendings > 1) return 10 + pendings;  // one set, one wake-up
      self.Tell('P');
    }
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Hear(), 'W');
  ASSERT_EQ(pending.Set(), err::kSuccess);
  // The exit event is set only after the child has reported the pending one, so the two are not
  // set at the same time and the order is fixed.
  ASSERT_EQ(child.Hear(), 'P');
  ASSERT_EQ(exit.Set(), err::kSuccess);
  EXPECT_EQ(child.Join(), 0);
}

enum class ObjectKind { kMutex, kEvent, kMemory };

// Also supplies the suffixes of the test names, which gtest limits to letters, digits and
// underscores.
const char* KindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kMutex: return "Mutex";
    case ObjectKind::kEvent: return "Event";
    case ObjectKind::kMemory: return "Memory";
  }
  return "Unknown";
}

void PrintTo(ObjectKind kind, std::ostream* os) { *os << KindName(kind); }

class HolderDiedTest : public ObjectsProcessTest, public ::testing::WithParamInterface<ObjectKind> {
 protected:
  // The handles are locals and close on return, so a successful probe does not keep the object
  // alive. Otherwise the parent itself would hold it past the child's death.
  static err::Status Open(ObjectKind kind) {
    Mutex m;
    Event e;
    SharedMemory s;
    switch (kind) {
      case ObjectKind::kMutex: return Mutex::Open("Gone", &m);
      case ObjectKind::kEvent: return Event::Open("Gone", &e);
      case ObjectKind::kMemory: return SharedMemory::Open("Gone", &s);
    }
    // Reached only for a value outside the enum, as each case above returns.
    return err::kGenFailure;
  }

  // Creates and keeps the object until the process ends; *fresh tells whether it was new.
  static err::Status Create(ObjectKind kind, Mutex* m, Event* e, SharedMemory* s, bool* fresh) {
    bool existed = false;
    err::Status status = err::kGenFailure;
    switch (kind) {
      case ObjectKind::kMutex: status = Mutex::Create("Gone", false, Security::kDefault, m, &existed); break;
      case ObjectKind::kEvent: status = Event::Create("Gone", true, true, Security::kDefault, e, &existed); break;
      case ObjectKind::kMemory:
        // Shared memory reports whether it was created, the opposite sense of existed, so the flag
        // goes straight into fresh and the inversion below is skipped.
        status = SharedMemory::Create("Gone", 128, Security::kDefault, s, fresh);
        return status;
    }
    *fresh = !existed;
    return status;
  }
};

TEST_P(HolderDiedTest, ObjectIsGoneWhenItsOnlyHolderDies) {
  const ObjectKind kind = GetParam();
  ChildProcess child([kind](ChildProcess& self) {
    Mutex m;
    Event e;
    SharedMemory s;
    bool fresh = false;
    if (Create(kind, &m, &e, &s, &fresh) != err::kSuccess || !fresh) return 1;
    self.Tell('C');
    // The parent sends nothing, so the child is still blocked here when it is killed. Its handles
    // are never closed in order, and the object has to disappear through the death of the process
    // alone.
    self.Hear();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Hear(), 'C');
  EXPECT_EQ(Open(kind), err::kSuccess) << "alive while the child holds it";
  child.Kill();

  // There is no retry, so the name must already be free when Kill returns.
  EXPECT_EQ(Open(kind), err::kFileNotFound);
  Mutex m;
  Event e;
  SharedMemory s;
  bool fresh = false;
  // A new object of the same kind must be obtainable under the dead one's name, with nothing left
  // over that makes it count as existing.
  ASSERT_EQ(Create(kind, &m, &e, &s, &fresh), err::kSuccess);
  EXPECT_TRUE(fresh);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HolderDiedTest,
                         ::testing::Values(ObjectKind::kMutex, ObjectKind::kEvent, ObjectKind::kMemory),
                         [](const auto& info) { return KindName(info.param); });

TEST_F(ObjectsProcessTest, SharedMemoryIsSharedBetweenProcesses) {
  SharedMemory memory;
  bool created = false;
  ASSERT_EQ(SharedMemory::Create("FragMap", 4096, Security::kAllAccess, &memory, &created), err::kSuccess);
  ASSERT_TRUE(created);
  std::strcpy(static_cast<char*>(memory.data()), "http://www.example.com/ads/banner.gif");

  ChildProcess child([](ChildProcess&) {
    SharedMemory m;
    // Starts as true, so the check below passes only if Create cleared it.
    bool child_created = true;
    if (SharedMemory::Create("FragMap", 100, Security::kAllAccess, &m, &child_created) != err::kSuccess) return 1;
    // The child asks for 100 bytes but joins an existing block, so it must see the full 4096.
    if (child_created || m.size() != 4096) return 2;
    char* text = static_cast<char*>(m.data());
    if (std::strcmp(text, "http://www.example.com/ads/banner.gif") != 0) return 3;
    std::strcpy(text, "www.example.com");
    std::strcpy(text + 16, "/ads/banner.gif");
    return 0;
  });
  ASSERT_TRUE(child.started());
  // Join comes before the reads, so the child's writes are complete, and exit code 0 confirms that
  // it got as far as making them.
  ASSERT_EQ(child.Join(), 0);
  const char* text = static_cast<const char*>(memory.data());
  EXPECT_STREQ(text, "www.example.com");
  EXPECT_STREQ(text + 16, "/ads/banner.gif");
}

struct AccountCase {
  Security security;
  // What Open returns in a child running as another account, carried back as the child's exit
  // code.
  err::Status other_account_open;
};

const char* SecurityName(Security security) { return security == Security::kAllAccess ? "AllAccess" : "Default"; }

void PrintTo(const AccountCase& c, std::ostream* os) { *os << SecurityName(c.security); }

class OtherAccountTest : public ObjectsProcessTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(OtherAccountTest, OnlyAllAccessLetsAnotherAccountIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account";
  const AccountCase& c = GetParam();
  // Gives other accounts search permission on the root. Without it the child could be stopped by
  // the directory, and the result would say nothing about the object's security.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  Event event;
  ASSERT_EQ(Event::Create("ZVN_IP_FILTER_GUI_UPDATE", false, false, c.security, &event), err::kSuccess);
  ChildProcess child([](ChildProcess&) {
    constexpr uid_t kNobody = 65534;
    // The group is changed first, because after setuid the process no longer has the privilege to
    // change it. 100 marks a failed switch.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 100;
    Event e;
    // An exit code keeps only the low eight bits, so this comparison works for status values up to
    // 255.
    return static_cast<int>(Event::Open("ZVN_IP_FILTER_GUI_UPDATE", &e));
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Join(), static_cast<int>(c.other_account_open));
}

INSTANTIATE_TEST_SUITE_P(Securities, OtherAccountTest,
                         ::testing::Values(AccountCase{Security::kDefault, err::kAccessDenied},
                                           AccountCase{Security::kAllAccess, err::kSuccess}),
                         [](const auto& info) { return SecurityName(info.param.security); });

}  // namespace
}  // namespace kestrel::obj
