/*
 * Covers what happens to rings whose contents are damaged, along with the counts and ranges read
 * from sound ones. RingOf builds a ring from a start position, lengths and sequence numbers, and a
 * Damage function then overwrites chosen bytes using positions recorded while the ring was sound.
 * RingStatistics answers a broken chain by emptying the ring, whereas RingRepair keeps the newest
 * records that still link back from the tail and empties the ring if there are none.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ring/event_record.h"
#include "ring/ring.h"
#include "ring_fixture.h"

namespace kestrel::eventlog {
namespace {

using test::Bytes;
using test::DataByte;
using test::MakeRecord;
using test::MakeRing;
using test::RingWalkProblem;
using test::Sequences;
using Seqs = std::vector<std::uint32_t>;

// Starts the empty ring at the given position so that records can cross the end of the data.
// EXPECT is used because gtest's ASSERT cannot appear in a function that returns a value. There
// must be a sequence number for every length.
Bytes RingOf(std::uint32_t capacity, std::uint32_t start, const std::vector<std::size_t>& lengths,
             const Seqs& sequences) {
  Bytes ring = MakeRing(capacity);
  test::SetCursors(ring, start, start);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(RingAppend(ring, MakeRecord(sequences[i], lengths[i])), err::kSuccess);
  }
  return ring;
}

// The expected count follows from the first and last numbers, not from the number of records:
// three records numbered 0 count as 1. Across the wrap the number 0 is skipped, so 0xFFFFFFFE to 2
// spans five values but counts 4. Starting at 360 of 400, the first 44-byte record already crosses
// the end.
TEST(RingStatisticsTest, CountAndRange) {
  const struct {
    const char* name;
    Seqs sequences;
    RingStats expected;
  } cases[] = {
      {"empty", {}, {0, 0, 0}},
      {"one", {7}, {1, 7, 7}},
      {"consecutive", {5, 6, 7, 8, 9}, {5, 5, 9}},
      {"wrapped past 0xFFFFFFFF", {0xFFFFFFFE, 0xFFFFFFFF, 1, 2}, {4, 0xFFFFFFFE, 2}},
      {"queued records, all 0", {0, 0, 0}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ring = RingOf(400, 360, std::vector<std::size_t>(c.sequences.size(), 44), c.sequences);
    RingStats stats;
    EXPECT_EQ(RingStatistics(ring, stats), err::kSuccess);
    EXPECT_EQ(stats.count, c.expected.count);
    EXPECT_EQ(stats.first, c.expected.first);
    EXPECT_EQ(stats.last, c.expected.last);
  }
}

TEST(RingStatisticsTest, ContainsAcrossTheWrap) {
  Bytes plain = RingOf(400, 0, {30, 30, 30}, {10, 11, 12});
  // Here the first number is greater than the last, so a plain first <= s <= last test would find
  // nothing, although 0xFFFFFFFF and 1 are both present.
  Bytes wrapped = RingOf(400, 0, {30, 30, 30, 30}, {0xFFFFFFFE, 0xFFFFFFFF, 1, 2});
  Bytes empty = MakeRing(400);
  const struct {
    std::uint32_t s;
    bool in_plain;
    bool in_wrapped;
  } cases[] = {{9, false, false},          {10, true, false},         {12, true, false},
               {13, false, false},         {0xFFFFFFFD, false, false}, {0xFFFFFFFE, false, true},
               {0xFFFFFFFF, false, true},  {1, false, true},          {2, false, true},
               {3, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(RingContains(plain, c.s), c.in_plain) << c.s;
    EXPECT_EQ(RingContains(wrapped, c.s), c.in_wrapped) << c.s;
    EXPECT_FALSE(RingContains(empty, c.s)) << c.s;
  }
}

// Damage planted into a ring of six records; positions come from a walk of
// the sound ring, so `at[i]` is where record i + 1 starts.
using Damage = std::function<void(Bytes& ring, const std::vector<std::uint32_t>& at,
                                  const std::vector<std::size_t>& lengths)>;

// Overwrites a record's leading length or its trailing copy, low byte first. The index counts from
// 0 while sequence numbers count from 1, so index 2 damages record 3. DataByte wraps, so the bytes
// may lie past the end of the data.
Damage Length16(std::size_t record, bool trailing, std::uint16_t value) {
  return [=](Bytes& ring, const auto& at, const auto& lengths) {
    const std::uint32_t pos = at[record] + (trailing ? lengths[record] - 2 : 0);
    DataByte(ring, pos) = static_cast<std::byte>(value & 0xFF);
    DataByte(ring, pos + 1) = static_cast<std::byte>(value >> 8);
  };
}

// The lengths add up to 348, under the limit of 396, so nothing is dropped in a ring of 400.
// Started at 320, the records begin at 320, 360, 20, 46, 146 and 198, with tail at 268; the second
// one crosses the end.
const std::vector<std::size_t> kLengths = {40, 60, 26, 100, 52, 70};
const Seqs kSeqs = {1, 2, 3, 4, 5, 6};

// The damage sits in the oldest or the newest record, the two that supply the first and last
// numbers.
TEST(RingStatisticsTest, BrokenChainEmptiesTheRing) {
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {
      {"head points at a zero length", Length16(0, false, 0)},
      {"oldest trailing copy", Length16(0, true, 0)},
      {"newest trailing copy", Length16(5, true, 0)},
      {"newest length differs from its copy", Length16(5, false, 68)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ring = RingOf(400, 320, kLengths, kSeqs);
    c.damage(ring, test::WalkForward(ring).positions, kLengths);
    // Preset to non-zero values, so the check below proves that the results are cleared when the
    // ring is emptied.
    RingStats stats{9, 9, 9};
    EXPECT_EQ(RingStatistics(ring, stats), kRingEmptied);
    EXPECT_EQ(stats.count | stats.first | stats.last, 0u);
    EXPECT_EQ(RingUsed(ring), 0u);
  }
  Bytes bad_cursors = RingOf(400, 320, kLengths, kSeqs);
  test::SetCursors(bad_cursors, 321, 48);
  RingStats stats;
  EXPECT_EQ(RingStatistics(bad_cursors, stats), kRingEmptied);
  EXPECT_EQ(RingHead(bad_cursors), 0u);
}

// Survivors are the records newer than the break. Damage to record 6 leaves nothing to link back
// to from the tail, so the ring is emptied; damage to record 3 leaves 4, 5 and 6. A length that is
// plausible in itself still breaks the chain when it disagrees with its other copy, such as 40
// against 26. The 200 planted in record 2 would reach back past the head, as only 100 bytes lie
// between the head and that record's end.
TEST(RingRepairTest, CutsOrEmptiesAsTheDamageDemands) {
  auto garbage = [](std::function<std::byte(std::size_t)> byte) {
    return [=](Bytes& ring, const auto&, const auto&) {
      // Starts after the header, so the cursors stay valid and the ring still claims 348 bytes in
      // use; what fails is the chain itself.
      for (std::size_t i = kRingHeaderSize; i < ring.size(); ++i) ring[i] = byte(i);
    };
  };
  const struct {
    const char* name;
    Damage damage;
    RingRepairResult result;
    Seqs survivors;
  } cases[] = {
      {"intact", [](Bytes&, const auto&, const auto&) {}, RingRepairResult::kIntact, kSeqs},
      {"newest trailing copy", Length16(5, true, 0), RingRepairResult::kEmptied, {}},
      {"newest length", Length16(5, false, 0), RingRepairResult::kEmptied, {}},
      {"chain broken in the middle: trailing copy", Length16(2, true, 0), RingRepairResult::kCut, {4, 5, 6}},
      {"chain broken in the middle: length", Length16(2, false, 0), RingRepairResult::kCut, {4, 5, 6}},
      {"middle length valid but wrong", Length16(2, false, 40), RingRepairResult::kCut, {4, 5, 6}},
      {"middle copy valid but wrong", Length16(2, true, 28), RingRepairResult::kCut, {4, 5, 6}},
      {"middle copy reaching before the head", Length16(1, true, 200), RingRepairResult::kCut, {3, 4, 5, 6}},
      {"oldest length", Length16(0, false, 0), RingRepairResult::kCut, {2, 3, 4, 5, 6}},
      {"oldest trailing copy", Length16(0, true, 0xFFFF), RingRepairResult::kCut, {2, 3, 4, 5, 6}},
      {"head inside the oldest",
       [](Bytes& ring, const auto& at, const auto&) { test::SetCursors(ring, at[0] + 2, RingTail(ring)); },
       RingRepairResult::kCut, {2, 3, 4, 5, 6}},
      {"zeros everywhere", garbage([](std::size_t) { return std::byte{0}; }), RingRepairResult::kEmptied, {}},
      {"ones everywhere", garbage([](std::size_t) { return std::byte{0xFF}; }), RingRepairResult::kEmptied, {}},
      {"noise everywhere",
       garbage([](std::size_t i) { return static_cast<std::byte>((i * 2654435761u) >> 13); }),
       RingRepairResult::kEmptied, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ring = RingOf(400, 320, kLengths, kSeqs);
    // The positions have to be taken before the damage, since a walk over the damaged ring could
    // stop early.
    const auto at = test::WalkForward(ring).positions;
    ASSERT_EQ(at.size(), kLengths.size());
    c.damage(ring, at, kLengths);
    // Taken after the damage and before the repair, so the comparison below isolates what the
    // repair itself changed.
    const Bytes damaged = ring;
    EXPECT_EQ(RingRepair(ring), c.result);
    EXPECT_EQ(Sequences(ring), c.survivors);
    EXPECT_EQ(RingWalkProblem(ring), "");
    EXPECT_EQ(RingRepair(ring), RingRepairResult::kIntact) << "a second repair finds nothing";
    if (c.result == RingRepairResult::kCut) {
      EXPECT_EQ(RingTail(ring), RingTail(damaged));
      EXPECT_TRUE(std::equal(ring.begin() + kRingHeaderSize, ring.end(), damaged.begin() + kRingHeaderSize))
          << "a cut moves the head only";
    }
  }
}

}  // namespace
}  // namespace kestrel::eventlog
