// Moving the core daemon's queued events into the log files.
#pragma once
#include <cstdint>

namespace kestrel::eventlog {

// Holding "VexEventFileMutex", pops every queued record and appends it, with
// the next sequence number of its file, to its log. A record of a log id
// above 15, of a disabled log or of a log this process has not mapped is
// dropped. 0, or -1 when some record could not be appended; a record that
// cannot be popped ends the drain. Nothing happens while the library is not
// ready.
std::int32_t DrainQueue();

// DrainQueue, then every mapped log view written to its file.
std::int32_t DrainAndFlush();

}  // namespace kestrel::eventlog
