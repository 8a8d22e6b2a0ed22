/*
 * Builds both event types on one mutex and condition variable. Wait takes a set state at once and
 * otherwise sleeps until Released sees a later Set, through sets_ or a grant.
 */
#include "kernel/kernel_event.h"

#include "kernel/bug_check.h"
#include "kernel/spin_lock.h"

namespace kestrel::kern {

KernelEvent::KernelEvent(EventType type, bool initially_set) : type_(type), set_(initially_set) {}

void KernelEvent::Set() {
  std::lock_guard lock(mu_);
  if (type_ == EventType::kNotification) {
    set_ = true;
    ++sets_;
    cv_.notify_all();
  } else if (waiters_ > grants_) {
    // With two waiters asleep, two Sets bring grants_ to 2; a third finds no waiter without a
    // grant and sets set_ instead.
    ++grants_;
    cv_.notify_one();
  } else {
    set_ = true;
  }
}

void KernelEvent::Clear() {
  std::lock_guard lock(mu_);
  set_ = false;
}

bool KernelEvent::Released(std::uint64_t generation) const {
  if (type_ == EventType::kNotification) return set_ || sets_ != generation;
  return grants_ > 0;
}

bool KernelEvent::Wait(Timeout timeout) {
  if (timeout > Timeout::zero() && AtDispatchLevel()) BugCheck("wait at dispatch level");
  std::unique_lock lock(mu_);
  if (set_) {
    if (type_ == EventType::kSynchronization) set_ = false;
    return true;
  }
  if (timeout <= Timeout::zero()) return false;

  const std::uint64_t generation = sets_;
  const auto released = [&] { return Released(generation); };
  ++waiters_;
  bool ok;
  if (timeout == kInfinite) {
    cv_.wait(lock, released);
    ok = true;
  } else {
    ok = cv_.wait_for(lock, timeout, released);
  }
  // Both counts drop under one hold of mu_, so Set never counts a waiter that has left.
  --waiters_;
  if (ok && type_ == EventType::kSynchronization) --grants_;
  return ok;
}

}  // namespace kestrel::kern
