// A reader's handle on one log: its private copy and its cursors, and the
// calls that open, refresh, count and clear it.
//
// The private copy is a page-file mapping named "ev<log id>_<pid>" of the
// live file's size: the live file's header, whose ring holds copies of the
// live records. Two handles of one process on the same log share it. Reads
// walk the copy only; it changes at open, at EventGetStatistics and at
// EventFileReset, which take "VexEventFileMutex" while touching the live log.
// A handle belongs to one thread at a time.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "files/log_slot.h"
#include "read/message_module.h"
#include "ring/event_errors.h"
#include "ring/ring.h"
#include "security/memory_map.h"

namespace kestrel::eventlog {

inline constexpr std::uint32_t kEventFileHandleMagic = 0x31415926;
inline constexpr std::int32_t kSystemLogKind = -1;
inline constexpr std::size_t kSourceNameCount = 256;

struct EventFileHandle {
  std::uint32_t magic = 0;
  std::int32_t kind = kSystemLogKind;
  MessageModule* message_module = nullptr;  // loaded at the first formatting
  LogSlot* slot = nullptr;
  MemoryMap* copy_mapping = nullptr;
  std::span<std::byte> copy_view;           // the whole copy: header, then ring data
  RingSyncCursor read_cursor;               // the record last returned by a read call
  RingSyncCursor sync_cursor;               // the newest live record already copied
  std::array<std::optional<std::string>, kSourceNameCount> source_names;

  std::span<std::byte> copy_ring() const;
  std::span<std::byte> live_ring() const;
};

struct EventStatistics {
  std::uint32_t count;
  std::uint32_t first;
  std::uint32_t last;
};
static_assert(sizeof(EventStatistics) == 12);

// The handle when it is one that EventFileOpen gave out and that is still
// open, else null. Never reads through a pointer that is no open handle.
EventFileHandle* ValidHandle(const void* handle);

// Whether the reading calls may run: the library's state is published.
bool ReaderReady();

extern "C" {

// 0; 2 library not ready; 8 no memory; 6 log id above 15 or the log not
// mapped in this process; the error of building the copy.
Status EventFileOpen(std::uint32_t log_id, EventFileHandle** out);

// 0; 6 not ready or not an open handle.
Status EventFileClose(EventFileHandle* handle);

// 1 for an open handle, else 0.
int IsSystemEventFile(const EventFileHandle* handle);

// Clears the live log and the copy; sequence numbers go on where they were.
// 0; 6; the error of the mutex.
Status EventFileReset(EventFileHandle* handle);

// Drains the daemon's queue, refreshes the copy and counts it. 0; 1 when a
// damaged ring had to be emptied; 6; the error of the mutex or the copy.
Status EventGetStatistics(EventFileHandle* handle, EventStatistics* out);

}  // extern "C"

}  // namespace kestrel::eventlog
