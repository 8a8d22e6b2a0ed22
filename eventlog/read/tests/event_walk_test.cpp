/*
 * Checks how records are read in order and by sequence number. Each handle has a copy of the log
 * and a read cursor: EventGetFirst, EventGetLast and EventGet set the cursor, EventGetNext and
 * EventGetPrev move it, and a failed step clears it. The reads see the copy alone, so tests that
 * append after opening call EventGetStatistics to refresh it. Sequence numbers, which rise by one
 * per record, tell which record came back.
 */
#include "read/event_walk.h"

#include <gtest/gtest.h>

#include <vector>

#include "reader_fixture.h"
#include "ring/event_record.h"

namespace kestrel::eventlog::test {
namespace {

using Read = Status (*)(EventFileHandle*, void*, std::uint32_t);

class EventWalkTest : public ReaderTest {
 protected:
  // Fills the live log past its capacity so that its ring has wrapped and
  // dropped its oldest records; returns the newest sequence number.
  std::uint32_t FillWrapped() {
    std::uint32_t last = 0;
    // The text lengths run from 300 to 420 bytes in steps of 20, so the records differ in size as
    // the ring wraps.
    for (int i = 0; i < 120; ++i) last = AppendFiller(300 + (i % 7) * 20);
    return last;
  }

  // Sequence numbers met by `first` and then `step` until it fails.
  std::vector<std::uint32_t> Walk(EventFileHandle* h, Read first, Read step, Status* end) {
    std::vector<std::uint32_t> seen;
    Bytes record(kMaxRecordLength);
    Status status = first(h, record.data(), kMaxRecordLength);
    // A failing step is the only way out of the loop. The status goes back to the caller, who can
    // then tell the end of the log from another error.
    while (status == err::kSuccess) {
      seen.push_back(SequenceOf(record));
      status = step(h, record.data(), kMaxRecordLength);
    }
    *end = status;
    return seen;
  }

  Bytes record_ = Bytes(kMaxRecordLength);
};

TEST_F(EventWalkTest, WalksAWrappedLogBothWays) {
  const std::uint32_t last = FillWrapped();
  EventFileHandle* h = Open();
  EventStatistics stats{};
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  ASSERT_GT(stats.first, 1u) << "the ring should have dropped its oldest records";
  ASSERT_EQ(stats.last, last);
  // The numbers have no gaps, so the bounds give the count: 31 to 120 would be 90 records.
  ASSERT_EQ(stats.count, last - stats.first + 1);

  Status end = 0;
  const std::vector<std::uint32_t> forward = Walk(h, EventGetFirst, EventGetNext, &end);
  EXPECT_EQ(end, kNoRecord);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t s = stats.first; s <= stats.last; ++s) expected.push_back(s);
  EXPECT_EQ(forward, expected);

  // The forward walk ended in a failure and left no cursor; EventGetLast sets it anew.
  const std::vector<std::uint32_t> backward = Walk(h, EventGetLast, EventGetPrev, &end);
  EXPECT_EQ(end, kNoRecord);
  EXPECT_EQ(backward, std::vector<std::uint32_t>(expected.rbegin(), expected.rend()));
}

TEST_F(EventWalkTest, TheReadCursorStartsUnsetAndIsClearedAtTheEnds) {
  for (int i = 0; i < 3; ++i) AppendFiller(10);
  EventFileHandle* h = Open();
  EXPECT_EQ(EventGetNext(h, record_.data(), kMaxRecordLength), kNoRecord) << "no cursor after open";
  EXPECT_EQ(EventGetPrev(h, record_.data(), kMaxRecordLength), kNoRecord);

  // EventGetFirst puts the cursor on record 1, so one step yields 2.
  ASSERT_EQ(EventGetFirst(h, record_.data(), kMaxRecordLength), err::kSuccess);
  ASSERT_EQ(EventGetNext(h, record_.data(), kMaxRecordLength), err::kSuccess);
  EXPECT_EQ(SequenceOf(record_), 2u);

  ASSERT_EQ(EventGetLast(h, record_.data(), kMaxRecordLength), err::kSuccess);
  EXPECT_EQ(EventGetNext(h, record_.data(), kMaxRecordLength), kNoRecord);
  // The failure cleared the cursor: stepping back no longer works either.
  EXPECT_EQ(EventGetPrev(h, record_.data(), kMaxRecordLength), kNoRecord);
}

TEST_F(EventWalkTest, AnEmptyLogAndATooSmallBuffer) {
  EventFileHandle* h = Open();
  EXPECT_EQ(EventGetFirst(h, record_.data(), kMaxRecordLength), kNoRecord);
  EXPECT_EQ(EventGetLast(h, record_.data(), kMaxRecordLength), kNoRecord);
  EXPECT_EQ(EventGet(h, 1, record_.data(), kMaxRecordLength), kNoRecord);

  AppendFiller(100);
  EventStatistics stats{};
  // The handle was opened on an empty log, so without this refresh the reads below would still
  // find no record.
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  // The text alone has 100 bytes, so 40 cannot hold the record. The status differs from kNoRecord,
  // which tells a short buffer from a missing record.
  EXPECT_EQ(EventGetFirst(h, record_.data(), 40), kRecordInvalid);
  // The buffer is large enough here, so the failure comes from the cursor alone.
  EXPECT_EQ(EventGetNext(h, record_.data(), kMaxRecordLength), kNoRecord) << "a failed read clears the cursor";
  EXPECT_EQ(EventGet(h, 1, record_.data(), 40), kRecordInvalid);
}

TEST_F(EventWalkTest, GetBySequenceNumberFromEveryStart) {
  FillWrapped();
  EventFileHandle* h = Open();
  EventStatistics stats{};
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  // With first 31 and count 90 this is 76, far from both ends.
  const std::uint32_t middle = stats.first + stats.count / 2;
  struct Case {
    const char* what;
    std::uint32_t sequence;
    Status result;
  };
  // The rows lie at, near and beyond both ends. Each lookup also starts with the cursor where the
  // row before left it, so the order of rows is part of the test.
  const Case cases[] = {
      {"oldest", stats.first, err::kSuccess},       {"newest", stats.last, err::kSuccess},
      {"middle", middle, err::kSuccess},            {"near the head", stats.first + 3, err::kSuccess},
      {"near the tail", stats.last - 3, err::kSuccess}, {"before the oldest", stats.first - 1, kNoRecord},
      {"after the newest", stats.last + 1, kNoRecord},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventGet(h, c.sequence, record_.data(), kMaxRecordLength), c.result) << c.what;
    // After a refusal record_ may still hold the previous row's record, so it is compared only on
    // success.
    if (c.result == err::kSuccess) {
      EXPECT_EQ(SequenceOf(record_), c.sequence) << c.what;
    }
  }
  // From the cursor, both ways, and the cursor follows each read.
  ASSERT_EQ(EventGet(h, middle, record_.data(), kMaxRecordLength), err::kSuccess);
  // From the middle the cursor goes two forward, seven back and one forward: 76 leads to 78, 71
  // and 72. The EventGetNext after the loop then gives 73, which is middle - 3.
  for (std::uint32_t s : {middle + 2, middle - 5, middle - 4}) {
    ASSERT_EQ(EventGet(h, s, record_.data(), kMaxRecordLength), err::kSuccess) << s;
    EXPECT_EQ(SequenceOf(record_), s);
  }
  ASSERT_EQ(EventGetNext(h, record_.data(), kMaxRecordLength), err::kSuccess);
  EXPECT_EQ(SequenceOf(record_), middle - 3);
}

TEST_F(EventWalkTest, TheCopyChangesOnlyWhenRefreshed) {
  AppendFiller(10);
  EventFileHandle* h = Open();
  // Appended after the handle was opened, so it is in the live log but not in the copy.
  const std::uint32_t added = AppendFiller(10);
  ASSERT_EQ(EventGetLast(h, record_.data(), kMaxRecordLength), err::kSuccess);
  EXPECT_EQ(SequenceOf(record_), added - 1) << "a new live record must not show before a refresh";
  EXPECT_EQ(EventGet(h, added, record_.data(), kMaxRecordLength), kNoRecord);

  EventStatistics stats{};
  // This call brings the copy up to date; the same EventGetLast then returns the new record.
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  EXPECT_EQ(stats.count, 2u);
  ASSERT_EQ(EventGetLast(h, record_.data(), kMaxRecordLength), err::kSuccess);
  EXPECT_EQ(SequenceOf(record_), added);
}

TEST_F(EventWalkTest, ACursorWhoseRecordWasDroppedIsStale) {
  AppendFiller(400);
  EventFileHandle* h = Open();
  ASSERT_EQ(EventGetFirst(h, record_.data(), kMaxRecordLength), err::kSuccess);
  ASSERT_EQ(SequenceOf(record_), 1u);
  // Enough new records to push the first out of the ring.
  for (int i = 0; i < 80; ++i) AppendFiller(400);
  EventStatistics stats{};
  // The refresh replaces the copy but must not make the old cursor valid for whatever now lies at
  // its place.
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  ASSERT_GT(stats.first, 1u);
  // Record 1 has left the ring, so the step has to fail; returning some other record would hide
  // the gap from the caller.
  EXPECT_EQ(EventGetNext(h, record_.data(), kMaxRecordLength), kNoRecord);
}

}  // namespace
}  // namespace kestrel::eventlog::test
