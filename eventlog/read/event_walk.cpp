/*
 * Serves whole records out of a handle's private ring copy, one per call. Each entry point checks
 * the handle, works out a ring position or none, and passes it to ReadAt, which copies the record
 * and sets the read cursor. The cursor keeps a position together with a sequence number, so a
 * later call can tell whether the position still names the same record. Next and previous start
 * from that cursor; a lookup by number uses it only as one possible starting point.
 */
#include "read/event_walk.h"

#include <optional>

namespace kestrel::eventlog {
namespace {

// Reads the record at `pos` into the caller's buffer and sets the read cursor.
Status ReadAt(EventFileHandle& handle, std::optional<std::uint32_t> pos, void* buffer, std::uint32_t size) {
  // Cleared before the checks, so that each failing return below leaves no cursor behind.
  handle.read_cursor = {};
  if (!pos) return kNoRecord;
  if (!buffer) return kRecordInvalid;
  const std::span<std::byte> ring = handle.copy_ring();
  if (const Status status = RingRead(ring, *pos, std::span(static_cast<std::byte*>(buffer), size));
      status != err::kSuccess) {
    return status;
  }
  handle.read_cursor = {.pos = *pos, .sequence = RingSequenceOf(ring, *pos)};
  return err::kSuccess;
}

// Whether the read cursor still names its record in the copy.
bool CursorValid(const EventFileHandle& handle) {
  const RingSyncCursor& cursor = handle.read_cursor;
  const std::span<std::byte> ring = handle.copy_ring();
  // The position alone proves nothing, since its bytes may by now belong to another record; the
  // number stored there must match too. RingContains comes first, so the position is read only for
  // a number the ring still holds.
  return cursor.pos && RingContains(ring, cursor.sequence) && RingSequenceOf(ring, *cursor.pos) == cursor.sequence;
}

std::optional<std::uint32_t> Step(std::span<const std::byte> ring, std::uint32_t pos, bool forward) {
  return (forward ? RingNext(ring, pos) : RingPrev(ring, pos)).pos;
}

std::optional<std::uint32_t> NewestPosition(std::span<const std::byte> ring) {
  if (RingUsed(ring) == 0) return std::nullopt;
  return RingPrev(ring, RingTail(ring)).pos;
}

Status ReadNeighbour(EventFileHandle* handle, void* buffer, std::uint32_t size, bool forward) {
  EventFileHandle* h = ValidHandle(handle);
  if (!h) return err::kInvalidHandle;
  if (!CursorValid(*h)) {
    h->read_cursor = {};
    return kNoRecord;
  }
  // Past either end Step gives no position, and ReadAt then clears the cursor. After running off
  // the newest record, a previous call therefore gives kNoRecord instead of going back.
  return ReadAt(*h, Step(h->copy_ring(), *h->read_cursor.pos, forward), buffer, size);
}

}  // namespace

extern "C" {

Status EventGetFirst(EventFileHandle* handle, void* buffer, std::uint32_t size) {
  EventFileHandle* h = ValidHandle(handle);
  if (!h) return err::kInvalidHandle;
  const std::span<std::byte> ring = h->copy_ring();
  // The head of an empty ring names no record, so emptiness is tested before the head is used.
  return ReadAt(*h, RingUsed(ring) == 0 ? std::nullopt : std::optional(RingHead(ring)), buffer, size);
}

Status EventGetLast(EventFileHandle* handle, void* buffer, std::uint32_t size) {
  EventFileHandle* h = ValidHandle(handle);
  if (!h) return err::kInvalidHandle;
  return ReadAt(*h, NewestPosition(h->copy_ring()), buffer, size);
}

Status EventGetNext(EventFileHandle* handle, void* buffer, std::uint32_t size) {
  return ReadNeighbour(handle, buffer, size, true);
}

Status EventGetPrev(EventFileHandle* handle, void* buffer, std::uint32_t size) {
  return ReadNeighbour(handle, buffer, size, false);
}

Status EventGet(EventFileHandle* handle, std::uint32_t sequence, void* buffer, std::uint32_t size) {
  EventFileHandle* h = ValidHandle(handle);
  if (!h) return err::kInvalidHandle;
  const std::span<std::byte> ring = h->copy_ring();
  RingStats stats;
  // Even this failure goes through ReadAt, because that is what clears the cursor.
  if (!RingContains(ring, sequence) || RingStatistics(ring, stats) != err::kSuccess) {
    return ReadAt(*h, std::nullopt, buffer, size);
  }
  // All differences are unsigned 32-bit, so they hold across a wrap of the numbers.
  std::optional<std::uint32_t> pos;
  std::uint32_t steps;
  bool forward;
  // Picks the nearer end. With first 100, last 199 and count 100, number 148 is 48 steps from the
  // head, below 50, and walks forward; 152 is 47 steps back from the newest record.
  if (sequence - stats.first < stats.count / 2) {
    pos = RingHead(ring);
    steps = sequence - stats.first;
    forward = true;
  } else {
    pos = NewestPosition(ring);
    steps = stats.last - sequence;
    forward = false;
  }
  if (CursorValid(*h)) {
    const std::uint32_t cursor_sequence = h->read_cursor.sequence;
    // A target on the other side of the cursor makes the difference wrap to a huge value and fail
    // the test. With the cursor at 150, target 148 gives 2 steps back; target 152 gives 4294967294
    // here and 2 steps forward in the next test.
    if (cursor_sequence - sequence < steps) {
      pos = h->read_cursor.pos;
      steps = cursor_sequence - sequence;
      forward = false;
    } else if (sequence - cursor_sequence < steps) {
      pos = h->read_cursor.pos;
      steps = sequence - cursor_sequence;
      forward = true;
    }
  }
  for (; pos && steps != 0; --steps) pos = Step(ring, *pos, forward);
  // Counting steps relies on consecutive numbers. If the walk ends on a different one, the caller
  // gets kNoRecord, not the wrong record.
  if (pos && RingSequenceOf(ring, *pos) != sequence) pos.reset();
  return ReadAt(*h, pos, buffer, size);
}

}  // extern "C"

}  // namespace kestrel::eventlog
