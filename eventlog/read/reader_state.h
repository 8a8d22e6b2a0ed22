// What the reading calls need of the event library's process state. The
// library layer that loads into a process (opening the log slots, creating
// the mutexes) publishes it here once it is ready, and withdraws it before it
// unloads; until then every reading call gives its not-ready result.
#pragma once
#include "files/log_slot.h"
#include "objects/mutex.h"

namespace kestrel::eventlog {

// Moves the core daemon's queued events into the log files, serialised by the
// file mutex. Supplied by the reporting layer; without it nothing is drained.
using DrainQueueHook = void (*)();

struct ReaderState {
  LogSlots* slots = nullptr;
  const obj::Mutex* file_mutex = nullptr;
  DrainQueueHook drain_queue = nullptr;
};

// Publishes the state (copied), or withdraws it with null. Not for use while
// reading calls run in other threads.
void SetReaderState(const ReaderState* state);

// The published state, or null when the library is not ready.
const ReaderState* CurrentReaderState();

}  // namespace kestrel::eventlog
