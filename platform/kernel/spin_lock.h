// Stands in for the kernel spin lock and the dispatch run level it raises to.
//
// A holder runs "at dispatch level" until it releases the lock: it must not
// wait there (KernelEvent::Wait and SystemThread::Wait with a time-out other
// than zero bug-check). The level is tracked per thread, so a thread that
// holds any spin lock is at dispatch level. Locks do not nest on one lock:
// acquiring a lock this thread already holds spins for ever, as on the
// original. Locks that are taken together keep one order everywhere.
#pragma once
#include <atomic>

namespace kestrel::kern {

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Acquire();
  // Bug-checks when the lock is not held or this thread holds no spin lock.
  void Release();

 private:
  std::atomic<bool> held_{false};
};

// Holds a spin lock for one scope.
class SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~SpinLockGuard() { lock_.Release(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinLock& lock_;
};

// True while the calling thread holds at least one spin lock.
bool AtDispatchLevel();

}  // namespace kestrel::kern
