/*
 * Validates a ring header, then does all position arithmetic and byte copying on a snapshot of it.
 * Load admits only a ring that CheckRingHeader finds sound, so the capacity used as a divisor here
 * is never zero. SetHead changes the snapshot alone; the ring sees a moved head once StoreCursors
 * runs.
 */
#include "ring/ring_access.h"

#include <algorithm>
#include <cstring>

#include "ring/event_record.h"

namespace kestrel::eventlog {
namespace {

RingHeader ReadHeader(std::span<const std::byte> ring) {
  RingHeader header;
  std::memcpy(&header, ring.data(), sizeof header);
  return header;
}

}  // namespace

RingHeaderState CheckRingHeader(std::span<const std::byte> ring) {
  if (ring.size() < kRingHeaderSize) return RingHeaderState::kBadGeometry;
  const RingHeader h = ReadHeader(ring);
  // The earlier size test keeps ring.size() - kRingHeaderSize from wrapping, and testing for a
  // capacity below 4 first does the same for capacity - 4.
  if (h.capacity < 4 || h.capacity % 2 != 0 || h.capacity > ring.size() - kRingHeaderSize ||
      h.limit != h.capacity - 4) {
    return RingHeaderState::kBadGeometry;
  }
  if (h.head >= h.capacity || h.tail >= h.capacity || h.head % 2 != 0 || h.tail % 2 != 0) {
    return RingHeaderState::kBadCursors;
  }
  return RingHeaderState::kSound;
}

void ClearDamagedRing(std::span<std::byte> ring) {
  if (CheckRingHeader(ring) != RingHeaderState::kBadGeometry) RingClear(ring);
}

std::optional<RingAccess> RingAccess::Load(std::span<const std::byte> ring) {
  if (CheckRingHeader(ring) != RingHeaderState::kSound) return std::nullopt;
  return RingAccess(ring.data() + kRingHeaderSize, ReadHeader(ring));
}

std::uint32_t RingAccess::used() const { return OffsetOf(header_.tail); }

std::uint32_t RingAccess::free() const {
  const std::uint32_t in_use = used();
  // Even cursors can claim up to C - 2 bytes, above the limit of C - 4. With C = 100, head 0 and
  // tail 98, 98 bytes exceed 96, and a plain subtraction would wrap to a huge free count.
  return in_use > header_.limit ? 0 : header_.limit - in_use;
}

std::uint32_t RingAccess::OffsetOf(std::uint32_t pos) const {
  // With C = 100 and head 90, position 10 gives 10 + 100 - 90 = 20.
  return pos >= header_.head ? pos - header_.head : pos + header_.capacity - header_.head;
}

std::uint32_t RingAccess::Forward(std::uint32_t pos, std::uint32_t n) const {
  // The sum is taken in 64 bits because a sum wrapped at 32 bits would leave the wrong remainder.
  return static_cast<std::uint32_t>((std::uint64_t{pos} + n) % header_.capacity);
}

std::uint32_t RingAccess::Backward(std::uint32_t pos, std::uint32_t n) const {
  n %= header_.capacity;
  return pos >= n ? pos - n : pos + header_.capacity - n;
}

void RingAccess::CopyOut(std::uint32_t pos, std::span<std::byte> out) const {
  pos %= header_.capacity;
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, header_.capacity - pos);
    std::memcpy(out.data() + done, data_ + pos, chunk);
    done += chunk;
    pos = 0;
  }
}

void RingAccess::CopyIn(std::span<std::byte> ring, std::uint32_t pos,
                        std::span<const std::byte> in) const {
  std::byte* data = ring.data() + kRingHeaderSize;
  pos %= header_.capacity;
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t chunk = std::min<std::size_t>(in.size() - done, header_.capacity - pos);
    std::memcpy(data + pos, in.data() + done, chunk);
    done += chunk;
    pos = 0;
  }
}

std::uint16_t RingAccess::Load16(std::uint32_t pos) const {
  std::byte bytes[2];
  CopyOut(pos, bytes);
  return LoadLe<std::uint16_t>(bytes);
}

std::uint32_t RingAccess::Load32(std::uint32_t pos) const {
  std::byte bytes[4];
  CopyOut(pos, bytes);
  return LoadLe<std::uint32_t>(bytes);
}

std::optional<std::uint32_t> RingAccess::RecordAt(std::uint32_t pos) const {
  if (pos >= header_.capacity || pos % 2 != 0) return std::nullopt;
  const std::uint32_t offset = OffsetOf(pos);
  const std::uint32_t in_use = used();
  if (offset >= in_use) return std::nullopt;
  const std::uint32_t length = Load16(pos);
  if (!IsValidRecordLength(length) || length > in_use - offset) return std::nullopt;
  // The validity test comes first, so length - 2 cannot wrap. A 30-byte record at 90 with C = 100
  // has its trailing copy at (90 + 28) % 100 = 18.
  if (Load16(Forward(pos, length - 2)) != length) return std::nullopt;
  return length;
}

void RingAccess::StoreCursors(std::span<std::byte> ring) const {
  StoreLe(ring.data() + offsetof(RingHeader, head), header_.head);
  StoreLe(ring.data() + offsetof(RingHeader, tail), header_.tail);
}

}  // namespace kestrel::eventlog
