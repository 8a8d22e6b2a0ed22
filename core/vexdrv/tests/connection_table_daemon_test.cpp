// The connection table of a running vexdrv: the test's own listener and
// connection appear with this program and their ports, the traffic totals
// count the bytes they move, and `vexctl connections` prints them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "registry/registry.h"
#include "testsupport/temp_root.h"
#include "vexdrv/connection_record.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {
namespace {

// Long enough for the table to look up the owners of a busy machine's
// sockets a bounded number at a time.
constexpr auto kPatience = std::chrono::seconds(8);

// Polls until done() holds; false when it never did.
bool Eventually(const std::function<bool()>& done) {
  // The condition is tried at once and then about every 50 ms, and the deadline is looked at only
  // after a failed try. Whatever the condition wrote through its captures is left as the last try
  // set it.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Asks for the size first and then for the table. The record size must match this program's
// struct, or the division below would cut the bytes in the wrong places. The list is meaningful
// only when this returns true.
bool ReadTable(std::vector<ConnectionTableRecord>* records) {
  ConnectionTableSize size{};
  std::uint32_t returned = 0;
  if (!driver::DriverRequest(driver::kCodeConnectionTableSize, nullptr, 0, &size, sizeof size, &returned) ||
      returned != sizeof size || size.record_size != sizeof(ConnectionTableRecord))
    return false;
  records->assign(size.table_bytes / sizeof(ConnectionTableRecord), ConnectionTableRecord{});
  if (!driver::DriverRequest(driver::kCodeConnectionTable, nullptr, 0, records->data(), size.table_bytes, &returned))
    return false;
  // The second reply may hold fewer bytes than the first announced, so the list is cut to what
  // came back and no zeroed records remain at its end.
  records->resize(returned / sizeof(ConnectionTableRecord));
  return true;
}

bool ReadTotals(TrafficTotals* totals) {
  std::uint32_t returned = 0;
  // A reply of another length counts as a failure, so a caller doesn't compare half-filled totals.
  return driver::DriverRequest(driver::kCodeTrafficTotals, nullptr, 0, totals, sizeof *totals, &returned) &&
         returned == sizeof *totals;
}

// Address and port are turned into network byte order. Port 0 lets the kernel pick a free one on
// bind.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Reads the port that the kernel chose, for the listener after bind and for the client after
// connect.
std::uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class ConnectionTableDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closes any channel this process still holds from before, ahead of starting a daemon on this
    // test's own root.
    driver::DriverClose();
    ASSERT_TRUE(daemon_.Start(root_.path()));
    sockaddr_in address = Loopback(0);
    ASSERT_TRUE(listener_.valid());
    ASSERT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_.get(), 4), 0);
    listen_port_ = LocalPort(listener_.get());
    address = Loopback(listen_port_);
    // One thread can connect and accept in turn, because the kernel finishes the handshake into
    // the listen backlog without waiting for the accept below.
    ASSERT_EQ(connect(client_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    client_port_ = LocalPort(client_.get());
    accepted_ = base::UniqueFd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted_.valid());
  }
  void TearDown() override {
    driver::DriverClose();
    reg::CloseAllHives();
  }

  // The record of this test's endpoint, once the table knows its program.
  static const ConnectionTableRecord* Find(const std::vector<ConnectionTableRecord>& records, std::uint32_t state,
                                           std::uint16_t local_port, std::uint16_t remote_port) {
    for (const auto& record : records)
      if (record.protocol == kProtocolTcp && record.state == state && record.local_port == local_port &&
          record.remote_port == remote_port && record.local_address == htonl(INADDR_LOOPBACK) &&
          Self() == record.program)
        return &record;
    return nullptr;
  }

  static std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

  // Declared before the daemon and so destroyed after it: the directory is still there while the
  // daemon goes down.
  kestrel::test::TempRoot root_;
  DaemonProcess daemon_;
  base::UniqueFd listener_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  base::UniqueFd client_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  base::UniqueFd accepted_;
  std::uint16_t listen_port_ = 0, client_port_ = 0;
};

TEST_F(ConnectionTableDaemonTest, TableHoldsTheListenerAndBothEndsOfTheConnection) {
  std::vector<ConnectionTableRecord> records;
  // Each try reads a fresh table, and all three records must be in the same one. The lookups below
  // use that last table, so they can't come back null.
  ASSERT_TRUE(Eventually([&] {
    return ReadTable(&records) && Find(records, kStateListening, listen_port_, 0) &&
           Find(records, kStateConnected, client_port_, listen_port_) &&
           Find(records, kStateConnected, listen_port_, client_port_);
  }));
  EXPECT_EQ(Find(records, kStateListening, listen_port_, 0)->direction, kDirectionInbound);
  const ConnectionTableRecord* outgoing = Find(records, kStateConnected, client_port_, listen_port_);
  EXPECT_EQ(outgoing->direction, kDirectionOutbound);
  EXPECT_EQ(outgoing->remote_address, htonl(INADDR_LOOPBACK));
  EXPECT_LE(std::uint64_t{outgoing->start_time}, std::uint64_t{outgoing->latest_time});  // packed: by value
  EXPECT_GT(std::uint64_t{outgoing->start_time}, 0u);
  // The accepted socket shares the listener's port, so this end is found with the two ports
  // swapped, and it counts as inbound.
  EXPECT_EQ(Find(records, kStateConnected, listen_port_, client_port_)->direction, kDirectionInbound);
}

TEST_F(ConnectionTableDaemonTest, TotalsCountTheBytesTheConnectionMoves) {
  TrafficTotals before{};
  ASSERT_TRUE(ReadTotals(&before));
  EXPECT_GE(before.tcp_listeners, 1u);
  // Both ends of the test's connection are on this machine and count as one each. The figures are
  // lower bounds because other sockets may be counted too.
  EXPECT_GE(before.tcp_connections, 2u);

  const std::vector<char> data(64 * 1024, 'k');
  std::size_t sent = 0;
  std::vector<char> sink(data.size());
  // Send may take only part of the data. Reading after each send makes room again, so the single
  // thread doesn't get stuck on full buffers; that read finds at least the bytes just sent.
  while (sent < data.size()) {
    const ssize_t n = send(client_.get(), data.data() + sent, data.size() - sent, 0);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
    ASSERT_GT(recv(accepted_.get(), sink.data(), sink.size(), 0), 0);
  }
  // Picks up what the paired reads left behind, without blocking once nothing remains.
  while (recv(accepted_.get(), sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
  }
  // Each end counts the bytes: sent by one, received by the other.
  TrafficTotals after{};
  EXPECT_TRUE(Eventually([&] {
    // The totals may lag and other traffic may add to them, so the test waits for a growth of at
    // least 65536 bytes each way, not for an exact figure.
    return ReadTotals(&after) && after.tcp_bytes_sent - before.tcp_bytes_sent >= data.size() &&
           after.tcp_bytes_received - before.tcp_bytes_received >= data.size();
  })) << after.tcp_bytes_sent - before.tcp_bytes_sent << " " << after.tcp_bytes_received - before.tcp_bytes_received;
}

TEST_F(ConnectionTableDaemonTest, VexctlPrintsTheTable) {
  const std::string listening = "127.0.0.1:" + std::to_string(listen_port_);
  const std::string outgoing = "127.0.0.1:" + std::to_string(client_port_);
  ProgramRun run;
  // True when a single line holds all the words, in whatever order. A last line without a line
  // break is looked at too.
  auto has_line = [&](const std::vector<std::string>& words) {
    std::size_t at = 0;
    while (at < run.out.size()) {
      const std::size_t end = run.out.find('\n', at);
      const std::string line = run.out.substr(at, end - at);
      at = end == std::string::npos ? run.out.size() : end + 1;
      bool all = true;
      for (const auto& word : words) all = all && line.find(word) != std::string::npos;
      if (all) return true;
    }
    return false;
  };
  EXPECT_TRUE(Eventually([&] {
    run = RunProgram("vexctl", {"--root", root_.path().string(), "connections"});
    // The blank after each address ends the port: without it, port 4000 would also be found in a
    // line showing 40001.
    return run.exit_code == 0 && has_line({"TCP", "Listening", listening + " ", Self()}) &&
           has_line({"TCP", "Connected/Out", outgoing + " ", listening + " ", Self()}) &&
           has_line({"TCP", "Connected/In", listening + " ", outgoing + " ", Self()});
  })) << run.out;
  // Searching backwards from position 0 can match only at the very start, so the header must be
  // the first thing printed.
  EXPECT_EQ(run.out.rfind("Proto State", 0), 0u);
}

TEST_F(ConnectionTableDaemonTest, VexctlFailsWithoutTheDaemon) {
  // The daemon must have ended, and cleanly, before vexctl runs, or the command could still reach
  // it.
  ASSERT_EQ(daemon_.Stop(SIGTERM), 0);
  const ProgramRun run = RunProgram("vexctl", {"--root", root_.path().string(), "connections"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace kestrel::vexdrv::test
