// The byte ring that holds event records: a 28-byte RingHeader followed
// directly by the ring data. The same code serves the core driver's queue,
// the mapped log files and the readers' private copies: every operation takes
// the region that starts at the header (pointer and size) and never touches a
// byte outside it, whatever the header or the records claim. The layout, its
// invariants and the recovery rules are described in ring.cpp and
// ring_recovery.cpp.
//
// Positions are offsets into the ring data. The operations take no lock; the
// owner of a shared ring serialises them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ring/event_errors.h"

namespace kestrel::eventlog {

struct RingHeader {
  std::uint32_t flags;     // kRingDropOldest
  std::uint32_t capacity;  // C, bytes of ring data
  std::uint32_t limit;     // C - 4: the most bytes the ring may hold
  std::uint32_t head;      // position of the oldest record
  std::uint32_t tail;      // position where the next record goes
  std::uint32_t reserved[2];
};
static_assert(sizeof(RingHeader) == 28);
static_assert(offsetof(RingHeader, flags) == 0);
static_assert(offsetof(RingHeader, capacity) == 4);
static_assert(offsetof(RingHeader, limit) == 8);
static_assert(offsetof(RingHeader, head) == 12);
static_assert(offsetof(RingHeader, tail) == 16);
static_assert(offsetof(RingHeader, reserved) == 20);

inline constexpr std::size_t kRingHeaderSize = sizeof(RingHeader);
// Flag bit 0: a record that does not fit drops the oldest records; clear: the append fails.
inline constexpr std::uint32_t kRingDropOldest = 1;

// One step of a walk: the position reached, or none at the end of the walk.
// `broken` tells a broken chain (or a position that is no record) from the end.
struct RingStep {
  std::optional<std::uint32_t> pos;
  bool broken = false;
};

struct RingStats {
  std::uint32_t count = 0;
  std::uint32_t first = 0;  // sequence number of the oldest record
  std::uint32_t last = 0;   // sequence number of the newest record
};

// What RingRepair did.
enum class RingRepairResult {
  kIntact,    // every record is reachable; nothing changed
  kCut,       // the head moved to the oldest record still reachable
  kEmptied,   // the newest record could not be found, or head or tail were out of range
  kUnusable,  // capacity or limit do not describe a ring inside the region; nothing changed
};

// The newest record of a live ring that a copy already holds.
struct RingSyncCursor {
  std::optional<std::uint32_t> pos;
  std::uint32_t sequence = 0;
};

// Writes an empty ring header whose capacity is all of the region after the
// header. Fails with kInvalidParameter when that capacity is odd, below 4
// or beyond 32 bits.
Status RingInit(std::span<std::byte> ring, std::uint32_t flags);

// Head and tail as stored (0 when the region cannot hold a header).
std::uint32_t RingHead(std::span<const std::byte> ring);
std::uint32_t RingTail(std::span<const std::byte> ring);

// Bytes in use: tail - head, plus C when tail < head; 0 for a malformed header.
std::uint32_t RingUsed(std::span<const std::byte> ring);

// Sets head and tail to 0.
void RingClear(std::span<std::byte> ring);

// k = 0: whether the ring holds anything; else whether bytes in use >= limit / k.
bool RingFillReached(std::span<const std::byte> ring, std::uint32_t k);

// Appends a framed record (its length field, then its trailing copy, within
// `record`). 0; kRecordInvalid for a record that is not framed or is longer
// than the limit; kRingFull when it does not fit and dropping is off;
// kNoRecord for a malformed header.
Status RingAppend(std::span<std::byte> ring, std::span<const std::byte> record);

// Drops the oldest records until n bytes are free; empties the ring when the
// records run out or are damaged first. 0; kRecordInvalid when n > limit;
// kNoRecord for a malformed header.
Status RingMakeRoom(std::span<std::byte> ring, std::uint32_t n);

// Moves the oldest record into `buffer`. 0; kNoRecord when empty;
// kRecordInvalid when the record is damaged or larger than the buffer.
Status RingPop(std::span<std::byte> ring, std::span<std::byte> buffer);

// Copies the record at `pos` into `buffer`. 0; kNoRecord when the ring is
// empty or `pos` does not lie among its records; kRecordInvalid when the
// record is damaged or larger than the buffer.
Status RingRead(std::span<const std::byte> ring, std::uint32_t pos, std::span<std::byte> buffer);

// The next newer record after `pos`; none without `broken` after the newest.
RingStep RingNext(std::span<const std::byte> ring, std::uint32_t pos);

// The next older record before `pos` (which may be the tail position); none
// without `broken` at the head.
RingStep RingPrev(std::span<const std::byte> ring, std::uint32_t pos);

// The sequence number of the record at `pos`; 0 when there is no valid record.
std::uint32_t RingSequenceOf(std::span<const std::byte> ring, std::uint32_t pos);

// Count and sequence range. 0, or kRingEmptied when a broken chain (or a
// malformed header) made it empty the ring; `stats` is then all zeros.
Status RingStatistics(std::span<std::byte> ring, RingStats& stats);

// Whether sequence number s lies in the ring's range (which may wrap past 0xFFFFFFFF).
bool RingContains(std::span<std::byte> ring, std::uint32_t s);

// Cuts damaged old records; run when a log is opened for the first time.
RingRepairResult RingRepair(std::span<std::byte> ring);

// Brings `copy` in step with `live`, copying only the records after `cursor`
// when it is still good, else everything. 0; kRingEmptied when the live ring
// was damaged (both rings are then emptied and the cursor cleared); the
// append error when the copy cannot take a record.
Status RingCopyNew(std::span<std::byte> copy, std::span<std::byte> live, RingSyncCursor& cursor);

}  // namespace kestrel::eventlog
