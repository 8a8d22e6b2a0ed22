/*
 * Exercises the life of a read handle: opening, refusal of handles that are not open, reset,
 * statistics and the copy of the log behind the handle. The tests append records to the live log
 * through the fixture, call the reader on a handle, and then look at both the returned values and
 * the live ring. Calls work only while a reader state is published, so tests that withdraw it rely
 * on the fixture's tear-down to publish it again.
 */
#include "read/event_file_handle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "objects/shared_memory.h"
#include "read/event_format.h"
#include "read/event_walk.h"
#include "read/reader_state.h"
#include "reader_fixture.h"
#include "ring/event_file.h"
#include "ring/event_record.h"

namespace kestrel::eventlog::test {
namespace {

class EventFileHandleTest : public ReaderTest {
 protected:
  // Sized for the longest record, so a read into it cannot fail for want of room.
  Bytes record_ = Bytes(kMaxRecordLength);
};

TEST_F(EventFileHandleTest, OpenRefusesWhatItCannotRead) {
  EventFileHandle* h = nullptr;
  EXPECT_EQ(EventFileOpen(16, &h), err::kInvalidHandle);
  EXPECT_EQ(EventFileOpen(9, &h), err::kInvalidHandle) << "a log without a file in this process";
  EXPECT_EQ(h, nullptr);
  SetReaderState(nullptr);
  EXPECT_EQ(EventFileOpen(kLog, &h), err::kFileNotFound) << "library not ready";
}

TEST_F(EventFileHandleTest, EveryCallRefusesAHandleThatIsNotOpen) {
  EventFileHandle* open = Open();
  EventFileHandle* closed = nullptr;
  // Opened directly and not through Open(), which would keep the pointer in handles_ and close it
  // again at tear-down.
  ASSERT_EQ(EventFileOpen(kLog, &closed), err::kSuccess);
  ASSERT_EQ(EventFileClose(closed), err::kSuccess);
  EventFileHandle stranger;  // has the right shape, but was never given out
  // With the magic set, a refusal shows that the check looks at more than this field.
  stranger.magic = kEventFileHandleMagic;
  EventStatistics stats{};
  Bytes out(1024);
  for (EventFileHandle* h : {static_cast<EventFileHandle*>(nullptr), closed, &stranger}) {
    EXPECT_EQ(IsSystemEventFile(h), 0);
    EXPECT_EQ(EventFileClose(h), err::kInvalidHandle);
    EXPECT_EQ(EventFileReset(h), err::kInvalidHandle);
    EXPECT_EQ(EventGetStatistics(h, &stats), err::kInvalidHandle);
    EXPECT_EQ(EventGetFirst(h, record_.data(), kMaxRecordLength), err::kInvalidHandle);
    EXPECT_EQ(EventGetLast(h, record_.data(), kMaxRecordLength), err::kInvalidHandle);
    EXPECT_EQ(EventGetNext(h, record_.data(), kMaxRecordLength), err::kInvalidHandle);
    EXPECT_EQ(EventGetPrev(h, record_.data(), kMaxRecordLength), err::kInvalidHandle);
    EXPECT_EQ(EventGet(h, 1, record_.data(), kMaxRecordLength), err::kInvalidHandle);
    EXPECT_EQ(EventFormatRecord(h, record_.data(), out.data(), 1024), err::kInvalidHandle);
  }
  EXPECT_EQ(IsSystemEventFile(open), 1);
  // The handle is still in handles_ here; TearDown publishes the state again before it closes it.
  SetReaderState(nullptr);
  EXPECT_EQ(IsSystemEventFile(open), 0) << "nothing is valid while the library is not ready";
  EXPECT_EQ(EventFileClose(open), err::kInvalidHandle);
}

TEST_F(EventFileHandleTest, ResetEmptiesTheLogAndNumbersGoOn) {
  for (int i = 0; i < 5; ++i) AppendFiller(10);
  EventFileHandle* h = Open();
  // Puts the cursor on the newest record, so the failing EventGetPrev below cannot be put down to
  // a cursor that was never set.
  ASSERT_EQ(EventGetLast(h, record_.data(), kMaxRecordLength), err::kSuccess);
  ASSERT_EQ(EventFileReset(h), err::kSuccess);
  EXPECT_EQ(RingUsed(LiveRing()), 0u) << "the live log is cleared";
  EXPECT_EQ(EventGetPrev(h, record_.data(), kMaxRecordLength), kNoRecord) << "the read cursor is gone";
  EXPECT_EQ(EventGetFirst(h, record_.data(), kMaxRecordLength), kNoRecord);

  // Starts from non-zero values so that the zeros below prove the call wrote them.
  EventStatistics stats{1, 1, 1};
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  EXPECT_EQ(stats.count, 0u);
  EXPECT_EQ(stats.first, 0u);
  EXPECT_EQ(stats.last, 0u);

  // The five records before the reset took numbers 1 to 5, and the reset keeps the counter, so
  // this one gets 6. A counter that restarted would give 1.
  EXPECT_EQ(AppendFiller(10), 6u);
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  EXPECT_EQ(stats.count, 1u);
  EXPECT_EQ(stats.first, 6u);
  ASSERT_EQ(EventGetFirst(h, record_.data(), kMaxRecordLength), err::kSuccess);
  EXPECT_EQ(SequenceOf(record_), 6u);
}

// The drain hook stands for the reporting layer: it moves one queued record in.
ReaderTest* g_draining = nullptr;
// The hook takes no arguments, so the fixture and the call count reach it through globals, which
// the test sets before it publishes the hook.
int g_drains = 0;
void DrainOneRecord() {
  ++g_drains;
  g_draining->AppendFiller(20);
}

TEST_F(EventFileHandleTest, StatisticsDrainTheQueueFirst) {
  AppendFiller(10);
  EventFileHandle* h = Open();
  EventStatistics stats{};
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  EXPECT_EQ(stats.count, 1u) << "without a drain hook nothing is drained";

  g_draining = this;
  g_drains = 0;
  // Same slots and mutex as in Publish, with only the hook added, so the handle opened earlier
  // stays valid.
  const ReaderState state{.slots = &slots_, .file_mutex = &mutexes_.file, .drain_queue = DrainOneRecord};
  SetReaderState(&state);
  ASSERT_EQ(EventGetStatistics(h, &stats), err::kSuccess);
  EXPECT_EQ(g_drains, 1);
  // Record 1 was there and the hook added record 2. A count of 2 shows that the copy was refreshed
  // after the drain and not before it.
  EXPECT_EQ(stats.count, 2u);
  EXPECT_EQ(stats.first, 1u);
  EXPECT_EQ(stats.last, 2u);
}

TEST_F(EventFileHandleTest, ADamagedLiveLogIsEmptiedWithTheCopy) {
  for (int i = 0; i < 3; ++i) AppendFiller(10);
  // Opened while the ring is still whole, so the damage is first met by the statistics call, which
  // refreshes the copy.
  EventFileHandle* h = Open();
  AppendFiller(10);
  // A zero length at the newest record's trailing copy breaks the chain.
  const std::uint32_t tail = RingTail(LiveRing());
  // The tail is an offset into the ring's data, so the file header is skipped first. Four short
  // records do not wrap the ring, which keeps the two bytes before the tail inside the newest
  // record.
  std::byte* data = Slot().view().data() + kEventFileHeaderSize;
  data[tail - 2] = std::byte{0};
  data[tail - 1] = std::byte{0};
  EventStatistics stats{1, 1, 1};
  EXPECT_EQ(EventGetStatistics(h, &stats), kRingEmptied);
  EXPECT_EQ(stats.count, 0u);
  EXPECT_EQ(RingUsed(LiveRing()), 0u);
  EXPECT_EQ(EventGetFirst(h, record_.data(), kMaxRecordLength), kNoRecord);
}

TEST_F(EventFileHandleTest, HandlesOfOneProcessShareTheNamedCopy) {
  AppendFiller(10);
  EventFileHandle* a = Open();
  EventFileHandle* b = Open();
  EXPECT_EQ(a->copy_view.size(), Slot().view().size());
  // No reader call comes between this write and the read through the other handle, so equal bytes
  // mean shared memory and not two copies made alike.
  a->copy_view[kEventFileHeaderSize] = std::byte{0x5A};
  EXPECT_EQ(b->copy_view[kEventFileHeaderSize], std::byte{0x5A}) << "both views show the same memory";

  obj::SharedMemory named;
  // The name joins log and process: log 5 in process 1234 gives "ev5_1234".
  const std::string name = "ev" + std::to_string(kLog) + "_" + std::to_string(getpid());
  EXPECT_EQ(obj::SharedMemory::Open(name, &named), err::kSuccess) << name;
}

}  // namespace
}  // namespace kestrel::eventlog::test
