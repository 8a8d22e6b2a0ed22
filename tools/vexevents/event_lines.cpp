/*
 * Prints event records through the log viewer's own formatting, so the text matches a saved tab.
 * Both walks keep one record in a local buffer and step from it to its neighbour, either back from
 * the newest or onward from a known sequence number. They share one rule for the end: running out
 * of records counts as success.
 */
#include "vexevents/event_lines.h"

#include <cstring>

#include "read/event_format.h"
#include "read/event_walk.h"
#include "viewer/event_texts.h"
#include "viewer/log_lines.h"
#include "viewer/log_tabs.h"
#include "ring/event_errors.h"
#include "ring/event_record.h"

namespace kestrel::vexevents {
namespace {

using eventlog::EventFileHandle;

constexpr std::uint32_t kSystemLogId = 0;

// Copies the bytes out because the record pointer need not be aligned for a 32-bit read.
std::uint32_t SequenceOf(const std::byte* record) {
  std::uint32_t sequence = 0;
  std::memcpy(&sequence, record + eventlog::kRecordSequenceOffset, sizeof(sequence));
  return sequence;
}

// The end of the walk is not an error.
err::Status WalkResult(err::Status status) { return status == eventlog::kNoRecord ? err::kSuccess : status; }

}  // namespace

void PrintRecordLine(EventFileHandle* handle, const void* record, std::FILE* out) {
  logview::EventTexts event;
  const err::Status status = logview::FormatEvent(&eventlog::EventFormatRecord, handle, record, &event);
  if (status != err::kSuccess) {
    std::fprintf(out, "(cannot format event %u: error %u)\r\n", SequenceOf(static_cast<const std::byte*>(record)),
                 status);
    return;
  }
  // The lines of a saved tab: the System log's with type and source, any
  // other log's as the other tabs write them.
  const bool system = handle->slot && handle->slot->log_id == kSystemLogId;
  std::fputs(logview::SavedLine(system ? logview::kTabSystem : logview::kTabAdBlocking, event).c_str(), out);
}

err::Status PrintNewestFirst(EventFileHandle* handle, std::FILE* out) {
  std::byte record[eventlog::kMaxRecordLength];
  err::Status status = eventlog::EventGetLast(handle, record, sizeof(record));
  while (status == err::kSuccess) {
    PrintRecordLine(handle, record, out);
    status = eventlog::EventGetPrev(handle, record, sizeof(record));
  }
  return WalkResult(status);
}

err::Status PrintNewRecords(EventFileHandle* handle, std::uint32_t* last, std::FILE* out) {
  eventlog::EventStatistics stats{};
  const err::Status refreshed = eventlog::EventGetStatistics(handle, &stats);
  // An emptied ring is no failure here; the counts below decide whether there is anything to
  // print.
  if (refreshed != err::kSuccess && refreshed != eventlog::kRingEmptied) return refreshed;
  if (stats.count == 0 || stats.last == *last) return err::kSuccess;
  std::byte record[eventlog::kMaxRecordLength];
  // Reads the last printed record only to place the walk, then steps past it. With *last at 7 and
  // records 5 to 9 present, 8 and 9 are printed; if only 10 to 12 remain, the read fails and all
  // three are printed from the first.
  err::Status status = eventlog::EventGet(handle, *last, record, sizeof(record));
  status = status == err::kSuccess ? eventlog::EventGetNext(handle, record, sizeof(record))
                                   : eventlog::EventGetFirst(handle, record, sizeof(record));
  while (status == err::kSuccess) {
    PrintRecordLine(handle, record, out);
    *last = SequenceOf(record);
    status = eventlog::EventGetNext(handle, record, sizeof(record));
  }
  // Output to a pipe is buffered, so without the flush a reader would not see the new lines yet.
  std::fflush(out);
  return WalkResult(status);
}

}  // namespace kestrel::vexevents
