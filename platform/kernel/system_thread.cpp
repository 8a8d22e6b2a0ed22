/*
 * Runs a routine on a std::thread and signals its end through ended_, so that Wait can have a
 * time-out, which join lacks.
 */
#include "kernel/system_thread.h"

#include <system_error>

#include "kernel/bug_check.h"
#include "kernel/spin_lock.h"

namespace kestrel::kern {

SystemThread::~SystemThread() { Wait(); }

bool SystemThread::Start(Routine routine, void* context) {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return false;
  // Cleared before the thread exists; clearing later could wipe out the Set of a short routine.
  ended_.Clear();
  try {
    thread_ = std::thread([this, routine, context] {
      routine(context);
      if (AtDispatchLevel()) BugCheck("system thread ended holding a spin lock");
      ended_.Set();
    });
  } catch (const std::system_error&) {
    ended_.Set();
    return false;
  }
  return true;
}

bool SystemThread::Wait(Timeout timeout) {
  if (timeout > Timeout::zero() && AtDispatchLevel()) BugCheck("wait at dispatch level");
  {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) return true;
    if (thread_.get_id() == std::this_thread::get_id()) BugCheck("system thread waits for itself");
  }
  if (!ended_.Wait(timeout)) return false;
  // mu_ was free during the wait, so another waiter may have joined already; hence the second
  // joinable test.
  std::lock_guard lock(mu_);
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace kestrel::kern
