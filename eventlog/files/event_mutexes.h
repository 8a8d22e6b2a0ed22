// The event library's two machine-wide mutexes. "VexEventSharedDataMutex"
// serialises loading and unloading (the attach and users counts, opening the
// log files); "VexEventFileMutex" serialises every access to the shared log
// rings. A thread that takes both takes the shared-data mutex first.
#pragma once
#include "base/win32_errors.h"
#include "objects/mutex.h"

namespace kestrel::eventlog {

inline constexpr const char* kSharedDataMutexName = "VexEventSharedDataMutex";
inline constexpr const char* kFileMutexName = "VexEventFileMutex";

struct EventMutexes {
  obj::Mutex shared_data;
  obj::Mutex file;
};

// Creates both mutexes, not owned, with all-access security, or opens them
// when another process made them. On failure neither is kept.
err::Status CreateEventMutexes(EventMutexes* out);

// Holds a mutex for a scope, waiting without time-out. A mutex abandoned by a
// dead owner counts as taken: the rings it guards are checked on every access.
class MutexHold {
 public:
  explicit MutexHold(const obj::Mutex& mutex);
  ~MutexHold();
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

  // 0 when the mutex is held, else the error of the wait.
  err::Status status() const { return status_; }

 private:
  const obj::Mutex& mutex_;
  err::Status status_ = err::kGenFailure;
};

}  // namespace kestrel::eventlog
