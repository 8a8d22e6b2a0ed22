// Records of an open log as the lines of a saved tab: "TYPE DATE TIME SOURCE
// MESSAGE" for the System log, "DATE TIME MESSAGE" for the others, each
// ended by a carriage return and line feed.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/win32_errors.h"
#include "read/event_file_handle.h"

namespace kestrel::vexevents {

// The line of one record; a record that cannot be formatted gets a line
// with its sequence number and the error.
void PrintRecordLine(eventlog::EventFileHandle* handle, const void* record, std::FILE* out);

// Every record of the handle's copy, newest first: 0, or the error of a
// read other than the end of the log.
err::Status PrintNewestFirst(eventlog::EventFileHandle* handle, std::FILE* out);

// Refreshes the copy (which drains the daemon's queue) and prints, oldest
// first, the records after sequence *last (all when it is no longer in the
// log), then sets *last to the newest printed. 0 or the error.
err::Status PrintNewRecords(eventlog::EventFileHandle* handle, std::uint32_t* last, std::FILE* out);

}  // namespace kestrel::vexevents
