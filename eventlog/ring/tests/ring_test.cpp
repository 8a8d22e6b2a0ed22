/*
 * Tests the basic ring operations: set-up, append, making room, pop, reading and walking by
 * position, fill level, and refusal of malformed headers. Most tests start from FilledRing, which
 * numbers its records from 1 and can place them across the end of the data, then compare the
 * remaining sequence numbers with a table. RingWalkProblem is used after many changes to confirm
 * that the chain still holds in both directions. The sizes are chosen so that the results fall
 * exactly on a boundary or two bytes beside it.
 */
#include "ring/ring.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>

#include "ring/event_record.h"
#include "ring_fixture.h"

namespace kestrel::eventlog {
namespace {

using test::Bytes;
using test::MakeRecord;
using test::MakeRing;
using test::Octets;
using test::RingWalkProblem;
using test::Sequences;

// Returns an empty vector when the read fails, which can equal no real record, so callers may
// compare the result directly.
Bytes ReadAt(std::span<const std::byte> ring, std::uint32_t pos) {
  Bytes buffer(kMaxRecordLength);
  if (RingRead(ring, pos, buffer) != err::kSuccess) return {};
  buffer.resize(std::to_integer<std::size_t>(buffer[0]) | std::to_integer<std::size_t>(buffer[1]) << 8);
  return buffer;
}

// The header takes 28 bytes and the capacity has to be even and at least 4. Region 32 is the
// smallest accepted, with capacity 4 and limit 0; 30 leaves 2, and 129 leaves the odd 101.
TEST(RingInitTest, CapacityIsTheRestOfTheRegion) {
  const struct {
    std::size_t region;
    Status expected;
  } cases[] = {{0, err::kInvalidParameter},  {27, err::kInvalidParameter}, {28, err::kInvalidParameter},
               {30, err::kInvalidParameter}, {31, err::kInvalidParameter}, {32, err::kSuccess},
               {129, err::kInvalidParameter}, {128, err::kSuccess}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    // Filled with a non-zero pattern, so that the zeros expected in head, tail and reserved must
    // have been written by RingInit.
    Bytes ring(c.region, std::byte{0xEE});
    ASSERT_EQ(RingInit(ring, 0), c.expected);
    // A refused region may be shorter than a header, so the copy below must not run for it.
    if (c.expected != err::kSuccess) continue;
    RingHeader header;
    std::memcpy(&header, ring.data(), sizeof header);
    EXPECT_EQ(header.capacity, c.region - 28);
    EXPECT_EQ(header.limit, c.region - 32);
    EXPECT_EQ(header.head, 0u);
    EXPECT_EQ(header.tail, 0u);
    EXPECT_EQ(header.reserved[0] | header.reserved[1], 0u);
  }
}

TEST(RingGolden, RecordSplitAtTheEndIsStoredInTwoPieces) {
  // C = 64; the ring starts empty at 58, so a 38-byte record puts 6 bytes at
  // the end and 32 at the start, and its sequence number straddles the wrap.
  Bytes ring = MakeRing(64);
  test::SetCursors(ring, 58, 58);
  const Bytes record = MakeRecord(0xA1B2C3D4, 38);
  ASSERT_EQ(RingAppend(ring, record), err::kSuccess);

  // Seven 32-bit header fields, low byte first: flags 1, capacity 64, limit 60, head 58, tail 32
  // and two reserved words. Tail is 58 + 38 - 64 = 32.
  Bytes expected = Octets({1, 0, 0, 0, 64, 0, 0, 0, 60, 0, 0, 0, 58, 0, 0, 0, 32, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0});
  expected.resize(28 + 64);
  std::memcpy(expected.data() + 28 + 58, record.data(), 6);
  std::memcpy(expected.data() + 28, record.data() + 6, 32);
  // Comparing the whole region also shows that the free bytes between the two pieces were left at
  // zero.
  EXPECT_EQ(ring, expected);

  EXPECT_EQ(ReadAt(ring, 58), record);
  EXPECT_EQ(RingSequenceOf(ring, 58), 0xA1B2C3D4u);
  const RingStep prev = RingPrev(ring, 32);
  EXPECT_EQ(prev.pos, 58u);
  EXPECT_FALSE(prev.broken);
}

TEST(RingWalk, PrevFromTheStartReadsTheLastTwoBytes) {
  // A record that ends exactly at the end of the ring data leaves tail at 0.
  Bytes ring = MakeRing(64);
  // 26 + 38 = 64, which wraps to 0. Stepping back from there has to find the trailing length at 62
  // and 63.
  test::SetCursors(ring, 26, 26);
  ASSERT_EQ(RingAppend(ring, MakeRecord(5, 38)), err::kSuccess);
  ASSERT_EQ(RingTail(ring), 0u);
  EXPECT_EQ(RingPrev(ring, 0).pos, 26u);
  EXPECT_EQ(ReadAt(ring, 26), MakeRecord(5, 38));
  EXPECT_EQ(RingWalkProblem(ring), "");
}

// Appends records of varying lengths to a small ring and checks, after each,
// that exactly the oldest records that had to go are gone.
TEST(RingAppend, DropsExactlyTheOldestNeededAndWalksBothWays) {
  Bytes ring = MakeRing(600);
  const std::uint32_t limit = 596;
  std::deque<std::pair<std::uint32_t, std::size_t>> model;  // sequence, length
  std::size_t model_used = 0;
  // The pseudo-random sequence has a fixed seed, so a failure at a given sequence number can be
  // repeated.
  std::uint32_t state = 12345;
  for (std::uint32_t seq = 1; seq <= 300; ++seq) {
    state = state * 1103515245 + 12345;
    const std::size_t length = 26 + 2 * ((state >> 16) % 257);  // 26 to 538
    // Drops from the model until the new record fits. The deque cannot run out here: once it is
    // empty all 596 bytes are free, and no record is longer than 538.
    while (limit - model_used < length) {
      model_used -= model.front().second;
      model.pop_front();
    }
    model.emplace_back(seq, length);
    model_used += length;

    ASSERT_EQ(RingAppend(ring, MakeRecord(seq, length)), err::kSuccess) << seq;
    ASSERT_EQ(RingUsed(ring), model_used) << seq;
    // The limit stays 4 bytes below the capacity, so a ring that holds records never has head
    // equal to tail, which would mean empty.
    ASSERT_NE(RingHead(ring), RingTail(ring)) << seq;
    std::vector<std::uint32_t> expected;
    for (const auto& [s, l] : model) expected.push_back(s);
    ASSERT_EQ(Sequences(ring), expected) << seq;
    ASSERT_EQ(RingWalkProblem(ring), "") << seq;
  }
}

// Results of the appends are ignored, so the caller has to choose lengths that fit, or check the
// outcome. Numbering starts at 1.
Bytes FilledRing(std::uint32_t capacity, std::uint32_t flags, const std::vector<std::size_t>& lengths,
                 std::uint32_t start) {
  Bytes ring = MakeRing(capacity, flags);
  test::SetCursors(ring, start, start);
  std::uint32_t seq = 1;
  for (std::size_t length : lengths) RingAppend(ring, MakeRecord(seq++, length));
  return ring;
}

// Records of 30 and 44 bytes leave 26 of 100 free. A 28-byte record drops the first and then has
// 56 free; a 58-byte one exceeds even that, so both go. A record above the limit could never fit,
// so nothing is dropped for it, and the status depends on whether dropping is enabled.
TEST(RingAppend, SpaceBoundariesBothWays) {
  // C = 104, limit = 100. Lengths are even, so "one more" is two bytes.
  const struct {
    const char* name;
    std::uint32_t flags;
    std::vector<std::size_t> fill;
    std::size_t length;
    Status expected;
    std::vector<std::uint32_t> survivors;  // sequences afterwards; the new record is 9
  } cases[] = {
      {"exactly the space left", kRingDropOldest, {30, 44}, 26, err::kSuccess, {1, 2, 9}},
      {"one more drops the oldest", kRingDropOldest, {30, 44}, 28, err::kSuccess, {2, 9}},
      {"one more without dropping", 0, {30, 44}, 28, kRingFull, {1, 2}},
      {"exactly the space left without dropping", 0, {30, 44}, 26, err::kSuccess, {1, 2, 9}},
      {"drops two", kRingDropOldest, {30, 44}, 58, err::kSuccess, {9}},
      {"exactly the limit into an empty ring", kRingDropOldest, {}, 100, err::kSuccess, {9}},
      {"exactly the limit drops all", kRingDropOldest, {26, 26}, 100, err::kSuccess, {9}},
      {"limit without dropping", 0, {}, 100, err::kSuccess, {9}},
      {"more than the limit", kRingDropOldest, {26}, 102, kRecordInvalid, {1}},
      {"more than the limit without dropping", 0, {26}, 102, kRingFull, {1}},
  };
  // From 0 the fill lies in one piece; from 90 the first record crosses the end at 104. The
  // results must be the same.
  for (std::uint32_t start : {0u, 90u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", start " << start);
      Bytes ring = FilledRing(104, c.flags, c.fill, start);
      ASSERT_EQ(Sequences(ring).size(), c.fill.size());
      EXPECT_EQ(RingAppend(ring, MakeRecord(9, c.length)), c.expected);
      EXPECT_EQ(Sequences(ring), c.survivors);
      // The two sides are opposites: the ring reports no bytes in use exactly when no survivor is
      // expected.
      EXPECT_NE(RingUsed(ring) == 0, !c.survivors.empty());
      EXPECT_EQ(RingWalkProblem(ring), "");
    }
  }
}

TEST(RingAppend, RefusesRecordsThatAreNotFramed) {
  const Bytes good = MakeRecord(1, 30);
  const struct {
    const char* name;
    std::function<Bytes()> make;
  } cases[] = {
      {"odd length", [&] { Bytes r = good; r[0] = std::byte{29}; r[27] = std::byte{29}; return r; }},
      {"length below 26", [&] { Bytes r = good; r[0] = std::byte{24}; return r; }},
      {"length above 539", [&] { Bytes r(600); r[0] = std::byte{0x58}; r[1] = std::byte{2}; return r; }},
      {"trailing copy differs", [&] { Bytes r = good; r[28] = std::byte{32}; return r; }},
      {"shorter than its length", [&] { return Bytes(good.begin(), good.end() - 2); }},
      {"nothing", [] { return Bytes(); }},
  };
  for (const auto& c : cases) {
    Bytes ring = MakeRing(200);
    ASSERT_EQ(RingAppend(ring, good), err::kSuccess);
    // The whole region is compared afterwards, so a refusal must come before anything is written
    // or dropped.
    const Bytes before = ring;
    EXPECT_EQ(RingAppend(ring, c.make()), kRecordInvalid) << c.name;
    EXPECT_EQ(ring, before) << c.name;
  }
}

// The calls build on each other. With 36 bytes free, asking for 36 drops nothing, asking for 37
// drops one record and leaves 76 free, and asking for the full limit of 196 empties the ring.
// Asking for 197 is refused before any record is lost.
TEST(RingMakeRoomTest, DropsUntilFreeOrEmpties) {
  Bytes ring = FilledRing(200, kRingDropOldest, {40, 40, 40, 40}, 150);  // 160 of 196 in use
  EXPECT_EQ(RingMakeRoom(ring, 197), kRecordInvalid);
  EXPECT_EQ(Sequences(ring), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(RingMakeRoom(ring, 36), err::kSuccess);
  EXPECT_EQ(Sequences(ring), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(RingMakeRoom(ring, 37), err::kSuccess);
  EXPECT_EQ(Sequences(ring), (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(RingMakeRoom(ring, 196), err::kSuccess);
  EXPECT_EQ(RingUsed(ring), 0u);

  // Damage at the head stops the dropping; the ring is emptied instead.
  ring = FilledRing(200, kRingDropOldest, {40, 40, 40, 40}, 150);
  // The oldest length is 40, so clearing its low byte makes it 0, and there is no telling where
  // the next record starts. The call still succeeds, since an emptied ring has the room asked for.
  test::DataByte(ring, 150) = std::byte{0};
  EXPECT_EQ(RingMakeRoom(ring, 100), err::kSuccess);
  EXPECT_EQ(RingUsed(ring), 0u);
  EXPECT_EQ(RingHead(ring), 0u);
}

// The records lie at 150, 190 and 50, the second one crossing the end at 200. The buffer need only
// hold the record being popped, not the longest possible one.
TEST(RingPopTest, TakesOldestFirstAcrossTheWrap) {
  Bytes ring = FilledRing(200, kRingDropOldest, {40, 60, 26}, 150);
  Bytes small(59);
  const Bytes before = ring;
  ASSERT_EQ(RingPop(ring, small), err::kSuccess);  // the 40-byte record fits
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 40), MakeRecord(1, 40));
  EXPECT_EQ(RingPop(ring, small), kRecordInvalid) << "60 bytes into 59";
  EXPECT_EQ(Sequences(ring), (std::vector<std::uint32_t>{2, 3})) << "a failed pop changes nothing";
  Bytes buffer(kMaxRecordLength);
  ASSERT_EQ(RingPop(ring, buffer), err::kSuccess);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 60), MakeRecord(2, 60));
  ASSERT_EQ(RingPop(ring, buffer), err::kSuccess);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 26), MakeRecord(3, 26));
  EXPECT_EQ(RingPop(ring, buffer), kNoRecord);
  EXPECT_EQ(RingHead(ring), RingTail(ring));

  Bytes damaged = before;
  test::DataByte(damaged, 150 + 38) = std::byte{0};  // trailing copy of the oldest
  EXPECT_EQ(RingPop(damaged, buffer), kRecordInvalid);
}

// A step has three outcomes: a position, a break, or neither. The last, written {} in the table
// below, is the normal end of the chain, as before the oldest record or after the newest.
constexpr RingStep kBroken{std::nullopt, true};
constexpr RingStep At(std::uint32_t pos) { return {pos, false}; }

// Reading tells a position within the bytes in use that starts no sound record (kRecordInvalid)
// from one where no record can start at all (kNoRecord). Tail is special: nothing can be read
// there and RingNext breaks, but RingPrev accepts it, because that is where a backward walk
// begins.
TEST(RingPositions, ReadNextAndPrevAtEveryKindOfPosition) {
  // Records at 150 (40 bytes), 190 (60, wraps), 50 (26); tail 76.
  const Bytes ring = FilledRing(200, kRingDropOldest, {40, 60, 26}, 150);
  ASSERT_EQ(RingTail(ring), 76u);
  const struct {
    const char* name;
    std::uint32_t pos;
    Status read;
    RingStep next;
    RingStep prev;
  } cases[] = {
      {"oldest", 150, err::kSuccess, At(190), {}},
      {"wrapping record", 190, err::kSuccess, At(50), At(150)},
      {"newest", 50, err::kSuccess, {}, At(190)},
      {"tail", 76, kNoRecord, kBroken, At(50)},
      {"inside a record", 160, kRecordInvalid, kBroken, kBroken},
      {"free space", 100, kNoRecord, kBroken, kBroken},
      {"odd", 151, kNoRecord, kBroken, kBroken},
      {"beyond the ring data", 200, kNoRecord, kBroken, kBroken},
      {"far beyond", 0xFFFFFFFE, kNoRecord, kBroken, kBroken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer(kMaxRecordLength);
    EXPECT_EQ(RingRead(ring, c.pos, buffer), c.read);
    const RingStep next = RingNext(ring, c.pos);
    EXPECT_EQ(next.pos, c.next.pos);
    EXPECT_EQ(next.broken, c.next.broken);
    const RingStep prev = RingPrev(ring, c.pos);
    EXPECT_EQ(prev.pos, c.prev.pos);
    EXPECT_EQ(prev.broken, c.prev.broken);
    // RingSequenceOf gives 0 where there is no readable record; the check works because the
    // records here are numbered from 1.
    EXPECT_EQ(RingSequenceOf(ring, c.pos) != 0, c.read == err::kSuccess);
  }
  Bytes small(39);
  EXPECT_EQ(RingRead(ring, 150, small), kRecordInvalid);
  const Bytes empty = MakeRing(200);
  Bytes buffer(kMaxRecordLength);
  EXPECT_EQ(RingRead(empty, 0, buffer), kNoRecord);
  EXPECT_EQ(RingPrev(empty, 0).pos, std::nullopt);
  EXPECT_FALSE(RingPrev(empty, 0).broken);
}

// The level is reached at limit / k or above: with 100 of 200 bytes in use, k = 2 matches exactly
// and k = 1 does not. k = 0 holds as soon as the ring has any bytes in use. An empty ring never
// reaches a level here.
TEST(RingFill, ReachedAgainstLimitOverK) {
  const Bytes ring = FilledRing(204, kRingDropOldest, {50, 50}, 0);  // 100 of limit 200
  const Bytes empty = MakeRing(204);
  const struct {
    std::uint32_t k;
    bool full;
    bool empty;
  } cases[] = {{0, true, false}, {1, false, false}, {2, true, false}, {3, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(RingFillReached(ring, c.k), c.full) << c.k;
    EXPECT_EQ(RingFillReached(empty, c.k), c.empty) << c.k;
  }
  // Lengths are even, so 98 bytes is the closest a ring can come to 100 from below.
  const Bytes one_short = FilledRing(204, kRingDropOldest, {50, 48}, 0);
  EXPECT_FALSE(RingFillReached(one_short, 2));
}

// A bad capacity, limit or region makes the ring unusable, and repair leaves it alone. Bad cursors
// in an otherwise sound header are repaired by emptying the ring. Until then, both kinds behave as
// a ring without records.
TEST(RingMalformedHeader, OperationsRefuseAndTouchNothingOutside) {
  // Overwrites one 32-bit header field by byte offset: 4 is the capacity, 8 the limit, 12 the head
  // and 16 the tail.
  auto put = [](std::size_t offset, std::uint32_t value) {
    return [=](Bytes& r) { std::memcpy(r.data() + offset, &value, 4); };
  };
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
    RingRepairResult repair;
  } cases[] = {
      {"capacity beyond the region", put(4, 300), RingRepairResult::kUnusable},
      {"capacity odd", [&](Bytes& r) { put(4, 199)(r); put(8, 195)(r); }, RingRepairResult::kUnusable},
      {"capacity below 4", [&](Bytes& r) { put(4, 2)(r); put(8, 0xFFFFFFFE)(r); }, RingRepairResult::kUnusable},
      {"limit not C - 4", put(8, 190), RingRepairResult::kUnusable},
      {"region shorter than a header", [](Bytes& r) { r.resize(20); }, RingRepairResult::kUnusable},
      {"head odd", put(12, 41), RingRepairResult::kEmptied},
      {"tail beyond C", put(16, 200), RingRepairResult::kEmptied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ring = FilledRing(200, kRingDropOldest, {40, 40}, 0);
    c.damage(ring);
    // A guard zone after the region that no operation may touch.
    Bytes padded = ring;
    padded.resize(ring.size() + 64, std::byte{0xEE});
    // The span has to be taken after the resize, which may move the storage. It ends where the
    // guard zone begins.
    const std::span region(padded.data(), ring.size());
    const Bytes before = padded;
    Bytes buffer(kMaxRecordLength);
    EXPECT_EQ(RingUsed(region), 0u);
    EXPECT_FALSE(RingFillReached(region, 0));
    EXPECT_EQ(RingAppend(region, MakeRecord(3, 26)), kNoRecord);
    EXPECT_EQ(RingMakeRoom(region, 26), kNoRecord);
    EXPECT_EQ(RingPop(region, buffer), kNoRecord);
    EXPECT_EQ(RingRead(region, 0, buffer), kNoRecord);
    EXPECT_TRUE(RingNext(region, 0).broken);
    EXPECT_TRUE(RingPrev(region, 40).broken);
    EXPECT_EQ(RingSequenceOf(region, 0), 0u);
    // Covers region and guard zone together: even append, make-room and pop must leave the header
    // and data as they were.
    EXPECT_EQ(padded, before);

    EXPECT_EQ(RingRepair(region), c.repair);
    if (c.repair == RingRepairResult::kUnusable) {
      EXPECT_EQ(padded, before);
    } else {
      EXPECT_EQ(RingUsed(region), 0u);
      // An emptied ring is usable again at once and holds just the new record.
      EXPECT_EQ(RingAppend(region, MakeRecord(3, 26)), err::kSuccess);
      EXPECT_EQ(Sequences(region), std::vector<std::uint32_t>{3});
    }
    // After a repair that empties the ring the region may differ from before, so the comparison
    // here is limited to the guard zone.
    EXPECT_TRUE(std::equal(padded.begin() + ring.size(), padded.end(), before.begin() + ring.size()));
  }
}

}  // namespace
}  // namespace kestrel::eventlog
