// Reports through the real daemon's queue, and the drain into the log files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/log_control_block_location.h"
#include "files/event_mutexes.h"
#include "objects/mutex.h"
#include "report/drain_queue.h"
#include "report/event_arguments.h"
#include "report/event_library.h"
#include "report/event_report.h"
#include "report/tests/report_fixture.h"
#include "ring/event_record.h"
#include "ring/ring.h"

namespace kestrel::eventlog::test {
namespace {

using Records = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A framed record put straight into the daemon's queue, past the checks of
// an append.
void QueueDirectly(std::uint8_t log_id, std::uint32_t message_id) {
  EventRecord head{};
  head.log_id = log_id;
  head.message_id = message_id;
  head.source_id = kSource;
  head.event_type = kType;
  const std::byte args[] = {std::byte{0}};
  std::byte record[kMaxRecordLength];
  const std::size_t length = BuildEventRecord(head, args, record);
  obj::Mutex lock;
  ASSERT_EQ(obj::Mutex::Open(kQueueMutexName, &lock), err::kSuccess);
  // The ring is shared with the daemon under this named mutex, so the hold must cover the append.
  // It is released on return, before `lock` is destroyed.
  MutexHold hold(lock);
  ASSERT_EQ(RingAppend(EventQueueRing(), std::span(record, length)), err::kSuccess);
}

using ReportDaemonTest = ReportTest;

// The fixture starts no event thread, so records wait in the queue until DrainQueue moves them.
// They are queued without a sequence number and have one once they are in the log.
TEST_F(ReportDaemonTest, ReportedRecordReachesTheLogNumbered) {
  ASSERT_EQ(ELReportEvent(kLog, kSource, 1000, kType, 4u, 7u, 3u, "text", 0u), 0);
  ASSERT_EQ(ELReportEvent(kLog, kSource, 1001, kType, 0u), 0);
  EXPECT_GT(QueuedBytes(), 0u);
  EXPECT_TRUE(LogRecords(kLog).empty());
  EXPECT_EQ(DrainQueue(), 0);
  EXPECT_EQ(QueuedBytes(), 0u);
  EXPECT_EQ(LogRecords(kLog), (Records{{1, 1000}, {2, 1001}}));
  // Numbering continues with the file's next number.
  ASSERT_EQ(ELReportEvent(kLog, kSource, 1002, kType, 0u), 0);
  EXPECT_EQ(DrainQueue(), 0);
  EXPECT_EQ(LogRecords(kLog).back(), (std::pair<std::uint32_t, std::uint32_t>{3, 1002}));
}

// Without an event thread the reporters drain when the daemon says the queue
// is half full; none of the records is lost to a full queue.
TEST_F(ReportDaemonTest, HalfFullQueueIsDrainedByTheReporter) {
  // The data comes to 1 + 480 + 1 + 1 = 483 bytes, below the 512 at which a record is refused.
  const std::string text(480, 't');
  // Type byte, text and its NUL, the end type.
  const std::size_t length = EventRecordLength(1 + text.size() + 1 + 1);
  const auto reports = static_cast<std::uint32_t>(3 * kEventQueueCapacity / length);  // three queues' worth
  for (std::uint32_t i = 0; i < reports; ++i) {
    ASSERT_EQ(ELReportEvent(kLog, kSource, 1000 + i, kType, 3u, text.c_str(), 0u), 0) << i;
  }
  // Read before the explicit drain: a count above 0 shows that reporters drained, and one below
  // the total that the last records still wait in the queue.
  const std::size_t in_log = LogRecords(kLog).size();
  EXPECT_GT(in_log, 0u);
  EXPECT_LT(in_log, reports);
  EXPECT_EQ(DrainQueue(), 0);
  const Records records = LogRecords(kLog);
  ASSERT_FALSE(records.empty());
  // Report i has message id 1000 + i and should get number i + 1. A single lost record would leave
  // the last number at reports - 1.
  EXPECT_EQ(records.back(), (std::pair<std::uint32_t, std::uint32_t>{reports, 1000 + reports - 1}));
}

TEST_F(ReportDaemonTest, RawReportCarriesTheCallersData) {
  // Type 4, the word 9 in four bytes and the end make 6 bytes. A length of kEventDataLimit itself
  // is already refused.
  const std::uint8_t data[kEventDataLimit] = {4, 9, 0, 0, 0, 0};
  ASSERT_EQ(ELReportEventRaw(kLog, kSource, 1005, kType, data, 6), 0);
  EXPECT_EQ(ELReportEventRaw(kLog, kSource, 1006, kType, data, kEventDataLimit), kEventRejected);
  EXPECT_EQ(ELReportEventRaw(kLog, kSource, 999, kType, data, 6), kEventRejected);
  EXPECT_EQ(DrainQueue(), 0);
  EXPECT_EQ(LogRecords(kLog), (Records{{1, 1005}}));
}

TEST_F(ReportDaemonTest, UnwantedOrInvalidReportsSendNothing) {
  LogControlBlock& block = *EventControlBlock();
  struct Case {
    const char* name;
    void (*prepare)(LogControlBlock&);
    std::uint32_t log, message, type, arg_type;
    std::int32_t result;
  };
  auto none = [](LogControlBlock&) {};
  // Malformed reports give an error, while those the configuration does not want give 0, just as a
  // queued one does; only the queue's size tells these two apart.
  const Case cases[] = {
      {"log id 16", none, 16, 1000, kType, 0, kEventRejected},
      {"type 32", none, kLog, 1000, 32, 0, kEventRejected},
      {"message 999", none, kLog, 999, kType, 0, kEventRejected},
      {"invalid argument type", none, kLog, 1000, kType, 9, kEventBadType},
      {"type not logged", none, kLog, 1000, 7, 0, 0},
      {"source bit clear", [](LogControlBlock& b) { b.logs[kLog].log_events[0] &= ~(1u << kSource); }, kLog, 1000,
       kType, 0, 0},
      {"logging disabled", [](LogControlBlock& b) { b.logs[kLog].enabled = 0; }, kLog, 1000, kType, 0, 0},
  };
  // The cases edit the live shared block, so each change is undone before the next case, which
  // would otherwise give 0 for the wrong reason.
  const LogConfig saved = block.logs[kLog];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(block);
    // With arg_type 0 the list ends at once and the 1u and 0u go unread; with 9 they stand as its
    // value and the end.
    EXPECT_EQ(ELReportEvent(c.log, kSource, c.message, c.type, c.arg_type, 1u, 0u), c.result);
    EXPECT_EQ(QueuedBytes(), 0u);
    block.logs[kLog] = saved;
  }
  // Shows that the restored configuration still queues, so the queue stayed empty because of the
  // cases.
  EXPECT_EQ(ELReportEvent(kLog, kSource, 1000, kType, 0u), 0);
  EXPECT_GT(QueuedBytes(), 0u);
}

TEST_F(ReportDaemonTest, DrainDropsRecordsWithoutAWantingLog) {
  LogControlBlock& block = *EventControlBlock();
  constexpr std::uint32_t kOtherLog = 2;
  // With the file mapped, only the cleared enabled flag is left as the reason for dropping this
  // log's record.
  ASSERT_TRUE(EventLogSlots()[kOtherLog].mapped());
  QueueDirectly(kLog, 1000);
  QueueDirectly(16, 1001);
  QueueDirectly(kOtherLog, 1002);
  QueueDirectly(kLog, 1003);
  // Cleared after queueing, so the drain itself must look at the flag. Messages 1000 and 1003
  // still get numbers 1 and 2: dropped records leave no gap.
  block.logs[kOtherLog].enabled = 0;
  EXPECT_EQ(DrainQueue(), 0);
  block.logs[kOtherLog].enabled = 1;
  EXPECT_EQ(QueuedBytes(), 0u);
  EXPECT_EQ(LogRecords(kLog), (Records{{1, 1000}, {2, 1003}}));
  EXPECT_TRUE(LogRecords(kOtherLog).empty());
}

}  // namespace
}  // namespace kestrel::eventlog::test
