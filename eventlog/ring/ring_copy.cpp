// Keeping a reader's private copy of a ring in step with the live ring.
//
// The cursor names the newest live record the copy already holds, by
// position and sequence number. It is still good when that number lies in
// the live range and the live record at that position still carries it;
// then only the records after it are copied. Otherwise the copy is cleared
// and filled from the live head. A live ring that turns out damaged is
// emptied together with the copy.
#include <array>

#include "ring/event_record.h"
#include "ring/ring.h"
#include "ring/ring_range.h"

namespace kestrel::eventlog {
namespace {

Status EmptyBoth(std::span<std::byte> copy, std::span<std::byte> live, RingSyncCursor& cursor) {
  RingClear(copy);
  RingClear(live);
  cursor = {};
  return kRingEmptied;
}

}  // namespace

Status RingCopyNew(std::span<std::byte> copy, std::span<std::byte> live, RingSyncCursor& cursor) {
  RingStats live_stats;
  RingStats copy_stats;
  if (RingStatistics(live, live_stats) != err::kSuccess) return EmptyBoth(copy, live, cursor);
  // A copy that had to be emptied no longer holds what the cursor says.
  if (RingStatistics(copy, copy_stats) != err::kSuccess) cursor = {};
  if (RingUsed(live) == 0) {
    RingClear(copy);
    cursor = {};
    return err::kSuccess;
  }
  if (RingUsed(copy) != 0 && live_stats.last == copy_stats.last) return err::kSuccess;

  std::optional<std::uint32_t> pos;
  if (cursor.pos && SequenceInRange(live_stats, cursor.sequence) &&
      RingSequenceOf(live, *cursor.pos) == cursor.sequence) {
    const RingStep step = RingNext(live, *cursor.pos);
    if (step.broken) return EmptyBoth(copy, live, cursor);
    pos = step.pos;
  } else {
    RingClear(copy);
    cursor = {};
    pos = RingHead(live);
  }

  std::array<std::byte, kMaxRecordLength> record;
  while (pos) {
    if (RingRead(live, *pos, record) != err::kSuccess) return EmptyBoth(copy, live, cursor);
    const auto head = ReadEventRecordHead(record);
    if (const Status status = RingAppend(copy, std::span(record).first(head->length));
        status != err::kSuccess) {
      return status;
    }
    cursor = {.pos = *pos, .sequence = head->sequence};
    const RingStep step = RingNext(live, *pos);
    if (step.broken) return EmptyBoth(copy, live, cursor);
    pos = step.pos;
  }
  return err::kSuccess;
}

}  // namespace kestrel::eventlog
