// The event ring: appending, dropping, popping, reading and walking.
//
// Region layout (little-endian):
//
//   0   4  flags; bit 0 set: a record that does not fit drops the oldest
//          records; clear: the append fails
//   4   4  capacity C, bytes of ring data
//   8   4  limit, C - 4: the most bytes the ring may hold
//  12   4  head: position of the oldest record
//  16   4  tail: position where the next record goes
//  20   8  reserved, written as 0
//  28   C  ring data
//
// The records lie end to end from head to tail, wrapping from the end of the
// ring data to its start byte by byte. Empty when head == tail; since at most
// limit = C - 4 bytes are in use, a full ring never has head == tail. C,
// limit, head, tail and every record length are even, so the 2-byte length
// fields never straddle the end of the data; the other fields may.
//
// What every operation trusts, and what it checks instead:
// - The header must describe a ring inside the region: 4 <= C, C even,
//   28 + C <= region size, limit = C - 4, head and tail even and below C.
//   Otherwise the ring is malformed: appends, pops and reads fail with
//   kNoRecord and walks stop with the error flag.
// - A record at position p is whole when p is even and lies among the records
//   (its offset past head below the bytes in use), its length is valid
//   (even, 26 to 539), the record ends no later than tail, and its trailing
//   copy equals its length. Every walk step checks the record it reaches, so
//   a walk can neither leave the records nor loop; a check that fails is a
//   broken chain. Forward and backward walks thus see the same records.
// - An appended record must itself be framed (length valid, trailing copy
//   equal), so that the ring never takes a record that would break its chain.
#include "ring/ring.h"

#include <cstring>

#include "ring/event_record.h"
#include "ring/le_bytes.h"
#include "ring/ring_access.h"

namespace kestrel::eventlog {
namespace {

constexpr RingStep kBrokenStep{std::nullopt, true};

}  // namespace

Status RingInit(std::span<std::byte> ring, std::uint32_t flags) {
  if (ring.size() < kRingHeaderSize + 4) return err::kInvalidParameter;
  const std::size_t capacity = ring.size() - kRingHeaderSize;
  if (capacity % 2 != 0 || capacity > UINT32_MAX) return err::kInvalidParameter;
  RingHeader header{};
  header.flags = flags;
  header.capacity = static_cast<std::uint32_t>(capacity);
  header.limit = header.capacity - 4;
  std::memcpy(ring.data(), &header, sizeof header);
  return err::kSuccess;
}

std::uint32_t RingHead(std::span<const std::byte> ring) {
  if (ring.size() < kRingHeaderSize) return 0;
  return LoadLe<std::uint32_t>(ring.data() + offsetof(RingHeader, head));
}

std::uint32_t RingTail(std::span<const std::byte> ring) {
  if (ring.size() < kRingHeaderSize) return 0;
  return LoadLe<std::uint32_t>(ring.data() + offsetof(RingHeader, tail));
}

std::uint32_t RingUsed(std::span<const std::byte> ring) {
  const auto access = RingAccess::Load(ring);
  return access ? access->used() : 0;
}

void RingClear(std::span<std::byte> ring) {
  if (ring.size() < kRingHeaderSize) return;
  StoreLe<std::uint32_t>(ring.data() + offsetof(RingHeader, head), 0);
  StoreLe<std::uint32_t>(ring.data() + offsetof(RingHeader, tail), 0);
}

bool RingFillReached(std::span<const std::byte> ring, std::uint32_t k) {
  const auto access = RingAccess::Load(ring);
  if (!access) return false;
  if (k == 0) return !access->empty();
  return access->used() >= access->header().limit / k;
}

Status RingMakeRoom(std::span<std::byte> ring, std::uint32_t n) {
  auto access = RingAccess::Load(ring);
  if (!access) return kNoRecord;
  if (n > access->header().limit) return kRecordInvalid;
  while (access->free() < n) {
    const auto length = access->RecordAt(access->header().head);
    if (!length) break;
    access->SetHead(access->Forward(access->header().head, *length));
  }
  if (access->free() < n) {
    RingClear(ring);
  } else {
    access->StoreCursors(ring);
  }
  return err::kSuccess;
}

Status RingAppend(std::span<std::byte> ring, std::span<const std::byte> record) {
  if (!IsFramedRecord(record)) return kRecordInvalid;
  const std::uint32_t length = LoadLe<std::uint16_t>(record.data());
  auto access = RingAccess::Load(ring);
  if (!access) return kNoRecord;
  if (access->free() < length) {
    if ((access->header().flags & kRingDropOldest) == 0) return kRingFull;
    if (const Status status = RingMakeRoom(ring, length); status != err::kSuccess) return status;
    access = RingAccess::Load(ring);
  }
  const std::uint32_t tail = access->header().tail;
  access->CopyIn(ring, tail, record.first(length));
  StoreLe(ring.data() + offsetof(RingHeader, tail), access->Forward(tail, length));
  return err::kSuccess;
}

Status RingPop(std::span<std::byte> ring, std::span<std::byte> buffer) {
  const auto access = RingAccess::Load(ring);
  if (!access || access->empty()) return kNoRecord;
  const std::uint32_t head = access->header().head;
  const auto length = access->RecordAt(head);
  if (!length || *length > buffer.size()) return kRecordInvalid;
  access->CopyOut(head, buffer.first(*length));
  StoreLe(ring.data() + offsetof(RingHeader, head), access->Forward(head, *length));
  return err::kSuccess;
}

Status RingRead(std::span<const std::byte> ring, std::uint32_t pos, std::span<std::byte> buffer) {
  const auto access = RingAccess::Load(ring);
  if (!access || access->empty()) return kNoRecord;
  if (pos >= access->header().capacity || pos % 2 != 0 || access->OffsetOf(pos) >= access->used()) {
    return kNoRecord;
  }
  const auto length = access->RecordAt(pos);
  if (!length || *length > buffer.size()) return kRecordInvalid;
  access->CopyOut(pos, buffer.first(*length));
  return err::kSuccess;
}

RingStep RingNext(std::span<const std::byte> ring, std::uint32_t pos) {
  const auto access = RingAccess::Load(ring);
  if (!access) return kBrokenStep;
  const auto length = access->RecordAt(pos);
  if (!length) return kBrokenStep;
  if (access->OffsetOf(pos) + *length == access->used()) return {};
  const std::uint32_t next = access->Forward(pos, *length);
  if (!access->RecordAt(next)) return kBrokenStep;
  return {next, false};
}

RingStep RingPrev(std::span<const std::byte> ring, std::uint32_t pos) {
  const auto access = RingAccess::Load(ring);
  if (!access || pos >= access->header().capacity || pos % 2 != 0) return kBrokenStep;
  const std::uint32_t offset = access->OffsetOf(pos);
  if (offset > access->used()) return kBrokenStep;
  if (offset == 0) return {};
  // The trailing copy of the previous record ends at pos; at the start of the
  // ring data it is the last two bytes. The record it points back to must be
  // whole and carry the same length: a copy that is not valid, or reaches
  // back past the head, fails that check.
  const std::uint32_t length = access->Load16(access->Backward(pos, 2));
  const std::uint32_t prev = access->Backward(pos, length);
  if (access->RecordAt(prev) != length) return kBrokenStep;
  return {prev, false};
}

std::uint32_t RingSequenceOf(std::span<const std::byte> ring, std::uint32_t pos) {
  const auto access = RingAccess::Load(ring);
  if (!access || !access->RecordAt(pos)) return 0;
  return access->Load32(access->Forward(pos, kRecordSequenceOffset));
}

}  // namespace kestrel::eventlog
