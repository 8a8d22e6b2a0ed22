/*
 * Checks mutual exclusion of SpinLock and the dispatch level that goes with holding it. The level
 * belongs to a thread and lasts until that thread has released its last lock, so nested locks are
 * released one by one while the level is watched.
 */
#include "kernel/spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kestrel::kern {
namespace {

TEST(SpinLock, KeepsAPlainCounterExactUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  SpinLock lock;
  std::uint64_t counter = 0;  // plain on purpose: only the lock protects it
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<bool> go{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        SpinLockGuard guard(lock);
        // Looks for two holders at once directly, even where the counter happens to come out
        // right.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        const std::uint64_t seen = counter;
        // Without exclusion two threads could both read 10 and both store 11, losing one update.
        std::this_thread::yield();  // widen the window a broken lock would lose updates in
        counter = seen + 1;
        // Must come before the guard releases the lock at the end of the round, or the next holder
        // would be counted as an overlap.
        inside.fetch_sub(1);
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(counter, std::uint64_t{kThreads} * kRounds);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(SpinLock, HolderIsAtDispatchLevelUntilItsLastLockIsReleased) {
  SpinLock outer;
  SpinLock inner;
  EXPECT_FALSE(AtDispatchLevel());
  outer.Acquire();
  EXPECT_TRUE(AtDispatchLevel());
  {
    SpinLockGuard guard(inner);
    EXPECT_TRUE(AtDispatchLevel());
  }
  EXPECT_TRUE(AtDispatchLevel()) << "releasing the inner lock must not lower the level";

  // Starts as true so that the check passes only if the other thread really wrote false.
  bool other_thread_level = true;
  std::thread([&] { other_thread_level = AtDispatchLevel(); }).join();
  EXPECT_FALSE(other_thread_level) << "the level belongs to the holding thread only";

  outer.Release();
  EXPECT_FALSE(AtDispatchLevel());
}

TEST(SpinLock, ReleasedLockCanBeTakenByAnotherThread) {
  SpinLock lock;
  lock.Acquire();
  std::atomic<bool> taken{false};
  std::thread other([&] {
    SpinLockGuard guard(lock);
    taken.store(true);
  });
  // Holds whether the other thread is already spinning or has not started, since it cannot pass
  // the guard before the Release below.
  EXPECT_FALSE(taken.load());
  lock.Release();
  other.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace kestrel::kern
