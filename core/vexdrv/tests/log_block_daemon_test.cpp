// vexdrv's log control block as user processes reach it: through the control
// device and the named memory it answers, from more than one process, and
// again after the daemon was restarted.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/default_log_tree.h"
#include "config/log_control_block_location.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "objects/shared_memory.h"
#include "registry/registry.h"
#include "ring/event_record.h"
#include "ring/ring.h"
#include "settings/settings.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {
namespace {

using eventlog::LogControlBlock;

// What a process does to bind: obtain the location, map the memory.
bool ObtainBlock(obj::SharedMemory* memory) {
  eventlog::LogControlBlockLocation location{};
  std::uint32_t returned = 0;
  if (!driver::DriverRequest(driver::kCodeGetLogControlBlock, nullptr, 0, &location, sizeof(location), &returned) ||
      returned != sizeof(location)) {
    return false;
  }
  // Ends the name inside its field, so that Open cannot read past it whatever the answer held.
  location.name[sizeof(location.name) - 1] = '\0';
  // The mapping must cover the announced size, and that size must equal this build's constant,
  // before Block() may cast the memory.
  return obj::SharedMemory::Open(location.name, memory) == err::kSuccess && memory->size() >= location.size &&
         location.size == eventlog::kLogControlBlockSize;
}

// Takes back one count made by ObtainBlock. It does not unmap: the SharedMemory object keeps the
// block readable afterwards.
bool ReleaseBlock() { return driver::DriverRequest(driver::kCodeReleaseLogControlBlock, nullptr, 0, nullptr, 0, nullptr); }

// Valid only after ObtainBlock succeeded, since nothing is checked here.
const LogControlBlock& Block(const obj::SharedMemory& memory) {
  return *static_cast<const LogControlBlock*>(memory.data());
}

std::span<std::byte> Queue(obj::SharedMemory& memory) {
  return {static_cast<std::byte*>(memory.data()) + Block(memory).queue_offset, eventlog::kEventQueueRegionSize};
}

std::vector<std::byte> Record(std::uint32_t message) {
  eventlog::EventRecord head{};
  head.message_id = message;
  head.log_id = 2;
  head.source_id = 1;
  head.event_type = 4;
  // One argument: the type byte 4, its four data bytes, and the 0 that ends the list.
  const std::byte args[] = {std::byte{4}, std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}, std::byte{0}};
  std::vector<std::byte> record(eventlog::kMaxRecordLength);
  // Built in a buffer of the greatest length, then cut to the length the builder returns, because
  // the queue refuses a record with surplus bytes.
  record.resize(eventlog::BuildEventRecord(head, args, record));
  return record;
}

bool QueueRecord(const std::vector<std::byte>& record) {
  // Starts as a value other than 0, so an answer that was never written does not pass. A status of
  // 0 also means the queue is not yet half full.
  std::uint32_t status = 0xFFFFFFFF;
  std::uint32_t returned = 0;
  return driver::DriverRequest(driver::kCodeQueueEvent, record.data(), static_cast<std::uint32_t>(record.size()),
                               &status, sizeof(status), &returned) &&
         returned == 4 && status == 0;
}

// The message ids of the queued records, oldest first.
std::vector<std::uint32_t> QueuedMessages(obj::SharedMemory& memory) {
  std::vector<std::uint32_t> messages;
  const auto ring = Queue(memory);
  // An empty ring has no record at its head to start from. The walk below only reads, so the
  // records stay queued and can be listed again.
  if (eventlog::RingUsed(ring) == 0) return messages;
  std::optional<std::uint32_t> pos = eventlog::RingHead(ring);
  std::byte buffer[eventlog::kMaxRecordLength];
  while (pos && eventlog::RingRead(ring, *pos, buffer) == err::kSuccess) {
    if (auto head = eventlog::ReadEventRecordHead(buffer)) messages.push_back(head->message_id);
    pos = eventlog::RingNext(ring, *pos).pos;
  }
  return messages;
}

class LogBlockDaemonTest : public ::testing::Test {
 protected:
  // Each test starts without a connection to a daemon of an earlier test.
  void SetUp() override { driver::DriverClose(); }
  void TearDown() override {
    driver::DriverClose();
    reg::CloseAllHives();
  }

  kestrel::test::TempRoot root_;
};

TEST_F(LogBlockDaemonTest, ProcessesObtainTheBlockFilledFromTheLogsTree) {
  ASSERT_EQ(eventlog::CreateDefaultLogTree(), err::kSuccess);
  // Written before the daemon starts, because it fills the block from the tree at its start. The
  // two logs changed here are entries 2 and 5 of the block.
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "Logs\\Web History", "LogTypes", 0x30));
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "Logs\\Connections", "LoggingEnabled", 0));
  reg::CloseAllHives();
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.Start(root_.path()));

  obj::SharedMemory memory;
  ASSERT_TRUE(ObtainBlock(&memory));
  const LogControlBlock& block = Block(memory);
  EXPECT_EQ(block.attach_count, 1u);
  EXPECT_EQ(block.queue_offset, eventlog::kEventQueueOffset);
  EXPECT_EQ(block.logs[2].log_types, 0x30u);
  // Only LogTypes was written, so the view types keep their default.
  EXPECT_EQ(block.logs[2].view_types, 0x3Eu);
  EXPECT_EQ(block.logs[5].enabled, 0u);
  EXPECT_EQ(block.logs[6].enabled, 1u);
  EXPECT_EQ(block.logs[6].file_size, 262144u);
  // One bit per source: 32 / 8 is byte 4, where source 32 is bit 0 and source 33 bit 1, together
  // 0x03.
  EXPECT_EQ(block.logs[6].log_events[4], 0x03);  // TDI sources 32 and 33

  // A second process binds to the same memory and is counted while it is bound.
  kestrel::test::ChildProcess child([](kestrel::test::ChildProcess& self) {
    driver::DriverClose();  // its own connection, not the parent's
    obj::SharedMemory mine;
    if (!ObtainBlock(&mine)) return 1;
    // The count is 2 for parent and child. Each failing step returns its own number, so the Join
    // check shows which one it was.
    if (Block(mine).attach_count != 2 || !QueueRecord(Record(1300))) return 2;
    // The child stays bound until it hears 'r', so the parent reads the record while both are
    // attached.
    self.Tell('q');
    if (self.Hear() != 'r') return 3;
    return ReleaseBlock() ? 0 : 4;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Hear(), 'q');
  EXPECT_EQ(QueuedMessages(memory), std::vector<std::uint32_t>{1300});
  child.Tell('r');
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(block.attach_count, 1u);
  EXPECT_TRUE(ReleaseBlock());
  // The block can still be read after the release, because memory is still mapped.
  EXPECT_EQ(block.attach_count, 0u);
  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
}

TEST_F(LogBlockDaemonTest, UserModeObtainsTheBlockAgainAfterARestart) {
  // Declared outside the inner scope, so that the mapping outlives the first daemon.
  obj::SharedMemory memory;
  {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.Start(root_.path()));
    ASSERT_TRUE(ObtainBlock(&memory));
    // No tree was created in this root, so the size comes from the daemon's defaults.
    EXPECT_EQ(Block(memory).logs[0].file_size, 131072u) << "the default tree";
    ASSERT_TRUE(QueueRecord(Record(1301)));
    ASSERT_TRUE(ReleaseBlock());
    EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  }
  // With the daemon gone the request must fail, even though the old mapping still exists.
  EXPECT_FALSE(driver::DriverRequest(driver::kCodeGetLogControlBlock, nullptr, 0, nullptr, 0, nullptr));

  DaemonProcess daemon;
  ASSERT_TRUE(daemon.Start(root_.path()));
  obj::SharedMemory again;
  ASSERT_TRUE(ObtainBlock(&again));
  // The kept mapping is not counted: attach_count follows requests and releases, not mappings.
  EXPECT_EQ(Block(again).attach_count, 1u);
  ASSERT_TRUE(QueueRecord(Record(1302)));
  // The memory this process kept is the block the new daemon took over.
  EXPECT_EQ(QueuedMessages(memory), (std::vector<std::uint32_t>{1301, 1302}));
  // The record queued before the restart is still there, ahead of the new one, in both mappings.
  EXPECT_EQ(QueuedMessages(again), (std::vector<std::uint32_t>{1301, 1302}));
  EXPECT_TRUE(ReleaseBlock());
  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kestrel::vexdrv::test
