// The event library's state in one process: the two mutexes, the core
// daemon's LogControlBlock with its event queue and the queue's mutex, the
// 16 LogSlots and the ready flag.
//
// LoadEventLibrary binds the process: it obtains the block through the
// control device, creates the default Logs tree when the machine has none,
// opens and maps every enabled log, and publishes the state to the reading
// calls. The shared library runs it when it is loaded into a process (its
// constructor) and UnloadEventLibrary when it is unloaded (its destructor);
// a failed load leaves the process running with the library not ready.
#pragma once
#include <cstdint>
#include <span>

#include "base/win32_errors.h"
#include "config/log_control_block.h"
#include "files/event_mutexes.h"
#include "files/log_slot.h"
#include "report/shared_event_queue.h"

namespace kestrel::eventlog {

// Binds the process; 0 (the library is ready), else the system error, after
// everything obtained was given back. A second load
// while ready does nothing and gives 0.
err::Status LoadEventLibrary();

// Drains the queue, flushes and closes the logs and gives the block back;
// nothing when the library is not ready.
void UnloadEventLibrary();

bool EventLibraryReady();

// The process's view of the block, its queue, the slots and the mutexes;
// null (or empty) while the library is not ready.
LogControlBlock* EventControlBlock();
SharedEventQueue* SharedQueue();
std::span<std::byte> EventQueueRing();

// Sets the logging event "VexThreadLoggingEvent" that the daemon keeps,
// opened when the process was bound; false when it could not be opened then
// (the caller drains the queue itself instead).
bool SetLoggingEvent();
LogSlots& EventLogSlots();
const EventMutexes& EventLibraryMutexes();

}  // namespace kestrel::eventlog
