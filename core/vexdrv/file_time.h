// The time stamps of what the core hands to user mode: FILETIME, UTC, on the
// clock that stamps queued events.
#pragma once
#include "report/event_time.h"

namespace kestrel::vexdrv {

using eventlog::FileTimeNow;

}  // namespace kestrel::vexdrv
