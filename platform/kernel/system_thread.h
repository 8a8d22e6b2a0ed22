// Stands in for the kernel's system threads: a routine with one context
// argument runs on a thread of its own; its creator can wait for its end
// (the original waits on the thread object).
//
// The object must outlive the thread: destroying it waits for the routine to
// return. Waiting with a time-out other than zero bug-checks at dispatch level,
// and so does a routine that returns still holding a spin lock.
#pragma once
#include <mutex>
#include <thread>

#include "kernel/kernel_event.h"

namespace kestrel::kern {

class SystemThread {
 public:
  using Routine = void (*)(void* context);

  SystemThread() = default;
  ~SystemThread();
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;

  // Runs routine(context) on a new thread. False when this object's previous
  // thread has not been waited for yet, or when no thread can be made.
  bool Start(Routine routine, void* context);

  // True once the routine has returned (at once when none was started), false
  // when the time-out passed first. A thread may not wait for itself.
  bool Wait(Timeout timeout = kInfinite);

 private:
  std::mutex mu_;  // guards thread_
  std::thread thread_;
  KernelEvent ended_{EventType::kNotification, true};
};

}  // namespace kestrel::kern
