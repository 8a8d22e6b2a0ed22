// Moving the queued events into the log files.
#pragma once
#include <cstdint>

namespace kestrel::eventlog {

// Holding "VexEventFileMutex", takes the queued records out (a batch at a
// time, each under the queue's own mutex) and appends each, with the next
// sequence number of its file, to its log, until the queue is found empty.
// A record of a log id above 15, of a disabled log or of a log this process
// has not mapped is dropped. 0, or -1 when some record could not be appended
// or the queue's mutex was not obtained; a record that cannot be popped ends
// the drain and empties the queue. Nothing happens while the library is not
// ready.
std::int32_t DrainQueue();

// DrainQueue, then every mapped log view written to its file.
std::int32_t DrainAndFlush();

}  // namespace kestrel::eventlog
