// Turning a record into the texts a reader shows: date, time, source name and
// the message built from the log's message file and the record's arguments.
//
// FormattedEvent, written at the start of the caller's buffer, with the four
// NUL-terminated texts after it in this order. The original head had 4-byte
// text addresses (28 bytes); ours are 8 bytes and aligned, so it takes 48.
#pragma once
#include <cstddef>
#include <cstdint>

#include "read/event_file_handle.h"

namespace kestrel::eventlog {

struct FormattedEvent {
  std::uint32_t used;        // bytes from the buffer's start to the end of the last text (its zero included)
  std::uint32_t sequence;
  std::uint32_t event_type;
  std::uint32_t reserved;
  const char* date;
  const char* time;
  const char* source;
  const char* message;
};
static_assert(sizeof(FormattedEvent) == 48);
static_assert(offsetof(FormattedEvent, date) == 16);

extern "C" {

// Formats `record` (a whole record, as the read calls return it) into
// `buffer`. 0; 6 for a handle that is not open or a source id the Logs tree
// does not name; 1001 for too little room, a record whose length is not
// valid, or a message the message file lacks; the error of loading the
// message file or of the date and time formats. A failure inside the
// arguments is not one: the message then names the error and the message id.
Status EventFormatRecord(EventFileHandle* handle, const void* record, void* buffer, std::uint32_t size);

}  // extern "C"

}  // namespace kestrel::eventlog
