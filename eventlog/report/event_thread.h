// The event thread: one process on the machine runs it. Whoever queues a
// record into the empty queue sets the logging event "VexThreadLoggingEvent"
// (see config/log_control_block_location.h), and the thread, after letting a
// burst gather for a moment, moves the records into the log files;
// "VexThreadExitEvent" ends it after one last drain.
#pragma once
#include <cstdint>

namespace kestrel::eventlog {

inline constexpr const char* kThreadExitEventName = "VexThreadExitEvent";

// Error when the thread cannot be started.
inline constexpr std::int32_t kThreadNotCreated = 1054;

extern "C" {

// Starts the thread and registers the logging event with the daemon. 0; -1
// when the library is not ready; else the system error (kThreadNotCreated
// when the thread cannot be started), after everything was closed again.
std::int32_t EventCreateThread();

// Drains and flushes, ends the thread, unregisters and closes the events. 0,
// or -1 when the library is not ready. Without a running thread it only drains.
std::int32_t EventCloseThread();

}  // extern "C"

// The result the last thread ended with: 0 after the exit event, the system
// error of a failed wait, -1 for any other wait result; -1 while it runs or
// before any thread ended.
std::int32_t EventThreadResult();

}  // namespace kestrel::eventlog
