// Rings and records for the ring tests and the fuzz replay.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "ring/ring.h"

namespace kestrel::eventlog::test {

using Bytes = std::vector<std::byte>;

Bytes Octets(std::initializer_list<unsigned> values);

// A region holding an empty ring of the given capacity.
Bytes MakeRing(std::uint32_t capacity, std::uint32_t flags = kRingDropOldest);

// A record of exactly `length` bytes (even, 26 to 538) with that sequence
// number and a text argument that fills it.
Bytes MakeRecord(std::uint32_t sequence, std::size_t length);

// Sets head and tail as they are, without any check.
void SetCursors(std::span<std::byte> ring, std::uint32_t head, std::uint32_t tail);

// The byte at ring data position pos (wrapping), for planting damage.
std::byte& DataByte(std::span<std::byte> ring, std::uint32_t pos);

struct Walk {
  std::vector<std::uint32_t> positions;
  bool broken = false;
};
// Oldest first, by RingNext from the head.
Walk WalkForward(std::span<const std::byte> ring);
// Newest first, by RingPrev from the tail.
Walk WalkBackward(std::span<const std::byte> ring);

// Sequence numbers of the records, oldest first.
std::vector<std::uint32_t> Sequences(std::span<const std::byte> ring);

// Empty when both walks run cleanly from end to end, meet the same records,
// every record reads back whole and the records fill exactly the bytes in
// use; else what is wrong.
std::string RingWalkProblem(std::span<std::byte> ring);

}  // namespace kestrel::eventlog::test
