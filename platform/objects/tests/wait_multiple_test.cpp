/*
 * Tests waits on several objects at once, both for any one of them and for all together. The
 * fixture supplies three auto-reset events; single cases add a manual-reset event or a mutex where
 * ownership and abandonment matter. After most waits the objects are probed again with a zero
 * time-out, which shows what was consumed and what was left or given back. Blocking cases run a
 * second thread and are arranged so that either thread may get there first.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "objects/event.h"
#include "objects/mutex.h"
#include "objects/tests/wait_status_print.h"
#include "testsupport/temp_root.h"

namespace kestrel::obj {
namespace {

class WaitMultipleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Event& e : events_) ASSERT_EQ(Event::Create("", false, false, Security::kDefault, &e), err::kSuccess);
  }

  test::TempRoot root_;
  // Declared after the root, so the handles are closed before the root is destroyed.
  std::array<Event, 3> events_;
};

struct AnyCase {
  const char* name;
  std::vector<int> set;  // which of the three auto-reset events are set
  WaitStatus status;
  // Compared only when the status is kSignaled; the 0 in the time-out case is a filler.
  std::uint32_t index;
};

void PrintTo(const AnyCase& c, std::ostream* os) { *os << c.name; }

class WaitForAnyTest : public WaitMultipleTest, public ::testing::WithParamInterface<AnyCase> {};

// For the set {1, 2} the wait must report index 1. Afterwards event 1 times out because it was
// consumed, while event 2 is still signaled.
TEST_P(WaitForAnyTest, TakesTheLowestSetObjectOnly) {
  const AnyCase& c = GetParam();
  for (int i : c.set) ASSERT_EQ(events_[i].Set(), err::kSuccess);
  const Waitable* all[] = {&events_[0], &events_[1], &events_[2]};
  const WaitResult r = WaitForAny(all, 0);
  EXPECT_EQ(r.status, c.status);
  if (c.status != WaitStatus::kSignaled) return;
  EXPECT_EQ(r.index, c.index);
  for (int i : c.set) {
    const WaitStatus expected = i == static_cast<int>(c.index) ? WaitStatus::kTimeout : WaitStatus::kSignaled;
    EXPECT_EQ(events_[i].Wait(0).status, expected) << "event " << i << ": only the taken one is consumed";
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, WaitForAnyTest,
                         ::testing::Values(AnyCase{"None", {}, WaitStatus::kTimeout, 0},
                                           AnyCase{"First", {0}, WaitStatus::kSignaled, 0},
                                           AnyCase{"Last", {2}, WaitStatus::kSignaled, 2},
                                           AnyCase{"LastTwo", {1, 2}, WaitStatus::kSignaled, 1},
                                           AnyCase{"All", {0, 1, 2}, WaitStatus::kSignaled, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(WaitMultipleTest, AnyWakesForTheObjectSetLater) {
  const Waitable* all[] = {&events_[0], &events_[1], &events_[2]};
  WaitResult r;
  std::thread waiter([&] { r = WaitForAny(all, kInfinite); });
  // May run before the waiter has started to wait. The event stays set until it is taken, so both
  // orders end with index 2.
  ASSERT_EQ(events_[2].Set(), err::kSuccess);
  // The waiter writes r, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 2u);
}

TEST_F(WaitMultipleTest, AnyRunsOutWhenNothingIsSet) {
  const Waitable* all[] = {&events_[0], &events_[1]};
  EXPECT_EQ(WaitForAny(all, 20).status, WaitStatus::kTimeout);
}

TEST_F(WaitMultipleTest, AllTakesNothingUntilEveryObjectIsSet) {
  const Waitable* all[] = {&events_[0], &events_[1], &events_[2]};
  ASSERT_EQ(events_[0].Set(), err::kSuccess);
  ASSERT_EQ(events_[2].Set(), err::kSuccess);
  // Event 1 is missing, so the wait has to fail and leave events 0 and 2 set.
  EXPECT_EQ(WaitForAll(all, 0).status, WaitStatus::kTimeout);
  EXPECT_EQ(events_[0].Wait(0).status, WaitStatus::kSignaled) << "given back by the failed all-wait";
  // The probe on the line above consumed event 0, so it is set again for the second wait.
  ASSERT_EQ(events_[0].Set(), err::kSuccess);

  WaitResult r;
  std::thread waiter([&] { r = WaitForAll(all, kInfinite); });
  ASSERT_EQ(events_[1].Set(), err::kSuccess);
  waiter.join();
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  for (Event& e : events_) EXPECT_EQ(e.Wait(0).status, WaitStatus::kTimeout) << "every event consumed";
}

TEST_F(WaitMultipleTest, AllWithAManualEventThatStaysSet) {
  Event manual;
  ASSERT_EQ(Event::Create("", true, true, Security::kDefault, &manual), err::kSuccess);
  const Waitable* all[] = {&manual, &events_[0]};
  WaitResult r;
  std::thread waiter([&] { r = WaitForAll(all, kInfinite); });
  ASSERT_EQ(events_[0].Set(), err::kSuccess);
  waiter.join();
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  // Taking a manual-reset event only sees it set, so it is still signaled after the all-wait.
  EXPECT_EQ(manual.Wait(0).status, WaitStatus::kSignaled);
}

TEST_F(WaitMultipleTest, AllOwnsTheMutexOnceItsOwnerReleasesIt) {
  Mutex mutex;
  ASSERT_EQ(Mutex::Create("VexEventSharedDataMutex", false, Security::kDefault, &mutex), err::kSuccess);
  Event owner_has_it;
  Event let_go;
  ASSERT_EQ(Event::Create("", true, false, Security::kDefault, &owner_has_it), err::kSuccess);
  ASSERT_EQ(Event::Create("", true, false, Security::kDefault, &let_go), err::kSuccess);
  // The owner has to be another thread: a mutex is recursive, so one held by the test's own thread
  // would simply be taken again. The two manual-reset events hold it in place, one proving that it
  // owns the mutex, the other delaying the release until the time-out has been checked.
  std::thread owner([&] {
    mutex.Wait(kInfinite);
    owner_has_it.Set();
    let_go.Wait(kInfinite);
    mutex.Release();
  });
  ASSERT_EQ(owner_has_it.Wait(kInfinite).status, WaitStatus::kSignaled);
  ASSERT_EQ(events_[0].Set(), err::kSuccess);
  const Waitable* all[] = {&events_[0], &mutex};
  EXPECT_EQ(WaitForAll(all, 0).status, WaitStatus::kTimeout);

  ASSERT_EQ(let_go.Set(), err::kSuccess);
  // events_[0] is not set again after the failed try, so this wait can finish only if that try
  // gave the event back.
  const WaitResult r = WaitForAll(all, kInfinite);
  owner.join();
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(mutex.Release(), err::kSuccess) << "the all-wait made this thread the owner";
}

TEST_F(WaitMultipleTest, AnyReportsAnAbandonedMutexByIndex) {
  Mutex mutex;
  ASSERT_EQ(Mutex::Create("", false, Security::kDefault, &mutex), err::kSuccess);
  // The thread ends without releasing the mutex, which abandons it. The join makes sure this has
  // happened before the wait below.
  std::thread([&] { mutex.Wait(0); }).join();
  const Waitable* set[] = {&events_[0], &mutex};
  const WaitResult r = WaitForAny(set, kInfinite);
  EXPECT_EQ(r.status, WaitStatus::kAbandoned);
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(mutex.Release(), err::kSuccess);
}

TEST_F(WaitMultipleTest, AbandonmentSurvivesAFailedAllWait) {
  Mutex mutex;
  ASSERT_EQ(Mutex::Create("", false, Security::kDefault, &mutex), err::kSuccess);
  std::thread([&] { mutex.Wait(0); }).join();
  const Waitable* all[] = {&mutex, &events_[0]};
  EXPECT_EQ(WaitForAll(all, 0).status, WaitStatus::kTimeout) << "takes the mutex, then gives it back";
  // The failed all-wait had already taken the abandoned mutex. Giving it back must not turn it
  // into an ordinary free one, or the next owner would never learn of the abandonment.
  EXPECT_EQ(mutex.Wait(0).status, WaitStatus::kAbandoned);
  EXPECT_EQ(mutex.Release(), err::kSuccess);
}

TEST_F(WaitMultipleTest, BadArgumentsFail) {
  Event closed;
  const Waitable* with_closed[] = {&events_[0], &closed};
  const Waitable* twice[] = {&events_[0], &events_[0]};
  // 65 entries, one over the limit. WaitSeveral rejects the count before it looks at the entries,
  // so the repeated pointer does not decide the result.
  std::vector<const Waitable*> too_many(kMaximumWaitObjects + 1, &events_[0]);

  WaitResult r = WaitForAny(with_closed, 0);
  EXPECT_EQ(r.status, WaitStatus::kFailed);
  EXPECT_EQ(r.error, err::kInvalidHandle);
  // On failure the index names the offending entry, here the closed handle in second place.
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(WaitForAny({}, 0).error, err::kInvalidParameter);
  EXPECT_EQ(WaitForAll(twice, 0).error, err::kInvalidParameter);
  EXPECT_EQ(WaitForAny(too_many, 0).error, err::kInvalidParameter);
}

}  // namespace
}  // namespace kestrel::obj
