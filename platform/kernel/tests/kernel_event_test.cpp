/*
 * Checks the two kinds of KernelEvent: a synchronization event lets one wait through per Set and
 * then is clear again, while a notification event stays set until Clear. Scripts of zero time-out
 * waits cover the rules on one thread. For blocked threads, a helper class starts the waiters,
 * confirms through their thread ids that they are asleep, and counts how they leave. Tests must
 * see the waiters blocked before calling Set, since a waiter arriving later would exercise the
 * already-set path instead of a wake-up.
 */
#include "kernel/kernel_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "thread_state.h"

namespace kestrel::kern {
namespace {

using test::Eventually;

// A script of steps on one thread: 'S' Set, 'C' Clear, '+' a zero time-out
// wait must find the event set, '-' it must find it clear.
struct PollCase {
  const char* name;
  EventType type;
  bool initially_set;
  std::string script;
};

// In "-S++C--" the event starts clear, is set, satisfies two waits without being used up, and
// after the Clear fails two more. In "SS+-" the second Set finds the event already set and adds
// nothing, so only one wait succeeds.
const PollCase kPollCases[] = {
    {"synchronization starts clear", EventType::kSynchronization, false, "--"},
    {"synchronization starts set and is consumed", EventType::kSynchronization, true, "+-"},
    {"synchronization set is consumed by one wait", EventType::kSynchronization, false, "S+-"},
    {"synchronization sets do not add up", EventType::kSynchronization, false, "SS+-"},
    {"synchronization cleared before a wait", EventType::kSynchronization, false, "SC-"},
    {"notification starts set and stays", EventType::kNotification, true, "+++"},
    {"notification set stays until cleared", EventType::kNotification, false, "-S++C--"},
    {"notification set again after a clear", EventType::kNotification, false, "SCS+"},
};

TEST(KernelEvent, ZeroTimeOutWaitsFollowTheResetRule) {
  for (const auto& c : kPollCases) {
    KernelEvent event(c.type, c.initially_set);
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      switch (c.script[i]) {
        case 'S':
          event.Set();
          break;
        case 'C':
          event.Clear();
          break;
        default:
          // Each wait is itself a step that can change the state: on a synchronization event a
          // successful one consumes the Set, which is why the order of the script matters.
          EXPECT_EQ(event.Wait(Timeout::zero()), c.script[i] == '+') << c.name << ", step " << i;
      }
    }
  }
}

constexpr int kWaiters = 6;

// Threads that wait on one event and count what happened to them. They give
// up later than Eventually does, so a waiter that only leaves at its time-out
// shows as not released, and a fault fails instead of hanging.
class Waiters {
 public:
  // The id vector gets its full size here and never grows, so each thread can write its own slot
  // while others are read. The threads keep references to the event and to this object, so the
  // event must outlive it.
  Waiters(KernelEvent& event, int count) : tids_(count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, &event, i] {
        // The id is published before the wait; AllBlocked takes a slot still at 0 as a thread that
        // has not got this far.
        tids_[i].store(test::ThisThreadId());
        if (!event.Wait(std::chrono::seconds(8))) return;
        // Counts this waiter first and then compares. With one grant, the first waiter sees 1 > 1
        // and is in order, while a second one sees 2 > 1 and is early.
        if (released_.fetch_add(1) + 1 > granted_.load()) early_.fetch_add(1);
      });
    }
  }
  // Joins before the members go away, because the threads use them, and because destroying a
  // joinable std::thread ends the process.
  ~Waiters() { Join(); }

  // True once every waiter sleeps inside Wait.
  bool AllBlocked() {
    return Eventually([&] {
      for (auto& tid : tids_) {
        if (tid.load() == 0 || !test::IsAsleep(tid.load())) return false;
      }
      return true;
    });
  }

  // Call before each Set that may release one more waiter.
  void Grant() { granted_.fetch_add(1); }

  // Skips threads already joined, so a test can call it to read final counts and the destructor
  // can call it again.
  void Join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  int released() const { return released_.load(); }
  // Waiters that left while more had left than Sets had been granted.
  int early() const { return early_.load(); }

 private:
  std::vector<std::atomic<pid_t>> tids_;
  std::vector<std::thread> threads_;
  std::atomic<int> granted_{0};
  std::atomic<int> released_{0};
  std::atomic<int> early_{0};
};

TEST(KernelEvent, SynchronizationReleasesExactlyOneWaiterPerSet) {
  KernelEvent event(EventType::kSynchronization);
  Waiters waiters(event, kWaiters);
  ASSERT_TRUE(waiters.AllBlocked());
  for (int i = 1; i <= kWaiters; ++i) {
    waiters.Grant();
    event.Set();
    // Waiting for each release before the next Set matters: two Sets in quick succession could
    // merge into one, as sets do not add up.
    ASSERT_TRUE(Eventually([&] { return waiters.released() >= i; })) << "set " << i;
  }
  waiters.Join();

  EXPECT_EQ(waiters.released(), kWaiters);
  EXPECT_EQ(waiters.early(), 0);
  EXPECT_FALSE(event.Wait(Timeout::zero())) << "every Set went to a waiter";
}

TEST(KernelEvent, NotificationReleasesEveryWaiterAndStaysSet) {
  KernelEvent event(EventType::kNotification);
  Waiters waiters(event, kWaiters);
  ASSERT_TRUE(waiters.AllBlocked());
  // One Set may release all of them, so every grant has to be in place before it.
  for (int i = 0; i < kWaiters; ++i) waiters.Grant();
  event.Set();
  EXPECT_TRUE(Eventually([&] { return waiters.released() == kWaiters; }));
  waiters.Join();
  EXPECT_TRUE(event.Wait(Timeout::zero()));
}

TEST(KernelEvent, ClearRightAfterSetStillReleasesThoseAlreadyWaiting) {
  struct {
    EventType type;
    // A synchronization Set releases a single thread, so that case can expect only one waiter to
    // leave.
    int waiters;
  } const cases[] = {{EventType::kNotification, kWaiters}, {EventType::kSynchronization, 1}};
  for (const auto& c : cases) {
    KernelEvent event(c.type);
    Waiters waiters(event, c.waiters);
    ASSERT_TRUE(waiters.AllBlocked());
    for (int i = 0; i < c.waiters; ++i) waiters.Grant();
    event.Set();
    // The released threads may not have run again yet, so the release has to be decided by Set and
    // not by the state a waiter finds on waking.
    event.Clear();
    EXPECT_TRUE(Eventually([&] { return waiters.released() == c.waiters; }))
        << "type " << static_cast<int>(c.type);
    waiters.Join();
    EXPECT_FALSE(event.Wait(Timeout::zero()));
  }
}

TEST(KernelEvent, WaitTimesOutOnAnEventThatIsNeverSet) {
  for (EventType type : {EventType::kNotification, EventType::kSynchronization}) {
    KernelEvent event(type);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(std::chrono::milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  }
}

TEST(KernelEvent, TimedOutWaiterDoesNotSwallowALaterSet) {
  KernelEvent event(EventType::kSynchronization);
  // Joining at once guarantees that the timed-out wait is over before the Set, which must then
  // stay available for the next wait.
  std::thread([&] { EXPECT_FALSE(event.Wait(std::chrono::milliseconds(10))); }).join();
  event.Set();
  EXPECT_TRUE(event.Wait(Timeout::zero())) << "no waiter was left to take the Set";
}

TEST(KernelEvent, SetFromAnotherThreadReleasesAnInfiniteWait) {
  for (EventType type : {EventType::kNotification, EventType::kSynchronization}) {
    KernelEvent event(type);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> released{false};
    std::thread waiter([&] {
      tid.store(test::ThisThreadId());
      released.store(event.Wait());
    });
    ASSERT_TRUE(Eventually([&] { return tid.load() != 0 && test::IsAsleep(tid.load()); }));
    event.Set();
    waiter.join();
    EXPECT_TRUE(released.load());
  }
}

}  // namespace
}  // namespace kestrel::kern
