// The event library as the viewer binds it: libvexevent loaded by name (from
// the lib/ folder beside the program's folder, else the loader's search path)
// and its calls taken from the export table by ordinal. Loading it binds the
// process to the core daemon; the root must be set ($KESTREL_ROOT) first.
//
// The viewer never links the reading code itself: a second copy in one
// process would have its own, never ready, library state.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"
#include "libvexevent/vexevent_exports.h"
#include "read/event_file_handle.h"

namespace kestrel::logview {

using eventlog::EventFileHandle;
using eventlog::EventStatistics;

using FormatRecordFn = err::Status (*)(EventFileHandle*, const void*, void*, std::uint32_t);

struct EventCalls {
  err::Status (*file_open)(std::uint32_t, EventFileHandle**);
  err::Status (*file_close)(EventFileHandle*);
  err::Status (*file_reset)(EventFileHandle*);
  err::Status (*get_statistics)(EventFileHandle*, EventStatistics*);
  err::Status (*get_last)(EventFileHandle*, void*, std::uint32_t);
  err::Status (*get_prev)(EventFileHandle*, void*, std::uint32_t);
  err::Status (*get)(EventFileHandle*, std::uint32_t, void*, std::uint32_t);
  FormatRecordFn format_record;
  err::Status (*get_log_size)(const char*, std::uint32_t*);
  err::Status (*set_log_size)(const char*, std::uint32_t);
};

// The loaded library's export table; null when the library or its table
// cannot be found. Loads on the first call.
const eventlog::VexEventExports* EventLibraryTable();

// The calls the viewer uses; null when the table lacks any of them.
const EventCalls* EventLibraryCalls();

// Unloads the library (its handles must be closed); the next call loads it again.
void ReleaseEventLibrary();

}  // namespace kestrel::logview
