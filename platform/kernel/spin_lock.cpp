#include "kernel/spin_lock.h"

#include <thread>

#include "kernel/bug_check.h"

namespace kestrel::kern {
namespace {

// Spin locks held by this thread: its run level.
thread_local int t_locks_held = 0;

// A holder here can be preempted (no real raised level), so a waiter spins a
// little and then yields the processor to let the holder finish.
constexpr int kSpinsBeforeYield = 64;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void SpinLock::Acquire() {
  int spins = 0;
  while (held_.exchange(true, std::memory_order_acquire)) {
    while (held_.load(std::memory_order_relaxed)) {
      if (++spins < kSpinsBeforeYield) {
        CpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
  }
  ++t_locks_held;
}

void SpinLock::Release() {
  if (t_locks_held == 0) BugCheck("spin lock released by a thread that holds none");
  if (!held_.exchange(false, std::memory_order_release)) BugCheck("spin lock released while not held");
  --t_locks_held;
}

bool AtDispatchLevel() { return t_locks_held > 0; }

}  // namespace kestrel::kern
