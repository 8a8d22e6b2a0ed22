// Reading records from a handle's private copy. Every call copies a whole
// record (at most 539 bytes) into the buffer and moves the read cursor to it;
// a failure clears the read cursor. The copy is walked without a lock.
#pragma once
#include <cstdint>

#include "read/event_file_handle.h"

namespace kestrel::eventlog {

extern "C" {

// The oldest and the newest record. 0; 6; 1001 buffer too small; 1003 empty.
Status EventGetFirst(EventFileHandle* handle, void* buffer, std::uint32_t size);
Status EventGetLast(EventFileHandle* handle, void* buffer, std::uint32_t size);

// The record after or before the read cursor. 0; 6; 1001; 1003 when there is
// no cursor, its record is no longer in the copy, or there is no further record.
Status EventGetNext(EventFileHandle* handle, void* buffer, std::uint32_t size);
Status EventGetPrev(EventFileHandle* handle, void* buffer, std::uint32_t size);

// The record with that sequence number, reached from whichever of the head,
// the newest record and the read cursor is closest. 0; 6; 1001; 1003.
Status EventGet(EventFileHandle* handle, std::uint32_t sequence, void* buffer, std::uint32_t size);

}  // extern "C"

}  // namespace kestrel::eventlog
