// The shared queue's own rules on a block in this process: when an append
// asks for a wake-up, how much a take moves, a damaged record, and threads
// that append at once.
#include "report/shared_event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "config/log_control_block_location.h"
#include "ring/event_record.h"
#include "ring/ring.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog::test {
namespace {

std::vector<std::byte> Record(std::uint32_t message_id) {
  EventRecord head{};
  head.message_id = message_id;
  head.event_type = 2;
  const std::byte args[] = {std::byte{0}};
  std::vector<std::byte> record(kMaxRecordLength);
  record.resize(BuildEventRecord(head, args, record));
  return record;
}

std::vector<std::uint32_t> Messages(std::span<const std::byte> records) {
  std::vector<std::uint32_t> messages;
  while (!records.empty()) {
    const EventRecord head = *ReadEventRecordHead(records);
    messages.push_back(head.message_id);
    records = records.subspan(head.length);
  }
  return messages;
}

class SharedEventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(obj::Mutex::Create("", false, obj::Security::kDefault, &lock_), err::kSuccess);
    ASSERT_EQ(queue_.Prepare(false), err::kSuccess);
  }

  kestrel::test::TempRoot root_;
  std::vector<std::byte> block_ = std::vector<std::byte>(kLogControlBlockSize);
  obj::Mutex lock_;
  SharedEventQueue queue_{block_, lock_};
};

TEST_F(SharedEventQueueTest, OnlyARecordIntoAnEmptyQueueWakesAndOnlyWhileRegistered) {
  EXPECT_FALSE(queue_.Append(Record(1000)).wake) << "nobody registered";
  std::vector<std::byte> out(kEventQueueCapacity);
  queue_.Take(out);
  queue_.PublishLoggingRegistrations(1);
  const QueueOutcome first = queue_.Append(Record(1001));
  EXPECT_EQ(first.result, QueueResult::kQueued);
  EXPECT_TRUE(first.wake);
  EXPECT_FALSE(queue_.Append(Record(1002)).wake) << "behind a record already woken for";
  const QueueOutcome refused = queue_.Append(Record(999));
  EXPECT_EQ(refused.result, QueueResult::kInvalid);
  EXPECT_FALSE(refused.wake);
  EXPECT_EQ(queue_.Dropped(), 0u);
}

TEST_F(SharedEventQueueTest, TakeMovesWholeRecordsOldestFirstWhileALargestOneFits) {
  for (std::uint32_t m = 1000; m < 1005; ++m) ASSERT_EQ(queue_.Append(Record(m)).result, QueueResult::kQueued);
  // Room for a largest record after the first one, not after the second.
  std::vector<std::byte> out(kMaxRecordLength + Record(1000).size());
  const QueueTake first = queue_.Take(out);
  EXPECT_TRUE(first.locked);
  EXPECT_FALSE(first.damaged);
  EXPECT_EQ(Messages(std::span(out).first(first.bytes)), (std::vector<std::uint32_t>{1000, 1001}));
  EXPECT_TRUE(queue_.HoldsRecords());
  std::vector<std::byte> all(kEventQueueCapacity);
  const QueueTake rest = queue_.Take(all);
  EXPECT_EQ(Messages(std::span(all).first(rest.bytes)), (std::vector<std::uint32_t>{1002, 1003, 1004}));
  EXPECT_FALSE(queue_.HoldsRecords());
  EXPECT_EQ(queue_.Take(all).bytes, 0u);
}

// A record whose length field lies cannot be stepped over: the take ends
// there, the queue is emptied, and later records flow again.
TEST_F(SharedEventQueueTest, DamagedRecordEmptiesTheQueue) {
  ASSERT_EQ(queue_.Append(Record(1000)).result, QueueResult::kQueued);
  ASSERT_EQ(queue_.Append(Record(1001)).result, QueueResult::kQueued);
  const std::uint16_t lie = 7;
  std::memcpy(queue_.ring().data() + kRingHeaderSize + RingHead(queue_.ring()), &lie, sizeof(lie));
  std::vector<std::byte> out(kEventQueueCapacity);
  const QueueTake taken = queue_.Take(out);
  EXPECT_TRUE(taken.damaged);
  EXPECT_EQ(taken.bytes, 0u);
  EXPECT_FALSE(queue_.HoldsRecords());
  ASSERT_EQ(queue_.Append(Record(1002)).result, QueueResult::kQueued);
  const QueueTake after = queue_.Take(out);
  EXPECT_EQ(Messages(std::span(out).first(after.bytes)), std::vector<std::uint32_t>{1002});
}

// Threads that append at once, with a drain taking records meanwhile or with
// none, so that the queue fills: every record answered queued is taken once,
// in its thread's order; none answered dropped is; the drop count is the
// number of records answered dropped.
TEST_F(SharedEventQueueTest, RecordsOfThreadsAppendingAtOnceArriveOnceInEachThreadsOrder) {
  struct Case {
    const char* title;
    std::uint32_t threads;
    std::uint32_t each;
    bool drained;
  };
  // A record here is 26 bytes: 8 x 2000 of them overfill the queue.
  const Case cases[] = {
      {"eight threads, drained", 8, 2000, true},
      {"sixteen threads, drained", 16, 1000, true},
      {"eight threads filling the queue", 8, 2000, false},
  };
  constexpr std::uint32_t kPerThread = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_EQ(queue_.Prepare(false), err::kSuccess);
    const std::uint32_t dropped_before = queue_.Dropped();
    std::vector<std::vector<bool>> queued(c.threads, std::vector<bool>(c.each));
    std::atomic<std::uint32_t> running{c.threads};
    std::vector<std::uint32_t> taken;
    std::thread drain([&] {
      std::vector<std::byte> out(16 * kMaxRecordLength);
      while (c.drained && running.load() != 0) {
        const QueueTake take = queue_.Take(out);
        for (const std::uint32_t m : Messages(std::span(out).first(take.bytes))) taken.push_back(m);
      }
    });
    std::vector<std::thread> reporters;
    for (std::uint32_t t = 0; t < c.threads; ++t) {
      reporters.emplace_back([&, t] {
        for (std::uint32_t i = 0; i < c.each; ++i) {
          const QueueOutcome outcome = queue_.Append(Record(1000 + t * kPerThread + i));
          queued[t][i] = outcome.result == QueueResult::kQueued;
          EXPECT_NE(outcome.result, QueueResult::kInvalid);
        }
        running.fetch_sub(1);
      });
    }
    for (std::thread& reporter : reporters) reporter.join();
    drain.join();
    std::vector<std::byte> rest(kEventQueueCapacity);
    for (std::size_t bytes; (bytes = queue_.Take(rest).bytes) != 0;) {
      for (const std::uint32_t m : Messages(std::span(rest).first(bytes))) taken.push_back(m);
    }

    std::vector<std::vector<std::uint32_t>> arrived(c.threads);
    for (const std::uint32_t m : taken) arrived.at((m - 1000) / kPerThread).push_back((m - 1000) % kPerThread);
    std::uint32_t dropped = 0;
    for (std::uint32_t t = 0; t < c.threads; ++t) {
      std::vector<std::uint32_t> expected;
      for (std::uint32_t i = 0; i < c.each; ++i) {
        if (queued[t][i]) {
          expected.push_back(i);
        } else {
          ++dropped;
        }
      }
      EXPECT_EQ(arrived[t], expected) << "thread " << t;
    }
    EXPECT_EQ(queue_.Dropped() - dropped_before, dropped);
    if (!c.drained) {
      EXPECT_GT(dropped, 0u) << "the queue filled";
    }
  }
}

}  // namespace
}  // namespace kestrel::eventlog::test
