/*
 * Builds rings and records for the tests and reads rings back through the public walk functions.
 * MakeRing and MakeRecord give repeatable input, while SetCursors and DataByte write straight into
 * the region to choose a start position or plant damage. The two walks feed Sequences and
 * RingWalkProblem, which turn a ring into something a test can compare.
 */
#include "ring_fixture.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ring/event_record.h"

namespace kestrel::eventlog::test {

Bytes Octets(std::initializer_list<unsigned> values) {
  Bytes bytes;
  for (unsigned v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

Bytes MakeRing(std::uint32_t capacity, std::uint32_t flags) {
  Bytes ring(kRingHeaderSize + capacity);
  RingInit(ring, flags);
  return ring;
}

// The same arguments give the same bytes, since the time is derived from the sequence number;
// tests rely on this to compare a stored record with a freshly made one. For length 44, D is 19:
// the type byte, 16 letters, the zero and the end byte.
Bytes MakeRecord(std::uint32_t sequence, std::size_t length) {
  // L = 25 + D with D odd: the end byte alone, or a text of D - 3 letters.
  const std::size_t data_length = length - 25;
  Bytes args;
  if (data_length >= 3) {
    args.push_back(static_cast<std::byte>(ArgType::kText));
    args.insert(args.end(), data_length - 3, std::byte{'x'});
    args.push_back(std::byte{0});
  }
  args.push_back(static_cast<std::byte>(ArgType::kEnd));
  const EventRecord head{.length = 0,
                         .data_length = 0,
                         .sequence = sequence,
                         .time = 0x01D5000000000000ull + sequence,
                         .message_id = 1055,
                         .log_id = 3,
                         .source_id = 1,
                         .event_type = 4};
  Bytes record(kMaxRecordLength);
  // The buffer has to be at full size while the record is built into it; the returned length then
  // trims it.
  record.resize(BuildEventRecord(head, args, record));
  return record;
}

void SetCursors(std::span<std::byte> ring, std::uint32_t head, std::uint32_t tail) {
  std::memcpy(ring.data() + offsetof(RingHeader, head), &head, 4);
  std::memcpy(ring.data() + offsetof(RingHeader, tail), &tail, 4);
}

std::byte& DataByte(std::span<std::byte> ring, std::uint32_t pos) {
  // Wraps by the size of the region, not by the header's capacity, so it still works when the
  // header is damaged. With 200 data bytes, position 248 is byte 48. The region must be longer
  // than its header.
  return ring[kRingHeaderSize + pos % (ring.size() - kRingHeaderSize)];
}

Walk WalkForward(std::span<const std::byte> ring) {
  Walk walk;
  // An empty ring has no record at its head, and RingNext would report a break there. A ring with
  // an unusable header also counts as empty here.
  if (RingUsed(ring) == 0) return walk;
  RingStep step{RingHead(ring), false};
  while (step.pos) {
    // The position is noted before its record is examined, so a forward walk that breaks still
    // lists the place where it broke.
    walk.positions.push_back(*step.pos);
    step = RingNext(ring, *step.pos);
  }
  walk.broken = step.broken;
  return walk;
}

Walk WalkBackward(std::span<const std::byte> ring) {
  Walk walk;
  RingStep step = RingPrev(ring, RingTail(ring));
  while (step.pos) {
    walk.positions.push_back(*step.pos);
    step = RingPrev(ring, *step.pos);
  }
  walk.broken = step.broken;
  return walk;
}

std::vector<std::uint32_t> Sequences(std::span<const std::byte> ring) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t pos : WalkForward(ring).positions) numbers.push_back(RingSequenceOf(ring, pos));
  return numbers;
}

std::string RingWalkProblem(std::span<std::byte> ring) {
  const Walk forward = WalkForward(ring);
  Walk backward = WalkBackward(ring);
  if (forward.broken) return "forward walk broken";
  if (backward.broken) return "backward walk broken";
  std::reverse(backward.positions.begin(), backward.positions.end());
  if (forward.positions != backward.positions) return "walks differ";
  // Summing the lengths, stored low byte first, catches a chain that is consistent in both
  // directions but does not account for every byte between head and tail.
  std::size_t bytes = 0;
  std::array<std::byte, kMaxRecordLength> record;
  for (std::uint32_t pos : forward.positions) {
    if (RingRead(ring, pos, record) != err::kSuccess) return "record unreadable";
    if (!IsFramedRecord(record)) return "record not framed";
    bytes += static_cast<std::size_t>(record[0]) | static_cast<std::size_t>(record[1]) << 8;
  }
  if (bytes != RingUsed(ring)) return "records do not fill the bytes in use";
  RingStats stats;
  // Comes last because RingStatistics may empty the ring it is given, which is also why the span
  // is not const.
  if (RingStatistics(ring, stats) != err::kSuccess) return "statistics emptied the ring";
  return {};
}

}  // namespace kestrel::eventlog::test
