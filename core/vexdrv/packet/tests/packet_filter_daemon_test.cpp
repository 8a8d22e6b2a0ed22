// vexdrv --packet-filter with the packet filter and the firewall engine in
// namespace "a", real packets from namespace "b" and from this process.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "firewall/default_rules.h"
#include "firewall/object_makers.h"
#include "firewall/rule_tree.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/packet/tests/netns_pair.h"
#include "vexdrv/packet/tests/packet_sockets.h"
#include "vexdrv/packet/tests/raw_datagrams.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::packet::test {
namespace {

namespace fs = std::filesystem;
using vexdrv::test::DaemonProcess;
using vexdrv::test::RunProgram;

constexpr std::uint16_t kNetBusPort = 12345;
constexpr std::uint16_t kAllowedPort = 8080;  // a permit rule of the test's own
constexpr std::uint16_t kUnruledPort = 9090;  // no rule: the implicit block rule
constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint16_t kUdpPort = 5300;

// The packet filter's messages in the Firewall log.
constexpr const char* kFilteringOn = "Фильтрация NDIS включена";
// Looked up as substrings of the log, so the wording and both addresses have to match the daemon's
// output exactly; the addresses repeat kAddressB and kAddressA.
constexpr const char* kFragmentBlocked = "Заблокирован входящий фрагмент IP (UDP) от 10.77.0.2 к 10.77.0.1";
constexpr const char* kIgmpBlocked = "Заблокирован входящий пакет IGMP от 10.77.0.2 к 10.77.0.1";

fs::path ModuleDir() { return kestrel::test::BinDir().parent_path() / "lib"; }

// Each case prepares rules and settings in a root of its own, enters namespace "a" and only then
// starts the daemon, which inherits that namespace. The test thread stays in "a" until TearDown,
// so its own sockets are there too.
class PacketFilterDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves home_ invalid and the daemon unstarted; TearDown still runs and checks
    // for both.
    const std::string why = NetnsPair::Unavailable();
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    for (const char* module : {"wiresift.so", "ipgate.so"}) {
      if (!fs::exists(ModuleDir() / module)) {
        GTEST_SKIP() << module << " is not built";
      }
    }

    firewall::FirewallRuleSet set;
    ASSERT_TRUE(firewall::CreateDefaultRules(set));
    // The service is set on the local side, so the rule permits connections to port 8080 of this
    // machine.
    AddRule(firewall::kDirectionInbound, [](firewall::FirewallRuleSet& s, firewall::FirewallRule* rule) {
      const std::uint32_t port = kAllowedPort;
      rule->local_service =
          firewall::MakeServiceObject(s, nullptr, firewall::ServiceMakeKind::kSingle, "test-web", {&port, 1});
      return rule->local_service != nullptr;
    });
    for (const char* name : {"FilterEnabled", "BlockIPFragments", "BlockIGMP"})
      settings::SettingsWriteNumber(settings::ScopeMachine, "FirewallState", name, 1);
    // With learning mode off, a connection no rule covers is expected to be blocked outright,
    // which the cases with kUnruledPort and the unruled program rely on.
    settings::SettingsWriteNumber(settings::ScopeMachine, "FirewallState", "FilterLearningModeEnabled", 0);
    // The daemon is another process working on the same root, so this process lets go of the
    // registry before it starts.
    reg::CloseAllHives();

    // Taken before EnterA: afterwards /proc/self/ns/net would name "a", and there would be no way
    // back.
    home_.Reset(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok());
    ASSERT_TRUE(pair_->EnterA());  // the daemon starts here
  }

  // Starts vexdrv --packet-filter in namespace "a" with the modules named,
  // copied into a folder of the root's own.
  void StartDaemon(const std::vector<std::string>& modules) {
    // The folder holds just the modules a case names, so each case decides what the daemon finds
    // there. Call this once per case: copying onto an existing file throws.
    const fs::path folder = root_.path() / "modules";
    fs::create_directory(folder);
    for (const std::string& module : modules) fs::copy_file(ModuleDir() / module, folder / module);
    ASSERT_TRUE(daemon_.Start(root_.path(), {"--modules", folder.string(), "--proxy", "off", "--packet-filter"}));
  }

  // With the packet filter, which attaches on a thread of its own and says so.
  void StartWithPacketFilter() {
    ASSERT_NO_FATAL_FAILURE(StartDaemon({"wiresift.so", "ipgate.so"}));
    // A started daemon may not be filtering yet. Packets sent before this message could pass
    // unfiltered and make a case fail or succeed by chance.
    ASSERT_TRUE(WaitFor([&] { return Logged(kFilteringOn); }, 5000)) << Log("Firewall");
  }

  // The order matters: the daemon has to stop before its rules are looked for, and the look has to
  // happen before this thread leaves "a", because iptables lists the namespace it is run in.
  void TearDown() override {
    if (daemon_.pid() > 0) {
      EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
    }
    if (home_.valid()) {
      std::string rules;
      RunTool({"iptables", "-w", "-t", "raw", "-S"}, &rules);
      EXPECT_EQ(rules.find("KESTREL"), std::string::npos) << "the daemon took its rules away: " << rules;
      // The next case, and the deletion of the pair, start from the original namespace.
      setns(home_.get(), CLONE_NEWNET);
    }
  }

  // Appends a permit rule for TCP in `direction`, completed by `complete`.
  template <typename Complete>
  static void AddRule(std::uint16_t direction, Complete complete) {
    // Works on the stored set: load, append, complete, save. `complete` fills in what narrows the
    // rule (a port or a program) and returns false when that object could not be made, which ends
    // the call before anything is saved.
    firewall::FirewallRuleSet set;
    ASSERT_TRUE(firewall::LoadRuleSet(set));
    firewall::FirewallRule* rule = firewall::AppendRule(set);
    ASSERT_NE(rule, nullptr);
    rule->name = "test permit";
    rule->in_use = 1;
    rule->action = firewall::kActionPermit;
    rule->protocol = firewall::kProtocolTcp;
    rule->direction = direction;
    rule->threshold = 1;
    ASSERT_TRUE(complete(set, rule));
    ASSERT_TRUE(firewall::SaveRuleSet(set));
    reg::CloseAllHives();
  }

  // Runs vexevents anew on each call, so polling Logged picks up entries written since the last
  // look.
  std::string Log(const std::string& name) const {
    return RunProgram("vexevents", {"--root", root_.path().string(), "--log", name}).out;
  }
  bool Logged(const std::string& text) const { return Log("Firewall").find(text) != std::string::npos; }

  // Members are destroyed in reverse order: the daemon's object goes before the namespaces, and
  // the root folder goes last.
  kestrel::test::TempRoot root_;
  base::UniqueFd home_;
  std::unique_ptr<NetnsPair> pair_;
  DaemonProcess daemon_;
};

// Connection requests from "b" to this process's listeners in "a".
bool ConnectFromB(const NetnsPair& pair, std::uint16_t port, int wait_ms) {
  // Stays false unless the connection is made. It is read right after the call, which relies on
  // RunInNamespace returning once the function has run.
  bool connected = false;
  RunInNamespace(pair.b(), [&] { connected = ConnectWithin(kAddressA, port, wait_ms); });
  return connected;
}

TEST_F(PacketFilterDaemonTest, IncomingConnectionRequestsAreDecidedByTheRules) {
  ASSERT_NO_FATAL_FAILURE(StartWithPacketFilter());
  base::UniqueFd listeners[3];
  const std::uint16_t ports[3] = {kNetBusPort, kAllowedPort, kUnruledPort};
  // Each port has a listener, so a failed connection below comes from the filter and not from a
  // closed port.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((listeners[i] = base::UniqueFd(Listening(kAddressA, ports[i]))).valid());

  EXPECT_TRUE(ConnectFromB(*pair_, kAllowedPort, 3000)) << "permitted by the test's rule";
  EXPECT_FALSE(ConnectFromB(*pair_, kNetBusPort, 1500)) << "blocked by Default Block NetBus";
  EXPECT_FALSE(ConnectFromB(*pair_, kUnruledPort, 1500)) << "the implicit block rule, learning mode off";
  EXPECT_TRUE(WaitFor([&] { return Logged("Default Block NetBus"); }, 3000)) << Log("Firewall");
}

TEST_F(PacketFilterDaemonTest, IncomingFragmentsAndIgmpAreDroppedAndReported) {
  ASSERT_NO_FATAL_FAILURE(StartWithPacketFilter());
  const base::UniqueFd udp(BoundUdp(kAddressA, kUdpPort));
  // A raw socket receives any IGMP datagram the kernel delivers, so silence on it shows that the
  // report was dropped.
  const base::UniqueFd igmp(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_IGMP));
  ASSERT_TRUE(udp.valid() && igmp.valid());
  bool sent = false;
  RunInNamespace(pair_->b(), [&] {
    // Whole, the datagram is permitted by Default Inbound DNS (remote port 53).
    const base::UniqueFd dns(BoundUdp(kAddressB, kDnsPort));
    // The whole datagram goes first with the same addresses and ports as the fragments. Its
    // arrival shows that the rules allow this traffic, leaving fragmentation as the reason the
    // second one is missing.
    sent = SendUdp(dns.get(), kAddressA, kUdpPort, 1) &&
           SendRaw(UdpFragments(kAddressB, kDnsPort, kAddressA, kUdpPort), kAddressA) &&
           SendRaw({IgmpReport(kAddressB, kAddressA)}, kAddressA);
  });
  ASSERT_TRUE(sent);
  // Asks for two so that the full 1500 ms are spent waiting for a second, reassembled datagram.
  EXPECT_EQ(CountArrivals(udp.get(), 2, 1500), 1) << "the whole datagram only";
  EXPECT_EQ(CountArrivals(igmp.get(), 1, 300), 0);
  EXPECT_TRUE(WaitFor([&] { return Logged(kFragmentBlocked) && Logged(kIgmpBlocked); }, 3000)) << Log("Firewall");
}

// vexdrv's packet path asks the engine about outbound connections itself:
// the packet filter module is not needed here.
TEST_F(PacketFilterDaemonTest, AProgramWithoutARuleIsBlockedUntilARuleForItsPathIsSavedAndReloaded) {
  // Without wiresift.so there is no filtering message to wait for, hence StartDaemon and not
  // StartWithPacketFilter.
  ASSERT_NO_FATAL_FAILURE(StartDaemon({"ipgate.so"}));
  base::UniqueFd listener;
  // The socket belongs to "b" for good although this process holds it, so the connections below
  // cross the veth pair instead of staying on loopback.
  RunInNamespace(pair_->b(), [&] { listener.Reset(Listening(kAddressB, kAllowedPort)); });
  ASSERT_TRUE(listener.valid());
  EXPECT_FALSE(ConnectWithin(kAddressB, kAllowedPort, 1500)) << "the implicit block rule, learning mode off";

  // The connecting program is this test binary itself, so its own path is what the rule has to
  // name.
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  AddRule(firewall::kDirectionOutbound, [&](firewall::FirewallRuleSet& s, firewall::FirewallRule* rule) {
    rule->application = firewall::MakeApplicationObject(s, nullptr, "packet test", program);
    return rule->application != nullptr;
  });
  // The rule was saved from this process while the daemon was running, so the daemon is told to
  // reload before the second attempt.
  EXPECT_EQ(RunProgram("vexctl", {"--root", root_.path().string(), "firewall", "reload"}).exit_code, 0);
  EXPECT_TRUE(ConnectWithin(kAddressB, kAllowedPort, 3000)) << "permitted for " << program;
}

}  // namespace
}  // namespace kestrel::vexdrv::packet::test
