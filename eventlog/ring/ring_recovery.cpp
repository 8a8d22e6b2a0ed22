// Statistics and repair of a ring whose bytes may be damaged.
//
// Records carry no checksum; damage shows only in the length fields and the
// header. The rules:
// - A header that does not describe a ring inside its region (see ring.cpp)
//   is damage. When capacity and limit can be trusted and only head or tail
//   are out of range, the ring is emptied; otherwise it is left alone and
//   reads as empty (the file layer re-initialises such a file).
// - Statistics need the head record and the newest record (found from the
//   tail through the trailing length copy). When either is not a whole
//   record the chain is broken: the ring is emptied and the result says so.
//   The count is last - first + 1 in 32-bit arithmetic, less one when the
//   range wrapped past 0xFFFFFFFF, since 0 is never given as a number.
// - Repair walks from the newest record towards the oldest. When the newest
//   cannot be found the ring is emptied; when the walk breaks before the
//   head, the head moves to the oldest record still reached and every older
//   byte is given up. A damaged oldest record is thus cut, not the whole ring
//   emptied. Every record the walk accepts is whole (see ring.cpp), so after a
//   repair the walks in both directions meet every record from head to tail.
// - Walks are bounds-checked; a byte the header or a length points outside
//   the region is never read, and such a pointer counts as a broken chain.
#include "ring/ring.h"
#include "ring/ring_access.h"
#include "ring/ring_range.h"

namespace kestrel::eventlog {

Status RingStatistics(std::span<std::byte> ring, RingStats& stats) {
  stats = {};
  const auto access = RingAccess::Load(ring);
  if (!access) {
    ClearDamagedRing(ring);
    return kRingEmptied;
  }
  if (access->empty()) return err::kSuccess;
  const std::uint32_t head = access->header().head;
  const RingStep newest = RingPrev(ring, access->header().tail);
  if (!access->RecordAt(head) || !newest.pos) {
    RingClear(ring);
    return kRingEmptied;
  }
  stats.first = RingSequenceOf(ring, head);
  stats.last = RingSequenceOf(ring, *newest.pos);
  stats.count = stats.last - stats.first + (stats.last < stats.first ? 0 : 1);
  return err::kSuccess;
}

bool SequenceInRange(const RingStats& stats, std::uint32_t s) {
  if (stats.count == 0) return false;
  if (stats.last >= stats.first) return stats.first <= s && s <= stats.last;
  return s >= stats.first || s <= stats.last;
}

bool RingContains(std::span<std::byte> ring, std::uint32_t s) {
  RingStats stats;
  RingStatistics(ring, stats);
  return SequenceInRange(stats, s);
}

RingRepairResult RingRepair(std::span<std::byte> ring) {
  switch (CheckRingHeader(ring)) {
    case RingHeaderState::kBadGeometry:
      return RingRepairResult::kUnusable;
    case RingHeaderState::kBadCursors:
      RingClear(ring);
      return RingRepairResult::kEmptied;
    case RingHeaderState::kSound:
      break;
  }
  if (RingUsed(ring) == 0) return RingRepairResult::kIntact;
  RingStep step = RingPrev(ring, RingTail(ring));
  if (!step.pos) {
    RingClear(ring);
    return RingRepairResult::kEmptied;
  }
  std::uint32_t oldest = *step.pos;
  while ((step = RingPrev(ring, oldest)).pos) oldest = *step.pos;
  if (!step.broken) return RingRepairResult::kIntact;
  StoreLe(ring.data() + offsetof(RingHeader, head), oldest);
  return RingRepairResult::kCut;
}

}  // namespace kestrel::eventlog
