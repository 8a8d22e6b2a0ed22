/*
 * Checks ownership of mutexes: who may take and release one, how repeated takes count, and what
 * the next owner hears when a thread ends while holding it. Since the mutex is recursive, the
 * owning thread can always take it again, so exclusion can only be seen from a second thread. The
 * tests therefore run such steps in short-lived threads, joined at once, which keeps the order of
 * events fixed.
 */
#include "objects/mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "objects/tests/wait_status_print.h"
#include "testsupport/temp_root.h"

namespace kestrel::obj {
namespace {

class MutexTest : public ::testing::Test {
 protected:
  // What another thread sees when it tries the mutex without waiting.
  static WaitStatus TryFromOtherThread(const Mutex& mutex) {
    // Must run on a thread of its own: a try by the owner would succeed by recursion and prove
    // nothing.
    WaitStatus seen = WaitStatus::kFailed;
    std::thread([&] {
      seen = mutex.Wait(0).status;
      // A probe that got the mutex gives it back, since ending the thread while holding it would
      // make the next taker see kAbandoned. A probe that meets an abandoned mutex uses up that
      // report.
      if (seen == WaitStatus::kSignaled || seen == WaitStatus::kAbandoned) mutex.Release();
    }).join();
    return seen;
  }

  test::TempRoot root_;
};

TEST_F(MutexTest, OwnedMutexTimesOutForOthersUntilReleased) {
  Mutex mutex;
  ASSERT_EQ(Mutex::Create("VexEventFileMutex", false, Security::kAllAccess, &mutex), err::kSuccess);
  ASSERT_EQ(mutex.Wait(kInfinite).status, WaitStatus::kSignaled);

  EXPECT_EQ(TryFromOtherThread(mutex), WaitStatus::kTimeout);
  WaitStatus with_timeout = WaitStatus::kFailed;
  std::thread([&] { with_timeout = mutex.Wait(30).status; }).join();
  EXPECT_EQ(with_timeout, WaitStatus::kTimeout);

  ASSERT_EQ(mutex.Release(), err::kSuccess);
  EXPECT_EQ(TryFromOtherThread(mutex), WaitStatus::kSignaled);
}

TEST_F(MutexTest, OwnershipIsRecursiveAndCounted) {
  Mutex mutex;
  ASSERT_EQ(Mutex::Create("", false, Security::kDefault, &mutex), err::kSuccess);
  ASSERT_EQ(mutex.Wait(0).status, WaitStatus::kSignaled);
  ASSERT_EQ(mutex.Wait(0).status, WaitStatus::kSignaled);

  // Two takes need two releases: the count goes from 2 to 1 here, and others still time out. The
  // second release frees the mutex, and a third finds no owner.
  ASSERT_EQ(mutex.Release(), err::kSuccess);
  EXPECT_EQ(TryFromOtherThread(mutex), WaitStatus::kTimeout) << "one level of ownership is still held";
  ASSERT_EQ(mutex.Release(), err::kSuccess);
  EXPECT_EQ(mutex.Release(), err::kNotOwner) << "released more often than taken";
  EXPECT_EQ(TryFromOtherThread(mutex), WaitStatus::kSignaled);
}

TEST_F(MutexTest, OnlyTheOwningThreadMayRelease) {
  Mutex mutex;
  ASSERT_EQ(Mutex::Create("ZVN_VEX_WIZARDBLOCKER", false, Security::kDefault, &mutex), err::kSuccess);
  EXPECT_EQ(mutex.Release(), err::kNotOwner) << "nobody owns it";

  ASSERT_EQ(mutex.Wait(0).status, WaitStatus::kSignaled);
  // Starts as kSuccess, so the check fails unless the other thread's release was really refused.
  err::Status from_other = err::kSuccess;
  std::thread([&] { from_other = mutex.Release(); }).join();
  EXPECT_EQ(from_other, err::kNotOwner);
  EXPECT_EQ(TryFromOtherThread(mutex), WaitStatus::kTimeout) << "the failed release must not free it";
  EXPECT_EQ(mutex.Release(), err::kSuccess);
}

TEST_F(MutexTest, ThreadThatEndsHoldingItAbandonsIt) {
  Mutex mutex;
  ASSERT_EQ(Mutex::Create("Abandoned", false, Security::kDefault, &mutex), err::kSuccess);
  std::thread([&] { mutex.Wait(0); }).join();

  // The join has returned, so the owner is gone and even an infinite wait ends. The lock reports
  // the dead owner, is made consistent, and now belongs to this thread, which has to release it
  // like any other take.
  EXPECT_EQ(mutex.Wait(kInfinite).status, WaitStatus::kAbandoned);
  ASSERT_EQ(mutex.Release(), err::kSuccess);
  EXPECT_EQ(mutex.Wait(0).status, WaitStatus::kSignaled) << "abandonment is reported once";
  mutex.Release();
}

TEST_F(MutexTest, InitiallyOwnedOnlyWhenCreated) {
  Mutex first;
  bool existed = true;
  ASSERT_EQ(Mutex::Create("Initial", true, Security::kDefault, &first, &existed), err::kSuccess);
  EXPECT_FALSE(existed);
  EXPECT_EQ(TryFromOtherThread(first), WaitStatus::kTimeout);

  // A second creator with initially_owned gets the existing mutex, not its ownership.
  err::Status release_by_second = err::kSuccess;
  bool second_existed = false;
  // Runs on another thread because this one owns the mutex: a release through the second handle
  // would succeed here and hide whether the second Create had taken ownership.
  std::thread([&] {
    Mutex second;
    if (Mutex::Create("Initial", true, Security::kDefault, &second, &second_existed) == err::kSuccess) {
      release_by_second = second.Release();
    }
  }).join();
  EXPECT_TRUE(second_existed);
  // This handle's Release is refused by thread, not by handle: the mutex still belongs to the
  // thread that created it first.
  EXPECT_EQ(release_by_second, err::kNotOwner);
  EXPECT_EQ(first.Release(), err::kSuccess);
}

TEST_F(MutexTest, ClosedHandleFailsEveryCall) {
  Mutex mutex;
  EXPECT_EQ(mutex.Wait(0).error, err::kInvalidHandle);
  EXPECT_EQ(mutex.Release(), err::kInvalidHandle);
  ASSERT_EQ(Mutex::Create("Closed", false, Security::kDefault, &mutex), err::kSuccess);
  // The move carries the open handle over: the source becomes invalid, while the target can still
  // take and release the mutex.
  Mutex moved = std::move(mutex);
  EXPECT_FALSE(mutex.valid());
  EXPECT_EQ(moved.Wait(0).status, WaitStatus::kSignaled);
  EXPECT_EQ(moved.Release(), err::kSuccess);
}

}  // namespace
}  // namespace kestrel::obj
