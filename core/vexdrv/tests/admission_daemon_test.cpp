// A running vexdrv and accounts outside the Kestrel root's group: they set
// their logs' values, map the shared block, queue and report events that
// land in the log, and get error 5 for every other code on a connection
// that goes on serving them. Members of the group still get every code.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/log_control_block_location.h"
#include "config/log_settings.h"
#include "config/log_tree.h"
#include "device/device_connection.h"
#include "device/device_name.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "objects/shared_memory.h"
#include "read/event_file_handle.h"
#include "read/event_walk.h"
#include "registry/registry.h"
#include "report/drain_queue.h"
#include "report/event_library.h"
#include "report/event_report.h"
#include "ring/event_record.h"
#include "security/administrator.h"
#include "security/tests/run_as.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {
namespace {

using kestrel::test::kNobody;

constexpr std::uint32_t kSystemLog = 0;
constexpr std::uint32_t kSource = 1;  // "Event Log"
constexpr std::uint32_t kErrorType = 2;
constexpr std::uint32_t kWarnType = 3;
// The System log's default types without "Warn".
constexpr std::uint32_t kTypesWithoutWarn = 0x3E & ~(1u << kWarnType);

const security::Identity kOutsider{kNobody, kNobody, {}};

// One request on a connection of its own kind, as a child reports it.
struct Sent {
  bool answered = false;
  bool success = false;
  err::Status error = err::kSuccess;
};

Sent Send(device::DeviceConnection& conn, std::uint32_t code, const std::vector<std::uint8_t>& input,
          std::uint32_t output_size) {
  std::vector<std::uint8_t> output(output_size);
  Sent sent;
  std::uint32_t returned = 0;
  sent.answered = conn.Request(code, input.empty() ? nullptr : input.data(), static_cast<std::uint32_t>(input.size()),
                               output.data(), output_size, &sent.success, &returned) == device::Exchange::kAnswered;
  sent.error = conn.last_error();
  return sent;
}

// 'D' denied with error 5, 'A' answered otherwise, 'B' broken.
char Verdict(const Sent& sent) {
  if (!sent.answered) return 'B';
  return !sent.success && sent.error == err::kAccessDenied ? 'D' : 'A';
}

std::vector<std::uint8_t> Word(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<std::uint8_t> QueuedRecord(std::uint32_t message) {
  eventlog::EventRecord head{};
  head.message_id = message;
  head.log_id = kSystemLog;
  head.source_id = kSource;
  head.event_type = kErrorType;
  const std::byte args[] = {std::byte{0}};
  std::vector<std::byte> record(eventlog::kMaxRecordLength);
  record.resize(eventlog::BuildEventRecord(head, args, record));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
  return {bytes, bytes + record.size()};
}

// Codes meant for trusted peers only, with inputs a trusted peer could send.
struct ClosedCode {
  const char* what;
  std::uint32_t code;
  std::vector<std::uint8_t> input;
  std::uint32_t output_size;
};

const std::vector<ClosedCode>& ClosedCodes() {
  static const std::vector<ClosedCode> codes = {
      {"set the enable state", driver::kCodeSetFilteringEnabled, Word(1), 0},
      {"load the filters", driver::kCodeLoadFilters, {'A', 'L', 'L', 0}, 0},
      {"unload the filters", driver::kCodeUnloadFilters, {'A', 'L', 'L', 0}, 0},
      {"register the alert listener", driver::kCodeRegisterAlertListener, {}, 4},
      {"the connection table", driver::kCodeConnectionTable, {}, 308},
      {"the traffic totals", driver::kCodeTrafficTotals, {}, 36},
      {"learn a host name", driver::kCodeLearnHostName, std::vector<std::uint8_t>(224), 0},
      {"the shutdown notice", driver::kCodeShutdownNotice, {}, 0},
      {"the name of an address", driver::kCodeHostNameOfAddress, Word(0x0100007F), 64},
      {"reload the HTTP filter", driver::kCodeHttpReloadSettings, {}, 0},
      {"reload the firewall", driver::kCodeFirewallReload, {}, 4},
  };
  return codes;
}

// The message ids in a log, oldest first, as this (trusted) process reads them.
std::vector<std::uint32_t> LoggedMessages(std::uint32_t log_id) {
  std::vector<std::uint32_t> messages;
  if (eventlog::LoadEventLibrary() != err::kSuccess || eventlog::DrainQueue() != 0) return {0xDEADBEEF};
  eventlog::EventFileHandle* handle = nullptr;
  if (eventlog::EventFileOpen(log_id, &handle) == err::kSuccess) {
    std::byte record[eventlog::kMaxRecordLength];
    for (err::Status status = eventlog::EventGetFirst(handle, record, sizeof record); status == err::kSuccess;
         status = eventlog::EventGetNext(handle, record, sizeof record)) {
      if (const auto head = eventlog::ReadEventRecordHead(record)) messages.push_back(head->message_id);
    }
    eventlog::EventFileClose(handle);
  }
  eventlog::UnloadEventLibrary();
  return messages;
}

std::uint32_t StoredLogTypes(const char* log) {
  reg::Key key = nullptr;
  if (eventlog::OpenLogsKey(log, reg::kRead, &key) != err::kSuccess) return 0xDEADBEEF;
  const std::uint32_t value = eventlog::ReadLogNumber(key, eventlog::kLogTypesValue).value_or(0xDEADBEEF);
  reg::CloseKey(key);
  return value;
}

class AdmissionDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "switching a child to another account needs root";
    reg::CloseAllHives();
    driver::DriverClose();
    ASSERT_TRUE(daemon_.Start(root_.path()));
    // Everyone may pass the root and read the hive; only the owner writes it.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  }
  void TearDown() override {
    driver::DriverClose();
    reg::CloseAllHives();
  }

  // Runs body in a child switched to `as` and collects what it tells, one
  // character per step.
  std::string RunSwitched(const security::Identity& as, std::size_t count,
                    const std::function<void(kestrel::test::ChildProcess&)>& body) {
    reg::CloseAllHives();
    driver::DriverClose();
    kestrel::test::ChildProcess child([&](kestrel::test::ChildProcess& self) {
      if (!kestrel::test::SwitchTo(as)) return 1;
      body(self);
      return 0;
    });
    std::string told;
    for (std::size_t i = 0; i < count; ++i) told += child.Hear();
    EXPECT_EQ(child.Join(), 0) << "the child could not switch accounts";
    return told;
  }

  kestrel::test::TempRoot root_;
  DaemonProcess daemon_;
};

TEST_F(AdmissionDaemonTest, AnOutsiderSetsItsLogTypesAndReportsEventsThatLand) {
  // The log files are made in the root, which only its owner may write to,
  // by the first trusted process that binds (the event thread's host).
  ASSERT_EQ(eventlog::LoadEventLibrary(), err::kSuccess);
  eventlog::UnloadEventLibrary();
  const std::string told = RunSwitched(kOutsider, 6, [](kestrel::test::ChildProcess& self) {
    self.Tell(security::IsAdministrator() ? 'A' : 'N');
    self.Tell(eventlog::EventSetLogTypes(nullptr, "System", kTypesWithoutWarn) == err::kSuccess ? 'S' : 'F');
    // Binding maps the daemon's block; the mask just set is in it.
    self.Tell(eventlog::LoadEventLibrary() == err::kSuccess ? 'L' : 'F');
    self.Tell(eventlog::ELReportEvent(kSystemLog, kSource, 1003, kWarnType, 0u) == 0 ? 'r' : 'F');
    self.Tell(eventlog::ELReportEvent(kSystemLog, kSource, 1002, kErrorType, 0u) == 0 ? 'r' : 'F');
    self.Tell(eventlog::DrainQueue() == 0 ? 'D' : 'F');
    eventlog::UnloadEventLibrary();
  });
  EXPECT_EQ(told, "NSLrrD") << "not an administrator; types set; bound; two reports; drained";
  EXPECT_EQ(StoredLogTypes("System"), kTypesWithoutWarn);
  EXPECT_EQ(LoggedMessages(kSystemLog), std::vector<std::uint32_t>{1002}) << "the warning was filtered out";
}

TEST_F(AdmissionDaemonTest, AnOutsiderQueuesAndMapsThroughTheOpenCodes) {
  const std::string told = RunSwitched(kOutsider, 6, [](kestrel::test::ChildProcess& self) {
    device::DeviceConnection conn;
    if (!conn.Open(device::DeviceSocketPath(driver::kDeviceName))) return;
    eventlog::LogControlBlockLocation location{};
    std::uint32_t returned = 0;
    bool ok = false;
    conn.Request(driver::kCodeGetLogControlBlock, nullptr, 0, &location, sizeof location, &ok, &returned);
    location.name[sizeof location.name - 1] = '\0';
    obj::SharedMemory block;
    self.Tell(ok && obj::SharedMemory::Open(location.name, &block) == err::kSuccess && block.size() >= location.size
                  ? 'M'
                  : 'F');
    self.Tell(Send(conn, driver::kCodeQueueEvent, QueuedRecord(1010), 4).success ? 'q' : 'F');
    const int handle_value = 1;
    ok = false;
    conn.Request(driver::kCodeRegisterLoggingEvent, &handle_value, 0, nullptr, 0, &ok, &returned);
    self.Tell(ok ? 'g' : 'F');
    conn.Request(driver::kCodeUnregisterLoggingEvent, &handle_value, 0, nullptr, 0, &ok, &returned);
    self.Tell(ok ? 'u' : 'F');
    self.Tell(Send(conn, driver::kCodeFilteringEnabled, {}, 4).success ? 'e' : 'F');
    self.Tell(Send(conn, driver::kCodeReleaseLogControlBlock, {}, 0).success ? 'R' : 'F');
  });
  EXPECT_EQ(told, "MqgueR") << "mapped; queued; logging event registered, unregistered; state read; released";
  EXPECT_EQ(LoggedMessages(kSystemLog), std::vector<std::uint32_t>{1010}) << "the queued record was drained";
}

// Each closed code, then an open one on the same connection.
TEST_F(AdmissionDaemonTest, ClosedCodesAreDeniedToOutsidersOnlyAndTheConnectionGoesOn) {
  security::Owner root_owner;
  ASSERT_TRUE(security::RootOwner(&root_owner));
  struct Peer {
    const char* name;
    security::Identity as;
    bool trusted;
  };
  const Peer peers[] = {
      {"outsider", kOutsider, false},
      {"member of the root's group", {kNobody, kNobody, {root_owner.gid}}, true},
  };
  const std::vector<ClosedCode>& codes = ClosedCodes();
  for (const Peer& peer : peers) {
    const std::string told = RunSwitched(peer.as, codes.size() * 2, [&](kestrel::test::ChildProcess& self) {
      device::DeviceConnection conn;
      conn.Open(device::DeviceSocketPath(driver::kDeviceName));
      for (const ClosedCode& c : codes) {
        self.Tell(Verdict(Send(conn, c.code, c.input, c.output_size)));
        self.Tell(Send(conn, driver::kCodeCoreVersion, {}, 64).success && conn.IsOpen() ? 'v' : 'F');
      }
    });
    ASSERT_EQ(told.size(), codes.size() * 2) << peer.name;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      EXPECT_EQ(told[2 * i], peer.trusted ? 'A' : 'D') << peer.name << ": " << codes[i].what;
      EXPECT_EQ(told[2 * i + 1], 'v') << peer.name << ": " << codes[i].what;
    }
  }
  // The daemon's own account is trusted as well.
  EXPECT_TRUE(driver::DriverSetEnabled(0));
  EXPECT_EQ(driver::DriverEnabled(), 0u);
}

}  // namespace
}  // namespace kestrel::vexdrv::test
