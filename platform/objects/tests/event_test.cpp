/*
 * Checks events through their public calls: how long a set lasts, whom it lets through, and what a
 * second handle of the same name sees. Zero-timeout waits serve as probes of the state, and on an
 * auto-reset event a successful probe also clears it, so the order of the waits is part of each
 * test. The threaded tests hold whether a waiter is already asleep or arrives after the set,
 * because a set is kept until it is consumed or reset.
 */
#include "objects/event.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "objects/tests/wait_status_print.h"
#include "testsupport/temp_root.h"

namespace kestrel::obj {
namespace {

class EventTest : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

// second_wait is the result of the second probe after the set. The first probe consumes an
// auto-reset event, leaving kTimeout, while a manual-reset one still gives kSignaled.
struct LaterWaitsCase {
  const char* name;
  bool manual_reset;
  WaitStatus second_wait;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter with it, as in
// "manual ZVN_IP_FILTER_GUI_UPDATE", instead of its raw bytes.
void PrintTo(const LaterWaitsCase& c, std::ostream* os) { *os << (c.manual_reset ? "manual " : "auto ") << c.name; }

class EventLaterWaitsTest : public EventTest, public ::testing::WithParamInterface<LaterWaitsCase> {};

// A set with nobody waiting is kept: an auto-reset event lets exactly one of the
// later waits through, a manual-reset one all of them.
TEST_P(EventLaterWaitsTest, SetWithNobodyWaitingIsKept) {
  const LaterWaitsCase& c = GetParam();
  Event event;
  ASSERT_EQ(Event::Create(c.name, c.manual_reset, false, Security::kDefault, &event), err::kSuccess);
  EXPECT_EQ(event.Wait(0).status, WaitStatus::kTimeout) << "created clear";
  ASSERT_EQ(event.Set(), err::kSuccess);
  // The state is a flag, not a count: the second set finds 1 and leaves 1, so an auto-reset event
  // still lets a single wait through.
  ASSERT_EQ(event.Set(), err::kSuccess) << "a second set is no second wake-up";
  EXPECT_EQ(event.Wait(0).status, WaitStatus::kSignaled);
  EXPECT_EQ(event.Wait(0).status, c.second_wait);
  // Needed to clear the manual-reset event; the auto-reset one is already clear here, and
  // resetting it must still succeed.
  ASSERT_EQ(event.Reset(), err::kSuccess);
  EXPECT_EQ(event.Wait(0).status, WaitStatus::kTimeout);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventLaterWaitsTest,
                         ::testing::Values(LaterWaitsCase{"VexThreadLoggingEvent", false, WaitStatus::kTimeout},
                                           LaterWaitsCase{"ZVN_IP_FILTER_GUI_UPDATE", true, WaitStatus::kSignaled}),
                         [](const auto& info) { return info.param.manual_reset ? "Manual" : "Auto"; });

TEST_F(EventTest, InitialStateSetIsTakenByTheFirstWait) {
  Event event;
  ASSERT_EQ(Event::Create("", false, true, Security::kDefault, &event), err::kSuccess);
  EXPECT_EQ(event.Wait(0).status, WaitStatus::kSignaled);
  EXPECT_EQ(event.Wait(0).status, WaitStatus::kTimeout);
}

// Two threads wait on the auto-reset event and on a manual "exit" event listed
// after it; one set of the auto event must let exactly one of them take it.
TEST_F(EventTest, AutoResetSetWakesExactlyOneOfTwoWaiters) {
  Event work;
  Event exit;
  ASSERT_EQ(Event::Create("PLX_ALERT_PENDING_0", false, false, Security::kDefault, &work), err::kSuccess);
  ASSERT_EQ(Event::Create("PLX_ALERT_EXIT_0", true, false, Security::kDefault, &exit), err::kSuccess);
  std::array<WaitResult, 2> results;
  Event first_done;
  ASSERT_EQ(Event::Create("", true, false, Security::kDefault, &first_done), err::kSuccess);
  std::vector<std::thread> waiters;
  for (WaitResult& result : results) {
    // Capturing result by reference binds to the array element, not to the loop variable, so it
    // stays valid after the iteration. Each thread writes its own element, and the elements are
    // read only after the joins.
    waiters.emplace_back([&] {
      // The order matters: work has index 0 and exit index 1, and the lowest index that can be
      // taken wins. The count of took_work below relies on this.
      const Waitable* set[] = {&work, &exit};
      result = WaitForAny(set, kInfinite);
      first_done.Set();
    });
  }
  ASSERT_EQ(work.Set(), err::kSuccess);
  // Until exit is set, a waiter can only return by taking work, so this proves that one did.
  // Setting exit earlier could let both waiters try work just before its set and then find exit
  // set, leaving took_work at 0.
  ASSERT_EQ(first_done.Wait(kInfinite).status, WaitStatus::kSignaled);
  ASSERT_EQ(exit.Set(), err::kSuccess);
  for (std::thread& t : waiters) t.join();

  int took_work = 0;
  for (const WaitResult& r : results) {
    EXPECT_EQ(r.status, WaitStatus::kSignaled);
    took_work += r.index == 0 ? 1 : 0;
  }
  EXPECT_EQ(took_work, 1);
  EXPECT_EQ(work.Wait(0).status, WaitStatus::kTimeout) << "the set was consumed";
}

TEST_F(EventTest, ManualResetSetWakesEveryWaiter) {
  Event event;
  ASSERT_EQ(Event::Create("ZVN_VEX_SITECHANGEEVENT", true, false, Security::kDefault, &event), err::kSuccess);
  constexpr int kWaiters = 4;
  std::array<WaitStatus, kWaiters> seen;
  // Starts from a value the test does not expect, so a slot that no wait filled fails the check.
  seen.fill(WaitStatus::kFailed);
  std::vector<std::thread> waiters;
  for (WaitStatus& s : seen) waiters.emplace_back([&] { s = event.Wait(kInfinite).status; });
  // Some threads may not be waiting yet; they still pass, because no wait clears a manual-reset
  // event.
  ASSERT_EQ(event.Set(), err::kSuccess);
  for (std::thread& t : waiters) t.join();
  for (WaitStatus s : seen) EXPECT_EQ(s, WaitStatus::kSignaled);
  EXPECT_EQ(event.Wait(0).status, WaitStatus::kSignaled) << "still set";
}

TEST_F(EventTest, WaitRunsOutWhenNeverSet) {
  Event event;
  ASSERT_EQ(Event::Create("Quiet", false, false, Security::kDefault, &event), err::kSuccess);
  EXPECT_EQ(event.Wait(20).status, WaitStatus::kTimeout);
}

TEST_F(EventTest, SecondCreateOpensTheSameEvent) {
  Event a;
  Event b;
  // Starts as the opposite of the expected value, so the check shows that Create wrote it.
  bool existed = true;
  ASSERT_EQ(Event::Create("Shared", false, false, Security::kDefault, &a, &existed), err::kSuccess);
  EXPECT_FALSE(existed);
  // Its own arguments (manual, initially set) are ignored for an existing event.
  ASSERT_EQ(Event::Create("Shared", true, true, Security::kDefault, &b, &existed), err::kSuccess);
  EXPECT_TRUE(existed);
  // Had b's initial state been applied, this wait would have been signaled.
  EXPECT_EQ(b.Wait(0).status, WaitStatus::kTimeout);
  ASSERT_EQ(a.Set(), err::kSuccess);
  // Both handles act on one state: the set through a makes it 1, this wait turns it back to 0, and
  // the wait through a then finds 0.
  EXPECT_EQ(b.Wait(0).status, WaitStatus::kSignaled);
  EXPECT_EQ(a.Wait(0).status, WaitStatus::kTimeout) << "auto-reset: b consumed it";
}

TEST_F(EventTest, EmptyHandleFails) {
  Event event;
  EXPECT_EQ(event.Set(), err::kInvalidHandle);
  EXPECT_EQ(event.Reset(), err::kInvalidHandle);
  EXPECT_EQ(event.Wait(0).error, err::kInvalidHandle);
}

}  // namespace
}  // namespace kestrel::obj
