/*
 * Tests slots against a real registry tree, shared control block and event files. The default tree
 * supplies both the configuration in the block and the names in the slots; opening a slot then
 * maps its file and raises the users count in the block, and closing undoes both. Further slots
 * with copied names play later users, first within this process and then in a child.
 */
#include "files/log_slot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "config/config_reload.h"
#include "config/default_log_tree.h"
#include "files/event_mutexes.h"
#include "files_fixture.h"
#include "objects/shared_memory.h"
#include "registry/registry.h"
#include "ring/event_file.h"
#include "settings/settings.h"
#include "testsupport/child_process.h"

namespace kestrel::eventlog::test {
namespace {

constexpr std::uint32_t kSystemLog = 0;

class LogSlotTest : public FilesTest {
 protected:
  void SetUp() override {
    // The tree has to exist before the two reads below, since the configuration and the slot names
    // both come from it.
    ASSERT_EQ(CreateDefaultLogTree(), err::kSuccess);
    // The block lives in memory that forked children share, as the daemon's does.
    ASSERT_EQ(obj::SharedMemory::Create("", sizeof(LogControlBlock), obj::Security::kDefault, &block_memory_),
              err::kSuccess);
    ASSERT_EQ(ReloadLogConfiguration(Block()), err::kSuccess);
    ASSERT_EQ(ReadLogSlots(slots_), err::kSuccess);
    ASSERT_EQ(CreateEventMutexes(&mutexes_), err::kSuccess);
  }

  // Every caller gets a reference into the shared memory, so a users count changed in a child is
  // visible to the parent.
  LogControlBlock& Block() const { return *static_cast<LogControlBlock*>(block_memory_.data()); }
  LogConfig& Config(std::uint32_t id) const { return Block().logs[id]; }

  // A second slot of the same log, as another process (or a second load) has it.
  static void CopyNames(const LogSlot& from, LogSlot& to) {
    // Only the names are copied. The file and the mapping belong to one slot, which cannot be
    // copied, so the new slot must be opened for itself.
    to.log_id = from.log_id;
    to.file_name = from.file_name;
    to.mapping_name = from.mapping_name;
    to.message_file_name = from.message_file_name;
  }

  obj::SharedMemory block_memory_;
  LogSlots slots_;
  EventMutexes mutexes_;
};

TEST_F(LogSlotTest, SlotsTakeTheNamesOfTheirLogs) {
  struct Case {
    std::uint32_t id;
    const char *file, *mapping;
  };
  const Case cases[] = {{0, "vexsys.rel", "SystemLogMap"},       {1, "vexfw.rel", "FirewallLogMap"},
                        {2, "vexwebh.rel", "WebHistoryLogMap"},  {3, "vexadblk.rel", "AdBlockingLogMap"},
                        {4, "vexpriv.rel", "PrivacyLogMap"},     {5, "vextcp.rel", "ConnectionsLogMap"},
                        {6, "vextdi.rel", "TdiLogMap"}};
  for (const Case& c : cases) {
    EXPECT_EQ(slots_[c.id].log_id, c.id);
    EXPECT_EQ(slots_[c.id].file_name, c.file);
    EXPECT_EQ(slots_[c.id].mapping_name, c.mapping);
    EXPECT_EQ(slots_[c.id].message_file_name, "evtmsg.dll");
  }
  for (std::uint32_t id = 7; id < kLogCount; ++id) EXPECT_TRUE(slots_[id].file_name.empty()) << id;
}

TEST_F(LogSlotTest, KeysLackingANameLeaveTheirSlotEmpty) {
  const char* logs = "Software\\ZVN\\VEX\\Logs\\";
  auto edit = [&](const char* log, auto&& change) {
    reg::Key key = nullptr;
    // A failed ASSERT leaves only this lambda and not the test, and the change is then skipped.
    ASSERT_EQ(reg::OpenKey(reg::LocalMachine(), std::string(logs) + log, reg::kAllAccess, &key), err::kSuccess);
    change(key);
    reg::CloseKey(key);
  };
  // A length of 1 stores just the terminating null, so the value exists but is empty.
  edit("Web History", [](reg::Key k) { reg::SetValue(k, "LogFileMap", reg::kSz, "", 1); });
  edit("Privacy", [](reg::Key k) { reg::DeleteValue(k, "EventMessageFile"); });
  edit("Firewall", [](reg::Key k) {
    // 16 is the first LogID past the last slot, 15.
    const std::uint32_t id = 16;
    reg::SetValue(k, "LogID", reg::kDword, &id, 4);
  });
  // The bytes are the right name with its null, 11 in all, but the value has a binary type, and
  // the slot is expected to stay empty all the same.
  edit("Connections", [](reg::Key k) { reg::SetValue(k, "LogFile", reg::kBinary, "vextcp.rel", 11); });
  // A new array is needed, because slots_ already carries the names read in SetUp.
  LogSlots slots;
  ASSERT_EQ(ReadLogSlots(slots), err::kSuccess);
  for (std::uint32_t id : {1u, 2u, 4u, 5u}) EXPECT_TRUE(slots[id].file_name.empty()) << id;
  for (std::uint32_t id : {0u, 3u, 6u}) EXPECT_FALSE(slots[id].file_name.empty()) << id;

  ASSERT_EQ(reg::DeleteTree(reg::LocalMachine(), "Software\\ZVN\\VEX\\Logs"), err::kSuccess);
  EXPECT_EQ(ReadLogSlots(slots), err::kFileNotFound);
}

TEST_F(LogSlotTest, FirstAndLaterUsersShareTheFile) {
  LogSlot& first = slots_[kSystemLog];
  ASSERT_EQ(OpenLogSlot(first, Config(kSystemLog), mutexes_.file), err::kSuccess);
  EXPECT_EQ(Config(kSystemLog).users, 1u);
  ASSERT_EQ(first.view().size(), 131072u);
  EXPECT_TRUE(EventFileHeaderValid(first.view()));

  LogSlot later;
  CopyNames(first, later);
  ASSERT_EQ(OpenLogSlot(later, Config(kSystemLog), mutexes_.file), err::kSuccess);
  EXPECT_EQ(Config(kSystemLog).users, 2u);
  // Written through one mapping and read through the other, which shows that both views share the
  // same bytes.
  AppendRecords(first.view(), 3, 60);
  EXPECT_EQ(Sequences(EventFileRing(later.view())), (std::vector<std::uint32_t>{1, 2, 3}));

  CloseLogSlot(later, &Config(kSystemLog));
  EXPECT_FALSE(later.mapped());
  EXPECT_EQ(Config(kSystemLog).users, 1u);
  // The whole array is passed though only the first slot is mapped, so slots without a view must
  // not make the flush fail.
  ASSERT_EQ(FlushLogViews(slots_, mutexes_.file), err::kSuccess);
  CloseLogSlot(first, &Config(kSystemLog));
  EXPECT_EQ(Config(kSystemLog).users, 0u);
  // The file is no longer open in this slot, so a second close must leave the count at 0 and not
  // lower it again.
  CloseLogSlot(first, &Config(kSystemLog));
  EXPECT_EQ(Config(kSystemLog).users, 0u) << "a closed slot counts no user";
}

TEST_F(LogSlotTest, LogsThatAreOffOrUnnamedStayClosed) {
  Config(1).enabled = 0;
  slots_[2].mapping_name.clear();
  slots_[3].file_name.clear();
  // Log 9 has no key in the default tree, so its slot is empty without any change made here.
  for (std::uint32_t id : {1u, 2u, 3u, 9u}) {
    ASSERT_EQ(OpenLogSlot(slots_[id], Config(id), mutexes_.file), err::kSuccess) << id;
    EXPECT_FALSE(slots_[id].file_open()) << id;
    EXPECT_FALSE(slots_[id].mapped()) << id;
    EXPECT_EQ(Config(id).users, 0u) << id;
  }
  // Log 1 still has both its names, so only its cleared enabled flag can have kept the file from
  // being created.
  EXPECT_FALSE(std::filesystem::exists(LogPath("vexfw.rel")));
}

TEST_F(LogSlotTest, OnlyTheFirstUserRepairsTheRing) {
  struct Case {
    const char* who;
    std::uint32_t users_before;
    std::vector<std::uint32_t> sequences;
  };
  const Case cases[] = {{"first user", 0, {3, 4, 5}}, {"later user", 1, {}}};
  for (const Case& c : cases) {
    // Five records of 40 bytes at 0, 40, ...; the length copy that ends the
    // second one is broken, so the walk back from the newest stops at the third.
    Bytes file(131072);
    ASSERT_EQ(InitEventFile(file), err::kSuccess);
    AppendRecords(file, 5, 40);
    // The second record covers bytes 40 to 79, so these are its last two. Walking back from the
    // end at 200 passes the records at 160, 120 and 80 and then meets the broken length, which
    // makes 80 the new head and leaves numbers 3, 4 and 5.
    DataByte(EventFileRing(std::span(file)), 78) = std::byte{0};
    DataByte(EventFileRing(std::span(file)), 79) = std::byte{0};
    Write("vexsys.rel", file);

    LogSlot slot;
    CopyNames(slots_[kSystemLog], slot);
    // The count alone decides the role: with 0 the open validates and repairs, with 1 it takes the
    // file as it is, although no other user really exists.
    Config(kSystemLog).users = c.users_before;
    ASSERT_EQ(OpenLogSlot(slot, Config(kSystemLog), mutexes_.file), err::kSuccess) << c.who;
    const std::span<std::byte> ring = EventFileRing(slot.view());
    if (c.sequences.empty()) {
      EXPECT_EQ(RingHead(ring), 0u) << c.who << " leaves the ring as it is";
      // Comparing the whole view also catches a change outside the head, such as a rewritten
      // header field.
      EXPECT_EQ(std::memcmp(slot.view().data(), file.data(), file.size()), 0) << c.who;
    } else {
      EXPECT_EQ(RingHead(ring), 80u) << c.who;
      EXPECT_EQ(Sequences(ring), c.sequences) << c.who;
    }
    CloseLogSlot(slot, &Config(kSystemLog));
  }
}

TEST_F(LogSlotTest, TwoProcessesSeeEachOthersAppends) {
  ASSERT_EQ(OpenLogSlot(slots_[kSystemLog], Config(kSystemLog), mutexes_.file), err::kSuccess);
  const std::span<std::byte> view = slots_[kSystemLog].view();

  // Closed before the child is forked, so that it inherits no open hive.
  reg::CloseAllHives();
  kestrel::test::ChildProcess child([&](kestrel::test::ChildProcess& parent) {
    LogSlot mine;
    CopyNames(slots_[kSystemLog], mine);
    // The child opens the mutexes by name for itself, as a separate process would, and does not
    // use the parent's objects.
    EventMutexes mutexes;
    if (CreateEventMutexes(&mutexes) != err::kSuccess) return 1;
    {
      MutexHold hold(mutexes.shared_data);
      if (OpenLogSlot(mine, Config(kSystemLog), mutexes.file) != err::kSuccess) return 2;
    }
    // Read without the mutex, which is sound here because the parent is waiting for 'a' and
    // changes nothing.
    if (Config(kSystemLog).users != 2) return 3;
    {
      MutexHold hold(mutexes.file);
      AppendRecords(mine.view(), 2, 100);
    }
    // The messages fix the order of the appends: the child writes 1 and 2, the parent checks them
    // and adds 3, and only then does the child look again. The numbers continue across processes
    // because they come from the shared file.
    parent.Tell('a');
    if (parent.Hear() != 'b') return 4;
    if (Sequences(EventFileRing(mine.view())) != std::vector<std::uint32_t>{1, 2, 3}) return 5;
    MutexHold hold(mutexes.shared_data);
    // The destructor of the slot would release the mapping but does not touch the count, so the
    // parent's final count of 1 depends on this explicit close.
    CloseLogSlot(mine, &Config(kSystemLog));
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Hear(), 'a');
  EXPECT_EQ(Sequences(EventFileRing(view)), (std::vector<std::uint32_t>{1, 2}));
  {
    MutexHold hold(mutexes_.file);
    AppendRecords(view, 1, 50);
  }
  child.Tell('b');
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(Config(kSystemLog).users, 1u);
}

}  // namespace
}  // namespace kestrel::eventlog::test
