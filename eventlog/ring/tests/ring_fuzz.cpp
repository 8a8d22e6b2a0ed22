// Fuzz entry: arbitrary bytes as a ring region. No operation may reach
// outside the region or fail to end, and after a repair both walks meet the
// same records, which fill exactly the bytes in use.
//
// Input: one control byte, then the region. Bit 0 of the control byte makes
// the header's capacity and limit fit the region (and head and tail fall
// inside it), so that the walks over the data get exercised too; the other
// bits pick the fill divisor.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ring/event_record.h"
#include "ring/ring.h"
#include "ring_fixture.h"

namespace kestrel::eventlog {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "ring fuzz: %s\n", what);
  std::abort();
}

void FitHeader(test::Bytes& ring) {
  if (ring.size() < kRingHeaderSize + 4) return;
  RingHeader header;
  std::memcpy(&header, ring.data(), sizeof header);
  header.capacity = static_cast<std::uint32_t>((ring.size() - kRingHeaderSize) & ~std::size_t{1});
  header.limit = header.capacity - 4;
  header.head = header.head % header.capacity & ~1u;
  header.tail = header.tail % header.capacity & ~1u;
  std::memcpy(ring.data(), &header, sizeof header);
}

// Everything a reader might do to a ring it has not repaired.
void Probe(test::Bytes ring, std::uint32_t k) {
  RingFillReached(ring, k);
  const std::uint32_t positions[] = {RingHead(ring), RingTail(ring), RingHead(ring) + 1, 0, 2,
                                     static_cast<std::uint32_t>(ring.size())};
  test::Bytes buffer(kMaxRecordLength);
  for (std::uint32_t pos : positions) {
    RingRead(ring, pos, buffer);
    RingNext(ring, pos);
    RingPrev(ring, pos);
    RingSequenceOf(ring, pos);
  }
  test::WalkForward(ring);
  test::WalkBackward(ring);

  test::Bytes copy(ring.size());
  std::copy_n(ring.begin(), std::min(ring.size(), kRingHeaderSize), copy.begin());
  RingClear(copy);
  RingSyncCursor cursor;
  RingCopyNew(copy, ring, cursor);
  Require(RingUsed(ring) == 0 || test::RingWalkProblem(copy).empty(), "copy of a live ring is not sound");

  RingStats stats;
  if (RingStatistics(ring, stats) != err::kSuccess) Require(RingUsed(ring) == 0, "emptied ring holds bytes");
  while (RingPop(ring, buffer) == err::kSuccess) Require(IsFramedRecord(buffer), "popped record not framed");
}

}  // namespace
}  // namespace kestrel::eventlog

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::eventlog;
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const auto* region = reinterpret_cast<const std::byte*>(data) + 1;
  test::Bytes ring(region, region + (size - 1));
  if (control & 1) FitHeader(ring);

  Probe(ring, control >> 1);

  const RingRepairResult result = RingRepair(ring);
  if (result == RingRepairResult::kUnusable) {
    Require(RingUsed(ring) == 0, "unusable ring reports bytes in use");
    Require(RingAppend(ring, test::MakeRecord(1, 26)) == kNoRecord, "unusable ring took a record");
    return 0;
  }
  const std::string problem = test::RingWalkProblem(ring);
  Require(problem.empty(), problem.c_str());
  Require(RingRepair(ring) == RingRepairResult::kIntact, "second repair changed the ring");

  const std::size_t before = test::WalkForward(ring).positions.size();
  const Status appended = RingAppend(ring, test::MakeRecord(0xFFFFFFFF, 26 + (control & 0x7E)));
  Require(test::RingWalkProblem(ring).empty(), "append broke the chain");
  std::size_t popped = 0;
  test::Bytes buffer(kMaxRecordLength);
  while (RingPop(ring, buffer) == kestrel::err::kSuccess) ++popped;
  Require(RingUsed(ring) == 0, "pops left bytes behind");
  Require(appended != kestrel::err::kSuccess || popped >= 1, "appended record not popped");
  Require(popped <= before + 1, "popped more records than the walk saw");
  return 0;
}
