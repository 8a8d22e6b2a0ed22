// A lock that one thread takes for a few dozen nanoseconds at a time and
// others take rarely: taking it is one exchange, giving it back a plain
// release store, so the holder never waits at the unlock for its own stores
// to drain as a locked instruction would. A waiter yields the processor
// until the lock is free. Meets the standard Lockable requirements.
#pragma once
#include <atomic>
#include <thread>

namespace kestrel::vexdrv {

class SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  bool try_lock() { return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire); }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace kestrel::vexdrv
