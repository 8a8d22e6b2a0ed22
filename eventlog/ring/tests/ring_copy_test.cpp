/*
 * Checks how RingCopyNew brings a reader's copy of a live ring up to date. The fixture fills a
 * live ring and makes an empty copy with the same header; the tests call RingCopyNew, change the
 * live ring and call it again with the same cursor. That cursor carries a live position and a
 * sequence number from call to call, and whether the pair still matches a record decides between
 * adding the new records and copying everything again. MarkOldest makes the two outcomes
 * distinguishable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ring/event_record.h"
#include "ring/ring.h"
#include "ring_fixture.h"

namespace kestrel::eventlog {
namespace {

using test::Bytes;
using test::MakeRecord;
using test::MakeRing;
using test::RingWalkProblem;
using test::Sequences;
using Seqs = std::vector<std::uint32_t>;

// A reader's copy starts as the live header with an empty ring.
Bytes CopyOf(const Bytes& live) {
  Bytes copy(live.size());
  std::memcpy(copy.data(), live.data(), kRingHeaderSize);
  RingClear(copy);
  return copy;
}

// A failed ASSERT leaves this helper but not the calling test, and needs the void return type.
// last must stay below 0xFFFFFFFF, or the loop condition would hold for ever.
void AppendRange(Bytes& ring, std::uint32_t first, std::uint32_t last, std::size_t length = 44) {
  for (std::uint32_t seq = first; seq <= last; ++seq) ASSERT_EQ(RingAppend(ring, MakeRecord(seq, length)), err::kSuccess);
}

// Cuts each record to its own length, so that comparing two results compares contents and not
// positions: the same records may start elsewhere in the copy. The record head is dereferenced
// unchecked, so the ring has to be sound.
std::vector<Bytes> Records(std::span<const std::byte> ring) {
  std::vector<Bytes> records;
  for (std::uint32_t pos : test::WalkForward(ring).positions) {
    Bytes record(kMaxRecordLength);
    RingRead(ring, pos, record);
    record.resize(ReadEventRecordHead(record)->length);
    records.push_back(record);
  }
  return records;
}

// Flips a byte of the time stamp of the copy's oldest record: framing stays
// intact, so only a full recopy puts it right.
void MarkOldest(Bytes& copy) { test::DataByte(copy, RingHead(copy) + 9) ^= std::byte{0x5A}; }

class RingCopyNewTest : public testing::Test {
 protected:
  RingCopyNewTest() : live_(MakeRing(600)) {
    // Five records of 44 bytes from 500 take 220 bytes: the third starts at 588 and runs over the
    // end of the data to 32, and tail lands on 120.
    test::SetCursors(live_, 500, 500);
    AppendRange(live_, 1, 5);
    copy_ = CopyOf(live_);
  }

  void ExpectInStep() {
    EXPECT_EQ(Records(copy_), Records(live_));
    EXPECT_EQ(RingWalkProblem(copy_), "");
    ASSERT_TRUE(cursor_.pos);
    // The cursor's position belongs to the live ring, so it is compared with a step back from the
    // live tail, not from the copy's.
    EXPECT_EQ(*cursor_.pos, *RingPrev(live_, RingTail(live_)).pos);
    EXPECT_EQ(cursor_.sequence, Sequences(live_).back());
  }

  Bytes live_;
  Bytes copy_;
  RingSyncCursor cursor_;
};

TEST_F(RingCopyNewTest, FirstCopyTakesEveryRecord) {
  EXPECT_EQ(RingCopyNew(copy_, live_, cursor_), err::kSuccess);
  ExpectInStep();
  EXPECT_EQ(Sequences(copy_), (Seqs{1, 2, 3, 4, 5}));
}

TEST_F(RingCopyNewTest, LaterCopiesTakeOnlyTheNewRecords) {
  ASSERT_EQ(RingCopyNew(copy_, live_, cursor_), err::kSuccess);
  MarkOldest(copy_);
  const Bytes marked = copy_;
  EXPECT_EQ(RingCopyNew(copy_, live_, cursor_), err::kSuccess);
  EXPECT_EQ(copy_, marked) << "nothing new: nothing copied";

  AppendRange(live_, 6, 8);
  EXPECT_EQ(RingCopyNew(copy_, live_, cursor_), err::kSuccess);
  EXPECT_EQ(Sequences(copy_), Sequences(live_));
  EXPECT_NE(Records(copy_).front(), Records(live_).front()) << "the old records were not copied again";
  EXPECT_EQ(cursor_.sequence, 8u);
}

TEST_F(RingCopyNewTest, FollowsALiveRingThatDropsItsOldest) {
  ASSERT_EQ(RingCopyNew(copy_, live_, cursor_), err::kSuccess);
  std::uint32_t seq = 6;
  std::uint32_t state = 99;
  for (int round = 0; round < 60; ++round) {
    state = state * 1103515245 + 12345;
    const std::uint32_t batch = 1 + (state >> 20) % 3;
    for (std::uint32_t i = 0; i < batch; ++i, ++seq) {
      // Lengths run from 26 to 144. A batch adds at most 3 * 144 = 432 bytes, and with a newest
      // record of up to 144 that makes 576, within the limit of 596. The cursor's record therefore
      // survives each batch, while older ones are dropped from both rings.
      ASSERT_EQ(RingAppend(live_, MakeRecord(seq, 26 + 2 * ((state >> (i + 8)) % 60))), err::kSuccess);
    }
    ASSERT_EQ(RingCopyNew(copy_, live_, cursor_), err::kSuccess) << round;
    ExpectInStep();
  }
}

TEST_F(RingCopyNewTest, StaleCursorRecopiesEverything) {
  const struct {
    const char* name;
    std::function<void(Bytes& live, RingSyncCursor& cursor)> change;
  } cases[] = {
      {"cursor's record dropped", [](Bytes& live, RingSyncCursor&) { AppendRange(live, 6, 20, 100); }},
      {"live cleared and refilled", [](Bytes& live, RingSyncCursor&) { RingClear(live); AppendRange(live, 6, 7); }},
      {"record at the cursor has another number",
       [](Bytes& live, RingSyncCursor& cursor) {
         // The cursor now points at record 1 but still carries number 5. Record 1 stays in the
         // live ring, so the marked byte in the copy would show if the old records were kept.
         cursor.pos = RingHead(live);
         AppendRange(live, 6, 6);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes live = live_;
    Bytes copy = CopyOf(live);
    RingSyncCursor cursor;
    ASSERT_EQ(RingCopyNew(copy, live, cursor), err::kSuccess);
    MarkOldest(copy);
    c.change(live, cursor);
    EXPECT_EQ(RingCopyNew(copy, live, cursor), err::kSuccess);
    EXPECT_EQ(Records(copy), Records(live));
    EXPECT_EQ(cursor.sequence, Sequences(live).back());
  }
}

TEST_F(RingCopyNewTest, EmptyLiveEmptiesTheCopy) {
  ASSERT_EQ(RingCopyNew(copy_, live_, cursor_), err::kSuccess);
  RingClear(live_);
  EXPECT_EQ(RingCopyNew(copy_, live_, cursor_), err::kSuccess);
  EXPECT_EQ(RingUsed(copy_), 0u);
  EXPECT_FALSE(cursor_.pos);
}

TEST_F(RingCopyNewTest, DamagedLiveEmptiesBoth) {
  // Records 6 to 8 follow the cursor; the damage sits in one of them.
  const struct {
    const char* name;
    std::uint32_t record;  // sequence number of the damaged record
    bool trailing;
  } cases[] = {{"newest trailing copy", 8, true}, {"record after the cursor", 7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes live = live_;
    Bytes copy = CopyOf(live);
    RingSyncCursor cursor;
    ASSERT_EQ(RingCopyNew(copy, live, cursor), err::kSuccess);
    AppendRange(live, 6, 8);
    const std::uint32_t pos = test::WalkForward(live).positions[c.record - 1];
    // All eight records are present, so number n is at index n - 1. The trailing copy of the
    // length starts at 44 - 2 = 42; as 44 fits in the low byte, clearing that one byte turns the
    // length into 0.
    test::DataByte(live, pos + (c.trailing ? 42 : 0)) = std::byte{0};
    EXPECT_EQ(RingCopyNew(copy, live, cursor), kRingEmptied);
    EXPECT_EQ(RingUsed(copy), 0u);
    EXPECT_EQ(RingUsed(live), 0u);
    EXPECT_FALSE(cursor.pos);
  }
}

TEST_F(RingCopyNewTest, CopyThatCannotTakeMoreKeepsWhatFits) {
  Bytes small = MakeRing(100, 0);  // limit 96: two 44-byte records
  EXPECT_EQ(RingCopyNew(small, live_, cursor_), kRingFull);
  EXPECT_EQ(Sequences(small), (Seqs{1, 2}));
  // The cursor stops at the last record that went in, not at the newest live one: two records take
  // 88 of 96 bytes and a third would need 132.
  EXPECT_EQ(cursor_.sequence, 2u);
  EXPECT_EQ(RingWalkProblem(small), "");
  EXPECT_EQ(Sequences(live_), (Seqs{1, 2, 3, 4, 5})) << "the live ring is not touched";
}

}  // namespace
}  // namespace kestrel::eventlog
