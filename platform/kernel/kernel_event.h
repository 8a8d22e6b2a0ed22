// Stands in for the kernel event object.
//
// A notification event (manual reset) stays set until cleared and releases
// every waiter; a synchronization event (auto reset) releases one waiter per
// Set and is clear again once that waiter is through. As on the original, a
// waiter is released by the Set that finds it waiting even when the event is
// cleared again before the waiter runs.
//
// Set and Clear may be called at dispatch level; Wait with a time-out other
// than zero may not (it bug-checks there), since code under a spin lock must
// not wait. An event must outlive every thread that waits on it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kestrel::kern {

using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kInfinite = Timeout::max();

enum class EventType {
  kNotification,     // manual reset
  kSynchronization,  // auto reset
};

class KernelEvent {
 public:
  explicit KernelEvent(EventType type, bool initially_set = false);
  KernelEvent(const KernelEvent&) = delete;
  KernelEvent& operator=(const KernelEvent&) = delete;

  void Set();
  void Clear();

  // True when the event released this thread, false when the time-out passed
  // first. A zero time-out only tests (and, for a synchronization event,
  // consumes) the state.
  bool Wait(Timeout timeout = kInfinite);

 private:
  // Whether a waiter that came in at generation may leave now; mu_ held.
  bool Released(std::uint64_t generation) const;

  const EventType type_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_;
  // Notification events: counts every Set, so a waiter leaves once a Set came
  // after it entered. Synchronization events: releases that Set granted to
  // waiters already waiting, not yet taken.
  std::uint64_t sets_ = 0;
  std::uint64_t grants_ = 0;
  std::uint64_t waiters_ = 0;
};

}  // namespace kestrel::kern
