/*
 * Creates the two named mutexes as a pair and implements the scoped wait on one. MutexHold keeps
 * the outcome of the wait in status_, which also decides whether its destructor releases, so
 * callers must check status() before touching what the mutex guards.
 */
#include "files/event_mutexes.h"

#include <utility>

#include "security/security_attributes.h"

namespace kestrel::eventlog {

err::Status CreateEventMutexes(EventMutexes* out) {
  SecurityAttributes* all_access = GetAllAccess();
  if (!all_access) return err::kNotEnoughMemory;
  const obj::Security security = ObjectSecurityOf(all_access);
  FreeAllAccess(all_access);
  // Built locally, so that a failure on the second mutex drops the first and leaves *out
  // unchanged.
  EventMutexes made;
  if (const err::Status status = obj::Mutex::Create(kSharedDataMutexName, false, security, &made.shared_data);
      status != err::kSuccess) {
    return status;
  }
  if (const err::Status status = obj::Mutex::Create(kFileMutexName, false, security, &made.file);
      status != err::kSuccess) {
    return status;
  }
  *out = std::move(made);
  return err::kSuccess;
}

MutexHold::MutexHold(const obj::Mutex& mutex) : mutex_(mutex) {
  const obj::WaitResult result = mutex.Wait(obj::kInfinite);
  switch (result.status) {
    case obj::WaitStatus::kSignaled:
    case obj::WaitStatus::kAbandoned:
      status_ = err::kSuccess;
      break;
    case obj::WaitStatus::kTimeout:
      status_ = err::kWaitTimeout;
      break;
    case obj::WaitStatus::kFailed:
      // A failed wait that reports error 0 must not pass for success, or the destructor would
      // release a mutex it never took.
      status_ = result.error != err::kSuccess ? result.error : err::kGenFailure;
      break;
  }
}

MutexHold::~MutexHold() {
  if (status_ == err::kSuccess) mutex_.Release();
}

}  // namespace kestrel::eventlog
