// The event queue in the shared log control block, as the daemon holds it:
// the one shared queue code of the event library, so that records the daemon
// queues for 0x830121A7 and for the modules are checked, stamped and appended
// exactly as those of reporters that append themselves.
#pragma once
#include "report/shared_event_queue.h"

namespace kestrel::vexdrv {

using eventlog::QueueOutcome;
using eventlog::QueueResult;
using EventQueue = eventlog::SharedEventQueue;

}  // namespace kestrel::vexdrv
