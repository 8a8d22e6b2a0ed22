// `vexctl firewall` against a vexdrv that runs the firewall engine module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "firewall/default_rules.h"
#include "firewall/rule_tree.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexctl {
namespace {

using vexdrv::test::DaemonProcess;
using vexdrv::test::RunProgram;

// Gives each test its own root folder with the default rules, the filter switched on and a daemon
// running on that root, so the rules one test saves do not reach another.
class FirewallIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firewall::FirewallRuleSet set;
    ASSERT_TRUE(firewall::CreateDefaultRules(set));
    settings::SettingsWriteBool(settings::ScopeMachine, "FirewallState", "FilterEnabled", 1);
    // The daemon loads only the engine, from a folder of its own.
    modules_ = root_.path() / "modules";
    std::filesystem::create_directory(modules_);
    std::filesystem::copy_file(std::filesystem::path(KESTREL_MODULE_DIR) / "ipgate.so", modules_ / "ipgate.so");
    // Comes after the last write and before the daemon, a separate process, starts on the same
    // root.
    reg::CloseAllHives();
    ASSERT_TRUE(daemon_.Start(root_.path(), {"--modules", modules_.string(), "--proxy", "off"}));
  }

  vexdrv::test::ProgramRun Vexctl(std::vector<std::string> args) {
    // The root goes in front of the command, so vexctl works on this test's settings and daemon
    // and not on those of the machine.
    args.insert(args.begin(), {"--root", root_.path().string(), "firewall"});
    return RunProgram("vexctl", args);
  }

  // Members are destroyed in reverse order, so daemon_ goes before root_, the folder it runs in.
  kestrel::test::TempRoot root_;
  std::filesystem::path modules_;
  DaemonProcess daemon_;
};

// Covers a permit rule, a block rule, and a connection no default rule matches, which ends in the
// implicit block. In the ICMP case the local port 8 is the ICMP type, an echo request. Positions
// count from 0.
TEST_F(FirewallIntegrationTest, TestPrintsVerdictAndDecidingRule) {
  struct Case {
    std::vector<std::string> args;
    const char* output;
  } cases[] = {
      {{"test", "udp", "out", "10.0.0.2:40000", "10.0.0.1:53"},
       "verdict: permitted\nrule: 3 \"Default Outbound DNS\"\n"},
      {{"test", "tcp", "in", "10.0.0.2:12345", "10.0.0.9:1024"},
       "verdict: blocked\nrule: 11 \"Default Block NetBus\"\n"},
      {{"test", "tcp", "out", "10.0.0.2:40000", "93.184.216.34:443", "/usr/bin/curl"},
       "verdict: blocked\nrule: Implicit block rule\n"},
      {{"test", "icmp", "in", "10.0.0.2:8", "10.0.0.9:*"}, "verdict: permitted\nrule: 0 \"Default Inbound ICMP\"\n"},
  };
  for (const Case& c : cases) {
    const auto run = Vexctl(c.args);
    EXPECT_EQ(run.exit_code, 0) << c.args[1];
    EXPECT_EQ(run.out, c.output) << c.args[1];
  }
}

TEST_F(FirewallIntegrationTest, StatusAndReload) {
  const auto status = Vexctl({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.out.find("firewall: enabled\n"), std::string::npos) << status.out;
  // The daemon was started for this test alone, so no traffic has been counted yet.
  EXPECT_NE(status.out.find("tcp in: 0 allowed, 0 rejected\n"), std::string::npos) << status.out;

  // A permit rule saved in front of the others decides after the reload.
  firewall::FirewallRuleSet set;
  // Starts from the stored default rules, so saving keeps them and adds one.
  ASSERT_TRUE(firewall::LoadRuleSet(set));
  firewall::FirewallRule* rule = firewall::AppendRule(set);
  ASSERT_NE(rule, nullptr);
  rule->name = "netbus allowed";
  rule->in_use = 1;
  rule->action = firewall::kActionPermit;
  rule->protocol = firewall::kProtocolTcp;
  rule->direction = firewall::kDirectionInbound;
  rule->threshold = 1;
  // The move matters: the new rule must come before the NetBus block, which shifts to 12, to
  // decide the test below.
  firewall::MoveRule(set, rule, -1);  // now 11, before NetBus
  ASSERT_TRUE(firewall::SaveRuleSet(set));
  reg::CloseAllHives();
  // The same request is sent before and after the reload, so a changed verdict can only come from
  // the reload.
  const std::vector<std::string> netbus = {"test", "tcp", "in", "10.0.0.2:12345", "10.0.0.9:1024"};
  // Not reloaded yet: the engine still decides by the old rules (the name
  // comes from the tree as it now stands, as on the firewall page).
  EXPECT_EQ(Vexctl(netbus).out.rfind("verdict: blocked\n", 0), 0u);
  const auto reload = Vexctl({"reload"});
  EXPECT_EQ(reload.exit_code, 0);
  EXPECT_EQ(Vexctl(netbus).out, "verdict: permitted\nrule: 11 \"netbus allowed\"\n");
}

// Uses no fixture, so no daemon runs on this root. The arguments are valid, which makes the status
// 1 for a failed request and not 2 for wrong usage. Nothing reaches standard output because the
// verdict is printed only after an answer.
TEST(FirewallNoDaemonTest, RequestsFailQuietlyWithTheMessage) {
  kestrel::test::TempRoot root;
  const auto run = RunProgram("vexctl", {"--root", root.path().string(), "firewall", "test", "tcp", "out",
                                         "10.0.0.2:1", "10.0.0.3:2"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace kestrel::vexctl
