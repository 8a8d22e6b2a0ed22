// Bounds-checked access to the data of one ring, for the ring operations only.
// Every read and write wraps at the capacity, and the capacity has been
// checked to lie inside the region, so no position a header or a record
// claims can reach outside it.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "ring/le_bytes.h"
#include "ring/ring.h"

namespace kestrel::eventlog {

enum class RingHeaderState {
  kSound,
  kBadCursors,   // capacity and limit fit the region; head or tail do not
  kBadGeometry,  // the region is too small for the header, or capacity and limit are wrong
};

RingHeaderState CheckRingHeader(std::span<const std::byte> ring);

// Empties a damaged ring when its capacity can be trusted.
void ClearDamagedRing(std::span<std::byte> ring);

class RingAccess {
 public:
  // None unless the header is sound.
  static std::optional<RingAccess> Load(std::span<const std::byte> ring);

  const RingHeader& header() const { return header_; }
  std::uint32_t used() const;
  std::uint32_t free() const;  // 0 when a damaged header claims more than the limit
  bool empty() const { return header_.head == header_.tail; }

  // How far `pos` lies past the head, in ring order.
  std::uint32_t OffsetOf(std::uint32_t pos) const;
  std::uint32_t Forward(std::uint32_t pos, std::uint32_t n) const;
  std::uint32_t Backward(std::uint32_t pos, std::uint32_t n) const;

  // Moves the head of this snapshot (not of the ring) while records are dropped.
  void SetHead(std::uint32_t head) { header_.head = head; }

  void CopyOut(std::uint32_t pos, std::span<std::byte> out) const;
  void CopyIn(std::span<std::byte> ring, std::uint32_t pos, std::span<const std::byte> in) const;
  std::uint16_t Load16(std::uint32_t pos) const;
  std::uint32_t Load32(std::uint32_t pos) const;

  // The length of the record at `pos` when there is a whole one: an even
  // position among the records, a valid length whose record ends within them,
  // and a trailing copy equal to it.
  std::optional<std::uint32_t> RecordAt(std::uint32_t pos) const;

  // Writes head and tail of this snapshot back into the ring.
  void StoreCursors(std::span<std::byte> ring) const;

 private:
  RingAccess(const std::byte* data, const RingHeader& header) : data_(data), header_(header) {}

  const std::byte* data_;
  RingHeader header_;
};

}  // namespace kestrel::eventlog
