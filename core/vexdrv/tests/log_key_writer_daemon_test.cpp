// Log settings set by accounts that cannot write the machine hive: a running
// vexdrv writes LogTypes and FileSize for them, refuses every other request,
// and administrators who own the hive keep writing it directly.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/log_control_block_location.h"
#include "config/log_settings.h"
#include "config/log_tree.h"
#include "config/log_value_request.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "objects/shared_memory.h"
#include "registry/registry.h"
#include "security/administrator.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {
namespace {

using eventlog::LogValueRequest;

// Starts a real daemon on a temporary root and checks who may change log settings, and by which
// route. Children dropped to an unprivileged account make the calls and report each outcome as one
// character through a pipe. The parent compares the collected string, then reads the results back
// from the hive and from the daemon's shared block. Cached hives and the driver channel are
// process-wide state, so they are closed around each daemon and before each child starts.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The outcome of one call as one byte through the child's pipe.
char Code(err::Status status) {
  // Statuses no test expects collapse into '?', so they fail the string comparison instead of
  // passing for a known outcome.
  switch (status) {
    case err::kSuccess: return 'S';
    case err::kInvalidParameter: return 'P';
    case err::kAccessDenied: return 'D';
    default: return '?';
  }
}

// Drops a child to the unprivileged account, which neither owns the root nor
// may write the hive, with or without the root's group.
bool DropPrivileges(bool keep_root_group) {
  security::Owner root_owner;
  if (!security::RootOwner(&root_owner)) return false;
  const gid_t groups[] = {root_owner.gid};
  // The groups go first and the user last, because after setuid the process no longer has the
  // right to change its groups. A count of 0 clears the supplementary groups altogether. The chain
  // stops at the first failure.
  return setgroups(keep_root_group ? 1 : 0, groups) == 0 && setgid(kNoGroup) == 0 && setuid(kNobody) == 0 &&
         geteuid() == kNobody;
}

// A log that cannot be opened and a value that is absent both give 0xDEADBEEF, a number no test
// stores, so a missing value cannot pass for an expected one.
std::uint32_t StoredNumber(const char* log, const char* name) {
  reg::Key key = nullptr;
  if (eventlog::OpenLogsKey(log, reg::kRead, &key) != err::kSuccess) return 0xDEADBEEF;
  const std::uint32_t value = eventlog::ReadLogNumber(key, name).value_or(0xDEADBEEF);
  reg::CloseKey(key);
  return value;
}

// The mask of a log in the daemon's shared LogControlBlock.
std::uint32_t SharedLogTypes(std::uint32_t log_id) {
  eventlog::LogControlBlockLocation location{};
  std::uint32_t returned = 0;
  // The daemon is asked where its block lives, and the block is then mapped by name. This reads
  // what the daemon itself holds, not what the hive says.
  if (!driver::DriverRequest(driver::kCodeGetLogControlBlock, nullptr, 0, &location, sizeof location, &returned)) {
    return 0xDEADBEEF;
  }
  // The name is about to be used as a C string, so it is made to end in a zero whatever the reply
  // contains.
  location.name[sizeof location.name - 1] = '\0';
  obj::SharedMemory memory;
  std::uint32_t types = 0xDEADBEEF;
  // The mapping must be at least as large as the reported size before logs is indexed. log_id
  // itself is not checked, so callers must pass a valid index.
  if (obj::SharedMemory::Open(location.name, &memory) == err::kSuccess && memory.size() >= location.size) {
    types = static_cast<const eventlog::LogControlBlock*>(memory.data())->logs[log_id].log_types;
  }
  // Pairs with the successful get above, and runs even when the mapping failed. A failed get
  // returned earlier and has nothing to release.
  driver::DriverRequest(driver::kCodeReleaseLogControlBlock, nullptr, 0, nullptr, 0, nullptr);
  return types;
}

class LogKeyWriterDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hives and the channel left open by an earlier test would refer to that test's root, so they
    // are dropped before this daemon starts.
    reg::CloseAllHives();
    driver::DriverClose();
    ASSERT_TRUE(daemon_.Start(root_.path()));
  }
  void TearDown() override {
    driver::DriverClose();
    reg::CloseAllHives();
  }

  // Runs body in a child dropped to the unprivileged account and collects
  // the count bytes it tells.
  std::string RunUnprivileged(bool keep_root_group, std::size_t count,
                              const std::function<void(kestrel::test::ChildProcess&)>& body) {
    // Everyone may pass the root and read the hive; only the owner writes it.
    if (chmod(root_.path().c_str(), 0755) != 0) return {};
    // Closed before the child exists, so that it cannot carry on with a hive or channel opened
    // under the parent's rights. The parent's later reads open the hive anew for the same reason.
    reg::CloseAllHives();
    driver::DriverClose();
    kestrel::test::ChildProcess child([&](kestrel::test::ChildProcess& self) {
      if (!DropPrivileges(keep_root_group)) return 1;
      body(self);
      return 0;
    });
    std::string told;
    // count must equal the number of Tell calls body makes, since each Hear takes one of them.
    for (std::size_t i = 0; i < count; ++i) told += child.Hear();
    EXPECT_EQ(child.Join(), 0) << "the child could not drop to the unprivileged account";
    return told;
  }

  void SkipUnlessRoot() {
    if (geteuid() != 0) GTEST_SKIP() << "dropping a child to another account needs root";
  }

  // Members are destroyed in reverse order, so the daemon goes before the directory it runs on.
  // Keep root_ declared first.
  kestrel::test::TempRoot root_;
  DaemonProcess daemon_;
};

// The defaults describe a whole four-byte number request that is expected to be refused. Each case
// therefore names only what it changes, and accepted cases must say so.
struct RequestCase {
  const char* what;
  std::string log;
  const char* value;
  std::uint32_t type = reg::kDword;
  std::uint32_t length = 4;
  std::uint32_t number = 0;
  std::uint32_t input_length = sizeof(LogValueRequest);
  bool accepted = false;
};

LogValueRequest Build(const RequestCase& c) {
  LogValueRequest request{};
  // The copy is capped at the field, so a name that fills it leaves no terminating zero. Shorter
  // names end in the zeros of the cleared request.
  std::memcpy(request.log_name, c.log.data(), std::min(c.log.size(), sizeof request.log_name));
  std::strncpy(request.value_name, c.value, sizeof request.value_name - 1);
  request.type = c.type;
  request.length = c.length;
  // All four bytes are copied even where length says 2, so such a case differs from a valid one in
  // its length alone.
  std::memcpy(request.data, &c.number, sizeof c.number);
  return request;
}

TEST_F(LogKeyWriterDaemonTest, WritesOnlyTheLogValuesTheExportsWrite) {
  SkipUnlessRoot();
  // A source key that carries a LogID would pass for a log if a path were taken.
  reg::Key source = nullptr;
  ASSERT_EQ(eventlog::OpenLogsKey("System\\Event Log", reg::kAllAccess, &source), err::kSuccess);
  const std::uint32_t log_id = 0;
  // Gives the source key the LogID 0, the index under which System's mask is read below.
  ASSERT_EQ(reg::SetValue(source, eventlog::kLogIdValue, reg::kDword, &log_id, sizeof log_id), err::kSuccess);
  reg::CloseKey(source);
  const std::vector<RequestCase> cases = {
      {.what = "types of a log", .log = "System", .value = "LogTypes", .number = 0x1E, .accepted = true},
      {.what = "size of a log", .log = "Firewall", .value = "FileSize", .number = 65536, .accepted = true},
      {.what = "a source key's path", .log = "System\\Event Log", .value = "LogTypes", .number = 1},
      {.what = "the parent", .log = "..", .value = "LogTypes", .number = 1},
      {.what = "no name", .log = "", .value = "LogTypes", .number = 1},
      {.what = "a name without its zero", .log = std::string(eventlog::kMaxLogKeyName + 1, 'A'),
       .value = "LogTypes", .number = 1},
      {.what = "an unknown log", .log = "Nowhere", .value = "LogTypes", .number = 1},
      {.what = "another value", .log = "System", .value = "LoggingEnabled", .number = 0},
      {.what = "a text", .log = "Privacy", .value = "LogTypes", .type = reg::kSz, .number = 1},
      {.what = "two bytes", .log = "Privacy", .value = "LogTypes", .length = 2, .number = 1},
      {.what = "a size out of bounds", .log = "Web History", .value = "FileSize", .number = 100},
      {.what = "a size not rounded", .log = "Web History", .value = "FileSize", .number = 32769},
      {.what = "a short request", .log = "Privacy", .value = "LogTypes", .number = 1,
       .input_length = sizeof(LogValueRequest) - 1},
  };
  const std::string told = RunUnprivileged(true, cases.size(), [&](kestrel::test::ChildProcess& self) {
    for (const RequestCase& c : cases) {
      const LogValueRequest request = Build(c);
      std::uint32_t status = 0xFFFFFFFF;
      std::uint32_t returned = 0;
      const bool ok = driver::DriverRequest(driver::kCodeSetLogValue, &request, c.input_length, &status,
                                            sizeof status, &returned);
      // 'R' means the request itself failed. A request that succeeded must also return a whole
      // status, or it counts as '?'.
      self.Tell(!ok ? 'R' : returned == sizeof status ? Code(status) : '?');
    }
  });
  // The loop indexes told by case, so a short or empty string has to stop the test here.
  ASSERT_EQ(told.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(told[i], cases[i].accepted ? 'S' : 'R') << cases[i].what;
  }

  EXPECT_EQ(StoredNumber("System", eventlog::kLogTypesValue), 0x1Eu);
  EXPECT_EQ(SharedLogTypes(0), 0x1Eu) << "the mask takes effect at once";
  EXPECT_EQ(StoredNumber("Firewall", eventlog::kFileSizeValue), 65536u);
  // Refused requests left the defaults.
  EXPECT_EQ(StoredNumber("System", eventlog::kLoggingEnabledValue), 1u);
  // The refused Privacy cases carried the number 1, so finding the default mask shows that none of
  // them was written.
  EXPECT_EQ(StoredNumber("Privacy", eventlog::kLogTypesValue), 0x3003Eu);
  EXPECT_EQ(StoredNumber("Web History", eventlog::kFileSizeValue), 131072u);
  EXPECT_EQ(StoredNumber("System\\Event Log", eventlog::kLogTypesValue), 0xDEADBEEF) << "nothing written";
}

TEST_F(LogKeyWriterDaemonTest, ExportsOfAnAccountThatCannotWriteTheHiveSucceedThroughTheDaemon) {
  SkipUnlessRoot();
  const std::string told = RunUnprivileged(true, 5, [](kestrel::test::ChildProcess& self) {
    reg::Key key = nullptr;
    // Opening the key for writing must fail first. Otherwise the calls after it could succeed
    // without the daemon.
    const err::Status open = eventlog::OpenLogsKey("Privacy", reg::kSetValue, &key);
    if (key) reg::CloseKey(key);
    self.Tell(Code(open));
    self.Tell(Code(eventlog::EventSetLogTypes(nullptr, "Privacy", 0x30000)));
    // 32765 is rounded up and stored as 32768, while 32764 on the next line stays too small, so
    // the two calls sit on either side of the lower bound.
    self.Tell(Code(eventlog::EventSetLogSize("Privacy", 32765)));
    self.Tell(Code(eventlog::EventSetLogSize("Privacy", 32764)));
    self.Tell(Code(eventlog::EventSetLogTypes(nullptr, "Nowhere", 1)));
  });
  EXPECT_EQ(told, "DSSPP") << "hive denied; types set; size set; size too small; no such log";
  EXPECT_EQ(StoredNumber("Privacy", eventlog::kLogTypesValue), 0x30000u);
  // Index 4 is Privacy's place in the shared block, as 0 is System's.
  EXPECT_EQ(SharedLogTypes(4), 0x30000u);
  EXPECT_EQ(StoredNumber("Privacy", eventlog::kFileSizeValue), 32768u);
}

// Setting log values is one of the codes the device serves every account.
TEST_F(LogKeyWriterDaemonTest, AnAccountOutsideTheRootsGroupSetsLogTypesThroughTheDaemon) {
  SkipUnlessRoot();
  const std::string told = RunUnprivileged(false, 3, [](kestrel::test::ChildProcess& self) {
    // The leading 'N' proves the child does not count as an administrator, so the success that
    // follows cannot come from that right.
    self.Tell(security::IsAdministrator() ? 'A' : 'N');
    self.Tell(Code(eventlog::EventSetLogTypes(nullptr, "System", 0x2)));
    self.Tell(Code(eventlog::EventSetLogSize("System", 32764)));
  });
  EXPECT_EQ(told, "NSP") << "types set; a size out of bounds still refused";
  EXPECT_EQ(StoredNumber("System", eventlog::kLogTypesValue), 0x2u);
  EXPECT_EQ(SharedLogTypes(0), 0x2u);
}

// An administrator who may write the hive writes it in its own process: the
// mask lands in the block it passes, which the daemon never sees.
TEST_F(LogKeyWriterDaemonTest, AnAdministratorWritesDirectly) {
  // Runs in the test process itself, without a child. Without administrator rights the direct
  // route is not available, so the test stops here.
  ASSERT_TRUE(security::IsAdministrator());
  eventlog::LogControlBlock own_block{};
  EXPECT_EQ(eventlog::EventSetLogTypes(&own_block, "Connections", 0x10000), err::kSuccess);
  // Index 5 is the place of Connections in the block.
  EXPECT_EQ(own_block.logs[5].log_types, 0x10000u);
  EXPECT_EQ(StoredNumber("Connections", eventlog::kLogTypesValue), 0x10000u);
  EXPECT_EQ(eventlog::EventSetLogSize("Connections", 98304), err::kSuccess);
  EXPECT_EQ(StoredNumber("Connections", eventlog::kFileSizeValue), 98304u);
}

}  // namespace
}  // namespace kestrel::vexdrv::test
