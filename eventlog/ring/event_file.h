// The event file: a 40-byte EventFileHeader (magic, version, next sequence
// number, the RingHeader of the file's ring) followed by the ring data. These
// helpers work on the whole file as a region, such as its mapped view; the
// region's size is the file's length. Layout and checks: event_file.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "ring/event_errors.h"
#include "ring/ring.h"

namespace kestrel::eventlog {

struct EventFileHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t next_sequence;  // 0 in a new file
  RingHeader ring;
};
static_assert(sizeof(EventFileHeader) == 40);
static_assert(offsetof(EventFileHeader, magic) == 0);
static_assert(offsetof(EventFileHeader, version) == 4);
static_assert(offsetof(EventFileHeader, next_sequence) == 8);
static_assert(offsetof(EventFileHeader, ring) == 12);

inline constexpr std::uint32_t kEventFileMagic = 0x27182818;
inline constexpr std::uint32_t kEventFileVersion = 0x00020000;
inline constexpr std::size_t kEventFileHeaderSize = sizeof(EventFileHeader);

// The header check: magic and version, a file length of C + 40, C = limit + 4,
// head and tail below C, and C, limit, head and tail all even.
bool EventFileHeaderValid(std::span<const std::byte> file);

// Writes the header of a new file of file.size() bytes: next sequence number
// 0, flags kRingDropOldest, C = size - 40, an empty ring. Fails with
// kInvalidParameter when the size is odd or leaves less than 4 bytes of ring data.
Status InitEventFile(std::span<std::byte> file);

// The file's ring region: its RingHeader and the ring data (empty when the
// file is too short for a header).
template <typename Byte>
std::span<Byte> EventFileRing(std::span<Byte> file) {
  if (file.size() < kEventFileHeaderSize) return {};
  return file.subspan(offsetof(EventFileHeader, ring));
}

// The sequence number for the next record moved into the file: numbers start
// at 1 and are consecutive, 0 is never given (after 0xFFFFFFFF comes 1), and
// they continue across a clear of the ring. 0 when the file is too short.
std::uint32_t TakeSequenceNumber(std::span<std::byte> file);

}  // namespace kestrel::eventlog
