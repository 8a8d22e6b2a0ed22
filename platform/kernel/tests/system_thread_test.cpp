/*
 * Checks starting a routine on a SystemThread, waiting for its end and reusing or destroying the
 * object. A shared routine waits at a gate event in its context, then writes a result, so a test
 * can hold it running for as long as it needs. Work is declared before the thread that uses it, so
 * the thread object is destroyed first.
 */
#include "kernel/system_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/kernel_event.h"

namespace kestrel::kern {
namespace {

// What a routine under test is given: a gate it waits behind, and what it did.
struct Work {
  // Starts set, so a routine runs straight through unless the test clears the gate, which it must
  // do before Start.
  KernelEvent gate{EventType::kNotification, true};
  int value = 0;  // plain: written by the routine, read after its end
  std::atomic<bool> done{false};
};

void GatedRoutine(void* context) {
  auto* work = static_cast<Work*>(context);
  work->gate.Wait();
  work->value = 42;
  // Set last, so seeing done as true means value has been written.
  work->done.store(true);
}

TEST(SystemThread, RunsTheRoutineWithItsContextAndWaitSeesItsEnd) {
  Work work;
  SystemThread thread;
  ASSERT_TRUE(thread.Start(&GatedRoutine, &work));
  EXPECT_TRUE(thread.Wait());
  EXPECT_EQ(work.value, 42);
}

TEST(SystemThread, WaitTimesOutWhileTheRoutineRuns) {
  Work work;
  work.gate.Clear();
  SystemThread thread;
  ASSERT_TRUE(thread.Start(&GatedRoutine, &work));
  EXPECT_FALSE(thread.Wait(std::chrono::milliseconds(20)));
  EXPECT_FALSE(work.done.load());
  work.gate.Set();
  EXPECT_TRUE(thread.Wait(std::chrono::seconds(5)));
  EXPECT_TRUE(work.done.load());
}

TEST(SystemThread, StartIsRefusedUntilThePreviousThreadWasWaitedFor) {
  Work work;
  work.gate.Clear();
  SystemThread thread;
  ASSERT_TRUE(thread.Start(&GatedRoutine, &work));
  // Clearing the gate keeps the first routine running, so this Start meets a thread that has not
  // been waited for.
  EXPECT_FALSE(thread.Start(&GatedRoutine, &work));
  work.gate.Set();
  ASSERT_TRUE(thread.Wait());

  Work second;
  EXPECT_TRUE(thread.Start(&GatedRoutine, &second));
  EXPECT_TRUE(thread.Wait());
  EXPECT_EQ(second.value, 42);
}

TEST(SystemThread, WaitWithoutAThreadReturnsAtOnce) {
  SystemThread thread;
  EXPECT_TRUE(thread.Wait(Timeout::zero()));
}

TEST(SystemThread, ManyWaitersAllSeeTheEnd) {
  Work work;
  work.gate.Clear();
  SystemThread thread;
  ASSERT_TRUE(thread.Start(&GatedRoutine, &work));
  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // A wait may begin before or after the routine ends, and both must report success.
      if (thread.Wait(std::chrono::seconds(5))) ended.fetch_add(1);
    });
  }
  work.gate.Set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(ended.load(), 4);
  EXPECT_EQ(work.value, 42);
}

TEST(SystemThread, DestroyingTheObjectWaitsForTheRoutine) {
  Work work;
  work.gate.Clear();
  {
    SystemThread thread;
    ASSERT_TRUE(thread.Start(&GatedRoutine, &work));
    // Opened before the scope ends, because the destructor waits for the routine and would
    // otherwise block on a closed gate.
    work.gate.Set();
  }
  EXPECT_TRUE(work.done.load());
  EXPECT_EQ(work.value, 42);
}

}  // namespace
}  // namespace kestrel::kern
