// Breaking a rule of dispatch level stops the process with a bug check, so
// that a module that waits under a spin lock fails its tests at the fault.
#include <gtest/gtest.h>

#include "kernel/kernel_event.h"
#include "kernel/spin_lock.h"
#include "kernel/system_thread.h"

namespace kestrel::kern {
namespace {

class DispatchLevelDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for the dying child instead of continuing from
  // a bare fork, which is fragile once threads exist.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The event starts set, so this wait would not block; the bug check comes even so, because Wait
// tests the level before the state.
TEST_F(DispatchLevelDeathTest, WaitingOnAnEventUnderASpinLockBugChecks) {
  EXPECT_DEATH(
      {
        SpinLock lock;
        KernelEvent event(EventType::kNotification, true);
        SpinLockGuard guard(lock);
        event.Wait(Timeout(1));
      },
      "bug check: wait at dispatch level");
}

// No thread was started, yet the level check still comes before the early return for that case.
TEST_F(DispatchLevelDeathTest, WaitingForAThreadUnderASpinLockBugChecks) {
  EXPECT_DEATH(
      {
        SpinLock lock;
        SystemThread thread;
        SpinLockGuard guard(lock);
        thread.Wait();
      },
      "bug check: wait at dispatch level");
}

TEST_F(DispatchLevelDeathTest, ReleasingALockThatIsNotHeldBugChecks) {
  EXPECT_DEATH(
      {
        SpinLock lock;
        lock.Release();
      },
      "bug check: spin lock released");
  // Holding another lock gets this thread past the count check, so it is the lock's own flag that
  // stops the release.
  EXPECT_DEATH(
      {
        SpinLock held;
        SpinLock free;
        held.Acquire();
        free.Release();
      },
      "bug check: spin lock released while not held");
}

TEST_F(DispatchLevelDeathTest, ThreadRoutineThatReturnsHoldingALockBugChecks) {
  // Static, so that the lambda can use it without a capture and still convert to the plain
  // function pointer Start takes.
  static SpinLock lock;
  EXPECT_DEATH(
      {
        SystemThread thread;
        thread.Start([](void*) { lock.Acquire(); }, nullptr);
        thread.Wait();
      },
      "bug check: system thread ended holding a spin lock");
}

TEST(DispatchLevel, PollingAnEventUnderASpinLockIsAllowed) {
  SpinLock lock;
  KernelEvent set(EventType::kSynchronization, true);
  KernelEvent clear(EventType::kNotification, false);
  SpinLockGuard guard(lock);
  // The first poll consumes the set state, so the second finds the event clear.
  EXPECT_TRUE(set.Wait(Timeout::zero()));
  EXPECT_FALSE(set.Wait(Timeout::zero()));
  EXPECT_FALSE(clear.Wait(Timeout::zero()));
}

}  // namespace
}  // namespace kestrel::kern
