/*
 * Gives each test its own daemon and reads the queue and logs back from the shared rings. Driver
 * channel and hives are closed before the daemon starts, and the library is loaded once it runs.
 * Teardown closes the event thread before unloading the library and stops the daemon last.
 */
#include "report/tests/report_fixture.h"

#include <signal.h>

#include <cstring>

#include "driverchannel/driver_channel.h"
#include "registry/registry.h"
#include "report/event_library.h"
#include "report/event_thread.h"
#include "ring/event_file.h"
#include "ring/event_record.h"
#include "ring/ring.h"

namespace kestrel::eventlog::test {

void ReportTest::SetUp() {
  driver::DriverClose();
  reg::CloseAllHives();
  ASSERT_TRUE(daemon_.Start(root_.path()));
  ASSERT_EQ(LoadEventLibrary(), err::kSuccess);
}

void ReportTest::TearDown() {
  EventCloseThread();
  UnloadEventLibrary();
  driver::DriverClose();
  reg::CloseAllHives();
  EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
}

std::uint32_t ReportTest::QueuedBytes() const { return RingUsed(EventQueueRing()); }

std::vector<std::pair<std::uint32_t, std::uint32_t>> ReportTest::LogRecords(std::uint32_t log_id) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
  const std::span<std::byte> ring = EventFileRing(EventLogSlots()[log_id].view());
  // A missing or empty ring gives no records. Otherwise the walk ends when there is no next
  // position or a read fails.
  if (ring.empty() || RingUsed(ring) == 0) return records;
  std::byte buffer[kMaxRecordLength];
  std::optional<std::uint32_t> pos = RingHead(ring);
  while (pos && RingRead(ring, *pos, buffer) == err::kSuccess) {
    const auto head = ReadEventRecordHead(buffer);
    records.emplace_back(head->sequence, head->message_id);
    pos = RingNext(ring, *pos).pos;
  }
  return records;
}

}  // namespace kestrel::eventlog::test
