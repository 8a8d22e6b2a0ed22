/*
 * Opens, clears and closes the logs as a group, with a null slot standing for a log that is not
 * open. Only OpenAll() fills slots, so a filled slot also proves that calls_ is set.
 */
#include "viewer/open_logs.h"

namespace kestrel::logview {

void OpenLogs::OpenAll() {
  if (!calls_) return;
  for (std::uint32_t id = 0; id < kOpenLogCount; ++id) {
    if (handles_[id]) continue;
    EventFileHandle* handle = nullptr;
    // A failed open leaves the slot null, so the next OpenAll() tries that log again.
    if (calls_->file_open(id, &handle) == err::kSuccess) handles_[id] = handle;
  }
}

void OpenLogs::CloseAll() {
  for (EventFileHandle*& handle : handles_) {
    if (handle) calls_->file_close(handle);
    // Emptying the slot makes a second CloseAll(), such as the destructor's, harmless.
    handle = nullptr;
  }
}

void OpenLogs::ResetAll() {
  for (EventFileHandle* handle : handles_) {
    if (handle) calls_->file_reset(handle);
  }
}

EventFileHandle* OpenLogs::Handle(std::uint32_t log_id) const {
  return log_id < kOpenLogCount ? handles_[log_id] : nullptr;
}

}  // namespace kestrel::logview
